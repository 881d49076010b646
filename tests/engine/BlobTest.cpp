/*
 * Checks that a BLOB field gives back its bytes from wherever they are stored: in the record's
 * leader, in a slot of a shared block of the .MB file, or in blocks of its own. BlobTable builds a
 * table and the matching .MB in memory; a test writes them to a temporary folder, opens the table
 * and reads through the stream of openBlob(). The references in the records are written by hand
 * with blobField(), so that tests can also give wrong ones and expect an EngineError.
 */
#include "Fixture.h"

#include "engine/storage/Cipher.h"
#include "engine/EngineError.h"
#include "engine/table/Table.h"

#include <gtest/gtest.h>

using namespace orvane::engine;
using namespace fixture;

namespace {

constexpr std::uint8_t Memo = 0x0C, Graphic = 0x10, Ole = 0x0F;

// Neighbouring bytes differ by 7 and the sequence repeats only after 256 bytes, so a read that
// starts a few bytes off or takes another BLOB's bytes shows up in the comparison.
Bytes pattern(std::size_t n, std::uint8_t seed)
{
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(seed + i * 7);
    return b;
}

// Reads at most 1000 bytes at a time, so the BLOB of 5000 takes several reads that must join
// without a gap. The loop ends when a read gives 0: at the end, where 0 bytes are asked for, or
// early in a stream that is too short, which the check of `done` then reports.
Bytes readAll(BlobStream& s)
{
    Bytes out(static_cast<std::size_t>(s.size()));
    std::size_t done = 0;
    while (std::size_t n = s.read(out.data() + done, std::min<std::size_t>(1000, out.size() - done)))
        done += n;
    EXPECT_EQ(done, out.size());
    return out;
}

// A table with one BLOB field of `type` and size 20 (leader 10), and its .MB:
// block 1 (0x1000) sub-allocated with slots 63 (30 bytes) and 62 (16 bytes), block 2 (0x2000) a single BLOB.
struct BlobTable {
    Bytes sub63 = pattern(30, 1), sub62 = pattern(16, 2), single = pattern(5000, 3);
    Bytes mb;
    TableSpec spec;

    // A checksum of 0 leaves both files in plain form. Any other goes into the table's spec and
    // encrypts the finished .MB as well, since the two must agree for the BLOBs to be readable.
    explicit BlobTable(std::uint8_t type, std::vector<Bytes> records, std::uint32_t checksum = 0)
    {
        spec.fields = {{type, 20, "Blob"}};
        spec.records = std::move(records);
        spec.checksum = checksum;
        mb = concat({mbHeader(), subAllocatedBlock({{63, sub63, 1}, {62, sub62, 4}}), singleBlobBlock(single, 2)});
        if (checksum)
            cipher::encryptBlobChunks(mb, checksum);
    }
};

} // namespace

TEST(Blobs, EveryPlacementYieldsTheStoredBytes)
{
    // The low byte of a pointer is the slot and the rest the block's offset: 0x103F is slot 0x3F =
    // 63 in the block at 0x1000, and 0xFF in 0x20FF means no slot. The leaders of the long BLOBs
    // hold ten bytes of 1, unlike the stored data, so the right result can only come from the .MB.
    const Bytes small = pattern(10, 9);
    BlobTable t(Memo, {
        blobField(20, small, 0, 10, 0),                   // fits the leader
        blobField(20, Bytes(10, 1), 0x103F, 30, 1),       // slot 63
        blobField(20, Bytes(10, 1), 0x103E, 16, 4),       // slot 62
        blobField(20, Bytes(10, 1), 0x20FF, 5000, 2),     // single block
        blobField(20, {}, 0, 0, 0),                       // blank
    });
    for (std::uint32_t checksum : {0u, cipher::passwordChecksum("mb")}) {
        SCOPED_TRACE(checksum);
        // The records are the same in both rounds; only the encryption of the two files changes.
        BlobTable table(Memo, t.spec.records, checksum);
        TempDir dir;
        dir.write("B.MB", table.mb);
        auto tab = Table::open(dir.write("B.DB", fixture::table(table.spec)), [] { return std::optional<std::string>("mb"); });
        const Bytes expected[] = {small, table.sub63, table.sub62, table.single, {}};
        for (int i = 0; i < 5; ++i) {
            auto stream = tab->openBlob(tab->record(i), 0);
            EXPECT_EQ(readAll(*stream), expected[i]) << "record " << i;
        }
    }
}

TEST(Blobs, StreamsSeekAndReadInPieces)
{
    BlobTable t(Memo, {blobField(20, {}, 0x20FF, 5000, 2)});
    TempDir dir;
    dir.write("b.mb", t.mb);
    auto tab = Table::open(dir.write("b.db", table(t.spec)));
    auto s = tab->openBlob(tab->record(0), 0);
    // From 4990 only 10 of the 5000 bytes are left: a read of 50 gives 10, and the next one 0
    // instead of an error.
    s->seek(4990);
    Bytes tail(50);
    EXPECT_EQ(s->read(tail.data(), tail.size()), 10u);
    EXPECT_TRUE(std::equal(tail.begin(), tail.begin() + 10, t.single.end() - 10));
    EXPECT_EQ(s->read(tail.data(), tail.size()), 0u);
}

TEST(Blobs, GraphicAndOleKeepTheirPrefix)
{
    // A graphic small enough for the leader has no prefix stored; the stream supplies it.
    const Bytes image = pattern(6, 5);
    // The length 14 counts the 8 bytes of the prefix with the 6 of the image, though the leader
    // holds only the image.
    BlobTable t(Graphic, {blobField(20, image, 0, 14, 0)});
    TempDir dir;
    auto tab = Table::open(dir.write("g.db", table(t.spec)));
    EXPECT_EQ(readAll(*tab->openBlob(tab->record(0), 0)), concat({{1, 0, 0, 1, 6, 0, 0, 0}, image}));

    // An OLE value in the leader is stored with its prefix, and read as it is.
    const Bytes ole = concat({{1, 0, 0, 2, 2, 0, 0, 0}, {0xAB, 0xCD}});
    // Here the length 10 is the 8 bytes of the prefix and 2 of data, which fill the leader (20 -
    // 10) exactly.
    BlobTable o(Ole, {blobField(20, ole, 0, 10, 0)});
    auto otab = Table::open(dir.write("o.db", table(o.spec)));
    EXPECT_EQ(readAll(*otab->openBlob(otab->record(0), 0)), ole);
}

TEST(Blobs, BadReferencesAreRejectedBeforeAnyByteIsRead)
{
    // Most cases change one thing in a reference that would be good: 0x103F with length 30 and
    // number 1, or 0x20FF with 5000 and 2. Slot 0x40 is one past the last, 63. The huge length
    // lies so close to the 32-bit limit that adding 16 to it would wrap round to 0.
    const struct {
        const char* what;
        std::uint32_t pointer, length;
        std::uint16_t mod;
    } cases[] = {
        {"points at the header block", 0x00FF, 5000, 2},
        {"not on a 4 KiB boundary", 0x18FF, 5000, 2},
        {"beyond the file", 0x9000FF, 5000, 2},
        {"slot number too large", 0x1040, 30, 1},
        {"unused slot", 0x1010, 30, 1},
        {"slot length differs", 0x103F, 31, 1},
        {"slot modification number differs", 0x103F, 30, 9},
        {"single block with a slot number", 0x2000, 5000, 2},
        {"single block length differs", 0x20FF, 5001, 2},
        {"huge length", 0x20FF, 0xFFFFFFF0, 2},
        {"single block modification number differs", 0x20FF, 5000, 3},
        {"sub-allocated block read as single", 0x10FF, 30, 1},
        {"free block", 0x40FF, 5000, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BlobTable t(Memo, {blobField(20, {}, c.pointer, c.length, c.mod)});
        Bytes mb = t.mb;
        Bytes freeBlock(4096, 0);
        // The free block goes behind the single BLOB, whose 5000 bytes take two 4 KiB blocks from
        // 0x2000 on. It thus starts at 0x4000, where the last case points.
        freeBlock[0] = 4;
        put16(freeBlock, 1, 1);
        mb.insert(mb.end(), freeBlock.begin(), freeBlock.end());
        TempDir dir;
        dir.write("b.mb", mb);
        auto tab = Table::open(dir.write("b.db", table(t.spec)));
        try {
            // The error must come from opening: no read() follows that could raise it later.
            tab->openBlob(tab->record(0), 0);
            ADD_FAILURE();
        } catch (const EngineError& e) {
            EXPECT_NE(std::string(e.what()).find("Blob"), std::string::npos) << e.what(); // names the field
        }
    }
}

TEST(Blobs, AMissingBlobFileOnlyFailsTheBlobsThatLiveThere)
{
    BlobTable t(Memo, {blobField(20, pattern(4, 1), 0, 4, 0), blobField(20, {}, 0x20FF, 5000, 2)});
    TempDir dir;
    // No .MB is written. The table opens all the same, and the first record's BLOB, complete in
    // its leader, can be read; only the second, which points into the file, fails.
    auto tab = Table::open(dir.write("NOTES.DB", table(t.spec)));
    EXPECT_FALSE(tab->blobFilePresent());
    EXPECT_EQ(readAll(*tab->openBlob(tab->record(0), 0)), pattern(4, 1));
    try {
        tab->openBlob(tab->record(1), 0);
        ADD_FAILURE();
    } catch (const EngineError& e) {
        EXPECT_NE(std::string(e.what()).find("NOTES.MB"), std::string::npos) << e.what();
    }
}

TEST(Blobs, OnlyBlobFieldsOpenAStream)
{
    TableSpec spec;
    spec.fields = {{0x04, 4, "Id"}};
    spec.records = {flipped(1, 4)};
    TempDir dir;
    auto tab = Table::open(dir.write("t.db", table(spec)));
    EXPECT_THROW(tab->openBlob(tab->record(0), 0), EngineError);
    // The table has a single field, so 5 is no field at all; that is an EngineError too, like the
    // field of another type.
    EXPECT_THROW(tab->openBlob(tab->record(0), 5), EngineError);
}
