#include "Tables.h"

#include "engine/BlobStream.h"
#include "engine/Format.h"
#include "engine/TableWriter.h"

#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

using namespace orvane::engine;

namespace fault {
namespace {

enum Unkeyed { Nr, Name, Data };
enum Keyed { Key, Text, Memo };

// Memo sizes by record: blank, in the leader, sub-allocated, and two in blocks of their own
// (one past the 2048 bytes a sub-allocated slot may hold).
Value memoFor(int i)
{
    static constexpr std::size_t sizes[] = {0, 6, 300, 3000, 2100};
    const std::size_t size = sizes[i % 5];
    return size == 0 ? Value{} : Value{pattern(size, static_cast<std::uint32_t>(i))};
}

FieldValues blob(int field, std::size_t size, std::uint32_t seed) { return {{field, pattern(size, seed)}}; }

std::int64_t positionOf(Table& table, std::int32_t key)
{
    const auto at = table.find({Value{key}});
    if (!at)
        throw std::logic_error("key " + std::to_string(key) + " missing");
    return *at;
}

// The moment a .DB was last changed differs from run to run of the same transaction; it is
// left out of comparisons.
Folder withoutUpdateTime(Folder folder)
{
    namespace hdr = orvane::engine::format::header;
    for (auto& [name, bytes] : folder) {
        const std::string extension = std::filesystem::path(name).extension().string();
        if ((extension == ".DB" || extension == ".db") && bytes.size() >= hdr::UpdateTime + 4
            && hdr::hasDataExtension(bytes[hdr::Version]))
            std::fill_n(bytes.begin() + hdr::UpdateTime, 4, 0);
    }
    return folder;
}

} // namespace

Folder snapshot(const std::filesystem::path& dir)
{
    Folder content;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(entry.path(), std::ios::binary);
        content[entry.path().filename().string()] = Bytes(std::istreambuf_iterator<char>(in), {});
    }
    return content;
}

void restore(const std::filesystem::path& dir, const Folder& content)
{
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        std::filesystem::remove(entry.path());
    for (const auto& [name, bytes] : content)
        std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string compare(const Folder& stamped, const Folder& stampedBefore, const Folder& stampedAfter)
{
    const Folder now = withoutUpdateTime(stamped), before = withoutUpdateTime(stampedBefore), after = withoutUpdateTime(stampedAfter);
    if (now == before)
        return "before";
    if (now == after)
        return "after";
    std::string what;
    for (const Folder* reference : {&before, &after}) {
        what += reference == &before ? "unlike before:" : "; unlike after:";
        for (const auto& [name, bytes] : now)
            if (!reference->contains(name))
                what += " " + name + " left over";
            else if (reference->at(name) != bytes)
                what += " " + name + " differs";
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
            record.value(f);
            if (!table.fields()[static_cast<std::size_t>(f)].isBlob())
                continue;
            auto stream = table.openBlob(record, f);
            std::uint64_t total = 0;
            while (const std::size_t n = stream->read(buffer.data(), buffer.size()))
                total += n;
            if (total != stream->size())
                throw std::runtime_error("BLOB of record " + std::to_string(i + 1) + " ends early");
        }
    }
}

Bytes pattern(std::size_t size, std::uint32_t seed)
{
    Bytes bytes(size);
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(x >> 16);
    }
    return bytes;
}

std::filesystem::path makeUnkeyedTable(const std::filesystem::path& dir)
{
    const auto path = dir / "UNKEYED.DB";
    WriterOptions options;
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
    for (int i = 1; i <= 40; ++i)
        writer.append({std::int32_t{i * 10}, std::string("Schluessel ") + std::to_string(i * 10), memoFor(i)});
    writer.finish();
    return path;
}

std::optional<std::filesystem::path> copyCorpusTable(const std::filesystem::path& dir, const std::string& relative)
{
    const std::filesystem::path source = std::filesystem::path(ORVANE_CORPUS_DIR) / relative;
    std::error_code ec;
    if (!std::filesystem::exists(source, ec))
        return std::nullopt;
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
    for (int i = 0; i < 7; ++i)
        table.remove(23); // empties the second block, which goes to the free list
    table.insert({{Nr, std::int32_t{100}}, {Name, std::string("eingeschoben")}, {Data, pattern(2500, 100)}}, 3); // splits the full first block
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
    table.update(positionOf(table, 50), {{Key, std::int32_t{405}}}); // moves to the end
    for (std::int32_t key = 110; key <= 200; key += 10)
        table.remove(positionOf(table, key)); // empties the block split off the first
    table.commit();
}

void editAutoIncMemo(Table& table)
{
    table.begin();
    for (std::uint32_t i = 0; i < 12; ++i)
        table.insert({{1, pattern(std::size_t{100} + i * 700, i)}}); // new last blocks, then a longer index
    table.update(0, {{1, pattern(4000, 99)}});
    table.remove(1);
    table.commit();
}

void editRandomly(Table& table, std::uint32_t seed, int count, std::size_t maxBlob)
{
    std::mt19937 random(seed);
    auto below = [&](std::int64_t n) { return std::uniform_int_distribution<std::int64_t>(0, n - 1)(random); };
    auto someBlob = [&]() -> Value {
        const std::size_t sizes[] = {0, 8, 400, 2100, maxBlob};
        const std::size_t size = sizes[below(5)];
        return size == 0 ? Value{} : Value{pattern(size == maxBlob ? 2049 + static_cast<std::size_t>(below(static_cast<std::int64_t>(maxBlob - 2048))) : size,
                                                   static_cast<std::uint32_t>(random()))};
    };
    table.begin();
    std::int64_t records = table.recordCount();
    for (int i = 0; i < count; ++i) {
        const auto choice = below(10);
        if (choice < 4 || records < 2) {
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

} // namespace fault
