// orvane-check: checks the structure of a Paradox table (.DB with its .PX and .MB) and prints
// every problem found in one line.
//
//   orvane-check TABLE.db [--password-file F]
//
// Exit status: 0 sound, 1 problems found, 2 the table cannot be read or the call is wrong.

#include "engine/EngineError.h"
#include "engine/TableCheck.h"
#include "tools/common/PasswordSource.h"

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace {

constexpr int ExitSound = 0;
constexpr int ExitProblems = 1;
constexpr int ExitUnreadable = 2;

int usage(const std::string& problem)
{
    std::fprintf(stderr,
                 "orvane-check: %s\n"
                 "Aufruf: orvane-check TABELLE.db [--password-file DATEI]\n",
                 problem.c_str());
    return ExitUnreadable;
}

} // namespace

int main(int argc, char** argv)
{
    using namespace orvane;
    std::optional<std::string> table;
    std::optional<std::filesystem::path> passwordFile;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--password-file") {
            if (i + 1 >= argc)
                return usage("--password-file braucht einen Wert.");
            passwordFile = argv[++i];
        } else if (argument.starts_with("-")) {
            return usage("Unbekannte Option " + std::string(argument) + ".");
        } else if (table) {
            return usage("Nur eine Tabelle angeben.");
        } else {
            table = std::string(argument);
        }
    }
    if (!table)
        return usage("Keine Tabelle angegeben.");

    const tools::PasswordSource passwords("orvane-check", passwordFile);
    engine::CheckReport report;
    try {
        report = engine::checkTable(*table, [&] { return passwords.password(*table); });
    } catch (const engine::EngineError& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return ExitUnreadable;
    }
    for (const std::string& line : report.problems)
        std::printf("%s\n", line.c_str());
    for (const std::string& line : report.notes)
        std::printf("Hinweis: %s\n", line.c_str());
    if (report.sound()) {
        std::printf("%s: in Ordnung\n", table->c_str());
        return ExitSound;
    }
    std::printf("%s: %zu Problem%s\n", table->c_str(), report.problems.size(), report.problems.size() == 1 ? "" : "e");
    return ExitProblems;
}
