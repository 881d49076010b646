// Orvane processes sharing a table: readers (dump, export, the checker) started while another
// process edits it, and killed editors, must find the table as of one commit, never in
// between; a dry run leaves the files alone; a journal is played back only onto the table it belongs to, wherever the table
// was opened from; odd files where a journal or table is expected never make an open wait.

#include "CrashingFileSystem.h"
#include "Tables.h"

#include "../engine/Fixture.h"

#include "engine/EngineError.h"
#include "engine/storage/Journal.h"
#include "engine/table/EditAccess.h"
#include "engine/check/TableCheck.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <random>
#include <thread>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace orvane::engine;
using namespace fault;
namespace fs = std::filesystem;

namespace {

// One long transaction by the editor process, large enough to spill before its commit.
constexpr const char* Seed = "11";
constexpr const char* Edits = "600";
constexpr const char* MaxBlob = "200000";

pid_t startEditing(const std::filesystem::path& db)
{
    return startEditor(EDIT_DRIVER, db, Seed, Edits, MaxBlob);
}

bool running(pid_t child)
{
    int status = 0;
    return ::waitpid(child, &status, WNOHANG) == 0;
}

// What a tool prints for the table, run as a process of its own; empty when it failed, with
// its reason in `why`.
std::string output(const std::string& tool, const fs::path& db, std::string* why)
{
    const fs::path errors = db.parent_path().parent_path() / (db.parent_path().filename().string() + ".tool-errors");
    std::FILE* pipe = ::popen((tool + " '" + db.string() + "' 2>'" + errors.string() + "'").c_str(), "r");
    std::string out;
    char buffer[65536];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        out.append(buffer, n);
    const int status = ::pclose(pipe);
    if (why) {
        std::ifstream in(errors);
        *why = std::string(std::istreambuf_iterator<char>(in), {});
    }
    fs::remove(errors);
    return status == 0 ? out : std::string();
}

std::string dump(const fs::path& db, std::string* why = nullptr)
{
    return output(std::string(ORVANE_DUMP) + " --blobs", db, why);
}

std::string exported(const fs::path& db, std::string* why = nullptr)
{
    return output(std::string(ORVANE_EXPORT) + " --format jsonl -o -", db, why);
}

TEST(Isolation, ReadersDuringAnEditSeeTheTableBeforeOrAfterIt)
{
    fixture::TempDir dir;
    const fs::path db = makeUnkeyedTable(dir.path());
    const Folder before = snapshot(dir.path());
    const std::string dumpBefore = dump(db), exportBefore = exported(db);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(waitFor(startEditing(db)), 0);
    const auto undisturbed = std::chrono::steady_clock::now() - start;
    const std::string dumpAfter = dump(db), exportAfter = exported(db);
    ASSERT_NE(dumpBefore, dumpAfter);
    ASSERT_NE(exportBefore, exportAfter);
    ASSERT_FALSE(dumpBefore.empty());
    ASSERT_FALSE(exportBefore.empty());

    std::mt19937 random(5);
    std::uniform_int_distribution<std::int64_t> delay(0, std::chrono::duration_cast<std::chrono::microseconds>(undisturbed).count());
    std::map<std::string, int> seen;
    for (int round = 0; round < 16; ++round) {
        restore(dir.path(), before);
        const pid_t editor = startEditing(db);
        const bool kill = round % 2 == 1; // every other editor is killed somewhere in its run
        const auto killAt = std::chrono::steady_clock::now() + std::chrono::microseconds(delay(random));
        int reads = 0;
        do {
            if (kill && std::chrono::steady_clock::now() >= killAt)
                ::kill(editor, SIGKILL);
            // Dump and export take turns as the reader.
            const bool dumping = reads % 2 == 0;
            std::string why;
            const std::string now = dumping ? dump(db, &why) : exported(db, &why);
            const std::string& was = dumping ? dumpBefore : exportBefore;
            const std::string& will = dumping ? dumpAfter : exportAfter;
            // A reader may fail clearly only when it met the journal of an editor just killed.
            EXPECT_TRUE((kill && now.empty()) || now == was || now == will)
                << "round " << round << ": " << (dumping ? "a dump" : "an export") << " mixed two states or failed: " << why;
            const CheckReport report = checkTable(db);
            for (const std::string& problem : report.problems)
                ADD_FAILURE() << "round " << round << ": the checker saw " << problem;
            ++seen[now.empty() ? "refused" : now == was ? "before" : now == will ? "after" : "mixed"];
            ++reads;
        } while (running(editor));
        waitFor(editor);
        // Once the editor is gone, a reader finds one state or the other, a killed edit rolled back.
        const std::string last = dump(db);
        EXPECT_TRUE(last == dumpBefore || last == dumpAfter) << "round " << round;
        EXPECT_FALSE(fs::exists(Journal::pathFor(db)));
    }
    for (const auto& [what, count] : seen)
        std::cout << count << " x " << what << '\n';
}

// A dry run of a transaction far past the spill threshold keeps it in memory: the table's
// bytes and times stay as they were, and no journal appears beside it.
TEST(Isolation, ADryRunWritesNothingWhileItHoldsMoreThanASpill)
{
    fixture::TempDir dir;
    const fs::path db = makeUnkeyedTable(dir.path());
    const Folder before = snapshot(dir.path());
    struct stat was {};
    ASSERT_EQ(::stat(db.c_str(), &was), 0);
    auto table = Table::open(db, {}, true);
    table->beginDryRun();
    for (std::uint32_t i = 0; i < 12; ++i) // twelve BLOBs of 1 MiB: past the 8 MiB that make a transaction spill
        table->insert({{0, static_cast<std::int32_t>(5000 + i)}, {2, pattern(1u << 20, i)}});
    EXPECT_EQ(table->recordCount(), 42);
    EXPECT_FALSE(fs::exists(Journal::pathFor(db)));
    EXPECT_TRUE(snapshot(dir.path()) == before);
    EXPECT_THROW(table->commit(), EngineError);
    EXPECT_FALSE(table->inTransaction());
    EXPECT_EQ(table->recordCount(), 30);
    table.reset();
    struct stat now {};
    ASSERT_EQ(::stat(db.c_str(), &now), 0);
    EXPECT_EQ(now.st_mtim.tv_sec, was.st_mtim.tv_sec);
    EXPECT_EQ(now.st_mtim.tv_nsec, was.st_mtim.tv_nsec);
    EXPECT_TRUE(snapshot(dir.path()) == before);
}

// An editor opened through a symbolic link and killed: its journal lies beside the real table,
// so that opening the real path rolls it back, and nothing is left beside the link.
TEST(Isolation, AnEditThroughALinkIsRecoveredThroughTheRealPath)
{
    fixture::TempDir dir, links;
    const fs::path db = makeUnkeyedTable(dir.path());
    const Folder before = snapshot(dir.path());
    const fs::path link = links.path() / "LINK.DB";
    fs::create_symlink(db, link);
    ASSERT_EQ(waitFor(startEditing(link)), 0);
    const Folder after = snapshot(dir.path());
    ASSERT_NE(before, after);

    std::mt19937 random(9);
    int interrupted = 0;
    for (int round = 0; round < 20 && interrupted < 3; ++round) {
        restore(dir.path(), before);
        // Killed at a random moment once its journal is there, however slowly it starts.
        const pid_t editor = startEditing(link);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!fs::exists(Journal::pathFor(db)) && running(editor) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 30)(random)));
        ::kill(editor, SIGKILL);
        waitFor(editor);
        EXPECT_FALSE(fs::exists(Journal::pathFor(link))) << "a journal beside the link";
        if (fs::exists(Journal::pathFor(db)))
            ++interrupted;
        auto table = Table::open(db, {}, true);
        readEverything(*table);
        table.reset();
        const std::string state = compare(snapshot(dir.path()), before, after);
        EXPECT_TRUE(state == "before" || state == "after") << state;
    }
    EXPECT_GT(interrupted, 0) << "no kill left a journal to recover";
}

// A journal left by an interrupted edit, then an older copy of the table put in its place: the
// journal is not played back onto the copy, the table opens read-only and says why, and the
// checker reports it.
TEST(Isolation, AJournalIsNeverPlayedBackOntoAnotherTable)
{
    fixture::TempDir dir;
    const fs::path db = makeUnkeyedTable(dir.path());
    const Folder older = snapshot(dir.path());
    {
        auto table = Table::open(db, {}, true);
        editUnkeyed(*table); // a committed change: the table the journal will belong to
    }
    // The next edit dies with every table page written and its journal still there.
    {
        CrashingFileSystem counter;
        Installed installed(counter);
        const Folder current = snapshot(dir.path());
        auto table = Table::open(db, {}, true);
        table->begin();
        table->update(0, {{1, std::string("wird zurückgenommen")}});
        table->commit();
        table.reset();
        const std::size_t steps = counter.steps().size();
        restore(dir.path(), current);
        CrashingFileSystem crashing(steps - 2); // before the journal's removal
        Installed again(crashing);
        auto doomed = Table::open(db, {}, true);
        doomed->begin();
        doomed->update(0, {{1, std::string("wird zurückgenommen")}});
        EXPECT_THROW(doomed->commit(), SimulatedCrash);
        doomed.reset();
        crashing.settle(CrashingFileSystem::Loss::ProcessKill);
    }
    const fs::path journal = Journal::pathFor(db);
    ASSERT_TRUE(fs::exists(journal));
    Folder copied = older; // the older copy, the journal beside it
    copied[journal.filename().string()] = snapshot(dir.path()).at(journal.filename().string());
    restore(dir.path(), copied);

    auto table = Table::open(db, {}, true);
    EXPECT_NE(table->readOnlyReason().find(journal.filename().string()), std::string::npos) << table->readOnlyReason();
    // Readers read the table as it is, and are told: the files may be an edit cut short.
    EXPECT_EQ(table->recordCount(), 30);
    ASSERT_EQ(table->warnings().size(), 1u);
    EXPECT_NE(table->warnings().front().find(journal.filename().string()), std::string::npos) << table->warnings().front();
    table.reset();
    const CheckReport report = checkTable(db);
    ASSERT_FALSE(report.problems.empty());
    EXPECT_NE(report.problems.front().find("gehört nicht zu dieser Tabelle"), std::string::npos) << report.problems.front();
    EXPECT_TRUE(snapshot(dir.path()) == copied) << "the journal was played back onto the copy";

    // Without the journal the copy is an ordinary table again.
    fs::remove(journal);
    EXPECT_EQ(Table::open(db, {}, true)->readOnlyReason(), "");
}

// An editor that spilled part of its transaction into the table and died, and a process that
// holds the table's EDIT lock at the worst moment, as another Orvane opening the table or a
// recovery does. Readers must not take that lock for the dead editor's: each read finds the
// table as before the edit, waits, or refuses; never the half-written files.
TEST(Isolation, ADeadEditorsSpilledTableIsNeverReadWhileAnotherHoldsTheEditLock)
{
    fixture::TempDir dir;
    const fs::path db = makeSpillingTable(dir.path());
    const Folder before = snapshot(dir.path());
    const std::vector<Row> original = [&] {
        auto table = Table::open(db);
        return rows(*table);
    }();
    const std::string dumpBefore = dump(db);
    ASSERT_FALSE(dumpBefore.empty());
    auto early = Table::open(db); // a reader that opened the table before the edit
    ASSERT_EQ(rows(*early), original);

    // The editor: spills, then dies without a word.
    const pid_t editor = ::fork();
    if (editor == 0) {
        auto table = Table::open(db, {}, true);
        table->begin();
        changeSpilling(*table);
        ::_exit(0);
    }
    ASSERT_EQ(waitFor(editor), 0);
    ASSERT_TRUE(fs::exists(Journal::pathFor(db)));
    ASSERT_FALSE(snapshot(dir.path()) == before) << "the editor should have written into the table";
    const Folder torn = snapshot(dir.path());

    // The lock holder: takes EDIT, says whether it has it, and keeps it until told to let go.
    // Nobody else tries the lock meanwhile, so the holder cannot lose it to a probe.
    int go[2];
    int ready[2];
    ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        ::close(go[1]);
        ::close(ready[0]);
        auto lock = TableLock::tryTake(db);
        const char taken = lock ? '1' : '0';
        [[maybe_unused]] const auto written = ::write(ready[1], &taken, 1);
        char c = 0;
        [[maybe_unused]] const auto n = ::read(go[0], &c, 1);
        ::_exit(lock ? 0 : 1);
    }
    ::close(go[0]);
    ::close(ready[1]);
    char taken = 0;
    ASSERT_EQ(::read(ready[0], &taken, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(taken, '1') << "the holder could not take the table's EDIT lock";

    // While it holds EDIT: readers wait and then refuse; nothing is read, nothing written.
    DataLock::setPatience(std::chrono::milliseconds(300));
    EXPECT_THROW(Table::open(db), EngineError);
    EXPECT_THROW(rows(*early), EngineError);
    EXPECT_TRUE(snapshot(dir.path()) == torn);

    // A reader that began waiting meanwhile finds the table as before, once the holder is gone.
    DataLock::setPatience(std::chrono::milliseconds(10'000));
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ::close(go[1]);
    });
    std::string why;
    EXPECT_EQ(dump(db, &why), dumpBefore) << why;
    release.join();
    EXPECT_EQ(waitFor(holder), 0);
    EXPECT_EQ(rows(*early), original);
    EXPECT_TRUE(compare(snapshot(dir.path()), before, before) == "before");
    DataLock::setPatience(std::chrono::milliseconds(60'000));
}

// A reader that waits in vain for a writer ends with its message and its own exit status, never
// with an abort.
TEST(Isolation, AReaderThatWaitsInVainSaysSo)
{
    fixture::TempDir dir;
    const fs::path db = makeUnkeyedTable(dir.path());
    DataLock writing(db, true);
    ASSERT_TRUE(writing.tryAcquire());
    for (const std::string tool : {std::string(ORVANE_DUMP), std::string(ORVANE_EXPORT) + " --format jsonl -o -"}) {
        const fs::path errors = dir.path() / "errors";
        const int status = std::system(("ORVANE_LOCK_WAIT=0.2 " + tool + " '" + db.string() + "' >/dev/null 2>'" + errors.string() + "'").c_str());
        ASSERT_TRUE(WIFEXITED(status)) << tool;
        EXPECT_EQ(WEXITSTATUS(status), 1) << tool;
        std::ifstream in(errors);
        const std::string message(std::istreambuf_iterator<char>(in), {});
        EXPECT_NE(message.find("wird gerade von einem anderen Orvane geändert"), std::string::npos) << tool << ": " << message;
        fs::remove(errors);
    }
}

// A FIFO where the journal or the table is expected: the open answers at once.
TEST(Isolation, AFifoNeverMakesAnOpenWait)
{
    fixture::TempDir dir;
    const fs::path db = makeUnkeyedTable(dir.path());
    ASSERT_EQ(::mkfifo(Journal::pathFor(db).c_str(), 0600), 0);
    auto table = Table::open(db, {}, true);
    EXPECT_NE(table->readOnlyReason().find("keine gewöhnliche Datei"), std::string::npos) << table->readOnlyReason();
    EXPECT_EQ(table->recordCount(), 30);
    table.reset();

    const fs::path fifo = dir.path() / "ROHR.DB";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const bool editing : {false, true}) {
        try {
            Table::open(fifo, {}, editing);
            ADD_FAILURE() << "a FIFO opened as a table";
        } catch (const EngineError& e) {
            EXPECT_NE(std::string(e.what()).find("keine gewöhnliche Datei"), std::string::npos) << e.what();
        }
    }
}

} // namespace
