// orvane-import as a program: what each refused input reports, naming its line, with the table
// left byte for byte; good inputs read back through the engine; new tables from a schema or
// from the data.
#include "EditTables.h"
#include "Fixture.h"
#include "../common/RunTool.h"

#include "engine/format/ValueText.h"
#include "engine/table/Table.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <fstream>
#include <functional>

using namespace orvane::engine;
using namespace edittest;
namespace fs = std::filesystem;
using testsupport::Outcome;

namespace {

// `args` holds the arguments without the program's name. `input` is the text piped to the program,
// which the tests that pass "-" as the input file rely on.
Outcome import(std::vector<std::string> args, const std::string& input = "")
{
    args.insert(args.begin(), ORVANE_IMPORT);
    return testsupport::runTool(std::move(args), input);
}

// Binary mode keeps CRLF, the byte order mark and invalid UTF-8 as the test spelled them. The
// stream is a temporary, closed at the end of its statement, so the file is complete when the path
// is returned. A file of the same name is replaced.
fs::path writeInput(const fs::path& dir, const std::string& name, const std::string& text)
{
    std::ofstream(dir / name, std::ios::binary) << text;
    return dir / name;
}

// A copy of a corpus table and its .VAL, writable; empty when the corpus is not there.
fs::path corpusCopy(const fs::path& dir, const char* folder, const char* db, const char* val)
{
    // The check covers the table alone: a .VAL missing beside it makes copy_file throw, so the
    // test fails instead of being skipped.
    if (!fs::exists(fs::path(ORVANE_CORPUS_DIR) / folder / db))
        return {};
    for (const char* name : {db, val}) {
        fs::copy_file(fs::path(ORVANE_CORPUS_DIR) / folder / name, dir / name);
        // copy_file takes the permissions along, so a read-only corpus would give a copy the
        // import cannot write, and the run would fail for the wrong reason.
        fs::permissions(dir / name, fs::perms::owner_write, fs::perm_options::add);
    }
    return dir / db;
}

// The table for the ValRule case: its .VAL demands a value in field A, so a null there is refused
// by the table's own rule and not by the type check.
fs::path writeRequired(const fs::path& dir) { return corpusCopy(dir, "paradoxdriver/joins", "paradox-ascii.db", "paradox-ascii.val"); }

// One refused import. The cases are built when the tests are registered, before there is a
// directory to work in, so the table is given as a function that makes it later.
struct Refused {
    // Becomes the end of the test's name, so it must be unique and made of letters, digits and
    // underscores, as googletest demands.
    std::string name;
    // Makes the table in the given directory and returns its path; an empty path skips the case.
    std::function<fs::path(const fs::path&)> table;
    std::string inputName; // its extension gives the format
    std::string input;
    // Put after the table and the input on the command line.
    std::vector<std::string> options;
    std::string message; // the whole first line of the output
};

// Found by googletest through the argument's type; without it a failing case would be shown as a
// dump of the struct's bytes.
void PrintTo(const Refused& c, std::ostream* os) { *os << c.name; }

class RefusedImport : public ::testing::TestWithParam<Refused> {};

TEST_P(RefusedImport, NamesTheLineAndLeavesTheTableByteForByte)
{
    const Refused& c = GetParam();
    // Two directories, because the input is written after the first snapshot: beside the table it
    // would itself count as a changed file.
    const fixture::TempDir tables, inputs;
    const fs::path table = c.table(tables.path());
    if (table.empty())
        GTEST_SKIP() << "no corpus at " << ORVANE_CORPUS_DIR;
    const auto before = snapshot(tables.path());
    std::vector<std::string> args{table.string(), writeInput(inputs.path(), c.inputName, c.input).string()};
    args.insert(args.end(), c.options.begin(), c.options.end());

    const Outcome run = import(args);
    // 3 is the status when the input is refused as a whole; a run with --keep-going that leaves
    // rows out ends with 1 instead.
    EXPECT_EQ(run.status, 3) << run.output;
    // Without a line break find gives npos, and substr then takes the whole output, so a one-line
    // message without an end still compares.
    EXPECT_EQ(run.output.substr(0, run.output.find('\n')), c.message) << run.output;
    EXPECT_TRUE(snapshot(tables.path()) == before) << "files changed";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedImport,
    ::testing::Values(
        Refused{"WrongType", writePeople, "in.csv", "Name,Count\r\ngut,1\r\nschlecht,zwei\r\n", {},
                "line 3: field Count: erwartet eine ganze Zahl, nicht Text."},
        Refused{"WrongTypeLogical", writePeople, "in.csv", "Name,Flag\ngut,true\nschlecht,ja\n", {},
                "line 3: field Flag: erwartet true oder false, nicht Text."},
        Refused{"WrongTypeInJsonLines", writePeople, "in.jsonl", "{\"Name\":\"gut\"}\n\n{\"Born\":20240101}\n", {},
                "line 3: field Born: erwartet ein Datum \"JJJJ-MM-TT\", nicht Zahl."},
        Refused{"BcdTooPrecise", writePeople, "in.csv", "Name,Amount\ngut,1.25\nschlecht,0.125\n", {},
                "line 3: field Amount: mehr als 2 Nachkommastellen"},
        Refused{"AlphaTooLong", writePeople, "in.csv", "Name\ngut\n\"elf, Zeichen\"\n", {},
                "line 3: field Name: Text länger als 10 Zeichen"},
        Refused{"DuplicateKey", writeKeyed, "in.csv", "Code,Label\nD4,neu\nB2,doppelt\n", {}, "line 3: Schlüsselverletzung."},
        Refused{"DuplicateKeyWithinTheInput", writeKeyed, "in.csv", "Code\nD4\nE5\nD4\n", {}, "line 4: Schlüsselverletzung."},
        Refused{"ValRule", writeRequired, "in.jsonl", "{\"A\":null}\n", {}, "line 1: Feld \u201EA\u201C: ein Wert ist erforderlich"},
        Refused{"UnknownColumn", writePeople, "in.csv", "Name,Nope\ngut,1\n", {},
                "line 1: field Nope: Diese Spalte hat kein Feld in der Tabelle; --map SPALTE=FELD ordnet sie einem zu, "
                "--ignore-extra übergeht sie."},
        Refused{"ColumnTwiceInJsonLines", writePeople, "in.jsonl", "{\"Name\":\"a\",\"Count\":1,\"Name\":\"b\"}\n", {},
                "line 1: Eintrag \"Name\" steht mehrmals in der Zeile."},
        Refused{"UnknownColumnInJsonLines", writePeople, "in.jsonl", "{\"Name\":\"gut\"}\n{\"Nope\":1}\n", {},
                "line 2: field Nope: Diese Spalte hat kein Feld in der Tabelle; --map SPALTE=FELD ordnet sie einem zu, "
                "--ignore-extra übergeht sie."},
        Refused{"TwoColumnsOneField", writePeople, "in.csv", "Name,Wer\na,b\n", {"--map", "Wer=name"},
                "line 1: field Wer: Das Feld bekommt schon die Spalte Name."},
        Refused{"UnterminatedQuote", writePeople, "in.csv", "Name,Count\ngut,1\n\"offen,2\nweiter,3\n", {},
                "line 3: Anführungszeichen nicht geschlossen: das Feld 1 läuft bis zum Ende der Datei."},
        Refused{"QuoteInsideAField", writePeople, "in.csv", "Name\ngut\nzoll 5\"\n", {},
                "line 3: Anführungszeichen mitten in Feld 1; ein Feld mit Anführungszeichen steht ganz in Anführungszeichen."},
        Refused{"TooManyColumns", writePeople, "in.csv", "Name,Count\ngut,1\n\"mehr\nZeilen\",2,3\n", {},
                "line 3: 3 Felder statt 2 wie in der Kopfzeile."},
        Refused{"TooFewColumns", writePeople, "in.csv", "Name,Count\ngut,1\nkurz\n", {},
                "line 3: 1 Feld statt 2 wie in der Kopfzeile."},
        Refused{"BadEncoding", writePeople, "in.csv", "Name\ngut\nM\xFCller\n", {},
                "line 3: field Name: Kein gültiges UTF-8 (Byte 2 des Werts); die Eingabe muß UTF-8 sein."},
        Refused{"BadEncodingInJsonLines", writePeople, "in.jsonl", "{\"Name\":\"gut\"}\n{\"Name\":\"M\xFCller\"}\n", {},
                "line 2: Kein gültiges UTF-8 (Byte 11 des Werts); die Eingabe muß UTF-8 sein."},
        Refused{"NotInTheCodePage", writeOld, "in.csv", "Name\n5 €\n", {},
                "line 2: field Name: Der Text enthält Zeichen, die Codepage 437 nicht kennt."},
        Refused{"UpdateOfAMissingKey", writeKeyed, "in.csv", "Code,Qty\nA1,5\nZZ,1\n", {"--mode", "update"},
                "line 3: Kein Satz hat diesen Schlüssel."},
        Refused{"UpdateWithoutTheKeyColumn", writeKeyed, "in.csv", "Label\nx\n", {"--mode", "upsert"},
                "line 1: field Code: Keine Spalte gibt dieses Schlüsselfeld."},
        Refused{"UpdateOfAnUnkeyedTable", writePeople, "in.csv", "Name\nx\n", {"--mode", "update"},
                "line 1: Die Tabelle hat keinen Schlüssel; --mode update und upsert finden Sätze über ihn."}),
    [](const ::testing::TestParamInfo<Refused>& info) { return info.param.name; });

// A CSV of the forms export writes reads back through the engine as those values: quoted text
// with commas, quotes and line breaks, ISO dates and times, exact decimals, base64 bytes and
// BLOBs, blank cells as blank, and a byte order mark before the header.
TEST(ImportCommand, AppendsEveryFormExportWrites)
{
    const fixture::TempDir dir;
    const fs::path table = writePeople(dir.path());
    // The first column is spelled "name" for the field Name, so matching must ignore case, and the
    // byte order mark must not become part of that first name. No column is given for Id.
    const std::string csv = "\xEF\xBB\xBF" "name,Count,Total,Price,Ratio,Flag,Born,At,Stamp,Amount,Raw,Note,Bin\r\n"
                            "\"Ko,\"\"mma\"\"\",-7,100000,12.5,0.1,true,-0043-03-15,10:00:00.250,2020-02-01 01:00:01,-12.50,AQID,\"zwei\r\nZeilen\",/wA=\r\n"
                            ",,,,,,,,,,,,\r\n";
    const Outcome run = import({table.string(), writeInput(dir.path(), "in.csv", csv).string()});
    ASSERT_EQ(run.status, 0) << run.output;
    // Two records were there before, so 2 + 2 = 4, and the new ones are read below at positions 2
    // and 3, counted from 0.
    EXPECT_EQ(run.output, "2 Änderungen übernommen (2 eingefügt, 0 geändert, 0 gelöscht); 4 Datensätze\n");

    auto t = Table::open(table);
    const Record full = t->record(2);
    EXPECT_EQ(full.value(Name), Value(std::string("Ko,\"mma\"")));
    EXPECT_EQ(full.value(Count), Value(std::int32_t{-7}));
    EXPECT_EQ(full.value(Total), Value(std::int32_t{100000}));
    EXPECT_EQ(full.value(Price), Value(12.5));
    EXPECT_EQ(full.value(Ratio), Value(0.1));
    EXPECT_EQ(full.value(Flag), Value(Logical{1}));
    EXPECT_EQ(full.value(Born), Value(dateFromText("-0043-03-15", t->fields()[Born])));
    // Milliseconds since midnight: 10 hours are 36,000,000, and .250 adds 250.
    EXPECT_EQ(full.value(At), Value(Time{36000250}));
    EXPECT_EQ(full.value(Stamp), Value(timestampFromText("2020-02-01 01:00:01", t->fields()[Stamp])));
    EXPECT_EQ(full.value(Amount), Value(bcdFromText("-12.50", t->fields()[Amount])));
    // AQID decodes to the three bytes 1, 2, 3; the fixed-length field gives back a fourth, zero.
    EXPECT_EQ(full.value(Raw), Value(Bytes{1, 2, 3, 0}));
    // The line break inside the quotes stays CRLF; reading it as a bare LF would change the BLOB's
    // content.
    EXPECT_EQ(blobOf(*t, full, Note), bytesOf("zwei\r\nZeilen"));
    // The text /wA= decodes to FF 00. The zero at the end must survive, so the BLOB cannot be
    // handled as a C string.
    EXPECT_EQ(blobOf(*t, full, Bin), (Bytes{0xFF, 0x00}));
    const Record blank = t->record(3);
    // An empty cell must be blank and not 0, false or an empty date, which are values of their
    // own.
    for (int f : {Name, Count, Total, Price, Flag, Born, Amount, Raw})
        EXPECT_TRUE(isNull(blank.value(f))) << f;
    EXPECT_EQ(blank.value(Id), Value(std::int32_t{4})) << "autoincrement numbers itself";
}

// Update changes only the fields the row gives, upsert inserts what it does not find, and
// --map and --ignore-extra decide where the columns go; JSON Lines and CSV alike.
TEST(ImportCommand, UpdatesAndUpsertsByKey)
{
    const fixture::TempDir dir;
    const fs::path table = writeKeyed(dir.path());
    // The row finds B2 by Code and sets Qty to 20 through the mapped column Menge. It gives no
    // Label, so that must stay "zweiter". The column x has no field and would be refused without
    // --ignore-extra.
    const Outcome update = import({table.string(), writeInput(dir.path(), "u.jsonl", "{\"Code\":\"B2\",\"Menge\":20,\"x\":1}\n").string(),
                                   "--mode", "update", "--map", "Menge=Qty", "--ignore-extra"});
    ASSERT_EQ(update.status, 0) << update.output;
    EXPECT_EQ(update.output, "1 Änderung übernommen (0 eingefügt, 1 geändert, 0 gelöscht); 3 Datensätze\n");
    // C3 exists, so its Label changes and its Qty stays 3. A0 is not found and is inserted with
    // Qty blank, which makes one insert, one change and 3 + 1 = 4 records.
    const Outcome upsert = import({table.string(), writeInput(dir.path(), "u.csv", "code,Label\nC3,neu\nA0,vorne\n").string(), "--mode", "upsert"});
    ASSERT_EQ(upsert.status, 0) << upsert.output;
    EXPECT_EQ(upsert.output, "2 Änderungen übernommen (1 eingefügt, 1 geändert, 0 gelöscht); 4 Datensätze\n");

    auto t = Table::open(table);
    // In key order: A0 was inserted last but sorts before A1, so it must be record 0. The
    // std::monostate stands for a blank value.
    const std::vector<std::tuple<std::string, std::string, Value>> expected{
        {"A0", "vorne", std::monostate{}}, {"A1", "erster", std::int32_t{1}}, {"B2", "zweiter", std::int32_t{20}}, {"C3", "neu", std::int32_t{3}}};
    ASSERT_EQ(t->recordCount(), 4);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Record r = t->record(static_cast<std::int64_t>(i));
        EXPECT_EQ(r.value(0), Value(std::get<0>(expected[i]))) << i;
        EXPECT_EQ(r.value(1), Value(std::get<1>(expected[i]))) << i;
        EXPECT_EQ(r.value(2), std::get<2>(expected[i])) << i;
    }
}

// --keep-going takes the good rows, reports each refused one by its line (a bad CSV record
// too) and sums up as orvane-edit does.
TEST(ImportCommand, KeepGoingSkipsRefusedRows)
{
    const fixture::TempDir dir;
    const fs::path table = writeKeyed(dir.path());
    // Standard input has no extension to give a format, and without --format it is read as CSV.
    // Good rows stand before, between and after the bad ones, so stopping at a refusal or losing
    // the place after a malformed record would show.
    const Outcome run = import({table.string(), "-", "--keep-going"}, "Code,Qty\nD4,4\nB2,2\nE5,viele\nF6,6,6\nG7,7\n");
    // 1 tells that rows were left out although the others were saved.
    EXPECT_EQ(run.status, 1) << run.output;
    // Of five rows D4 and G7 are taken, which gives 3 + 2 = 5 records, and the other three are
    // reported in the order of their lines.
    EXPECT_EQ(run.output, "line 3: Schlüsselverletzung.\n"
                          "line 4: field Qty: erwartet eine ganze Zahl, nicht Text.\n"
                          "line 5: 3 Felder statt 2 wie in der Kopfzeile.\n"
                          "2 Änderungen übernommen (2 eingefügt, 0 geändert, 0 gelöscht); 5 Datensätze\n"
                          "2 Zeilen übernommen, 3 abgelehnt\n");
    auto t = Table::open(table);
    // The rows taken follow A1, B2 and C3 without a gap, at positions 3 and 4.
    EXPECT_EQ(t->record(3).value(0), Value(std::string("D4")));
    EXPECT_EQ(t->record(4).value(0), Value(std::string("G7")));
}

// With --keep-going, rows go in batches: a refused row is left out and the rest of its batch
// carried out again. A row that splits a block and moves a record whose index entry no known
// order places is taken (the entry is found by its bytes); a refusal of the commit's own
// checks, here the sorting of a non-maintained index, is charged to its row.
TEST(ImportCommand, KeepGoingChargesTheCommitsChecksToTheirRow)
{
    {
        const fixture::TempDir dir;
        const fs::path table = writeShelves(dir.path());
        const Outcome run = import({table.string(), "-", "--keep-going"}, "Nr,Ort\n60,Zelt\n15,Aaa\n70,Keller\nachtzig,Halle\n90,Dach\n");
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_EQ(run.output, "line 5: field Nr: erwartet eine ganze Zahl, nicht Text.\n"
                              "4 Änderungen übernommen (4 eingefügt, 0 geändert, 0 gelöscht); 9 Datensätze\n"
                              "4 Zeilen übernommen, 1 abgelehnt\n");
        // The table is opened anew from its files, so what is checked is what the import stored,
        // index included.
        auto t = Table::open(table, {}, true);
        EXPECT_EQ(t->readOnlyReason(), "") << "the index no longer matches";
        EXPECT_EQ(t->record(8).value(1), Value(std::string("Dach")));
    }
    const fixture::TempDir dir;
    // The same shelves with the index that is not maintained. Here the row with 60 reads well as
    // values and fails only when the commit has to sort that index.
    const fs::path table = writeShelves(dir.path(), false);
    const auto before = snapshot(dir.path());
    const Outcome run = import({table.string(), "-", "--keep-going"}, "Nr,Ort\n60,Zelt\nachtzig,Halle\n");
    // Still 1 and not 3 with no row taken: under --keep-going the status tells that rows were
    // refused, not how many.
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_TRUE(run.output.starts_with("line 2: REGAL.X02: Das Zeichen \u201E[\" kann in der Sortierfolge DBWINUS0 nicht eingeordnet werden (neben \u201ELager"))
        << run.output;
    // The line break at the front makes the match begin at the start of an output line.
    EXPECT_NE(run.output.find("\nline 3: field Nr: erwartet eine ganze Zahl, nicht Text.\n"), std::string::npos) << run.output;
    EXPECT_TRUE(run.output.ends_with("0 Zeilen übernommen, 2 abgelehnt\n")) << run.output;
    // With every row refused nothing may be written, not even by the attempt that failed in the
    // commit.
    EXPECT_TRUE(snapshot(dir.path()) == before) << "files changed";
}

// Without a schema each column gets the narrowest type all its values read as.
TEST(ImportCommand, CreateInfersTheFieldTypes)
{
    const fixture::TempDir dir;
    // 300 characters, long enough that the column must become a Memo and not an Alpha.
    const std::string longText(300, 'x');
    // The two rows of a column decide together. 40000 is past a Short's 32767, so Groß is Long;
    // 1e+300 makes Real a Number, while two decimals in both rows make Genau a Bcd with 2. The
    // leading zero of 01067 makes PLZ text, or the zero would be lost. Äpfel counts as 5
    // characters though it is 6 bytes of UTF-8. Leer has no value to judge by and becomes the
    // smallest Alpha.
    const std::string csv = "Klein,Groß,Real,Genau,Tag,Zeit,Stempel,Ja,Text,PLZ,Lang,Leer\n"
                            "1,40000,0.5,12.50,2024-02-29,10:00:00,2020-02-01 01:00:01,true,Äpfel,01067," + longText + ",\n"
                            "-32767,-5,1e+300,-0.01,-0043-03-15,23:59:59.999,2020-02-01 01:00:01.500,false,kurz,20095,,\n";
    const fs::path table = dir.path() / "NEU.DB";
    const Outcome run = import({table.string(), writeInput(dir.path(), "in.csv", csv).string(), "--create"});
    ASSERT_EQ(run.status, 0) << run.output;
    auto t = Table::open(table);
    // In column order, the type and the size its descriptor must hold; a 0 leaves the size
    // unchecked.
    const std::vector<std::pair<FieldType, int>> expected{
        {FieldType::Short, 0}, {FieldType::Long, 0},      {FieldType::Number, 0},    {FieldType::Bcd, 2},
        {FieldType::Date, 0},  {FieldType::Time, 0},      {FieldType::Timestamp, 0}, {FieldType::Logical, 0},
        {FieldType::Alpha, 5}, {FieldType::Alpha, 5},     {FieldType::Memo, 11},     {FieldType::Alpha, 1}};
    ASSERT_EQ(t->fields().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(t->fields()[i].type, expected[i].first) << i;
        if (expected[i].second)
            EXPECT_EQ(t->fields()[i].descriptorSize, expected[i].second) << i;
    }
    // The code page a new table gets when --code-page is not given.
    EXPECT_EQ(t->codePage(), 1252);
    EXPECT_EQ(t->record(0).value(3), Value(bcdFromText("12.50", t->fields()[3])));
    // 20095 alone would read as a number, but it shares its column with 01067 and so comes back as
    // text.
    EXPECT_EQ(t->record(1).value(9), Value(std::string("20095")));
}

// A schema's types, the key put first and the rows in key order whatever their order in the
// input; a refused row leaves no table behind; an existing table is never made anew.
TEST(ImportCommand, CreateFromASchemaWithAKey)
{
    const fixture::TempDir dir;
    // The first name contains a comma, so type and size have to be taken from the end of the line.
    // The # begins a name and not a comment, and the empty last line is passed over.
    const fs::path schema = writeInput(dir.path(), "schema.txt", "Bezeichnung, lang,Alpha,30\n# Nr,I\nPreis,BCD,2\n\n");
    // The rows come with key 3 before key 1, and the decimal once as a string and once as a
    // number; both forms must be taken.
    const fs::path input = writeInput(dir.path(), "in.jsonl", "{\"# Nr\":3,\"Preis\":\"1.50\"}\n{\"# Nr\":1,\"Bezeichnung, lang\":\"Öl\",\"Preis\":2}\n");
    const fs::path table = dir.path() / "PREISE.DB";
    // The key is spelled "# nr" for the field "# Nr", so this name too is matched without regard
    // to case.
    const Outcome run = import({table.string(), input.string(), "--create", "--schema", schema.string(), "--key", "# nr", "--code-page", "437", "--level", "5"});
    ASSERT_EQ(run.status, 0) << run.output;
    {
        // The block closes the table before the tool is run on the same path again.
        auto t = Table::open(table);
        EXPECT_EQ(t->header().keyFields, 1);
        EXPECT_EQ(t->codePage(), 437);
        ASSERT_EQ(t->fields().size(), 3u);
        // Second in the schema, but moved to the front as the key.
        EXPECT_EQ(t->fields()[0].name, "# Nr");
        EXPECT_EQ(t->fields()[1].name, "Bezeichnung, lang");
        EXPECT_EQ(t->record(0).value(0), Value(std::int32_t{1}));
        // A record holds text in the table's code page: Ö is the byte 99 in code page 437, not its
        // two bytes of UTF-8.
        EXPECT_EQ(t->record(0).value(1), Value(std::string("\x99l")));
        // The row that came first in the input is now the second record, because 3 sorts after 1.
        EXPECT_EQ(t->record(1).value(2), Value(bcdFromText("1.50", t->fields()[2])));
    }
    const Outcome again = import({table.string(), input.string(), "--create", "--schema", schema.string()});
    // 1 and not 3: it is the existing table that stops the run, not a row of the input.
    EXPECT_EQ(again.status, 1) << again.output;
    EXPECT_NE(again.output.find("gibt es schon"), std::string::npos) << again.output;

    const fs::path refused = dir.path() / "NICHTS.DB";
    const Outcome bad = import({refused.string(), writeInput(dir.path(), "bad.csv", "# Nr,Preis\n1,2\n1,3\n").string(), "--create", "--schema",
                                schema.string(), "--key", "# Nr"});
    EXPECT_EQ(bad.status, 3) << bad.output;
    EXPECT_EQ(bad.output, "line 3: Schlüsselverletzung.\n");
    EXPECT_FALSE(fs::exists(refused));
    // A keyed table has its primary index in a second file, which must not be left behind either.
    EXPECT_FALSE(fs::exists(dir.path() / "NICHTS.PX"));
}

// The input is never one of the table's own files, however it is named: the import would read
// what it writes.
TEST(ImportCommand, RefusesToReadTheTableItWrites)
{
    const fixture::TempDir dir;
    const fs::path table = writePeople(dir.path());
    const auto before = snapshot(dir.path());
    // The table as given, its BLOB file in lower case, and the table by a path with a "." in it:
    // comparing the path strings alone would miss the last two.
    for (const std::string& input : {table.string(), (dir.path() / "people.mb").string(), (dir.path() / "." / "PEOPLE.DB").string()}) {
        // With the format given, the refusal cannot come from an extension that names none.
        const Outcome run = import({table.string(), input, "--format", "csv"});
        EXPECT_EQ(run.status, 64) << input << ": " << run.output;
        // The message repeats the path as it was typed, not in a resolved form.
        EXPECT_TRUE(run.output.starts_with("orvane-import: " + input + ": Die Eingabe ist eine Datei der Tabelle selbst.\n")) << run.output;
    }
    EXPECT_TRUE(snapshot(dir.path()) == before);
}

// The input itself is good, so a refusal can only come from the schema. Its lines are reported as
// "Zeile" after the schema's path, which keeps them apart from the "line" of an input row.
TEST(ImportCommand, RefusesABadSchemaNamingItsLine)
{
    const fixture::TempDir dir;
    const fs::path input = writeInput(dir.path(), "in.csv", "A\n1\n");
    // A size missing where the type needs one, an unknown type on the second line, a size where
    // the type has none, and a line without a type.
    for (const auto& [text, message] : std::vector<std::pair<std::string, std::string>>{
             {"A,Alpha\n", "Zeile 1: Alpha braucht eine Größe (NAME,Alpha,GRÖSSE)."},
             {"A,Long\nB,Text,3\n", "Zeile 2: unbekannter Feldtyp \"Text\"."},
             {"A,Long,4\n", "Zeile 1: Long hat keine Größe."},
             {"A\n", "Zeile 1: erwartet NAME,TYP oder NAME,TYP,GRÖSSE."}}) {
        // Written over in each round, so every run sees one schema alone.
        const fs::path schema = writeInput(dir.path(), "schema.txt", text);
        const Outcome run = import({(dir.path() / "X.DB").string(), input.string(), "--create", "--schema", schema.string()});
        EXPECT_EQ(run.status, 3) << run.output;
        EXPECT_EQ(run.output, "orvane-import: " + schema.string() + ": " + message + "\n");
        // The schema must be read whole before the table is made; the second case has a good first
        // line and still may leave no file.
        EXPECT_FALSE(fs::exists(dir.path() / "X.DB"));
    }
}

// An SQLite file: its one table is read without --table, of two one must be named; integers
// are Logical where the field is, BLOBs bytes; a refusal names the row.
TEST(ImportCommand, ReadsAnSqliteTable)
{
    const fixture::TempDir dir;
    const fs::path input = dir.path() / "in.sqlite";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(input.c_str(), &db), SQLITE_OK);
    // SQLite keeps the text 'zwei' in a column declared INTEGER, so the type has to be judged by
    // each value and not by the column's declaration.
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE a (Name TEXT, Flag INTEGER, Bin BLOB, Amount NUMERIC);"
                               "INSERT INTO a VALUES ('eins', 1, X'00FF', 12.5), ('zwei', 0, NULL, 3);"
                               "CREATE TABLE b (Name TEXT, Count INTEGER);"
                               "INSERT INTO b VALUES ('gut', 1), ('schlecht', 'zwei');",
                           nullptr, nullptr, nullptr), SQLITE_OK);
    // Closed before the tool opens the file, so no connection of the test is in its way.
    sqlite3_close(db);
    const fs::path table = writePeople(dir.path());
    // One snapshot for the three failing runs that follow. It is taken after in.sqlite is written,
    // since that file lies in the same directory.
    const auto before = snapshot(dir.path());

    const Outcome unnamed = import({table.string(), input.string()});
    EXPECT_EQ(unnamed.status, 1) << unnamed.output;
    EXPECT_EQ(unnamed.output, "orvane-import: " + input.string() + ": 2 Tabellen in der Datei; --table NAME wählt eine.\n");
    const Outcome refused = import({table.string(), input.string(), "--table", "b"});
    EXPECT_EQ(refused.status, 3) << refused.output;
    EXPECT_EQ(refused.output, "line 2: field Count: erwartet eine ganze Zahl, nicht Text.\n");
    const Outcome missing = import({table.string(), input.string(), "--table", "c"});
    EXPECT_EQ(missing.status, 1) << missing.output;
    EXPECT_NE(missing.output.find("keine Tabelle \"c\""), std::string::npos) << missing.output;
    EXPECT_TRUE(snapshot(dir.path()) == before);

    const Outcome run = import({table.string(), input.string(), "--table", "a"});
    ASSERT_EQ(run.status, 0) << run.output;
    auto t = Table::open(table);
    // Two records were there before, so the rows "eins" and "zwei" stand at positions 2 and 3.
    const Record r = t->record(2);
    EXPECT_EQ(r.value(Name), Value(std::string("eins")));
    EXPECT_EQ(r.value(Flag), Value(Logical{1}));
    EXPECT_EQ(blobOf(*t, r, Bin), (Bytes{0x00, 0xFF}));
    // SQLite gives 12.5, which must become the exact decimal 12.50 of a field with two places.
    EXPECT_EQ(r.value(Amount), Value(bcdFromText("12.50", t->fields()[Amount])));
    // 0 is the value false and must not turn into a blank.
    EXPECT_EQ(t->record(3).value(Flag), Value(Logical{0}));
}

// A new table keeps the autoincrement numbers its rows bring, numbers a blank one, and goes on
// after the largest; a table that exists numbers every insert itself.
TEST(ImportCommand, NewTablesKeepTheirAutoincrementNumbers)
{
    const fixture::TempDir dir;
    const fs::path schema = writeInput(dir.path(), "schema.txt", "Nr,AutoInc\nName,Alpha,10\n");
    const fs::path table = dir.path() / "NUMMERN.DB";
    // The blank number becomes 8: it follows the largest number given, 7, and not the 3 in the row
    // before it.
    const Outcome run = import({table.string(), "-", "--create", "--schema", schema.string()}, "Nr,Name\n7,sieben\n3,drei\n,neu\n");
    ASSERT_EQ(run.status, 0) << run.output;
    const Outcome again = import({table.string(), "-"}, "Nr,Name\n2,zwei\n");
    // The same column that was welcome when the table was made is now refused, even with a number
    // that is still free.
    EXPECT_EQ(again.status, 3) << again.output;
    EXPECT_EQ(again.output, "line 2: field Nr: Autoinkrement-Werte vergibt die Tabelle selbst\n");
    // Run without a number after the refusal: the row must get 9, so the refused row has used none
    // up.
    ASSERT_EQ(import({table.string(), "-"}, "Name\nspäter\n").status, 0);
    auto t = Table::open(table);
    ASSERT_EQ(t->recordCount(), 4);
    // The table has no key, so the records stay in the order they came: 7, 3, 8, 9.
    for (const auto& [position, number] : std::vector<std::pair<int, std::int32_t>>{{0, 7}, {1, 3}, {2, 8}, {3, 9}})
        EXPECT_EQ(t->record(position).value(0), Value(number)) << position;
}

} // namespace
