#pragma once

// What the benchmark programs share: the generated tables and the peak-memory counter.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// The table `fileName` in the folder `folderName` under bench-tables/, written by `write` on
// first use; the folder appears under its final name only when the table is complete.
std::filesystem::path generatedTable(const std::string& folderName, const std::string& fileName,
                                     const std::function<void(const std::filesystem::path&)>& write);
// The orvane-gen table `kind` ("bench-records", "bench-blobs") of `count` records.
std::filesystem::path generatedTable(const std::string& kind, std::int64_t count);

// Sets the counter maxrss_MB: the process's peak resident memory so far.
void reportPeakMemory(benchmark::State& state);

// Runs the program `arguments` as a user starts it, standard output and error going to
// /dev/null, standard input from `input` (/dev/null when empty); aborts unless it ends with an
// exit status. Gives that status and its peak resident memory in MiB (from wait4).
struct ProgramRun {
    int status;
    double peakMemoryMB;
};
ProgramRun spawnProgram(std::vector<std::string> arguments, const std::string& input = {});
// As spawnProgram, and aborts unless the status is 0; gives the peak memory.
double runProgram(std::vector<std::string> arguments, const std::string& input = {});
