// orvane-check: checks the structure of a Paradox table (.DB with its .PX and .MB) and prints
// every problem found in one line; with --repair, writes a sound new table from it instead.
//
//   orvane-check TABLE.db [--password-file F]
//   orvane-check TABLE.db --repair OUT.db [--orphans] [--like OTHER.db] [--password-file F]
//
// Exit status: 0 sound (repaired without loss), 1 problems found (records or BLOBs dropped),
// 2 the table cannot be read, nothing could be written or the output not be written, 64 usage error.

#include "engine/storage/FileSystem.h"
#include "engine/EngineError.h"
#include "engine/check/Repair.h"
#include "engine/check/TableCheck.h"
#include "export/Exporter.h"
#include "tools/common/CommandLine.h"
#include "tools/common/PasswordSource.h"

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace {

// Checking and repairing share these three results. A status for a wrong call or for output that
// could not be written comes from the tools helpers instead.
constexpr int ExitSound = 0;
constexpr int ExitProblems = 1;
constexpr int ExitUnreadable = 2;

constexpr orvane::tools::ProgramInfo Program{
    "orvane-check", "TABELLE.db [--repair NEU.db [--orphans] [--like ANDERE.db]] [--password-file DATEI]",
    "Check the structure of a Paradox table (.DB with its .PX and .MB) and print every problem in one line.",
    "With --repair, a new table NEU.db (with its .MB, .PX, secondary indexes and a copy of the .VAL)\n"
    "is written from every record and BLOB that can be read; the damaged table is only read. Records\n"
    "of a keyed table whose key is taken or unreadable go into NEU_duplicates.db. It prints a line\n"
    "for each problem and what was done, then the number of records taken, dropped and BLOBs lost.\n"
    "\n"
    "Exit status:\n"
    "  0   the table is sound; with --repair: nothing was lost\n"
    "  1   problems were found; with --repair: records or BLOBs were dropped\n"
    "  2   the table cannot be read, or the output could not be written; with --repair: no table\n"
    "      could be written\n"
    "  64  wrong call\n"};

// Runs one repair and turns its report into an exit status. The caller must already have made sure
// that no output file belongs to the table being read or to the --like table, because nothing in
// here compares the paths.
int repair(const std::string& table, const std::filesystem::path& out, const orvane::engine::RepairOptions& options,
           const orvane::tools::PasswordSource& passwords)
{
    using namespace orvane;
    engine::RepairReport report;
    try {
        // The password goes in as a callback, so the password source is asked only if the engine
        // calls for it.
        report = engine::repairTable(table, out, options, [&] { return passwords.password(table); });
    } catch (const engine::EngineError& error) {
        tools::report(Program.name, error.what());
        return ExitUnreadable;
    }
    for (const std::string& line : report.lines)
        std::printf("%s\n", line.c_str());
    std::printf("%s\n", report.summary().c_str());
    // The printf results above are not checked one by one; this single test at the end covers
    // them. It comes before the real status, so that a report that was cut short does not end with
    // 0.
    if (!tools::outputWritten(Program.name))
        return tools::ExitWriteError;
    // The loss decides, not the number of printed lines: a repair that reported problems but lost
    // nothing still returns 0.
    return report.lossless() ? ExitSound : ExitProblems;
}

} // namespace

int main(int argc, char** argv)
{
    // Called before anything is opened or written, so that it covers the whole run.
    orvane::engine::FileSystem::reportFileSizeLimitAsFullDisk();
    using namespace orvane;
    // The option handlers below capture these variables by reference and fill them during parsing,
    // so they have to be declared before the command line and read only after parseTable().
    std::optional<std::filesystem::path> passwordFile;
    std::optional<std::filesystem::path> repairInto;
    engine::RepairOptions repairOptions;
    const tools::CommandLine commandLine(Program, {
        {"--repair", "NEU.db", "write a sound new table from what can be read of the damaged one",
         [&](std::string_view value) { repairInto = std::filesystem::path(value); }},
        {"--orphans", "", "with --repair: records of free and unreachable blocks into NEU_orphans.db",
         [&](std::string_view) { repairOptions.orphans = true; }},
        {"--like", "ANDERE.db", "with --repair: a table of the same layout, for a header too damaged to read",
         [&](std::string_view value) { repairOptions.like = std::filesystem::path(value); }},
        tools::passwordFileOption(passwordFile),
    });
    std::string table;
    // A value here means that parsing has already settled the run, and it is the exit status to
    // return. Without one, the table name is set and the program goes on.
    if (const auto done = commandLine.parseTable(argc, argv, table))
        return *done;
    // Both options only fill repairOptions, which the plain check never reads. Without this test
    // they would be ignored without a word.
    if (!repairInto && (repairOptions.orphans || repairOptions.like))
        return commandLine.usage("--orphans und --like gehören zu --repair NEU.db.");

    // Built only now because passwordFile gets its value during parsing.
    const tools::PasswordSource passwords(passwordFile);
    if (repairInto) {
        // Each file the repair may write is compared with the damaged table and, if given, with
        // the --like table. Both are sources of the repair, so writing over one of them would
        // destroy what is still to be read. The test runs before repair() is called, while nothing
        // has been written.
        for (const std::filesystem::path& out : engine::repairOutputs(*repairInto))
            if (exporter::isTableFile(table, out) || (repairOptions.like && exporter::isTableFile(*repairOptions.like, out)))
                return commandLine.usage(out.string() + ": Die Ausgabe wäre eine Datei der Tabelle selbst.");
        return repair(table, *repairInto, repairOptions, passwords);
    }
    engine::CheckReport report;
    try {
        report = engine::checkTable(table, [&] { return passwords.password(table); });
    } catch (const engine::EngineError& error) {
        tools::report(Program.name, error.what());
        return ExitUnreadable;
    }
    // Problems are printed bare and notes with a prefix. Only problems enter the count in the
    // closing line, so a table with two notes and one problem ends with "1 Problem", one with
    // three problems with "3 Probleme".
    for (const std::string& line : report.problems)
        std::printf("%s\n", line.c_str());
    for (const std::string& line : report.notes)
        std::printf("Hinweis: %s\n", line.c_str());
    if (report.sound())
        std::printf("%s: in Ordnung\n", table.c_str());
    else
        std::printf("%s: %zu Problem%s\n", table.c_str(), report.problems.size(), report.problems.size() == 1 ? "" : "e");
    if (!tools::outputWritten(Program.name))
        return tools::ExitWriteError;
    return report.sound() ? ExitSound : ExitProblems;
}
