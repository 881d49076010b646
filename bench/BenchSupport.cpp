#include "bench/BenchSupport.h"

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>

namespace fs = std::filesystem;

// The generated table `kind` of `count` records, written on first use into its own folder,
// which appears under its final name only when complete.
fs::path generatedTable(const std::string& kind, std::int64_t count)
{
    const fs::path folder = fs::path(ORVANE_BENCH_TABLES) / (kind + "-" + std::to_string(count));
    const fs::path table = folder / "TABLE.DB";
    if (fs::exists(table))
        return table;
    const fs::path partial = folder.string() + ".partial";
    fs::remove_all(partial);
    fs::create_directories(partial);
    std::fprintf(stderr, "Writing the %s table of %lld records into %s ...\n", kind.c_str(),
                 static_cast<long long>(count), folder.c_str());
    const std::string command = std::string("'") + ORVANE_GEN + "' " + kind + " '" + (partial / "TABLE.DB").string() +
                                "' " + std::to_string(count);
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "orvane-gen failed: %s\n", command.c_str());
        std::exit(1);
    }
    fs::rename(partial, folder);
    return table;
}

void reportPeakMemory(benchmark::State& state)
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["maxrss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
