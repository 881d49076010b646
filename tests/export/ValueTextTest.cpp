/*
 * Checks the texts an export uses for dates, times, timestamps, doubles and bytes by calling the
 * conversion functions directly, with no table or file involved. Day numbers come from the
 * engine's dayFromCivil, so the date cases also tie the two calendars together. Times, timestamps
 * and numbers that have no text must give nullopt rather than a rounded or invalid one. The Base64
 * function differs from the others in that it appends to a string of the caller's.
 */
#include "engine/format/Value.h"
#include "export/ValueText.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

using namespace orvane::exporter;
using orvane::engine::dayFromCivil;

namespace {

constexpr double MsPerDay = 86400000.0;

TEST(ValueText, DatesAreIsoWithAstronomicalYears)
{
    struct Case {
        int year, month, day;
        const char* text;
    };
    // Year 0 is 1 BC, so -43 is 44 BC. Years are padded to four digits after the sign, and longer
    // ones keep all their digits.
    for (const Case& c : std::vector<Case>{{2024, 2, 29, "2024-02-29"},
                                           {1, 1, 1, "0001-01-01"},
                                           {0, 12, 31, "0000-12-31"}, // 1 BC
                                           {-43, 3, 15, "-0043-03-15"},
                                           {9999, 12, 31, "9999-12-31"},
                                           {12345, 6, 7, "12345-06-07"}})
        EXPECT_EQ(isoDate(dayFromCivil(c.year, c.month, c.day)), c.text) << c.text;
}

TEST(ValueText, TimesShowMillisecondsOnlyWhenThereAreAny)
{
    EXPECT_EQ(isoTime(0), "00:00:00");
    EXPECT_EQ(isoTime(36000000), "10:00:00");
    EXPECT_EQ(isoTime(86399999), "23:59:59.999");
    EXPECT_EQ(isoTime(1), "00:00:00.001");
    // A day holds 0 to 86399999 milliseconds; 24:00:00 is not wrapped to midnight.
    EXPECT_EQ(isoTime(86400000), std::nullopt);
    EXPECT_EQ(isoTime(-1), std::nullopt);

    const double day = dayFromCivil(2000, 2, 29);
    EXPECT_EQ(isoTimestamp(day * MsPerDay), "2000-02-29 00:00:00");
    // 45296789 is 12 h (43200000) + 34 min (2040000) + 56.789 s.
    EXPECT_EQ(isoTimestamp(day * MsPerDay + 45296789), "2000-02-29 12:34:56.789");
    // Before year 1 the day count is negative: the time of day still counts forward from midnight.
    EXPECT_EQ(isoTimestamp(dayFromCivil(-43, 3, 15) * MsPerDay + 1500), "-0043-03-15 00:00:01.500");
    // Half a millisecond cannot be shown, and it is refused rather than rounded.
    EXPECT_EQ(isoTimestamp(day * MsPerDay + 0.5), std::nullopt);
    EXPECT_EQ(isoTimestamp(std::numeric_limits<double>::quiet_NaN()), std::nullopt);
    EXPECT_EQ(isoTimestamp(1e300), std::nullopt);
}

TEST(ValueText, NumbersAreTheShortestTextThatReadsBack)
{
    for (const double value : {0.1, 1234.56, -0.01, 5.0, 1e15, 1e300, 4.9406564584124654e-324, 0.30000000000000004}) {
        const auto text = shortestNumber(value);
        ASSERT_TRUE(text);
        // No value in the list is 0, so a text that from_chars cannot read fails the comparison.
        double back = 0;
        std::from_chars(text->data(), text->data() + text->size(), back);
        EXPECT_EQ(back, value) << *text;
    }
    // Reading back alone would accept needless digits; these two pin the length. The second is the
    // sum 0.1 + 0.2 in doubles and needs all 17 digits to differ from 0.3.
    EXPECT_EQ(shortestNumber(0.1), "0.1");
    EXPECT_EQ(shortestNumber(0.30000000000000004), "0.30000000000000004");
    EXPECT_EQ(shortestNumber(std::numeric_limits<double>::infinity()), std::nullopt);
    EXPECT_EQ(shortestNumber(std::nan("")), std::nullopt);
}

TEST(ValueText, Base64FollowsTheStandardAlphabetAndPadding)
{
    // The test vectors of RFC 4648, plus the two characters beyond letters and digits.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "+/8="}};
    for (const auto& [bytes, text] : cases) {
        // The "x" shows that the text is appended: empty input must leave it alone.
        std::string out = "x";
        appendBase64(out, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
        EXPECT_EQ(out, "x" + text);
    }
}

} // namespace
