// A transaction is cut short at every step it takes on the disk, in every way a machine can
// die there; reopening the table must then find it exactly as it was before the transaction
// or exactly as the transaction left it, and which of the two follows from where it died.

#include "CrashingFileSystem.h"
#include "Tables.h"

#include "../engine/Fixture.h"

#include "engine/EngineError.h"
#include "engine/storage/Journal.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

using namespace orvane::engine;
using namespace fault;
using Loss = CrashingFileSystem::Loss;
using Tear = CrashingFileSystem::Tear;

namespace {

using Case = TableCase;

struct Way {
    Loss loss;
    Tear tear;
};

// Tears only matter for a write; a power loss takes every torn write back with the rest.
const Way ways[] = {
    {Loss::ProcessKill, Tear::None}, {Loss::ProcessKill, Tear::Half}, {Loss::ProcessKill, Tear::RandomPrefix},
    {Loss::PowerLoss, Tear::None},   {Loss::PowerLoss, Tear::Half},   {Loss::Reordered, Tear::RandomPrefix},
    {Loss::Reordered, Tear::None},
};

const char* nameOf(Loss loss)
{
    return loss == Loss::ProcessKill ? "process killed" : loss == Loss::PowerLoss ? "power lost" : "writes reordered";
}

// A table, a transaction on it, and what it leaves behind without a crash.
class Crashes : public testing::Test {
protected:
    void prepare(const Case& c)
    {
        edit = c.edit;
        auto made = c.make(dir.path());
        if (!made)
            GTEST_SKIP() << "corpus not found at " << ORVANE_CORPUS_DIR;
        db = *made;
        before = snapshot(dir.path());
        CrashingFileSystem counter;
        {
            Installed installed(counter);
            auto table = Table::open(db, {}, true);
            edit(*table);
        }
        steps = counter.steps();
        after = snapshot(dir.path());
        ASSERT_NE(before, after);
        auto table = Table::open(db);
        ASSERT_NO_THROW(readEverything(*table));
        for (std::size_t i = 0; i < steps.size(); ++i)
            if (steps[i].kind == CrashingFileSystem::Step::Remove && steps[i].path == Journal::pathFor(db))
                commitPoint = i + 1;
        ASSERT_GT(commitPoint, 0u) << "the transaction never removed its journal";
        ASSERT_EQ(commitPoint + 1, steps.size()) << "the folder's sync should be the last step";
    }

    // Runs the transaction until the file system dies at step `k`.
    void crashAt(std::uint64_t k, CrashingFileSystem& fs)
    {
        Installed installed(fs);
        std::unique_ptr<Table> table;
        try {
            table = Table::open(db, {}, true);
            edit(*table);
            ADD_FAILURE() << "no crash at step " << k;
        } catch (const SimulatedCrash&) {
        }
        table.reset(); // its handlers must not get anything more to the disk
    }

    // Opens the table as the next Orvane would and says which state it finds.
    std::string reopen()
    {
        std::unique_ptr<Table> table;
        try {
            table = Table::open(db, {}, true);
            readEverything(*table);
        } catch (const std::exception& e) {
            return std::string("unreadable: ") + e.what();
        }
        table.reset();
        return compare(snapshot(dir.path()), before, after);
    }

    // Crashes the transaction at step k in the given way and says what the next open finds.
    std::string crashed(std::uint64_t k, Way way)
    {
        restore(dir.path(), before);
        CrashingFileSystem fs(k, way.tear, static_cast<std::uint32_t>(k));
        crashAt(k, fs);
        fs.settle(way.loss);
        return reopen();
    }
    std::string describe(std::uint64_t k, Way way) const
    {
        return "crash at step " + std::to_string(k) + " of " + std::to_string(steps.size()) + " (" + steps[k - 1].path.filename().string()
            + "), " + nameOf(way.loss) + ", tear " + std::to_string(static_cast<int>(way.tear));
    }

    // What a process killed at step k leaves for recovery, and the steps recovering from it takes.
    void interruptAt(std::uint64_t k)
    {
        restore(dir.path(), before);
        CrashingFileSystem first(k);
        crashAt(k, first);
        first.settle(Loss::ProcessKill);
        interrupted = snapshot(dir.path());
        ASSERT_TRUE(interrupted.contains(Journal::pathFor(db).filename().string()));
        CrashingFileSystem counter;
        {
            Installed installed(counter);
            Table::open(db, {}, true);
        }
        recoverySteps = counter.steps().size();
        ASSERT_GT(recoverySteps, 3u);
    }
    // Crashes that recovery at its step j and says what the next open finds.
    std::string recoveryCrashed(std::uint64_t j, Loss loss)
    {
        restore(dir.path(), interrupted);
        CrashingFileSystem second(j, Tear::RandomPrefix, static_cast<std::uint32_t>(j));
        {
            Installed installed(second);
            EXPECT_THROW(Table::open(db, {}, true), SimulatedCrash);
        }
        second.settle(loss);
        return reopen();
    }

    // Where a crash at step k must leave the table once it is reopened.
    std::string expected(std::uint64_t k, Loss loss) const
    {
        const bool journalGone = k > commitPoint || (k == commitPoint && loss == Loss::ProcessKill);
        return journalGone ? "after" : "before";
    }

    Edit edit;
    fixture::TempDir dir;
    std::filesystem::path db;
    Folder before, after;
    std::vector<CrashingFileSystem::Step> steps;
    std::uint64_t commitPoint = 0;
    Folder interrupted;
    std::uint64_t recoverySteps = 0;
};

class CrashTest : public Crashes, public testing::WithParamInterface<Case> {
protected:
    void SetUp() override { prepare(GetParam()); }
};

TEST_P(CrashTest, EveryStepOfTheTransactionRecoversToBeforeOrAfter)
{
    int tried = 0;
    for (std::uint64_t k = 1; k <= steps.size(); ++k)
        for (const Way& way : ways) {
            if (way.tear != Tear::None && steps[k - 1].kind != CrashingFileSystem::Step::Write)
                continue;
            EXPECT_EQ(crashed(k, way), expected(k, way.loss)) << describe(k, way);
            ++tried;
        }
    RecordProperty("crashes", tried);
    std::cout << GetParam().name << ": " << steps.size() << " steps, " << tried << " crashes\n";
}

// The folder's sync after the journal's removal fails: past the commit point the change stands,
// and the commit says so by an error of its own kind, not as one that wrote nothing; the table
// object reads the change. Only a power loss before the folder is synced would bring the
// journal back, and the change would be rolled back on the next open.
TEST_P(CrashTest, AFolderSyncFailingPastTheCommitPointLeavesTheChange)
{
    restore(dir.path(), before);
    CrashingFileSystem fs;
    fs.failFolderSyncAt(steps.size());
    {
        Installed installed(fs);
        const auto table = Table::open(db, {}, true);
        try {
            edit(*table);
            ADD_FAILURE() << "the folder's sync did not fail";
        } catch (const EngineError& e) {
            EXPECT_EQ(e.kind(), ErrorKind::NotDurable) << e.what();
            EXPECT_TRUE(std::string(e.what()).starts_with(dir.path().string() + ": Ordner kann nicht gesichert werden; die Änderung steht"))
                << e.what();
        }
        EXPECT_FALSE(table->inTransaction());
        EXPECT_NO_THROW(readEverything(*table));
    }
    EXPECT_EQ(compare(snapshot(dir.path()), before, after), "after");
    fs.settle(Loss::PowerLoss);
    EXPECT_EQ(reopen(), "before");
}

// The recovery itself is cut short at each of its steps, after a crash that left the most to
// undo: every table page written, the journal not yet removed.
TEST_P(CrashTest, ACrashDuringRecoveryIsRecoveredFromOnTheNextOpen)
{
    ASSERT_NO_FATAL_FAILURE(interruptAt(commitPoint - 1));
    int tried = 0;
    for (const Loss loss : {Loss::ProcessKill, Loss::PowerLoss, Loss::Reordered})
        for (std::uint64_t j = 1; j <= recoverySteps; ++j) {
            EXPECT_EQ(recoveryCrashed(j, loss), "before") << "recovery crashed at its step " << j << " of " << recoverySteps << ", " << nameOf(loss);
            ++tried;
        }
    std::cout << GetParam().name << ": " << tried << " crashes during recovery\n";
}

INSTANTIATE_TEST_SUITE_P(Tables, CrashTest, testing::ValuesIn(tableCases), [](const auto& info) { return std::string(info.param.name); });

// A transaction that spills takes thousands of steps, too many to crash at each in every way:
// the first and last steps, both ends of each spill and a seeded sample in between, each in one
// of the ways in turn.
class SpillCrashTest : public Crashes {
protected:
    void SetUp() override
    {
        prepare({"Spilling", [](const std::filesystem::path& dir) { return std::optional(makeSpillingTable(dir)); }, editSpilling});
        if (HasFatalFailure())
            return;
        spills = tableWriteRuns(steps, Journal::pathFor(db));
        ASSERT_GE(spills.size(), 3u) << "two spills and the commit";
        spills.pop_back();
    }

    // `edge` steps at either end of 1..n, `inside` more between them drawn with a fixed seed,
    // and `extra`; in order, each once.
    static std::vector<std::uint64_t> sample(std::uint64_t n, std::uint64_t edge, int inside, std::vector<std::uint64_t> extra)
    {
        std::set<std::uint64_t> chosen(extra.begin(), extra.end());
        for (std::uint64_t k = 1; k <= std::min(edge, n); ++k) {
            chosen.insert(k);
            chosen.insert(n + 1 - k);
        }
        std::mt19937 random(Seed);
        std::uniform_int_distribution<std::uint64_t> between(1, n);
        for (int i = 0; i < inside; ++i)
            chosen.insert(between(random));
        return {chosen.begin(), chosen.end()};
    }

    static constexpr std::uint32_t Seed = 20240611;
    std::vector<StepRun> spills;
};

TEST_F(SpillCrashTest, SampledStepsRecoverToBeforeOrAfter)
{
    std::vector<std::uint64_t> ends;
    for (const StepRun& spill : spills)
        for (const std::size_t i : {spill.first - 1, spill.first, spill.last, spill.last + 1})
            ends.push_back(i + 1); // 1-based: the journal's sync, the spill's first and last write, what follows
    const auto chosen = sample(steps.size(), 10, 28, ends);
    std::size_t turn = 0;
    for (const std::uint64_t k : chosen) {
        Way way = ways[turn++ % std::size(ways)];
        if (steps[k - 1].kind != CrashingFileSystem::Step::Write)
            way.tear = Tear::None;
        EXPECT_EQ(crashed(k, way), expected(k, way.loss)) << describe(k, way);
    }
    std::cout << steps.size() << " steps, spills at";
    for (const StepRun& spill : spills)
        std::cout << ' ' << spill.first + 1 << '-' << spill.last + 1;
    std::cout << ", " << chosen.size() << " crashes\n";
}

// The journal left by a process killed right after the last spill: table files hold spilled
// pages over space the table had used and past its old ends.
TEST_F(SpillCrashTest, ACrashDuringItsRecoveryIsRecoveredFromOnTheNextOpen)
{
    ASSERT_NO_FATAL_FAILURE(interruptAt(spills.back().last + 1));
    const auto chosen = sample(recoverySteps, 5, 8, {});
    const Loss losses[] = {Loss::ProcessKill, Loss::PowerLoss, Loss::Reordered};
    std::size_t turn = 0;
    for (const std::uint64_t j : chosen) {
        const Loss loss = losses[turn++ % std::size(losses)];
        EXPECT_EQ(recoveryCrashed(j, loss), "before") << "recovery crashed at its step " << j << " of " << recoverySteps << ", " << nameOf(loss);
    }
    std::cout << recoverySteps << " recovery steps, " << chosen.size() << " crashes\n";
}

} // namespace
