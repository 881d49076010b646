/*
 * Gives benchmarks their input tables and measures the memory of this process or of a program it
 * starts. Tables are written once and found again by folder and file name in later runs. Failures
 * end the whole benchmark process rather than yield a figure.
 */
#include "bench/BenchSupport.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>

extern char** environ;

namespace fs = std::filesystem;

fs::path generatedTable(const std::string& folderName, const std::string& fileName,
                        const std::function<void(const fs::path&)>& write)
{
    const fs::path folder = fs::path(ORVANE_BENCH_TABLES) / folderName;
    const fs::path table = folder / fileName;
    // A table found here is used as it is, whatever `write` would produce now; delete its folder
    // to have it made anew.
    if (fs::exists(table))
        return table;
    // The folder gets its final name only after `write` returns, so an interrupted run leaves just
    // the partial folder, which the next one clears.
    const fs::path partial = folder.string() + ".partial";
    fs::remove_all(partial);
    fs::create_directories(partial);
    std::fprintf(stderr, "Writing %s ...\n", folder.c_str());
    write(partial / fileName);
    fs::rename(partial, folder);
    return table;
}

fs::path generatedTable(const std::string& kind, std::int64_t count)
{
    return generatedTable(kind + "-" + std::to_string(count), "TABLE.DB", [&](const fs::path& file) {
        const std::string command = std::string("'") + ORVANE_GEN + "' " + kind + " '" + file.string() + "' " + std::to_string(count);
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "orvane-gen failed: %s\n", command.c_str());
            std::exit(1);
        }
    });
}

void reportPeakMemory(benchmark::State& state)
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux gives the peak in kilobytes. It covers the process's whole life and never falls, so
    // earlier benchmarks in the same run count too.
    state.counters["maxrss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

ProgramRun spawnProgram(std::vector<std::string> arguments, const std::string& input)
{
    std::vector<char*> argv;
    // The pointers borrow the strings of `arguments`, which must stay unchanged until the spawn.
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Without an input file the child reads end of file at once instead of waiting on the
    // terminal.
    posix_spawn_file_actions_addopen(&actions, 0, input.empty() ? "/dev/null" : input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    if (posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        std::abort();
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    // Waits for this child and takes its own usage, apart from that of children run before.
    wait4(child, &status, 0, &usage);
    if (!WIFEXITED(status)) {
        std::fprintf(stderr, "%s did not end by itself\n", arguments.front().c_str());
        std::abort();
    }
    return {WEXITSTATUS(status), static_cast<double>(usage.ru_maxrss) / 1024.0};
}

double runProgram(std::vector<std::string> arguments, const std::string& input)
{
    // Copied before the move below, since the failure message still needs it.
    const std::string program = arguments.front();
    const ProgramRun run = spawnProgram(std::move(arguments), input);
    if (run.status != 0) {
        std::fprintf(stderr, "%s failed\n", program.c_str());
        std::abort();
    }
    return run.peakMemoryMB;
}
