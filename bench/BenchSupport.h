#pragma once

// What the benchmark programs share: the generated tables and the peak-memory counter.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <string>

// The generated table `kind` ("bench-records", "bench-blobs") of `count` records, written by
// orvane-gen on first use into its own folder under bench-tables/, which appears under its final
// name only when complete.
std::filesystem::path generatedTable(const std::string& kind, std::int64_t count);

// Sets the counter maxrss_MB: the process's peak resident memory so far.
void reportPeakMemory(benchmark::State& state);
