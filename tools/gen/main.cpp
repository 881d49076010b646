// orvane-gen: writes the project's sample tables and the large tables the benchmarks use.
#include "engine/EngineError.h"
#include "tools/common/Numbers.h"
#include "tools/gen/BenchTables.h"
#include "tools/gen/SampleTables.h"

#include <cstdio>
#include <exception>
#include <string_view>

namespace {

// Kept apart from 1, which main returns when a correct call fails while running.
constexpr int UsageError = 64;

int usage()
{
    std::fputs("Aufruf: orvane-gen samples VERZEICHNIS\n"
               "        orvane-gen bench-records DATEI ANZAHL\n"
               "        orvane-gen bench-blobs DATEI ANZAHL\n",
               stderr);
    return UsageError;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string_view command = argc > 1 ? argv[1] : "";
    try {
        if (command == "samples" && argc == 3) {
            orvane::gen::writeSampleTables(argv[2]);
            return 0;
        }
        // The count is parsed only when there are exactly four arguments. A wrong number of
        // arguments, an unreadable count and a negative one therefore all meet in the one test
        // below. Zero is accepted.
        const auto count = argc == 4 ? orvane::tools::parseNumber<std::int64_t>(argv[3]) : std::nullopt;
        if (!count || *count < 0)
            return usage();
        // The command is compared only after the count has been accepted, so an unknown name with
        // a good count ends in the last branch.
        if (command == "bench-records")
            orvane::gen::writeBenchRecords(argv[2], *count);
        else if (command == "bench-blobs")
            orvane::gen::writeBenchBlobs(argv[2], *count);
        else
            return usage();
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "orvane-gen: %s\n", e.what());
        return 1;
    }
}
