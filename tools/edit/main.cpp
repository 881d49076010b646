// orvane-edit: applies a script of edits to a Paradox table, all of them or none; with
// --keep-going, each line on its own.
//
//   orvane-edit TABLE.db SCRIPT [--password-file F] [--code-page N] [--dry-run] [--keep-going]
//
// SCRIPT holds one JSON object per line (see EditScript.h); "-" reads standard input.
// Exit statuses: see ScriptRun.h and the usage text below.

#include "engine/storage/FileSystem.h"
#include "engine/EngineError.h"
#include "engine/table/Table.h"
#include "tools/common/CommandLine.h"
#include "tools/common/Numbers.h"
#include "tools/common/PasswordSource.h"
#include "engine/format/CodePage.h"
#include "tools/edit/EditScript.h"
#include "tools/edit/ScriptRun.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <vector>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

using orvane::edit::ExitCannotOpen;

constexpr orvane::tools::ProgramInfo Program{
    "orvane-edit", "TABELLE.db SKRIPT|- [--password-file DATEI] [--code-page N] [--dry-run] [--keep-going]",
    "Apply a script of edits (one JSON object per line; \"-\" reads standard input) to a Paradox table, all of them or none.",
    "Exit status:\n"
    "  0   applied\n"
    "  1   the table cannot be opened or not be changed at all; with --keep-going also: some lines were refused\n"
    "  2   the changes could not be written (the table is unchanged), or the summary line not be printed\n"
    "  3   a line was rejected, or the script by the checks of its commit (nothing is written)\n"
    "  4   the changes are in the table, but could not be made durable (a power loss may take them back)\n"
    "  64  wrong call\n"};

} // namespace

int main(int argc, char** argv)
{
    // Runs before any file is opened or written, so that what it sets up covers the whole run.
    orvane::engine::FileSystem::reportFileSizeLimitAsFullDisk();
    using namespace orvane;
    std::optional<std::filesystem::path> passwordFile;
    std::optional<int> codePageNumber;
    bool dryRun = false;
    bool keepGoing = false;
    // The option callbacks capture the locals above by reference and run inside parse(), so those
    // variables hold their final values only after parse() has returned.
    const tools::CommandLine commandLine(Program, {
        tools::passwordFileOption(passwordFile),
        {"--code-page", "N", "convert text into code page N instead of the table's own",
         [&](std::string_view value) {
             // The assignment sits inside the condition: text that is no number leaves the
             // optional empty and stops there, so the value is dereferenced only when one exists.
             // "0" and "-5" do parse and are refused by the second test. Whether a positive number
             // names a code page that can be used is decided later, when the CodePage is built.
             if (!(codePageNumber = tools::parseNumber<int>(value)) || *codePageNumber <= 0)
                 throw tools::UsageError("--code-page braucht eine Codepage-Nummer, nicht \"" + std::string(value) + "\".");
         }},
        {"--dry-run", "", "check every line by applying it and every check of the commit, then roll back", [&](std::string_view) { dryRun = true; }},
        {"--keep-going", "", "apply each line on its own, reporting and skipping the lines the table refuses",
         [&](std::string_view) { keepGoing = true; }},
    });
    std::vector<std::string> operands;
    // A value here means the run is already over and carries the exit status; otherwise the
    // operands have been filled in.
    if (const auto done = commandLine.parse(argc, argv, operands))
        return *done;
    if (operands.size() < 2)
        return commandLine.usage(operands.empty() ? "Keine Tabelle angegeben." : "Kein Skript angegeben.");
    if (operands.size() > 2)
        return commandLine.usage("Nur eine Tabelle und ein Skript angeben.");
    const std::string& table = operands[0];
    const std::string& script = operands[1];

    std::ifstream scriptFile;
    // Tested separately because opening a folder as a stream can succeed on Linux and fail only on
    // the first read. The error_code overload does not throw for a missing path; it yields false,
    // and the failed open below reports that case.
    if (std::error_code ec; std::filesystem::is_directory(script, ec))
        return commandLine.usage("Das Skript " + script + " ist ein Ordner.");
    if (script != "-") {
        // Binary mode hands the bytes to the script reader unchanged.
        scriptFile.open(script, std::ios::binary);
        if (!scriptFile)
            return commandLine.usage("Das Skript " + script + " kann nicht gelesen werden.");
    }
    // The reference binds to one of two streams, so scriptFile is declared outside the block that
    // opens it and lives until main returns.
    std::istream& lines = script == "-" ? std::cin : scriptFile;

    // Built before the table is opened, so a number that CodePage rejects ends as a wrong call and
    // the table is never touched.
    std::unique_ptr<engine::CodePage> override;
    try {
        if (codePageNumber)
            override = std::make_unique<engine::CodePage>(*codePageNumber);
    } catch (const std::invalid_argument& e) {
        return commandLine.usage(e.what());
    }

    // The reason for a failure has already gone to standard error, so only the exit status is left
    // to return.
    const std::optional<edit::EditableTable> editable = edit::openForEditing(Program.name, table, passwordFile, override != nullptr);
    if (!editable)
        return ExitCannotOpen;
    // ownCodePage is there only when no code page was chosen, so it must not be dereferenced while
    // an override exists. Both candidates outlive editScript, which is given the reference.
    const engine::CodePage& codePage = override ? *override : *editable->ownCodePage;

    engine::Table& opened = *editable->table;
    edit::EditScript editScript(opened, codePage);
    // The status is kept rather than returned at once, because standard output still has to be
    // checked. If that output failed, the write error replaces the status, except for
    // ExitNotDurable, which says more about the state of the table.
    const int status = keepGoing ? edit::applyEachLine(opened, editScript, lines, dryRun) : edit::applyWhole(opened, editScript, lines, dryRun);
    // Changes that were written are never reported as ones that were not.
    return tools::outputWritten(Program.name) || status == edit::ExitNotDurable ? status : tools::ExitWriteError;
}
