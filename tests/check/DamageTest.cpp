// The checker against hand-damaged copies of a small keyed table with memos: every kind of
// damage must show as a problem line that names it, and the undamaged table must be sound.
#include "CheckTestSupport.h"

#include "../engine/Fixture.h"

#include "engine/format/Format.h"
#include "engine/writer/TableWriter.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace orvane::engine;
using checktest::Bytes;
namespace hdr = format::header;
namespace blk = format::block;
namespace mb = format::mb;

namespace {

// Id (Long, the key), Name (A20), Notes (M20: 10 bytes in the record): 44-byte records, 23 to a
// 1 KiB block, so 50 records fill blocks 1 and 2 and leave 4 in block 3. Every note is too long
// for the record and shares the sub-allocated .MB block at 0x1000, except the last record's,
// which gets the single-BLOB block at 0x2000.
constexpr int Records = 50;
constexpr int RecordSize = 44;
constexpr int PerBlock = 23;
constexpr std::size_t NotesOffset = 24;
constexpr std::uint64_t SubBlock = 0x1000;
constexpr std::uint64_t SingleBlock = 0x2000;

// The files of one copy of the table, edited in memory.
struct Files {
    Bytes db, mb;

    int headerSize() const { return format::get2(db.data() + hdr::HeaderSize); }
    int blockSize() const { return db[hdr::BlockSizeKiB] * 1024; }
    std::uint8_t* header(std::size_t field) { return db.data() + field; }
    std::uint8_t* block(int number) { return db.data() + blk::offset(headerSize(), blockSize(), number); }
    // Record `index` (0-based) of block `number`.
    std::uint8_t* record(int number, int index) { return block(number) + blk::HeaderSize + index * RecordSize; }
    std::uint8_t* slot(int index) { return mb.data() + SubBlock + mb::SlotTable + mb::SlotSize * static_cast<std::size_t>(index); }
    // A fourth block at the end of the file, chained to nothing.
    void appendBlock(int next)
    {
        db.resize(db.size() + static_cast<std::size_t>(blockSize()));
        format::put2(block(4) + blk::Next, static_cast<unsigned>(next));
        format::put2(block(4) + blk::AddDataSize, static_cast<std::uint16_t>(-RecordSize));
        format::put2(header(hdr::TotalBlocks), 4);
        format::put2(header(hdr::MaxBlocks), 4);
    }
    void hint(std::uint8_t tag, std::uint64_t offset)
    {
        std::uint8_t* h = mb.data() + mb::FreeHints;
        h[0] = tag;
        h[1] = static_cast<std::uint8_t>(offset >> 8);
        h[2] = static_cast<std::uint8_t>(offset >> 16);
        h[3] = static_cast<std::uint8_t>(offset >> 24);
        format::put2(h + 4, 1);
    }
};

struct Damage {
    const char* name;
    std::function<void(Files&)> apply;
    const char* expected; // part of a problem line
};

class DamagedTable : public ::testing::TestWithParam<Damage> {
public:
    static void SetUpTestSuite()
    {
        pristine_ = std::make_unique<fixture::TempDir>();
        WriterOptions options;
        options.blockSizeKiB = 1;
        options.keyFields = 1;
        TableWriter writer(pristine_->path() / "NOTIZEN.DB",
                           {{"Id", FieldType::Long, 0}, {"Name", FieldType::Alpha, 20}, {"Notes", FieldType::Memo, 20}}, options);
        for (int id = 1; id <= Records; ++id) {
            const std::string note = id == Records ? std::string(3000, 'x') : "Notiz zu Satz " + std::to_string(id) + ", etwas länger";
            writer.append({std::int32_t{id}, "Name " + std::to_string(id), note});
        }
        writer.finish();
    }
    static void TearDownTestSuite() { pristine_.reset(); }

protected:
    static Files pristine()
    {
        return {checktest::load(pristine_->path() / "NOTIZEN.DB"), checktest::load(pristine_->path() / "NOTIZEN.MB")};
    }
    // Writes `files` into a fresh folder and checks them there.
    static CheckReport check(const Files& files)
    {
        const fixture::TempDir dir;
        checktest::save(dir.path() / "NOTIZEN.DB", files.db);
        checktest::save(dir.path() / "NOTIZEN.MB", files.mb);
        return checkTable(dir.path() / "NOTIZEN.DB");
    }

    static std::unique_ptr<fixture::TempDir> pristine_;
};

std::unique_ptr<fixture::TempDir> DamagedTable::pristine_;

TEST_F(DamagedTable, UndamagedTableIsSoundAndLaidOutAsTheCasesAssume)
{
    Files files = pristine();
    ASSERT_EQ(format::get2(files.header(hdr::TotalBlocks)), 3);
    ASSERT_EQ(format::get2(files.block(3) + blk::AddDataSize), (Records - 2 * PerBlock - 1) * RecordSize);
    ASSERT_EQ(files.mb[SubBlock], mb::SubAllocated);
    ASSERT_EQ(files.mb[SingleBlock], mb::SingleBlob);
    const CheckReport report = check(files);
    EXPECT_TRUE(report.sound()) << checktest::lines(report);
    EXPECT_TRUE(report.notes.empty());
}

// Real tables end inside their last block now and then: a note, not a problem. One block more
// missing is damage.
TEST_F(DamagedTable, LastBlockCutShortIsOnlyANote)
{
    Files files = pristine();
    files.db.resize(files.db.size() - 512);
    const CheckReport report = check(files);
    EXPECT_TRUE(report.sound()) << checktest::lines(report);
    ASSERT_EQ(report.notes.size(), 1u);
    EXPECT_NE(report.notes[0].find("um 512 Bytes gekürzt"), std::string::npos);

    files.db.resize(files.db.size() - 1024);
    EXPECT_TRUE(checktest::mentions(check(files), "Bytes lang statt"));
}

TEST_P(DamagedTable, ShowsTheDamage)
{
    Files files = pristine();
    GetParam().apply(files);
    const CheckReport report = check(files);
    EXPECT_TRUE(checktest::mentions(report, GetParam().expected))
        << "expected a line with \"" << GetParam().expected << "\", got:\n" << checktest::lines(report);
}

void swapRecords(std::uint8_t* a, std::uint8_t* b) { std::swap_ranges(a, a + RecordSize, b); }

void PrintTo(const Damage& d, std::ostream* out) { *out << d.name; }

const Damage damages[] = {
    // The chain and the header's counters.
    {"BrokenPrevLink", [](Files& f) { format::put2(f.block(3) + blk::Prev, 1); }, "Block 3: Rückverweis 1 statt 2"},
    {"ChainCycle", [](Files& f) { format::put2(f.block(3) + blk::Next, 2); }, "Kette: Zyklus bei Block 2"},
    {"ChainLeavesFile", [](Files& f) { format::put2(f.block(3) + blk::Next, 7); }, "Kette: Block 7 liegt hinter den 3 Blöcken"},
    {"RecordCount", [](Files& f) { format::put4(f.header(hdr::Records), Records + 1); }, "Kopf: 51 Sätze eingetragen, die Kette hat 50"},
    {"UsedBlocks", [](Files& f) { format::put2(f.header(hdr::UsedBlocks), 2); }, "Kopf: 2 Blöcke in Gebrauch eingetragen, die Kette hat 3"},
    {"LastBlock", [](Files& f) { format::put2(f.header(hdr::LastBlock), 2); }, "Kopf: letzter Block 2, die Kette endet bei Block 3"},
    {"MaxBlocks", [](Files& f) { format::put2(f.header(hdr::MaxBlocks), 4); }, "Kopf: Blockobergrenze 4 statt 3"},
    {"BogusAddDataSize", [](Files& f) { format::put2(f.block(2) + blk::AddDataSize, 5); }, "Block 2: ungültige Belegung 5"},
    {"AddDataSizeBeyondCapacity", [](Files& f) { format::put2(f.block(2) + blk::AddDataSize, PerBlock * RecordSize); },
     "Block 2: ungültige Belegung 1012"},
    {"EmptyBlockInChain", [](Files& f) { format::put2(f.block(2) + blk::AddDataSize, static_cast<std::uint16_t>(-RecordSize)); },
     "Block 2: leer, aber nicht der einzige Block der Kette"},
    // The free list.
    {"FreeBlockInChain", [](Files& f) { format::put2(f.header(hdr::FirstFreeBlock), 2); }, "Block 2 ist frei und zugleich in der Kette"},
    {"FreeListCycle", [](Files& f) { f.appendBlock(4); format::put2(f.header(hdr::FirstFreeBlock), 4); }, "Freiliste: Zyklus bei Block 4"},
    {"FreeListLeavesFile", [](Files& f) { f.appendBlock(9); format::put2(f.header(hdr::FirstFreeBlock), 4); },
     "Freiliste: Block 9 liegt hinter den 4 Blöcken"},
    {"LostBlock", [](Files& f) { f.appendBlock(0); }, "Block 4 ist weder in der Kette noch frei"},
    // Key order, inside a block and across blocks.
    {"KeysSwapped", [](Files& f) { swapRecords(f.record(1, 2), f.record(1, 3)); }, "Satz 4 (Block 1): Schlüssel nicht größer"},
    {"DuplicateKey", [](Files& f) { std::copy_n(f.record(1, 3), 4, f.record(1, 4)); }, "Satz 5 (Block 1): Schlüssel nicht größer"},
    {"KeysOutOfOrderAcrossBlocks", [](Files& f) { swapRecords(f.record(1, 22), f.record(2, 0)); },
     "Satz 24 (Block 2): Schlüssel nicht größer"},
    // BLOB references against the .MB.
    {"BlobInFreeBlock", [](Files& f) { f.mb[SubBlock] = mb::FreeBlock; }, "Satz 1 (Block 1), Feld \"Notes\": ungültiger BLOB-Verweis (Block ist frei)"},
    {"SharedSlot", [](Files& f) { std::copy_n(f.record(1, 0) + NotesOffset, 20, f.record(1, 1) + NotesOffset); },
     "Satz 2 (Block 1), Feld \"Notes\": BLOB-Platz 0x103F gehört schon Satz 1 (Block 1)"},
    {"SharedSingleBlob", [](Files& f) { std::copy_n(f.record(3, 3) + NotesOffset, 20, f.record(3, 2) + NotesOffset); },
     "Satz 50 (Block 3), Feld \"Notes\": BLOB-Platz 0x20FF gehört schon Satz 49 (Block 3)"},
    {"SlotLengthDiffers", [](Files& f) { ++f.slot(63)[mb::SlotLastBytes]; }, "Satz 1 (Block 1), Feld \"Notes\": ungültiger BLOB-Verweis (Länge stimmt nicht)"},
    {"OverlappingSlots", [](Files& f) { f.slot(62)[mb::SlotStart] = f.slot(63)[mb::SlotStart]; },
     "NOTIZEN.MB: Block 0x1000, Platz 63: überlappt einen anderen Platz"},
    {"SlotOutsideBlock", [](Files& f) { f.slot(63)[mb::SlotStart] = 255; }, "NOTIZEN.MB: Block 0x1000, Platz 63: ungültig (Anfang 255"},
    // The .MB's own structure.
    {"MbNotWholeUnits", [](Files& f) { f.mb.resize(f.mb.size() + 100); }, "NOTIZEN.MB: Länge 12388 ist kein Vielfaches von 4096"},
    {"MbBlockBeyondEnd", [](Files& f) { format::put2(f.mb.data() + SingleBlock + mb::Units, 5); }, "NOTIZEN.MB: Block 0x2000: reicht über das Dateiende"},
    {"MbUnknownBlockType", [](Files& f) { f.mb[SingleBlock] = 7; }, "NOTIZEN.MB: Block 0x2000: unbekannter Blocktyp 7"},
    {"HintOnSingleBlob", [](Files& f) { f.hint(2, SingleBlock); }, "NOTIZEN.MB: Kopf: Hinweis 2 auf 0x2000 nennt keinen Teilblock"},
    {"HintOnUsedSpace", [](Files& f) { f.hint(3, SubBlock); }, "NOTIZEN.MB: Kopf: Hinweis 3 auf 0x1000 nennt keinen freien Block"},
};

INSTANTIATE_TEST_SUITE_P(Cases, DamagedTable, ::testing::ValuesIn(damages),
                         [](const ::testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

// Space no record refers to is left behind by healthy tables too: it is noted, and counts for nothing.
TEST_F(DamagedTable, SpaceNoRecordRefersToIsANote)
{
    Files files = pristine();
    format::put4(files.record(1, 0) + NotesOffset + 10 + format::blobtail::Length, 0); // record 1's note blanked
    const CheckReport report = check(files);
    EXPECT_TRUE(report.sound()) << checktest::lines(report);
    ASSERT_EQ(report.notes.size(), 1u);
    EXPECT_EQ(report.notes[0], "NOTIZEN.MB: Block 0x1000, Platz 63: belegt, aber kein Satz verweist darauf");
}

} // namespace
