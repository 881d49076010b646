// orvane-edit: applies a script of edits to a Paradox table, all of them or none.
//
//   orvane-edit TABLE.db SCRIPT [--password-file F] [--code-page N] [--dry-run]
//
// SCRIPT holds one JSON object per line (see EditScript.h); "-" reads standard input.
// Exit status: 0 applied, 1 the table cannot be opened or not be changed at all, 2 the changes
// could not be written (the table is unchanged), 3 a line was rejected (nothing is written),
// 64 usage error.

#include "engine/EngineError.h"
#include "engine/Table.h"
#include "tools/common/Numbers.h"
#include "tools/common/PasswordSource.h"
#include "engine/CodePage.h"
#include "tools/edit/EditScript.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

constexpr int ExitCannotOpen = 1;
constexpr int ExitNotWritten = 2;
constexpr int ExitRejected = 3;
constexpr int ExitUsage = 64;

int usage(const std::string& problem)
{
    std::fprintf(stderr,
                 "orvane-edit: %s\n"
                 "Aufruf: orvane-edit TABELLE.db SKRIPT|- [--password-file DATEI] [--code-page N] [--dry-run]\n",
                 problem.c_str());
    return ExitUsage;
}

std::string plural(int n, const char* one, const char* many) { return std::to_string(n) + " " + (n == 1 ? one : many); }

bool blank(std::string_view line) { return line.find_first_not_of(" \t") == std::string_view::npos; }

} // namespace

int main(int argc, char** argv)
{
    using namespace orvane;
    std::optional<std::string> table;
    std::optional<std::string> script;
    std::optional<std::string> passwordFile;
    std::optional<int> codePageNumber;
    bool dryRun = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--dry-run") {
            dryRun = true;
        } else if (argument == "--password-file" || argument == "--code-page") {
            if (i + 1 >= argc)
                return usage(std::string(argument) + " braucht einen Wert.");
            const std::string_view value = argv[++i];
            if (argument == "--password-file")
                passwordFile = std::string(value);
            else if (!(codePageNumber = tools::parseNumber<int>(value)) || *codePageNumber <= 0)
                return usage("--code-page braucht eine Codepage-Nummer, nicht \"" + std::string(value) + "\".");
        } else if (argument.starts_with("-") && argument != "-") {
            return usage("Unbekannte Option " + std::string(argument) + ".");
        } else if (!table) {
            table = std::string(argument);
        } else if (!script) {
            script = std::string(argument);
        } else {
            return usage("Nur eine Tabelle und ein Skript angeben.");
        }
    }
    if (!table || !script)
        return usage(table ? "Kein Skript angegeben." : "Keine Tabelle angegeben.");

    std::ifstream scriptFile;
    if (*script != "-") {
        scriptFile.open(*script, std::ios::binary);
        if (!scriptFile)
            return usage("Das Skript " + *script + " kann nicht gelesen werden.");
    }
    std::istream& lines = *script == "-" ? std::cin : scriptFile;

    std::unique_ptr<engine::CodePage> override;
    try {
        if (codePageNumber)
            override = std::make_unique<engine::CodePage>(*codePageNumber);
    } catch (const std::invalid_argument& e) {
        return usage(e.what());
    }

    std::unique_ptr<engine::Table> opened;
    std::unique_ptr<engine::CodePage> tableCodePage;
    try {
        engine::Table::PasswordPrompt prompt;
        if (passwordFile)
            prompt = [&] { return tools::PasswordSource("orvane-edit", *passwordFile).password(*table); };
        opened = engine::Table::open(*table, prompt, /*forEditing*/ true);
        if (const std::string& reason = opened->readOnlyReason(); !reason.empty()) {
            std::fprintf(stderr, "%s: %s\n", opened->path().string().c_str(), reason.c_str());
            return ExitCannotOpen;
        }
        if (!override)
            tableCodePage = std::make_unique<engine::CodePage>(opened->codePage());
    } catch (const engine::EngineError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return ExitCannotOpen;
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "%s: %s\n", opened->path().string().c_str(), e.what());
        return ExitCannotOpen;
    }
    const engine::CodePage& codePage = override ? *override : *tableCodePage;

    edit::EditScript editScript(*opened, codePage);
    std::int64_t lineNumber = 0;
    try {
        opened->begin();
        for (std::string line; std::getline(lines, line);) {
            ++lineNumber;
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (!blank(line))
                editScript.apply(editScript.parse(line));
        }
        if (lines.bad())
            throw std::runtime_error("Das Skript kann nicht weiter gelesen werden.");
    } catch (const edit::ScriptError& e) {
        if (opened->inTransaction())
            opened->rollback();
        if (e.field().empty())
            std::fprintf(stderr, "line %lld: %s\n", static_cast<long long>(lineNumber), e.what());
        else
            std::fprintf(stderr, "line %lld: field %s: %s\n", static_cast<long long>(lineNumber), e.field().c_str(), e.what());
        return ExitRejected;
    } catch (const std::exception& e) {
        if (opened->inTransaction())
            opened->rollback();
        std::fprintf(stderr, "%s\n", e.what());
        return ExitNotWritten;
    }

    const int changes = editScript.inserted() + editScript.updated() + editScript.deleted();
    const std::string detail = "(" + std::to_string(editScript.inserted()) + " eingefügt, " + std::to_string(editScript.updated())
                               + " geändert, " + std::to_string(editScript.deleted()) + " gelöscht)";
    try {
        const std::int64_t records = opened->recordCount();
        const std::string count = records == 1 ? "1 Datensatz" : std::to_string(records) + " Datensätze";
        if (dryRun) {
            opened->rollback();
            std::printf("Probelauf: %s möglich %s, nichts geschrieben; danach wären es %s\n",
                        plural(changes, "Änderung", "Änderungen").c_str(), detail.c_str(), count.c_str());
        } else {
            opened->commit();
            std::printf("%s übernommen %s; %s\n", plural(changes, "Änderung", "Änderungen").c_str(), detail.c_str(), count.c_str());
        }
    } catch (const engine::EngineError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return ExitNotWritten;
    }
    return 0;
}
