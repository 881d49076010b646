// A disk that fills up in the middle of a transaction: the transaction fails with
// ErrorKind::DiskFull and leaves the table as it was, without a journal, and the table object
// that failed can go on working.

#include "CrashingFileSystem.h"
#include "Tables.h"

#include "../engine/Fixture.h"

#include "engine/EngineError.h"
#include "engine/Journal.h"

#include <gtest/gtest.h>

#include <csignal>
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

struct Case {
    const char* name;
    std::function<std::optional<std::filesystem::path>(const std::filesystem::path&)> make;
    Edit edit;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

const Case cases[] = {
    {"Unkeyed", makeUnkeyedTable, editUnkeyed},
    {"Keyed", makeKeyedTable, editKeyed},
    {"KeyedWithIndex", [](const std::filesystem::path& dir) { return copyCorpusTable(dir, "paradoxdriver/fields/memo.db"); }, editAutoIncMemo},
};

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

INSTANTIATE_TEST_SUITE_P(Tables, DiskFullTest, testing::ValuesIn(cases), [](const auto& info) { return std::string(info.param.name); });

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
