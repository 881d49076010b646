// A transaction is cut short at every step it takes on the disk, in every way a machine can
// die there; reopening the table must then find it exactly as it was before the transaction
// or exactly as the transaction left it, and which of the two follows from where it died.

#include "CrashingFileSystem.h"
#include "Tables.h"

#include "../engine/Fixture.h"

#include "engine/Journal.h"

#include <gtest/gtest.h>

#include <random>

using namespace orvane::engine;
using namespace fault;
using Loss = CrashingFileSystem::Loss;
using Tear = CrashingFileSystem::Tear;

namespace {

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

class CrashTest : public testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        auto made = GetParam().make(dir.path());
        if (!made)
            GTEST_SKIP() << "corpus not found at " << ORVANE_CORPUS_DIR;
        db = *made;
        before = snapshot(dir.path());
        CrashingFileSystem counter;
        {
            Installed installed(counter);
            auto table = Table::open(db, {}, true);
            GetParam().edit(*table);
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
            GetParam().edit(*table);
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

    // Where a crash at step k must leave the table once it is reopened.
    std::string expected(std::uint64_t k, Loss loss) const
    {
        const bool journalGone = k > commitPoint || (k == commitPoint && loss == Loss::ProcessKill);
        return journalGone ? "after" : "before";
    }

    fixture::TempDir dir;
    std::filesystem::path db;
    Folder before, after;
    std::vector<CrashingFileSystem::Step> steps;
    std::uint64_t commitPoint = 0;
};

TEST_P(CrashTest, EveryStepOfTheTransactionRecoversToBeforeOrAfter)
{
    int tried = 0;
    for (std::uint64_t k = 1; k <= steps.size(); ++k)
        for (const Way& way : ways) {
            if (way.tear != Tear::None && steps[k - 1].kind != CrashingFileSystem::Step::Write)
                continue;
            restore(dir.path(), before);
            CrashingFileSystem fs(k, way.tear, static_cast<std::uint32_t>(k));
            crashAt(k, fs);
            fs.settle(way.loss);
            EXPECT_EQ(reopen(), expected(k, way.loss))
                << "crash at step " << k << " of " << steps.size() << " (" << steps[k - 1].path.filename() << "), "
                << nameOf(way.loss) << ", tear " << static_cast<int>(way.tear);
            ++tried;
        }
    RecordProperty("crashes", tried);
    std::cout << GetParam().name << ": " << steps.size() << " steps, " << tried << " crashes\n";
}

// The recovery itself is cut short at each of its steps, after a crash that left the most to
// undo: every table page written, the journal not yet removed.
TEST_P(CrashTest, ACrashDuringRecoveryIsRecoveredFromOnTheNextOpen)
{
    // The state to recover from, and the steps recovering from it takes.
    restore(dir.path(), before);
    CrashingFileSystem first(commitPoint - 1);
    crashAt(commitPoint - 1, first);
    first.settle(Loss::ProcessKill);
    const Folder interrupted = snapshot(dir.path());
    ASSERT_TRUE(interrupted.contains(Journal::pathFor(db).filename().string()));
    CrashingFileSystem counter;
    {
        Installed installed(counter);
        Table::open(db, {}, true);
    }
    const std::uint64_t recoverySteps = counter.steps().size();
    ASSERT_GT(recoverySteps, 3u);

    int tried = 0;
    for (const Loss loss : {Loss::ProcessKill, Loss::PowerLoss, Loss::Reordered})
        for (std::uint64_t j = 1; j <= recoverySteps; ++j) {
            restore(dir.path(), interrupted);
            CrashingFileSystem second(j, Tear::RandomPrefix, static_cast<std::uint32_t>(j));
            {
                Installed installed(second);
                EXPECT_THROW(Table::open(db, {}, true), SimulatedCrash);
            }
            second.settle(loss);
            EXPECT_EQ(reopen(), "before") << "recovery crashed at its step " << j << " of " << recoverySteps << ", " << nameOf(loss);
            ++tried;
        }
    std::cout << GetParam().name << ": " << tried << " crashes during recovery\n";
}

INSTANTIATE_TEST_SUITE_P(Tables, CrashTest, testing::ValuesIn(cases), [](const auto& info) { return std::string(info.param.name); });

} // namespace
