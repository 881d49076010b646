#include "bench/BenchSupport.h"

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>

namespace fs = std::filesystem;

fs::path generatedTable(const std::string& folderName, const std::string& fileName,
                        const std::function<void(const fs::path&)>& write)
{
    const fs::path folder = fs::path(ORVANE_BENCH_TABLES) / folderName;
    const fs::path table = folder / fileName;
    if (fs::exists(table))
        return table;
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
    state.counters["maxrss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
