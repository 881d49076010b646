// orvane-edit: applies a script of edits to a Paradox table, all of them or none; with
// --keep-going, each line on its own.
//
//   orvane-edit TABLE.db SCRIPT [--password-file F] [--code-page N] [--dry-run] [--keep-going]
//
// SCRIPT holds one JSON object per line (see EditScript.h); "-" reads standard input.
// Exit status: 0 applied, 1 the table cannot be opened or not be changed at all (with
// --keep-going also: some lines were refused and skipped), 2 the changes could not be written
// (the table is unchanged) or the summary line not be printed, 3 a line was rejected (nothing
// is written), 64 usage error.

#include "engine/storage/FileSystem.h"
#include "engine/EngineError.h"
#include "engine/table/Table.h"
#include "tools/common/CommandLine.h"
#include "tools/common/Numbers.h"
#include "tools/common/PasswordSource.h"
#include "engine/format/CodePage.h"
#include "tools/edit/EditScript.h"

#include <algorithm>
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

constexpr int ExitCannotOpen = 1;
constexpr int ExitNotWritten = 2;
constexpr int ExitRejected = 3;

constexpr orvane::tools::ProgramInfo Program{
    "orvane-edit", "TABELLE.db SKRIPT|- [--password-file DATEI] [--code-page N] [--dry-run] [--keep-going]",
    "Apply a script of edits (one JSON object per line; \"-\" reads standard input) to a Paradox table, all of them or none.",
    "Exit status:\n"
    "  0   applied\n"
    "  1   the table cannot be opened or not be changed at all; with --keep-going also: some lines were refused\n"
    "  2   the changes could not be written (the table is unchanged), or the summary line not be printed\n"
    "  3   a line was rejected (nothing is written)\n"
    "  64  wrong call\n"};

std::string plural(int n, const char* one, const char* many) { return std::to_string(n) + " " + (n == 1 ? one : many); }

bool blank(std::string_view line) { return line.find_first_not_of(" \t") == std::string_view::npos; }

void reportLine(std::int64_t lineNumber, const orvane::edit::ScriptError& e)
{
    if (e.field().empty())
        std::fprintf(stderr, "line %lld: %s\n", static_cast<long long>(lineNumber), e.what());
    else
        std::fprintf(stderr, "line %lld: field %s: %s\n", static_cast<long long>(lineNumber), e.field().c_str(), e.what());
}

// The line that says what was done, e.g. "4 Änderungen übernommen (2 eingefügt, 1 geändert,
// 1 gelöscht); 3 Datensätze", or what a dry run found possible.
std::string summary(int inserted, int updated, int deleted, std::int64_t records, bool dryRun)
{
    const int changes = inserted + updated + deleted;
    const std::string detail = "(" + std::to_string(inserted) + " eingefügt, " + std::to_string(updated) + " geändert, "
                               + std::to_string(deleted) + " gelöscht)";
    const std::string count = records == 1 ? "1 Datensatz" : std::to_string(records) + " Datensätze";
    if (dryRun)
        return "Probelauf: " + plural(changes, "Änderung", "Änderungen") + " möglich " + detail + ", nichts geschrieben; danach wären es " + count;
    return plural(changes, "Änderung", "Änderungen") + " übernommen " + detail + "; " + count;
}

// --keep-going: the whole script is read first, so that a fault in it still rejects it before
// anything is written; then each line is a transaction of its own, and a line the table
// refuses is reported and skipped. A dry run keeps every line in one transaction that is
// rolled back at the end: after a refusal the lines taken so far are applied again, so that
// each line meets the table as a real run would leave it.
int applyEachLine(orvane::engine::Table& table, orvane::edit::EditScript& script, std::istream& lines, bool dryRun)
{
    using orvane::edit::ScriptError;
    struct Line {
        std::int64_t number;
        std::optional<orvane::edit::Operation> operation;
        std::optional<ScriptError> refusal;
    };
    std::vector<Line> parsed;
    std::int64_t lineNumber = 0;
    for (std::string line;;) {
        try {
            if (!orvane::edit::readLine(lines, line))
                break;
        } catch (const ScriptError& e) {
            reportLine(lineNumber + 1, e);
            return ExitRejected;
        }
        ++lineNumber;
        if (blank(line))
            continue;
        try {
            parsed.push_back({lineNumber, script.parse(line), std::nullopt});
        } catch (const ScriptError& e) {
            if (e.cause() == ScriptError::Cause::Script) {
                reportLine(lineNumber, e);
                return ExitRejected;
            }
            parsed.push_back({lineNumber, std::nullopt, e});
        }
    }
    if (lines.bad()) {
        std::fprintf(stderr, "Das Skript kann nicht weiter gelesen werden.\n");
        return ExitNotWritten;
    }

    int refused = 0;
    std::vector<const orvane::edit::Operation*> applied; // in the dry run's transaction
    try {
        if (dryRun)
            table.beginDryRun();
        for (const Line& line : parsed) {
            if (line.refusal) {
                reportLine(line.number, *line.refusal);
                ++refused;
                continue;
            }
            try {
                if (!dryRun)
                    table.begin();
                script.apply(*line.operation);
                if (!dryRun)
                    table.commit();
                applied.push_back(&*line.operation);
            } catch (const ScriptError& e) {
                if (table.inTransaction())
                    table.rollback();
                reportLine(line.number, e);
                ++refused;
                if (dryRun) {
                    table.beginDryRun();
                    for (const orvane::edit::Operation* again : applied)
                        script.apply(*again);
                }
            }
        }
        const auto count = [&](orvane::edit::Operation::Kind kind) {
            return static_cast<int>(std::count_if(applied.begin(), applied.end(), [&](const auto* op) { return op->kind == kind; }));
        };
        using Kind = orvane::edit::Operation::Kind;
        const std::string done = summary(count(Kind::Insert), count(Kind::Update), count(Kind::Delete), table.recordCount(), dryRun);
        if (dryRun)
            table.rollback();
        std::printf("%s\n", done.c_str());
        std::fflush(stdout); // the tally below is the last line, also where both streams meet
    } catch (const std::exception& e) {
        if (table.inTransaction())
            table.rollback();
        std::fprintf(stderr, "%s\n", e.what());
        std::fprintf(stderr, "%zu Zeilen übernommen, %d abgelehnt\n", dryRun ? std::size_t{0} : applied.size(), refused);
        return ExitNotWritten;
    }
    std::fprintf(stderr, dryRun ? "Probelauf: %zu Zeilen möglich, %d abgelehnt\n" : "%zu Zeilen übernommen, %d abgelehnt\n",
                 applied.size(), refused);
    return refused == 0 ? 0 : ExitCannotOpen;
}

} // namespace

int main(int argc, char** argv)
{
    orvane::engine::FileSystem::reportFileSizeLimitAsFullDisk();
    using namespace orvane;
    std::optional<std::filesystem::path> passwordFile;
    std::optional<int> codePageNumber;
    bool dryRun = false;
    bool keepGoing = false;
    const tools::CommandLine commandLine(Program, {
        tools::passwordFileOption(passwordFile),
        {"--code-page", "N", "convert text into code page N instead of the table's own",
         [&](std::string_view value) {
             if (!(codePageNumber = tools::parseNumber<int>(value)) || *codePageNumber <= 0)
                 throw tools::UsageError("--code-page braucht eine Codepage-Nummer, nicht \"" + std::string(value) + "\".");
         }},
        {"--dry-run", "", "check every line by applying it, then roll back", [&](std::string_view) { dryRun = true; }},
        {"--keep-going", "", "apply each line on its own, reporting and skipping the lines the table refuses",
         [&](std::string_view) { keepGoing = true; }},
    });
    std::vector<std::string> operands;
    if (const auto done = commandLine.parse(argc, argv, operands))
        return *done;
    if (operands.size() < 2)
        return commandLine.usage(operands.empty() ? "Keine Tabelle angegeben." : "Kein Skript angegeben.");
    if (operands.size() > 2)
        return commandLine.usage("Nur eine Tabelle und ein Skript angeben.");
    const std::string& table = operands[0];
    const std::string& script = operands[1];

    std::ifstream scriptFile;
    if (std::error_code ec; std::filesystem::is_directory(script, ec))
        return commandLine.usage("Das Skript " + script + " ist ein Ordner.");
    if (script != "-") {
        scriptFile.open(script, std::ios::binary);
        if (!scriptFile)
            return commandLine.usage("Das Skript " + script + " kann nicht gelesen werden.");
    }
    std::istream& lines = script == "-" ? std::cin : scriptFile;

    std::unique_ptr<engine::CodePage> override;
    try {
        if (codePageNumber)
            override = std::make_unique<engine::CodePage>(*codePageNumber);
    } catch (const std::invalid_argument& e) {
        return commandLine.usage(e.what());
    }

    std::unique_ptr<engine::Table> opened;
    std::unique_ptr<engine::CodePage> tableCodePage;
    try {
        const tools::PasswordSource passwords(passwordFile, tools::PasswordSource::Terminal::Never);
        opened = engine::Table::open(table, [&] { return passwords.password(table); }, /*forEditing*/ true);
        if (const std::string& reason = opened->readOnlyReason(); !reason.empty()) {
            std::fprintf(stderr, "%s: %s\n", opened->path().string().c_str(), reason.c_str());
            return ExitCannotOpen;
        }
        if (!override)
            tableCodePage = std::make_unique<engine::CodePage>(opened->codePage());
    } catch (const engine::EngineError& e) {
        tools::report(Program.name, e.what());
        return ExitCannotOpen;
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "%s: %s\n", opened->path().string().c_str(), e.what());
        return ExitCannotOpen;
    }
    const engine::CodePage& codePage = override ? *override : *tableCodePage;

    edit::EditScript editScript(*opened, codePage);
    if (keepGoing) {
        const int status = applyEachLine(*opened, editScript, lines, dryRun);
        return tools::outputWritten(Program.name) ? status : tools::ExitWriteError;
    }
    std::int64_t lineNumber = 0;
    try {
        if (dryRun)
            opened->beginDryRun();
        else
            opened->begin();
        for (std::string line;;) {
            ++lineNumber; // first, so that a line too long is reported with its number
            if (!edit::readLine(lines, line))
                break;
            if (!blank(line))
                editScript.apply(editScript.parse(line));
        }
        if (lines.bad())
            throw std::runtime_error("Das Skript kann nicht weiter gelesen werden.");
    } catch (const edit::ScriptError& e) {
        if (opened->inTransaction())
            opened->rollback();
        reportLine(lineNumber, e);
        return ExitRejected;
    } catch (const std::exception& e) {
        if (opened->inTransaction())
            opened->rollback();
        std::fprintf(stderr, "%s\n", e.what());
        return ExitNotWritten;
    }

    try {
        const std::string done = summary(editScript.inserted(), editScript.updated(), editScript.deleted(), opened->recordCount(), dryRun);
        if (dryRun)
            opened->rollback();
        else
            opened->commit();
        std::printf("%s\n", done.c_str());
    } catch (const engine::EngineError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return ExitNotWritten;
    }
    return tools::outputWritten(Program.name) ? 0 : tools::ExitWriteError;
}
