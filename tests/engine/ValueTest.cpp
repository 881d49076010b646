/*
 * Checks the conversion between a field's stored bytes and its Value, then the day-number calendar
 * and the cipher, against fixed results. Small builders make the fields, the BCD bytes and the
 * expected BCD values, and each test walks a table of cases with them. Decoding is compared first
 * and the result is then encoded again, so an error made alike in both directions still fails
 * against the literal bytes. Values that do not fit must raise InvalidValue, since a cut value
 * would be stored without notice.
 */
#include "engine/storage/Cipher.h"
#include "engine/EngineError.h"
#include "engine/format/Value.h"

#include <gtest/gtest.h>

#include <limits>

#include <array>

using namespace orvane::engine;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The descriptor size and the size in bytes are separate because they differ for BCD: there the
// descriptor carries the number of decimals, such as 2, while the field takes 17 bytes.
Field field(FieldType type, int descriptorSize, int size)
{
    return Field{"F", type, static_cast<std::uint8_t>(descriptorSize), size, 0};
}

// Builds a 17-byte BCD field from its head byte and its last bytes. `tail` is aligned to the right
// and may have at most 16 bytes, or it would overwrite the head.
Bytes bcdBytes(std::uint8_t head, Bytes tail)
{
    // Negative digits are stored complemented, so their leading zeros are 0xFF. With head 0x42 and
    // tail FE DC the field is 42, fourteen times FF, FE DC; complemented, the digits end in 01 23.
    Bytes b(17, head == 0x42 ? 0xFF : 0x00);
    b[0] = head;
    std::copy(tail.begin(), tail.end(), b.end() - static_cast<std::ptrdiff_t>(tail.size()));
    return b;
}

// Builds the expected value with the given digits at the right end of the 32 places and zeros
// before them. {1, 2, 3} with 2 decimals is 1.23. More than 32 digits would write before the
// array.
Bcd bcd(bool negative, int decimals, std::vector<std::uint8_t> lowDigits)
{
    Bcd v{negative, decimals, {}};
    std::copy(lowDigits.begin(), lowDigits.end(), v.digits.end() - static_cast<std::ptrdiff_t>(lowDigits.size()));
    return v;
}

// One stored form and the value it must decode to; std::monostate stands for a blank.
struct Case {
    const char* what;
    Field field;
    Bytes bytes;
    Value expected;
};

} // namespace

TEST(ValueDecoding, StoredBytesDecodeToTheirValuesAndBack)
{
    // Integers, dates and times are big-endian with the top bit flipped: Short 1 is 80 01 and -1
    // is 7F FF, so the stored bytes sort like the numbers and all zeros is left for blank. A
    // positive double has its sign bit flipped (1.0 is BF F0), a negative one all its bits: -200
    // is C0 69 00 and becomes 3F 96 FF. The memo tail is little-endian instead: after the first
    // byte, FF 10 00 00 is 0x10FF, 2B 02 00 00 is 555 and 01 00 is 1.
    const Case cases[] = {
        {"short 1", field(FieldType::Short, 2, 2), {0x80, 0x01}, std::int32_t{1}},
        {"short -1", field(FieldType::Short, 2, 2), {0x7F, 0xFF}, std::int32_t{-1}},
        {"short 0", field(FieldType::Short, 2, 2), {0x80, 0x00}, std::int32_t{0}},
        {"short blank", field(FieldType::Short, 2, 2), {0x00, 0x00}, std::monostate{}},
        {"long 2", field(FieldType::Long, 4, 4), {0x80, 0, 0, 2}, std::int32_t{2}},
        {"long -256", field(FieldType::Long, 4, 4), {0x7F, 0xFF, 0xFF, 0x00}, std::int32_t{-256}},
        {"long blank", field(FieldType::Long, 4, 4), {0, 0, 0, 0}, std::monostate{}},
        {"autoinc 3", field(FieldType::AutoInc, 4, 4), {0x80, 0, 0, 3}, std::int32_t{3}},
        {"logical false", field(FieldType::Logical, 1, 1), {0x80}, Logical{0}},
        {"logical true", field(FieldType::Logical, 1, 1), {0x81}, Logical{1}},
        {"logical odd", field(FieldType::Logical, 1, 1), {0x85}, Logical{5}},
        {"logical blank", field(FieldType::Logical, 1, 1), {0x00}, std::monostate{}},
        {"date 2018-01-01", field(FieldType::Date, 4, 4), {0x80, 0x0B, 0x3D, 0xB7}, Date{736695}},
        {"date BC", field(FieldType::Date, 4, 4), {0x7F, 0xFF, 0xFE, 0x92}, Date{-366}},
        {"time 10:00", field(FieldType::Time, 4, 4), {0x82, 0x25, 0x51, 0x00}, Time{36000000}},
        {"time midnight", field(FieldType::Time, 4, 4), {0x80, 0, 0, 0}, Time{0}},
        {"number 1.0", field(FieldType::Number, 8, 8), {0xBF, 0xF0, 0, 0, 0, 0, 0, 0}, 1.0},
        {"number -200", field(FieldType::Number, 8, 8), {0x3F, 0x96, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, -200.0},
        {"money 100.5", field(FieldType::Money, 8, 8), {0xC0, 0x59, 0x20, 0, 0, 0, 0, 0}, 100.5},
        {"number blank", field(FieldType::Number, 8, 8), Bytes(8, 0), std::monostate{}},
        {"timestamp", field(FieldType::Timestamp, 8, 8), {0xC2, 0xCC, 0xF9, 0x8A, 0xCB, 0x19, 0x34, 0x00},
         Timestamp{63716202001000.0}},
        {"bcd 1.23", field(FieldType::Bcd, 2, 17), bcdBytes(0xC2, {0x01, 0x23}), bcd(false, 2, {1, 2, 3})},
        {"bcd -1.23", field(FieldType::Bcd, 2, 17), bcdBytes(0x42, {0xFE, 0xDC}), bcd(true, 2, {1, 2, 3})},
        {"bcd 0.00", field(FieldType::Bcd, 2, 17), bcdBytes(0xC2, {}), bcd(false, 2, {})},
        {"bcd blank", field(FieldType::Bcd, 2, 17), Bytes(17, 0), std::monostate{}},
        {"alpha", field(FieldType::Alpha, 5, 5), {'a', 'b', 0, 'x', 0}, std::string("ab")},
        {"alpha full", field(FieldType::Alpha, 3, 3), {'a', 'b', 'c'}, std::string("abc")},
        {"alpha blank", field(FieldType::Alpha, 3, 3), {0, 'x', 0}, std::monostate{}},
        {"bytes leading zero", field(FieldType::Bytes, 3, 3), {0, 1, 0}, Bytes{0, 1, 0}},
        {"bytes blank", field(FieldType::Bytes, 3, 3), {0, 0, 0}, std::monostate{}},
        {"memo tail", field(FieldType::Memo, 11, 11), {0, 0xFF, 0x10, 0, 0, 0x2B, 0x02, 0, 0, 1, 0},
         BlobInfo{0x10FF, 555, 1}},
        {"memo blank", field(FieldType::Memo, 11, 11), Bytes(11, 0), std::monostate{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Value v = decodeValue(c.field, c.bytes);
        EXPECT_EQ(v, c.expected);
        // Every value a writer may give encodes back to the very bytes it came from (Alpha only
        // up to its NUL; an odd logical byte is read as found but never written).
        const auto* logical = std::get_if<Logical>(&v);
        // Blanks are left out of the way back here; the blank form of a text is checked in the
        // encoding test.
        if (!isNull(v) && c.field.type != FieldType::Alpha && !(logical && logical->value > 1)) {
            // The buffer has exactly the field's size, and the comparison covers all of it.
            Bytes again(c.bytes.size());
            encodeValue(c.field, v, again);
            EXPECT_EQ(again, c.bytes);
        }
    }
}

// Once a nibble above 9 is met, it and everything after it read as 0. Tail 01 2A 45 has the
// nibbles 0 1 2 A 4 5 and gives 0 1 2 0 0 0: the 4 and 5 are lost although they are decimal.
TEST(ValueDecoding, BcdDigitsEndAtTheFirstNonDecimalNibble)
{
    // Bytes as stored (negative values complemented); digits as all 32 places after decoding.
    const struct {
        const char* what;
        int decimals;
        Bytes bytes;
        bool negative;
        // Written as text so that the place of every digit can be seen; the loop below turns it
        // into numbers. The complement has to be undone before a nibble is judged: in the negative
        // case ending in DA, the stored A becomes 5, a valid digit.
        const char* digits;
    } cases[] = {
        {"mid-digit A", 2, bcdBytes(0xC2, {0x01, 0x2A, 0x45}), false, "00000000000000000000000000012000"},
        {"negative mid-digit", 2, bcdBytes(0x42, {0xFE, 0xD5, 0xBA}), true, "00000000000000000000000000012000"},
        {"last digit F", 2, bcdBytes(0xC2, {0x01, 0x2F}), false, "00000000000000000000000000000120"},
        {"negative last digit", 2, bcdBytes(0x42, {0xFE, 0xD0}), true, "00000000000000000000000000000120"},
        {"negative stored A is digit 5", 2, bcdBytes(0x42, {0xFE, 0xDA}), true, "00000000000000000000000000000125"},
        {"all-garbage tail", 2, bcdBytes(0xC2, {0x01, 0x2F, 0xFF, 0xFF}), false, "00000000000000000000000001200000"},
        {"decimal digits after it read 0", 0, bcdBytes(0xC0, {0xB0, 0, 0x12}), false, "00000000000000000000000000000000"},
        {"float-converted 0.123", 32,
         {0xE0, 0x12, 0x29, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x98, 0x0B, 0x00, 0xE0, 0x00, 0x00, 0xBF, 0x4A}, false,
         "12299999999999999800000000000000"},
        {"float-converted -0.123", 32,
         {0x60, 0xED, 0xD6, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x67, 0xF4, 0xFF, 0x1F, 0xFF, 0xFF, 0x40, 0xB5}, true,
         "12299999999999999800000000000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bcd expected{c.negative, c.decimals, {}};
        for (int i = 0; i < 32; ++i)
            expected.digits[i] = static_cast<std::uint8_t>(c.digits[i] - '0');
        // The decimals go into the field's descriptor as well, so that field and head byte agree.
        EXPECT_EQ(decodeValue(field(FieldType::Bcd, c.decimals, 17), c.bytes), Value(expected));
    }
}

// Each case is just past a limit or of the wrong kind, and must raise InvalidValue.
TEST(ValueEncoding, ValuesThatDoNotFitTheirFieldAreRefusedNotCut)
{
    // The field's stored form has no place for a number that is not finite, so NaN must be
    // refused.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Short 32768 plus the offset 0x8000 is 0x10000, too large for two bytes. Short -32768 would
    // fit but comes out as 00 00, the blank, and would read back as no value; the smallest Long
    // has the same trouble. A day has 86400000 ms, so that number itself is already outside. The
    // text with a NUL needs its explicit length 3, or the literal would end after "a".
    const struct {
        const char* what;
        Field field;
        Value value;
    } cases[] = {
        {"alpha longer than the field", field(FieldType::Alpha, 3, 3), std::string("abcd")},
        {"alpha with NUL", field(FieldType::Alpha, 5, 5), std::string("a\0b", 3)},
        {"short above range", field(FieldType::Short, 2, 2), std::int32_t{32768}},
        {"short at the blank pattern", field(FieldType::Short, 2, 2), std::int32_t{-32768}},
        {"long at the blank pattern", field(FieldType::Long, 4, 4), std::numeric_limits<std::int32_t>::min()},
        {"time before midnight", field(FieldType::Time, 4, 4), Time{-1}},
        {"time past the day", field(FieldType::Time, 4, 4), Time{86400000}},
        {"number not finite", field(FieldType::Number, 8, 8), nan},
        {"logical neither", field(FieldType::Logical, 1, 1), Logical{2}},
        {"bcd other decimals", field(FieldType::Bcd, 2, 17), Bcd{false, 3, {}}},
        {"bytes too many", field(FieldType::Bytes, 2, 2), Bytes{1, 2, 3}},
        {"wrong alternative", field(FieldType::Long, 4, 4), 1.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes out(static_cast<std::size_t>(c.field.size));
        try {
            encodeValue(c.field, c.value, out);
            ADD_FAILURE() << "accepted";
        } catch (const EngineError& e) {
            EXPECT_EQ(e.kind(), ErrorKind::InvalidValue);
        }
    }
    // Blank forms: an empty text and empty bytes.
    Bytes out(3, 0xEE);
    // The buffer starts as 0xEE, so the zeros expected afterwards must have been written by
    // encodeValue and not merely left there.
    encodeValue(field(FieldType::Alpha, 3, 3), std::string(), out);
    EXPECT_EQ(out, Bytes(3, 0));
}

// Head 0x06 lacks the 0x40 bit that 0xC2 and 0x42 carry. The field is then blank even though
// digits are present.
TEST(ValueDecoding, BcdWithoutTheValidBitIsBlank)
{
    EXPECT_TRUE(isNull(decodeValue(field(FieldType::Bcd, 6, 17), bcdBytes(0x06, {0x12}))));
}

// Checks both directions with the same pairs, including leap-year and range edges.
TEST(Calendar, DayNumbersCountFromTheFirstOfJanuaryOfYearOne)
{
    // Day 1 is 1 January of year 1, so day 0 falls in year 0, the year before it. For year 100, 99
    // years of 365 days plus 24 leap days make 36159, and the first day is 36160.
    const struct {
        std::int32_t day;
        int y, m, d;
    } cases[] = {{1, 1, 1, 1}, {36160, 100, 1, 1}, {728783, 1996, 5, 4}, {736695, 2018, 1, 1}, {719163, 1970, 1, 1},
                 {0, 0, 12, 31}, {3652059, 9999, 12, 31}};
    for (const auto& c : cases) {
        const CivilDate date = civilFromDay(c.day);
        EXPECT_EQ(date.year, c.y) << c.day;
        EXPECT_EQ(date.month, c.m) << c.day;
        EXPECT_EQ(date.day, c.d) << c.day;
        EXPECT_EQ(dayFromCivil(c.y, c.m, c.d), c.day);
    }
}

// Fixed results, because a changed algorithm would still agree with itself. The cases include a
// 40-character password and the empty one, whose checksum is 0.
TEST(Cipher, PasswordChecksumsMatchKnownValues)
{
    EXPECT_EQ(cipher::passwordChecksum("123"), 0x0A25E09Au);
    EXPECT_EQ(cipher::passwordChecksum("test"), 0x20E26198u);
    EXPECT_EQ(cipher::passwordChecksum("Paradox"), 0x06D1CC58u);
    EXPECT_EQ(cipher::passwordChecksum(std::string(40, 'x')), 0x638BB221u);
    EXPECT_EQ(cipher::passwordChecksum(""), 0u);
}

TEST(Cipher, ChunksEncryptToKnownBytesAndDecryptBack)
{
    // The two cases differ in their third and fourth byte arguments alone, and the coded bytes
    // differ from the first on, so those arguments must take part in the coding.
    const struct {
        std::uint8_t a, b, c, d;
        std::array<std::uint8_t, 16> head;
    } cases[] = {
        {0x9A, 0xE0, 0x00, 0x01, {0x48, 0x0D, 0x53, 0x72, 0x2B, 0x8D, 0x7C, 0xDA, 0x2B, 0xE2, 0xE7, 0x74, 0x03, 0x2A, 0xF3, 0x74}},
        {0x9A, 0xE0, 0x9B, 0xE1, {0x3D, 0x99, 0x55, 0x9A, 0xB0, 0x6F, 0xFB, 0xC8, 0x8B, 0x7A, 0x52, 0x73, 0x90, 0x26, 0x27, 0xAF}},
    };
    for (const auto& c : cases) {
        // A chunk is 256 bytes. With zeros as input, any byte that comes out unchanged or
        // misplaced is easy to see.
        std::array<std::uint8_t, 256> zeros{}, coded{}, plain{};
        cipher::encryptChunk(zeros, coded, c.a, c.b, c.c, c.d);
        // Only the first 16 coded bytes are compared with known ones; the rest of the chunk is
        // covered by decrypting it again below.
        EXPECT_TRUE(std::equal(c.head.begin(), c.head.end(), coded.begin()));
        // Decryption needs the same four byte arguments as encryption.
        cipher::decryptChunk(coded, plain, c.a, c.b, c.c, c.d);
        EXPECT_EQ(plain, zeros);
    }
}
