// orvane-export against orvane-dump on the 1,000,000-record table: both run as the programs a
// user starts, each timed whole, with its own peak memory (maxrss_MB, from wait4).

#include "bench/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <string>

namespace {

constexpr std::int64_t Records = 1000000;

void measure(benchmark::State& state, const std::vector<std::string>& arguments, const std::string& out = {})
{
    // Each run is a process of its own with its own peak, so the highest counts: 40, 42 and 41 MiB
    // give 42.
    double peak = 0;
    for (auto _ : state) {
        peak = std::max(peak, runProgram(arguments));
        if (!out.empty()) {
            state.PauseTiming();
            // Removed off the clock after each run, so every export writes a new file and none is
            // left at the end.
            std::filesystem::remove(out);
            state.ResumeTiming();
        }
    }
    state.counters["maxrss_MB"] = peak;
    // The library multiplies the value by the iterations and divides by the time: three runs of 2
    // s each give 3,000,000 / 6 = 500,000 records/s.
    state.counters["records/s"] = benchmark::Counter(static_cast<double>(Records), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Dump(benchmark::State& state)
{
    // The table is generated, if need be, before measure starts its loop, so that is not timed.
    measure(state, {ORVANE_DUMP, generatedTable("bench-records", Records).string()});
}

void BM_Export(benchmark::State& state, const char* extension)
{
    const std::string out = (std::filesystem::path(ORVANE_BENCH_TABLES) / "export-out").string() + extension;
    measure(state, {ORVANE_EXPORT, generatedTable("bench-records", Records).string(), "-o", out}, out);
}

} // namespace

// Real time, because the work is done in a child process, whose CPU time this process's own clock
// would miss.
BENCHMARK(BM_Dump)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_Export, csv, ".csv")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_Export, sqlite, ".sqlite")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_Export, jsonl, ".jsonl")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_Export, sql, ".sql")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

BENCHMARK_MAIN();
