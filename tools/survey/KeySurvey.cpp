// orvane-key-survey: how far the engine places keys under the national sort orders of real
// tables. Run by hand over copies (it never writes below CORPUS):
//
//   orvane-key-survey CORPUS SCRATCH --pxlib-dump PXLIB-DUMP [--words N] [--records N]
//
// For every table below CORPUS whose key, or an index over one of its fields, holds Alpha text
// under an order other than ascii, on a copy of its folder in SCRATCH:
// - words: N words (default 1000) of the word lists of the order's language, each tried as the
//   key (or indexed value) of a new record in a dry run, counted as placed or refused for the
//   sort order (other refusals, by validity checks and the like, apart);
// - reinsert: each of the first N records (default all) deleted and inserted again, committed;
//   afterwards the table and each index data file, read by pxlib, must be as before (Blk Num
//   hints aside), and none refused.
// Prints one line per table and the sums. Exit status 0 when nothing failed to come back.

#include "engine/EngineError.h"
#include "engine/format/CodePage.h"
#include "engine/format/Collation.h"
#include "engine/table/BlobStream.h"
#include "engine/table/SecondaryIndex.h"
#include "engine/table/Table.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace orvane::engine;

namespace {

// The word lists that fit an order's language.
std::vector<fs::path> wordListsFor(const std::string& order)
{
    const fs::path dict = "/usr/share/dict";
    std::string id = order;
    std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (id.starts_with("nordan"))
        return {dict / "bokmaal"};
    if (id.starts_with("swedfin"))
        return {dict / "svenska"};
    if (id == "dbwinus0")
        return {dict / "american-english"};
    return {dict / "ngerman", dict / "french"}; // the international orders
}

// Words made of letters only (UTF-8) that the code page can write.
std::vector<std::string> words(const std::vector<fs::path>& lists, const CodePage& page, int maxSize)
{
    std::vector<std::string> out;
    for (const fs::path& list : lists) {
        std::ifstream in(list);
        for (std::string line; std::getline(in, line);) {
            if (line.empty() || std::any_of(line.begin(), line.end(), [](char c) {
                    const auto u = static_cast<unsigned char>(c);
                    return u < 0x80 && !std::isalpha(u);
                }))
                continue;
            if (const std::optional<std::string> bytes = page.fromUtf8(line); bytes && static_cast<int>(bytes->size()) <= maxSize)
                out.push_back(line);
        }
    }
    return out;
}

// A word as the table writes its keys: all in upper case, or with a capital first letter
// (Latin-1 letters; the word lists need no others).
std::string styled(const std::string& utf8, bool allUpper)
{
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        const bool first = i == 0;
        if (c < 0x80) {
            out += (first || allUpper) ? static_cast<char>(std::toupper(c)) : static_cast<char>(c);
            ++i;
        } else if (c == 0xC3 && i + 1 < utf8.size()) {
            auto next = static_cast<unsigned char>(utf8[i + 1]);
            if ((first || allUpper) && next >= 0xA0 && next <= 0xBE && next != 0xB7)
                next = static_cast<unsigned char>(next - 0x20);
            out += static_cast<char>(c);
            out += static_cast<char>(next);
            i += 2;
        } else {
            out += static_cast<char>(c);
            ++i;
        }
    }
    return out;
}

bool refusedForOrder(const EngineError& e)
{
    const std::string what = e.what();
    return e.kind() == ErrorKind::InvalidValue && (what.find("Sortierfolge") != std::string::npos || what.find("Groß- und Kleinschreibung") != std::string::npos);
}

// What pxlib reads from a file, Blk Num hints left out.
std::string peerDump(const std::string& tool, const fs::path& file)
{
    std::FILE* pipe = ::popen((tool + " '" + file.string() + "' 2>&1").c_str(), "r");
    std::string out;
    char buffer[65536];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        out.append(buffer, n);
    ::pclose(pipe);
    static const std::regex hint("\tBlk Num=[^\t\n]*");
    return std::regex_replace(out, hint, "");
}

std::map<fs::path, std::string> peerDumps(const std::string& tool, const fs::path& db)
{
    std::map<fs::path, std::string> dumps{{db, peerDump(tool, db)}};
    for (const fs::path& index : SecondaryIndex::find(db))
        dumps[index] = peerDump(tool, index);
    return dumps;
}

struct Tally {
    int tried = 0, placed = 0, refused = 0, other = 0;
};

struct Survey {
    std::string table, order, target, note;
    Tally asListed, asTheTableWrites; // the words as the list has them, and in the case of the table's keys
    std::string firstRefusal;
    int reinserted = 0, reinsertRefused = 0;
    bool cameBack = true;
};

// The Alpha field new keys are tried in: the first of the key, else the first an index holds.
std::optional<int> targetField(Table& table)
{
    const TableHeader& h = table.header();
    for (int i = 0; i < h.keyFields; ++i)
        if (h.fields[static_cast<std::size_t>(i)].type == FieldType::Alpha)
            return i;
    for (const fs::path& index : SecondaryIndex::find(table.path())) {
        try {
            for (const SecondaryIndex::Column& c : SecondaryIndex::describe(index, h).indexed)
                if (h.fields[static_cast<std::size_t>(c.tableField)].type == FieldType::Alpha)
                    return c.tableField;
        } catch (const EngineError&) {
        }
    }
    return std::nullopt;
}

FieldValues valuesOf(Table& table, std::int64_t position, bool withBlobs)
{
    const Record record = table.record(position);
    FieldValues values;
    for (int i = 0; i < static_cast<int>(table.fields().size()); ++i) {
        if (!table.fields()[static_cast<std::size_t>(i)].isBlob()) {
            values.push_back({i, record.value(i)});
        } else if (withBlobs) {
            std::vector<std::uint8_t> bytes;
            if (const Value v = record.value(i); !isNull(v)) {
                auto stream = table.openBlob(record, i);
                std::uint8_t buffer[65536];
                while (const std::size_t n = stream->read(buffer, sizeof buffer))
                    bytes.insert(bytes.end(), buffer, buffer + n);
                values.push_back({i, std::string(bytes.begin(), bytes.end())});
            }
        }
    }
    return values;
}

Survey survey(const fs::path& db, const std::string& pxlibDump, std::size_t wordCount, std::int64_t recordLimit)
{
    Survey s;
    s.table = db.string();
    auto table = Table::open(db, {}, true);
    s.order = Collation::idOf(table->header());
    if (const std::string& reason = table->readOnlyReason(); !reason.empty()) {
        s.note = "read-only: " + reason;
        return s;
    }
    const std::optional<int> target = targetField(*table);
    if (!target || table->recordCount() == 0) {
        s.note = "no Alpha key or index, or no records";
        return s;
    }
    const Field& field = table->fields()[static_cast<std::size_t>(*target)];
    s.target = field.name;
    const bool inKey = *target < table->header().keyFields;

    const CodePage page(table->codePage());
    std::vector<std::string> list = words(wordListsFor(s.order), page, field.size);
    std::shuffle(list.begin(), list.end(), std::mt19937(1));
    list.resize(std::min(list.size(), wordCount));
    const FieldValues model = valuesOf(*table, 0, false);
    bool lowerInKeys = false;
    for (std::int64_t i = 0; i < table->recordCount() && !lowerInKeys; ++i)
        if (const Value v = table->record(i).value(*target); const auto* text = std::get_if<std::string>(&v))
            lowerInKeys = std::any_of(text->begin(), text->end(), [](char c) { return std::islower(static_cast<unsigned char>(c)); });
    const auto attempt = [&](const std::string& utf8, Tally& tally) {
        const std::string word = *page.fromUtf8(utf8);
        ++tally.tried;
        table->beginDryRun();
        try {
            FieldValues values = model;
            for (FieldValue& v : values)
                if (v.field == *target)
                    v.value = word;
            if (inKey)
                table->insert(values);
            else
                table->update(0, {{*target, word}});
            table->prepareCommit();
            ++tally.placed;
        } catch (const EngineError& e) {
            if (e.kind() == ErrorKind::KeyViolation) {
                ++tally.placed; // its place was found, and taken
            } else if (refusedForOrder(e)) {
                if (tally.refused++ == 0 && s.firstRefusal.empty())
                    s.firstRefusal = utf8 + ": " + e.what();
            } else {
                ++tally.other;
            }
        }
        if (table->inTransaction())
            table->rollback();
    };
    for (const std::string& word : list) {
        attempt(word, s.asListed);
        attempt(styled(word, !lowerInKeys), s.asTheTableWrites);
    }

    // The table numbers autoincrement fields itself: such a record cannot come back as it was.
    const auto& fields = table->fields();
    if (std::any_of(fields.begin(), fields.end(), [](const Field& f) { return f.type == FieldType::AutoInc; })) {
        s.note = "autoincrement field: no reinsert";
        return s;
    }
    const std::map<fs::path, std::string> before = peerDumps(pxlibDump, db);
    const std::int64_t records = std::min(table->recordCount(), recordLimit);
    for (std::int64_t i = 0; i < records; ++i) {
        try {
            const FieldValues values = valuesOf(*table, i, true);
            table->begin();
            table->remove(i);
            table->insert(values, inKey || table->header().keyFields > 0 ? std::nullopt : std::optional<std::int64_t>(i));
            table->commit();
            ++s.reinserted;
        } catch (const EngineError& e) {
            if (s.reinsertRefused++ == 0)
                s.firstRefusal += std::string(s.firstRefusal.empty() ? "" : "; ") + "reinsert: " + e.what();
        }
    }
    table.reset();
    s.cameBack = peerDumps(pxlibDump, db) == before;
    return s;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string pxlibDump;
    std::size_t wordCount = 1000;
    std::int64_t recordLimit = std::numeric_limits<std::int64_t>::max();
    std::vector<std::string> operands;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--pxlib-dump" && i + 1 < args.size())
            pxlibDump = args[++i];
        else if (args[i] == "--words" && i + 1 < args.size())
            wordCount = std::stoul(args[++i]);
        else if (args[i] == "--records" && i + 1 < args.size())
            recordLimit = std::stoll(args[++i]);
        else
            operands.push_back(args[i]);
    }
    if (operands.size() != 2 || pxlibDump.empty()) {
        std::fprintf(stderr, "Aufruf: orvane-key-survey KORPUS ARBEITSORDNER --pxlib-dump PXLIB-DUMP [--words N] [--records N]\n");
        return 64;
    }
    const fs::path corpus = operands[0], scratch = operands[1];
    std::vector<fs::path> tables;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(corpus)) {
        std::string ext = e.path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (e.is_regular_file() && ext == ".db")
            tables.push_back(e.path());
    }
    std::sort(tables.begin(), tables.end());

    int n = 0, failures = 0;
    Tally listed, asTable;
    long reinserted = 0, reinsertRefused = 0;
    std::printf("%-40s %-9s %-10s %6s %6s %6s %6s %6s %7s %6s %5s  %s\n", "table", "order", "field", "words", "placed", "order", "styled",
                "order", "reins.", "refus.", "back", "first refusal / note");
    for (const fs::path& original : tables) {
        std::string order;
        try {
            order = Collation::idOf(Table::open(original)->header());
        } catch (const EngineError&) {
            continue; // encrypted or no table: not ours to survey
        }
        if (order == "ascii")
            continue;
        const fs::path folder = scratch / std::to_string(++n);
        fs::remove_all(folder);
        fs::create_directories(folder);
        fs::copy(original.parent_path(), folder, fs::copy_options::recursive);
        for (const fs::directory_entry& e : fs::recursive_directory_iterator(folder))
            fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add);
        Survey s;
        try {
            s = survey(folder / original.filename(), pxlibDump, wordCount, recordLimit);
        } catch (const EngineError& e) {
            s.note = e.what();
        }
        if (s.asListed.tried == 0 && s.reinserted + s.reinsertRefused == 0)
            continue; // nothing to place: no Alpha key or index, no records, or read-only (listed below)
        s.table = fs::relative(original, corpus).string();
        std::printf("%-40s %-9s %-10s %6d %6d %6d %6d %6d %7d %6d %5s  %s\n", s.table.c_str(), s.order.c_str(), s.target.c_str(),
                    s.asListed.tried, s.asListed.placed, s.asListed.refused, s.asTheTableWrites.placed, s.asTheTableWrites.refused, s.reinserted,
                    s.reinsertRefused, s.reinserted + s.reinsertRefused > 0 ? (s.cameBack ? "yes" : "NO") : "-",
                    (s.note.empty() ? s.firstRefusal : s.note + "; " + s.firstRefusal).c_str());
        for (auto [into, from] : {std::pair{&listed, &s.asListed}, std::pair{&asTable, &s.asTheTableWrites}}) {
            into->tried += from->tried;
            into->placed += from->placed;
            into->refused += from->refused;
            into->other += from->other;
        }
        reinserted += s.reinserted;
        reinsertRefused += s.reinsertRefused;
        failures += !s.cameBack || s.reinsertRefused > 0;
    }
    const auto share = [](const Tally& t) { return t.placed + t.refused ? 100.0 * t.placed / (t.placed + t.refused) : 0.0; };
    std::printf("\nwords as listed: %d tried, %d placed, %d refused for the sort order (%.1f %% placed), %d refused otherwise\n", listed.tried,
                listed.placed, listed.refused, share(listed), listed.other);
    std::printf("words in the case of the table's keys: %d placed, %d refused for the sort order (%.1f %% placed), %d refused otherwise\n",
                asTable.placed, asTable.refused, share(asTable), asTable.other);
    std::printf("reinsert: %ld records deleted and inserted again, %ld refused; tables not as before: %d\n", reinserted, reinsertRefused, failures);
    return failures == 0 ? 0 : 1;
}
