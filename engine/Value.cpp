/*
 * Translates one field at a time between its bytes in a record and a typed Value, and day numbers
 * to calendar dates and back. decodeValue and encodeValue mirror each other case by case, so a
 * change to one layout needs the same change in the other. A blank field is all zero bytes:
 * encoding clears the span and stops there for null, and decoding tests for blank before it
 * converts. For BLOB types only the ten-byte reference at the field's end is handled here. No
 * state is kept between calls.
 */
#include "engine/Value.h"

#include "engine/EngineError.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace orvane::engine {
namespace {

// Numbers in records are big-endian with the sign bit flipped, so that byte order is value
// order and all-zero bytes can mean "blank".
std::int64_t readFlippedInt(std::span<const std::uint8_t> b)
{
    // Undoing the flip leaves plain two's complement: 80 05 becomes 0x0005, which is 5, and 7F FF
    // becomes 0xFFFF, which the sign extension below turns into -1.
    std::uint64_t u = b[0] ^ 0x80u;
    for (std::size_t i = 1; i < b.size(); ++i)
        u = (u << 8) | b[i];
    // The sign extension shifts by this count, which is defined only below 64, so b must be
    // shorter than eight bytes.
    const unsigned bits = static_cast<unsigned>(b.size()) * 8;
    if (u & (std::uint64_t{1} << (bits - 1)))
        u |= ~std::uint64_t{0} << bits; // sign-extend
    return static_cast<std::int64_t>(u);
}

void writeFlippedInt(std::int64_t value, std::span<std::uint8_t> out)
{
    auto u = static_cast<std::uint64_t>(value);
    // Filling from the last byte backwards gives big-endian order at any width; high bytes of the
    // value that do not fit in out are dropped.
    for (std::size_t i = out.size(); i-- > 0;) {
        out[i] = static_cast<std::uint8_t>(u);
        u >>= 8;
    }
    out[0] ^= 0x80u;
}

double readFlippedDouble(std::span<const std::uint8_t> b)
{
    std::uint64_t u = 0;
    for (int i = 0; i < 8; ++i)
        u = (u << 8) | b[i];
    // A set top bit marks a positive number and is simply cleared; otherwise the number is
    // negative and was stored with all its bits inverted.
    u = (u & 0x8000000000000000ull) ? (u & 0x7FFFFFFFFFFFFFFFull) : ~u;
    return std::bit_cast<double>(u);
}

void writeFlippedDouble(double value, std::span<std::uint8_t> out)
{
    auto u = std::bit_cast<std::uint64_t>(value);
    // Inverting a negative makes larger magnitudes sort lower, and the set top bit puts positives
    // above them: 1.0 goes from 3F F0 00.. to BF F0 00.., -1.0 from BF F0 00.. to 40 0F FF... Zero
    // becomes 80 00.., which keeps it distinct from blank.
    u = (u & 0x8000000000000000ull) ? ~u : (u | 0x8000000000000000ull);
    for (int i = 7; i >= 0; --i) {
        out[i] = static_cast<std::uint8_t>(u);
        u >>= 8;
    }
}

bool allZero(std::span<const std::uint8_t> b)
{
    return std::all_of(b.begin(), b.end(), [](std::uint8_t x) { return x == 0; });
}

std::uint32_t readLe32(const std::uint8_t* p)
{
    // The top byte is widened to unsigned first, because as a promoted int it could be shifted
    // into the sign bit.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void writeLe32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

Value decodeBcd(const Field& field, std::span<const std::uint8_t> b)
{
    // Bit 6 of the first byte is set for every value that is not blank.
    if ((b[0] & 0x40) == 0)
        return std::monostate{};
    Bcd bcd;
    bcd.negative = (b[0] & 0x80) == 0;
    // The scale comes from the field's descriptor; the copy in the low six bits of the first byte
    // is not consulted.
    bcd.decimals = field.descriptorSize;
    // Negative values store each digit complemented, so a 3 appears as nibble C and the XOR with F
    // restores it.
    const std::uint8_t flip = bcd.negative ? 0x0F : 0x00;
    // Values that went through a float conversion end in non-decimal nibbles past the float's
    // precision; such a value is meant as its decimal digits up to there, the rest being 0.
    for (int i = 0; i < 32; ++i) {
        const std::uint8_t byte = b[1 + i / 2];
        const std::uint8_t nibble = ((i % 2 == 0) ? byte >> 4 : byte & 0x0F) ^ flip;
        if (nibble > 9)
            break;
        bcd.digits[i] = nibble;
    }
    return bcd;
}

[[noreturn]] void wrongAlternative(const Field& field)
{
    throw EngineError(ErrorKind::InvalidValue, "Feld \"" + field.name + "\": Wert passt nicht zum Feldtyp");
}

// The result refers into `value` and must not outlive it.
template <typename T>
const T& expect(const Field& field, const Value& value)
{
    if (const T* v = std::get_if<T>(&value))
        return *v;
    wrongAlternative(field);
}

} // namespace

Value decodeValue(const Field& field, std::span<const std::uint8_t> b)
{
    switch (field.type) {
    case FieldType::Alpha: {
        if (b[0] == 0)
            return std::monostate{};
        // Text that fills the whole field has no terminator; the search then ends at b.end() and
        // the full width is taken.
        const auto end = std::find(b.begin(), b.end(), std::uint8_t{0});
        return std::string(b.begin(), end);
    }
    case FieldType::Short: case FieldType::Long: case FieldType::AutoInc:
        if (allZero(b))
            return std::monostate{};
        return static_cast<std::int32_t>(readFlippedInt(b));
    case FieldType::Date:
        if (allZero(b))
            return std::monostate{};
        return Date{static_cast<std::int32_t>(readFlippedInt(b))};
    case FieldType::Time:
        if (allZero(b))
            return std::monostate{};
        return Time{static_cast<std::int32_t>(readFlippedInt(b))};
    case FieldType::Money: case FieldType::Number:
        if (allZero(b))
            return std::monostate{};
        return readFlippedDouble(b);
    case FieldType::Timestamp:
        if (allZero(b))
            return std::monostate{};
        return Timestamp{readFlippedDouble(b)};
    case FieldType::Logical:
        // False is stored as 80 and true as 81, so a zero byte is free to mean blank.
        if (b[0] == 0)
            return std::monostate{};
        return Logical{static_cast<std::int32_t>(readFlippedInt(b))};
    case FieldType::Bcd:
        return decodeBcd(field, b);
    case FieldType::Bytes:
        if (allZero(b))
            return std::monostate{};
        return std::vector<std::uint8_t>(b.begin(), b.end());
    case FieldType::Memo: case FieldType::Binary: case FieldType::FmtMemo:
    case FieldType::Ole: case FieldType::Graphic: {
        // The reference is the last ten bytes, little-endian unlike the numbers: pointer, length,
        // then the modification counter. Bytes before it are the leader.
        const std::uint8_t* tail = b.data() + b.size() - 10;
        BlobInfo info{readLe32(tail), readLe32(tail + 4), static_cast<std::uint16_t>(tail[8] | tail[9] << 8)};
        if (info.length == 0)
            return std::monostate{};
        return info;
    }
    }
    return std::monostate{};
}

void encodeValue(const Field& field, const Value& value, std::span<std::uint8_t> out)
{
    // This clears a BLOB's leader too, which is why TableWriter's writeBlob copies the leader in
    // only after calling here.
    std::fill(out.begin(), out.end(), std::uint8_t{0});
    if (isNull(value))
        return;
    switch (field.type) {
    case FieldType::Alpha: {
        const auto& s = expect<std::string>(field, value);
        // Longer text is cut to the field width; shorter text keeps the zero padding that decoding
        // stops at.
        std::memcpy(out.data(), s.data(), std::min(s.size(), out.size()));
        return;
    }
    case FieldType::Short: case FieldType::Long: case FieldType::AutoInc:
        writeFlippedInt(expect<std::int32_t>(field, value), out);
        return;
    case FieldType::Date:
        writeFlippedInt(expect<Date>(field, value).day, out);
        return;
    case FieldType::Time:
        writeFlippedInt(expect<Time>(field, value).ms, out);
        return;
    case FieldType::Money: case FieldType::Number:
        writeFlippedDouble(expect<double>(field, value), out);
        return;
    case FieldType::Timestamp:
        writeFlippedDouble(expect<Timestamp>(field, value).ms, out);
        return;
    case FieldType::Logical:
        writeFlippedInt(expect<Logical>(field, value).value, out);
        return;
    case FieldType::Bcd: {
        const Bcd& bcd = expect<Bcd>(field, value);
        out[0] = static_cast<std::uint8_t>((bcd.negative ? 0x40 : 0xC0) | (field.descriptorSize & 0x3F));
        const std::uint8_t flip = bcd.negative ? 0x0F : 0x00;
        for (int i = 0; i < 32; ++i) {
            const std::uint8_t nibble = (bcd.digits[i] & 0x0F) ^ flip;
            // Two digits share a byte, the even one in the high half; OR-ing them in relies on the
            // span having been cleared above.
            out[1 + i / 2] |= (i % 2 == 0) ? nibble << 4 : nibble;
        }
        return;
    }
    case FieldType::Bytes: {
        const auto& bytes = expect<std::vector<std::uint8_t>>(field, value);
        std::memcpy(out.data(), bytes.data(), std::min(bytes.size(), out.size()));
        return;
    }
    case FieldType::Memo: case FieldType::Binary: case FieldType::FmtMemo:
    case FieldType::Ole: case FieldType::Graphic: {
        const BlobInfo& info = expect<BlobInfo>(field, value);
        std::uint8_t* tail = out.data() + out.size() - 10;
        writeLe32(tail, info.pointer);
        writeLe32(tail + 4, info.length);
        tail[8] = static_cast<std::uint8_t>(info.mod);
        tail[9] = static_cast<std::uint8_t>(info.mod >> 8);
        return;
    }
    }
}

// Day numbers count from 0001-01-01 = 1; the conversion goes through days since 1970-01-01.
namespace {
// This is the day number of 1970-01-01 itself, since counting starts at 1 and not 0.
constexpr std::int64_t DaysBefore1970 = 719163;
}

CivilDate civilFromDay(std::int32_t day)
{
    // Rebases to days since 0000-03-01. Years that start in March put the leap day last, so month
    // lengths do not depend on it. Day 1 gives 306 here and comes out as 0001-01-01.
    std::int64_t z = std::int64_t{day} - DaysBefore1970 + 719468;
    // An era is 400 years, or 146097 days. Division truncates toward zero, so negative counts are
    // shifted first to round down.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    // Takes the leap days out before dividing by 365; the last term keeps the era's final day in
    // year 399 instead of 400.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0, and each run of five from there has 153 days.
    const std::int64_t mp = (5 * doy + 2) / 153;
    const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February belong to the March-based year before, so they get one added back.
    const int y = static_cast<int>(yoe + era * 400 + (m <= 2));
    return {y, m, d};
}

// Inverse of civilFromDay. Nothing is range-checked: a day past the month's end runs on into the
// next month. For 1970-01-01, era 4 and day-of-era 135080 give 719468, hence day number 719163.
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
