// The .VAL parser on files built from the layout: every part read back, and every part that is
// not as the layout has it named in the error.

#include "ValFixture.h"

#include "engine/format/ValFile.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace orvane::engine;
using fixture::val::Bytes;

std::vector<Field> tableFields()
{
    // The last number of each field is the sum of the sizes before it: 0, then 4, then 4 + 8 = 12.
    // Order and types must match the field list in fullSpec(), as the parser compares the two.
    return {{"ID", FieldType::Long, 4, 4, 0}, {"Betrag", FieldType::Number, 8, 8, 4}, {"Code", FieldType::Alpha, 5, 5, 12}};
}

// A file with every optional part present; the tests below take it whole or spoil one thing in it.
// Checks count fields from 0, while references, parentKey and dependents count from 1, so field 1
// in a check is "Betrag" but field 1 in a reference is "ID".
fixture::val::Spec fullSpec()
{
    fixture::val::Spec spec;
    spec.changeCount = 7;
    spec.fields = {{0x04, 4, "ID"}, {0x06, 8, "Betrag"}, {0x01, 5, "Code"}};
    spec.keyFields = 1;
    spec.checks = {{1, true, fixture::val::number(0), fixture::val::number(1000), fixture::val::number(10), "", "", 0},
                   {2, false, std::nullopt, std::nullopt, std::nullopt, "&#", "C:\\DATA\\CODES.DB", 3}};
    spec.references = {{"ref", "PARENT.DB", true, {1}, {1}}};
    spec.parentKey = {1};
    spec.dependents = {{"kids", "KIDS.DB", false, {2}}};
    return spec;
}

TEST(ValFile, ReadsEveryPart)
{
    const ValFile val = ValFile::parse(fixture::val::file(fullSpec()), tableFields());
    EXPECT_EQ(val.version, 11);
    EXPECT_EQ(val.changeCount, 7);
    // ASSERT rather than EXPECT, since the lines below index into the list.
    ASSERT_EQ(val.checks.size(), 2u);
    const ValFile::Check& betrag = val.checks[0];
    EXPECT_EQ(betrag.field, 1);
    EXPECT_TRUE(betrag.required);
    // The fixture stored the limits as eight sortable bytes; they must come back as ordinary
    // doubles.
    EXPECT_EQ(betrag.minimum, Value{0.0});
    EXPECT_EQ(betrag.maximum, Value{1000.0});
    EXPECT_EQ(betrag.defaultValue, Value{10.0});
    EXPECT_TRUE(betrag.picture.empty());
    EXPECT_TRUE(betrag.lookupTable.empty());
    const ValFile::Check& code = val.checks[1];
    EXPECT_EQ(code.field, 2);
    EXPECT_FALSE(code.required);
    EXPECT_FALSE(code.minimum || code.maximum || code.defaultValue);
    EXPECT_EQ(code.picture, "&#");
    EXPECT_EQ(code.lookupTable, "C:\\DATA\\CODES.DB");
    // The lookup flags were written as 3, so both of the low bits are set and both properties must
    // be true.
    EXPECT_TRUE(code.lookupFillsAll);
    EXPECT_TRUE(code.lookupHelp);

    ASSERT_EQ(val.references.size(), 1u);
    EXPECT_EQ(val.references[0].name, "ref");
    EXPECT_EQ(val.references[0].parentTable, "PARENT.DB");
    EXPECT_TRUE(val.references[0].cascade);
    // The file holds field number 1 and the parser gives back index 0; the dependent's field 2
    // likewise becomes 1 below.
    EXPECT_EQ(val.references[0].fields, std::vector<int>{0});
    EXPECT_EQ(val.references[0].parentFields, std::vector<int>{0});
    EXPECT_EQ(val.keyFields, std::vector<int>{0});
    ASSERT_EQ(val.dependents.size(), 1u);
    EXPECT_EQ(val.dependents[0].childTable, "KIDS.DB");
    EXPECT_FALSE(val.dependents[0].cascade);
    EXPECT_EQ(val.dependents[0].childFields, std::vector<int>{1});
}

TEST(ValFile, ReadsTheChecksOfThreeXTables)
{
    // For version 1 the fixture stops right after the checks, with no footer and so no field list.
    // The parser has to manage with the table's own fields.
    fixture::val::Spec spec = fullSpec();
    spec.version = 1;
    spec.references.clear();
    spec.dependents.clear();
    const ValFile val = ValFile::parse(fixture::val::file(spec), tableFields());
    EXPECT_EQ(val.version, 1);
    ASSERT_EQ(val.checks.size(), 2u);
    EXPECT_EQ(val.checks[1].picture, "&#");
    EXPECT_EQ(val.checks[0].maximum, Value{1000.0});
}

TEST(ValFile, NamesThePartItDoesNotUnderstand)
{
    const Bytes good = fixture::val::file(fullSpec());
    // Both offsets are taken from the header of the good file, low byte first. With fullSpec() the
    // checks end at 0xD8, where integrity starts, and the footer starts at 0x49E. Two bytes are
    // enough while the file is shorter than 64 KB.
    const std::size_t footer = good[9] | good[10] << 8;
    const std::size_t integrity = good[13] | good[14] << 8;
    // A case may spoil the bytes or the table's fields, as a mismatch can come from either side.
    // The part is text that has to occur somewhere in the error.
    struct Case {
        const char* what;
        std::function<void(Bytes&, std::vector<Field>&)> spoil;
        const char* part;
    };
    // The offsets follow the layout written by file(). The first check starts at 0x35 and takes
    // 0x1C bytes plus three values of 8, so the second starts at 0x35 + 0x1C + 24. A reference
    // starts 2 bytes into the integrity part, after the count, and is 0x1E0 long, which puts the
    // dependents marker right behind it. A change to fullSpec() before these places moves them.
    const Case cases[] = {
        {"cut in the header", [](Bytes& b, auto&) { b.resize(0x20); }, "Kopf"},
        {"unknown version", [](Bytes& b, auto&) { b[1] = 0x20; }, "Kopf: unbekannte Version 32"},
        {"footer past the end", [](Bytes& b, auto&) { b[10] = 0x7F; }, "Kopf: Fußteil außerhalb"},
        {"another field count", [](Bytes&, auto& f) { f.pop_back(); }, "Fußteil: nennt 3 Felder, die Tabelle hat 2"},
        {"another field type", [](Bytes&, auto& f) { f[2].type = FieldType::Bytes; }, "Fußteil: Feld \"Code\" hat dort einen anderen Typ"},
        {"bytes after the names", [](Bytes& b, auto&) { b.push_back(0); }, "Fußteil: unbekannte Bytes"},
        {"a check of a field not there", [](Bytes& b, auto&) { b[0x35] = 9; }, "Prüfsatz 1: Feld 10 gibt es nicht"},
        {"an unknown required flag", [](Bytes& b, auto&) { b[0x37] = 2; }, "Prüfsatz 1: unbekannte Pflichtangabe"},
        {"a picture without its length", [](Bytes& b, auto&) { b[0x35 + 0x1C + 24 + 1] = 0; }, "Prüfsatz 2: Schablone und ihre Länge"},
        {"one check too many", [](Bytes& b, auto&) { b[2] = 3; }, "Prüfsatz 3"},
        {"one check too few", [](Bytes& b, auto&) { b[2] = 1; }, "Prüfsätze: enden nicht"},
        {"an unknown update rule", [=](Bytes& b, auto&) { b[integrity + 2 + 0x19A] = 2; }, "referentielle Integrität: unbekannte Änderungsregel 2"},
        {"a reference to field 0", [=](Bytes& b, auto&) { b[integrity + 2 + 0x1A0] = 0; }, "referentielle Integrität: Verweis nennt Feld 0"},
        {"an unknown dependents marker", [=](Bytes& b, auto&) { b[integrity + 2 + 0x1E0] = 2; }, "referentielle Integrität: unbekannte Angabe 2"},
        {"integrity in a 7.x table", [](Bytes& b, auto&) { b[1] = 12; }, "Kopf: referentielle Integrität in einer Tabelle der Version 7"},
        {"integrity past the footer", [=](Bytes& b, auto&) { b[13] = static_cast<std::uint8_t>(footer + 1); b[14] = static_cast<std::uint8_t>((footer + 1) >> 8); }, "Kopf: Abschnitt referentielle Integrität außerhalb"},
    };
    for (const Case& c : cases) {
        // Each case starts from fresh copies, so no damage carries over to the next one.
        Bytes bytes = good;
        std::vector<Field> fields = tableFields();
        c.spoil(bytes, fields);
        try {
            ValFile::parse(bytes, fields);
            // Reached only if parse() did not throw, which means the damage went unnoticed.
            ADD_FAILURE() << c.what << ": parsed";
        } catch (const ValFile::Unknown& e) {
            EXPECT_NE(std::string(e.what()).find(c.part), std::string::npos) << c.what << ": " << e.what();
        }
    }
}

// Lengths and offsets are all checked: no cut and no single changed byte makes it read outside.
TEST(ValFile, CutsAndChangedBytesAreRefusedOrRead)
{
    const Bytes good = fixture::val::file(fullSpec());
    // Every shorter length must be refused, even the one that lacks only the zero after the last
    // field name.
    for (std::size_t size = 0; size < good.size(); ++size)
        EXPECT_THROW(ValFile::parse(std::span(good).first(size), tableFields()), ValFile::Unknown) << "cut at " << size;
    // A changed byte may still give a valid file, for example another change count, so both
    // outcomes pass. Any other type of exception escapes the catch and fails the test.
    for (std::size_t at = 0; at < good.size(); ++at)
        for (const std::uint8_t value : {0x00, 0x01, 0x7F, 0xFF}) {
            Bytes bytes = good;
            bytes[at] = value;
            try {
                ValFile::parse(bytes, tableFields());
            } catch (const ValFile::Unknown&) {
            }
        }
}

} // namespace
