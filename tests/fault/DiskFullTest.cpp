// A disk that fills up in the middle of a transaction: the transaction fails with
// ErrorKind::DiskFull and leaves the table as it was, without a journal, and the table object
// that failed can go on working.

#include "CrashingFileSystem.h"
#include "Tables.h"

#include "../engine/Fixture.h"

#include "engine/EngineError.h"
#include "engine/storage/Journal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <iterator>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace orvane::engine;
using namespace fault;

namespace {

// From its `full`-th write on, every write that would make a file longer finds no room; what
// fits inside the file is written, as a real disk does.
class FullDisk : public FileSystem {
public:
    explicit FullDisk(std::uint64_t full) : full_(full) {}

    void writeAt(int fd, std::uint64_t offset, std::span<const std::uint8_t> bytes) override
    {
        struct stat st {};
        ::fstat(fd, &st);
        const auto size = static_cast<std::uint64_t>(st.st_size);
        if (++writes_ < full_ || offset + bytes.size() <= size)
            return FileSystem::writeAt(fd, offset, bytes);
        if (offset < size)
            FileSystem::writeAt(fd, offset, bytes.first(static_cast<std::size_t>(size - offset)));
        ++refused_;
        throw EngineError(ErrorKind::DiskFull, pathOf(fd).string() + ": kein Platz auf dem Datenträger");
    }
    int refused() const { return refused_; }

private:
    std::uint64_t full_;
    std::uint64_t writes_ = 0;
    int refused_ = 0;
};

using Case = TableCase;

class DiskFullTest : public testing::TestWithParam<Case> {};

// The disk fills at each write of the transaction in turn, journal writes included. Where a
// later write still needs room the transaction must fail whole; the same table object then
// reads as before and carries out the transaction once there is room again.
TEST_P(DiskFullTest, FillingAtAnyWriteFailsTheWholeTransaction)
{
    fixture::TempDir dir;
    const auto made = GetParam().make(dir.path());
    if (!made)
        GTEST_SKIP() << "corpus not found at " << ORVANE_CORPUS_DIR;
    const auto db = *made;
    const Folder before = snapshot(dir.path());
    CrashingFileSystem counter;
    {
        Installed installed(counter);
        GetParam().edit(*Table::open(db, {}, true));
    }
    const Folder after = snapshot(dir.path());
    const auto writes = std::count_if(counter.steps().begin(), counter.steps().end(),
                                      [](const auto& s) { return s.kind == CrashingFileSystem::Step::Write; });

    int failed = 0;
    for (std::int64_t k = 1; k <= writes; ++k) {
        restore(dir.path(), before);
        auto table = Table::open(db, {}, true);
        FullDisk disk(static_cast<std::uint64_t>(k));
        {
            Installed installed(disk);
            try {
                GetParam().edit(*table);
                EXPECT_EQ(disk.refused(), 0) << "a refused write went unnoticed, disk full at write " << k;
                EXPECT_EQ(compare(snapshot(dir.path()), before, after), "after") << "disk full at write " << k;
                continue;
            } catch (const EngineError& e) {
                EXPECT_EQ(e.kind(), ErrorKind::DiskFull) << e.what();
            }
        }
        ++failed;
        EXPECT_FALSE(table->inTransaction());
        EXPECT_EQ(compare(snapshot(dir.path()), before, after), "before") << "disk full at write " << k;
        ASSERT_NO_THROW(readEverything(*table));
        GetParam().edit(*table);
        EXPECT_EQ(compare(snapshot(dir.path()), before, after), "after") << "retried after the disk was full at write " << k;
    }
    EXPECT_GT(failed, 0);
    std::cout << GetParam().name << ": " << writes << " writes, " << failed << " transactions failed for want of room\n";
}

INSTANTIATE_TEST_SUITE_P(Tables, DiskFullTest, testing::ValuesIn(tableCases), [](const auto& info) { return std::string(info.param.name); });

// The disk fills in the middle of a transaction too large for memory: halfway through each of
// its spills, or as the journal grows before each (the second one finding the first spill's
// pages on disk). The operation that spilled fails, and the journal takes back what was written.
TEST(DiskFull, FillingWhileSpillingFailsTheOperation)
{
    fixture::TempDir dir;
    const auto db = makeSpillingTable(dir.path());
    const auto journal = Journal::pathFor(db);
    const Folder before = snapshot(dir.path());
    CrashingFileSystem counter;
    {
        Installed installed(counter);
        editSpilling(*Table::open(db, {}, true));
    }
    const Folder after = snapshot(dir.path());
    const auto& steps = counter.steps();
    auto spills = tableWriteRuns(steps, journal);
    ASSERT_GE(spills.size(), 3u) << "two spills and the commit";
    spills.pop_back();

    std::vector<std::size_t> fillAt; // step indices
    for (const StepRun& spill : spills) {
        const auto journalWrite = std::find_if(std::make_reverse_iterator(steps.begin() + static_cast<std::ptrdiff_t>(spill.first)), steps.rend(),
                                               [&](const auto& s) { return s.kind == CrashingFileSystem::Step::Write && s.path == journal; });
        ASSERT_NE(journalWrite, steps.rend());
        fillAt.push_back(static_cast<std::size_t>(steps.rend() - journalWrite) - 1);
        fillAt.push_back((spill.first + spill.last) / 2);
    }
    for (const std::size_t at : fillAt) {
        const auto write = std::count_if(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(at) + 1,
                                         [](const auto& s) { return s.kind == CrashingFileSystem::Step::Write; });
        SCOPED_TRACE("disk full from write " + std::to_string(write) + " on, step " + std::to_string(at + 1) + " ("
                     + steps[at].path.filename().string() + ")");
        restore(dir.path(), before);
        auto table = Table::open(db, {}, true);
        FullDisk disk(static_cast<std::uint64_t>(write));
        {
            Installed installed(disk);
            table->begin();
            try {
                changeSpilling(*table);
                ADD_FAILURE() << "no change failed";
            } catch (const EngineError& e) {
                EXPECT_EQ(e.kind(), ErrorKind::DiskFull) << e.what();
            }
        }
        EXPECT_GT(disk.refused(), 0);
        EXPECT_FALSE(table->inTransaction());
        const Folder now = snapshot(dir.path());
        EXPECT_TRUE(now == before) << compare(now, before, after);
        ASSERT_NO_THROW(readEverything(*table));
        editSpilling(*table);
        EXPECT_EQ(compare(snapshot(dir.path()), before, after), "after") << "retried with room on the disk";
    }
}

// The process's file-size limit stands for a full disk, with the system's own file system:
// writes past it fail with EFBIG.
int editUnderFileSizeLimit(const std::filesystem::path& db, rlim_t limit, const Edit& edit)
{
    const pid_t child = ::fork();
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit rl{limit, limit};
        int code = 3;
        try {
            auto table = Table::open(db, {}, true);
            ::setrlimit(RLIMIT_FSIZE, &rl);
            edit(*table);
            code = 2;
        } catch (const EngineError& e) {
            code = e.kind() == ErrorKind::DiskFull ? 0 : 1;
        } catch (...) {
        }
        ::_exit(code);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(DiskFull, AFileSizeLimitFailsTheTransactionAtCommitOrInItsJournal)
{
    struct Limit {
        const char* what;
        std::function<rlim_t(std::uint64_t largest)> limit;
    };
    const Limit limits[] = {
        // Room for the journal, not for the BLOBs the transaction adds to the .MB.
        {"table files", [](std::uint64_t largest) { return static_cast<rlim_t>(largest + 4096); }},
        // Not even room for the journal's first page.
        {"journal", [](std::uint64_t) { return static_cast<rlim_t>(1024); }},
    };
    for (const Limit& l : limits) {
        SCOPED_TRACE(l.what);
        fixture::TempDir dir;
        const auto db = makeUnkeyedTable(dir.path());
        const Folder before = snapshot(dir.path());
        std::uint64_t largest = 0;
        for (const auto& [name, bytes] : before)
            largest = std::max<std::uint64_t>(largest, bytes.size());
        const Edit growing = [](Table& table) {
            table.begin();
            for (std::uint32_t i = 0; i < 8; ++i)
                table.update(i, {{2, pattern(20000, i)}});
            table.commit();
        };
        EXPECT_EQ(editUnderFileSizeLimit(db, l.limit(largest), growing), 0) << "0: DiskFull, 1: another error, 2: no error";
        EXPECT_EQ(snapshot(dir.path()), before);
        EXPECT_FALSE(std::filesystem::exists(Journal::pathFor(db)));
    }
}

} // namespace
