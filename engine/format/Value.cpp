/*
 * Translates between the raw bytes of a record field and a typed Value, and between day numbers
 * and calendar dates. decodeValue and encodeValue switch on the same field types and mirror each
 * other, so a layout change has to be made in both. Zero bytes stand for blank: the encoder clears
 * its output first and stops there for a blank value, and the decoder tests for blank before it
 * returns a value. The decoder passes on odd content as it finds it, whereas the encoder checks
 * values and throws what invalidValue builds.
 */
#include "engine/format/Value.h"

#include "engine/EngineError.h"
#include "engine/format/Format.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace orvane::engine {
namespace {

bool allZero(std::span<const std::uint8_t> b)
{
    return std::all_of(b.begin(), b.end(), [](std::uint8_t x) { return x == 0; });
}

// The first byte holds flags, and the 16 bytes after it hold 32 digits, high nibble first. A set
// bit 7 means positive. The decimals are taken from the field's descriptor, not from the first
// byte.
Value decodeBcd(const Field& field, std::span<const std::uint8_t> b)
{
    // Bit 6 of the first byte is set for every value that is not blank.
    if ((b[0] & 0x40) == 0)
        return std::monostate{};
    Bcd bcd;
    bcd.negative = (b[0] & 0x80) == 0;
    bcd.decimals = field.descriptorSize;
    // A negative value stores its digit nibbles inverted, and XOR with 0x0F undoes that: the byte
    // 0xED then gives the digits 1 and 2.
    const std::uint8_t flip = bcd.negative ? 0x0F : 0x00;
    // Values that went through a float conversion end in non-decimal nibbles past the float's
    // precision; such a value is meant as its decimal digits up to there, the rest being 0.
    for (int i = 0; i < 32; ++i) {
        const std::uint8_t byte = b[1 + i / 2];
        const std::uint8_t nibble = ((i % 2 == 0) ? byte >> 4 : byte & 0x0F) ^ flip;
        // This test has to follow the flip, since valid nibbles of a negative value are stored as
        // 6 to 15.
        if (nibble > 9)
            break;
        bcd.digits[i] = nibble;
    }
    return bcd;
}

[[noreturn]] void wrongAlternative(const Field& field)
{
    throw invalidValue(field, "Wert passt nicht zum Feldtyp");
}

// Returns a reference into `value`, which must outlive its use. Nothing is converted: an int32_t
// given for a Number field is refused, not widened.
template <typename T>
const T& expect(const Field& field, const Value& value)
{
    if (const T* v = std::get_if<T>(&value))
        return *v;
    wrongAlternative(field);
}

} // namespace

EngineError invalidValue(const Field& field, const std::string& why)
{
    return EngineError(ErrorKind::InvalidValue, "Feld \"" + field.name + "\": " + why);
}

// Needs the full field.size bytes, as the accesses below do not check the length. Ranges are not
// checked either: a Time outside the day comes back as stored, though encodeValue would refuse to
// write it.
Value decodeValue(const Field& field, std::span<const std::uint8_t> b)
{
    switch (field.type) {
    case FieldType::Alpha: {
        if (b[0] == 0)
            return std::monostate{};
        // A text that fills the field has no NUL; find then returns the end and the whole field is
        // the text.
        const auto end = std::find(b.begin(), b.end(), std::uint8_t{0});
        return std::string(b.begin(), end);
    }
    case FieldType::Short: case FieldType::Long: case FieldType::AutoInc:
        if (allZero(b))
            return std::monostate{};
        return static_cast<std::int32_t>(format::getFlipped(b));
    case FieldType::Date:
        if (allZero(b))
            return std::monostate{};
        return Date{static_cast<std::int32_t>(format::getFlipped(b))};
    case FieldType::Time:
        if (allZero(b))
            return std::monostate{};
        return Time{static_cast<std::int32_t>(format::getFlipped(b))};
    case FieldType::Money: case FieldType::Number:
        if (allZero(b))
            return std::monostate{};
        return format::getFlippedDouble(b.first<8>());
    case FieldType::Timestamp:
        if (allZero(b))
            return std::monostate{};
        return Timestamp{format::getFlippedDouble(b.first<8>())};
    case FieldType::Logical:
        // The first byte alone decides here, unlike the numbers above, where the whole field has
        // to be zero.
        if (b[0] == 0)
            return std::monostate{};
        return Logical{static_cast<std::int32_t>(format::getFlipped(b))};
    case FieldType::Bcd:
        return decodeBcd(field, b);
    case FieldType::Bytes:
        if (allZero(b))
            return std::monostate{};
        return std::vector<std::uint8_t>(b.begin(), b.end());
    case FieldType::Memo: case FieldType::Binary: case FieldType::FmtMemo:
    case FieldType::Ole: case FieldType::Graphic: {
        // The BlobInfo sits in the last bytes of the field, so it is located from the end, however
        // many leader bytes come before it.
        const std::uint8_t* tail = b.data() + b.size() - format::blobtail::Size;
        BlobInfo info{format::get4(tail + format::blobtail::Pointer), format::get4(tail + format::blobtail::Length), format::get2(tail + format::blobtail::Mod)};
        if (info.length == 0)
            return std::monostate{};
        return info;
    }
    }
    // Reached for a type without a case above, which reads as blank.
    return std::monostate{};
}

void encodeValue(const Field& field, const Value& value, std::span<std::uint8_t> out)
{
    // The zeros also pad short Alpha texts and Bytes, and the BCD branch ORs its nibbles into
    // them. A BLOB's leader bytes are wiped too, so they have to be written after this call. If a
    // check below throws, the old content is already gone.
    std::fill(out.begin(), out.end(), std::uint8_t{0});
    if (isNull(value))
        return;
    auto invalid = [&](const std::string& why) { return invalidValue(field, why); };
    // Integers exclude the most negative value, whose all-zero form means blank.
    auto integer = [&](std::int64_t v, std::int64_t limit) {
        if (v < -limit || v > limit)
            throw invalid("Zahl außerhalb des Bereichs ±" + std::to_string(limit));
        format::putFlipped(out, v);
    };
    auto real = [&](double v) {
        if (!std::isfinite(v))
            throw invalid("keine endliche Zahl");
        format::putFlippedDouble(out.first<8>(), v);
    };
    switch (field.type) {
    case FieldType::Alpha: {
        const auto& s = expect<std::string>(field, value);
        // decodeValue stops at the first NUL, so the rest of such a text would be lost on reading.
        if (s.find('\0') != std::string::npos)
            throw invalid("Text mit NUL-Zeichen");
        if (s.size() > out.size())
            throw invalid("Text länger als " + std::to_string(out.size()) + " Zeichen");
        std::memcpy(out.data(), s.data(), s.size());
        return;
    }
    case FieldType::Short:
        integer(expect<std::int32_t>(field, value), 32767);
        return;
    case FieldType::Long: case FieldType::AutoInc:
        integer(expect<std::int32_t>(field, value), 2147483647);
        return;
    case FieldType::Date:
        integer(expect<Date>(field, value).day, 2147483647);
        return;
    case FieldType::Time: {
        const std::int32_t ms = expect<Time>(field, value).ms;
        if (ms < 0 || ms >= 86400000)
            throw invalid("Uhrzeit außerhalb eines Tages");
        format::putFlipped(out, ms);
        return;
    }
    case FieldType::Money: case FieldType::Number:
        real(expect<double>(field, value));
        return;
    case FieldType::Timestamp:
        real(expect<Timestamp>(field, value).ms);
        return;
    case FieldType::Logical: {
        const std::int32_t v = expect<Logical>(field, value).value;
        if (v != 0 && v != 1)
            throw invalid("Wahrheitswert muß wahr oder falsch sein");
        format::putFlipped(out, v);
        return;
    }
    case FieldType::Bcd: {
        const Bcd& bcd = expect<Bcd>(field, value);
        // Digits are not rescaled. The reader places the point by the field's descriptor, so 1.5
        // held with one decimal would come back as 0.15 from a field with two.
        if (bcd.decimals != field.descriptorSize)
            throw invalid("BCD-Wert mit " + std::to_string(bcd.decimals) + " statt " + std::to_string(field.descriptorSize) + " Nachkommastellen");
        if (std::any_of(bcd.digits.begin(), bcd.digits.end(), [](std::uint8_t d) { return d > 9; }))
            throw invalid("BCD-Ziffer größer als 9");
        // With two decimals this is 0xC2 for a positive value and 0x42 for a negative one. Bit 6
        // is set in both, so a zero stays distinct from blank.
        out[0] = static_cast<std::uint8_t>((bcd.negative ? 0x40 : 0xC0) | (field.descriptorSize & 0x3F));
        const std::uint8_t flip = bcd.negative ? 0x0F : 0x00;
        for (int i = 0; i < 32; ++i) {
            const std::uint8_t nibble = bcd.digits[i] ^ flip;
            out[1 + i / 2] |= (i % 2 == 0) ? nibble << 4 : nibble;
        }
        return;
    }
    case FieldType::Bytes: {
        const auto& bytes = expect<std::vector<std::uint8_t>>(field, value);
        if (bytes.size() > out.size())
            throw invalid("mehr als " + std::to_string(out.size()) + " Bytes");
        // A shorter value reads back at the full field size, and one made up of zeros alone reads
        // back as blank.
        std::memcpy(out.data(), bytes.data(), bytes.size());
        return;
    }
    case FieldType::Memo: case FieldType::Binary: case FieldType::FmtMemo:
    case FieldType::Ole: case FieldType::Graphic: {
        const BlobInfo& info = expect<BlobInfo>(field, value);
        std::uint8_t* tail = out.data() + out.size() - format::blobtail::Size;
        format::put4(tail + format::blobtail::Pointer, info.pointer);
        format::put4(tail + format::blobtail::Length, info.length);
        format::put2(tail + format::blobtail::Mod, info.mod);
        return;
    }
    }
}

// Day numbers count from 0001-01-01 = 1; the conversion goes through days since 1970-01-01.
namespace {
constexpr std::int64_t DaysBefore1970 = 719163;
}

CivilDate civilFromDay(std::int32_t day)
{
    // Shifts the count so that 0 is 0000-03-01. With years starting in March the leap day comes
    // last and one formula covers the month lengths.
    std::int64_t z = std::int64_t{day} - DaysBefore1970 + 719468;
    // Rounds down for negative z, where plain division would round towards zero. Day -306 gives z
    // = -1, era -1 and doe 146096, and ends up as 0000-02-29.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February belong to the March-based year before, hence the extra 1.
    const int y = static_cast<int>(yoe + era * 400 + (m <= 2));
    return {y, m, d};
}

// Month and day are not checked: 2023-02-29 yields the number of 2023-03-01, so a caller with
// unverified input has to convert back and compare.
std::int32_t dayFromCivil(int year, int month, int day)
{
    const std::int64_t y = year - (month <= 2);
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return static_cast<std::int32_t>(era * 146097 + doe - 719468 + DaysBefore1970);
}

} // namespace orvane::engine
