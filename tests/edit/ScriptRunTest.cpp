// orvane-edit's runs in this process, under a file system that fails where a program run as a
// process of its own cannot be made to fail.
#include "EditTables.h"
#include "Fixture.h"

#include "engine/format/CodePage.h"
#include "engine/storage/Journal.h"
#include "tests/fault/CrashingFileSystem.h"
#include "tools/edit/ScriptRun.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace orvane::engine;
using namespace orvane::edit;
using namespace edittest;
namespace fs = std::filesystem;

namespace {

struct Outcome {
    int status;
    std::string output, errors;
};

// Runs `script` on a new KEYED.DB in `dir` under `files`.
Outcome run(const fs::path& dir, const std::string& script, bool keepGoing, FileSystem& files)
{
    const fs::path db = writeKeyed(dir);
    const fault::Installed installed(files);
    const auto table = Table::open(db, {}, true);
    const CodePage codePage(table->codePage());
    EditScript edits(*table, codePage);
    std::istringstream lines(script);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = keepGoing ? applyEachLine(*table, edits, lines, false) : applyWhole(*table, edits, lines, false);
    const std::string output = testing::internal::GetCapturedStdout();
    return {status, output, testing::internal::GetCapturedStderr()};
}

// The folder's sync after the journal's removal fails: the changes are in the table, and the
// run says so, with exit status 4, never with the status of a run that wrote nothing. Under
// --keep-going it ends there.
TEST(ScriptRun, ACommitNotMadeDurableIsToldApartFromOneNotWritten)
{
    const std::string script = R"({"op":"insert","values":{"Code":"D4"}})" "\n" R"({"op":"insert","values":{"Code":"E5"}})" "\n";
    for (const bool keepGoing : {false, true}) {
        SCOPED_TRACE(keepGoing ? "--keep-going" : "all lines at once");
        // The step of the first commit's folder sync, found by a run that counts them.
        const fixture::TempDir counted;
        fault::CrashingFileSystem counter;
        ASSERT_EQ(run(counted.path(), script, keepGoing, counter).status, ExitApplied);
        const std::vector<fault::CrashingFileSystem::Step>& steps = counter.steps();
        std::uint64_t folderSync = 0;
        for (std::size_t i = 1; i < steps.size() && folderSync == 0; ++i)
            if (steps[i - 1].kind == fault::CrashingFileSystem::Step::Remove && steps[i - 1].path == Journal::pathFor(counted.path() / "KEYED.DB"))
                folderSync = i + 1;
        ASSERT_EQ(steps.at(folderSync - 1).kind, fault::CrashingFileSystem::Step::SyncDirectory);

        const fixture::TempDir dir;
        fault::CrashingFileSystem failing;
        failing.failFolderSyncAt(folderSync);
        const Outcome failed = run(dir.path(), script, keepGoing, failing);
        EXPECT_EQ(failed.status, 4) << failed.output << failed.errors;
        EXPECT_EQ(failed.output, keepGoing ? "" : "2 Änderungen übernommen (2 eingefügt, 0 geändert, 0 gelöscht); 5 Datensätze\n");
        EXPECT_EQ(failed.errors, dir.path().string() + ": Ordner kann nicht gesichert werden; die Änderung steht in der Tabelle, doch das "
                                 "Löschen ihres Journals ist nicht gesichert: ein Stromausfall kann sie noch zurücknehmen\n"
                                 + (keepGoing ? "1 Zeilen übernommen, 0 abgelehnt\n" : ""));
        const auto table = Table::open(dir.path() / "KEYED.DB");
        EXPECT_EQ(table->recordCount(), keepGoing ? 4 : 5);
    }
}

} // namespace
