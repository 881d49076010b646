// The grid over tables of 1,000 and 7,000,000 records (the most a table of 4 KiB blocks
// holds): open, jump to the last record and back to the first, painting each time. Each size
// runs in a process of its own, so that its peak memory is its own; the two peaks should lie
// within a few megabytes of each other. GridFilteredEndAndBack does the same through a filter
// that every record passes: its list of positions takes 4 bytes a record, 28 MB for the
// largest table, and its peak should lie at most 40 MB above the unfiltered one.

#include "bench/BenchSupport.h"

#include "find/RecordFilter.h"

#include "platform/DBGrid.h"
#include "platform/DataSource.h"
#include "platform/Table.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

constexpr const char* ShowOption = "--show";
constexpr const char* FilteredOption = "--show-filtered";

// The child's work: prints the milliseconds taken and its peak resident memory in KiB.
int showTable(int argc, char** argv, const char* path, bool filtered)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TTable table;
    TDataSource source;
    TDBGrid grid;
    source.SetDataSet(&table);
    grid.SetDataSource(&source);
    grid.resize(800, 600);
    grid.show();
    QElapsedTimer clock;
    clock.start();
    table.SetTableName(QString::fromLocal8Bit(path));
    table.Open();
    if (filtered) {
        const RecordFilter everyRecord(table, {{0, Comparison::NotBlank, {}}});
        table.SetView(RecordView(*everyRecord.positions({})));
    }
    grid.grab();
    grid.setFocus();
    QTest::keyClick(&grid, Qt::Key_End, Qt::ControlModifier);
    grid.grab();
    QTest::keyClick(&grid, Qt::Key_Home, Qt::ControlModifier);
    grid.grab();
    const bool whole = table.RecNo() == 1 && table.RecordCount() == table.TableRecordCount() && table.RecordCount() > 0;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%lld %ld\n", static_cast<long long>(clock.elapsed()), whole ? usage.ru_maxrss : -1L);
    return whole ? 0 : 1;
}

void runChild(benchmark::State& state, const char* option)
{
    const std::string table = generatedTable("bench-records", state.range(0)).string();
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string command = "'" + self + "' " + option + " '" + table + "'";
    for (auto _ : state) {
        FILE* child = popen(command.c_str(), "r");
        long long ms = 0;
        long peakKiB = -1;
        const bool read = child && std::fscanf(child, "%lld %ld", &ms, &peakKiB) == 2;
        if (child)
            pclose(child);
        if (!read || peakKiB < 0) {
            state.SkipWithError("the grid did not show the table");
            return;
        }
        state.SetIterationTime(static_cast<double>(ms) / 1000.0);
        state.counters["maxrss_MB"] = static_cast<double>(peakKiB) / 1024.0;
    }
}

void GridOpenEndAndBack(benchmark::State& state)
{
    runChild(state, ShowOption);
}

void GridFilteredEndAndBack(benchmark::State& state)
{
    runChild(state, FilteredOption);
}

} // namespace

BENCHMARK(GridOpenEndAndBack)->Arg(1'000)->Arg(7'000'000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(GridFilteredEndAndBack)->Arg(1'000)->Arg(7'000'000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv)
{
    if (argc == 3 && (std::strcmp(argv[1], ShowOption) == 0 || std::strcmp(argv[1], FilteredOption) == 0))
        return showTable(argc, argv, argv[2], std::strcmp(argv[1], FilteredOption) == 0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
