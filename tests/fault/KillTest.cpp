// A process editing a table is killed at random moments; whatever it was doing, the next
// open finds the table exactly as it was before the transaction or exactly as after it.

#include "Tables.h"

#include "../engine/Fixture.h"

#include "engine/storage/Journal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <random>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

using namespace orvane::engine;
using namespace fault;

namespace {

// One undisturbed run of the editor yields the "after" files and a duration, and each later run
// starts from the restored "before" files and is killed within that time. Seed, edit count and
// blob limit stay the same throughout, since a killed run is judged against the files the first
// one left.
constexpr const char* Seed = "7";
constexpr const char* Edits = "150";
constexpr const char* MaxBlob = "60000";

pid_t startEditing(const std::filesystem::path& db)
{
    return startEditor(EDIT_DRIVER, db, Seed, Edits, MaxBlob);
}

TEST(Kill, AKilledEditLeavesTheTableBeforeOrAfterItsTransaction)
{
    fixture::TempDir dir;
    const auto db = makeUnkeyedTable(dir.path());
    const Folder before = snapshot(dir.path());

    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(waitFor(startEditing(db)), 0);
    const auto undisturbed = std::chrono::steady_clock::now() - start;
    const Folder after = snapshot(dir.path());
    ASSERT_NE(before, after);

    // Kills spread over the whole run, startup and exit included.
    std::mt19937 random(20240611);
    // Both ends are possible: 0 kills at once, the maximum may come after the editor has finished.
    std::uniform_int_distribution<std::int64_t> delay(0, std::chrono::duration_cast<std::chrono::microseconds>(undisturbed).count());
    std::map<std::string, int> outcomes;
    for (int i = 0; i < 50; ++i) {
        restore(dir.path(), before);
        const pid_t child = startEditing(db);
        std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
        ::kill(child, SIGKILL);
        const int status = waitFor(child);
        // A kill that comes too late leaves status 0; one that lands gives 128 + 9 = 137.
        ASSERT_TRUE(status == 0 || status == 128 + SIGKILL) << "the editor failed: " << status;
        // Looked up before the table is opened, because opening it for editing rolls the journal
        // back.
        const bool journal = std::filesystem::exists(Journal::pathFor(db));
        std::string outcome;
        try {
            auto table = Table::open(db, {}, true);
            readEverything(*table);
            // Closed first, so that the snapshot shows what recovery and closing left on disk.
            table.reset();
            outcome = compare(snapshot(dir.path()), before, after);
        } catch (const std::exception& e) {
            // Kept as an outcome, so the remaining rounds still run and the tally counts it.
            outcome = std::string("unreadable: ") + e.what();
        }
        EXPECT_TRUE(outcome == "before" || outcome == "after") << "kill " << i + 1 << ": " << outcome;
        ++outcomes[outcome + (status == 0 ? " (finished)" : journal ? " (killed, journal left)" : " (killed)")];
    }
    for (const auto& [outcome, count] : outcomes)
        std::cout << count << " x " << outcome << '\n';
}

} // namespace
