// A transaction too large to hold in memory writes its pages to the table files before it
// commits. Rolled back, it must still leave every file as it was, and the table object that
// rolled it back must not see anything of it.

#include "CrashingFileSystem.h"
#include "Tables.h"

#include "../engine/Fixture.h"

#include "engine/storage/Journal.h"
#include "engine/table/EditAccess.h"
#include "engine/EngineError.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <thread>

using namespace orvane::engine;
using namespace fault;

namespace {

// "" when equal, else the first record that differs; BLOBs of megabytes are not printed.
std::string difference(const std::vector<Row>& now, const std::vector<Row>& wanted)
{
    if (now.size() != wanted.size())
        return std::to_string(now.size()) + " records instead of " + std::to_string(wanted.size());
    for (std::size_t i = 0; i < now.size(); ++i)
        if (now[i] != wanted[i])
            return "record " + std::to_string(i + 1) + " differs";
    return "";
}

TEST(Spill, RollingBackASpilledTransactionRestoresEveryFile)
{
    fixture::TempDir dir;
    const auto db = makeSpillingTable(dir.path());
    const auto journal = Journal::pathFor(db);
    const Folder before = snapshot(dir.path());
    auto table = Table::open(db, {}, true);
    const std::vector<Row> original = rows(*table);
    const std::vector<Row> changed = changedSpilling(original);
    ASSERT_NE(difference(changed, original), "");

    CrashingFileSystem watcher; // never crashes; it only records what reaches the disk
    {
        Installed installed(watcher);
        table->begin();
        changeSpilling(*table);
        const auto& steps = watcher.steps();
        const auto spills = tableWriteRuns(steps, journal);
        ASSERT_GE(spills.size(), 2u) << "the transaction should have spilled twice";
        for (const StepRun& spill : spills) {
            // The journal's last step before the spill made it durable.
            auto last = std::find_if(std::make_reverse_iterator(steps.begin() + static_cast<std::ptrdiff_t>(spill.first)), steps.rend(),
                                     [&](const auto& s) { return s.path == journal; });
            ASSERT_NE(last, steps.rend());
            EXPECT_EQ(last->kind, CrashingFileSystem::Step::Sync) << "spill at step " << spill.first + 1;
        }
        // The space of both 3 MiB BLOBs the table had was written over, so their bytes are in the journal.
        EXPECT_GT(std::filesystem::file_size(journal), std::uintmax_t{6} << 20);
        // Read back through the fresh pages on disk and the ones still held.
        EXPECT_EQ(difference(rows(*table), changed), "") << "inside the transaction";
        table->rollback();
    }
    EXPECT_FALSE(table->inTransaction());
    EXPECT_FALSE(std::filesystem::exists(journal));
    const Folder now = snapshot(dir.path());
    EXPECT_TRUE(now == before) << compare(now, before, {}); // the time of the last change included
    EXPECT_EQ(difference(rows(*table), original), "") << "after the rollback";
    ASSERT_NO_THROW(readEverything(*table));

    editSpilling(*table);
    EXPECT_EQ(difference(rows(*table), changed), "") << "committed by the same table object";
    table.reset();
    auto reopened = Table::open(db);
    EXPECT_EQ(difference(rows(*reopened), changed), "") << "reopened";
    EXPECT_NO_THROW(readEverything(*reopened));
    EXPECT_FALSE(std::filesystem::exists(journal));
}

// A reader holding the table when a transaction outgrows memory: the editor waits for it, as a
// commit does, instead of piling its pages up; a reader that never lets go makes the change
// fail whole, with the usual message, rather than the memory run out.
TEST(Spill, AnEditorDueToSpillWaitsForTheReader)
{
    fixture::TempDir dir;
    const auto db = makeSpillingTable(dir.path());
    auto reader = Table::open(db);
    const std::vector<Row> original = rows(*reader);
    DataLock::setPatience(std::chrono::milliseconds(200));
    {
        const Snapshot held = reader->snapshot();
        auto table = Table::open(db, {}, true);
        table->begin();
        try {
            changeSpilling(*table);
            ADD_FAILURE() << "the transaction grew past a spill while a reader held the table";
        } catch (const EngineError& e) {
            EXPECT_NE(std::string(e.what()).find("gerade von einem anderen Orvane gelesen"), std::string::npos) << e.what();
        }
        EXPECT_FALSE(table->inTransaction());
    }
    EXPECT_EQ(difference(rows(*reader), original), "");

    DataLock::setPatience(std::chrono::milliseconds(10'000));
    std::optional<Snapshot> held(reader->snapshot());
    std::thread letGo([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        held.reset();
    });
    auto table = Table::open(db, {}, true);
    editSpilling(*table);
    letGo.join();
    EXPECT_EQ(difference(rows(*reader), changedSpilling(original)), "");
    DataLock::setPatience(std::chrono::milliseconds(60'000));
}

} // namespace
