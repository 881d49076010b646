// orvane-dump: prints the canonical dump of a Paradox table as the engine reads it.
//
//   orvane-dump TABLE.db [--blobs] [--header] [--rec N] [--password-file F]
//
// Exit status: 0 clean, 1 the table cannot be opened, 2 some value or record could not be
// read or the output not be written, 64 usage error.

#include "engine/storage/FileSystem.h"
#include "engine/EngineError.h"
#include "engine/table/Table.h"
#include "tools/common/CommandLine.h"
#include "tools/common/Numbers.h"
#include "tools/common/PasswordSource.h"
#include "tools/dump/TableDump.h"

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace {

constexpr int ExitCannotOpen = 1;
constexpr int ExitUnreadable = 2;

constexpr orvane::tools::ProgramInfo Program{
    "orvane-dump", "TABELLE.db [--blobs] [--header] [--rec N] [--password-file DATEI]",
    "Print the canonical dump of a Paradox table as the engine reads it.",
    "Exit status:\n"
    "  0   every value read\n"
    "  1   the table cannot be opened\n"
    "  2   some value or record could not be read, or the output could not be written\n"
    "  64  wrong call\n"};

std::optional<std::int64_t> recordNumber(std::string_view text)
{
    const auto value = orvane::tools::parseNumber<std::int64_t>(text);
    return value && *value >= 0 ? value : std::nullopt;
}

} // namespace

int main(int argc, char** argv)
{
    orvane::engine::FileSystem::reportFileSizeLimitAsFullDisk();
    using namespace orvane;
    std::optional<std::filesystem::path> passwordFile;
    dump::DumpOptions options;
    const tools::CommandLine commandLine(Program, {
        {"--blobs", "", "summarise each BLOB's content, not only its length", [&](std::string_view) { options.blobs = true; }},
        {"--header", "", "print the header section only", [&](std::string_view) { options.headerOnly = true; }},
        {"--rec", "N", "print the header and record N (from 0) only",
         [&](std::string_view value) {
             if (!(options.record = recordNumber(value)))
                 throw tools::UsageError("--rec braucht eine Datensatznummer ab 0, nicht \"" + std::string(value) + "\".");
         }},
        tools::passwordFileOption(passwordFile),
    });
    std::string table;
    if (const auto done = commandLine.parseTable(argc, argv, table))
        return *done;
    if (options.headerOnly && options.record)
        return commandLine.usage("--header und --rec schließen einander aus.");

    const tools::PasswordSource passwords(passwordFile);
    std::unique_ptr<engine::Table> opened;
    try {
        opened = engine::Table::open(table, [&] { return passwords.password(table); });
    } catch (const engine::EngineError& error) {
        tools::report(Program.name, error.what());
        return ExitCannotOpen;
    }

    static char buffer[1 << 16];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    dump::TableDump dump(*opened, stdout, stderr);
    std::int64_t errors = 0;
    try {
        errors = dump.write(options);
    } catch (const engine::EngineError& error) {
        // Before the first line: the table stayed locked by a writer, or a dead editor's
        // change could not be taken back.
        tools::report(Program.name, error.what());
        return ExitCannotOpen;
    }
    if (!tools::outputWritten(Program.name))
        return tools::ExitWriteError;
    return errors > 0 ? ExitUnreadable : 0;
}
