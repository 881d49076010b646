/*
 * Describes a table's secondary indexes and checks whether their contents agree with the table.
 * find() lists the candidate files and describe() works out from a file's header which table
 * fields it covers and in what order. For the check, entryFor() builds the entry a table record
 * ought to have, while readEntries() delivers those that the index file holds. IndexMatcher takes
 * both streams, the index's in chain order, and finish() compares them once both are complete.
 * Whether a group index over text ignores case may be settled only there, so the matcher keeps
 * what it needs for either outcome.
 */
#include "engine/table/SecondaryIndex.h"

#include "engine/EngineError.h"
#include "engine/format/Format.h"
#include "engine/format/Value.h"
#include "engine/storage/Cipher.h"
#include "engine/storage/File.h"

#include <algorithm>
#include <cstring>

namespace orvane::engine {
namespace {

namespace hdr = format::header;
namespace sec = format::secondary;
using Bytes = std::vector<std::uint8_t>;

// Names are not compared, so a field that was merely renamed still fits.
bool sameShape(const Field& a, const Field& b) { return a.type == b.type && a.descriptorSize == b.descriptorSize; }

// ASCII letters only, whatever the locale; bytes from 0x80 up are not treated as letters.
bool isLower(std::uint8_t c) { return c >= 'a' && c <= 'z'; }

// The few positions a report names.
constexpr std::size_t Examples = 3;

// Keeps the first positions it is given. finish() passes them in ascending order, so the lowest
// ones are reported.
void keepExample(std::vector<std::int64_t>& examples, std::int64_t position)
{
    if (examples.size() < Examples)
        examples.push_back(position);
}

} // namespace

// The stem is compared without regard to ASCII case, so files whose names differ from the table's
// in case are found too. A directory that cannot be read ends the search without an exception, and
// the files found so far are returned.
std::vector<std::filesystem::path> SecondaryIndex::find(const std::filesystem::path& db)
{
    std::vector<std::filesystem::path> found;
    std::string stem = db.stem().string();
    std::transform(stem.begin(), stem.end(), stem.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::error_code ec;
    const std::filesystem::path dir = db.parent_path().empty() ? std::filesystem::path(".") : db.parent_path();
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().stem().string();
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (name == stem && sec::isDataExtension(it->path().extension().string()))
            found.push_back(it->path());
    }
    // Directory order is arbitrary; sorting makes the result repeatable.
    std::sort(found.begin(), found.end());
    return found;
}

// Reads the header of `dataFile` and checks it against the table before anything is derived from
// it. Two kinds of error separate the causes: Damaged for a header that contradicts itself,
// ReadOnly for one that is coherent but does not fit the table's present fields.
SecondaryIndex SecondaryIndex::describe(const std::filesystem::path& dataFile, const TableHeader& table)
{
    const std::string fileName = dataFile.filename().string();
    const auto fail = [&](const std::string& what) -> SecondaryIndex {
        throw EngineError(ErrorKind::Damaged, fileName + ": " + what);
    };
    // Fields that do not fit the table's: an index made before the table was restructured,
    // which no engine brought up to date.
    const auto outdated = [&](const std::string& what) -> SecondaryIndex {
        throw EngineError(ErrorKind::ReadOnly, fileName + ": " + what);
    };
    const File file = File::open(dataFile);
    Bytes bytes(hdr::FixedPartSize);
    bytes.resize(file.readAt(0, bytes.data(), bytes.size()));
    if (bytes.size() >= hdr::FixedPartSize) {
        // The fixed part says how long the whole header is, so the file is read a second time at
        // that length. Each resize to the count returned by readAt() drops bytes that a short file
        // did not supply.
        bytes.resize(std::max<std::size_t>(bytes.size(), format::get2(bytes.data() + hdr::HeaderSize)));
        bytes.resize(file.readAt(0, bytes.data(), bytes.size()));
    }
    SecondaryIndex index;
    index.header = TableHeader::parse(bytes, dataFile.string());
    const TableHeader& h = index.header;
    if (!format::isIndexData(h.fileType))
        return fail("keine Datei eines Sekundärindex (Dateityp " + std::to_string(h.fileType) + ")");
    index.dataFile = dataFile;
    if (const std::filesystem::path tree = format::treePath(dataFile); std::filesystem::exists(tree))
        index.treeFile = tree;
    index.maintained = sec::isMaintained(h.fileType);
    index.tableRecordSize = table.recordSize;
    for (const Field& f : table.fields)
        index.tableOffsets.push_back(f.offset);

    // What follows the indexed fields: the table's key and Blk Num, or Tup No, Blk Num, Tup Offset.
    const int trailing = index.maintained ? table.keyFields + 1 : sec::TupleFields;
    const int count = h.numFields - trailing;
    const int ownKey = index.maintained ? count + table.keyFields : count + sec::TupleKeyFields;
    // At least one indexed field is required here, and the later calls of front() rely on it.
    if (count < 1 || h.keyFields != ownKey)
        return outdated(std::to_string(h.numFields) + " Felder und " + std::to_string(h.keyFields) +
                    " Schlüsselfelder passen nicht zu einem Index über diese Tabelle");

    // Which table fields are indexed: the field IDs say so; files without them (3.x) index
    // the one field that 0x15 names.
    std::vector<unsigned> ids;
    if (hdr::hasDataExtension(h.versionByte)) {
        const std::size_t at = hdr::ExtensionBase + format::get2(bytes.data() + hdr::FieldIds);
        // The list has a number for each field of the index, so its full length must lie within
        // the header, though only the first `count` numbers are used.
        if (at + 2 * static_cast<std::size_t>(h.numFields) > static_cast<std::size_t>(h.headerSize))
            return fail("Feldnummern liegen außerhalb des Kopfes");
        for (int i = 0; i < count; ++i)
            ids.push_back(format::get2(bytes.data() + at + 2 * static_cast<std::size_t>(i)));
        std::size_t name = hdr::ExtensionBase + format::get2(bytes.data() + hdr::SortOrderId);
        while (name < static_cast<std::size_t>(h.headerSize) && bytes[name] != 0)
            ++name; // past the sort-order ID
        // Starts behind the zero byte that ends the sort-order ID. If no further zero byte follows
        // within the header, the name stays empty.
        for (std::size_t end = ++name; end < static_cast<std::size_t>(h.headerSize); ++end)
            if (bytes[end] == 0) {
                index.name.assign(reinterpret_cast<const char*>(bytes.data() + name), end - name);
                break;
            }
    } else if (count == 1) {
        ids.push_back(bytes[hdr::IndexFieldNumber]);
    } else {
        return fail("Index über mehrere Felder ohne Feldnummern");
    }
    for (int i = 0; i < count; ++i) {
        const unsigned id = ids[static_cast<std::size_t>(i)];
        // The flag for descending order is masked away and the number made zero-based: 3 becomes
        // table field 2, and 0 becomes -1, which the next test refuses.
        const int field = static_cast<int>(id & ~sec::DescendingField) - 1;
        if (field < 0 || field >= table.numFields)
            return outdated("Feld " + std::to_string(i + 1) + " nennt Tabellenfeld " + std::to_string(field + 1) + ", das es nicht gibt");
        if (!sameShape(h.fields[static_cast<std::size_t>(i)], table.fields[static_cast<std::size_t>(field)]))
            return outdated("Feld " + std::to_string(i + 1) + " passt nicht zum Tabellenfeld \"" + table.fields[static_cast<std::size_t>(field)].name + "\"");
        index.indexed.push_back({field, (id & sec::DescendingField) != 0});
    }
    // The header names the first indexed field a second time, counted from 1, and the two must
    // agree.
    if (bytes[hdr::IndexFieldNumber] != index.indexed.front().tableField + 1)
        return fail("Kopf: indiziertes Feld " + std::to_string(bytes[hdr::IndexFieldNumber]) + " statt " +
                    std::to_string(index.indexed.front().tableField + 1));

    const auto expectType = [&](int i, FieldType type) {
        if (h.fields[static_cast<std::size_t>(i)].type != type)
            fail("Feld " + std::to_string(i + 1) + " (\"" + h.fields[static_cast<std::size_t>(i)].name + "\") hat den falschen Typ");
    };
    if (index.maintained) {
        // The table's key consists of its first fields, so field count + k of the index has to
        // match table field k.
        for (int k = 0; k < table.keyFields; ++k)
            if (!sameShape(h.fields[static_cast<std::size_t>(count + k)], table.fields[static_cast<std::size_t>(k)]))
                return outdated("Feld " + std::to_string(count + k + 1) + " passt nicht zum Schlüsselfeld \"" + table.fields[static_cast<std::size_t>(k)].name + "\"");
        expectType(h.numFields - 1, FieldType::Short);
    } else {
        expectType(count, FieldType::Long);
        expectType(count + 1, FieldType::Short);
        expectType(count + 2, FieldType::Short);
    }

    // Only a group index with at least one Alpha field leaves the treatment of case open; the
    // others are compared as they are.
    const bool groupOverText = sec::isGroup(h.fileType) &&
        std::any_of(index.indexed.begin(), index.indexed.end(),
                    [&](const Column& c) { return table.fields[static_cast<std::size_t>(c.tableField)].type == FieldType::Alpha; });
    // A case-sensitive index over one field is an .Xnn: over one field, an .XGn ignores case.
    // Over several, only what it holds can tell (IndexMatcher).
    index.textCase = !groupOverText ? TextCase::Sensitive : index.indexed.size() == 1 ? TextCase::Insensitive : TextCase::Undecided;
    std::vector<bool> descending;
    for (const Column& c : index.indexed)
        descending.push_back(c.descending);
    // The order covers all key fields of the index, while the flags for descending order are given
    // for the indexed columns alone.
    index.order_.emplace(std::vector<Field>(h.fields.begin(), h.fields.begin() + h.keyFields), Collation::of(h), std::move(descending));
    return index;
}

// Follows the block chain from the header's first block and calls `visit` for each entry in that
// order. A `checksum` of 0 means the blocks are not encrypted. The span passed on points into a
// buffer that the next block overwrites, so a visitor must copy what it wants to keep.
void SecondaryIndex::readEntries(std::uint32_t checksum, const std::function<void(std::span<const std::uint8_t>)>& visit) const
{
    namespace blk = format::block;
    const File file = File::open(dataFile);
    // Rounded up, so a last block that is cut short still counts: with a header of 2048 and blocks
    // of 4096 bytes, a file of 7000 bytes has 2 blocks.
    const std::uint64_t blocks = file.size() <= static_cast<std::uint64_t>(header.headerSize) ? 0
        : (file.size() - static_cast<std::uint64_t>(header.headerSize) + static_cast<std::uint64_t>(header.blockSize) - 1) / static_cast<std::uint64_t>(header.blockSize);
    std::vector<bool> seen(blocks + 1, false);
    Bytes block(static_cast<std::size_t>(header.blockSize));
    for (int number = header.firstBlock; number != 0;) {
        // The range is tested before `seen` is indexed; a number met twice would otherwise make
        // the loop run in a circle.
        if (static_cast<std::uint64_t>(number) > blocks || seen[static_cast<std::size_t>(number)])
            throw EngineError(ErrorKind::Damaged, dataFile.filename().string() + ": Blockkette bei Block " + std::to_string(number) + " unterbrochen");
        seen[static_cast<std::size_t>(number)] = true;
        // Cleared first, so that a short read at the end of the file leaves zeros instead of
        // entries from the previous block.
        std::fill(block.begin(), block.end(), std::uint8_t{0});
        file.readAt(blk::offset(header.headerSize, header.blockSize, number), block.data(), block.size());
        if (checksum != 0)
            cipher::decryptDataBlock(block, checksum, number);
        // Read as a signed number. Negative values bypass the check below; the others must be a
        // multiple of the record size and stay within the block's capacity.
        const auto add = static_cast<std::int16_t>(format::get2(block.data() + blk::AddDataSize));
        const int records = blk::recordCount(add, header.recordSize);
        if (add >= 0 && (add % header.recordSize != 0 || records > blk::capacity(header.blockSize, header.recordSize)))
            throw EngineError(ErrorKind::Damaged, dataFile.filename().string() + ": Block " + std::to_string(number) + " hat eine ungültige Satzanzahl");
        for (int i = 0; i < records; ++i)
            visit(std::span(block).subspan(blk::HeaderSize + static_cast<std::size_t>(i) * static_cast<std::size_t>(header.recordSize),
                                           static_cast<std::size_t>(header.recordSize)));
        number = format::get2(block.data() + blk::Next);
    }
}

// Builds the entry that the index should hold for a table record at `place`. The counter i names
// the next index field to fill and is advanced by copy(), so the fields have to be written in
// their order.
Bytes SecondaryIndex::entryFor(std::span<const std::uint8_t> record, const RecordPlace& place) const
{
    Bytes entry(static_cast<std::size_t>(header.recordSize), 0);
    const std::vector<Field>& out = header.fields;
    std::size_t i = 0;
    const auto copy = [&](std::size_t from) {
        const Field& f = out[i++];
        std::memcpy(entry.data() + f.offset, record.data() + from, static_cast<std::size_t>(f.size));
    };
    for (const Column& c : indexed)
        copy(static_cast<std::size_t>(tableOffsets[static_cast<std::size_t>(c.tableField)]));
    if (textCase == TextCase::Insensitive)
        foldText(entry);
    if (maintained) {
        // i starts at the number of indexed fields, so the subtraction yields table fields 0, 1
        // and so on, the table's key. The loop stops before the last field, which takes the block
        // number.
        while (i + 1 < out.size())
            copy(static_cast<std::size_t>(tableOffsets[i - indexed.size()]));
        format::index::putFlipped2(entry.data() + out[i].offset, place.block);
        return entry;
    }
    // Positions count from 0 in RecordPlace but from 1 in the entry.
    encodeValue(out[i], static_cast<std::int32_t>(place.position + 1), std::span(entry).subspan(static_cast<std::size_t>(out[i].offset), 4));
    format::index::putFlipped2(entry.data() + out[i + 1].offset, place.block);
    // The last field is a byte offset, not a slot number: slot 3 with records of 50 bytes gives
    // 150.
    format::index::putFlipped2(entry.data() + out[i + 2].offset, place.slot * tableRecordSize);
    return entry;
}

// Only the indexed Alpha fields are folded; table key fields that follow them in a maintained
// index keep their case. Folding twice changes nothing, which finish() relies on.
void SecondaryIndex::foldText(std::vector<std::uint8_t>& entry) const
{
    for (std::size_t i = 0; i < indexed.size(); ++i) {
        const Field& f = header.fields[i];
        if (f.type == FieldType::Alpha)
            for (int b = 0; b < f.size; ++b)
                if (std::uint8_t& c = entry[static_cast<std::size_t>(f.offset + b)]; isLower(c))
                    c = static_cast<std::uint8_t>(c - 'a' + 'A');
    }
}

// Returns the first byte for which the folded form of the entry cannot be told, or nothing. Bytes
// from 0x80 up qualify because foldText() leaves them alone, and while the case is undecided an
// ASCII lower-case letter does too, since it might be stored either way. The scan of a field ends
// at its first zero byte.
std::optional<std::uint8_t> SecondaryIndex::unfoldable(std::span<const std::uint8_t> entry) const
{
    if (textCase == TextCase::Sensitive)
        return std::nullopt;
    for (std::size_t i = 0; i < indexed.size(); ++i) {
        const Field& f = header.fields[i];
        if (f.type != FieldType::Alpha)
            continue;
        for (int b = 0; b < f.size && entry[static_cast<std::size_t>(f.offset + b)] != 0; ++b)
            if (const std::uint8_t c = entry[static_cast<std::size_t>(f.offset + b)]; c >= 0x80 || (textCase == TextCase::Undecided && isLower(c)))
                return c;
    }
    return std::nullopt;
}

// In a maintained index the last two bytes hold the block number, which is left out of the
// comparison, so an entry that differs in nothing else still counts as present. finish() tallies
// such differences as stale hints.
std::size_t SecondaryIndex::exactBytes() const
{
    return static_cast<std::size_t>(header.recordSize) - (maintained ? 2 : 0);
}

// The key fields are the first ones of an entry, so indexEntry() can take this many bytes from its
// start as the key.
int SecondaryIndex::keyBytes() const
{
    int bytes = 0;
    for (int k = 0; k < header.keyFields; ++k)
        bytes += header.fields[static_cast<std::size_t>(k)].size;
    return bytes;
}

// Empty when there is nothing to report. Missing and extra entries are mentioned only if folding
// could be judged, since otherwise the counts may come from letters that were folded differently;
// a disturbed order is reported regardless.
std::string IndexMatch::staleReason(const SecondaryIndex& index) const
{
    std::vector<std::string> what;
    if (foldingJudged && missing > 0)
        what.push_back(std::to_string(missing) + (missing == 1 ? " Eintrag fehlt" : " Einträge fehlen"));
    if (foldingJudged && extra > 0)
        what.push_back(std::to_string(extra) + (extra == 1 ? " Eintrag ist überzählig" : " Einträge sind überzählig"));
    if (outOfOrder > 0)
        what.push_back("die Reihenfolge ist gestört");
    if (what.empty())
        return {};
    std::string list;
    // Joins the parts with commas and "und" before the last one, so three parts read "a, b und c".
    for (std::size_t i = 0; i < what.size(); ++i)
        list += (i == 0 ? "" : i + 1 == what.size() ? " und " : ", ") + what[i];
    return std::string(index.maintained ? "Der Sekundärindex " : "Der nicht gepflegte Sekundärindex ") + index.dataFile.filename().string() +
           (index.maintained ? " passt nicht zur Tabelle (" : " ist veraltet (") + list + ").";
}

IndexMatcher::IndexMatcher(SecondaryIndex& index, Detail detail) : index_(index), detail_(detail) {}

// Two 64-bit FNV-1a hashes of different offsets, each mixed further, added up: the sum does not
// depend on the order the entries come in.
void IndexMatcher::Digest::add(std::span<const std::uint8_t> bytes)
{
    std::uint64_t x = 0xcbf29ce484222325ull, y = 0x84222325cbf29ce4ull;
    for (const std::uint8_t c : bytes) {
        x = (x ^ c) * 0x100000001b3ull;
        y = (y ^ c) * 0x100000001b3ull;
    }
    const auto mix = [](std::uint64_t z) {
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    };
    // Adding keeps duplicates visible, where xor would let two equal entries cancel out. The
    // unsigned sums may wrap around without harm.
    a += mix(x);
    b += mix(y ^ bytes.size());
}

// Call once for each table record, in whatever order, before finish(). Besides storing or hashing
// the expected entry it notes whether the indexed text has lower-case or non-ASCII bytes, which
// finish() needs to settle the case.
void IndexMatcher::tableRecord(std::span<const std::uint8_t> record, const RecordPlace& place)
{
    Bytes entry = index_.entryFor(record, place);
    for (std::size_t i = 0; i < index_.indexed.size(); ++i) {
        const Field& f = index_.header.fields[i];
        if (f.type != FieldType::Alpha)
            continue;
        for (int b = 0; b < f.size; ++b) {
            const std::uint8_t c = entry[static_cast<std::size_t>(f.offset + b)];
            tableHasLower_ = tableHasLower_ || isLower(c);
            nonAscii_ = nonAscii_ || c >= 0x80;
        }
    }
    ++match_.records;
    // Full keeps the whole entry, hint bytes included, with the record's position counted from 1.
    if (detail_ == Detail::Full) {
        records_.push_back({std::move(entry), place.position + 1});
        return;
    }
    const std::size_t exact = index_.exactBytes();
    tableAsIs_.add(std::span(entry).first(exact));
    // Both forms are hashed, because the entry is gone by the time finish() knows which one
    // applies.
    if (index_.textCase != SecondaryIndex::TextCase::Sensitive) {
        index_.foldText(entry);
        tableFolded_.add(std::span(entry).first(exact));
    }
}

// Must be given the entries in chain order, since each key is compared with the one before it.
void IndexMatcher::indexEntry(std::span<const std::uint8_t> entry)
{
    ++match_.entries;
    const std::size_t key = static_cast<std::size_t>(index_.keyBytes());
    if (!previous_.empty()) {
        const std::partial_ordering order = index_.order().compare(previous_, entry.first(key));
        if (order == std::partial_ordering::unordered)
            match_.orderJudged = false;
        else if (order >= 0 && match_.outOfOrder++ == 0)
            match_.firstOutOfOrder = match_.entries;
    }
    previous_.assign(entry.begin(), entry.begin() + static_cast<std::ptrdiff_t>(key));
    for (std::size_t i = 0; i < index_.indexed.size(); ++i) {
        const Field& f = index_.header.fields[i];
        if (f.type == FieldType::Alpha)
            indexHasLower_ = indexHasLower_ || std::any_of(entry.begin() + f.offset, entry.begin() + f.offset + f.size, isLower);
    }
    if (detail_ == Detail::Full)
        entries_.push_back({Bytes(entry.begin(), entry.end()), match_.entries});
    else
        indexEntries_.add(entry.first(index_.exactBytes()));
}

IndexMatch IndexMatcher::finish()
{
    using TextCase = SecondaryIndex::TextCase;
    // A lower-case letter in the index proves that case is kept. If just the table has some, the
    // index must have folded them. If neither has any, both readings give the same entries and the
    // case stays open.
    if (index_.textCase == TextCase::Undecided)
        index_.textCase = indexHasLower_ ? TextCase::Sensitive : tableHasLower_ ? TextCase::Insensitive : TextCase::Undecided;
    match_.textCase = index_.textCase;
    if (index_.textCase == TextCase::Insensitive) {
        // Folding covers ASCII only, so with other bytes in the table's text a difference proves
        // nothing.
        match_.foldingJudged = !nonAscii_;
        for (Row& row : records_)
            index_.foldText(row.bytes); // entries made before the case was settled
    }
    if (detail_ == Detail::Digest) {
        const Digest& table = index_.textCase == TextCase::Insensitive ? tableFolded_ : tableAsIs_;
        // Digests tell only whether the two sides differ, so both fields become 0 or 1 and are not
        // counts.
        match_.missing = match_.extra = table == indexEntries_ && match_.records == match_.entries ? 0 : 1;
        return match_;
    }

    const std::size_t exact = index_.exactBytes();
    // Plain byte order serves to line up the two lists and need not be the order of the index.
    // Ties go by position, so that duplicates pair up one to one.
    const auto less = [exact](const Row& a, const Row& b) {
        const int order = std::memcmp(a.bytes.data(), b.bytes.data(), exact);
        return order != 0 ? order < 0 : a.position < b.position;
    };
    std::sort(records_.begin(), records_.end(), less);
    std::sort(entries_.begin(), entries_.end(), less);
    std::vector<std::int64_t> missing, extra;
    auto r = records_.begin();
    auto e = entries_.begin();
    while (r != records_.end() || e != entries_.end()) {
        // A list that has run out counts as the larger side. Table entries A, B, D against index
        // entries B, C, D report A as missing and C as extra.
        const int order = r == records_.end() ? 1 : e == entries_.end() ? -1 : std::memcmp(r->bytes.data(), e->bytes.data(), exact);
        if (order < 0) {
            missing.push_back((r++)->position);
        } else if (order > 0) {
            extra.push_back((e++)->position);
        } else {
            // Only a maintained index has bytes beyond `exact`; in the others the length is 0 and
            // nothing is counted.
            if (std::memcmp(r->bytes.data() + exact, e->bytes.data() + exact, r->bytes.size() - exact) != 0)
                ++match_.staleHints;
            ++r, ++e;
        }
    }
    match_.missing = static_cast<std::int64_t>(missing.size());
    match_.extra = static_cast<std::int64_t>(extra.size());
    // The merge yields positions in the order of the entries' bytes, so they are sorted before the
    // examples are picked.
    std::sort(missing.begin(), missing.end());
    std::sort(extra.begin(), extra.end());
    for (std::int64_t p : missing)
        keepExample(match_.missingRecords, p);
    for (std::int64_t p : extra)
        keepExample(match_.extraEntries, p);
    // The rows are dropped here, so a second call in Full detail would compare two empty lists.
    records_.clear();
    entries_.clear();
    return match_;
}

} // namespace orvane::engine
