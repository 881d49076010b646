// The dump's text rules. orvane-dump and pxlib-dump share this formatting, so the
// differential test cannot see a fault in it: these cases pin it down.
#include "tools/dump/BlobDigest.h"
#include "tools/dump/DumpFormat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orvane::dump {
namespace {

// The name's and value's own "=" and backslash have to be escaped because a dump line uses "=" as
// separator and "\x" as its escape mark; left plain, "a=b" could be read as name a with value b.
TEST(DumpFormat, EscapesEverythingButPlainPrintableBytes)
{
    EXPECT_EQ(escaped("Name 1_~"), "Name 1_~");
    EXPECT_EQ(escaped("a=b\\c"), "a\\x3db\\x5cc");
    // The length 5 is given because the text begins with a zero byte; built from the bare literal,
    // the string would end there and be empty.
    EXPECT_EQ(escaped(std::string("\x00\x1f\x7f\xe4\xff", 5)), "\\x00\\x1f\\x7f\\xe4\\xff");
}

TEST(DumpFormat, NumbersAsPrintfG17)
{
    // Seventeen significant digits are enough to read back the same double, so two different
    // doubles cannot print alike.
    EXPECT_EQ(number(0.1), "0.10000000000000001");
    EXPECT_EQ(number(1e21), "1e+21");
    EXPECT_EQ(number(1e300), "1.0000000000000001e+300"); // 1e300 is no double; 17 digits show it
    // Negative zero keeps its sign in the text, although it compares equal to 0.
    EXPECT_EQ(number(-0.0), "-0");
    EXPECT_EQ(number(100.5), "100.5");
    EXPECT_EQ(number(-40), "-40");
}

TEST(DumpFormat, DatesInsideTheCalendarElseTheDayNumber)
{
    // Day 1 is 1 January of year 1 and 3652059 the last day of year 9999; the numbers just
    // outside, 0 and 3652060, come out raw behind a "#". 730179 is a leap day: 2000-01-01 is
    // 730120, and 59 days later is 29 February.
    const std::pair<std::int32_t, const char*> cases[] = {
        {1, "0001-01-01"},       {36160, "0100-01-01"}, {719163, "1970-01-01"}, {728783, "1996-05-04"},
        {736695, "2018-01-01"},  {730179, "2000-02-29"}, {3652059, "9999-12-31"}, {0, "#0"},
        {3652060, "#3652060"},   {-366, "#-366"},
    };
    for (const auto& [day, text] : cases)
        EXPECT_EQ(date(day), text) << day;
}

TEST(DumpFormat, TimesOfDayElseTheMilliseconds)
{
    EXPECT_EQ(timeOfDay(0), "00:00:00.000");
    EXPECT_EQ(timeOfDay(36000000), "10:00:00.000");
    // 4212345 ms is one hour (3600000), ten minutes (600000), 12 seconds and 345 ms.
    EXPECT_EQ(timeOfDay(4212345), "01:10:12.345");
    EXPECT_EQ(timeOfDay(86399999), "23:59:59.999");
    EXPECT_EQ(timeOfDay(86400000), "#86400000");
    EXPECT_EQ(timeOfDay(-1), "#-1");
}

TEST(DumpFormat, TimestampsOnlyWhenWholeMillisecondsInTheCalendar)
{
    constexpr double Day = 86400000.0;
    // 737456 whole days take 63716198400000 ms; the remaining 3601000 ms are 01:00:01.
    EXPECT_EQ(timestamp(63716202001000.0), "2020-02-01 01:00:01.000");
    EXPECT_EQ(timestamp(Day), "0001-01-01 00:00:00.000");
    EXPECT_EQ(timestamp(3652060 * Day - 1), "9999-12-31 23:59:59.999");
    EXPECT_EQ(timestamp(3652060 * Day), "#315537984000000");
    EXPECT_EQ(timestamp(Day - 1), "#86399999");
    // Half a millisecond has no place in the three decimals, so the raw number is shown instead of
    // a rounded time.
    EXPECT_EQ(timestamp(Day + 0.5), "#86400000.5");
    EXPECT_EQ(timestamp(-31618800000.0), "#-31618800000");
    EXPECT_EQ(timestamp(std::numeric_limits<double>::infinity()), "#inf");
    EXPECT_EQ(timestamp(std::nan("")), "#nan");
}

TEST(DumpFormat, Logicals)
{
    EXPECT_EQ(logical(0), "false");
    EXPECT_EQ(logical(1), "true");
    EXPECT_EQ(logical(2), "#2");
    EXPECT_EQ(logical(-1), "#-1");
}

TEST(DumpFormat, HeaderSectionAndLines)
{
    HeaderFacts header{2, 70, 27, 4096, 3, 3, 0, 1252, true};
    // "Bild" and "Name" have no decimals value, and their lines then leave out the "decimals="
    // part altogether.
    const std::vector<FieldFacts> fields{
        {"Name", 0x01, 'A', 10, std::nullopt},
        {"Pr\xe4mie", 0x17, '#', 17, 2},
        {"Bild", 0x10, 'G', 0, std::nullopt},
    };
    EXPECT_EQ(headerText(header, fields, true), "# orvane-dump 1\n"
                                                "file_type=2\n"
                                                "file_version=70\n"
                                                "record_size=27\n"
                                                "block_size=4096\n"
                                                "num_records=3\n"
                                                "num_fields=3\n"
                                                "key_fields=0\n"
                                                "code_page=1252\n"
                                                "encrypted=yes\n"
                                                "field 0 name=Name type=0x01 A size=10\n"
                                                "field 1 name=Pr\\xe4mie type=0x17 # size=17 decimals=2\n"
                                                "field 2 name=Bild type=0x10 G size=0\n"
                                                "blob_file=present\n");
    // The third argument has three states: without a value, the blob_file line is missing
    // entirely, which differs from saying that a file is absent.
    EXPECT_EQ(headerText(header, {}, std::nullopt).find("blob_file"), std::string::npos);

    // The start holds no tab; appendValue puts one before the value it adds, so the line has none
    // at its end.
    std::string line = recordLineStart(12);
    appendValue(line, "A=B", "x");
    appendValue(line, "C", std::string(NullText));
    EXPECT_EQ(line, "R 12\tA\\x3dB=x\tC=NULL");
    EXPECT_EQ(endLine(12, 1), "# end records=12 errors=1\n");
    EXPECT_EQ(blobLength(20086), "len=20086");
}

TEST(BlobDigest, SummarisesBytesFedInPieces)
{
    BlobDigest digest;
    const std::string text = "abcdefghijklmnopqrstuvwxyz";
    // The pieces of 10 and 16 bytes must give the digest of the whole text, so where a caller cuts
    // a BLOB does not show in the result.
    digest.add({reinterpret_cast<const std::uint8_t*>(text.data()), 10});
    digest.add({reinterpret_cast<const std::uint8_t*>(text.data()) + 10, text.size() - 10});
    EXPECT_EQ(digest.length(), 26u);
    // The head stops after 16 bytes, here a to p (61 to 70), while length and hash cover all 26.
    // The mod value is the argument, passed through.
    EXPECT_EQ(digest.text(7), "len=26;mod=7;sha256=71c480df93d6ae2f1efad1447c66c9525e316218cf51fc8d9ed832f2daf18b73;"
                              "head=6162636465666768696a6b6c6d6e6f70");

    BlobDigest shortOne;
    shortOne.add({reinterpret_cast<const std::uint8_t*>("abc"), 3});
    EXPECT_EQ(shortOne.text(0),
              "len=3;mod=0;sha256=ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad;head=616263");
}

} // namespace
} // namespace orvane::dump
