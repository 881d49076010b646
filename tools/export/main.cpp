// orvane-export: writes a Paradox table's records into CSV, JSON Lines, SQLite or SQL.
//
//   orvane-export TABLE.db -o OUT [--format csv|jsonl|sqlite|sql] [--blobs inline|files|skip]
//                 [--code-page N] [--bom] [--force] [--password-file F]
//
// Exit status: 0 clean, 1 the table cannot be opened, 2 some records were skipped, BLOBs left
// blank or OUT could not be written, 64 usage error.

#include "engine/storage/FileSystem.h"
#include "engine/EngineError.h"
#include "engine/table/Table.h"
#include "export/Exporter.h"
#include "tools/common/CommandLine.h"
#include "tools/common/Numbers.h"
#include "tools/common/PasswordSource.h"
#include "tools/common/Progress.h"

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

constexpr int ExitCannotOpen = 1;
// Covers both an export that left something out and one that failed or was refused on the output
// side; callers tell these apart by the messages on standard error.
constexpr int ExitIncomplete = 2;

constexpr orvane::tools::ProgramInfo Program{
    "orvane-export",
    "TABELLE.db -o AUSGABE [--format csv|jsonl|sqlite|sql] [--blobs inline|files|skip] [--code-page N] [--bom] "
    "[--force] [--password-file DATEI]",
    "Write a Paradox table's records into CSV, JSON Lines, SQLite or SQL.",
    "The format follows from the output's extension (.csv, .jsonl, .sqlite or .db3, .sql) unless --format\n"
    "names it. A regular file is written under a hidden temporary name beside it and renamed when\n"
    "complete, keeping its mode; a file nobody may write is kept unless --force is given. A FIFO or\n"
    "device is written directly. The table's own files are never written.\n"
    "\n"
    "Exit status:\n"
    "  0   all records written\n"
    "  1   the table cannot be opened\n"
    "  2   some records were skipped or BLOBs left blank, or the output could not be written\n"
    "  64  wrong call\n"};

// An export interrupted by a signal removes its temporary file at once, in the handler (which
// may only use what is async-signal-safe, so the name waits in a plain array and goes with
// unlink()), and stops at its next progress check, where it removes its temporary BLOB
// folder; then the signal ends the program as it would have. A second signal ends it at once.
char scratchName[PATH_MAX];
// volatile sig_atomic_t is the kind of object a handler may portably write while the main flow
// reads it. Zero can stand for "no signal" because signal numbers start at 1.
volatile std::sig_atomic_t stoppedBy = 0;

// Does only two things, both permitted in a handler: it unlinks the registered name, if there is
// one, and records the signal's number. It does not end the program; main sees stoppedBy through
// the progress callback and raises the signal again once the export has unwound.
extern "C" void removeScratchAndStop(int signal)
{
    if (scratchName[0] != '\0')
        ::unlink(scratchName);
    stoppedBy = signal;
}

// Stores the name first and installs the handlers afterwards, so a handler never runs on a
// half-copied path. When the path does not fit, no handler is installed and the signals keep the
// action they had.
void removeScratchOnSignals(const std::filesystem::path& scratch)
{
    // The comparison is >= because the terminating zero needs a place too: with a PATH_MAX of 4096
    // the longest accepted path has 4095 bytes. This check is what keeps the strcpy below within
    // the array.
    if (scratch.native().size() >= sizeof scratchName)
        return;
    std::strcpy(scratchName, scratch.c_str());
    struct sigaction action {};
    action.sa_handler = removeScratchAndStop;
    // SA_RESETHAND puts a signal back to its default action as its handler is entered. The raise()
    // calls in main rely on this: without it they would only run the handler again and the program
    // would carry on.
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        // A signal the caller ignores (nohup, SIGINT in a background job) stays ignored.
        struct sigaction current {};
        // Passing a null new action only queries the current one, so an ignored signal is
        // recognised without being changed even for a moment.
        if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
            continue;
        sigaction(signal, &action, nullptr);
    }
}

} // namespace

int main(int argc, char** argv)
{
    orvane::engine::FileSystem::reportFileSizeLimitAsFullDisk();
    using namespace orvane;
    std::optional<std::string> out;
    std::optional<std::filesystem::path> passwordFile;
    std::optional<exporter::Format> format;
    exporter::Options options;
    // The callbacks write straight into the locals above while the command line is parsed. Checks
    // that involve more than one option therefore wait until parsing is done, since options may
    // come in any order.
    const tools::CommandLine commandLine(Program, {
        {"-o", "AUSGABE", "the file to write; \"-\" is standard output (CSV unless --format says otherwise; not SQLite)",
         [&](std::string_view value) { out = std::string(value); }},
        {"--format", "FORMAT", "csv, jsonl, sqlite or sql, when the output's extension does not say",
         [&](std::string_view value) {
             // An unknown name leaves format empty and is refused here, so an empty format after
             // parsing means only that --format was not given.
             if (!(format = exporter::formatFromName(value)))
                 throw tools::UsageError("--format kennt csv, jsonl, sqlite und sql, nicht \"" + std::string(value) + "\".");
         }},
        {"--blobs", "MODE", "BLOBs inline (base64, or BLOBs in SQLite and SQL), as files in AUSGABE.blobs/, or skip them",
         [&](std::string_view value) {
             // The result goes through a local optional because options.blobs has no empty state;
             // without --blobs it keeps the default from exporter::Options.
             const auto mode = exporter::blobModeFromName(value);
             if (!mode)
                 throw tools::UsageError("--blobs kennt inline, files und skip, nicht \"" + std::string(value) + "\".");
             options.blobs = *mode;
         }},
        {"--code-page", "N", "decode text from code page N instead of the table's own",
         [&](std::string_view value) {
             const auto number = tools::parseNumber<int>(value);
             if (!number || *number <= 0)
                 throw tools::UsageError("--code-page braucht eine Codepage-Nummer, nicht \"" + std::string(value) + "\".");
             options.codePage = *number;
         }},
        {"--bom", "", "begin a CSV file with a byte order mark", [&](std::string_view) { options.byteOrderMark = true; }},
        {"--force", "", "replace AUSGABE even when it has no write permission",
         [&](std::string_view) { options.replaceWriteProtected = true; }},
        tools::passwordFileOption(passwordFile),
    });
    std::string table;
    if (const auto done = commandLine.parseTable(argc, argv, table))
        return *done;
    // -o is written as an option but is mandatory; everything below dereferences out.
    if (!out)
        return commandLine.usage("Keine Ausgabedatei angegeben (-o AUSGABE).");
    // Checked before anything is created or opened for writing, as the output would otherwise take
    // the place of its own source.
    if (exporter::isTableFile(table, *out))
        return commandLine.usage(*out + ": Die Ausgabe wäre die Tabelle selbst.");
    const exporter::Destination destination = exporter::destinationFor(*out);
    // "-" has no extension to derive a format from, so this default must be set before the
    // extension is looked at. An explicit --format stays: "-o - --format jsonl" writes JSON Lines.
    if (!format && destination.kind == exporter::Destination::Kind::StandardOutput)
        format = exporter::Format::Csv;
    // The extension is consulted only when no format is set yet. "-o list.txt" alone is refused,
    // while "-o list.txt --format sql" is accepted.
    if (!format && !(format = exporter::formatFromExtension(*out)))
        return commandLine.usage("Das Format folgt aus der Endung .csv, .jsonl, .sqlite, .db3 oder .sql, oder aus --format.");
    options.format = *format;
    // Only a destination of kind Replace will do for SQLite, so standard output is turned away
    // here along with a FIFO or device.
    if (options.format == exporter::Format::Sqlite && destination.kind != exporter::Destination::Kind::Replace)
        return commandLine.usage(*out + ": " + exporter::SqliteNeedsAFile + ".");
    if (destination.kind == exporter::Destination::Kind::StandardOutput && options.blobs == exporter::BlobMode::Files)
        return commandLine.usage("--blobs files schreibt AUSGABE.blobs/ und braucht dafür eine Ausgabedatei, nicht \"-\".");
    // Refused before the table is read and a password asked for; the exporter refuses it too.
    if (exporter::writeProtected(destination) && !options.replaceWriteProtected) {
        tools::report(Program.name, *out + ": " + exporter::WriteProtectedRefused + "; --force ersetzt sie");
        // The call itself was well formed, so this counts as output that could not be written (2)
        // and not as a wrong call (64).
        return ExitIncomplete;
    }
    if (destination.kind == exporter::Destination::Kind::Replace)
        removeScratchOnSignals(destination.file);

    const tools::PasswordSource passwords(passwordFile);
    try {
        // The password is handed over as a callback, so it need not be obtained before open() is
        // called.
        const auto opened = engine::Table::open(table, [&] { return passwords.password(table); });
        // The optional lets construction have a try block of its own while the exporter lives on
        // after it. Options that the constructor rejects become a usage error, and an
        // invalid_argument from run() is not mistaken for one.
        std::optional<exporter::Exporter> exporter;
        try {
            exporter.emplace(*opened, options);
        } catch (const std::invalid_argument& error) {
            return commandLine.usage(error.what());
        }
        tools::ProgressBar bar;
        // The bar is drawn only on a terminal, which keeps redirected error output to plain
        // messages.
        const bool showProgress = ::isatty(STDERR_FILENO);
        const auto progress = [&](std::int64_t done, std::int64_t total) {
            // Returning false asks the exporter to stop. The signal is tested first, so a stop
            // request counts even when no bar is shown.
            return stoppedBy == 0 && (!showProgress || bar(done, total));
        };
        const exporter::Summary summary = exporter->run(*out, progress, [&](const std::string& message) {
            std::fprintf(stderr, "%s: %s\n", table.c_str(), message.c_str());
        });
        // Raised only after run() has returned, because death by a signal runs no destructors and
        // would skip cleanup during unwinding. It also comes before the messages below, so an
        // interrupted export prints no closing summary.
        if (stoppedBy != 0)
            ::raise(stoppedBy); // its default action now: the program ends as the signal ends it
        if (summary.unknownCodePage)
            std::fprintf(stderr, "orvane-export: Codepage %d der Tabelle ist unbekannt, Text als Codepage %d gelesen; "
                                 "eine andere wählt --code-page N.\n", *summary.unknownCodePage, summary.codePage);
        // One message built from up to three calls; only the last one ends the line. A negative
        // firstUndecodableRecord means that no record can be named, and the part in brackets is
        // left out.
        if (summary.undecodableBytes > 0) {
            std::fprintf(stderr, "orvane-export: %lld Bytes Text haben in Codepage %d kein Zeichen und wurden zu U+FFFD",
                         static_cast<long long>(summary.undecodableBytes), summary.codePage);
            if (summary.firstUndecodableRecord >= 0)
                std::fprintf(stderr, " (zuerst in Datensatz %lld)", static_cast<long long>(summary.firstUndecodableRecord));
            std::fprintf(stderr, "; eine andere Codepage wählt --code-page N.\n");
        }
        if (summary.salvaged)
            std::fprintf(stderr, "orvane-export: die Tabelle ist beschädigt und wurde nur teilweise gelesen; %lld der Datensätze laut Kopf fehlen.\n",
                         static_cast<long long>(summary.lost));
        std::string blanked;
        // Stays empty when nothing was blanked, so the %s in the summary vanishes; with 3 blanked
        // BLOBs it inserts "3 BLOBs leer gelassen, " before the code page.
        if (summary.blanked > 0)
            blanked = std::to_string(summary.blanked) + " BLOBs leer gelassen, ";
        // The summary goes to standard error, since standard output may be carrying the exported
        // data itself.
        std::fprintf(stderr, "orvane-export: %lld Datensätze nach %s geschrieben, %lld übersprungen, %sCodepage %d.\n",
                     static_cast<long long>(summary.written), out->c_str(), static_cast<long long>(summary.skipped),
                     blanked.c_str(), summary.codePage);
        // Skipped records, blanked BLOBs or a salvaged table each make the export incomplete. An
        // unknown code page or undecodable bytes only produce the messages above and leave the
        // status at 0.
        return summary.skipped > 0 || summary.blanked > 0 || summary.salvaged ? ExitIncomplete : 0;
    } catch (const engine::EngineError& error) {
        tools::report(Program.name, error.what());
        return ExitCannotOpen;
    } catch (const exporter::ExportError& error) {
        if (stoppedBy != 0)
            ::raise(stoppedBy); // the error only follows from the file the signal took away
        tools::report(Program.name, error.what());
        return ExitIncomplete;
    }
}
