// bench_blobcopy: what a record or column change costs the main window when the selected field
// holds a 100 MB BLOB: the whole BLOB goes from the engine's stream into a new memory stream.

#include "platform/BlobField.h"
#include "platform/BlobStream.h"
#include "platform/MemoryStream.h"
#include "platform/Table.h"

#include "engine/writer/TableWriter.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>

#include <filesystem>

namespace {

constexpr std::size_t BlobSize = 100u << 20;

// A one-record table whose Binary field holds 100 MB in a single .MB block, written once.
QString blobTable()
{
    const std::filesystem::path dir = ORVANE_BENCH_TABLES;
    const std::filesystem::path file = dir / "BLOB100M.DB";
    std::filesystem::create_directories(dir);
    if (!std::filesystem::exists(file)) {
        std::vector<std::uint8_t> content(BlobSize);
        for (std::size_t i = 0; i < content.size(); ++i)
            content[i] = static_cast<std::uint8_t>(i * 31 + (i >> 12));
        orvane::engine::TableWriter writer(file, {{"Nr", orvane::engine::FieldType::Long, 0},
                                                  {"Daten", orvane::engine::FieldType::Binary, 10}});
        writer.append({1, std::move(content)});
        writer.finish();
    }
    return QString::fromStdString(file.string());
}

void BM_CopySelectedBlob(benchmark::State& state)
{
    TTable table;
    table.SetTableName(blobTable());
    table.Open();
    auto* field = qobject_cast<TBlobField*>(table.Fields(1));
    for (auto _ : state) {
        auto copy = std::make_unique<TMemoryStream>();
        TBlobStream stream(field, bmRead);
        copy->CopyFrom(stream, 0);
        benchmark::DoNotOptimize(copy->Memory());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * BlobSize));
}
BENCHMARK(BM_CopySelectedBlob)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
