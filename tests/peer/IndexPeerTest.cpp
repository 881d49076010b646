// Judges the secondary indexes of every table below a folder by what pxlib reads: the records
// of the table and those of each index data file (.Xnn/.XGn, any case) beside it. An index
// must hold exactly one entry per record, the record's indexed fields (upper-cased in a
// case-insensitive index) followed by its key fields, or by its position (Tup No) in an index
// that is not maintained; the hints after them (Blk Num, Tup Offset) are not judged. Its
// entries must follow each other in the index's order, and its header must count them.
//
//   index-peer-test [--stale F] [--require] FOLDER
//
// The engine says only what the headers mean: which table fields an index holds and in which
// order it keeps them (SecondaryIndex::describe, order()). Where that order is not known
// between two neighbours, or where a case-insensitive index holds letters outside ASCII, whose
// folding is not known, the test counts what it could not judge instead of failing.
// --stale lists indexes (path relative to FOLDER, reason) that the engines left out of date: a
// listed index that matches its table is an error, so the list stays true.
// A missing FOLDER, or one without any secondary index, skips the test (exit 77), or fails it
// when --require is given (for the folder) or the environment variable CI is set.

#include "engine/EngineError.h"
#include "engine/format/Format.h"
#include "engine/format/TableHeader.h"
#include "engine/format/ValueText.h"
#include "engine/table/SecondaryIndex.h"
#include "tests/common/TsvRows.h"
#include "tests/peer/PxlibFile.h"
#include "tools/dump/DumpFormat.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
namespace dump = orvane::dump;
using orvane::engine::SecondaryIndex;
using orvane::peer::PxlibFile;
using Bytes = std::vector<std::uint8_t>;

namespace {

constexpr int SkipExitCode = 77;
constexpr std::size_t Examples = 5; // mismatching entries shown per index

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool isLowerAscii(std::uint8_t c) { return c >= 'a' && c <= 'z'; }

// The header facts of a table, read as the engine reads them.
orvane::engine::TableHeader tableHeader(const fs::path& db)
{
    namespace hdr = orvane::engine::format::header;
    std::ifstream in(db, std::ios::binary);
    Bytes bytes(hdr::FixedPartSize);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    if (bytes.size() == hdr::FixedPartSize) {
        bytes.resize(std::max<std::size_t>(bytes.size(), orvane::engine::format::get2(bytes.data() + hdr::HeaderSize)));
        in.read(reinterpret_cast<char*>(bytes.data() + hdr::FixedPartSize), static_cast<std::streamsize>(bytes.size() - hdr::FixedPartSize));
        bytes.resize(hdr::FixedPartSize + static_cast<std::size_t>(in.gcount()));
    }
    return orvane::engine::TableHeader::parse(bytes, db.string());
}

// The data files of the secondary indexes beside `db`.
std::vector<fs::path> indexFilesOf(const fs::path& db)
{
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(db.parent_path()))
        if (entry.is_regular_file() && lower(entry.path().stem().string()) == lower(db.stem().string()) &&
            orvane::engine::format::secondary::isDataExtension(entry.path().extension().string()))
            found.push_back(entry.path());
    std::sort(found.begin(), found.end());
    return found;
}

// One entry, as the index holds it or as a record calls for it: the bytes that must be equal,
// and where it came from (1-based record or entry number).
struct Row {
    std::string key;
    std::int64_t position;
    bool unfoldable; // text with letters outside ASCII in a case-insensitive index
};

// What judging one index found.
struct Verdict {
    std::vector<std::string> problems;
    std::int64_t entries = 0;
    std::int64_t unordered = 0;   // neighbours whose order the known sort order leaves open
    std::int64_t unfoldable = 0;  // mismatching entries excused: folding outside ASCII unknown
    bool caseInsensitive = false;
};

// Compares one index data file, read by pxlib, with its table's records.
class IndexJudge {
public:
    IndexJudge(const SecondaryIndex& index, const PxlibFile& table, const PxlibFile& data)
        : index_(index), table_(table), data_(data), tableOffsets_(table.offsets()), offsets_(data.offsets())
    {
        const pxhead_t& head = data.head();
        const int keyFields = index.maintained ? table.head().px_primarykeyfields : 0;
        matched_ = static_cast<int>(index.indexed.size()) + keyFields;
        for (int i = 0; i < head.px_numfields; ++i)
            fieldNames_.push_back(head.px_fields[i].px_fname ? head.px_fields[i].px_fname : "?");
    }

    Verdict judge(const std::vector<Bytes>& records, const std::vector<Bytes>& entries)
    {
        if (!layoutFits())
            return std::move(verdict_);
        verdict_.entries = static_cast<std::int64_t>(entries.size());
        verdict_.caseInsensitive = index_.textCase == SecondaryIndex::TextCase::Insensitive ||
            (index_.textCase == SecondaryIndex::TextCase::Undecided &&
             std::none_of(entries.begin(), entries.end(), [&](const Bytes& e) { return holdsLowerAscii(e); }));
        std::vector<Row> expected, held;
        for (std::size_t r = 0; r < records.size(); ++r)
            expected.push_back(projection(records[r], static_cast<std::int64_t>(r) + 1));
        for (std::size_t e = 0; e < entries.size(); ++e)
            held.push_back(entry(entries[e], static_cast<std::int64_t>(e) + 1));
        compareEntries(std::move(expected), std::move(held));
        checkOrder(entries);
        return std::move(verdict_);
    }

private:
    // The index file's fields are the indexed table fields, then the key fields or Tup No,
    // then the hints.
    bool layoutFits()
    {
        const pxhead_t& head = data_.head();
        const int expectedFields = matched_ + (index_.maintained ? 1 : 3);
        bool fits = head.px_numfields == expectedFields;
        for (int i = 0; fits && i < matched_; ++i)
            fits = head.px_fields[i].px_flen == table_.head().px_fields[tableField(i)].px_flen;
        if (!fits)
            verdict_.problems.push_back("pxlib reads " + std::to_string(head.px_numfields) +
                                        " fields that do not fit the indexed and key fields of the table");
        return fits;
    }

    // The table field that field `i` of the index holds (i < matched_).
    int tableField(int i) const
    {
        const int indexed = static_cast<int>(index_.indexed.size());
        return i < indexed ? index_.indexed[static_cast<std::size_t>(i)].tableField : i - indexed;
    }

    bool isIndexedAlpha(int i) const
    {
        return i < static_cast<int>(index_.indexed.size()) && data_.head().px_fields[i].px_ftype == pxfAlpha;
    }

    bool holdsLowerAscii(const Bytes& entry) const
    {
        for (int i = 0; i < matched_; ++i)
            if (isIndexedAlpha(i) && std::any_of(entry.begin() + offsets_[i], entry.begin() + offsets_[i] + data_.head().px_fields[i].px_flen, isLowerAscii))
                return true;
        return false;
    }

    bool holdsNonAscii(const std::string& key) const
    {
        if (!verdict_.caseInsensitive)
            return false;
        for (int i = 0; i < matched_; ++i)
            if (isIndexedAlpha(i) &&
                std::any_of(key.begin() + offsets_[i], key.begin() + offsets_[i] + data_.head().px_fields[i].px_flen,
                            [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
                return true;
        return false;
    }

    // The entry a table record calls for: its fields laid out as in the index, then its
    // position when the index is not maintained.
    Row projection(const Bytes& record, std::int64_t position) const
    {
        std::string key;
        for (int i = 0; i < matched_; ++i) {
            const int from = tableOffsets_[static_cast<std::size_t>(tableField(i))];
            std::string field(record.begin() + from, record.begin() + from + data_.head().px_fields[i].px_flen);
            if (isIndexedAlpha(i) && verdict_.caseInsensitive)
                for (char& c : field)
                    if (isLowerAscii(static_cast<std::uint8_t>(c)))
                        c = static_cast<char>(c - 'a' + 'A');
            key += field;
        }
        if (!index_.maintained)
            key += "#" + std::to_string(position);
        return {key, position, holdsNonAscii(key)};
    }

    Row entry(const Bytes& bytes, std::int64_t position) const
    {
        std::string key(bytes.begin(), bytes.begin() + offsets_[static_cast<std::size_t>(matched_)]);
        if (!index_.maintained) {
            long tuple = 0;
            const bool present = PX_get_data_long(data_.doc(), const_cast<char*>(reinterpret_cast<const char*>(bytes.data()) + offsets_[static_cast<std::size_t>(matched_)]),
                                                  4, &tuple) > 0;
            key += present ? "#" + std::to_string(tuple) : std::string("#blank");
        }
        return {key, position, holdsNonAscii(key)};
    }

    // The fields of an entry as the dumps show bytes: text quoted, other values in hex.
    std::string shown(const std::string& key) const
    {
        std::string text;
        for (int i = 0; i < matched_; ++i) {
            const std::string field = key.substr(static_cast<std::size_t>(offsets_[i]), static_cast<std::size_t>(data_.head().px_fields[i].px_flen));
            text += (i ? " " : "") + dump::escaped(fieldNames_[static_cast<std::size_t>(i)]) + "=";
            if (data_.head().px_fields[i].px_ftype == pxfAlpha)
                text += '"' + dump::escaped(field.substr(0, field.find('\0'))) + '"';
            else
                orvane::engine::appendHex(text, {reinterpret_cast<const std::uint8_t*>(field.data()), field.size()});
        }
        if (!index_.maintained)
            text += " Tup No=" + key.substr(key.rfind('#') + 1);
        return text;
    }

    // The index must hold the records' entries as a multiset.
    void compareEntries(std::vector<Row> expected, std::vector<Row> held)
    {
        const auto less = [](const Row& a, const Row& b) { return a.key != b.key ? a.key < b.key : a.position < b.position; };
        std::sort(expected.begin(), expected.end(), less);
        std::sort(held.begin(), held.end(), less);
        std::vector<const Row*> missing, extra;
        auto r = expected.begin();
        auto e = held.begin();
        while (r != expected.end() || e != held.end()) {
            if (e == held.end() || (r != expected.end() && r->key < e->key))
                missing.push_back(&*r++);
            else if (r == expected.end() || e->key < r->key)
                extra.push_back(&*e++);
            else
                ++r, ++e;
        }
        // A letter outside ASCII may be folded in a way not known here; such an entry differs
        // from its record's, one for one.
        const auto unfoldable = [](const Row* row) { return row->unfoldable; };
        const auto excusedMissing = std::count_if(missing.begin(), missing.end(), unfoldable);
        const auto excusedExtra = std::count_if(extra.begin(), extra.end(), unfoldable);
        if (excusedMissing == excusedExtra) {
            verdict_.unfoldable = excusedMissing;
            std::erase_if(missing, unfoldable);
            std::erase_if(extra, unfoldable);
        }
        report(missing, "entries missing", "record");
        report(extra, "entries without their record", "entry");
    }

    void report(const std::vector<const Row*>& rows, const std::string& what, const std::string& where)
    {
        if (rows.empty())
            return;
        verdict_.problems.push_back(std::to_string(rows.size()) + " " + what + ":");
        for (std::size_t i = 0; i < std::min(rows.size(), Examples); ++i)
            verdict_.problems.push_back("  " + where + " " + std::to_string(rows[i]->position) + ": " + shown(rows[i]->key));
    }

    void checkOrder(const std::vector<Bytes>& entries)
    {
        const std::size_t keyBytes = static_cast<std::size_t>(index_.keyBytes());
        std::int64_t outOfOrder = 0;
        for (std::size_t i = 1; i < entries.size(); ++i) {
            const std::partial_ordering order = index_.order().compare(std::span(entries[i - 1]).first(keyBytes), std::span(entries[i]).first(keyBytes));
            if (order == std::partial_ordering::unordered) {
                ++verdict_.unordered;
            } else if (order >= 0 && outOfOrder++ < static_cast<std::int64_t>(Examples)) {
                const Row before = entry(entries[i - 1], static_cast<std::int64_t>(i));
                const Row after = entry(entries[i], static_cast<std::int64_t>(i) + 1);
                verdict_.problems.push_back("entry " + std::to_string(i + 1) + " is not after entry " + std::to_string(i) + ": " +
                                            shown(after.key) + " / " + shown(before.key));
            }
        }
        if (outOfOrder > static_cast<std::int64_t>(Examples))
            verdict_.problems.push_back(std::to_string(outOfOrder) + " entries out of order in all");
    }

    const SecondaryIndex& index_;
    const PxlibFile& table_;
    const PxlibFile& data_;
    std::vector<int> tableOffsets_, offsets_;
    std::vector<std::string> fieldNames_;
    int matched_ = 0; // leading fields of an entry that a record's fields must equal
    Verdict verdict_;
};

struct Stale {
    std::string reason;
    bool seen = false;
};

class Judgement {
public:
    explicit Judgement(fs::path root) : root_(std::move(root)) {}

    void addStale(const std::string& index, const std::string& reason) { stale_[index] = Stale{reason}; }

    int tables() const { return tables_; }
    int indexes() const { return indexes_; }
    int failures() const { return failures_; }

    void judgeTable(const fs::path& db)
    {
        const std::vector<fs::path> files = indexFilesOf(db);
        if (files.empty())
            return;
        ++tables_;
        std::vector<std::string> tableProblems;
        std::optional<PxlibFile> table;
        std::vector<Bytes> records;
        std::optional<orvane::engine::TableHeader> header;
        try {
            header = tableHeader(db);
            table.emplace(db);
            records = table->records(tableProblems);
        } catch (const std::exception& error) {
            tableProblems.push_back(error.what());
        }
        for (const fs::path& file : files) {
            ++indexes_;
            Verdict verdict = header && table ? judgeIndex(file, *header, *table, records) : Verdict{};
            verdict.problems.insert(verdict.problems.begin(), tableProblems.begin(), tableProblems.end());
            conclude(fs::relative(file, root_).generic_string(), verdict);
        }
    }

    // Indexes listed as stale that were not met stale: the list must describe what is there.
    void checkStaleSeen()
    {
        for (const auto& [index, stale] : stale_)
            if (!stale.seen) {
                ++failures_;
                std::cout << "FAILED  " << index << ": listed as out of date (" << stale.reason << "), but it was not met so\n";
            }
    }

private:
    static Verdict judgeIndex(const fs::path& file, const orvane::engine::TableHeader& header, const PxlibFile& table,
                              const std::vector<Bytes>& records)
    {
        try {
            const SecondaryIndex index = SecondaryIndex::describe(file, header);
            const PxlibFile data(file);
            std::vector<std::string> readProblems;
            const std::vector<Bytes> entries = data.records(readProblems);
            Verdict verdict = IndexJudge(index, table, data).judge(records, entries);
            verdict.problems.insert(verdict.problems.end(), readProblems.begin(), readProblems.end());
            return verdict;
        } catch (const std::exception& error) {
            Verdict verdict;
            verdict.problems.push_back(error.what());
            return verdict;
        }
    }

    void conclude(const std::string& name, const Verdict& verdict)
    {
        std::string notes = std::to_string(verdict.entries) + " entries";
        if (verdict.caseInsensitive)
            notes += ", case-insensitive";
        if (verdict.unordered > 0)
            notes += ", " + std::to_string(verdict.unordered) + " neighbours in an order the sort order leaves open";
        if (verdict.unfoldable > 0)
            notes += ", " + std::to_string(verdict.unfoldable) + " entries with letters outside ASCII not judged";
        const auto listed = stale_.find(name);
        if (verdict.problems.empty()) {
            std::cout << "ok      " << name << ": " << notes << '\n';
            return;
        }
        if (listed != stale_.end()) {
            listed->second.seen = true;
            std::cout << "known   " << name << ": " << listed->second.reason << '\n';
            return;
        }
        ++failures_;
        std::cout << "FAILED  " << name << ": " << notes << '\n';
        for (const std::string& problem : verdict.problems)
            std::cout << "        " << problem << '\n';
    }

    fs::path root_;
    std::map<std::string, Stale> stale_;
    int tables_ = 0;
    int indexes_ = 0;
    int failures_ = 0;
};

int usage()
{
    std::cerr << "usage: index-peer-test [--stale F] [--require] FOLDER\n";
    return 64;
}

} // namespace

int main(int argc, char** argv)
{
    std::optional<fs::path> folder, staleList;
    bool require = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--require")
            require = true;
        else if (argument == "--stale" && i + 1 < argc)
            staleList = argv[++i];
        else if (!argument.starts_with("--") && !folder)
            folder = argument;
        else
            return usage();
    }
    if (!folder)
        return usage();
    const char* ci = std::getenv("CI");
    const bool inCi = ci && *ci;
    if (!fs::is_directory(*folder)) {
        std::cout << "The table folder " << folder->string() << " is absent";
        if (require || inCi) {
            std::cout << ", but this run requires it.\n";
            return 1;
        }
        std::cout << ": skipping the judgement of secondary indexes.\n";
        return SkipExitCode;
    }

    Judgement judgement(*folder);
    try {
        if (staleList)
            for (const auto& row : testsupport::readTsvRows(*staleList))
                judgement.addStale(row.at(0), row.at(1));
    } catch (const std::exception& error) {
        std::cerr << "index-peer-test: bad list: " << error.what() << '\n';
        return 64;
    }

    std::vector<fs::path> tables;
    for (const auto& entry : fs::recursive_directory_iterator(*folder))
        if (entry.is_regular_file() && lower(entry.path().extension().string()) == ".db")
            tables.push_back(entry.path());
    std::sort(tables.begin(), tables.end());
    for (const fs::path& table : tables)
        judgement.judgeTable(table);
    judgement.checkStaleSeen();

    std::cout << judgement.tables() << " tables with secondary indexes, " << judgement.indexes() << " indexes judged, "
              << judgement.failures() << " failures\n";
    if (judgement.indexes() == 0) {
        std::cout << "No secondary index below " << folder->string() << (inCi ? ", but this run requires some.\n" : ": skipping.\n");
        return inCi ? 1 : SkipExitCode;
    }
    return judgement.failures() == 0 ? 0 : 1;
}
