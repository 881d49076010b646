// bench_blobsave: Save BLOB As… for a 100 MB BLOB: the main window's memory copy goes into a
// new file beside the benchmark tables, through the temporary file that takes the name once
// complete. The bytes come from memory and go to the system's file cache, which writes a new
// file to the disk later. Saving runs under a progress box, a widget, though it never shows
// this fast.

#include "app/SaveBytes.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>

#include <filesystem>
#include <vector>

namespace {

constexpr std::size_t BlobSize = 100u << 20;

void BM_SaveBlob(benchmark::State& state)
{
    std::vector<std::uint8_t> blob(BlobSize);
    for (std::size_t i = 0; i < blob.size(); ++i)
        blob[i] = static_cast<std::uint8_t>(i * 31 + (i >> 12));
    std::filesystem::create_directories(ORVANE_BENCH_TABLES);
    const QString target = QDir(QStringLiteral(ORVANE_BENCH_TABLES)).filePath(QStringLiteral("saved-blob.bin"));
    const bool replacing = state.range(0) != 0;
    for (auto _ : state) {
        if (!SaveBytes(target, blob, nullptr, 500))
            state.SkipWithError("cancelled");
        if (!replacing) {
            state.PauseTiming();
            QFile::remove(target);
            state.ResumeTiming();
        }
    }
    QFile::remove(target);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * BlobSize));
}
// Under a new name, and replacing the file saved before (whose replacement goes to the disk
// before it takes the name).
BENCHMARK(BM_SaveBlob)->ArgName("replacing")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
