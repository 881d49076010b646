// Export, then import into a new table made with the original's schema, then read both through
// pxlib: the same records, in CSV, JSON Lines and SQLite. Over the samples every table must come
// back whole; over the corpus the survey counts what comes back and says why the rest does not.
#include "Fixture.h"
#include "../common/RunTool.h"
#include "../common/TsvRows.h"

#include "engine/EngineError.h"
#include "engine/format/CodePage.h"
#include "engine/table/Table.h"
#include "tools/import/Import.h"

#include <gtest/gtest.h>

#include <fnmatch.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>

using namespace orvane;
namespace fs = std::filesystem;
using testsupport::runTool;

namespace {

const std::vector<std::string> Formats{".csv", ".jsonl", ".sqlite"};

// The record lines ("R n\tfield=value…") of pxlib's dump, or nothing when pxlib cannot read it.
// A BLOB's modification number (";mod=N") counts its writes, not its content, and is left out.
// `dumper` is pxlib-dump, or orvane-dump for an encrypted table (pxlib reads no passwords),
// whose text the differential tests hold to be pxlib's.
std::optional<std::vector<std::string>> peerRecords(const fs::path& table, const std::vector<std::string>& dumper = {PXLIB_DUMP})
{
    std::vector<std::string> command = dumper;
    command.insert(command.begin() + 1, {table.string(), "--blobs"});
    const testsupport::Outcome dump = runTool(command);
    if (dump.status != 0)
        return std::nullopt;
    static const std::regex modification(";mod=[0-9]+");
    std::vector<std::string> records;
    std::istringstream lines(dump.output);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("R "))
            records.push_back(std::regex_replace(line, modification, ""));
    return records;
}

enum class Result { NotExported, Refused, Differs, Same };

struct Trip {
    Result result;
    std::string why; // for all but Same
};

// `scratch` is emptied first.
Trip roundTrip(const fs::path& table, const std::string& format, const fs::path& scratch, const std::optional<std::string>& password)
{
    fs::remove_all(scratch);
    fs::create_directories(scratch);
    std::vector<std::string> passwordArgs;
    if (password) {
        std::ofstream(scratch / "password") << *password << '\n';
        passwordArgs = {"--password-file", (scratch / "password").string()};
    }
    std::string schema, key;
    int codePage = 0;
    try {
        const auto original = engine::Table::open(table, [&] { return password; });
        codePage = original->codePage();
        const engine::CodePage page(codePage);
        schema = import::schemaText(original->fields(), page);
        for (int k = 0; k < original->header().keyFields; ++k)
            key += (k ? "," : "") + page.toUtf8(original->fields()[static_cast<std::size_t>(k)].name);
    } catch (const std::exception& e) {
        return {Result::NotExported, e.what()};
    }
    std::ofstream(scratch / "schema.txt") << schema;

    const fs::path out = scratch / ("out" + format);
    std::vector<std::string> exportArgs{ORVANE_EXPORT, table.string(), "-o", out.string()};
    exportArgs.insert(exportArgs.end(), passwordArgs.begin(), passwordArgs.end());
    if (const testsupport::Outcome exported = runTool(exportArgs); exported.status != 0)
        return {Result::NotExported, exported.output.substr(0, exported.output.find('\n'))};

    const fs::path copy = scratch / "NEU.DB";
    std::vector<std::string> importArgs{ORVANE_IMPORT, copy.string(), out.string(), "--create", "--schema", (scratch / "schema.txt").string(),
                                        "--code-page", std::to_string(codePage)};
    if (!key.empty())
        importArgs.insert(importArgs.end(), {"--key", key});
    if (const testsupport::Outcome imported = runTool(importArgs); imported.status != 0)
        return {Result::Refused, imported.output.substr(0, imported.output.find('\n'))};

    std::vector<std::string> dumper{PXLIB_DUMP};
    if (password)
        dumper = {ORVANE_DUMP, "--password-file", (scratch / "password").string()};
    const auto want = peerRecords(table, dumper);
    const auto got = peerRecords(copy);
    if (!got)
        return {Result::Differs, "pxlib cannot read the new table"};
    if (!want)
        return {Result::Differs, "the original cannot be read whole"};
    if (want->size() != got->size())
        return {Result::Differs, std::to_string(got->size()) + " records instead of " + std::to_string(want->size())};
    const auto [first, _] = std::mismatch(want->begin(), want->end(), got->begin());
    if (first != want->end())
        return {Result::Differs, "first difference: " + first->substr(0, 300) + " | "
                                     + (*got)[static_cast<std::size_t>(first - want->begin())].substr(0, 300)};
    return {Result::Same, {}};
}

bool isTable(const fs::path& file)
{
    std::string extension = file.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return std::tolower(c); });
    return extension == ".db";
}

std::optional<std::string> passwordFor(const fs::path& passwords, const std::string& relative)
{
    for (const auto& row : testsupport::readTsvRows(passwords))
        if (row.size() == 2 && ::fnmatch(row[0].c_str(), relative.c_str(), 0) == 0)
            return row[1];
    return std::nullopt;
}

std::vector<fs::path> tablesBelow(const fs::path& folder)
{
    std::vector<fs::path> tables;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && isTable(entry.path()))
            tables.push_back(entry.path());
    std::sort(tables.begin(), tables.end());
    return tables;
}

// Every sample table comes back record for record, in each format; but SQLite keeps a BCD value
// as a double, so alltypes' largest (32 digits) comes back rounded past what its field holds,
// and the import refuses it.
TEST(RoundTrip, EverySampleTable)
{
    const fixture::TempDir scratch;
    const fs::path samples = ORVANE_SAMPLES_DIR;
    ASSERT_TRUE(fs::exists(samples)) << samples;
    for (const fs::path& table : tablesBelow(samples))
        for (const std::string& format : Formats) {
            const Trip trip = roundTrip(table, format, scratch.path(), passwordFor(ORVANE_PEER_DIR "/sample-passwords.tsv", table.filename().string()));
            const bool rounded = format == ".sqlite" && table.filename() == "alltypes.db";
            EXPECT_EQ(trip.result, rounded ? Result::Refused : Result::Same) << table.filename() << " " << format << ": " << trip.why;
            if (rounded)
                EXPECT_NE(trip.why.find("field BCD: Zahl zu groß"), std::string::npos) << trip.why;
        }
}

// The survey: what comes back of every corpus table the export handles, counted per format,
// each table that does not named with the reason. The tables listed in
// roundtrip-expected.tsv with the result they had when it was written must keep it.
TEST(RoundTrip, CorpusSurvey)
{
    const fs::path corpus = ORVANE_CORPUS_DIR;
    if (!fs::exists(corpus))
        GTEST_SKIP() << "no corpus at " << corpus;
    std::map<std::string, std::string> expected; // "table format" -> result
    for (const auto& row : testsupport::readTsvRows(ORVANE_IMPORT_TESTS_DIR "/roundtrip-expected.tsv"))
        if (row.size() == 3)
            expected[row[0] + " " + row[1]] = row[2];
    const char* const names[] = {"not-exported", "refused", "differs", "same"};
    const fixture::TempDir scratch;
    std::map<std::string, std::array<int, 4>> counts;
    for (const fs::path& table : tablesBelow(corpus)) {
        const std::string relative = fs::relative(table, corpus).string();
        for (const std::string& format : Formats) {
            const Trip trip = roundTrip(table, format, scratch.path(), passwordFor(ORVANE_PEER_DIR "/corpus-passwords.tsv", relative));
            ++counts[format][static_cast<std::size_t>(trip.result)];
            const std::string name = names[static_cast<std::size_t>(trip.result)];
            if (trip.result != Result::Same)
                std::cout << relative << '\t' << format << '\t' << name << '\t' << trip.why << '\n';
            if (const auto listed = expected.find(relative + " " + format); listed != expected.end())
                EXPECT_EQ(name, listed->second) << relative << " " << format << ": " << trip.why;
        }
    }
    for (const auto& [format, n] : counts)
        std::cout << format << ": " << n[3] << " same, " << n[2] << " differ, " << n[1] << " refused by the import, " << n[0]
                  << " not exported\n";
}

} // namespace
