// Reads that go wrong under the engine: the system hands out a few bytes at a time, a read
// fails with an I/O error, or the table file is shorter than it was when it was opened. Short
// reads must change nothing; an error must fail cleanly, with the files as before or as after
// the transaction; a file cut short must be read as far as it goes, never past it.

#include "CrashingFileSystem.h"
#include "Tables.h"

#include "../engine/Fixture.h"

#include "engine/EngineError.h"
#include "engine/storage/FileSystem.h"
#include "engine/storage/Journal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

using namespace orvane::engine;
using namespace fault;

namespace {

class FaultyReads : public FileSystem {
public:
    enum class Fault { None, Short, Error, Shrunk };
    // Short: every read returns at most 7 bytes. Error: the `at`-th read and every later one
    // fail. Shrunk: the .DB reads as if it ended at byte `at`. Faulty file systems map nothing,
    // so that every byte comes through read().
    explicit FaultyReads(Fault fault = Fault::None, std::uint64_t at = 0) : fault_(fault), at_(at) {}

    int openForReading(const std::filesystem::path& path) override
    {
        const int fd = FileSystem::openForReading(path);
        std::string ext = path.extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
        if (ext == ".db")
            tables_.push_back(fd);
        return fd;
    }
    void close(int fd) noexcept override
    {
        std::erase(tables_, fd);
        FileSystem::close(fd);
    }
    std::uint64_t fileSize(int fd) override
    {
        const std::uint64_t size = FileSystem::fileSize(fd);
        return cut(fd) ? std::min(size, at_) : size;
    }
    std::size_t read(int fd, std::uint64_t offset, void* destination, std::size_t count) override
    {
        ++reads_;
        if (fault_ == Fault::Error && reads_ >= at_)
            throw EngineError(ErrorKind::Io, pathOf(fd).string() + ": Lesefehler");
        if (fault_ == Fault::Short)
            count = std::min<std::size_t>(count, 7);
        if (cut(fd))
            count = offset >= at_ ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(count, at_ - offset));
        return FileSystem::read(fd, offset, destination, count);
    }
    const void* map(int fd, std::uint64_t offset, std::size_t length) override
    {
        return fault_ == Fault::None ? FileSystem::map(fd, offset, length) : nullptr;
    }

    std::uint64_t reads() const { return reads_; }

private:
    bool cut(int fd) const { return fault_ == Fault::Shrunk && std::find(tables_.begin(), tables_.end(), fd) != tables_.end(); }

    Fault fault_;
    std::uint64_t at_;
    std::uint64_t reads_ = 0;
    std::vector<int> tables_;
};

class ReadFaultTest : public testing::TestWithParam<TableCase> {
protected:
    void SetUp() override
    {
        auto made = GetParam().make(dir.path());
        if (!made)
            GTEST_SKIP() << "corpus not found at " << ORVANE_CORPUS_DIR;
        db = *made;
        before = snapshot(dir.path());
        FaultyReads counter;
        {
            Installed installed(counter);
            GetParam().edit(*Table::open(db, {}, true));
        }
        reads = counter.reads();
        after = snapshot(dir.path());
        restore(dir.path(), before);
    }

    // Opens the table as the next Orvane would and says which state it finds.
    std::string reopen()
    {
        try {
            auto table = Table::open(db, {}, true);
            readEverything(*table);
        } catch (const std::exception& e) {
            return std::string("unreadable: ") + e.what();
        }
        return compare(snapshot(dir.path()), before, after);
    }

    fixture::TempDir dir;
    std::filesystem::path db;
    Folder before, after;
    std::uint64_t reads = 0;
};

TEST_P(ReadFaultTest, ShortReadsChangeNothing)
{
    FaultyReads shortReads(FaultyReads::Fault::Short);
    {
        Installed installed(shortReads);
        auto table = Table::open(db, {}, true);
        ASSERT_NO_THROW(readEverything(*table));
        GetParam().edit(*table);
    }
    EXPECT_EQ(reopen(), "after");
}

// The k-th read of the transaction fails, for every k: the edit fails with the error, and the
// table is found as before it; or the failure came after the commit point, and as after it.
TEST_P(ReadFaultTest, AReadErrorAnywhereLeavesTheTableBeforeOrAfter)
{
    ASSERT_GT(reads, 10u);
    const std::uint64_t step = std::max<std::uint64_t>(1, reads / 150);
    int failed = 0;
    for (std::uint64_t k = 1; k <= reads; k += step) {
        restore(dir.path(), before);
        FaultyReads faulty(FaultyReads::Fault::Error, k);
        try {
            Installed installed(faulty);
            GetParam().edit(*Table::open(db, {}, true));
        } catch (const EngineError& e) {
            // An index or BLOB file that cannot be read at open makes the table read-only.
            EXPECT_TRUE(e.kind() == ErrorKind::Io || e.kind() == ErrorKind::ReadOnly) << e.what();
            ++failed;
        }
        const std::string found = reopen();
        EXPECT_TRUE(found == "before" || found == "after") << "read " << k << " of " << reads << " failed: " << found;
    }
    EXPECT_GT(failed, 0);
}

// The .DB appears cut short once opened: nothing is read past the cut, no edit is made from
// what is missing, and the real files stay as they are.
TEST_P(ReadFaultTest, AFileCutShortIsNeverReadPastItsEnd)
{
    // Inside the header, and (when the table has more blocks than one) right after block 1:
    // a last block cut short is normal, and its missing bytes read as zeros, so only cuts that
    // take whole blocks of the chain away must show.
    const Bytes& file = before.at(db.filename().string());
    const std::uint64_t size = file.size();
    const std::uint64_t headerSize = file[2] | file[3] << 8, blockSize = file[5] * 1024u;
    std::vector<std::uint64_t> cuts{0, 100};
    if (size >= headerSize + 2 * blockSize)
        cuts.push_back(headerSize + blockSize);
    for (const std::uint64_t cut : cuts) {
        SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(size));
        FaultyReads shrunk(FaultyReads::Fault::Shrunk, cut);
        Installed installed(shrunk);
        try {
            auto table = Table::open(db, {}, true);
            table->recordCount();
            EXPECT_FALSE(table->warnings().empty()) << "the chain runs past the cut";
            EXPECT_NE(table->readOnlyReason(), "");
            GetParam().edit(*table);
            ADD_FAILURE() << "edited a table cut short";
        } catch (const EngineError&) {
            // refused, as it may be
        }
        EXPECT_EQ(compare(snapshot(dir.path()), before, after), "before");
    }
}

// A refused operation whose rollback cannot read the table back: the table must not go on
// from what it knew before, since that is no longer known to be the file's.
TEST(ReadFaults, ATableThatCannotBeReadBackTakesNoMoreChanges)
{
    fixture::TempDir dir;
    const std::filesystem::path db = makeUnkeyedTable(dir.path());
    const Folder before = snapshot(dir.path());
    auto table = Table::open(db, {}, true);
    table->begin();
    table->update(0, {{1, std::string("geändert")}});
    {
        FaultyReads failing(FaultyReads::Fault::Error, 1);
        Installed installed(failing);
        EXPECT_THROW(table->remove(100), EngineError); // refused; reading the table back fails too
    }
    EXPECT_NE(table->readOnlyReason(), "");
    EXPECT_THROW(table->begin(), EngineError);
    table.reset();
    EXPECT_EQ(compare(snapshot(dir.path()), before, before), "before");
}

// A .MB cut short inside a block, as a copy broken off or a full disk leaves it: a memo
// appended to it would land where the table cannot read it back, and the old one would be gone
// with it. The cut is seen before anything is written, whether the block it falls in is the
// one an edit uses or not.
TEST(ReadFaults, ACutBlobFileTakesNoNewBlobs)
{
    const std::string longMemo(20'000, 'm');
    for (const std::uint64_t cutTo : {std::uint64_t{12'000}, std::uint64_t{4'100}}) {
        fixture::TempDir dir;
        const auto db = makeUnkeyedTable(dir.path());
        const auto mb = dir.path() / "UNKEYED.MB";
        ASSERT_GT(std::filesystem::file_size(mb), cutTo);
        std::filesystem::resize_file(mb, cutTo);
        const Folder cut = snapshot(dir.path());
        auto table = Table::open(db, {}, true);
        try {
            table->begin();
            table->update(0, {{2, longMemo}});
            table->commit();
            ADD_FAILURE() << "a memo was written into a .MB cut to " << cutTo << " bytes";
        } catch (const EngineError& e) {
            EXPECT_NE(std::string(e.what()).find("abgeschnitten"), std::string::npos) << e.what();
        }
        EXPECT_FALSE(table->inTransaction());
        table.reset();
        EXPECT_TRUE(snapshot(dir.path()) == cut) << "cut to " << cutTo;
    }
}

// Damage a reader survives but an edit would build on, seen by the walk along the chain: the
// table reads as before, opens read-only naming the damage, and no edit touches it.
TEST(ReadFaults, DamageTheChainShowsKeepsTheTableFromEdits)
{
    using Maker = std::filesystem::path (*)(const std::filesystem::path&);
    struct Damage {
        const char* name;
        Maker make;
        // Where in the .DB, from the table's header size and block size, and the two bytes put there.
        std::size_t (*offset)(int headerSize, int blockSize);
        std::uint16_t value;
    };
    const Damage damages[] = {
        {"back link", makeUnkeyedTable, [](int h, int b) { return std::size_t(h + b + 2); }, 7},
        {"last block in the header", makeUnkeyedTable, [](int, int) { return std::size_t{0x10}; }, 1},
        {"block count in the header", makeUnkeyedTable, [](int, int) { return std::size_t{0x0A}; }, 3},
    };
    for (const Damage& damage : damages) {
        fixture::TempDir dir;
        const auto db = damage.make(dir.path());
        std::size_t offset = 0;
        const auto original = [&] {
            auto table = Table::open(db);
            offset = damage.offset(table->header().headerSize, table->header().blockSize);
            EXPECT_GE(table->header().usedBlocks, 2);
            std::vector<Bytes> records;
            for (std::int64_t i = 0; i < table->recordCount(); ++i)
                records.push_back(table->record(i).bytes());
            return records;
        }();
        {
            std::fstream file(db, std::ios::in | std::ios::out | std::ios::binary);
            file.seekp(static_cast<std::streamoff>(offset));
            const char bytes[2] = {static_cast<char>(damage.value & 0xFF), static_cast<char>(damage.value >> 8)};
            file.write(bytes, 2);
        }
        const Folder damaged = snapshot(dir.path());
        auto table = Table::open(db, {}, true);
        EXPECT_EQ(table->recordCount(), static_cast<std::int64_t>(original.size())) << damage.name;
        EXPECT_NE(table->readOnlyReason().find("beschädigt"), std::string::npos) << damage.name << ": " << table->readOnlyReason();
        EXPECT_THROW({
            table->begin();
            table->insert({{0, std::int32_t{99}}});
        }, EngineError) << damage.name;
        table.reset();
        EXPECT_TRUE(snapshot(dir.path()) == damaged) << damage.name;
    }
}

// A primary index cut short lost blocks its header still counts: the table keeps its records,
// but takes no edits, which would build on the tree.
TEST(ReadFaults, ACutPrimaryIndexKeepsTheTableFromEdits)
{
    fixture::TempDir dir;
    const auto db = makeOneBlockKeyedTable(dir.path());
    const auto px = dir.path() / "ONEBLOCK.PX";
    ASSERT_TRUE(std::filesystem::exists(px)) << "the fixture's index is named otherwise";
    std::filesystem::resize_file(px, 2048); // its one block gone; a last block cut short inside is left to the checker
    auto table = Table::open(db, {}, true);
    EXPECT_EQ(table->recordCount(), 10);
    EXPECT_NE(table->readOnlyReason().find("kürzer, als ihr Kopf sagt"), std::string::npos) << table->readOnlyReason();
}

INSTANTIATE_TEST_SUITE_P(Tables, ReadFaultTest, testing::ValuesIn(tableCases), [](const auto& info) { return std::string(info.param.name); });

} // namespace
