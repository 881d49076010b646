// Repair against hand-damaged copies of small generated tables: for each kind of damage, which
// records come back, in which order, what goes to the duplicates, which BLOBs are lost. Every
// repaired table must pass the check, be read by pxlib record for record, and hold only
// records the damaged table held.
#include "CheckTestSupport.h"

#include "../engine/Fixture.h"
#include "tests/peer/PxlibFile.h"

#include "engine/EngineError.h"
#include "engine/check/Repair.h"
#include "engine/format/Format.h"
#include "engine/table/BlobStream.h"
#include "engine/writer/TableWriter.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <numeric>

using namespace orvane::engine;
using checktest::Bytes;
namespace hdr = format::header;
namespace blk = format::block;

namespace {

// Id (Long), Name (A20), Notes (M20: 10 bytes in the record): 44-byte records, 23 to a 1 KiB
// block, so 70 records fill blocks 1 to 3 and leave one in block 4. A note of record i is
// blank, kept in the record, sub-allocated or (every 10th record) in a block of its own.
constexpr int Records = 70;
constexpr int RecordSize = 44;
constexpr int PerBlock = 23;
constexpr char Password[] = "geheim";

std::string nameOf(int id) { return "Name " + std::to_string(id); }
std::string noteOf(int id)
{
    switch (id % 4) {
    case 0: return "";
    case 1: return "kurz";
    default: return id % 10 == 0 ? std::string(3000, static_cast<char>('a' + id % 26)) : "Notiz zu Satz " + std::to_string(id) + ", etwas länger";
    }
}

struct Files {
    Bytes db, mb, px;
    Bytes x02, y02; // keyed tables: a maintained index on Name
    int headerSize() const { return format::get2(db.data() + hdr::HeaderSize); }
    std::uint8_t* header(std::size_t field) { return db.data() + field; }
    std::size_t blockAt(int number) const { return blk::offset(headerSize(), 1024, number); }
    std::uint8_t* block(int number) { return db.data() + blockAt(number); }
    std::uint8_t* record(int number, int index) { return block(number) + blk::HeaderSize + index * RecordSize; }
};

std::filesystem::path write(const std::filesystem::path& dir, const std::string& name, const Files& files)
{
    std::filesystem::create_directories(dir);
    const auto db = dir / (name + ".DB");
    checktest::save(db, files.db);
    if (!files.mb.empty())
        checktest::save(dir / (name + ".MB"), files.mb);
    if (!files.px.empty())
        checktest::save(dir / (name + ".PX"), files.px);
    if (!files.x02.empty()) {
        checktest::save(dir / (name + ".X02"), files.x02);
        checktest::save(dir / (name + ".Y02"), files.y02);
    }
    return db;
}

std::vector<int> range(int first, int last)
{
    std::vector<int> ids(static_cast<std::size_t>(std::max(0, last - first + 1)));
    std::iota(ids.begin(), ids.end(), first);
    return ids;
}
std::vector<int> all() { return range(1, Records); }
std::vector<int> without(std::vector<int> ids, const std::vector<int>& gone)
{
    std::erase_if(ids, [&](int id) { return std::find(gone.begin(), gone.end(), id) != gone.end(); });
    return ids;
}

struct Table {
    bool keyed;
    bool encrypted;
};

Files make(const Table& kind)
{
    const fixture::TempDir dir;
    WriterOptions options;
    options.blockSizeKiB = 1;
    options.keyFields = kind.keyed ? 1 : 0;
    options.codePage = 437; // whose sort order is the bytes', which the index below is sorted in
    if (kind.encrypted)
        options.password = Password;
    {
        TableWriter writer(dir.path() / "T.DB", {{"Id", FieldType::Long, 0}, {"Name", FieldType::Alpha, 20}, {"Notes", FieldType::Memo, 20}}, options);
        for (int id = 1; id <= Records; ++id)
            writer.append({std::int32_t{id}, nameOf(id), noteOf(id)});
    }
    Files files{checktest::load(dir.path() / "T.DB"), checktest::load(dir.path() / "T.MB"), {}, {}, {}};
    if (!kind.keyed)
        return files;
    files.px = checktest::load(dir.path() / "T.PX");
    std::vector<int> byName = all();
    std::sort(byName.begin(), byName.end(), [](int a, int b) { return nameOf(a) < nameOf(b); });
    WriterOptions index = options;
    index.keyFields = 2;
    index.indexData = IndexDataOptions{format::MaintainedIndexData, {2, 1, 4}, "", 1};
    {
        TableWriter writer(dir.path() / "T.X02", {{"Name", FieldType::Alpha, 20}, {"Id", FieldType::Long, 0}, {"Blk Num", FieldType::Short, 0}}, index);
        for (const int id : byName)
            writer.append({nameOf(id), std::int32_t{id}, std::int32_t{1 + (id - 1) / PerBlock}});
    }
    files.x02 = checktest::load(dir.path() / "T.X02");
    files.y02 = checktest::load(dir.path() / "T.Y02");
    return files;
}

void setId(Files& f, int block, int index, int id)
{
    const Bytes key = fixture::flipped(id, 4);
    std::copy(key.begin(), key.end(), f.record(block, index));
}

struct Damage {
    const char* name;
    Table table;
    std::function<void(Files&)> apply;
    std::vector<int> ids;            // OUT's records by Id, in table order
    std::vector<int> duplicates;     // in OUT_duplicates.db
    std::vector<int> blobsLost;      // Ids whose note OUT leaves blank
    const char* line;                // part of a report line
    std::int64_t dropped = -1;       // when not the duplicates alone
};

void PrintTo(const Damage& d, std::ostream* out) { *out << d.name; }

constexpr Table Unkeyed{false, false}, Keyed{true, false};

const Damage damages[] = {
    {"ChainEndsEarly", Unkeyed, [](Files& f) { format::put2(f.block(2) + blk::Next, 0); }, all(), {}, {}, "die Kette endet bei Block 2"},
    {"LinkOutOfFile", Unkeyed, [](Files& f) { format::put2(f.block(1) + blk::Next, 999); }, all(), {}, {}, "Block 999 liegt außerhalb"},
    {"Loop", Unkeyed, [](Files& f) { format::put2(f.block(3) + blk::Next, 1); }, all(), {}, {}, "Zyklus bei Block 1"},
    {"LoopInKeyedTable", Keyed, [](Files& f) { format::put2(f.block(2) + blk::Next, 2); }, all(), {}, {}, "Zyklus bei Block 2"},
    {"ZeroedMiddleBlock", Unkeyed, [](Files& f) { std::fill_n(f.block(2), 1024, 0); }, without(all(), range(24, 46)), {}, {}, "Block 2 ist leer", 23},
    {"WrongCounts", Unkeyed, [](Files& f) {
         format::put4(f.header(hdr::Records), 5000);
         format::put2(f.header(hdr::UsedBlocks), 9);
     }, all(), {}, {}, "Kopf: 5000 Sätze eingetragen, 70 gefunden", 0},
    {"BadRecordCount", Unkeyed, [](Files& f) { format::put2(f.block(2) + blk::AddDataSize, 5); }, without(all(), range(24, 46)), {}, {}, "ungültige Satzanzahl", 23},
    {"TruncatedDb", Unkeyed, [](Files& f) { f.db.resize(f.blockAt(3) + blk::HeaderSize + 10 * RecordSize + 20); }, range(1, 56), {}, {}, "reichen über das Ende", 14},
    {"MissingMb", Unkeyed, [](Files& f) { f.mb.clear(); }, all(), {}, {}, "T.MB fehlt"},
    {"TruncatedMb", Unkeyed, [](Files& f) { f.mb.resize(0x3000); }, all(), {}, {}, "BLOB verloren"},
    {"StalePx", Keyed, [](Files& f) { std::fill(f.px.begin() + format::get2(f.px.data() + hdr::HeaderSize), f.px.end(), 0x5A); },
     all(), {}, {}, nullptr, 0},
    {"DuplicateKeys", Keyed, [](Files& f) {
         setId(f, 1, 5, 5);   // record 6 takes the key of record 5
         setId(f, 3, 0, 46);  // record 47 the key of record 46, the last of block 2
     }, without(all(), {6, 47}), {6, 47}, {}, "Schlüssel schon vergeben"},
    {"KeysOutOfOrder", Keyed, [](Files& f) { std::swap_ranges(f.record(1, 0), f.record(1, 1), f.record(2, 6)); }, // records 1 and 30
     all(), {}, {}, "außer der Reihe"},
    {"FreeAndLinked", Unkeyed, [](Files& f) { format::put2(f.header(hdr::FirstFreeBlock), 3); }, all(), {}, {}, "Block 3 ist frei und zugleich in der Kette"},
};

// Ids of records whose note lies in the lost part of the .MB: the MissingMb and TruncatedMb
// cases compute theirs from the table they repair.
std::vector<int> notesIn(const std::filesystem::path& db, std::uint64_t mbSize)
{
    auto table = orvane::engine::Table::open(db);
    std::vector<int> ids;
    for (std::int64_t i = 0; i < table->recordCount(); ++i) {
        const Record r = table->record(i);
        const auto tail = r.fieldBytes(2).last(10);
        const std::uint32_t pointer = format::get4(tail.data());
        if (format::get4(tail.data() + 4) > 10 && (pointer & 0xFFFFFF00u) >= mbSize)
            ids.push_back(std::get<std::int32_t>(r.value(0)));
    }
    return ids;
}

struct Row {
    int id;
    std::string name;
    std::string note;
};

std::vector<Row> rowsOf(const std::filesystem::path& db, const std::optional<std::string>& password = {})
{
    auto table = orvane::engine::Table::open(db, [&] { return password; });
    std::vector<Row> rows;
    for (std::int64_t i = 0; i < table->recordCount(); ++i) {
        const Record r = table->record(i);
        auto stream = table->openBlob(r, 2);
        std::string note(stream->size(), '\0');
        stream->read(note.data(), note.size());
        const Value name = r.value(1);
        rows.push_back({std::get<std::int32_t>(r.value(0)), std::holds_alternative<std::string>(name) ? std::get<std::string>(name) : "", note});
    }
    EXPECT_TRUE(table->warnings().empty()) << db;
    return rows;
}

// Every record as the generated table held it, the note blank where it was lost; Names are
// checked against the Id (not against the damaged bytes): no record is made up.
void expectRows(const std::filesystem::path& db, const std::vector<int>& ids, const std::vector<int>& lost,
                const std::optional<std::string>& password = {})
{
    const std::vector<Row> rows = rowsOf(db, password);
    std::vector<int> got;
    for (const Row& row : rows) {
        got.push_back(row.id);
        EXPECT_EQ(row.name, nameOf(row.id));
        const bool blank = std::find(lost.begin(), lost.end(), row.id) != lost.end();
        EXPECT_EQ(row.note, blank ? "" : noteOf(row.id)) << "Id " << row.id;
    }
    EXPECT_EQ(got, ids) << db;
}

// pxlib reads the same records, field bytes for field bytes outside the BLOB.
void expectPxlibReads(const std::filesystem::path& db, const std::vector<int>& ids)
{
    const orvane::peer::PxlibFile file(db);
    std::vector<std::string> problems;
    const auto records = file.records(problems);
    EXPECT_TRUE(problems.empty()) << problems.front();
    ASSERT_EQ(records.size(), ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const Bytes expected = fixture::concat({fixture::flipped(ids[i], 4), fixture::alpha(nameOf(ids[i]), 20)});
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), records[i].begin())) << "record " << i + 1;
    }
}

bool mentions(const RepairReport& report, const std::string& text)
{
    return std::any_of(report.lines.begin(), report.lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
}
std::string lines(const RepairReport& report)
{
    std::string text;
    for (const std::string& l : report.lines)
        text += "  " + l + "\n";
    return text + "  " + report.summary();
}

class RepairDamage : public ::testing::TestWithParam<Damage> {};

TEST_P(RepairDamage, GivesBackWhatCanBeReadAsASoundTable)
{
    const Damage& d = GetParam();
    const fixture::TempDir dir;
    Files files = make(d.table);
    d.apply(files);
    const auto damaged = write(dir.path() / "alt", "T", files);
    const Bytes before = checktest::load(damaged);
    std::vector<int> lost = d.blobsLost;
    if (std::string(d.name) == "MissingMb" || std::string(d.name) == "TruncatedMb")
        lost = notesIn(damaged, files.mb.empty() ? 0 : files.mb.size());
    if (std::string(d.name) == "TruncatedMb") {
        ASSERT_FALSE(lost.empty());
    }

    const auto out = dir.path() / "neu" / "NEU.DB";
    std::filesystem::create_directories(out.parent_path());
    const RepairReport report = repairTable(damaged, out);

    EXPECT_EQ(checktest::load(damaged), before) << "the damaged table was written";
    if (d.line) {
        EXPECT_TRUE(mentions(report, d.line)) << lines(report);
    }
    EXPECT_EQ(report.kept, static_cast<std::int64_t>(d.ids.size())) << lines(report);
    EXPECT_EQ(report.blobsLost, static_cast<std::int64_t>(lost.size())) << lines(report);
    EXPECT_EQ(report.dropped, d.dropped >= 0 ? d.dropped : static_cast<std::int64_t>(d.duplicates.size())) << lines(report);
    for (const int id : lost)
        EXPECT_TRUE(mentions(report, "Feld \"Notes\": BLOB verloren")) << id;

    const CheckReport check = checkTable(out);
    EXPECT_TRUE(check.sound()) << checktest::lines(check);
    EXPECT_EQ(std::filesystem::exists(out.parent_path() / "NEU.X02"), d.table.keyed); // written anew, and checked against the records
    expectRows(out, d.ids, lost);
    expectPxlibReads(out, d.ids);
    const auto duplicates = out.parent_path() / "NEU_duplicates.DB";
    ASSERT_EQ(std::filesystem::exists(duplicates), !d.duplicates.empty());
    if (!d.duplicates.empty()) {
        EXPECT_TRUE(checkTable(duplicates).sound());
        const std::vector<Row> rows = rowsOf(duplicates);
        std::vector<int> ids;
        for (const Row& r : rows)
            ids.push_back(r.id);
        // Each under the key it had in the damaged table, which it shares with the one in OUT.
        EXPECT_EQ(ids, (std::vector<int>{5, 46}));
        for (const Row& r : rows)
            EXPECT_NE(r.name, nameOf(r.id)); // the records of Id 6 and 47
    }
}

INSTANTIATE_TEST_SUITE_P(Damages, RepairDamage, ::testing::ValuesIn(damages), [](const auto& info) { return std::string(info.param.name); });

TEST(Repair, ZeroedHeaderIsRebuiltFromATableOfTheSameLayoutOrRefused)
{
    const fixture::TempDir dir;
    Files files = make(Unkeyed);
    const auto like = write(dir.path() / "vorlage", "VORLAGE", files);
    std::fill_n(files.db.begin(), files.headerSize(), 0);
    const auto damaged = write(dir.path() / "alt", "T", files);
    const auto out = dir.path() / "NEU.DB";

    try {
        repairTable(damaged, out);
        FAIL() << "a table without a header was repaired";
    } catch (const EngineError& e) {
        EXPECT_NE(std::string(e.what()).find("--like"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(std::filesystem::exists(out));

    RepairOptions options;
    options.like = like;
    const RepairReport report = repairTable(damaged, out, options);
    EXPECT_TRUE(mentions(report, "aus VORLAGE.DB übernommen")) << lines(report);
    EXPECT_TRUE(checkTable(out).sound());
    expectRows(out, all(), {});
    expectPxlibReads(out, all());
}

// Without --like, the fields come from the .PX (the key) and the secondary indexes (the
// indexed fields, and the key's names): enough for a table whose every field they describe.
TEST(Repair, ZeroedHeaderIsRebuiltFromTheCompanionsThatDescribeEveryField)
{
    const fixture::TempDir dir;
    WriterOptions options;
    options.blockSizeKiB = 2;
    options.keyFields = 1;
    options.codePage = 437;
    const auto db = dir.path() / "alt" / "Z.DB";
    std::filesystem::create_directories(db.parent_path());
    {
        TableWriter writer(db, {{"Id", FieldType::Long, 0}, {"Name", FieldType::Alpha, 20}}, options);
        for (int id = 1; id <= Records; ++id)
            writer.append({std::int32_t{id}, nameOf(id)});
    }
    std::vector<int> byName = all();
    std::sort(byName.begin(), byName.end(), [](int a, int b) { return nameOf(a) < nameOf(b); });
    options.keyFields = 2;
    options.indexData = IndexDataOptions{format::MaintainedIndexData, {2, 1, 3}, "", 1};
    {
        TableWriter writer(dir.path() / "alt" / "Z.X02", {{"Name", FieldType::Alpha, 20}, {"Id", FieldType::Long, 0}, {"Blk Num", FieldType::Short, 0}}, options);
        const int perBlock = blk::capacity(2048, 24);
        for (const int id : byName)
            writer.append({nameOf(id), std::int32_t{id}, std::int32_t{1 + (id - 1) / perBlock}});
    }
    Bytes bytes = checktest::load(db);
    std::fill_n(bytes.begin(), format::get2(bytes.data() + hdr::HeaderSize), 0);
    checktest::save(db, bytes);

    const auto out = dir.path() / "NEU.DB";
    const RepairReport report = repairTable(db, out);
    EXPECT_TRUE(mentions(report, "Begleitdateien wiederhergestellt")) << lines(report);
    EXPECT_TRUE(report.lossless()) << lines(report);
    EXPECT_TRUE(checkTable(out).sound());
    auto table = orvane::engine::Table::open(out);
    ASSERT_EQ(table->fields().size(), 2u);
    EXPECT_EQ(table->fields()[0].name, "Id");
    EXPECT_EQ(table->fields()[1].name, "Name");
    EXPECT_EQ(table->header().keyFields, 1);
    EXPECT_EQ(table->codePage(), 437);
    ASSERT_EQ(table->recordCount(), Records);
    for (int i = 0; i < Records; ++i) {
        EXPECT_EQ(table->record(i).value(0), Value(std::int32_t{i + 1}));
        EXPECT_EQ(table->record(i).value(1), Value(nameOf(i + 1)));
    }

    // The Notes of the other keyed table are in no companion: its records do not fit the two
    // fields described, and the repair is refused with the reason.
    Files files = make(Keyed);
    std::fill_n(files.db.begin(), files.headerSize(), 0);
    const auto notes = write(dir.path() / "notes", "T", files);
    try {
        repairTable(notes, dir.path() / "NOTES.DB");
        FAIL() << "a table of fields no companion describes was repaired";
    } catch (const EngineError& e) {
        EXPECT_NE(std::string(e.what()).find("die 2 Felder aus T.PX, T.X02 (24 Bytes je Satz) passen zu keiner Blockaufteilung"), std::string::npos)
            << e.what();
    }
}

// The window offers a repair only where the files are damaged, not for a table that is
// read-only for another reason.
TEST(Repair, DamageIsToldFromOtherReadOnlyReasons)
{
    const fixture::TempDir dir;
    const Files files = make(Unkeyed);
    const auto sound = write(dir.path() / "gut", "T", files);
    EXPECT_FALSE(orvane::engine::Table::open(sound, {}, true)->damaged());
    EXPECT_FALSE(orvane::engine::Table::open(sound)->damaged()); // read-only, as opened for reading
    Files cut = files;
    format::put2(cut.block(2) + blk::Next, 0);
    EXPECT_TRUE(orvane::engine::Table::open(write(dir.path() / "kette", "T", cut), {}, true)->damaged());
    Files noMb = files;
    noMb.mb.clear();
    EXPECT_TRUE(orvane::engine::Table::open(write(dir.path() / "mb", "T", noMb), {}, true)->damaged());
}

TEST(Repair, DeletedRecordsComeBackOnlyAsOrphans)
{
    const fixture::TempDir dir;
    Files files = make(Unkeyed);
    // Block 4 leaves the chain (block 3 ends it) and goes to the free list; its record was deleted.
    format::put2(files.block(3) + blk::Next, 0);
    format::put2(files.header(hdr::LastBlock), 3);
    format::put2(files.header(hdr::UsedBlocks), 3);
    format::put4(files.header(hdr::Records), Records - 1);
    format::put2(files.header(hdr::FirstFreeBlock), 4);
    const auto damaged = write(dir.path() / "alt", "T", files);

    const auto plain = dir.path() / "a" / "NEU.DB";
    std::filesystem::create_directories(plain.parent_path());
    const RepairReport report = repairTable(damaged, plain);
    EXPECT_TRUE(report.lossless()) << lines(report);
    expectRows(plain, range(1, Records - 1), {});
    EXPECT_FALSE(std::filesystem::exists(plain.parent_path() / "NEU_orphans.DB"));

    const auto withOrphans = dir.path() / "b" / "NEU.DB";
    std::filesystem::create_directories(withOrphans.parent_path());
    RepairOptions options;
    options.orphans = true;
    repairTable(damaged, withOrphans, options);
    expectRows(withOrphans, range(1, Records - 1), {});
    const auto orphans = withOrphans.parent_path() / "NEU_orphans.DB";
    EXPECT_TRUE(checkTable(orphans).sound());
    expectRows(orphans, {Records}, {});
}

TEST(Repair, EncryptedTableIsRepairedUnderItsPassword)
{
    const fixture::TempDir dir;
    Files files = make({true, true});
    format::put2(files.block(1) + blk::Next, 3); // block 2 left out of the chain
    const auto damaged = write(dir.path() / "alt", "T", files);
    const auto out = dir.path() / "NEU.DB";
    const auto password = [] { return std::optional<std::string>(Password); };

    EXPECT_THROW(repairTable(damaged, out, {}, [] { return std::optional<std::string>("falsch"); }), EngineError);
    const RepairReport report = repairTable(damaged, out, {}, password);
    EXPECT_TRUE(report.lossless()) << lines(report);
    EXPECT_THROW(orvane::engine::Table::open(out), EngineError); // still encrypted
    EXPECT_TRUE(checkTable(out, password).sound()) << lines(report);
    expectRows(out, all(), {}, Password);
}

} // namespace
