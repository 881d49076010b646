// orvane-dump: prints the canonical dump of a Paradox table as the engine reads it.
//
//   orvane-dump TABLE.db [--blobs] [--header] [--rec N] [--password-file F]
//
// Exit status: 0 clean, 1 the table cannot be opened, 2 some value or record could not be
// read, 64 usage error.

#include "engine/EngineError.h"
#include "engine/Table.h"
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
constexpr int ExitUsage = 64;

int usage(const std::string& problem)
{
    std::fprintf(stderr,
                 "orvane-dump: %s\n"
                 "Aufruf: orvane-dump TABELLE.db [--blobs] [--header] [--rec N] [--password-file DATEI]\n",
                 problem.c_str());
    return ExitUsage;
}

std::optional<std::int64_t> recordNumber(std::string_view text)
{
    const auto value = orvane::tools::parseNumber<std::int64_t>(text);
    return value && *value >= 0 ? value : std::nullopt;
}

} // namespace

int main(int argc, char** argv)
{
    using namespace orvane;
    std::optional<std::string> table;
    std::optional<std::string> passwordFile;
    dump::DumpOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--blobs") {
            options.blobs = true;
        } else if (argument == "--header") {
            options.headerOnly = true;
        } else if (argument == "--rec" || argument == "--password-file") {
            if (i + 1 >= argc)
                return usage(std::string(argument) + " braucht einen Wert.");
            const std::string_view value = argv[++i];
            if (argument == "--password-file") {
                passwordFile = std::string(value);
            } else if (!(options.record = recordNumber(value))) {
                return usage("--rec braucht eine Datensatznummer ab 0, nicht \"" + std::string(value) + "\".");
            }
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
    if (options.headerOnly && options.record)
        return usage("--header und --rec schließen einander aus.");

    const tools::PasswordSource passwords("orvane-dump", passwordFile ? std::optional<std::filesystem::path>(*passwordFile) : std::nullopt);
    std::unique_ptr<engine::Table> opened;
    try {
        opened = engine::Table::open(*table, [&] { return passwords.password(*table); });
    } catch (const engine::EngineError& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return ExitCannotOpen;
    }

    static char buffer[1 << 16];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    dump::TableDump dump(*opened, stdout, stderr);
    const std::int64_t errors = dump.write(options);
    std::fflush(stdout);
    return errors > 0 ? ExitUnreadable : 0;
}
