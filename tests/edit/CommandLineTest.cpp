// orvane-edit as a program: what each refused script or command line reports, with its exit
// status, and that it leaves every file as it was; good scripts read back through the engine.
#include "EditTables.h"
#include "Fixture.h"
#include "../common/RunTool.h"

#include "engine/table/Table.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <optional>

using namespace orvane::engine;
using namespace edittest;
namespace fs = std::filesystem;

namespace {

using testsupport::Outcome;

// Runs orvane-edit with `args`, standard input read from `input` (a file, or `piped`); with
// `memoryKiB`, in that much address space (the shell's ulimit -v).
Outcome edit(const std::vector<std::string>& args, const std::string& input = "", std::optional<std::size_t> memoryKiB = {},
             bool piped = false)
{
    // Without a limit or a pipe, the program is started directly, its path in first place, as
    // runTool takes args[0] for the program.
    std::vector<std::string> all{ORVANE_EDIT};
    // The shell takes the word after the script as $0 and the rest as "$@", so the quoted "$0"
    // "$@" runs the tool with its arguments unsplit, even with spaces in them. "exec" replaces the
    // shell by the tool; with "cat |" the tool is the last in the pipe, whose exit status the
    // shell returns. Either way the status is the tool's own. The ulimit comes first so that the
    // tool inherits it.
    if (memoryKiB || piped)
        all = {"/bin/sh", "-c",
               (memoryKiB ? "ulimit -v " + std::to_string(*memoryKiB) + " && " : "") + (piped ? "cat | " : "exec ") + "\"$0\" \"$@\"",
               ORVANE_EDIT};
    all.insert(all.end(), args.begin(), args.end());
    return testsupport::runTool(std::move(all), input);
}

fs::path writeScript(const fs::path& dir, const std::string& text)
{
    const auto file = dir / "script.jsonl";
    // The temporary stream is closed at the end of this statement, so the script is complete on
    // disk before a program reads it. The file name is fixed: a second call for the same folder
    // replaces the first script.
    std::ofstream(file, std::ios::binary) << text;
    return file;
}

using Writer = std::function<fs::path(const fs::path&)>;

// One refusal: `table` creates the table in an empty folder and returns its path, `prepare` may
// then alter the folder, and the tool runs with the script and `options` after it. `name` becomes
// part of the test's name, so it must be unique and made of letters and digits.
struct Refused {
    std::string name;
    Writer table;
    std::string script;
    std::vector<std::string> options;
    int status;
    std::string message; // must occur in the output
    // Left empty by the cases that need no extra step; the test checks it before the call, since
    // calling an empty std::function throws.
    std::function<void(const fs::path& table)> prepare = {};
};

// An empty file is enough for the case: the expected refusal goes by the lock file's presence in
// the table's folder.
void lockByAnotherProgram(const fs::path& table) { std::ofstream(table.parent_path() / "PARADOX.LCK") << ""; }

// Read permission stays, so the table can still be opened; the refusal has to come from the
// missing write bits.
void removeWriteBits(const fs::path& table)
{
    fs::permissions(table, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write, fs::perm_options::remove);
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Refused;
// without it, failures would print the parameter as raw bytes.
void PrintTo(const Refused& c, std::ostream* os) { *os << c.name; }

class RefusedEdit : public ::testing::TestWithParam<Refused> {};

TEST_P(RefusedEdit, ReportsWhyAndWritesNothing)
{
    // The steps depend on their order: create the table, alter it, take the snapshot, then write
    // the script and run.
    const Refused& c = GetParam();
    // The script goes into a folder of its own, so the snapshot of the table's folder shows what
    // the tool does and not what the test adds.
    const fixture::TempDir tables, scripts;
    const fs::path table = c.table(tables.path());
    if (c.prepare)
        c.prepare(table);
    // Taken after prepare, so that a lock file made there belongs to the state that must survive.
    const auto before = snapshot(tables.path());
    std::vector<std::string> args{table.string(), writeScript(scripts.path(), c.script).string()};
    args.insert(args.end(), c.options.begin(), c.options.end());

    const Outcome run = edit(args);
    EXPECT_EQ(run.status, c.status) << run.output;
    // A substring is compared, so a case can name just the part that matters to it and leave out
    // the rest of the wording.
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    // Compared inside EXPECT_TRUE so that a failure does not print the contents of the snapshots.
    EXPECT_TRUE(snapshot(tables.path()) == before) << "files changed";
}

const std::string good = R"({"op":"insert","values":{"Name":"gut"}})"
                         "\n";

// Status 3 stands for a refused script, 1 for a table that cannot be edited and 64 for a wrong
// command line. Limits are met just past their edge: 32768 for ±32767, and 0.125 for two decimals.
// The people table has records 0 and 1, so an update of rec 2 fails, while an insert may still go
// before 2, at the end, and fails first at 3. Deleting rec 0 leaves one record, so a following
// delete of rec 1 fails. Lines are thus judged against the state the earlier ones leave.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedEdit,
    ::testing::Values(
        Refused{"MalformedJson", writePeople, good + R"({"op":"insert",)", {}, 3, "line 2: Kein gültiges JSON"},
        Refused{"UnknownField", writePeople, R"({"op":"insert","values":{"Nope":1}})", {}, 3,
                "line 1: field Nope: Dieses Feld hat die Tabelle nicht."},
        Refused{"WrongType", writePeople, good + R"({"op":"update","rec":0,"values":{"Flag":1}})", {}, 3,
                "line 2: field Flag: erwartet true oder false, nicht Zahl."},
        Refused{"AlphaTooLong", writePeople, R"({"op":"insert","values":{"Name":"elf Zeichen"}})", {}, 3,
                "line 1: field Name: Text länger als 10 Zeichen"},
        Refused{"ShortOutOfRange", writePeople, R"({"op":"insert","values":{"Count":32768}})", {}, 3,
                "line 1: field Count: Zahl außerhalb des Bereichs ±32767"},
        Refused{"BcdTooPrecise", writePeople, R"({"op":"insert","values":{"Amount":"0.125"}})", {}, 3,
                "line 1: field Amount: mehr als 2 Nachkommastellen"},
        Refused{"AutoIncrementGiven", writePeople, R"({"op":"update","rec":0,"values":{"Id":9}})", {}, 3,
                "line 1: field Id: Autoinkrement-Werte vergibt die Tabelle selbst"},
        Refused{"BlobFileMissing", writePeople, R"({"op":"insert","values":{"Pic":{"file":"/keine/Datei"}}})", {}, 3,
                "line 1: field Pic: Die Datei /keine/Datei gibt es nicht."},
        Refused{"BlobFromADevice", writePeople, R"({"op":"insert","values":{"Bin":{"file":"/dev/zero"}}})", {}, 3,
                "line 1: field Bin: /dev/zero ist keine Datei."},
        Refused{"BlobFromAFolder", writePeople, R"({"op":"insert","values":{"Bin":{"file":"/tmp"}}})", {}, 3,
                "line 1: field Bin: /tmp ist keine Datei."},
        // A file that claims no size and then fails to be read (address 0 is never mapped).
        Refused{"BlobFromAnUnreadableFile", writePeople, R"({"op":"insert","values":{"Bin":{"file":"/proc/self/mem"}}})", {}, 3,
                "line 1: field Bin: Die Datei /proc/self/mem kann nicht gelesen werden."},
        Refused{"NumberPastDouble", writePeople, good + R"({"op":"update","rec":0,"values":{"Ratio":1e309}})", {}, 3,
                "line 2: Zahl außerhalb des Bereichs."},
        Refused{"NumberTextPastDouble", writePeople, R"({"op":"update","rec":0,"values":{"Price":"1e400"}})", {}, 3,
                "line 1: field Price: Zahl außerhalb des Bereichs."},
        Refused{"MemberTwice", writePeople, R"({"op":"update","op":"delete","rec":0})", {}, 3,
                "line 1: Eintrag \"op\" steht mehrmals in der Zeile."},
        Refused{"FieldTwiceInAnyCase", writePeople, good + R"({"op":"insert","values":{"Name":"a","NAME":"b"}})", {"--keep-going"}, 3,
                "line 2: field NAME: Das Feld steht schon als \"Name\" in der Zeile."},
        Refused{"YearPast9999", writePeople, R"({"op":"update","rec":0,"values":{"Born":"10000-01-01"}})", {}, 3,
                "line 1: field Born: \"10000-01-01\" ist kein Datum"},
        Refused{"EuroInto437", writeOld, R"({"op":"insert","values":{"Name":"5 €"}})", {}, 3,
                "line 1: field Name: Der Text enthält Zeichen, die Codepage 437 nicht kennt."},
        Refused{"CjkInto437", writeOld, R"({"op":"update","rec":0,"values":{"Name":"名"}})", {}, 3,
                "line 1: field Name: Der Text enthält Zeichen, die Codepage 437 nicht kennt."},
        Refused{"SlashedOInto437", writeOld, R"({"op":"insert","values":{"Name":"Ø"}})", {}, 3, "Codepage 437"},
        Refused{"DuplicateKeyInserted", writeKeyed, R"({"op":"insert","values":{"Code":"B2"}})", {}, 3,
                "line 1: Schlüsselverletzung."},
        Refused{"DuplicateKeyByUpdate", writeKeyed, R"({"op":"update","key":["C3"],"values":{"Code":"A1"}})", {}, 3,
                "line 1: Schlüsselverletzung."},
        Refused{"RecPastTheEnd", writePeople, R"({"op":"update","rec":2,"values":{"Count":1}})", {}, 3,
                "line 1: Satz 2 gibt es nicht; die Tabelle hat 2 Sätze"},
        Refused{"RecCountsAfterEarlierLines", writePeople, R"({"op":"delete","rec":0})"
                                                            "\n"
                                                            R"({"op":"delete","rec":1})",
                {}, 3, "line 2: Satz 1 gibt es nicht; die Tabelle hat 1 Sätze"},
        Refused{"InsertPastTheEnd", writePeople, R"({"op":"insert","rec":3,"values":{}})", {}, 3,
                "line 1: Satz 3 gibt es nicht; eingefügt werden kann vor Satz 0 bis 2."},
        Refused{"KeyNotFound", writeKeyed, R"({"op":"update","key":["ZZ"],"values":{"Qty":1}})", {}, 3,
                "line 1: Kein Satz hat diesen Schlüssel."},
        Refused{"KeyGoneAfterEarlierLine", writeKeyed, R"({"op":"delete","key":["A1"]})"
                                                       "\n"
                                                       R"({"op":"delete","key":["A1"]})",
                {}, 3, "line 2: Kein Satz hat diesen Schlüssel."},
        Refused{"RecForKeyedInsert", writeKeyed, R"({"op":"insert","rec":0,"values":{"Code":"A0"}})", {}, 3,
                "in einer Tabelle mit Schlüssel bestimmt der Schlüssel die Stelle"},
        // The line before places its key; the refused one takes the whole script back.
        Refused{"InsertWithUnplaceableCharacter", writeSorted, R"({"op":"insert","values":{"Code":"A0"}})" "\n"
                                                               R"({"op":"insert","values":{"Code":"a0"}})", {}, 3,
                "line 2: SORTED.DB: Das Zeichen „a\" kann in der Sortierfolge DBWINUS0 nicht eingeordnet werden"},
        Refused{"KeyChangeToUnplaceableCharacter", writeSorted, R"({"op":"update","key":["A1"],"values":{"Code":"Ä1"}})", {}, 3,
                "line 1: SORTED.DB: Das Zeichen „Ä\" kann in der Sortierfolge DBWINUS0 nicht eingeordnet werden"},
        Refused{"LockedByAnotherProgram", writePeople, good, {}, 1, "Sperrdatei PARADOX.LCK", lockByAnotherProgram},
        Refused{"FileWithoutWriteBits", writePeople, good, {}, 1, "PEOPLE.DB: Die Tabellendatei ist schreibgeschützt.", removeWriteBits},
        Refused{"NoSuchTable", [](const fs::path& dir) { return dir / "FEHLT.DB"; }, good, {}, 1, "FEHLT.DB"},
        Refused{"PasswordNotGiven", writeSecret, good, {}, 1, "SECRET.DB: Paßwort nötig: --password-file DATEI"},
        Refused{"UnknownOption", writePeople, good, {"--force"}, 64, "Unbekannte Option --force."},
        Refused{"CodePageNoNumber", writePeople, good, {"--code-page", "latin1"}, 64, "--code-page braucht eine Codepage-Nummer"},
        Refused{"CodePageUnknown", writePeople, good, {"--code-page", "99999"}, 64, "Codepage 99999 ist unbekannt."},
        Refused{"PasswordFileWithoutName", writePeople, good, {"--password-file"}, 64, "--password-file braucht einen Wert."},
        Refused{"TwoScripts", writePeople, good, {"other.jsonl"}, 64, "Nur eine Tabelle und ein Skript angeben."}),
    [](const auto& info) { return info.param.name; });

TEST(EditCommand, UsageWithoutTableOrScript)
{
    // The usage text follows the reason directly, so both are matched as one string across the
    // line break.
    const Outcome none = edit({});
    EXPECT_EQ(none.status, 64);
    EXPECT_NE(none.output.find("Keine Tabelle angegeben.\nAufruf: orvane-edit"), std::string::npos) << none.output;
    // This name need not exist: the missing script is a call error, 64, and is reported before the
    // table would be looked for, which would give 1.
    const Outcome tableOnly = edit({"PEOPLE.DB"});
    EXPECT_EQ(tableOnly.status, 64);
    EXPECT_NE(tableOnly.output.find("Kein Skript angegeben."), std::string::npos) << tableOnly.output;
    // An unreadable script counts as a wrong call, not as a refused script, hence 64 and not 3.
    const Outcome noScript = edit({"PEOPLE.DB", "/keine/solche/datei.jsonl"});
    EXPECT_EQ(noScript.status, 64);
    EXPECT_NE(noScript.output.find("Das Skript /keine/solche/datei.jsonl kann nicht gelesen werden."), std::string::npos) << noScript.output;
}

// Text goes into a code-page-0 table as HP Roman-8.
TEST(EditCommand, WritesRoman8IntoACodePage0Table)
{
    const fixture::TempDir dir;
    const fs::path table = writeRoman8(dir.path());
    // "-" as the script's name makes the tool read standard input, which spares the test a script
    // file.
    const Outcome run = edit({table.string(), "-"}, R"({"op":"insert","values":{"Name":"Größe àÀ"}})" "\n");
    ASSERT_EQ(run.status, 0) << run.output;
    const auto t = Table::open(table);
    EXPECT_EQ(t->codePage(), 0);
    EXPECT_EQ(t->header().sortOrderId, "BLROM800");
    // The bytes are ö CE, ß DE, à C8 and À A1 in Roman-8. The literal is cut after \xDE because
    // the following e is a hex digit and would be drawn into the escape.
    EXPECT_EQ(t->record(0).value(0), Value(std::string("Gr\xCE\xDE" "e \xC8\xA1")));
}

TEST(EditCommand, WrongPasswordOpensNothing)
{
    const fixture::TempDir dir;
    const fs::path table = writeSecret(dir.path());
    // It differs from the right password only in its first letter's case, so this also shows that
    // case counts.
    std::ofstream(dir.path() / "wrong") << "Geheim\n";
    const Outcome run = edit({table.string(), "-", "--password-file", (dir.path() / "wrong").string()}, good);
    // A wrong password stops the run at the table, so the status is 1 although the script itself
    // is good.
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find("falsches Paßwort"), std::string::npos) << run.output;
}

// A script touching every field type; Graphic, OLE and the long Binary go to the .MB.
std::string everyTypeScript(const fs::path& picture)
{
    return R"({"op":"insert","values":{"Name":"Größe","Count":-32767,"Total":"2147483647","Price":"1234.56",)"
           R"("Ratio":-0.1,"Flag":true,"Born":"-0043-03-15","At":"23:59:59.999","Stamp":"1999-12-31 12:00:00",)"
           R"("Amount":"-123456789012345678901234567890.12","Raw":{"hex":"DEADBEEF"},"Note":"Grüße — und mehr als zehn Zeichen",)"
           R"("Fmt":{"hex":"7B5C727466317D"},"Pic":{"file":")" + picture.string() + R"("},"Ole":{"base64":"T0xFIGRhdGEgaGVyZQ=="},)"
           R"("Bin":{"base64":")" + std::string(4000, 'A') + R"("}}})"
           "\n"
           R"({"op":"update","rec":0,"values":{"Name":null,"Note":"","Count":"7"}})"
           "\r\n"
           "   \n"
           R"({"op":"delete","rec":1})"
           "\n"
           R"({"op":"insert","rec":0,"values":{"Name":"vorn"}})"
           "\n";
}

class EveryType : public ::testing::Test {
protected:
    // GoogleTest builds the fixture anew for each test, so both tests start from a fresh table.
    // The picture is written before the script is used because the script names its path.
    EveryType()
    {
        table = writePeople(tables.path());
        picture = scripts.path() / "bild.png";
        // The 8 signature bytes and 3000 letters make 3008 bytes, the size expected later in the
        // stored prefix.
        std::ofstream(picture, std::ios::binary) << std::string("\x89PNG\r\n\x1A\n", 8) << std::string(3000, 'p');
        script = writeScript(scripts.path(), everyTypeScript(picture));
    }

    // The folders are declared before the paths that point into them, so they exist when the
    // constructor's body fills them.
    fixture::TempDir tables, scripts;
    fs::path table, picture, script;
};

TEST_F(EveryType, AppliedScriptReadsBackThroughTheEngine)
{
    const Outcome run = edit({table.string(), script.string()});
    ASSERT_EQ(run.status, 0) << run.output;
    // Two records, two inserted and one deleted leave three. The whole output is compared, so a
    // stray warning would fail here too.
    EXPECT_EQ(run.output, "4 Änderungen übernommen (2 eingefügt, 1 geändert, 1 gelöscht); 3 Datensätze\n");

    auto t = Table::open(table);
    ASSERT_EQ(t->recordCount(), 3);
    EXPECT_TRUE(t->warnings().empty());
    // The position follows from the script's last insert at 0, which moved the other two back by
    // one.
    const Record front = t->record(0), changed = t->record(1), full = t->record(2);

    EXPECT_EQ(front.value(Name), Value(std::string("vorn")));
    // Ids are given in the order of insertion, not of position: the table had 1 and 2, the full
    // record got 3, and the one put in front came last and got 4.
    EXPECT_EQ(front.value(Id), Value(std::int32_t{4}));

    // A JSON null and an empty text, as in Note, both end up as a blank field.
    EXPECT_TRUE(isNull(changed.value(Name)));
    EXPECT_TRUE(isNull(changed.value(Note)));
    // The script gave the number as the text "7"; it is stored as an integer all the same.
    EXPECT_EQ(changed.value(Count), Value(std::int32_t{7}));
    EXPECT_EQ(changed.value(Id), Value(std::int32_t{1}));

    // Windows-1252 bytes for ö and ß. The literal is split because e would continue the hex
    // escape.
    EXPECT_EQ(full.value(Name), Value(std::string("Gr\xF6\xDF" "e")));
    EXPECT_EQ(full.value(Count), Value(std::int32_t{-32767}));
    EXPECT_EQ(full.value(Total), Value(std::int32_t{2147483647}));
    EXPECT_EQ(full.value(Price), Value(1234.56));
    EXPECT_EQ(full.value(Ratio), Value(-0.1));
    EXPECT_EQ(full.value(Flag), Value(Logical{1}));
    // The year in the script is "-0043", so the signed year is handed to the calendar function
    // unchanged.
    EXPECT_EQ(full.value(Born), Value(Date{dayFromCivil(-43, 3, 15)}));
    EXPECT_EQ(full.value(At), Value(Time{86399999}));
    // The day number is multiplied as a double, since the milliseconds go far beyond 32 bits;
    // 43200000 is twelve hours.
    EXPECT_EQ(full.value(Stamp), Value(Timestamp{dayFromCivil(1999, 12, 31) * 86400000.0 + 43200000}));
    Bcd amount;
    amount.negative = true;
    amount.decimals = 2;
    // The 30 digits before the point and the 2 after it are stored in one row of 32, without the
    // point; `decimals` says where it belongs.
    const std::string digits = "12345678901234567890123456789012";
    for (std::size_t i = 0; i < digits.size(); ++i)
        amount.digits[i] = static_cast<std::uint8_t>(digits[i] - '0');
    EXPECT_EQ(full.value(Amount), Value(amount));
    EXPECT_EQ(full.value(Raw), Value(Bytes{0xDE, 0xAD, 0xBE, 0xEF}));
    // The em dash becomes the single byte 97 of Windows-1252. A text longer than ten characters
    // shows that a memo reads back whole.
    EXPECT_EQ(blobOf(*t, full, Note), bytesOf("Gr\xFC\xDF" "e \x97 und mehr als zehn Zeichen"));
    EXPECT_EQ(blobOf(*t, full, Fmt), bytesOf("{\\rtf1}"));
    std::ifstream in(picture, std::ios::binary);
    // The size stands low byte first: C0 0B is 192 + 11 * 256 = 3008.
    Bytes png{1, 0, 0, 1, 0xC0, 0x0B, 0, 0}; // the Graphic prefix: 3008 bytes follow
    png.insert(png.end(), std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(blobOf(*t, full, Pic), png);
    const Bytes ole = bytesOf("OLE data here");
    // The prefix differs from the Graphic one in its fourth byte. The 13 bytes of data fit into
    // one size byte; a text of 256 or more would need the next one as well.
    Bytes oleStored{1, 0, 0, 2, static_cast<std::uint8_t>(ole.size()), 0, 0, 0};
    oleStored.insert(oleStored.end(), ole.begin(), ole.end());
    EXPECT_EQ(blobOf(*t, full, Ole), oleStored);
    // 4000 base64 letters A decode to 4000 / 4 * 3 = 3000 zero bytes. This field stores them
    // without a prefix. The round brackets matter: braces would make a list of two bytes.
    EXPECT_EQ(blobOf(*t, full, Bin), Bytes(3000, 0));
    EXPECT_EQ(full.value(Id), Value(std::int32_t{3}));
}

TEST_F(EveryType, DryRunChecksEverythingAndWritesNothing)
{
    // Taken before both dry runs, so the second comparison also covers what the first run left.
    const auto before = snapshot(tables.path());
    const Outcome run = edit({table.string(), script.string(), "--dry-run"});
    EXPECT_EQ(run.status, 0) << run.output;
    // The numbers must equal those of the real run, so a dry run has to carry the lines through
    // and not merely parse them.
    EXPECT_EQ(run.output, "Probelauf: 4 Änderungen möglich (2 eingefügt, 1 geändert, 1 gelöscht), nichts geschrieben; danach wären es 3 Datensätze\n");
    EXPECT_TRUE(snapshot(tables.path()) == before);

    // A dry run still rejects what the table refuses only when the line is carried out.
    const Outcome refused = edit({table.string(), "-", "--dry-run"}, everyTypeScript(picture) + R"({"op":"delete","rec":3})");
    // After the script's five lines the table would have records 0 to 2, so rec 3 is one past the
    // end; that is known only once the earlier lines have been applied.
    EXPECT_EQ(refused.status, 3);
    EXPECT_NE(refused.output.find("line 6: Satz 3 gibt es nicht"), std::string::npos) << refused.output;
    EXPECT_TRUE(snapshot(tables.path()) == before);
}

TEST(EditCommand, ReadsTheScriptFromStandardInput)
{
    const fixture::TempDir dir;
    const fs::path table = writePeople(dir.path());
    // The last line has no line end and must still be carried out. Deleting record 0 moves "Person
    // 2" up, so the second line's rec 0 means that record.
    const Outcome run = edit({table.string(), "-"}, R"({"op":"delete","rec":0})"
                                                "\n" R"({"op":"update","rec":0,"values":{"Count":"-5"}})");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, "2 Änderungen übernommen (0 eingefügt, 1 geändert, 1 gelöscht); 1 Datensatz\n");
    auto t = Table::open(table);
    ASSERT_EQ(t->recordCount(), 1);
    EXPECT_EQ(t->record(0).value(Name), Value(std::string("Person 2")));
    EXPECT_EQ(t->record(0).value(Count), Value(std::int32_t{-5}));
}

TEST(EditCommand, KeyedTableKeepsKeyOrder)
{
    const fixture::TempDir dir;
    const fs::path table = writeKeyed(dir.path());
    // Starting from A1, B2, C3: B1 goes between A1 and B2, C3 is renamed A0 and moves to the
    // front, and A1 is deleted, leaving A0, B1, B2. The last line's rec 0 is therefore A0. Key and
    // rec may both be used to name a record in a keyed table, though an insert may not give rec.
    const Outcome run = edit({table.string(), "-"}, R"({"op":"insert","values":{"Code":"B1","Label":"eingeschoben"}})"
                                                "\n" R"({"op":"update","key":["C3"],"values":{"Code":"A0"}})"
                                                "\n" R"({"op":"delete","key":["A1"]})"
                                                "\n" R"({"op":"update","rec":0,"values":{"Qty":9}})");
    ASSERT_EQ(run.status, 0) << run.output;
    auto t = Table::open(table);
    std::vector<Value> codes, quantities;
    for (std::int64_t i = 0; i < t->recordCount(); ++i) {
        codes.push_back(t->record(i).value(0));
        quantities.push_back(t->record(i).value(2));
    }
    EXPECT_EQ(codes, (std::vector<Value>{std::string("A0"), std::string("B1"), std::string("B2")}));
    // B1 was inserted without Qty and reads back as null, while B2 keeps its 2: values move
    // together with their records.
    EXPECT_EQ(quantities, (std::vector<Value>{std::int32_t{9}, std::monostate{}, std::int32_t{2}}));
}

TEST(EditCommand, ChangesOutsideTheKeyNeedNoPublicSortOrder)
{
    const fixture::TempDir dir;
    const fs::path table = writeSorted(dir.path());
    // Neither line writes a key value, so nothing has to be placed in the sort order. The ß stands
    // in Label, which is no key field.
    const Outcome run = edit({table.string(), "-"}, R"({"op":"update","key":["B2"],"values":{"Label":"Straße"}})"
                                                "\n" R"({"op":"delete","key":["C3"]})");
    ASSERT_EQ(run.status, 0) << run.output;
    auto t = Table::open(table);
    ASSERT_EQ(t->recordCount(), 2);
    EXPECT_EQ(t->record(1).value(1), Value(std::string("Stra\xDF" "e")));
}

TEST(EditCommand, TextGoesIntoTheTablesOrTheGivenCodePage)
{
    const fixture::TempDir dir;
    const fs::path table = writeOld(dir.path());
    // The first run uses the table's own code page 437, where ü is 81; the record goes behind the
    // existing one, to index 1.
    ASSERT_EQ(edit({table.string(), "-"}, R"({"op":"insert","values":{"Name":"Müller","Amount":2}})").status, 0);
    // Code page 437 has no Ø and refuses it, but 850 has it at 9D; the option replaces the table's
    // code page for this run.
    ASSERT_EQ(edit({table.string(), "-", "--code-page", "850"}, R"({"op":"update","rec":0,"values":{"Name":"Ø"}})").status, 0);
    auto t = Table::open(table);
    ASSERT_EQ(t->recordCount(), 2);
    EXPECT_EQ(t->record(0).value(0), Value(std::string("\x9D")));
    EXPECT_EQ(t->record(1).value(0), Value(std::string("M\x81ller")));
    // The JSON integer 2 is stored as a double in this field, so the comparison needs 2.0.
    EXPECT_EQ(t->record(1).value(1), Value(2.0));
}

TEST(EditCommand, EncryptedTableTakesThePasswordFromItsFile)
{
    const fixture::TempDir dir;
    const fs::path table = writeSecret(dir.path());
    // The line end is not part of the password: the engine opens the same table below with the
    // bare word.
    std::ofstream(dir.path() / "password") << "geheim\n";
    const Outcome run = edit({table.string(), "-", "--password-file", (dir.path() / "password").string()},
                         R"({"op":"insert","values":{"Name":"verborgen","Born":"2024-02-29"}})");
    ASSERT_EQ(run.status, 0) << run.output;
    // The engine asks for the password through this callback, so the test can check the result
    // without the tool's option.
    auto t = Table::open(table, [] { return std::optional<std::string>("geheim"); });
    ASSERT_EQ(t->recordCount(), 1);
    EXPECT_EQ(t->record(0).value(0), Value(std::string("verborgen")));
}

TEST(EditCommand, EmptyScriptChangesNoByte)
{
    const fixture::TempDir tables, scripts;
    const fs::path table = writeKeyed(tables.path());
    const auto before = snapshot(tables.path());
    // The second line holds a blank and a carriage return and counts as empty too. A run with
    // nothing to do succeeds with status 0.
    const Outcome run = edit({table.string(), writeScript(scripts.path(), "\n \r\n").string()});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, "0 Änderungen übernommen (0 eingefügt, 0 geändert, 0 gelöscht); 3 Datensätze\n");
    EXPECT_TRUE(snapshot(tables.path()) == before);
}

} // namespace

// --keep-going: each line on its own; refused lines are reported and skipped, the others stay.
// Piped in, the script is read again from a copy, blank lines counted.
TEST(EditCommand, KeepGoingSkipsRefusedLinesAndKeepsTheRest)
{
    const std::string script = R"({"op":"insert","values":{"Code":"B2","Label":"doppelt"}})" "\n"   // 1: key taken
                               R"({"op":"insert","values":{"Code":"D4","Label":"neu"}})" "\n"       // 2
                               "\n"                                                                 // 3
                               R"({"op":"update","key":["Z9"],"values":{"Qty":1}})" "\n"            // 4: no such key
                               R"({"op":"update","key":["A1"],"values":{"Label":"viel zu lang für zwanzig"}})" "\n" // 5
                               R"({"op":"update","key":["A1"],"values":{"Qty":40000}})" "\n"        // 6: out of range
                               R"({"op":"delete","key":["C3"]})" "\n"                               // 7
                               R"({"op":"insert","values":{"Code":"B2","Label":"wieder"}})" "\n";   // 8: key taken
    const std::vector<std::string> refusedLines = {"line 1: ", "line 4: ", "line 5: field Label: ", "line 6: field Qty: ", "line 8: "};

    const fixture::TempDir dir;
    const fs::path table = writeKeyed(dir.path());
    const auto before = snapshot(dir.path());
    // Dry runs leave the table as it was, so both ways of input can use the same one and one
    // snapshot serves for both.
    for (const bool piped : {false, true}) {
        SCOPED_TRACE(piped ? "piped" : "from a file");
        const Outcome dry = edit({table.string(), "-", "--keep-going", "--dry-run"}, script, {}, piped);
        // With refused lines skipped, the status is 1 and not the 3 of a script refused as a
        // whole.
        EXPECT_EQ(dry.status, 1) << dry.output;
        for (const std::string& line : refusedLines)
            EXPECT_NE(dry.output.find(line), std::string::npos) << line << " in\n" << dry.output;
        // The totals must come after the reports, at the very end of the shared output.
        EXPECT_TRUE(dry.output.ends_with("Probelauf: 2 Zeilen möglich, 5 abgelehnt\n")) << dry.output;
        EXPECT_TRUE(snapshot(dir.path()) == before) << "a dry run wrote";
    }

    // The real run changes the table, so it is done once, and through the pipe, where the script
    // cannot simply be read a second time.
    const Outcome run = edit({table.string(), "-", "--keep-going"}, script, {}, true);
    EXPECT_EQ(run.status, 1) << run.output;
    for (const std::string& line : refusedLines)
        EXPECT_NE(run.output.find(line), std::string::npos) << line << " in\n" << run.output;
    EXPECT_NE(run.output.find("Schlüsselverletzung"), std::string::npos) << run.output;
    EXPECT_TRUE(run.output.ends_with("2 Zeilen übernommen, 5 abgelehnt\n")) << run.output;
    auto t = Table::open(table);
    ASSERT_EQ(t->recordCount(), 3);
    const char* codes[] = {"A1", "B2", "D4"};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(t->record(i).value(0), Value(std::string(codes[i])));
    EXPECT_EQ(t->record(1).value(1), Value(std::string("zweiter"))) << "a refused line changed a record";
}

// A record that a split moves keeps its index entry, found by its bytes: the sort order cannot
// place "LAGER[C" among the other entries, and need not, since nothing about it changes but
// its block.
TEST(EditCommand, ARecordMovedByASplitKeepsItsEntryWhereverItsTextSorts)
{
    const std::string script = R"({"op":"insert","values":{"Nr":15,"Ort":"Aaa"}})" "\n"
                               R"({"op":"insert","values":{"Nr":60,"Ort":"Zelt"}})" "\n"
                               R"({"op":"delete","key":[30]})" "\n";
    const fixture::TempDir dir;
    const fs::path table = writeShelves(dir.path());
    // The index has to be in order beforehand; otherwise the same check after the edit would say
    // nothing about the edit.
    ASSERT_EQ(Table::open(table, {}, true)->readOnlyReason(), "");
    const auto before = snapshot(dir.path());
    // The dry run comes first, so the real one below starts from the same bytes.
    const Outcome dry = edit({table.string(), "-", "--dry-run"}, script);
    EXPECT_EQ(dry.status, 0) << dry.output;
    EXPECT_TRUE(snapshot(dir.path()) == before) << "a dry run wrote";
    const Outcome run = edit({table.string(), "-"}, script);
    ASSERT_EQ(run.status, 0) << run.output;
    auto t = Table::open(table, {}, true);
    EXPECT_EQ(t->readOnlyReason(), "") << "the index no longer matches";
    // Two inserts and one delete leave one record more than before. Nr 15 stands second and Nr 60
    // last, since the records follow the key and not Ort.
    ASSERT_EQ(t->recordCount(), 6);
    EXPECT_EQ(t->record(1).value(1), Value(std::string("Aaa")));
    EXPECT_EQ(t->record(5).value(1), Value(std::string("Zelt")));
}

// A non-maintained index is sorted anew only by the commit: a dry run finds what refuses it.
// Without --keep-going no line is to blame, with it the one line of its own commit.
TEST(EditCommand, ADryRunRunsTheCommitsChecks)
{
    const std::string insert = R"({"op":"insert","values":{"Nr":60,"Ort":"Zelt"}})" "\n";
    const std::string refusal = "REGAL.X02: Das Zeichen „[\" kann in der Sortierfolge DBWINUS0 nicht eingeordnet werden (neben „Lager";
    const fixture::TempDir dir;
    // The second argument asks for the table with the non-maintained index, the opposite of the
    // test above.
    const fs::path table = writeShelves(dir.path(), false);
    ASSERT_EQ(Table::open(table, {}, true)->readOnlyReason(), "");
    const auto before = snapshot(dir.path());
    // Both kinds of run must leave the files alone, so they can share one table, and the same
    // texts are expected from both.
    for (const bool dryRun : {true, false}) {
        SCOPED_TRACE(dryRun ? "dry run" : "real run");
        std::vector<std::string> args{table.string(), "-"};
        if (dryRun)
            args.push_back("--dry-run");
        // Without --keep-going the text starts with the index file's name, with no line number
        // before it.
        const Outcome whole = edit(args, insert);
        EXPECT_EQ(whole.status, 3) << whole.output;
        EXPECT_TRUE(whole.output.starts_with(refusal)) << whole.output;
        // Added to the same arguments, so the second call differs from the first in this option
        // alone. Its status becomes 1, the line counting as refused and skipped.
        args.push_back("--keep-going");
        const Outcome each = edit(args, insert);
        EXPECT_EQ(each.status, 1) << each.output;
        EXPECT_TRUE(each.output.starts_with("line 1: " + refusal)) << each.output;
        EXPECT_TRUE(snapshot(dir.path()) == before) << "files changed";
    }
}

TEST(EditCommand, KeepGoingStillRejectsAFaultyScriptWhole)
{
    const fixture::TempDir dir;
    const fs::path table = writeKeyed(dir.path());
    const auto before = snapshot(dir.path());
    // An unknown operation, an unknown field and a text that is no JSON make the script itself
    // faulty, which no option skips. A value that is too long or out of range is instead refused
    // with its line alone.
    for (const std::string& fault : {std::string(R"({"op":"upsert"})"), std::string(R"({"op":"insert","values":{"Farbe":"rot"}})"),
                                     std::string("kein JSON")}) {
        const Outcome run = edit({table.string(), "-", "--keep-going"},
                                 R"({"op":"insert","values":{"Code":"D4"}})" "\n" + fault + "\n", {}, true);
        EXPECT_EQ(run.status, 3) << fault << ": " << run.output;
        EXPECT_NE(run.output.find("line 2: "), std::string::npos) << run.output;
        EXPECT_TRUE(snapshot(dir.path()) == before) << fault;
    }
}

// The one-block table of the report: a key violation, then the corrected insert.
TEST(EditCommand, KeepGoingAfterAKeyViolationKeepsAOneBlockTableWhole)
{
    const fixture::TempDir dir;
    const fs::path table = writeKeyed(dir.path());
    // A1 is taken and A2 is free, so three records become four.
    const Outcome run = edit({table.string(), "-", "--keep-going"},
                             R"({"op":"insert","values":{"Code":"A1"}})" "\n" R"({"op":"insert","values":{"Code":"A2"}})" "\n");
    EXPECT_EQ(run.status, 1) << run.output;
    auto t = Table::open(table);
    EXPECT_EQ(t->recordCount(), 4);
    // The count in the file's header is checked beside the engine's, so the two cannot drift apart
    // after the rollback of the first line.
    EXPECT_EQ(t->header().numRecords, 4u);
}

// Past the file-size limit a write fails like one onto a full disk: the edit is rolled back and
// reported with exit status 2, where SIGXFSZ would have killed it. So it is whether the commit
// meets the limit or a spill while a line is applied, and with --keep-going too, which ends
// there: a full disk is no fault of the line.
TEST(EditCommand, AFileSizeLimitFailsLikeAFullDisk)
{
    const fixture::TempDir dir, scripts;
    const fs::path table = writePeople(dir.path());
    const auto before = snapshot(dir.path());
    const fs::path large = scripts.path() / "large.bin";
    // The file is 9 MiB, far over the 256 KiB limit set below; it is written while no limit
    // applies.
    std::ofstream(large, std::ios::binary) << std::string(9u << 20, 'x'); // past the size at which changes spill
    // The hex text has 600000 digits for 300000 bytes, which is more than the limit of 262144
    // bytes and so cannot be written in full.
    const std::pair<const char*, std::string> cases[] = {
        {"at the commit", R"({"op":"update","rec":0,"values":{"Bin":{"hex":")" + std::string(2 * 300000, 'a') + R"("}}})"},
        {"at a spill", R"({"op":"update","rec":0,"values":{"Bin":{"file":")" + large.string() + R"("}}})"},
    };
    for (const auto& [where, line] : cases) {
        for (const bool keepGoing : {false, true}) {
            SCOPED_TRACE(std::string(where) + (keepGoing ? ", --keep-going" : ""));
            // The script must be written before the limit is set: the one with the hex text is
            // itself over 256 KiB. The good line after the large one must not be reached.
            std::vector<std::string> args{table.string(), writeScript(scripts.path(), line + "\n" + good).string()};
            if (keepGoing)
                args.push_back("--keep-going");
            // The old limits are kept because the setting belongs to the whole test process and
            // must be restored for what follows.
            struct rlimit old {};
            ::getrlimit(RLIMIT_FSIZE, &old);
            // Only the soft limit is lowered. The hard one stays, so the process may raise the
            // soft limit again without privileges. The tool inherits the lowered limit when it is
            // started.
            struct rlimit limited = old;
            limited.rlim_cur = 256 * 1024;
            ::setrlimit(RLIMIT_FSIZE, &limited); // this process writes only a few bytes meanwhile
            const Outcome run = edit(args);
            ::setrlimit(RLIMIT_FSIZE, &old);
            EXPECT_EQ(run.status, 2) << run.output;
            // The message begins with a path in the table's folder, so it names a file there and
            // not a script line.
            EXPECT_TRUE(run.output.starts_with(dir.path().string())) << run.output;
            EXPECT_NE(run.output.find(": kein Platz auf dem Datenträger\n"), std::string::npos) << run.output;
            if (keepGoing) {
                // Both totals are zero: the large line counts neither as applied nor as refused,
                // and the run ends before the good one.
                EXPECT_TRUE(run.output.ends_with("\n0 Zeilen übernommen, 0 abgelehnt\n")) << run.output;
            }
            // Each run is rolled back completely, so the next combination finds the same table and
            // the one snapshot stays valid.
            EXPECT_TRUE(snapshot(dir.path()) == before);
        }
    }
}

// Scripts that are no text file: a folder is a wrong call, an endless line is refused once it
// passes the limit, without the memory to hold it all.
TEST(EditCommand, ScriptsThatAreNoTextFilesAreRefused)
{
    const fixture::TempDir dir;
    const fs::path table = writePeople(dir.path());
    const auto before = snapshot(dir.path());
    // The folder is recognised as a wrong call, status 64, and not read as an empty script.
    const Outcome folder = edit({table.string(), dir.path().string()});
    EXPECT_EQ(folder.status, 64) << folder.output;
    EXPECT_NE(folder.output.find("ist ein Ordner"), std::string::npos) << folder.output;
    // The device delivers zero bytes without end and no line break, so the first line would grow
    // forever; the limit ends it with status 3.
    const Outcome endless = edit({table.string(), "/dev/zero"});
    EXPECT_EQ(endless.status, 3) << endless.output;
    EXPECT_NE(endless.output.find("line 1: Zeile länger als 256 MiB."), std::string::npos) << endless.output;
    EXPECT_TRUE(snapshot(dir.path()) == before);
}

// A BLOB file too large for the .MB is refused from its size alone, before it is read.
TEST(EditCommand, ABlobFileTooLargeIsRefusedUnread)
{
    const fixture::TempDir dir, files;
    const fs::path table = writePeople(dir.path());
    const auto before = snapshot(dir.path());
    const fs::path large = files.path() / "gross.bin";
    // resize_file needs an existing file, so an empty one is created first. Its size then reads as
    // 300 MiB without data having been written.
    std::ofstream(large).close();
    fs::resize_file(large, 300u << 20); // sparse: nothing is on the disk to read
    const Outcome run = edit({table.string(), "-"}, R"({"op":"insert","values":{"Bin":{"file":")" + large.string() + R"("}}})");
    EXPECT_EQ(run.status, 3) << run.output;
    EXPECT_NE(run.output.find("BLOB zu groß"), std::string::npos) << run.output;
    EXPECT_TRUE(snapshot(dir.path()) == before);
}

// A table with validity checks: a blank field takes its default, a line that breaks a check is
// rejected naming the field, and nothing is written.
TEST(EditCommand, ValidityChecksFillDefaultsAndRejectLines)
{
    const fixture::TempDir dir;
    // Copies a table and its validity file, which must lie side by side, from the corpus into the
    // test's folder. The copy takes over the permissions of the original, so owner write is added;
    // otherwise a read-only corpus would get the edit refused. Returns the table's path.
    const auto copy = [&](const char* folder, const char* db, const char* val) {
        for (const char* name : {db, val}) {
            fs::copy_file(fs::path(ORVANE_CORPUS_DIR) / folder / name, dir.path() / name);
            fs::permissions(dir.path() / name, fs::perms::owner_write, fs::perm_options::add);
        }
        return dir.path() / db;
    };
    const fs::path logical = copy("paradoxdriver/fields", "logical.db", "logical.val");
    // The insert names no field at all, so the value found below can only come from the default.
    const Outcome filled = edit({logical.string(), "-"}, R"({"op":"insert","values":{}})" "\n");
    EXPECT_EQ(filled.status, 0) << filled.output;
    auto t = Table::open(logical);
    // The new record is looked for at the end, whatever number of records the corpus table has.
    EXPECT_EQ(t->record(t->recordCount() - 1).value(0), Value(Logical{1}));

    const fs::path required = copy("paradoxdriver/joins", "paradox-ascii.db", "paradox-ascii.val");
    // Taken after the first edit, which changed the other table in this folder on purpose.
    const auto before = snapshot(dir.path());
    // An empty text counts as blank, so it breaks the check just as a missing value would.
    const Outcome refused = edit({required.string(), "-"}, R"({"op":"insert","values":{"A":""}})" "\n");
    EXPECT_EQ(refused.status, 3) << refused.output;
    EXPECT_EQ(refused.output, "line 1: Feld \u201EA\u201C: ein Wert ist erforderlich\n");
    EXPECT_TRUE(snapshot(dir.path()) == before);
}

// Under --keep-going a run holds one line at a time, as one without it does: twelve BLOBs of
// 8 MiB, from a script file and from one piped in, go through a process that has room for a
// few of them at once but not for all.
TEST(EditCommand, KeepGoingHoldsOneLineAtATime)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves far more address space than the limit allows";
#endif
    // Twelve BLOBs of 8 MiB make 96 MiB, more than the 80 MiB (81920 KiB) of address space, so a
    // program holding them all at once would fail.
    constexpr std::size_t BlobSize = 8u << 20, Lines = 12, LimitKiB = 80u << 10;
    const fixture::TempDir dir, files;
    const fs::path table = writePeople(dir.path());
    std::string script;
    for (std::size_t i = 0; i < Lines; ++i) {
        const fs::path blob = files.path() / ("blob" + std::to_string(i));
        std::ofstream(blob, std::ios::binary) << std::string(BlobSize, static_cast<char>('a' + i));
        // The records alternate: BLOBs with an even number go to record 0, the odd ones to record
        // 1, so each record is overwritten five times.
        script += R"({"op":"update","rec":)" + std::to_string(i % 2) + R"(,"values":{"Bin":{"file":")" + blob.string() + R"("}}})" "\n";
    }
    const std::string file = writeScript(files.path(), script).string();
    const std::vector<std::pair<std::string, std::vector<std::string>>> runs = {
        {"all at once", {table.string(), file}},
        {"from a file", {table.string(), file, "--keep-going"}},
        {"from a pipe", {table.string(), "-", "--keep-going"}},
    };
    for (const auto& [what, args] : runs) {
        SCOPED_TRACE(what);
        const bool fromInput = args[1] == "-";
        // The script's text is handed over as input only for "-", and then through a real pipe;
        // otherwise the tool reads the file named in its arguments.
        const Outcome run = edit(args, fromInput ? script : "", LimitKiB, fromInput);
        EXPECT_EQ(run.status, 0) << run.output;
        auto t = Table::open(table);
        // The last even BLOB is number 10, filled with k, and the last odd one number 11, filled
        // with l. Other letters would mean that a line was lost or carried out in the wrong order.
        EXPECT_EQ(blobOf(*t, t->record(0), Bin), Bytes(BlobSize, static_cast<std::uint8_t>('a' + Lines - 2)));
        EXPECT_EQ(blobOf(*t, t->record(1), Bin), Bytes(BlobSize, static_cast<std::uint8_t>('a' + Lines - 1)));
    }
}
