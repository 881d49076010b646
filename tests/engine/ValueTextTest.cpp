// The values' text forms, each written and read back from one table of cases, and the texts
// each reader refuses with the field named.
#include "engine/EngineError.h"
#include "engine/format/ValueText.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

using namespace orvane::engine;

namespace {

using Bytes = std::vector<std::uint8_t>;

// A double on purpose: day number times milliseconds is about 6.3e13 for the year 2000, far beyond
// a 32-bit integer, while a double holds such whole numbers exactly.
constexpr double MsPerDay = 86400000.0;

// The name "Wert" is the one the expected messages quote. For BCD, `decimals` goes into the
// descriptor byte, which is where the reader finds how many places the field has.
Field field(FieldType type, int decimals = 0)
{
    return Field{"Wert", type, static_cast<std::uint8_t>(decimals), type == FieldType::Bcd ? 17 : 4, 0};
}

// Puts the digits at the right end of the 32 places, with zeros before them: {1, 2, 5, 0} with 2
// decimals and the sign set is -12.50. At most 32 digits fit.
Bcd bcd(bool negative, int decimals, std::vector<std::uint8_t> lowDigits)
{
    Bcd v{negative, decimals, {}};
    std::copy(lowDigits.begin(), lowDigits.end(), v.digits.end() - static_cast<std::ptrdiff_t>(lowDigits.size()));
    return v;
}

// Copies the characters as raw bytes, including ones above 0x7F such as 0xFB. The length comes
// from the view, so a NUL would not end it.
Bytes bytesOf(std::string_view text)
{
    return Bytes(text.begin(), text.end());
}

// A text a reader must reject, paired with the part of the message that tells why.
struct Refused {
    std::string text;
    std::string reason; // a fragment of the message
};

// Every text is refused as an invalid value, its message naming the field and giving the reason.
void expectRefused(const std::function<void(std::string_view)>& read, const std::vector<Refused>& cases)
{
    // The trace quotes the text, so that a failing case can be told apart, even one that is empty
    // or ends in a blank.
    for (const Refused& c : cases) {
        SCOPED_TRACE("\"" + c.text + "\"");
        try {
            // The result is dropped: what counts is that the call throws. If it returns, the
            // failure is recorded and the remaining cases still run.
            read(c.text);
            ADD_FAILURE() << "accepted";
        } catch (const EngineError& e) {
            EXPECT_EQ(e.kind(), ErrorKind::InvalidValue);
            const std::string message = e.what();
            // The field name must open the message; the reason may stand anywhere in it.
            EXPECT_TRUE(message.starts_with("Feld \"Wert\": ")) << message;
            EXPECT_NE(message.find(c.reason), std::string::npos) << message;
        }
    }
}

// Goes from a day number to text and back to the same day number. Years are counted with a year 0,
// so -43 is 44 BC.
TEST(ValueText, DatesAreIsoWithAstronomicalYearsBothWays)
{
    struct Case {
        int year, month, day;
        const char* text;
    };
    const Field date = field(FieldType::Date);
    // A negative year keeps four digits after its sign: -43 is written "-0043". Day and month do
    // not count backwards before year 1.
    for (const Case& c : std::vector<Case>{{2024, 2, 29, "2024-02-29"},
                                           {1, 1, 1, "0001-01-01"},
                                           {1970, 1, 1, "1970-01-01"},
                                           {0, 12, 31, "0000-12-31"}, // 1 BC
                                           {-43, 3, 15, "-0043-03-15"},
                                           {-9999, 1, 1, "-9999-01-01"},
                                           {9999, 12, 31, "9999-12-31"}}) {
        // The expected day comes from dayFromCivil, whose own results are checked against fixed
        // numbers in the value tests.
        const std::int32_t day = dayFromCivil(c.year, c.month, c.day);
        EXPECT_EQ(isoDate(day), c.text);
        EXPECT_EQ(dateFromText(c.text, date), Date{day}) << c.text;
    }
    // Written with as many digits as the year takes, read with four only.
    EXPECT_EQ(isoDate(dayFromCivil(12345, 6, 7)), "12345-06-07");
    EXPECT_EQ(isoDate(dayFromCivil(-12345, 6, 7)), "-12345-06-07");
}

// The form is strict and nothing is trimmed or completed.
TEST(ValueText, DatesOutsideTheCalendarOrItsFormAreRefused)
{
    const Field date = field(FieldType::Date);
    std::vector<Refused> cases;
    // The first group has the right form but no such day: 2023 is no leap year, nor is 1900, which
    // divides by 100 but not by 400, and April has 30 days. The others break the form with a short
    // or long year, an added sign, other separators, surrounding blanks or a time.
    for (const char* text : {"2023-02-29", "1900-02-29", "2023-13-01", "2023-00-10", "2023-04-31", "2023-01-00",
                             "2023-1-01", "23-01-01", "12345-06-07", "99999999-01-01", "+2023-01-01", "--2023-01-01",
                             "2023/01/01", "2023-01-01 ", " 2023-01-01", "2023-01-01T00:00:00", ""})
        cases.push_back({text, "ist kein Datum der Form JJJJ-MM-TT."});
    expectRefused([&](std::string_view text) { dateFromText(text, date); }, cases);
    // The loop above has already shown that this text throws. Here the complete message is
    // compared, to fix its wording and quotes.
    try {
        dateFromText("2023-02-29", date);
    } catch (const EngineError& e) {
        EXPECT_STREQ(e.what(), "Feld \"Wert\": \"2023-02-29\" ist kein Datum der Form JJJJ-MM-TT.");
    }
}

// Both ways of writing must read back to the same time, so the reader takes a text with or without
// the milliseconds.
TEST(ValueText, TimesOfDayBothWaysWithMillisecondsAlwaysOrWhenThereAreAny)
{
    struct Case {
        std::int32_t ms;
        const char* always;
        const char* whenAny;
    };
    const Field time = field(FieldType::Time);
    // 4212345 ms is one hour (3600000), ten minutes (600000) and 12345 ms, hence 01:10:12.345. The
    // two written forms differ when the milliseconds are 0.
    for (const Case& c : std::vector<Case>{{0, "00:00:00.000", "00:00:00"},
                                           {36000000, "10:00:00.000", "10:00:00"},
                                           {4212345, "01:10:12.345", "01:10:12.345"},
                                           {1, "00:00:00.001", "00:00:00.001"},
                                           {86399000, "23:59:59.000", "23:59:59"},
                                           {86399999, "23:59:59.999", "23:59:59.999"}}) {
        EXPECT_EQ(isoTime(c.ms, Milliseconds::Always), c.always);
        EXPECT_EQ(isoTime(c.ms, Milliseconds::WhenAny), c.whenAny);
        EXPECT_EQ(timeFromText(c.always, time), Time{c.ms}) << c.always;
        EXPECT_EQ(timeFromText(c.whenAny, time), Time{c.ms}) << c.whenAny;
    }
    // Writing a time outside 0..86399999 gives no text instead of throwing, so a stored value that
    // is out of range can still be handled by the caller.
    for (const std::int32_t outside : {86400000, -1, std::numeric_limits<std::int32_t>::max()}) {
        EXPECT_EQ(isoTime(outside, Milliseconds::Always), std::nullopt) << outside;
        EXPECT_EQ(isoTime(outside, Milliseconds::WhenAny), std::nullopt) << outside;
    }

    std::vector<Refused> cases;
    // Milliseconds take exactly three digits when the point is there: ".5" is not read as 500, and
    // a bare point is refused. 24:00:00 is no time of day either.
    for (const char* text : {"24:00:00", "12:60:00", "12:00:60", "12:00:00.5", "12:00:00.1234", "12:00:00.", "12:00",
                             "1:00:00", "12-00-00", "12:00:00 ", "-01:00:00", ""})
        cases.push_back({text, "ist keine Uhrzeit der Form HH:MM:SS oder HH:MM:SS.mmm."});
    expectRefused([&](std::string_view text) { timeFromText(text, time); }, cases);
}

// A timestamp is one count of milliseconds, with the day number times MsPerDay as its midnight.
TEST(ValueText, TimestampsBothWays)
{
    struct Case {
        double ms;
        const char* always;
        const char* whenAny;
    };
    const Field stamp = field(FieldType::Timestamp);
    // Midnight of a leap day; 45296789 ms later is 12:34:56.789.
    const double leapDay = dayFromCivil(2000, 2, 29) * MsPerDay;
    // The last moment of year 9999 is the following midnight less 1 ms. In the year -43 case the
    // total is negative, so the day has to be found by rounding down: cutting towards zero would
    // give the next day and a negative time.
    for (const Case& c : std::vector<Case>{
             {leapDay, "2000-02-29 00:00:00.000", "2000-02-29 00:00:00"},
             {leapDay + 45296789, "2000-02-29 12:34:56.789", "2000-02-29 12:34:56.789"},
             {MsPerDay, "0001-01-01 00:00:00.000", "0001-01-01 00:00:00"},
             {(dayFromCivil(9999, 12, 31) + 1) * MsPerDay - 1, "9999-12-31 23:59:59.999", "9999-12-31 23:59:59.999"},
             // Before year 1 the day count is negative: the time of day still counts forward from midnight.
             {dayFromCivil(-43, 3, 15) * MsPerDay + 1500, "-0043-03-15 00:00:01.500", "-0043-03-15 00:00:01.500"},
         }) {
        EXPECT_EQ(isoTimestamp(c.ms, Milliseconds::Always), c.always);
        EXPECT_EQ(isoTimestamp(c.ms, Milliseconds::WhenAny), c.whenAny);
        EXPECT_EQ(timestampFromText(c.always, stamp), Timestamp{c.ms}) << c.always;
        EXPECT_EQ(timestampFromText(c.whenAny, stamp), Timestamp{c.ms}) << c.whenAny;
    }
    // None of these is a whole number of milliseconds within the calendar: half a millisecond,
    // NaN, infinity, and a size no integer type could take. They give no text, where rounding
    // would show a moment that is not stored.
    for (const double nothing : {leapDay + 0.5, std::numeric_limits<double>::quiet_NaN(),
                                 std::numeric_limits<double>::infinity(), 1e300})
        EXPECT_EQ(isoTimestamp(nothing, Milliseconds::Always), std::nullopt) << nothing;

    std::vector<Refused> cases;
    // Date and time are both required, with exactly one blank between them; the "T" of ISO 8601 is
    // not taken. An impossible date or time is refused here as it is alone.
    for (const char* text : {"2023-01-01T12:00:00", "2023-01-01", "2023-01-01 ", "2023-01-01  12:00:00",
                             "2023-02-29 12:00:00", "2023-01-01 24:00:00", "12:00:00", ""})
        cases.push_back({text, "ist kein Zeitstempel der Form JJJJ-MM-TT HH:MM:SS.mmm."});
    expectRefused([&](std::string_view text) { timestampFromText(text, stamp); }, cases);
}

// BCD text is made from the digits themselves and not through a double, which could not hold 32 of
// them.
TEST(ValueText, BcdAsItsExactDigitsBothWays)
{
    struct Case {
        Bcd value;
        std::string text;
    };
    // Left without a value here because fill sets all 32 places on the next line.
    std::array<std::uint8_t, 32> nines;
    nines.fill(9);
    // The decimals decide where the point goes among the 32 places: 32 nines with 2 decimals are
    // 30 before the point and 2 after. With 32 decimals no place is left before the point, and the
    // "0" in front is added in writing. Trailing zeros stay, as in "-12.50", for they belong to
    // the field's precision.
    for (const Case& c : std::vector<Case>{
             {bcd(false, 2, {1, 2, 3}), "1.23"},
             {bcd(true, 2, {1, 2, 3}), "-1.23"},
             {bcd(false, 2, {}), "0.00"},
             {bcd(true, 2, {1, 2, 5, 0}), "-12.50"},
             {bcd(false, 6, {4, 0, 0, 0, 0, 0, 0, 0}), "40.000000"},
             {bcd(false, 0, {1}), "1"},
             {bcd(false, 32, {1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
              "0.12300000000000000000000000000000"},
             {Bcd{false, 0, nines}, std::string(32, '9')},
             {Bcd{false, 2, nines}, std::string(30, '9') + ".99"},
             {Bcd{true, 30, nines}, "-99." + std::string(30, '9')},
         }) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(bcdText(c.value), c.text);
        // The field is given the decimals of the value, since the reader fills the digits up to
        // the field's places.
        EXPECT_EQ(bcdFromText(c.text, field(FieldType::Bcd, c.value.decimals)), c.value);
    }
    // A negative zero keeps its sign in writing; read, zero has one form.
    EXPECT_EQ(bcdText(bcd(true, 0, {})), "-0");
    // The expected value has no sign, so a zero typed with a minus equals any other zero when
    // values are compared.
    EXPECT_EQ(bcdFromText("-0.00", field(FieldType::Bcd, 2)), bcd(false, 2, {}));
    // Other spellings of the same numbers.
    EXPECT_EQ(bcdFromText("-12.5", field(FieldType::Bcd, 2)), bcd(true, 2, {1, 2, 5, 0}));
    // With 2 decimals, 7 is kept as 7.00, the digits 7 0 0. Leading zeros take up no places.
    EXPECT_EQ(bcdFromText("0007", field(FieldType::Bcd, 2)), bcd(false, 2, {7, 0, 0}));
    EXPECT_EQ(bcdFromText("+7", field(FieldType::Bcd, 2)), bcd(false, 2, {7, 0, 0}));
    // Digits may be missing on one side of the point; a point with none on either side is refused
    // in the next test.
    EXPECT_EQ(bcdFromText(".5", field(FieldType::Bcd, 2)), bcd(false, 2, {5, 0}));
    EXPECT_EQ(bcdFromText("5.", field(FieldType::Bcd, 2)), bcd(false, 2, {5, 0, 0}));
    // No value has more than 32 decimals, nor any field.
    EXPECT_EQ(bcdText(bcd(false, 33, {1})), std::nullopt);
    // A negative number of decimals gives no text either, as it would put the point beyond the
    // last digit.
    EXPECT_EQ(bcdText(bcd(false, -1, {1})), std::nullopt);
}

// A number that does not fit exactly is refused and never rounded.
TEST(ValueText, BcdBeyondItsPrecisionOrNoDecimalIsRefused)
{
    // 2 of the 32 places are decimals, which leaves 30 before the point; the text of 31 ones is
    // therefore one digit too long.
    const Field money = field(FieldType::Bcd, 2);
    // "0.001" is refused although rounding would give 0.00, a different number. Exponents, a
    // decimal comma and blanks are no part of the form.
    expectRefused([&](std::string_view text) { bcdFromText(text, money); },
                  {{"1.234", "mehr als 2 Nachkommastellen"},
                   {"0.001", "mehr als 2 Nachkommastellen"},
                   {std::string(31, '1'), "Zahl zu groß für 30 Vorkommastellen"},
                   {"", "\"\" ist keine Dezimalzahl"},
                   {"-", "ist keine Dezimalzahl"},
                   {".", "ist keine Dezimalzahl"},
                   {"1e5", "ist keine Dezimalzahl"},
                   {"12,5", "\"12,5\" ist keine Dezimalzahl"},
                   {"1.2.3", "ist keine Dezimalzahl"},
                   {" 1", "ist keine Dezimalzahl"},
                   {"--1", "ist keine Dezimalzahl"},
                   {"abc", "ist keine Dezimalzahl"}});
    // The text "1" is harmless, so it is the field's 33 decimals that cause the refusal.
    expectRefused([](std::string_view text) { bcdFromText(text, field(FieldType::Bcd, 33)); },
                  {{"1", "mehr als 32 Nachkommastellen"}});
}

// The text must give back exactly the same double, with no digits beyond those needed for that.
TEST(ValueText, NumbersAreTheShortestTextThatReadsBack)
{
    // Includes very large values and the smallest positive double, where a fixed number of digits
    // would lose the value or grow very long.
    for (const double value : {0.1, 1234.56, -0.01, 5.0, 1e15, 1e300, 4.9406564584124654e-324, 0.30000000000000004}) {
        const auto text = shortestNumber(value);
        // ASSERT ends the test here when there is no text, because the lines below dereference it.
        ASSERT_TRUE(text);
        double back = 0;
        // from_chars ignores the locale, so a decimal comma set on the machine cannot disturb the
        // comparison.
        std::from_chars(text->data(), text->data() + text->size(), back);
        EXPECT_EQ(back, value) << *text;
    }
    EXPECT_EQ(shortestNumber(0.1), "0.1");
    // This double is the neighbour of 0.3 and needs all 17 digits: a shorter text would read back
    // as another number.
    EXPECT_EQ(shortestNumber(0.30000000000000004), "0.30000000000000004");
    EXPECT_EQ(shortestNumber(std::numeric_limits<double>::infinity()), std::nullopt);
    // NaN and infinity have no number text, and the caller gets nothing instead of a word such as
    // "nan".
    EXPECT_EQ(shortestNumber(std::nan("")), std::nullopt);
}

// Writing uses lower case; reading takes both cases, even mixed.
TEST(ValueText, HexBothWays)
{
    const Field bytes = field(FieldType::Bytes);
    for (const auto& [value, text] : std::vector<std::pair<Bytes, std::string>>{
             {{}, ""}, {{0x00}, "00"}, {{0x00, 0xab, 0x7f, 0xff, 0x10}, "00ab7fff10"}}) {
        // Starts with a character in place to show that appendHex adds to the string and does not
        // replace it.
        std::string out = "x";
        appendHex(out, value);
        EXPECT_EQ(out, "x" + text);
        EXPECT_EQ(bytesFromHex(text, bytes), value) << text;
    }
    EXPECT_EQ(bytesFromHex("00AB7Fff", bytes), (Bytes{0x00, 0xab, 0x7f, 0xff}));

    std::vector<Refused> cases;
    // "abc" and "0" have an odd number of digits and so end in half a byte. "0x00" has an even
    // length, but x is no hexadecimal digit: a prefix is not skipped.
    for (const char* text : {"abc", "0", "zz", "0g", " 00", "00 ", "0x00"})
        cases.push_back({text, "\"hex\" braucht eine gerade Zahl von Hexadezimalziffern."});
    expectRefused([&](std::string_view text) { bytesFromHex(text, bytes); }, cases);
}

TEST(ValueText, Base64FollowsTheStandardAlphabetAndPaddingBothWays)
{
    // The test vectors of RFC 4648, plus the two characters beyond letters and digits.
    const Field blob = field(FieldType::Binary);
    // "fo" is 66 6F, split into six-bit groups 25, 38 and 60, the last one filled up with two zero
    // bits: Z, m, 8 and one "=". FB FF gives 62, 63 and 60, which brings in "+" and "/".
    for (const auto& [value, text] : std::vector<std::pair<std::string, std::string>>{
             {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
             {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "+/8="}}) {
        std::string out = "x";
        appendBase64(out, bytesOf(value));
        EXPECT_EQ(out, "x" + text);
        // An empty text is valid and gives no bytes.
        EXPECT_EQ(bytesFromBase64(text, blob), bytesOf(value)) << text;
    }

    std::vector<Refused> cases;
    // "QR==" and "Zm9=" look well formed, but the bits left over in their last character are not
    // 0, so they would be a second spelling of the same bytes. The others have missing, surplus or
    // misplaced padding, blanks or line breaks, or the "-" and "_" of the URL alphabet.
    for (const char* text : {"QQ=", "Zg", "QR==", "Zm9=", "Q Q=", "QQ==\n", "Zm9v\r\nYg==", "Q===", "====",
                             "QQ=A", "QQ==QQ==", "-_8=", "Zm9vYmFy="})
        cases.push_back({text, "\"base64\" ist kein gültiges Base64."});
    expectRefused([&](std::string_view text) { bytesFromBase64(text, blob); }, cases);
}

} // namespace
