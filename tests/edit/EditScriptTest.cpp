// The script's lines read into operations: every JSON form a field type takes, and the
// values and lines that are refused, with the field they are charged to.
#include "EditTables.h"
#include "Fixture.h"

#include "engine/format/ValueText.h"
#include "tools/edit/EditScript.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace orvane::engine;
using orvane::edit::EditScript;
using orvane::edit::Operation;
using orvane::edit::ScriptError;
using namespace edittest;

namespace {

// Members are set up in declaration order and torn down in reverse, and the chain leans on that:
// the table is opened from a file written into the directory, and the script is built from the
// table and the code page. Reordering the fields would build one of them from something not yet
// there.
class EditScriptTest : public ::testing::Test {
protected:
    // Page 1252 decides the bytes that the text expectations of these tests spell out, such as
    // 0xF6 for ö.
    EditScriptTest() : table(Table::open(writePeople(dir.path()), {}, true)), codePage(1252), script(*table, codePage) {}

    // The value the line `{"op":"insert","values":{field: json}}` gives the field.
    Value valueOf(const std::string& field, const std::string& json)
    {
        // The JSON is pasted in as it stands, so a text value must bring its own quotes: Amount
        // with 0.1 gives {"op":"insert","values":{"Amount":0.1}}.
        const Operation op = script.parse(R"({"op":"insert","values":{")" + field + R"(":)" + json + "}}");
        // An ASSERT would not compile here, as it returns without a value; at(0) below throws
        // instead if the list is empty.
        EXPECT_EQ(op.values.size(), 1u);
        return op.values.at(0).value;
    }

    // Has to stay the first member, because the table's initialiser already writes into it.
    fixture::TempDir dir;
    std::unique_ptr<Table> table;
    CodePage codePage;
    EditScript script;
};

// Names sixteen of the seventeen fields, leaving out Id, and spells COUNT unlike the table's Count
// to show that case does not matter in a field name.
TEST_F(EditScriptTest, EveryFieldTypeTakesItsJsonForms)
{
    const auto picture = dir.path() / "bild.bin";
    // The explicit length of 6 keeps the zero byte and the one after it, where a plain C string
    // would end at PNG. The temporary stream is closed at the end of the statement, so the file is
    // complete before the script reads it.
    std::ofstream(picture, std::ios::binary) << std::string("\x89PNG\0\x01", 6);

    const Operation op = script.parse(R"({"op":"insert","values":{"name":"Größe","COUNT":"-32767","Total":2147483647,)"
                                      R"("Price":"1234.56","Ratio":0.1,"Flag":false,"Born":"-0043-03-15","At":"23:59:59.999",)"
                                      R"("Stamp":"2000-02-29 00:00:01","Amount":"-12345678901234567890.12","Raw":{"hex":"00ff10Ab"},)"
                                      R"("Note":"","Fmt":{"base64":"AAEC"},"Pic":{"file":")" + picture.string() + R"("},)"
                                      R"("Ole":{"hex":""},"Bin":{"base64":"QQ=="}}})");
    EXPECT_EQ(op.kind, Operation::Kind::Insert);
    EXPECT_FALSE(op.rec);
    // Counted on the list and not on the map, which would fold two entries for one field into one.
    // The map's operator[] also makes up a default value for a field that is absent, so the count
    // has to hold first.
    ASSERT_EQ(op.values.size(), 16u);
    std::map<int, Value> got;
    for (const FieldValue& v : op.values)
        got[v.field] = v.value;
    // The literal is split because e is a hexadecimal digit and would otherwise be drawn into the
    // \xDF escape.
    EXPECT_EQ(got[Name], Value(std::string("Gr\xF6\xDF" "e")));
    EXPECT_EQ(got[Count], Value(std::int32_t{-32767}));
    EXPECT_EQ(got[Total], Value(std::int32_t{2147483647}));
    EXPECT_EQ(got[Price], Value(1234.56));
    EXPECT_EQ(got[Ratio], Value(0.1));
    EXPECT_EQ(got[Flag], Value(Logical{0}));
    EXPECT_EQ(got[Born], Value(Date{dayFromCivil(-43, 3, 15)}));
    // Milliseconds since midnight: a day has 86400000, and this time is one short of that.
    EXPECT_EQ(got[At], Value(Time{86399999}));
    // Days times 86400000 plus 1000 for the one second, with the factor written as a double
    // because timestamps hold their milliseconds that way. 2000 is a leap year, being divisible by
    // 400.
    EXPECT_EQ(got[Stamp], Value(Timestamp{dayFromCivil(2000, 2, 29) * 86400000.0 + 1000}));
    // Stops the test here on a wrong type, since std::get on the next line would throw.
    ASSERT_TRUE(std::holds_alternative<Bcd>(got[Amount]));
    // Twenty digits before the point are more than a double can carry, so this holds only if the
    // text reaches the Bcd without passing through one.
    EXPECT_EQ(*bcdText(std::get<Bcd>(got[Amount])), "-12345678901234567890.12");
    EXPECT_EQ(got[Raw], Value(Bytes{0x00, 0xFF, 0x10, 0xAB}));
    // Empty text comes out as null, not as an empty string; empty bytes do the same for Ole below.
    EXPECT_TRUE(isNull(got[Note]));
    EXPECT_EQ(got[Fmt], Value(Bytes{0, 1, 2}));
    EXPECT_EQ(got[Pic], Value(Bytes{0x89, 'P', 'N', 'G', 0, 1}));
    EXPECT_TRUE(isNull(got[Ole]));
    EXPECT_EQ(got[Bin], Value(Bytes{'A'}));
}

// A JSON number such as 0.1 has no exact binary form, and its full expansion has far more than the
// two decimal places Amount is declared with. The shortest text that gives the same number back,
// "0.1", fits and is filled up to "0.10".
TEST_F(EditScriptTest, NumbersForBcdGoThroughTheirShortestText)
{
    EXPECT_EQ(*bcdText(std::get<Bcd>(valueOf("Amount", "0.1"))), "0.10");
    EXPECT_EQ(*bcdText(std::get<Bcd>(valueOf("Amount", "1e20"))), "100000000000000000000.00");
    EXPECT_EQ(*bcdText(std::get<Bcd>(valueOf("Amount", "-7"))), "-7.00");
    EXPECT_TRUE(isNull(valueOf("Amount", "null")));
}

// The JSON form picks the type of the value: a string is encoded in the code page and stays text,
// while an object with hex gives bytes that are taken as they are, a leading zero byte included.
TEST_F(EditScriptTest, MemoTakesTextOrBytes)
{
    EXPECT_EQ(valueOf("Note", R"("Grüße — Ende")"), Value(std::string("Gr\xFC\xDF" "e \x97 Ende")));
    EXPECT_EQ(valueOf("Note", R"({"hex":"00fc"})"), Value(Bytes{0x00, 0xFC}));
}

struct BadValue {
    std::string field;
    std::string json;
    std::string reason; // a fragment of the message
};

TEST_F(EditScriptTest, BadValuesAreChargedToTheirField)
{
    // Many cases sit just past a limit: 1900 is no leap year, being divisible by 100 but not by
    // 400; 2147483648 is one more than 32 signed bits hold; 18446744073709551615 does not even fit
    // 64 signed bits. "QR==" has the right length, but its last digit leaves bits set that belong
    // to no byte, unlike the "QQ==" accepted above.
    const BadValue cases[] = {
        {"Born", R"("2023-02-29")", "kein Datum"},         {"Born", R"("1900-02-29")", "kein Datum"},
        {"Born", R"("2023-13-01")", "kein Datum"},         {"Born", R"("2023-1-01")", "kein Datum"},
        {"Born", R"("23-01-01")", "kein Datum"},           {"Born", R"("2023-01-01 ")", "kein Datum"},
        {"Born", R"("99999999-01-01")", "kein Datum"},     {"Born", "20230101", "erwartet ein Datum"},
        {"At", R"("24:00:00")", "keine Uhrzeit"},          {"At", R"("12:60:00")", "keine Uhrzeit"},
        {"At", R"("12:00:00.5")", "keine Uhrzeit"},        {"At", R"("12:00")", "keine Uhrzeit"},
        {"Stamp", R"("2023-01-01T12:00:00")", "kein Zeitstempel"},
        {"Stamp", R"("2023-01-01")", "kein Zeitstempel"},
        {"Count", "1.5", "erwartet eine ganze Zahl, nicht Zahl"},
        {"Count", R"("12.0")", "erwartet eine ganze Zahl, nicht Text"},
        {"Count", "true", "erwartet eine ganze Zahl, nicht Wahrheitswert"},
        {"Total", "2147483648", "außerhalb des Bereichs"}, {"Total", "-2147483649", "außerhalb des Bereichs"},
        {"Total", "18446744073709551615", "außerhalb des Bereichs"},
        {"Price", R"("1,5")", "erwartet eine Zahl"},       {"Price", "[1]", "nicht Liste"},
        {"Amount", R"("1.234")", "Nachkommastellen"},      {"Amount", R"("abc")", "keine Dezimalzahl"},
        {"Amount", "1e40", "zu groß"},
        {"Flag", R"("true")", "erwartet true oder false"},
        {"Name", "5", "erwartet Text, nicht Zahl"},        {"Name", R"("日本")", "Codepage 1252"},
        {"Note", R"("日本")", "Codepage 1252"},             {"Fmt", R"("Text")", "erwartet {\"hex\""},
        {"Raw", R"({"hex":"abc"})", "gerade Zahl"},        {"Raw", R"({"hex":"zz"})", "Hexadezimalziffern"},
        {"Raw", R"({"base64":"QQ="})", "kein gültiges Base64"},
        {"Raw", R"({"base64":"QR=="})", "kein gültiges Base64"},
        {"Raw", R"({"base64":"Q Q="})", "kein gültiges Base64"},
        {"Raw", R"({"bin":"00"})", "erwartet {"},          {"Raw", R"({"hex":"00","base64":"AA=="})", "erwartet {"},
        {"Pic", R"({"file":"/keine/solche/Datei"})", "gibt es nicht"},
    };
    for (const BadValue& c : cases) {
        SCOPED_TRACE(c.field + " = " + c.json);
        try {
            // The returned value does not matter, only that the call throws. The failure on the
            // next line is reached if it does not, and being non-fatal it lets the remaining cases
            // run.
            valueOf(c.field, c.json);
            ADD_FAILURE() << "accepted";
        } catch (const ScriptError& e) {
            // Compared exactly, so the names in the case list need the table's own spelling.
            EXPECT_EQ(e.field(), c.field);
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
    }
}

// These faults lie in the shape of the line and not in one value, so the error carries an empty
// field name.
TEST_F(EditScriptTest, MalformedLinesAreRefusedAsAWhole)
{
    // A record number has to be a JSON integer: "0" and 0.0 are refused although both read as
    // zero. The last case is well formed and fails only because the people table is written
    // without a key.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"op":"insert",)", "Kein gültiges JSON"},
        {R"([{"op":"insert"}])", "JSON-Objekt sein, nicht Liste"},
        {R"({"values":{}})", "\"op\" fehlt"},
        {R"({"op":"upsert","rec":0})", "Unbekannte Operation \"upsert\""},
        {R"({"op":"delete","rec":0,"where":1})", "Unbekannter Eintrag \"where\""},
        {R"({"op":"delete","rec":-1})", "Satznummer ab 0"},
        {R"({"op":"delete","rec":"0"})", "Satznummer ab 0"},
        {R"({"op":"delete","rec":0.0})", "Satznummer ab 0"},
        {R"({"op":"delete"})", "Entweder \"rec\" oder \"key\""},
        {R"({"op":"update","values":{"Count":1}})", "Entweder \"rec\" oder \"key\""},
        {R"({"op":"update","rec":0})", "\"values\" fehlt"},
        {R"({"op":"update","rec":0,"values":[1]})", "Objekt sein, nicht Liste"},
        {R"({"op":"delete","rec":0,"values":{}})", "keine \"values\""},
        {R"({"op":"delete","key":["x"]})", "keinen Schlüssel"},
    };
    for (const auto& [line, reason] : cases) {
        SCOPED_TRACE(line);
        try {
            script.parse(line);
            ADD_FAILURE() << "accepted";
        } catch (const ScriptError& e) {
            EXPECT_EQ(e.field(), "");
            EXPECT_NE(std::string(e.what()).find(reason), std::string::npos) << e.what();
        }
    }
}

// Field names do not tell case apart: a field named twice, in whatever case, is a fault of the
// script, as a member named twice is, and not a refusal a --keep-going run would skip.
TEST_F(EditScriptTest, AFieldNamedTwiceInAnyCaseIsAFaultOfTheScript)
{
    // The error is charged to the later spelling and quotes the earlier one. In the second line
    // Total stands between the two, so comparing neighbours alone would not find the repeat.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"op":"insert","values":{"Name":"a","NAME":"b"}})", "NAME: Das Feld steht schon als \"Name\" in der Zeile."},
        {R"({"op":"update","rec":0,"values":{"count":1,"Total":2,"Count":3}})", "Count: Das Feld steht schon als \"count\" in der Zeile."},
    };
    for (const auto& [line, message] : cases) {
        SCOPED_TRACE(line);
        try {
            script.parse(line);
            ADD_FAILURE() << "accepted";
        } catch (const ScriptError& e) {
            EXPECT_EQ(e.cause(), ScriptError::Cause::Script);
            // The whole message is compared, not a fragment, because both spellings and their
            // order matter.
            EXPECT_EQ(e.field() + ": " + e.what(), message);
        }
    }
}

// Does without the fixture, as it needs a keyed table and page 437. There Ä is 0x8E, whereas 1252
// has 0xC4, so the expected key shows which page was used.
TEST(EditScriptKeys, KeyValuesFollowTheKeyFieldsTypes)
{
    fixture::TempDir dir;
    auto table = Table::open(writeKeyed(dir.path()), {}, true);
    const CodePage codePage(437);
    EditScript script(*table, codePage);
    const Operation op = script.parse(R"({"op":"delete","key":["Ä1"]})");
    ASSERT_TRUE(op.key);
    EXPECT_EQ(*op.key, std::vector<Value>{std::string("\x8E" "1")});
    // In turn: more values than key fields, a key that is no list, a key on an insert, and a key
    // beside a record number.
    for (const std::string line : {R"({"op":"delete","key":["A1","x"]})", R"({"op":"delete","key":"A1"})",
                                   R"({"op":"insert","key":["A1"],"values":{}})", R"({"op":"delete","key":["A1"],"rec":0})"})
        EXPECT_THROW(script.parse(line), ScriptError) << line;
    try {
        script.parse(R"({"op":"delete","key":[12]})");
        ADD_FAILURE() << "a number taken for an Alpha key";
    } catch (const ScriptError& e) {
        // A wrong key value is charged to the key field it stands for, although the line itself
        // never names that field.
        EXPECT_EQ(e.field(), "Code");
    }
}

TEST(CodePageTest, RefusesWhatItCannotEncodeAndNamesUnknownPages)
{
    const CodePage dos(437);
    EXPECT_EQ(dos.fromUtf8("Müller ½"), std::optional<std::string>("M\x81ller \xAB"));
    // One character without a place in the page makes the whole conversion fail; nothing is
    // replaced or dropped.
    EXPECT_EQ(dos.fromUtf8("€"), std::nullopt);
    EXPECT_EQ(dos.fromUtf8("ok \xFF broken"), std::nullopt); // not UTF-8
    EXPECT_EQ(dos.toUtf8("M\x81ller"), "Müller");
    // The way back does not fail: a byte without a character becomes U+FFFD, whose UTF-8 form is
    // these three bytes.
    EXPECT_EQ(CodePage(1252).toUtf8("\x81"), "\xEF\xBF\xBD"); // a hole in 1252
    EXPECT_THROW(CodePage(99999), std::invalid_argument);
    // Code page 0, as tables with the Roman-8 sort order store it, is HP Roman-8.
    const CodePage roman8(0);
    EXPECT_EQ(roman8.fromUtf8("Größe àÀ"), std::optional<std::string>("Gr\xCE\xDE" "e \xC8\xA1"));
    EXPECT_EQ(roman8.toUtf8("\xCE\xDE\xC8\xA1"), "ößàÀ");
    EXPECT_EQ(roman8.fromUtf8("€"), std::nullopt);
}

} // namespace
