// orvane-check: checks the structure of a Paradox table (.DB with its .PX and .MB) and prints
// every problem found in one line.
//
//   orvane-check TABLE.db [--password-file F]
//
// Exit status: 0 sound, 1 problems found, 2 the table cannot be read or the output not be
// written, 64 usage error.

#include "engine/storage/FileSystem.h"
#include "engine/EngineError.h"
#include "engine/check/TableCheck.h"
#include "tools/common/CommandLine.h"
#include "tools/common/PasswordSource.h"

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace {

constexpr int ExitSound = 0;
constexpr int ExitProblems = 1;
constexpr int ExitUnreadable = 2;

constexpr orvane::tools::ProgramInfo Program{
    "orvane-check", "TABELLE.db [--password-file DATEI]",
    "Check the structure of a Paradox table (.DB with its .PX and .MB) and print every problem in one line.",
    "Exit status:\n"
    "  0   the table is sound\n"
    "  1   problems were found\n"
    "  2   the table cannot be read, or the output could not be written\n"
    "  64  wrong call\n"};

} // namespace

int main(int argc, char** argv)
{
    orvane::engine::FileSystem::reportFileSizeLimitAsFullDisk();
    using namespace orvane;
    std::optional<std::filesystem::path> passwordFile;
    const tools::CommandLine commandLine(Program, {
        tools::passwordFileOption(passwordFile),
    });
    std::string table;
    if (const auto done = commandLine.parseTable(argc, argv, table))
        return *done;

    const tools::PasswordSource passwords(passwordFile);
    engine::CheckReport report;
    try {
        report = engine::checkTable(table, [&] { return passwords.password(table); });
    } catch (const engine::EngineError& error) {
        tools::report(Program.name, error.what());
        return ExitUnreadable;
    }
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
