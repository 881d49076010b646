// orvane-export: writes a Paradox table's records into CSV, JSON Lines, SQLite or SQL.
//
//   orvane-export TABLE.db -o OUT [--format csv|jsonl|sqlite|sql] [--blobs inline|files|skip]
//                 [--code-page N] [--bom] [--password-file F]
//
// Exit status: 0 clean, 1 the table cannot be opened or the output not be written, 2 some
// records were skipped, 64 usage error.

#include "engine/EngineError.h"
#include "engine/Table.h"
#include "export/Exporter.h"
#include "tools/common/Numbers.h"
#include "tools/common/PasswordSource.h"

#include <chrono>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

constexpr int ExitCannotOpen = 1;
constexpr int ExitSkipped = 2;
constexpr int ExitUsage = 64;

int usage(const std::string& problem)
{
    std::fprintf(stderr,
                 "orvane-export: %s\n"
                 "Aufruf: orvane-export TABELLE.db -o AUSGABE [--format csv|jsonl|sqlite|sql] "
                 "[--blobs inline|files|skip] [--code-page N] [--bom] [--password-file DATEI]\n",
                 problem.c_str());
    return ExitUsage;
}

// One line on a terminal, redrawn a few times a second: a bar, records done, rate, time left.
class ProgressBar {
public:
    bool operator()(std::int64_t done, std::int64_t total)
    {
        using namespace std::chrono;
        const auto now = steady_clock::now();
        if (done < total && now - shown_ < milliseconds(200))
            return true;
        shown_ = now;
        const double seconds = duration<double>(now - start_).count();
        const double rate = seconds > 0 ? done / seconds : 0;
        const int width = 30;
        const int filled = total > 0 ? static_cast<int>(width * done / total) : width;
        std::string bar(static_cast<std::size_t>(filled), '#');
        bar.resize(width, '-');
        char left[32] = "";
        if (rate > 0 && done < total) {
            const auto remaining = static_cast<long>((total - done) / rate);
            std::snprintf(left, sizeof left, ", noch %ld:%02ld", remaining / 60, remaining % 60);
        }
        std::fprintf(stderr, "\r[%s] %lld/%lld Datensätze, %.0f/s%s\033[K", bar.c_str(), static_cast<long long>(done),
                     static_cast<long long>(total), rate, left);
        if (done == total)
            std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        return true;
    }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point shown_{};
};

} // namespace

int main(int argc, char** argv)
{
    using namespace orvane;
    std::optional<std::string> table;
    std::optional<std::string> out;
    std::optional<std::string> passwordFile;
    std::optional<exporter::Format> format;
    exporter::Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--bom") {
            options.byteOrderMark = true;
        } else if (argument == "-o" || argument == "--format" || argument == "--blobs" || argument == "--code-page" ||
                   argument == "--password-file") {
            if (i + 1 >= argc)
                return usage(std::string(argument) + " braucht einen Wert.");
            const std::string_view value = argv[++i];
            if (argument == "-o") {
                out = std::string(value);
            } else if (argument == "--password-file") {
                passwordFile = std::string(value);
            } else if (argument == "--format") {
                if (!(format = exporter::formatFromName(value)))
                    return usage("--format kennt csv, jsonl, sqlite und sql, nicht \"" + std::string(value) + "\".");
            } else if (argument == "--blobs") {
                const auto mode = exporter::blobModeFromName(value);
                if (!mode)
                    return usage("--blobs kennt inline, files und skip, nicht \"" + std::string(value) + "\".");
                options.blobs = *mode;
            } else {
                const auto number = tools::parseNumber<int>(value);
                if (!number || *number <= 0)
                    return usage("--code-page braucht eine Codepage-Nummer, nicht \"" + std::string(value) + "\".");
                options.codePage = *number;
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
    if (!out)
        return usage("Keine Ausgabedatei angegeben (-o AUSGABE).");
    if (!format && !(format = exporter::formatFromExtension(*out)))
        return usage("Das Format folgt aus der Endung .csv, .jsonl, .sqlite, .db3 oder .sql, oder aus --format.");
    options.format = *format;

    const tools::PasswordSource passwords("orvane-export", passwordFile ? std::optional<std::filesystem::path>(*passwordFile) : std::nullopt);
    try {
        const auto opened = engine::Table::open(*table, [&] { return passwords.password(*table); });
        std::optional<exporter::Exporter> exporter;
        try {
            exporter.emplace(*opened, options);
        } catch (const std::invalid_argument& error) {
            return usage(error.what());
        }
        ProgressBar bar;
        exporter::ProgressCallback progress;
        if (::isatty(STDERR_FILENO))
            progress = std::ref(bar);
        const exporter::Summary summary = exporter->run(*out, progress, [&](const std::string& message) {
            std::fprintf(stderr, "%s: %s\n", table->c_str(), message.c_str());
        });
        if (summary.unknownCodePage)
            std::fprintf(stderr, "orvane-export: Codepage %d der Tabelle ist unbekannt, Text als Codepage %d gelesen; "
                                 "eine andere wählt --code-page N.\n", *summary.unknownCodePage, summary.codePage);
        if (summary.undecodableBytes > 0) {
            std::fprintf(stderr, "orvane-export: %lld Bytes Text haben in Codepage %d kein Zeichen und wurden zu U+FFFD",
                         static_cast<long long>(summary.undecodableBytes), summary.codePage);
            if (summary.firstUndecodableRecord >= 0)
                std::fprintf(stderr, " (zuerst in Datensatz %lld)", static_cast<long long>(summary.firstUndecodableRecord));
            std::fprintf(stderr, "; eine andere Codepage wählt --code-page N.\n");
        }
        std::fprintf(stderr, "orvane-export: %lld Datensätze nach %s geschrieben, %lld übersprungen, Codepage %d.\n",
                     static_cast<long long>(summary.written), out->c_str(), static_cast<long long>(summary.skipped),
                     summary.codePage);
        return summary.skipped > 0 ? ExitSkipped : 0;
    } catch (const engine::EngineError& error) {
        std::fprintf(stderr, "%s\n", error.what());
    } catch (const exporter::ExportError& error) {
        std::fprintf(stderr, "orvane-export: %s\n", error.what());
    }
    return ExitCannotOpen;
}
