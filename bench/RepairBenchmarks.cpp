// orvane-check --repair on the 1,000,000-record tables, run as the program a user starts,
// against writing the same table with TableWriter in the process. The unkeyed table is
// orvane-gen's bench-records; the keyed one (with its .PX) is repaired once as it is, with its
// records in key order, and once with its first and last data blocks swapped, so that the
// records must be sorted. Each repair reports its peak memory (maxrss_MB, from wait4).

#include "bench/BenchSupport.h"
#include "engine/format/Format.h"
#include "engine/format/HeaderView.h"
#include "engine/writer/TableWriter.h"
#include "tools/gen/BenchTables.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace orvane::engine;

namespace {

constexpr std::int64_t Records = 1'000'000;
const fs::path work = fs::temp_directory_path() / "orvane-bench-repair";

void writeKeyed(const fs::path& file)
{
    WriterOptions options;
    options.keyFields = 1;
    TableWriter writer(file, {{"Id", FieldType::Long, 0}, {"Text", FieldType::Alpha, 20}}, options);
    for (std::int32_t i = 0; i < Records; ++i)
        writer.append({i * 2, std::string("Satz ") + std::to_string(i)});
}

// The same keyed table as bench_edit's.
fs::path keyedTable() { return generatedTable("bench-keyed-" + std::to_string(Records), "KEYED.DB", writeKeyed); }

// The keyed table with its first and last data blocks swapped: every key of the last block
// now comes first.
fs::path shuffledTable()
{
    return generatedTable("bench-keyed-shuffled-" + std::to_string(Records), "KEYED.DB", [](const fs::path& file) {
        fs::copy_file(keyedTable(), file);
        std::fstream db(file, std::ios::in | std::ios::out | std::ios::binary);
        std::vector<std::uint8_t> head(format::header::FixedPartSize);
        db.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
        const format::HeaderView h(head);
        const auto blockAt = [&](int n) { return static_cast<std::streamoff>(format::block::offset(h.headerSize(), h.blockSize(), n)); };
        const auto records = [&](int n) {
            std::vector<char> bytes(static_cast<std::size_t>(h.blockSize()) - format::block::HeaderSize);
            db.seekg(blockAt(n) + static_cast<std::streamoff>(format::block::HeaderSize));
            db.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            return bytes;
        };
        const int last = h.lastBlock();
        // Only the records move; both blocks are full, so their counts stay right.
        std::vector<char> first = records(1), end = records(last - 1);
        db.seekp(blockAt(1) + static_cast<std::streamoff>(format::block::HeaderSize));
        db.write(end.data(), static_cast<std::streamsize>(end.size()));
        db.seekp(blockAt(last - 1) + static_cast<std::streamoff>(format::block::HeaderSize));
        db.write(first.data(), static_cast<std::streamsize>(first.size()));
    });
}

void fresh()
{
    fs::remove_all(work);
    fs::create_directories(work);
}

void repair(benchmark::State& state, const fs::path& table, int expectedStatus)
{
    double peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fresh();
        state.ResumeTiming();
        const auto [status, memory] = spawnProgram({ORVANE_CHECK, table.string(), "--repair", (work / "NEU.DB").string()});
        if (status != expectedStatus)
            state.SkipWithError(("orvane-check --repair ended with " + std::to_string(status)).c_str());
        peak = std::max(peak, memory);
    }
    state.counters["maxrss_MB"] = peak;
    state.counters["records/s"] = benchmark::Counter(static_cast<double>(Records), benchmark::Counter::kIsIterationInvariantRate);
}

void write(benchmark::State& state, const std::function<void(const fs::path&)>& writeTable)
{
    for (auto _ : state) {
        state.PauseTiming();
        fresh();
        state.ResumeTiming();
        writeTable(work / "NEU.DB");
    }
    reportPeakMemory(state);
    state.counters["records/s"] = benchmark::Counter(static_cast<double>(Records), benchmark::Counter::kIsIterationInvariantRate);
}

void TableWriter_Records(benchmark::State& state) { write(state, [](const fs::path& f) { orvane::gen::writeBenchRecords(f, Records); }); }
void Repair_Records(benchmark::State& state) { repair(state, generatedTable("bench-records", Records), 0); }
void TableWriter_Keyed(benchmark::State& state) { write(state, writeKeyed); }
void Repair_Keyed(benchmark::State& state) { repair(state, keyedTable(), 0); }
// Sorting loses nothing, but the .PX of the shuffled table is out of date: still exit 0.
void Repair_KeyedOutOfOrder(benchmark::State& state) { repair(state, shuffledTable(), 0); }

BENCHMARK(TableWriter_Records)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(Repair_Records)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(TableWriter_Keyed)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(Repair_Keyed)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(Repair_KeyedOutOfOrder)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // Made before any clock runs.
    generatedTable("bench-records", Records);
    shuffledTable();
    benchmark::RunSpecifiedBenchmarks();
    fs::remove_all(work);
    return 0;
}
