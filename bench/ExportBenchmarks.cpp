// orvane-export against orvane-dump on the 1,000,000-record table: both run as the programs a
// user starts, each timed whole, with its own peak memory (maxrss_MB, from wait4).

#include "bench/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr std::int64_t Records = 1000000;

// Runs `arguments` with standard output and error going to /dev/null; returns its peak memory in MiB.
double run(std::vector<std::string> arguments)
{
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    if (posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        std::abort();
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::abort();
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void measure(benchmark::State& state, const std::vector<std::string>& arguments, const std::string& out = {})
{
    double peak = 0;
    for (auto _ : state) {
        peak = std::max(peak, run(arguments));
        if (!out.empty()) {
            state.PauseTiming();
            std::filesystem::remove(out);
            state.ResumeTiming();
        }
    }
    state.counters["maxrss_MB"] = peak;
    state.counters["records/s"] = benchmark::Counter(static_cast<double>(Records), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Dump(benchmark::State& state)
{
    measure(state, {ORVANE_DUMP, generatedTable("bench-records", Records).string()});
}

void BM_Export(benchmark::State& state, const char* extension)
{
    const std::string out = (std::filesystem::path(ORVANE_BENCH_TABLES) / "export-out").string() + extension;
    measure(state, {ORVANE_EXPORT, generatedTable("bench-records", Records).string(), "-o", out}, out);
}

} // namespace

BENCHMARK(BM_Dump)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_Export, csv, ".csv")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_Export, sqlite, ".sqlite")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_Export, jsonl, ".jsonl")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_Export, sql, ".sql")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

BENCHMARK_MAIN();
