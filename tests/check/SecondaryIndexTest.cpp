// Secondary indexes against their table: a small keyed table with a maintained index on its
// text field and a non-maintained one on its key, written whole and then spoilt one way at a
// time; and every real index of the corpus.
#include "CheckTestSupport.h"

#include "../engine/Fixture.h"

#include "engine/EngineError.h"
#include "engine/format/Format.h"
#include "engine/table/SecondaryIndex.h"
#include "engine/writer/TableWriter.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

using namespace orvane::engine;
namespace fs = std::filesystem;
namespace hdr = format::header;

namespace {

// Id (Long, the key) and Name (A200): 204-byte records, 4 to a 1 KiB block, so ids 1–4 lie in
// block 1 and 5–6 in block 2.
const std::vector<std::string> Names = {"delta", "alpha", "echo", "bravo", "foxtrot", "charlie"};
int blockOf(int id) { return id <= 4 ? 1 : 2; }
constexpr int RecordSize = 204;

struct Entry {
    std::string name;
    std::int32_t id;
    std::int32_t block;
};

// ORDERS.X02 as the engines keep it: by name, then id, with the block of each record.
std::vector<Entry> nameEntries()
{
    std::vector<Entry> entries;
    for (int id = 1; id <= 6; ++id)
        entries.push_back({Names[static_cast<std::size_t>(id - 1)], id, blockOf(id)});
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return entries;
}

struct Files {
    std::vector<Entry> byName = nameEntries();
    int indexCount = 1;      // the index's copy of the table's data change counter
    int idEntries = 6;       // entries of the non-maintained index on Id, the last ones left out
    int nameSize = 200;      // of Name in ORDERS.X02: other than the table's in an index of an earlier structure
    std::function<void(const fs::path& dir)> afterwards = [](const fs::path&) {};
};

void write(const fs::path& dir, const Files& files)
{
    WriterOptions table;
    table.blockSizeKiB = 1;
    table.keyFields = 1;
    table.codePage = 437; // plain byte order
    {
        TableWriter w(dir / "ORDERS.DB", {{"Id", FieldType::Long, 0}, {"Name", FieldType::Alpha, 200}}, table);
        for (int id = 1; id <= 6; ++id)
            w.append({id, Names[static_cast<std::size_t>(id - 1)]});
        w.finish();
    }
    WriterOptions byName = table;
    byName.keyFields = 2;
    byName.indexData = IndexDataOptions{format::MaintainedIndexData, {2, 2, 3}, "", files.indexCount};
    {
        TableWriter w(dir / "ORDERS.X02", {{"Name", FieldType::Alpha, files.nameSize}, {"Id", FieldType::Long, 0}, {"Blk Num", FieldType::Short, 0}}, byName);
        for (const Entry& e : files.byName)
            w.append({e.name, e.id, e.block});
        w.finish();
    }
    WriterOptions byId = table;
    byId.keyFields = 3;
    byId.indexData = IndexDataOptions{format::IndexData, {1, 2, 3, 4}, "", 1};
    {
        TableWriter w(dir / "ORDERS.X01",
                      {{"Id", FieldType::Long, 0}, {"Tup No", FieldType::Long, 0}, {"Blk Num", FieldType::Short, 0}, {"Tup Offset", FieldType::Short, 0}},
                      byId);
        for (int id = 1; id <= files.idEntries; ++id)
            w.append({id, id, blockOf(id), ((id - 1) % 4) * RecordSize});
        w.finish();
    }
    files.afterwards(dir);
}

// ORDERS.XG0 besides: a maintained index without case on Name, descending, named "ByName".
void writeGroupIndex(const fs::path& dir)
{
    WriterOptions options;
    options.blockSizeKiB = 1;
    options.keyFields = 2;
    options.codePage = 437;
    options.indexData = IndexDataOptions{format::MaintainedGroupIndexData, {2 | format::secondary::DescendingField, 1, 3}, "ByName", 1};
    std::vector<Entry> entries = nameEntries();
    std::reverse(entries.begin(), entries.end());
    TableWriter w(dir / "ORDERS.XG0", {{"Name", FieldType::Alpha, 200}, {"Id", FieldType::Long, 0}, {"Blk Num", FieldType::Short, 0}}, options);
    for (Entry& e : entries) {
        std::transform(e.name.begin(), e.name.end(), e.name.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        w.append({e.name, e.id, e.block});
    }
}

struct Spoilt {
    const char* what;
    std::function<void(Files&)> spoil;
    const char* line;     // a line that must show, empty for none
    bool problem;         // whether that line is a problem (else a note)
    const char* readOnly; // part of the reason the table stays read-only
};

void PrintTo(const Spoilt& c, std::ostream* out) { *out << c.what; }

class Spoilts : public ::testing::TestWithParam<Spoilt> {};

TEST_P(Spoilts, ShowInTheCheckAndTheReadOnlyReason)
{
    const Spoilt& c = GetParam();
    fixture::TempDir dir;
    Files files;
    c.spoil(files);
    write(dir.path(), files);

    const CheckReport report = checkTable(dir.path() / "ORDERS.DB");
    if (std::string(c.line).empty()) {
        EXPECT_TRUE(report.sound()) << checktest::lines(report);
        EXPECT_TRUE(report.notes.empty()) << report.notes.front();
    } else if (c.problem) {
        EXPECT_TRUE(checktest::mentions(report, c.line)) << checktest::lines(report);
    } else {
        EXPECT_TRUE(report.sound()) << checktest::lines(report);
        const bool noted = std::any_of(report.notes.begin(), report.notes.end(),
                                       [&](const std::string& n) { return n.find(c.line) != std::string::npos; });
        EXPECT_TRUE(noted) << c.line << " not among the notes:\n" << checktest::lines({report.notes, {}});
    }
    const auto table = Table::open(dir.path() / "ORDERS.DB", {}, true);
    if (std::string(c.readOnly).empty())
        EXPECT_EQ(table->readOnlyReason(), "");
    else
        EXPECT_NE(table->readOnlyReason().find(c.readOnly), std::string::npos) << table->readOnlyReason();
}

// Flaws the engines live with, or that an edit mends: the table stays editable.
constexpr const char* Editable = "";

INSTANTIATE_TEST_SUITE_P(
    SecondaryIndex, Spoilts,
    ::testing::Values(
        Spoilt{"sound", [](Files&) {}, "", false, Editable},
        Spoilt{"missing entry", [](Files& f) { f.byName.erase(f.byName.begin() + 2); },
               "ORDERS.X02: 1 Sätze der Tabelle ohne Eintrag (Satz 6)", true, "Der Sekundärindex ORDERS.X02 passt nicht zur Tabelle (1 Eintrag fehlt)"},
        Spoilt{"extra entry", [](Files& f) { f.byName.push_back({"golf", 7, 2}); },
               "ORDERS.X02: 1 Einträge ohne Satz der Tabelle (Eintrag 7)", true, "ORDERS.X02 passt nicht zur Tabelle (1 Eintrag ist überzählig)"},
        Spoilt{"changed value", [](Files& f) { f.byName[0].name = "alpine"; },
               "ORDERS.X02: 1 Einträge ohne Satz der Tabelle (Eintrag 1)", true, "1 Eintrag fehlt und 1 Eintrag ist überzählig"},
        Spoilt{"wrong order", [](Files& f) { std::swap(f.byName[1], f.byName[2]); },
               "ORDERS.X02: Eintrag 3 steht nicht hinter dem vorigen", true, "ORDERS.X02 passt nicht zur Tabelle (die Reihenfolge ist gestört)"},
        Spoilt{"stale hint", [](Files& f) { f.byName[0].block = 2; },
               "ORDERS.X02: 1 von 6 Blockhinweisen nennen nicht den Block des Satzes", false, Editable},
        Spoilt{"data counter", [](Files& f) { f.indexCount = 7; },
               "ORDERS.X02: Kopf: Datenzähler", false, Editable},
        Spoilt{"tree counter", [](Files& f) {
                   f.afterwards = [](const fs::path& dir) {
                       checktest::Bytes y = checktest::load(dir / "ORDERS.Y02");
                       ++y[hdr::IndexChangeCount];
                       checktest::save(dir / "ORDERS.Y02", y);
                   };
               },
               "ORDERS.Y02: Kopf: Änderungszähler", true, Editable},
        Spoilt{"record count in the index's header",
               [](Files& f) {
                   f.afterwards = [](const fs::path& dir) {
                       checktest::Bytes x = checktest::load(dir / "ORDERS.X02");
                       ++x[hdr::Records];
                       checktest::save(dir / "ORDERS.X02", x);
                   };
               },
               "ORDERS.X02: Kopf: ", true, "Der Sekundärindex ORDERS.X02 ist beschädigt (Satzanzahl im Kopf (7) weicht von den Blöcken ab (6))."},
        Spoilt{"index file without write bits",
               [](Files& f) {
                   f.afterwards = [](const fs::path& dir) {
                       fs::permissions(dir / "ORDERS.X02", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                                       fs::perm_options::remove);
                   };
               },
               "", false, "Die Datei ORDERS.X02 ist schreibgeschützt."},
        Spoilt{"index of an earlier structure of the table", [](Files& f) { f.nameSize = 100; },
               "ORDERS.X02: Feld 1 passt nicht zum Tabellenfeld \"Name\"", true,
               "Der Sekundärindex ORDERS.X02 ist veraltet: er gehört zu einem früheren Aufbau der Tabelle (Feld 1 passt nicht zum Tabellenfeld \"Name\")."},
        Spoilt{"out-of-date non-maintained index", [](Files& f) { f.idEntries = 5; },
               "ORDERS.X01: nicht gepflegter Index ist veraltet: 1 Sätze der Tabelle ohne Eintrag (Satz 6)", false,
               "Der nicht gepflegte Sekundärindex ORDERS.X01 ist veraltet (1 Eintrag fehlt)"}),
    [](const ::testing::TestParamInfo<Spoilt>& info) {
        std::string name = info.param.what;
        std::replace_if(name.begin(), name.end(), [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }, '_');
        return name;
    });

TEST(SecondaryIndex, DescribesWhatTheHeaderSays)
{
    fixture::TempDir dir;
    write(dir.path(), Files{});
    const auto table = Table::open(dir.path() / "ORDERS.DB");
    const std::vector<fs::path> found = SecondaryIndex::find(table->path());
    ASSERT_EQ(found.size(), 2u);
    const SecondaryIndex byId = SecondaryIndex::describe(found[0], table->header());
    const SecondaryIndex byName = SecondaryIndex::describe(found[1], table->header());
    EXPECT_FALSE(byId.maintained);
    EXPECT_TRUE(byName.maintained);
    ASSERT_EQ(byName.indexed.size(), 1u);
    EXPECT_EQ(byName.indexed[0].tableField, 1);
    EXPECT_EQ(byName.treeFile.filename(), "ORDERS.Y02");
    // The entry of record 5 (id 5 in block 2, slot 0) as each index holds it.
    const Record five = table->record(4);
    const std::vector<std::uint8_t> tuple = byId.entryFor(five.bytes(), RecordPlace{4, 2, 0});
    EXPECT_EQ(tuple, fixture::concat({fixture::flipped(5, 4), fixture::flipped(5, 4), fixture::flipped(2, 2), fixture::flipped(0, 2)}));
    const std::vector<std::uint8_t> keyed = byName.entryFor(five.bytes(), RecordPlace{4, 2, 0});
    EXPECT_EQ(keyed, fixture::concat({fixture::alpha("foxtrot", 200), fixture::flipped(5, 4), fixture::flipped(2, 2)}));
}

// A table and its indexes written again where they were: the old trees give way to the new.
TEST(SecondaryIndex, AnIndexIsWrittenAgainOverItsOldFiles)
{
    fixture::TempDir dir;
    write(dir.path(), Files{});
    ASSERT_NO_THROW(write(dir.path(), Files{}));
    EXPECT_TRUE(checkTable(dir.path() / "ORDERS.DB").sound());
}

TEST(SecondaryIndex, AnIndexOfAnotherTableIsRefused)
{
    fixture::TempDir dir;
    write(dir.path(), Files{});
    TableHeader other = Table::open(dir.path() / "ORDERS.DB")->header();
    other.fields[1].descriptorSize = 100; // Name as A100
    EXPECT_THROW(SecondaryIndex::describe(dir.path() / "ORDERS.X02", other), EngineError);
}

// ---- Edits keep every index current -------------------------------------------------------------

// After an edit the check finds nothing at all: entries, order, every hint and every counter.
void expectCurrent(const fs::path& db)
{
    const CheckReport report = checkTable(db);
    EXPECT_TRUE(report.sound()) << checktest::lines(report);
    EXPECT_TRUE(report.notes.empty()) << checktest::lines({report.notes, {}});
}

std::map<std::string, checktest::Bytes> folderBytes(const fs::path& dir)
{
    std::map<std::string, checktest::Bytes> files;
    for (const auto& entry : fs::directory_iterator(dir))
        files[entry.path().filename().string()] = checktest::load(entry.path());
    return files;
}

struct Edit {
    const char* what;
    std::function<void(Table&)> apply; // inside a transaction
};

void PrintTo(const Edit& e, std::ostream* out) { *out << e.what; }

class Edits : public ::testing::TestWithParam<Edit> {};

// ORDERS with a maintained index on Name, a descending one without case on Name and a
// non-maintained one on Id: after each kind of edit all three hold what the records call for.
TEST_P(Edits, KeepEveryIndexCurrent)
{
    fixture::TempDir dir;
    write(dir.path(), Files{});
    writeGroupIndex(dir.path());
    expectCurrent(dir.path() / "ORDERS.DB");
    {
        const auto table = Table::open(dir.path() / "ORDERS.DB", {}, true);
        ASSERT_EQ(table->readOnlyReason(), "");
        table->begin();
        GetParam().apply(*table);
        table->commit();
    }
    expectCurrent(dir.path() / "ORDERS.DB");
}

INSTANTIATE_TEST_SUITE_P(
    SecondaryIndex, Edits,
    ::testing::Values(
        Edit{"indexed field changed", [](Table& t) { t.update(0, {{1, std::string("zulu")}}); }},
        Edit{"key changed", [](Table& t) { t.update(0, {{0, std::int32_t{99}}}); }},
        // Block 1 is full and not the last: the new record splits it, and ids 3 and 4 move.
        Edit{"insert that splits a block", [](Table& t) { t.insert({{0, std::int32_t{0}}, {1, std::string("golf")}}); }},
        // Ids 3 and 4 move to the new block; then 4 goes, and 3 moves again by a new key.
        Edit{"records moved by a split, then removed or moved again",
             [](Table& t) {
                 t.insert({{0, std::int32_t{0}}, {1, std::string("golf")}});
                 t.remove(4);
                 t.update(3, {{0, std::int32_t{50}}});
             }},
        Edit{"inserts and deletes",
             [](Table& t) {
                 for (int id = 100; id < 140; ++id)
                     t.insert({{0, std::int32_t{id}}, {1, "name " + std::to_string(id % 7)}});
                 for (std::int64_t p = t.recordCount() - 1; p >= 0; p -= 3)
                     t.remove(p);
             }},
        Edit{"every record removed",
             [](Table& t) {
                 while (t.recordCount() > 0)
                     t.remove(0);
             }},
        Edit{"an edit rolled back before",
             [](Table& t) {
                 t.update(1, {{1, std::string("yankee")}});
                 t.rollback();
                 t.begin();
                 t.insert({{0, std::int32_t{7}}, {1, std::string("golf")}});
             }}),
    [](const ::testing::TestParamInfo<Edit>& info) {
        std::string name = info.param.what;
        std::replace_if(name.begin(), name.end(), [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }, '_');
        return name;
    });

// A commit prepared between operations, as a dry run or orvane-edit prepares it, and then once
// more: the indexes are as current as after a commit prepared once, the change counted once.
TEST(SecondaryIndex, ACommitPreparedBetweenOperationsLeavesEveryIndexCurrent)
{
    fixture::TempDir dir;
    write(dir.path(), Files{});
    writeGroupIndex(dir.path());
    const auto changes = [&] { return checktest::load(dir.path() / "ORDERS.DB")[hdr::DataChangeCount]; };
    const std::uint8_t before = changes();
    {
        const auto table = Table::open(dir.path() / "ORDERS.DB", {}, true);
        ASSERT_EQ(table->readOnlyReason(), "");
        table->begin();
        table->insert({{0, std::int32_t{0}}, {1, std::string("golf")}}); // splits block 1
        table->prepareCommit();
        table->prepareCommit();
        table->update(3, {{1, std::string("zulu")}});
        table->remove(5);
        table->prepareCommit();
        table->update(1, {{0, std::int32_t{50}}});
        table->commit();
        EXPECT_EQ(table->recordCount(), 6);
    }
    expectCurrent(dir.path() / "ORDERS.DB");
    EXPECT_EQ(changes(), static_cast<std::uint8_t>(before + 1));
}

// How an index without case folds a letter outside ASCII is not known: that one edit is refused
// and leaves every file as it was; the table takes the next one.
TEST(SecondaryIndex, AnEditTheIndexCannotFoldIsRefusedAlone)
{
    fixture::TempDir dir;
    write(dir.path(), Files{});
    writeGroupIndex(dir.path());
    const auto before = folderBytes(dir.path());
    const auto table = Table::open(dir.path() / "ORDERS.DB", {}, true);
    table->begin();
    try {
        table->insert({{0, std::int32_t{7}}, {1, std::string("\x82t\x82")}}); // "été" in code page 437
        FAIL() << "the insert was taken";
    } catch (const EngineError& e) {
        EXPECT_EQ(e.kind(), ErrorKind::InvalidValue);
        EXPECT_NE(std::string(e.what()).find("ORDERS.XG0: Das Zeichen „é\" kann im Index ohne Unterscheidung von Groß- und Kleinschreibung"),
                  std::string::npos) << e.what();
    }
    EXPECT_FALSE(table->inTransaction());
    EXPECT_EQ(folderBytes(dir.path()), before);
    table->begin();
    table->insert({{0, std::int32_t{7}}, {1, std::string("ete")}});
    table->commit();
    expectCurrent(dir.path() / "ORDERS.DB");
}

// An index over one field that is an .XGn ignores case (over one field, a case-sensitive index
// is an .Xnn), though an empty table cannot show it: lower case is taken and stored upper-cased.
TEST(SecondaryIndex, AOneFieldIndexWithoutCaseTakesLowerCaseInAnEmptyTable)
{
    fixture::TempDir dir;
    WriterOptions options;
    options.blockSizeKiB = 1;
    options.keyFields = 1;
    options.codePage = 437;
    TableWriter(dir.path() / "ORDERS.DB", {{"Id", FieldType::Long, 0}, {"Name", FieldType::Alpha, 200}}, options).finish();
    options.keyFields = 2;
    options.indexData = IndexDataOptions{format::MaintainedGroupIndexData, {2, 1, 3}, "ByName", 1};
    TableWriter(dir.path() / "ORDERS.XG0", {{"Name", FieldType::Alpha, 200}, {"Id", FieldType::Long, 0}, {"Blk Num", FieldType::Short, 0}}, options)
        .finish();
    {
        const auto table = Table::open(dir.path() / "ORDERS.DB", {}, true);
        ASSERT_EQ(table->readOnlyReason(), "");
        table->begin();
        table->insert({{0, std::int32_t{1}}, {1, std::string("neu")}});
        table->insert({{0, std::int32_t{2}}, {1, std::string("Alt")}});
        table->commit();
    }
    expectCurrent(dir.path() / "ORDERS.DB");
    const auto index = Table::open(dir.path() / "ORDERS.XG0");
    ASSERT_EQ(index->recordCount(), 2);
    EXPECT_EQ(index->record(0).value(0), Value(std::string("ALT")));
    EXPECT_EQ(index->record(1).value(0), Value(std::string("NEU")));
}

// Every index of the corpus is checked; the maintained ones match their tables, and the two
// non-maintained ones the engines left out of date say so.
TEST(SecondaryIndex, CorpusIndexesMatchExceptTheOutOfDateOnes)
{
    const fs::path corpus = checktest::corpusDir();
    if (!fs::is_directory(corpus)) {
        if (checktest::corpusRequired())
            FAIL() << "the corpus " << corpus << " is missing, and CI requires it";
        GTEST_SKIP() << "the corpus " << corpus << " is missing";
    }
    const std::set<std::string> outOfDate = {"paradoxdriver/joins/case.x01", "pxlib/TypSammlung.X0C"};
    int indexes = 0, stale = 0;
    for (const auto& entry : fs::recursive_directory_iterator(corpus)) {
        std::string ext = entry.path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
        if (!entry.is_regular_file() || ext != ".db" || SecondaryIndex::find(entry.path()).empty())
            continue;
        const CheckReport report = checkTable(entry.path());
        EXPECT_TRUE(report.sound()) << entry.path() << ":\n" << checktest::lines(report);
        for (const fs::path& index : SecondaryIndex::find(entry.path())) {
            ++indexes;
            const std::string name = fs::relative(index, corpus).generic_string();
            const std::string line = index.filename().string() + ": nicht gepflegter Index ist veraltet";
            const bool noted = std::any_of(report.notes.begin(), report.notes.end(),
                                           [&](const std::string& n) { return n.rfind(line, 0) == 0; });
            EXPECT_EQ(noted, outOfDate.count(name) == 1) << name;
            stale += noted ? 1 : 0;
        }
    }
    EXPECT_EQ(indexes, 16);
    EXPECT_EQ(stale, 2);
}

} // namespace
