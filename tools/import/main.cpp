// orvane-import: reads CSV, JSON Lines or an SQLite table into a Paradox table, all rows or
// none; with --keep-going, each row on its own. With --create it makes the table first.
//
//   orvane-import TABLE.db INPUT [--format csv|jsonl|sqlite] [--table NAME] [--mode append|update|upsert]
//                 [--map COL=FIELD]… [--ignore-extra] [--keep-going] [--create [--schema FILE] [--key F1,F2]
//                 [--level 3|3.5|4|5|7]] [--code-page N] [--password-file F]
//
// Exit statuses are orvane-edit's (ScriptRun.h).

#include "engine/EngineError.h"
#include "engine/format/Format.h"
#include "engine/storage/FileSystem.h"
#include "engine/table/Table.h"
#include "engine/writer/TableWriter.h"
#include "export/Exporter.h"
#include "tools/common/CommandLine.h"
#include "tools/common/Numbers.h"
#include "tools/common/PasswordSource.h"
#include "tools/common/Progress.h"
#include "tools/import/Import.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace orvane;
namespace exporter = orvane::exporter;
using edit::ExitCannotOpen;
using edit::ExitRejected;

// The usage line and the exit statuses here are plain text that nothing checks against the code:
// an option added to the list in main, or a status returned in a new case, has to be entered here
// by hand as well. The name is also what main hands to tools::report, openForEditing and
// outputWritten.
constexpr tools::ProgramInfo Program{
    "orvane-import",
    "TABELLE.db EINGABE|- [--format csv|jsonl|sqlite] [--table NAME] [--mode append|update|upsert] [--map SPALTE=FELD] "
    "[--ignore-extra] [--keep-going] [--create [--schema DATEI] [--key F1,F2] [--level STUFE]] [--code-page N] "
    "[--password-file DATEI]",
    "Read CSV, JSON Lines or an SQLite table into a Paradox table, all rows or none.",
    "The input's format follows from its extension (.csv, .jsonl, .sqlite or .db3) unless --format names\n"
    "it; \"-\" reads standard input (CSV unless --format says otherwise; not SQLite). Values are read as\n"
    "orvane-export writes them and orvane-edit reads them: ISO dates, times and timestamps, exact\n"
    "decimals for BCD, true/false, base64 for bytes and BLOBs other than memos; a blank CSV cell and\n"
    "null are blank. Columns find their fields by name, the case ignored.\n"
    "\n"
    "With --create the table must not exist yet. Its fields come from --schema, one line a field\n"
    "(NAME,TYPE or NAME,TYPE,SIZE; TYPE Alpha, Short, Long, Number, Money, BCD, Date, Time,\n"
    "Timestamp, Logical, AutoInc, Bytes, Memo, FmtMemo, Binary, Graphic or OLE, or its letter), or\n"
    "else from the data: per column the first of Logical, Short, Long, Number (when each value's\n"
    "text reads back from a double), BCD (exact decimals), Date, Time, Timestamp that takes every\n"
    "value, else Alpha as long as the longest text, or Memo beyond 255 bytes.\n"
    "\n"
    "Exit status:\n"
    "  0   imported\n"
    "  1   the table cannot be opened or not be changed; with --keep-going also: some rows were refused\n"
    "  2   the changes could not be written (the table is unchanged), or the summary line not be printed\n"
    "  3   a row was refused, or the input by the checks of the commit (nothing is written)\n"
    "  4   the changes are in the table, but could not be made durable (a power loss may take them back)\n"
    "  64  wrong call\n"};

// Matches the name exactly, so "CSV" gives nullopt, which the --format handler turns into a usage
// error. Extensions, in contrast, are compared without regard to case.
std::optional<import::InputFormat> formatFromName(std::string_view name)
{
    if (name == "csv")
        return import::InputFormat::Csv;
    if (name == "jsonl")
        return import::InputFormat::JsonLines;
    if (name == "sqlite")
        return import::InputFormat::Sqlite;
    return std::nullopt;
}

// Only the last extension counts: "Kunden.CSV" gives Csv, while "kunden.csv.gz" is seen as ".gz"
// and gives nullopt, so that main asks for --format.
std::optional<import::InputFormat> formatFromExtension(const std::string& input)
{
    std::string extension = fs::path(input).extension().string();
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // bytes of a UTF-8 name are where char is signed.
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension == ".csv")
        return import::InputFormat::Csv;
    if (extension == ".jsonl")
        return import::InputFormat::JsonLines;
    if (extension == ".sqlite" || extension == ".db3")
        return import::InputFormat::Sqlite;
    return std::nullopt;
}

// The table levels --level names, as the version byte of the header.
std::optional<int> versionOfLevel(std::string_view level)
{
    // The level is not the byte itself: "3.5" gives 4, and "4" gives 5. The text must match
    // exactly, so "7.0" gives nullopt.
    if (level == "3")
        return 3;
    if (level == "3.5")
        return 4;
    if (level == "4")
        return 5;
    if (level == "5")
        return 10;
    if (level == "7")
        return 12;
    return std::nullopt;
}

// Cuts at each comma without trimming, and keeps empty parts: "A,,B" gives three parts, and an
// empty list gives one empty part. As a key name, an empty part then has to match a field like any
// other.
std::vector<std::string> split(std::string_view list)
{
    std::vector<std::string> parts;
    for (std::size_t start = 0;;) {
        const std::size_t comma = list.find(',', start);
        // After the last comma, find returns npos and the count npos - start is far too large;
        // substr cuts it to what is left. For "F1,F2" the parts are substr(0, 2) and then
        // everything from 3.
        parts.emplace_back(list.substr(start, comma - start));
        if (comma == std::string_view::npos)
            return parts;
        start = comma + 1;
    }
}

// A new table's files, removed again when the import into it writes nothing.
struct Created {
    fs::path table;    // the new table's .DB, empty until it is made
    bool keep = false; // set once rows went into it
    // Runs on whichever return main takes, so no error path has to clean up for itself. It acts
    // only if table was set and keep was not.
    ~Created()
    {
        if (keep || table.empty())
            return;
        // The overloads of remove that take an error code report failure there instead of
        // throwing, as a destructor must not throw here. A companion that was never made is no
        // error either.
        std::error_code ignored;
        for (const char* companion : {".MB", ".PX"})
            fs::remove(engine::format::companionPath(table, companion), ignored);
        fs::remove(table, ignored);
    }
};

} // namespace

// Works in stages, each with its own exit status: the options and their combinations (usage
// errors), opening the input, making the table if --create is given, opening the table for
// editing, checking the columns, then applying the rows. The checks that need no file come first,
// so a wrong call is mostly refused before anything is made.
int main(int argc, char** argv)
{
    engine::FileSystem::reportFileSizeLimitAsFullDisk();
    std::optional<fs::path> passwordFile;
    std::optional<import::InputFormat> format;
    std::string sqliteTable;
    import::Mode mode = import::Mode::Append;
    import::Mapping mapping;
    bool keepGoing = false, create = false;
    std::optional<std::string> schemaFile;
    std::vector<std::string> keyNames;
    std::optional<int> codePageNumber;
    // Starts from the writer's own default, the same value the check of --level without --create
    // compares with further down.
    int versionByte = engine::WriterOptions{}.versionByte;
    const tools::CommandLine commandLine(Program, {
        {"--format", "FORMAT", "csv, jsonl or sqlite, when the input's extension does not say",
         [&](std::string_view value) {
             // Assigns and tests in one step; when --format is given again, the last one counts.
             if (!(format = formatFromName(value)))
                 throw tools::UsageError("--format kennt csv, jsonl und sqlite, nicht \"" + std::string(value) + "\".");
         }},
        {"--table", "NAME", "the table of an SQLite input (needed when it has more than one)",
         [&](std::string_view value) { sqliteTable = value; }},
        {"--mode", "MODUS", "append (insert every row), update (the record with the row's key) or upsert (update, else insert)",
         [&](std::string_view value) {
             if (value == "append")
                 mode = import::Mode::Append;
             else if (value == "update")
                 mode = import::Mode::Update;
             else if (value == "upsert")
                 mode = import::Mode::Upsert;
             else
                 throw tools::UsageError("--mode kennt append, update und upsert, nicht \"" + std::string(value) + "\".");
         }},
        {"--map", "SPALTE=FELD", "read column SPALTE into field FELD (may be given again)",
         [&](std::string_view value) {
             // The first "=" divides, so "A=B=C" reads column "A" into field "B=C", and a column
             // name with "=" in it cannot be given. The other two tests refuse an empty column
             // ("=F") and an empty field ("S=").
             const std::size_t equals = value.find('=');
             if (equals == std::string_view::npos || equals == 0 || equals + 1 == value.size())
                 throw tools::UsageError("--map braucht SPALTE=FELD, nicht \"" + std::string(value) + "\".");
             // A column mapped twice keeps the last field given.
             mapping.renames[std::string(value.substr(0, equals))] = std::string(value.substr(equals + 1));
         }},
        {"--ignore-extra", "", "pass over columns that no field takes, instead of refusing the input",
         [&](std::string_view) { mapping.ignoreExtra = true; }},
        {"--keep-going", "", "import each row on its own, reporting and skipping the rows the table refuses",
         [&](std::string_view) { keepGoing = true; }},
        {"--create", "", "make the table, which must not exist, with fields from --schema or from the data",
         [&](std::string_view) { create = true; }},
        {"--schema", "DATEI", "the new table's fields, one line each: NAME,TYPE[,SIZE]",
         [&](std::string_view value) { schemaFile = std::string(value); }},
        {"--key", "F1,F2", "the new table's key fields, which come first in it",
         [&](std::string_view value) { keyNames = split(value); }},
        {"--level", "STUFE", "the new table's level: 3, 3.5, 4, 5 or 7 (the default)",
         [&](std::string_view value) {
             const auto version = versionOfLevel(value);
             if (!version)
                 throw tools::UsageError("--level kennt 3, 3.5, 4, 5 und 7, nicht \"" + std::string(value) + "\".");
             versionByte = *version;
         }},
        {"--code-page", "N", "the new table's code page (1252 unless given); for a table that exists, convert text into N instead of its own",
         [&](std::string_view value) {
             // The number is tested for presence before it is dereferenced. Only its form and sign
             // are checked here; a number that CodePage does not take is refused further down,
             // when the object is built.
             if (!(codePageNumber = tools::parseNumber<int>(value)) || *codePageNumber < 0)
                 throw tools::UsageError("--code-page braucht eine Codepage-Nummer, nicht \"" + std::string(value) + "\".");
         }},
        tools::passwordFileOption(passwordFile),
    });
    std::vector<std::string> operands;
    // A value from parse is the exit status to end with; without one, the operands are filled in
    // and the run goes on.
    if (const auto done = commandLine.parse(argc, argv, operands))
        return *done;
    if (operands.size() < 2)
        return commandLine.usage(operands.empty() ? "Keine Tabelle angegeben." : "Keine Eingabe angegeben.");
    if (operands.size() > 2)
        return commandLine.usage("Nur eine Tabelle und eine Eingabe angeben.");
    const std::string& tableName = operands[0];
    const std::string& input = operands[1];
    // --format wins over "-", which means CSV, and that over the extension. After this check
    // format holds a value, which the lines below rely on when they dereference it.
    if (!format && !(format = input == "-" ? import::InputFormat::Csv : formatFromExtension(input)))
        return commandLine.usage("Das Format folgt aus der Endung .csv, .jsonl, .sqlite oder .db3, oder aus --format.");
    if (*format == import::InputFormat::Sqlite && input == "-")
        return commandLine.usage("SQLite liest nur aus einer Datei, nicht von \"-\".");
    if (!sqliteTable.empty() && *format != import::InputFormat::Sqlite)
        return commandLine.usage("--table gilt nur für eine SQLite-Eingabe.");
    // Standard input is read whole before the table changes; a file is read along the way.
    if (input != "-" && exporter::isTableFile(tableName, input))
        return commandLine.usage(input + ": Die Eingabe ist eine Datei der Tabelle selbst.");
    if (!create && (schemaFile || !keyNames.empty() || versionByte != engine::WriterOptions{}.versionByte))
        return commandLine.usage("--schema, --key und --level gelten nur mit --create.");
    if (create && mode != import::Mode::Append)
        return commandLine.usage("Eine neue Tabelle bekommt ihre Zeilen mit --mode append.");

    // Stays null when an existing table is opened without --code-page. That null is meaningful: it
    // makes the text conversion below use the table's own code page. A new table has none yet, so
    // --create falls back to 1252.
    std::unique_ptr<engine::CodePage> codePage;
    try {
        if (codePageNumber || create)
            codePage = std::make_unique<engine::CodePage>(codePageNumber.value_or(1252));
    } catch (const std::invalid_argument& e) {
        return commandLine.usage(e.what());
    }

    std::unique_ptr<import::RowSource> rows;
    try {
        rows = import::openRows(input, *format, sqliteTable);
    } catch (const edit::ScriptError& e) {
        edit::report(rows ? rows->line() : 1, e); // the header row
        return ExitRejected;
    } catch (const std::runtime_error& e) {
        tools::report(Program.name, e.what());
        return ExitCannotOpen;
    }

    // Declared before editable, so it is destroyed after it: the table is closed by the time its
    // files are removed.
    Created created;
    if (create) {
        std::error_code ec;
        // created.table is still empty here, so refusing because of a file that exists does not
        // delete that file. symlink_status looks at a link itself, so even a link pointing nowhere
        // counts as existing.
        for (const fs::path& file : {fs::path(tableName), engine::format::companionPath(tableName, ".MB"),
                                     engine::format::companionPath(tableName, ".PX"), engine::format::companionPath(tableName, ".VAL")})
            if (fs::exists(fs::symlink_status(file, ec))) {
                tools::report(Program.name, file.string() + ": gibt es schon; --create macht nur eine neue Tabelle.");
                return ExitCannotOpen;
            }
        std::vector<engine::FieldSpec> fields;
        try {
            // Inferring has to look at the values before the table exists, so the rows are read
            // once for their types and again for the import. This is why standard input is kept in
            // a temporary file.
            fields = schemaFile ? import::readSchema(*schemaFile, *codePage) : import::inferSchema(*rows, mapping, *codePage);
        } catch (const edit::ScriptError& e) {
            edit::report(rows->line(), e);
            return ExitRejected;
        } catch (const std::runtime_error& e) {
            tools::report(Program.name, e.what());
            return ExitRejected;
        }
        // The key fields come first, in the order given.
        for (std::size_t k = 0; k < keyNames.size(); ++k) {
            // Field names are compared in the table's code page. A key name that cannot be written
            // in it gives nullopt, matches no field and ends in the usage error below.
            const std::optional<std::string> name = codePage->fromUtf8(keyNames[k]);
            // The search starts at k, past the keys already placed, so "A,A" fails on its second
            // name. The sizes are compared first, as std::equal would otherwise read beyond a
            // shorter name.
            const auto found = std::find_if(fields.begin() + static_cast<std::ptrdiff_t>(k), fields.end(), [&](const engine::FieldSpec& f) {
                return name && f.name.size() == name->size()
                       && std::equal(f.name.begin(), f.name.end(), name->begin(), [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b)); });
            });
            if (found == fields.end())
                return commandLine.usage("--key: das Feld " + keyNames[k] + " hat die neue Tabelle nicht (oder es steht zweimal).");
            // Rotating instead of swapping keeps the other fields in their order. With fields A,
            // B, C, D and --key D,B, the first pass gives D, A, B, C and the second D, B, A, C.
            std::rotate(fields.begin() + static_cast<std::ptrdiff_t>(k), found, found + 1);
        }
        engine::WriterOptions options;
        options.versionByte = versionByte;
        // The writer gets only a count, so the key must be the leading fields, as the loop above
        // arranged.
        options.keyFields = static_cast<int>(keyNames.size());
        options.codePage = codePage->number();
        // Set before the writer runs, so that files left by a failed attempt are removed too.
        created.table = tableName;
        try {
            engine::TableWriter(tableName, std::move(fields), options).finish();
        } catch (const engine::EngineError& e) {
            tools::report(Program.name, e.what());
            return ExitRejected;
        }
    }

    // When no code page was given, ownCodePage must be set in the result, as it is dereferenced
    // below.
    std::optional<edit::EditableTable> editable = edit::openForEditing(Program.name, tableName, passwordFile, codePage != nullptr);
    if (!editable)
        return ExitCannotOpen;
    std::unique_ptr<engine::Table>& table = editable->table;
    // The rows fill a new table as they are, with the numbers they bring.
    table->keepGivenAutoIncrement(create);
    const engine::CodePage& textCodePage = codePage ? *codePage : *editable->ownCodePage;

    edit::EditScript script(*table, textCodePage);
    tools::ProgressBar bar(rows->progressUnit());
    import::Progress progress;
    // progress stays empty when standard error is no terminal, and the final call of bar depends
    // on that too. The lambda refers to bar, which therefore has to outlive operations.
    if (::isatty(STDERR_FILENO))
        progress = [&](std::int64_t done, std::int64_t total) { bar(done, total); };
    import::RowOperations operations(*rows, *table, textCodePage, script, mode, mapping, progress);
    try {
        operations.checkColumns();
    } catch (const edit::ScriptError& e) {
        edit::report(*format == import::InputFormat::Csv ? std::optional<std::int64_t>(1) : std::nullopt, e);
        return ExitRejected;
    }
    const int status = keepGoing ? import::applyEachRow(*table, script, operations) : edit::applyWhole(*table, script, operations, false);
    if (progress)
        bar(rows->total(), rows->total());
    // With --keep-going, ExitCannotOpen also means that some rows were refused while others may
    // have gone in, so the new table has to stay. Without it, that status, like a refused row,
    // leaves keep false, and the new files are removed on return.
    created.keep = status == edit::ExitApplied || status == edit::ExitNotDurable || (keepGoing && status == ExitCannotOpen);
    // Ends the table before the summary is settled. script and operations were built on it and
    // must not be used from here on.
    table.reset();
    // Changes that were written are never reported as ones that were not.
    return tools::outputWritten(Program.name) || status == edit::ExitNotDurable ? status : tools::ExitWriteError;
}
