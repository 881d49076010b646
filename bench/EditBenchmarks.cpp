// Editing the 1,000,000-record tables: 10,000 random updates in one transaction (the engine
// with its journal and fsyncs beside pxlib's writer, which has neither), 10,000 inserts into a
// keyed table with its .PX in one transaction, and the latency of one-operation transactions.
// pxlib cannot insert or delete soundly, so those are set against copying the table file once.
// What two maintained secondary indexes cost: opening for editing, 10,000 updates of indexed
// fields and 10,000 inserts, each in one transaction, on a keyed table with its indexes and on
// the same table without them.
// Every run edits a fresh copy of the generated table, made while the clock is stopped.

#include "bench/BenchSupport.h"
#include "engine/format/Format.h"
#include "engine/table/Table.h"
#include "engine/writer/TableWriter.h"

#include <benchmark/benchmark.h>
#include "tests/peer/PxlibBlobFile.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <random>
#include <tuple>

namespace fs = std::filesystem;
using namespace orvane::engine;

namespace {

constexpr std::int64_t Records = 1'000'000;
constexpr int Operations = 10'000;
constexpr int LongField = 1; // bench-records: Name, Nummer (Long), Betrag, Datum, Aktiv

fs::path unkeyedTable;
fs::path keyedTable;
fs::path indexedTable;
const fs::path work = fs::temp_directory_path() / "orvane-bench-edit";

// A keyed table of even ids 0, 2, … with a 20-character text, and its .PX.
fs::path keyedGenerated()
{
    return generatedTable("bench-keyed-" + std::to_string(Records), "KEYED.DB", [](const fs::path& file) {
        WriterOptions options;
        options.keyFields = 1;
        TableWriter writer(file, {{"Id", FieldType::Long, 0}, {"Text", FieldType::Alpha, 20}}, options);
        for (std::int32_t i = 0; i < Records; ++i)
            writer.append({i * 2, std::string("Satz ") + std::to_string(i)});
    });
}

// The keyed table INDEXED.DB of even ids 0, 2, … with a random number (Wert) and a random text
// (Name), and two maintained secondary indexes: .X02 on Wert and .X03 on Name, each with its
// tree. Code page 437 gives the byte order, in which the text index is sorted here.
constexpr int WertField = 1;
constexpr int NameField = 2;

fs::path indexedGenerated()
{
    return generatedTable("bench-indexed-" + std::to_string(Records), "INDEXED.DB", [](const fs::path& file) {
        struct Row {
            std::int32_t id, wert;
            std::string name;
            std::int32_t block = 0;
        };
        std::vector<Row> rows;
        rows.reserve(Records);
        std::mt19937 rng(4);
        WriterOptions options;
        options.keyFields = 1;
        options.codePage = 437;
        {
            TableWriter writer(file, {{"Id", FieldType::Long, 0}, {"Wert", FieldType::Long, 0}, {"Name", FieldType::Alpha, 20}}, options);
            for (std::int32_t i = 0; i < Records; ++i) {
                rows.push_back({i * 2, static_cast<std::int32_t>(rng() % 1'000'000), "Name " + std::to_string(rng() % 1'000'000)});
                writer.append({rows.back().id, rows.back().wert, rows.back().name});
            }
        }
        // The writer fills the blocks in key order, each to capacity.
        const TableHeader header = Table::open(file)->header();
        const int perBlock = format::block::capacity(header.blockSize, header.recordSize);
        for (std::size_t i = 0; i < rows.size(); ++i)
            rows[i].block = static_cast<std::int32_t>(1 + i / static_cast<std::size_t>(perBlock));

        const auto writeIndex = [&](const char* extension, int field, FieldSpec indexed, auto key, auto value) {
            std::sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) { return key(a) < key(b); });
            WriterOptions index = options;
            index.keyFields = 2;
            index.indexData = IndexDataOptions{format::MaintainedIndexData, {static_cast<unsigned>(field + 1), 2, 3}, "", 1};
            TableWriter writer(fs::path(file).replace_extension(extension),
                               {std::move(indexed), {"Id", FieldType::Long, 0}, {"Blk Num", FieldType::Short, 0}}, index);
            for (const Row& r : rows)
                writer.append({value(r), r.id, r.block});
        };
        writeIndex(".X02", WertField, {"Wert", FieldType::Long, 0},
                   [](const Row& r) { return std::tie(r.wert, r.id); }, [](const Row& r) { return Value{r.wert}; });
        writeIndex(".X03", NameField, {"Name", FieldType::Alpha, 20},
                   [](const Row& r) { return std::tie(r.name, r.id); }, [](const Row& r) { return Value{r.name}; });
    });
}

// A fresh copy of `table` and its companions in the work folder; without the files of its
// secondary indexes when `secondaryIndexes` is false.
fs::path freshCopy(const fs::path& table, bool secondaryIndexes = true)
{
    fs::remove_all(work);
    fs::create_directories(work);
    for (const auto& entry : fs::directory_iterator(table.parent_path()))
        if (secondaryIndexes || !format::secondary::isIndexExtension(entry.path().extension().string()))
            fs::copy_file(entry.path(), work / entry.path().filename());
    return work / table.filename();
}

void Engine_RandomUpdates(benchmark::State& state)
{
    std::mt19937 rng(1);
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path copy = freshCopy(unkeyedTable);
        state.ResumeTiming();
        auto table = Table::open(copy, {}, true);
        table->begin();
        for (int i = 0; i < Operations; ++i)
            table->update(static_cast<std::int64_t>(rng() % Records), {{LongField, static_cast<std::int32_t>(rng() % 100000)}});
        table->commit();
    }
    reportPeakMemory(state);
}

void Pxlib_RandomUpdates(benchmark::State& state)
{
    std::mt19937 rng(1);
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path copy = freshCopy(unkeyedTable);
        state.ResumeTiming();
        pxdoc_t* doc = PX_new();
        PX_open_file(doc, copy.c_str());
        std::vector<char> record(static_cast<std::size_t>(doc->px_head->px_recordsize));
        const int offset = doc->px_head->px_fields[0].px_flen; // the Long field follows the Alpha one
        for (int i = 0; i < Operations; ++i) {
            const int at = static_cast<int>(rng() % Records);
            PX_get_record(doc, at, record.data());
            const std::uint32_t value = (rng() % 100000) ^ 0x80000000u;
            for (int b = 0; b < 4; ++b)
                record[static_cast<std::size_t>(offset + b)] = static_cast<char>(value >> (24 - 8 * b));
            PX_put_recordn(doc, record.data(), at);
        }
        PX_close(doc);
        PX_delete(doc);
    }
    reportPeakMemory(state);
}

void Engine_KeyedInserts(benchmark::State& state)
{
    std::mt19937 rng(2);
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path copy = freshCopy(keyedTable);
        state.ResumeTiming();
        auto table = Table::open(copy, {}, true);
        table->begin();
        for (int i = 0; i < Operations; ++i) {
            const auto id = static_cast<std::int32_t>(rng() % Records) * 2 + 1;
            if (!table->find({id}))
                table->insert({{0, id}, {1, std::string("neu")}});
        }
        table->commit();
    }
    reportPeakMemory(state);
}

// A fresh copy of the indexed table, with (range 0 = 1) or without its secondary indexes, opened
// for editing; only the opening is timed. Null, the benchmark skipped with the reason, while the
// table opens read-only.
std::unique_ptr<Table> openIndexed(benchmark::State& state)
{
    const bool indexes = state.range(0) != 0;
    state.SetLabel(indexes ? "2 secondary indexes" : "no secondary index");
    state.PauseTiming();
    const fs::path copy = freshCopy(indexedTable, indexes);
    state.ResumeTiming();
    auto table = Table::open(copy, {}, true);
    if (const std::string& reason = table->readOnlyReason(); !reason.empty()) {
        state.SkipWithError(("read-only: " + reason).c_str());
        return nullptr;
    }
    return table;
}

// Opening for editing, which judges every index against its table.
void Engine_IndexedOpen(benchmark::State& state)
{
    for (auto _ : state)
        if (!openIndexed(state))
            break;
    reportPeakMemory(state);
}

// `edit` called Operations times (with the operation's number) in one transaction on the
// opened copy.
void editIndexed(benchmark::State& state, unsigned seed, const std::function<void(Table&, std::mt19937&, int)>& edit)
{
    std::mt19937 rng(seed);
    for (auto _ : state) {
        const auto table = openIndexed(state);
        if (!table)
            break;
        table->begin();
        for (int i = 0; i < Operations; ++i)
            edit(*table, rng, i);
        table->commit();
    }
    reportPeakMemory(state);
}

// Random records get a random new value in one of the indexed fields, Wert and Name in turn.
void Engine_IndexedFieldUpdates(benchmark::State& state)
{
    editIndexed(state, 5, [](Table& table, std::mt19937& rng, int i) {
        const auto at = static_cast<std::int64_t>(rng() % Records);
        if (i % 2 == 0)
            table.update(at, {{WertField, static_cast<std::int32_t>(rng() % 1'000'000)}});
        else
            table.update(at, {{NameField, "Neu " + std::to_string(rng() % 1'000'000)}});
    });
}

// New odd ids, each record with a random value in both indexed fields.
void Engine_IndexedInserts(benchmark::State& state)
{
    editIndexed(state, 6, [](Table& table, std::mt19937& rng, int) {
        const auto id = static_cast<std::int32_t>(rng() % Records) * 2 + 1;
        if (!table.find({id}))
            table.insert({{0, id}, {WertField, static_cast<std::int32_t>(rng() % 1'000'000)}, {NameField, "Neu " + std::to_string(rng() % 1'000'000)}});
    });
}

// The yardstick for inserts and deletes: copying the keyed table's files once.
void CopyTableOnce(benchmark::State& state)
{
    for (auto _ : state)
        freshCopy(keyedTable);
}

// One-operation transactions on the keyed table, fsyncs included.
void Engine_SingleOperation(benchmark::State& state)
{
    const int kind = static_cast<int>(state.range(0));
    const fs::path copy = freshCopy(keyedTable);
    auto table = Table::open(copy, {}, true);
    std::mt19937 rng(3);
    for (auto _ : state) {
        const auto id = static_cast<std::int32_t>(rng() % Records) * 2 + 1;
        table->begin();
        if (kind == 0)
            table->update(static_cast<std::int64_t>(rng() % Records), {{1, std::string("geändert")}});
        else if (kind == 1)
            table->insert({{0, id}, {1, std::string("neu")}});
        else
            table->remove(static_cast<std::int64_t>(rng() % (Records - 1000)));
        table->commit();
    }
    state.SetLabel(kind == 0 ? "update" : kind == 1 ? "insert" : "delete");
    reportPeakMemory(state);
}

} // namespace

BENCHMARK(Engine_RandomUpdates)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(Pxlib_RandomUpdates)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(Engine_KeyedInserts)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(CopyTableOnce)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(Engine_SingleOperation)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(100);
BENCHMARK(Engine_IndexedOpen)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(Engine_IndexedFieldUpdates)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(Engine_IndexedInserts)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv)
{
    unkeyedTable = generatedTable("bench-records", Records);
    keyedTable = keyedGenerated();
    indexedTable = indexedGenerated();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    fs::remove_all(work);
}
