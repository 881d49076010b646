/*
 * Builds the tables the fault tests work on, changes them in transactions, and judges what is left
 * on disk or read back. A make function writes the files, and the edit paired with it in
 * tableCases relies on those keys and positions. snapshot(), restore() and compare() treat a
 * folder as bytes in memory. The spilling changes are kept as data: changeSpilling() plays them
 * against a table, changedSpilling() against a vector of rows, so the two results can be compared.
 * BLOB contents come from pattern(), which gives the same bytes for the same size and seed.
 */
#include "Tables.h"

#include "engine/table/BlobStream.h"
#include "engine/EngineError.h"
#include "engine/format/Format.h"
#include "engine/writer/TableWriter.h"

#include <algorithm>
#include <fstream>
#include <random>
#include <stdexcept>
#include <tuple>
#include <sys/wait.h>
#include <unistd.h>

using namespace orvane::engine;

namespace fault {
namespace {

// Field indexes count from 0 in the order of the field lists given to TableWriter below; a field
// moved there must move here too.
enum Unkeyed { Nr, Name, Data };
enum Keyed { Key, Text, Memo };

// Memo sizes by record: blank, in the leader, sub-allocated, and two in blocks of their own
// (one past the 2048 bytes a sub-allocated slot may hold).
Value memoFor(int i)
{
    // Chosen by i % 5, so record 7 gets 300 bytes and record 8 gets 3000. The edits depend on
    // which record has which size.
    static constexpr std::size_t sizes[] = {0, 6, 300, 3000, 2100};
    const std::size_t size = sizes[i % 5];
    return size == 0 ? Value{} : Value{pattern(size, static_cast<std::uint32_t>(i))};
}

FieldValues blob(int field, std::size_t size, std::uint32_t seed) { return {{field, pattern(size, seed)}}; }

// Inserts and removals shift positions, so a key is looked up right before the edit that uses it.
// A missing key throws instead of letting the edit hit another record.
std::int64_t positionOf(Table& table, std::int32_t key)
{
    const auto at = table.find({Value{key}});
    if (!at)
        throw std::logic_error("key " + std::to_string(key) + " missing");
    return *at;
}

// The moment a .DB or a secondary index's data file was last changed differs from run to run
// of the same transaction; it is left out of comparisons. Compared in place: the folders may
// hold megabytes.
bool sameFile(const std::string& name, const Bytes& a, const Bytes& b)
{
    namespace hdr = orvane::engine::format::header;
    // Upper-cased so that the corpus table's "memo.db" is treated like "UNKEYED.DB".
    std::string extension = std::filesystem::path(name).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    const bool dataFile = extension == ".DB" || orvane::engine::format::secondary::isDataExtension(extension);
    const auto stamped = [&](const Bytes& bytes) {
        return dataFile && bytes.size() >= hdr::UpdateTime + 4 && hdr::hasDataExtension(bytes[hdr::Version]);
    };
    // Unless both files carry the time, they must match to the last byte. Unequal sizes end here
    // too, which the std::equal calls below need, as they get no end for b.
    if (a.size() != b.size() || !stamped(a) || !stamped(b))
        return a == b;
    // Compares what lies before and after the four bytes of the time.
    return std::equal(a.begin(), a.begin() + hdr::UpdateTime, b.begin())
        && std::equal(a.begin() + hdr::UpdateTime + 4, a.end(), b.begin() + hdr::UpdateTime + 4);
}

bool sameFolder(const Folder& a, const Folder& b)
{
    // Equal counts, with each name of a found in b, mean the same set of names, so b need not be
    // searched for extra files.
    return a.size() == b.size() && std::all_of(a.begin(), a.end(), [&](const auto& file) {
               const auto other = b.find(file.first);
               return other != b.end() && sameFile(file.first, file.second, other->second);
           });
}

constexpr std::size_t Big = 3u << 20;

// changeSpilling() as data, so that the same changes can be made to a table and to its rows.
struct Change {
    enum Kind { Insert, Update, Remove } kind;
    // Counts records as they stand when the change is applied, after the changes before it.
    // Updates and removals dereference it unchecked, so they must have one.
    std::optional<std::int64_t> position; // an insert without one appends
    FieldValues values;
};

// Made once: BLOBs of megabytes take a while to fill.
const std::vector<Change>& spillingChanges()
{
    // A function-local static is filled on the first call, and later calls return the same vector.
    static const std::vector<Change> all = [] {
        std::vector<Change> changes;
        // Fills the last .DB block and starts a new one; the small BLOBs go to new blocks at the
        // .MB's end, as long as nothing in it is free.
        for (int i = 0; i < 25; ++i)
            changes.push_back({Change::Insert, {}, {{Nr, std::int32_t{300 + i}}, {Name, "klein " + std::to_string(i)},
                                                    {Data, pattern(300 + 40 * static_cast<std::size_t>(i), static_cast<std::uint32_t>(i))}}});
        // The 30 records and 25 appended ones make 55. Removing 1 moves the second big BLOB's
        // record down to position 1, which the next update hits. Position 53 is then the last
        // small insert (Nr 324), and 55 is Nr 401, just appended. Adding, dropping or reordering a
        // line shifts the targets of those after it.
        const std::vector<Change> rest = {
            {Change::Remove, 1, {}},                   // frees a 3 MiB run inside the .MB
            {Change::Update, 1, blob(Data, Big, 201)}, // into that run; frees the one it had
            {Change::Insert, {}, {{Nr, std::int32_t{400}}, {Name, std::string("gross")}, {Data, pattern(Big, 202)}}}, // into that one
            {Change::Insert, {}, {{Nr, std::int32_t{401}}, {Data, pattern(Big, 203)}}}, // at the .MB's end; the first spill
            {Change::Update, 53, {{Name, std::string("nach dem Auslagern")}}},           // in the new .DB block, spilled
            {Change::Remove, 55, {}},                                                  // frees the spilled run past the old end
            {Change::Insert, 10, {{Nr, std::int32_t{402}}, {Data, pattern(Big, 204)}}}, // and writes it again
            {Change::Insert, {}, {{Nr, std::int32_t{403}}, {Data, pattern(Big, 205)}}},
            {Change::Update, 0, blob(Data, Big, 206)}, // the second spill
            {Change::Update, 20, {{Name, std::string("zuletzt")}, {Data, pattern(2100, 7)}}},
            {Change::Remove, 3, {}},
        };
        changes.insert(changes.end(), rest.begin(), rest.end());
        return changes;
    }();
    return all;
}

// Does to a row what an insert or update does to a record. A blank BLOB becomes empty bytes, as
// rows() reads it; a blank Nr or Name would make std::get throw, so the changes must not contain
// one.
void set(Row& row, const FieldValue& v)
{
    if (v.field == Nr)
        row.nr = std::get<std::int32_t>(v.value);
    else if (v.field == Name)
        row.name = std::get<std::string>(v.value);
    else
        row.data = std::holds_alternative<Bytes>(v.value) ? std::get<Bytes>(v.value) : Bytes{};
}

} // namespace

Folder snapshot(const std::filesystem::path& dir)
{
    Folder content;
    // Read whole, not byte by byte: tables of megabytes are snapshot hundreds of times.
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.is_directory())
            continue;
        // The size is taken first and exactly that many bytes are demanded, so a file that cannot
        // be opened or has become shorter throws instead of giving a partial snapshot. An empty
        // file passes.
        Bytes bytes(static_cast<std::size_t>(entry.file_size()));
        std::ifstream in(entry.path(), std::ios::binary);
        if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
            throw std::runtime_error("cannot read " + entry.path().string());
        // Keyed by the bare file name, so snapshots of different folders can be compared.
        content[entry.path().filename().string()] = std::move(bytes);
    }
    return content;
}

void restore(const std::filesystem::path& dir, const Folder& content)
{
    // Emptying the folder first also removes files that `content` does not have, such as a journal
    // left by the previous run.
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        std::filesystem::remove(entry.path());
    for (const auto& [name, bytes] : content)
        std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string compare(const Folder& now, const Folder& before, const Folder& after)
{
    // Tested first, so when both references are alike the answer is "before".
    if (sameFolder(now, before))
        return "before";
    if (sameFolder(now, after))
        return "after";
    std::string what;
    // Names the differences from both references, since either could be the state that was nearly
    // reached. A stray file X gives "unlike before: X left over; unlike after: X left over".
    for (const Folder* reference : {&before, &after}) {
        what += reference == &before ? "unlike before:" : "; unlike after:";
        for (const auto& [name, bytes] : now)
            if (!reference->contains(name))
                what += " " + name + " left over";
            else if (!sameFile(name, reference->at(name), bytes))
                what += " " + name + " differs";
        // The loop above goes through the files present now, so files that have vanished need this
        // second pass over the reference.
        for (const auto& [name, bytes] : *reference)
            if (!now.contains(name))
                what += " " + name + " missing";
    }
    return what;
}

void readEverything(Table& table)
{
    const std::int64_t count = table.recordCount();
    if (!table.warnings().empty())
        throw std::runtime_error("warning: " + table.warnings().front());
    std::vector<std::uint8_t> buffer(4096);
    for (std::int64_t i = 0; i < count; ++i) {
        const Record record = table.record(i);
        for (int f = 0; f < static_cast<int>(table.fields().size()); ++f) {
            // The value is dropped; reading it is the check, as a damaged one is expected to
            // throw.
            record.value(f);
            if (!table.fields()[static_cast<std::size_t>(f)].isBlob())
                continue;
            auto stream = table.openBlob(record, f);
            std::uint64_t total = 0;
            // Reads in pieces of at most 4096 bytes until a read returns 0, so a BLOB of megabytes
            // is not held whole.
            while (const std::size_t n = stream->read(buffer.data(), buffer.size()))
                total += n;
            // A chain that stops early without an error still shows up as a total short of the
            // stated size.
            if (total != stream->size())
                throw std::runtime_error("BLOB of record " + std::to_string(i + 1) + " ends early");
        }
    }
}

int startEditor(const char* driver, const std::filesystem::path& db, const char* seed, const char* edits, const char* maxBlob)
{
    const pid_t child = ::fork();
    // The child becomes the driver; execl() does not search PATH, so `driver` must be a path. If
    // it cannot be started, _exit() ends the child with 127 without running the test program's
    // exit handlers or flushing its copied output buffers a second time.
    if (child == 0) {
        ::execl(driver, driver, db.c_str(), seed, edits, maxBlob, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // The parent returns at once, while the editor is still running, so a test can kill it midway.
    // The process has to be collected with waitFor().
    return child;
}

int waitFor(int process)
{
    int status = 0;
    ::waitpid(process, &status, 0);
    // A driver killed by SIGKILL (9) gives 137; one that could not be started gives 127.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A linear congruential generator in 32-bit arithmetic, where wrapping around is intended. A
// shorter pattern is the beginning of a longer one with the same seed.
Bytes pattern(std::size_t size, std::uint32_t seed)
{
    Bytes bytes(size);
    // The multiplication sets neighbouring seeds far apart, and adding 1 gives seed 0 a start of
    // 1; its first byte is then 198.
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& b : bytes) {
        x = x * 1103515245u + 12345u;
        // The low byte of such a generator repeats after 256 steps, which would hide swapped
        // blocks. Bits 16 to 23 repeat after 2^24 steps, beyond the length of a 3 MiB BLOB.
        b = static_cast<std::uint8_t>(x >> 16);
    }
    return bytes;
}

std::filesystem::path makeUnkeyedTable(const std::filesystem::path& dir)
{
    const auto path = dir / "UNKEYED.DB";
    WriterOptions options;
    // Small blocks let 30 records reach a second one, so a few edits are enough to split or empty
    // a block.
    options.blockSizeKiB = 1;
    TableWriter writer(path, {{"Nr", FieldType::Long, 0}, {"Name", FieldType::Alpha, 20}, {"Daten", FieldType::Memo, 20}}, options);
    for (int i = 0; i < 30; ++i)
        writer.append({std::int32_t{i}, std::string("Satz ") + std::to_string(i), memoFor(i)});
    writer.finish();
    return path;
}

std::filesystem::path makeKeyedTable(const std::filesystem::path& dir)
{
    const auto path = dir / "KEYED.DB";
    WriterOptions options;
    options.blockSizeKiB = 1;
    options.keyFields = 1;
    TableWriter writer(path, {{"Key", FieldType::Long, 0}, {"Text", FieldType::Alpha, 30}, {"Memo", FieldType::Memo, 15}}, options);
    // Steps of ten leave room for the edits to insert keys in between, such as 15 and 35. Key 10 *
    // i gets memoFor(i), so key 50 has a blank memo and key 100 as well.
    for (int i = 1; i <= 40; ++i)
        writer.append({std::int32_t{i * 10}, std::string("Schluessel ") + std::to_string(i * 10), memoFor(i)});
    writer.finish();
    return path;
}

std::filesystem::path makeOneBlockKeyedTable(const std::filesystem::path& dir)
{
    const auto path = dir / "ONEBLOCK.DB";
    // The block size is left at the writer's default, unlike in makeKeyedTable(), and ten records
    // stay within one block.
    WriterOptions options;
    options.keyFields = 1;
    TableWriter writer(path, {{"Key", FieldType::Long, 0}, {"Text", FieldType::Alpha, 30}, {"Memo", FieldType::Memo, 15}}, options);
    for (int i = 1; i <= 10; ++i)
        writer.append({std::int32_t{i * 10}, std::string("Schluessel ") + std::to_string(i * 10), memoFor(i)});
    writer.finish();
    return path;
}

std::filesystem::path makeIndexedTable(const std::filesystem::path& dir)
{
    // 24-byte records, 42 to a 1 KiB block: 60 records fill block 1 and part of block 2.
    constexpr int Records = 60, PerBlock = 42, RecordSize = 24;
    const auto path = dir / "INDEXED.DB";
    WriterOptions options;
    options.blockSizeKiB = 1;
    options.keyFields = 1;
    options.codePage = 437;
    // Hides fault::Row inside this function. Block counts from 1 and slot from 0, as the index
    // records below need them.
    struct Row {
        std::int32_t nr;
        std::string name, city;
        int block, slot;
    };
    std::vector<Row> rows;
    {
        TableWriter writer(path, {{"Nr", FieldType::Long, 0}, {"Name", FieldType::Alpha, 10}, {"City", FieldType::Alpha, 10}}, options);
        for (int i = 0; i < Records; ++i) {
            // 37 and 60 share no factor, so the 60 names are all different but out of key order,
            // while seven cities repeat. For i = 45 this gives Nr 460, "name 45", "city 3", block
            // 2, slot 3.
            rows.push_back({(i + 1) * 10, "name " + std::to_string((i * 37) % Records), "city " + std::to_string(i % 7), 1 + i / PerBlock, i % PerBlock});
            writer.append({rows.back().nr, rows.back().name, rows.back().city});
        }
    }
    const auto writeIndex = [&](const char* file, int type, std::vector<FieldSpec> fields, int keyFields, auto less, auto values) {
        // Copied from the table's options, so the index files share its block size and code page.
        WriterOptions index = options;
        index.keyFields = keyFields;
        index.indexData = IndexDataOptions{type, {}, "", 1};
        // The first id is the indexed field's number in the table, counted from 1: Name is 2, City
        // is 3. The others are their own place in the index record, giving 2, 2, 3 and 3, 2, 3, 4.
        for (unsigned id = 1; id <= fields.size(); ++id)
            index.indexData->fieldIds.push_back(id == 1 ? (type == format::MaintainedIndexData ? 2u : 3u) : id);
        // Index records are appended in key order, so the rows are sorted by the indexed text
        // first and by Nr among equals. Text order puts "name 10" before "name 2".
        std::vector<Row> sorted = rows;
        std::stable_sort(sorted.begin(), sorted.end(), less);
        TableWriter writer(dir / file, std::move(fields), index);
        for (const Row& r : sorted)
            writer.append(values(r));
    };
    writeIndex("INDEXED.X02", format::MaintainedIndexData, {{"Name", FieldType::Alpha, 10}, {"Nr", FieldType::Long, 0}, {"Blk Num", FieldType::Short, 0}}, 2,
               [](const Row& a, const Row& b) { return std::tie(a.name, a.nr) < std::tie(b.name, b.nr); },
               [](const Row& r) { return std::vector<Value>{r.name, r.nr, std::int32_t{r.block}}; });
    // Locates a record by number, block and byte offset: Nr 460 becomes "city 3", 46, 2 and 3 * 24
    // = 72.
    writeIndex("INDEXED.X03", format::IndexData,
               {{"City", FieldType::Alpha, 10}, {"Tup No", FieldType::Long, 0}, {"Blk Num", FieldType::Short, 0}, {"Tup Offset", FieldType::Short, 0}}, 3,
               [](const Row& a, const Row& b) { return std::tie(a.city, a.nr) < std::tie(b.city, b.nr); },
               [](const Row& r) { return std::vector<Value>{r.city, r.nr / 10, std::int32_t{r.block}, std::int32_t{r.slot * RecordSize}}; });
    return path;
}

std::optional<std::filesystem::path> copyCorpusTable(const std::filesystem::path& dir, const std::string& relative)
{
    const std::filesystem::path source = std::filesystem::path(ORVANE_CORPUS_DIR) / relative;
    std::error_code ec;
    // With an error code, a corpus folder that cannot be reached counts as absent instead of
    // throwing.
    if (!std::filesystem::exists(source, ec))
        return std::nullopt;
    // Files belonging to a table share its stem, so the .MB and .PX come along with the .DB.
    const std::string stem = source.stem().string();
    for (const auto& entry : std::filesystem::directory_iterator(source.parent_path()))
        if (entry.path().stem().string() == stem) {
            const auto target = dir / entry.path().filename();
            std::filesystem::copy_file(entry.path(), target, std::filesystem::copy_options::overwrite_existing);
            // The shared corpus may be read-only; the copy is ours to change.
            std::filesystem::permissions(target, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        }
    return dir / source.filename();
}

void editUnkeyed(Table& table)
{
    table.begin();
    // Records behind a removed one move down, so position 23 stands for 23 to 29 in turn and 23
    // records remain.
    for (int i = 0; i < 7; ++i)
        table.remove(23); // empties the second block, which goes to the free list
    table.insert({{Nr, std::int32_t{100}}, {Name, std::string("eingeschoben")}, {Data, pattern(2500, 100)}}, 3); // splits the full first block
    // The insert at 3 moved later records up by one, so position 5 is the record with Nr 4 and its
    // 2100-byte memo.
    table.update(5, blob(Data, 200, 5));  // a BLOB of its own becomes a sub-allocated one
    table.update(7, blob(Data, 7000, 7)); // and the other way round
    table.update(0, {{Name, std::string("geaendert")}, {Data, Value{}}});
    table.insert({{Nr, std::int32_t{101}}, {Data, pattern(5000, 101)}});
    table.commit();
}

void editKeyed(Table& table)
{
    table.begin();
    table.insert({{Key, std::int32_t{15}}, {Text, std::string("neu")}, {Memo, pattern(3000, 15)}}); // splits the full first block
    table.update(positionOf(table, 100), {{Text, std::string("geaendert")}, {Memo, pattern(5000, 100)}});
    // 405 lies past the last key, 400, so the changed record has to change its place as well.
    table.update(positionOf(table, 50), {{Key, std::int32_t{405}}}); // moves to the end
    for (std::int32_t key = 110; key <= 200; key += 10)
        table.remove(positionOf(table, key)); // empties the block split off the first
    table.commit();
}

void editAfterRefusal(Table& table)
{
    table.begin();
    table.update(positionOf(table, 20), {{Text, std::string("vorher")}});
    // The insert must fail, and with a key violation; another kind of engine error is passed on.
    // The logic_error is not an EngineError, so it leaves the function.
    try {
        table.insert({{Key, std::int32_t{30}}});
        throw std::logic_error("a duplicate key was accepted");
    } catch (const orvane::engine::EngineError& e) {
        if (e.kind() != orvane::engine::ErrorKind::KeyViolation)
            throw;
    }
    // No rollback() comes before this: the refused insert has to have ended the first transaction
    // and taken the change to key 20 with it.
    table.begin();
    table.insert({{Key, std::int32_t{35}}, {Text, std::string("neu")}, {Memo, pattern(3000, 35)}});
    table.commit();
}

void editAutoIncMemo(Table& table)
{
    table.begin();
    // Sizes run from 100 to 7800 in steps of 700: the first three fit a sub-allocated slot, the
    // others exceed its 2048 bytes. Field 0, the autoincrement key, is left for the table to fill.
    for (std::uint32_t i = 0; i < 12; ++i)
        table.insert({{1, pattern(std::size_t{100} + i * 700, i)}}); // new last blocks, then a longer index
    table.update(0, {{1, pattern(4000, 99)}});
    table.remove(1);
    table.commit();
}

void editIndexed(Table& table)
{
    table.begin();
    // Adds 19 keys, 15 to 195, between the existing ones, all within the range of the first
    // block's 42 records.
    for (std::int32_t nr = 15; nr < 200; nr += 10) // splits the full first block
        table.insert({{0, nr}, {1, "new " + std::to_string(nr)}, {2, std::string("city 9")}});
    // With the new keys in place, position 3 is key 25 and 5 is key 35. Once 35 has gone to the
    // end, 7 is key 50. Name is the field of .X02 and City that of .X03, so the updates reach the
    // indexes in different ways.
    table.update(3, {{1, std::string("changed")}});
    table.update(5, {{0, std::int32_t{9999}}}); // to the end
    table.update(7, {{2, std::string("city 0")}});
    table.remove(0);
    table.remove(40);
    table.commit();
}

void editRandomly(Table& table, std::uint32_t seed, int count, std::size_t maxBlob)
{
    std::mt19937 random(seed);
    // Gives 0 to n - 1, so n must be at least 1.
    auto below = [&](std::int64_t n) { return std::uniform_int_distribution<std::int64_t>(0, n - 1)(random); };
    auto someBlob = [&]() -> Value {
        const std::size_t sizes[] = {0, 8, 400, 2100, maxBlob};
        const std::size_t size = sizes[below(5)];
        // The largest choice is varied from 2049 to maxBlob, past what a sub-allocated slot holds,
        // so maxBlob must exceed 2048. With 5000 the sizes run from 2049 to 5000.
        return size == 0 ? Value{} : Value{pattern(size == maxBlob ? 2049 + static_cast<std::size_t>(below(static_cast<std::int64_t>(maxBlob - 2048))) : size,
                                                   static_cast<std::uint32_t>(random()))};
    };
    table.begin();
    std::int64_t records = table.recordCount();
    for (int i = 0; i < count; ++i) {
        const auto choice = below(10);
        // Four in ten are inserts, four updates, two removals. With fewer than two records an
        // insert is forced, so updates and removals find a record and a removal leaves at least
        // one.
        if (choice < 4 || records < 2) {
            // The position may equal the number of records, which appends.
            table.insert({{Nr, static_cast<std::int32_t>(1000 + i)}, {Name, std::string("neu ") + std::to_string(i)}, {Data, someBlob()}},
                         below(records + 1));
            ++records;
        } else if (choice < 8) {
            table.update(below(records), {{Data, someBlob()}});
        } else {
            table.remove(below(records));
            --records;
        }
    }
    table.commit();
}

std::filesystem::path makeSpillingTable(const std::filesystem::path& dir)
{
    const auto path = makeUnkeyedTable(dir);
    auto table = Table::open(path, {}, true);
    table->begin();
    // Positions 1 and 2 are the records whose space changeSpilling() frees first. They are
    // committed here so that the blocks belong to the table before the transaction under test
    // begins.
    table->update(1, blob(Data, Big, 1));
    table->update(2, blob(Data, Big, 2));
    table->commit();
    return path;
}

// Neither begins nor commits, so a test can look at the table or roll back in between. An
// exception leaves the remaining changes undone and goes to the caller.
void changeSpilling(Table& table)
{
    for (const Change& c : spillingChanges())
        if (c.kind == Change::Insert)
            table.insert(c.values, c.position);
        else if (c.kind == Change::Update)
            table.update(*c.position, c.values);
        else
            table.remove(*c.position);
}

void editSpilling(Table& table)
{
    table.begin();
    changeSpilling(table);
    table.commit();
}

std::vector<Row> rows(Table& table)
{
    std::vector<Row> result;
    for (std::int64_t i = 0; i < table.recordCount(); ++i) {
        const Record record = table.record(i);
        Row row;
        // A blank Nr stays empty and so differs from 0, while a blank Name reads the same as an
        // empty text.
        if (const Value nr = record.value(Nr); !isNull(nr))
            row.nr = std::get<std::int32_t>(nr);
        if (const Value name = record.value(Name); !isNull(name))
            row.name = std::get<std::string>(name);
        auto stream = table.openBlob(record, Data);
        row.data.resize(stream->size());
        // A single read has to deliver the whole BLOB; a shorter one throws instead of passing as
        // a difference in content.
        if (stream->read(row.data.data(), row.data.size()) != row.data.size())
            throw std::runtime_error("BLOB of record " + std::to_string(i + 1) + " ends early");
        result.push_back(std::move(row));
    }
    return result;
}

// Works on its own copy, so the caller keeps the original rows to compare with after a rollback.
std::vector<Row> changedSpilling(std::vector<Row> rows)
{
    for (const Change& c : spillingChanges()) {
        if (c.kind == Change::Remove) {
            rows.erase(rows.begin() + *c.position);
            continue;
        }
        // Points into the vector and holds only until the next insert or erase, hence it is set
        // anew for each change.
        Row* row;
        if (c.kind == Change::Update)
            row = &rows.at(static_cast<std::size_t>(*c.position));
        else
            row = &*rows.insert(c.position ? rows.begin() + *c.position : rows.end(), Row{});
        // An inserted row starts blank, so fields the change leaves out stay blank, such as the
        // Name of Nr 401.
        for (const FieldValue& v : c.values)
            set(*row, v);
    }
    return rows;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TableCase.
void PrintTo(const TableCase& c, std::ostream* out) { *out << c.name; }

// A make function and its edit belong together, as the edits use fixed keys and positions. A make
// function may return nullopt, as the corpus one does without its files, so callers must check
// before opening.
const std::vector<TableCase> tableCases = {
    {"Unkeyed", makeUnkeyedTable, editUnkeyed},
    {"Keyed", makeKeyedTable, editKeyed},
    {"OneBlockAfterRefusal", makeOneBlockKeyedTable, editAfterRefusal},
    {"KeyedWithIndex", [](const std::filesystem::path& dir) { return copyCorpusTable(dir, "paradoxdriver/fields/memo.db"); }, editAutoIncMemo},
    {"SecondaryIndexes", makeIndexedTable, editIndexed},
};

} // namespace fault
