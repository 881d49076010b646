/*
 * Gives edit tests a simple model of a table to compare the engine with: rows of plain bytes, one
 * entry per field. Values draws random values and turns them into the bytes a table should hold,
 * while readRow() and readAll() fetch the bytes it does hold, in the same form. The key helpers
 * order and search such rows by their bytes, which matches the table's own order only where
 * keysSortAsBytes() says so. corpusTables() lists existing tables with their passwords, and
 * copyFamily() copies one with its companion files, so that edits can be made on the copy.
 */
#include "tests/engine/EditModel.h"

#include "engine/format/Collation.h"
#include "engine/format/Format.h"
#include "engine/table/SecondaryIndex.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include <fnmatch.h>
#include <unistd.h>

using namespace orvane::engine;
namespace fs = std::filesystem;

namespace editmodel {

TempDir::TempDir()
{
    // The process id keeps apart test programs running at once, whose std::rand() gives the same
    // numbers unless seeded; the random number keeps apart the folders of one program.
    path = fs::temp_directory_path() / ("orvane-edit-" + std::to_string(::getpid()) + "-" + std::to_string(std::rand()));
    fs::create_directories(path);
}
TempDir::~TempDir() { fs::remove_all(path); }


// The bytes a BLOB's stream should give for `payload`. Graphic and OLE get 8 bytes in front: the
// fourth is 1 or 2 by type, the last four are the payload's length, lowest byte first, so 9000
// (0x2328) becomes 28 23 00 00. An empty payload stays empty, without a prefix.
Bytes stored(FieldType type, const Bytes& payload)
{
    if (payload.empty() || (type != FieldType::Graphic && type != FieldType::Ole))
        return payload;
    Bytes s = {1, 0, 0, static_cast<std::uint8_t>(type == FieldType::Graphic ? 1 : 2), 0, 0, 0, 0};
    for (int i = 0; i < 4; ++i)
        s[4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(payload.size() >> (8 * i));
    s.insert(s.end(), payload.begin(), payload.end());
    return s;
}

// Draws a value that fits the field, a blank about once in twelve; Logical is never blank.
// `blobLimit` is the most bytes a BLOB may get.
Value Values::value(const Field& f, std::size_t blobLimit)
{
    if (pick(12) == 0 && f.type != FieldType::Logical)
        return std::monostate{};
    switch (f.type) {
    case FieldType::Alpha: {
        std::string s(static_cast<std::size_t>(pick(f.size) + 1), ' ');
        for (char& c : s)
            c = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 -"[pick(64)];
        return s;
    }
    // Gives -32767 to 32767; -32768 is left out.
    case FieldType::Short: return std::int32_t{pick(65535) - 32767};
    // The number drawn can be up to 3999999999, too large for 32 bits with a sign, so the
    // subtraction is done in 64 bits. The result lies between -2000000000 and 1999999999.
    case FieldType::Long: return static_cast<std::int32_t>(static_cast<std::int64_t>(rng_() % 4000000000u) - 2000000000);
    case FieldType::Money: case FieldType::Number:
        return std::uniform_real_distribution<double>(-1e9, 1e9)(rng_);
    case FieldType::Date: return Date{pick(3652059) + 1};
    case FieldType::Time: return Time{pick(86400000)};
    case FieldType::Timestamp: return Timestamp{static_cast<double>(pick(3652059) + 1) * 86400000.0 + pick(86400000)};
    case FieldType::Logical: return Logical{pick(2)};
    case FieldType::Bcd: {
        Bcd b{pick(2) == 0, f.descriptorSize, {}};
        // Only the last descriptorSize + 6 of the 32 digits are drawn, the ones before stay 0:
        // with a descriptorSize of 2 the loop starts at 32 - 2 - 6 = 24 and fills eight. The
        // std::max keeps the start from going below 0 when descriptorSize is above 26.
        for (int i = std::max(0, 32 - f.descriptorSize - 6); i < 32; ++i)
            b.digits[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(pick(10));
        // If all digits came out 0 the sign is cleared, so that no negative zero is produced.
        if (std::all_of(b.digits.begin(), b.digits.end(), [](std::uint8_t d) { return d == 0; }))
            b.negative = false;
        return b;
    }
    case FieldType::Bytes: {
        Bytes b(static_cast<std::size_t>(pick(f.size) + 1));
        for (auto& x : b)
            x = static_cast<std::uint8_t>(rng_());
        // Sets the lowest bit of the first byte, so the value is never zero bytes throughout.
        b[0] |= 1;
        return b;
    }
    case FieldType::AutoInc: return std::monostate{};
    default: { // BLOBs: in the leader, sub-allocated, at the 2048 edge, or a block of their own
        const std::size_t sizes[] = {static_cast<std::size_t>(std::max(1, f.blobLeaderSize())), 100, 2048, 2049, 9000, blobLimit};
        const std::size_t size = std::min(blobLimit, sizes[pick(6)]);
        // Takes off up to two bytes, so that the sizes scatter about the edge: 2049 gives 2047,
        // 2048 or 2049. Sizes of 1 and 2 stay as they are, as they could otherwise reach 0 and
        // become an empty BLOB.
        Bytes b(size > 2 ? size - static_cast<std::size_t>(pick(3)) : size);
        // Gives 1 to 255: a BLOB's content has no zero byte.
        for (auto& x : b)
            x = static_cast<std::uint8_t>(rng_() % 255 + 1);
        if (f.type == FieldType::Memo)
            return std::string(b.begin(), b.end());
        return b;
    }
    }
}

// The bytes readRow() should find for `v`: for a BLOB the whole content with its prefix, and
// nothing for a blank one; for other fields the encoded value in the field's full size.
Bytes Values::expected(const Field& f, const Value& v)
{
    if (f.isBlob()) {
        if (const auto* s = std::get_if<std::string>(&v))
            return stored(f.type, Bytes(s->begin(), s->end()));
        if (const auto* b = std::get_if<Bytes>(&v))
            return stored(f.type, *b);
        return {};
    }
    Bytes out(static_cast<std::size_t>(f.size));
    encodeValue(f, v, out);
    return out;
}

// Tells whether sortedByKey() and keyPlace() put rows where the table does. Only the key fields
// count: without Alpha among them the answer is yes under any sort order.
bool keysSortAsBytes(const orvane::engine::Table& table)
{
    const std::vector<Field>& fields = table.fields();
    const int keyFields = table.header().keyFields;
    return KeyOrder({fields.begin(), fields.begin() + keyFields}, Collation::of(table.header())).isByteOrder();
}

// Marks the Alpha fields that take part in a secondary index whose order is not plain byte order,
// either by its collation or because it ignores case. In REGAL.DB, indexed on Ort without case and
// then Nr, Ort is marked, but Nr, a Long, is not.
std::vector<bool> heldFields(const orvane::engine::Table& table)
{
    std::vector<bool> held(table.fields().size(), false);
    for (const std::filesystem::path& file : SecondaryIndex::find(table.path())) {
        const SecondaryIndex index = SecondaryIndex::describe(file, table.header());
        if (index.order().collation().isByteOrder() && index.textCase == SecondaryIndex::TextCase::Sensitive)
            continue;
        for (const SecondaryIndex::Column& c : index.indexed)
            if (table.fields()[static_cast<std::size_t>(c.tableField)].type == FieldType::Alpha)
                held[static_cast<std::size_t>(c.tableField)] = true;
    }
    return held;
}

// Compares the key fields in turn as unsigned bytes. The sort is stable: rows with equal keys keep
// their order, and with `keyFields` 0 nothing moves.
std::vector<Row> sortedByKey(std::vector<Row> rows, int keyFields)
{
    std::stable_sort(rows.begin(), rows.end(), [keyFields](const Row& a, const Row& b) {
        for (int i = 0; i < keyFields; ++i)
            if (a[static_cast<std::size_t>(i)] != b[static_cast<std::size_t>(i)])
                return a[static_cast<std::size_t>(i)] < b[static_cast<std::size_t>(i)];
        return false;
    });
    return rows;
}

namespace {

Bytes blobBytes(Table& table, const Record& record, int field)
{
    auto stream = table.openBlob(record, field);
    Bytes bytes(stream->size());
    // A short read must not pass, as the rest of `bytes` would be zeros that look like content.
    if (stream->read(bytes.data(), bytes.size()) != bytes.size())
        throw std::runtime_error(table.path().string() + ": BLOB shorter than its length");
    return bytes;
}

} // namespace

// A BLOB goes in with its content, not with the field's own bytes: those hold a leader and a
// pointer, and the pointer says where the BLOB lies, not what it contains.
Row readRow(Table& table, std::int64_t position)
{
    const Record record = table.record(position);
    Row row;
    for (int f = 0; f < static_cast<int>(table.fields().size()); ++f) {
        if (table.fields()[static_cast<std::size_t>(f)].isBlob())
            row.push_back(blobBytes(table, record, f));
        else {
            const auto b = record.fieldBytes(f);
            row.emplace_back(b.begin(), b.end());
        }
    }
    return row;
}

std::vector<Row> readAll(Table& table)
{
    std::vector<Row> rows;
    for (std::int64_t i = 0; i < table.recordCount(); ++i)
        rows.push_back(readRow(table, i));
    return rows;
}

// The index of the first row whose key is not below `key`, or rows.size() if there is none. `rows`
// must already be in the order of sortedByKey(). Among A1, B2, C3 the key B2 gives 1, B3 gives 2
// and D4 gives 3. A key that exists and one still to be inserted can give the same place;
// sameKey() tells them apart.
std::size_t keyPlace(const std::vector<Row>& rows, const Row& key, int keyFields)
{
    const auto less = [keyFields](const Row& a, const Row& b) {
        for (int i = 0; i < keyFields; ++i)
            if (a[static_cast<std::size_t>(i)] != b[static_cast<std::size_t>(i)])
                return a[static_cast<std::size_t>(i)] < b[static_cast<std::size_t>(i)];
        return false;
    };
    return static_cast<std::size_t>(std::lower_bound(rows.begin(), rows.end(), key, less) - rows.begin());
}

// Both rows need at least `keyFields` entries; with 0 any two rows count as equal.
bool sameKey(const Row& a, const Row& b, int keyFields)
{
    return std::equal(a.begin(), a.begin() + keyFields, b.begin());
}

bool hasValidityChecks(const fs::path& db) { return orvane::engine::format::companionExists(db, ".VAL"); }

// Takes the regular files beside `db` that share its name without extension, in any case:
// people.db brings PEOPLE.MB along. The folder `to` must exist; files of the same name in it are
// replaced.
void copyFamily(const fs::path& db, const fs::path& to)
{
    for (const auto& entry : fs::directory_iterator(db.parent_path())) {
        std::string a = entry.path().stem().string(), b = db.stem().string();
        std::transform(a.begin(), a.end(), a.begin(), ::tolower);
        std::transform(b.begin(), b.end(), b.begin(), ::tolower);
        if (a == b && entry.is_regular_file()) {
            fs::copy_file(entry.path(), to / entry.path().filename(), fs::copy_options::overwrite_existing);
            // copy_file takes over the permissions, so the copy of a read-only table would be
            // read-only too and could not be edited.
            fs::permissions(to / entry.path().filename(), fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
        }
    }
}

// Each line of `passwords` is a pattern, a tab and the password, split at the first tab. Lines
// that start with '#' or have no tab are passed over, and a file that cannot be opened gives no
// passwords.
std::vector<CorpusTable> corpusTables(const fs::path& folder, const fs::path& passwords)
{
    std::vector<std::pair<std::string, std::string>> words;
    {
        std::ifstream in(passwords);
        for (std::string line; std::getline(in, line);)
            if (!line.empty() && line[0] != '#' && line.find('\t') != std::string::npos)
                words.emplace_back(line.substr(0, line.find('\t')), line.substr(line.find('\t') + 1));
    }
    std::vector<CorpusTable> tables;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        std::string ext = entry.path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
        if (ext != ".db")
            continue;
        CorpusTable table{entry.path(), fs::relative(entry.path(), folder).string(), std::nullopt};
        // There is no break, so the last pattern that matches wins and general ones belong at the
        // top. Without flags '*' also matches '/', so "*.db" reaches into subfolders.
        for (const auto& [pattern, word] : words)
            if (::fnmatch(pattern.c_str(), table.relative.c_str(), 0) == 0)
                table.password = word;
        tables.push_back(std::move(table));
    }
    // The directory iterator promises no order; sorting by relative path gives the same sequence
    // in every run.
    std::sort(tables.begin(), tables.end(), [](const CorpusTable& a, const CorpusTable& b) { return a.relative < b.relative; });
    return tables;
}

} // namespace editmodel
