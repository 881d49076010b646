// Pictures as the engines define them, case by case; the corpus's own pictures among them.

#include "engine/table/Picture.h"

#include <gtest/gtest.h>

namespace {

using orvane::engine::Picture;

// A picture has to account for the whole text: "###" turns down "12" as too short and "1234" as
// too long. Matching tests the text as it stands and converts no case, so "&&" refuses "ny" and
// the literal A in "A-#" refuses "a-1".
TEST(Picture, MatchesAsTheSyntaxSays)
{
    struct Case {
        const char* picture;
        const char* text;
        bool fits;
    };
    // The bare star accepts zero repetitions, while "*3#" wants exactly three. In the phone
    // picture the space belongs to the optional group, so "(040)555-1234" fits neither with the
    // group nor without it. In the time picture a leading 1 may be followed by 0, 1 or 2 only,
    // which is why "13:45P" fails.
    const Case cases[] = {
        {"###", "123", true},          {"###", "12", false},          {"###", "12a", false},
        {"###", "1234", false},        {"??", "aZ", true},            {"??", "a1", false},
        {"&&", "NY", true},            {"&&", "ny", false},           {"&&", "N1", false},
        {"~~", "ny", true},            {"~~", "Ny", false},           {"@@", "a ", true},
        {"!!", "N1", true},            {"!!", "n1", false},           {"&", "Ä", true},
        {"&", "ä", false},             {"?", "ß", true},              {";#", "#", true},
        {";#", "1", false},            {"A-#", "A-1", true},          {"A-#", "a-1", false},
        {"*#", "", true},              {"*#", "12345", true},         {"*#", "12a", false},
        {"*3#", "123", true},          {"*3#", "12", false},          {"*3#", "1234", false},
        {"#####[-####]", "12345", true},                              {"#####[-####]", "12345-6789", true},
        {"#####[-####]", "12345-67", false},                          {"{Yes,No}", "No", true},
        {"{Yes,No}", "Maybe", false},  {"G,PG,R,X", "PG", true},      {"G,PG,R,X", "NC", false},
        {"C{ash,heck},Visa,MC,AmerExpr", "Check", true},              {"C{ash,heck},Visa,MC,AmerExpr", "Visa", true},
        {"C{ash,heck},Visa,MC,AmerExpr", "Cheque", false},
        {"[(*3{#}) ]*3{#}-*4{#}", "(040) 555-1234", true},           {"[(*3{#}) ]*3{#}-*4{#}", "555-1234", true},
        {"[(*3{#}) ]*3{#}-*4{#}", "(040)555-1234", false},
        {"!*[{ ,.,(,;,}*{ ,.,(,;,}!,@]", "Van Helsing", true},       {"!*[{ ,.,(,;,}*{ ,.,(,;,}!,@]", "van Helsing", false},
        {"!*[{ ,.,(,;,}*{ ,.,(,;,}!,@]", "Smith, John", true},
        {"{0{1,2,3,4,5,6,7,8,9},1{0,1,2}}:{0,1,2,3,4,5}#{A,P}", "09:45P", true},
        {"{0{1,2,3,4,5,6,7,8,9},1{0,1,2}}:{0,1,2,3,4,5}#{A,P}", "13:45P", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Picture(c.picture).matches(c.text), c.fits) << c.picture << " / " << c.text;
}

TEST(Picture, RefusesWhatIsNoPicture)
{
    // The braces in Picture{bad} matter: with parentheses the statement would declare a variable
    // named bad instead of building a Picture from the string.
    for (const char* bad : {"[#", "{a,b", "#]", "a}", "#;", "*", "*3", "{*}"})
        EXPECT_THROW(Picture{bad}, std::invalid_argument) << bad;
}

// Nested repetitions cost time in the length of the text, not exponentially.
TEST(Picture, NestedRepetitionsStayQuick)
{
    // Without a "b" in the text the first picture can only fail, and a matcher that tried each way
    // of sharing 250 letters among four nested stars would not come back. No time is asserted, so
    // a regression shows as a test that hangs.
    const std::string text(250, 'a');
    EXPECT_FALSE(Picture("*{*{*{*a}}}b").matches(text));
    EXPECT_TRUE(Picture("*{*{*{*a}}}").matches(text));
}

} // namespace
