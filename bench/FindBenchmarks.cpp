// Find, filter and sort over the 1,000,000-record table, through the calls the main window
// makes, against orvane-dump writing the same table to /dev/null: the bound for a find and a
// filter is 1.5 times the dump's time, for a sort 1.5 s. Peak memory is the process's: run a
// sort alone (--benchmark_filter) to see its own peak over that of a find.

#include "bench/BenchSupport.h"

#include "find/RecordFilter.h"
#include "find/TextSearch.h"
#include "find/ViewSort.h"

#include "platform/Table.h"

#include <QString>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

namespace {

constexpr std::int64_t Records = 1'000'000;

std::unique_ptr<TTable> openTable()
{
    auto table = std::make_unique<TTable>();
    table->SetTableName(QString::fromStdString(generatedTable("bench-records", Records).string()));
    table->Open();
    return table;
}

bool dump()
{
    static const std::string command = std::string("'") + ORVANE_DUMP + "' '" + generatedTable("bench-records", Records).string() + "' > /dev/null";
    return std::system(command.c_str()) == 0;
}

double seconds(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs `work` once per iteration, each after a run of orvane-dump, and sets the counter
// x_dump: the work's time over the dump's, which a busy machine slows alike.
void againstDump(benchmark::State& state, const std::function<void()>& work)
{
    double worked = 0, dumped = 0;
    for (auto _ : state) {
        state.PauseTiming();
        dumped += seconds([&] {
            if (!dump())
                state.SkipWithError("orvane-dump failed");
        });
        state.ResumeTiming();
        worked += seconds(work);
    }
    state.counters["x_dump"] = dumped > 0 ? worked / dumped : 0;
    reportPeakMemory(state);
}

void DumpToDevNull(benchmark::State& state)
{
    for (auto _ : state)
        if (!dump())
            state.SkipWithError("orvane-dump failed");
}

// The value of the last record, looked for in every column from the first record on.
void FindInLastRecord(benchmark::State& state)
{
    const auto table = openTable();
    FindOptions options;
    options.text = QStringLiteral("Datensatz 1000000");
    const TextSearch search(*table, options);
    againstDump(state, [&] {
        bool cancelled = false;
        if (search.nextRow(0, true, {}, cancelled) != Records - 1)
            state.SkipWithError("not found in the last record");
    });
}

// "contains" on every column, which every record meets: each value is made into its text.
void FilterContainsAllColumns(benchmark::State& state)
{
    const auto table = openTable();
    std::vector<FilterCondition> conditions;
    for (int column = 0; column < table->FieldCount(); ++column)
        conditions.push_back({column, Comparison::Contains, QString()});
    const RecordFilter filter(*table, conditions);
    againstDump(state, [&] {
        const auto positions = filter.positions({});
        if (!positions || static_cast<std::int64_t>(positions->size()) != Records)
            state.SkipWithError("not every record passed");
    });
}

void SortByColumn(benchmark::State& state)
{
    const auto table = openTable();
    const int column = static_cast<int>(state.range(0));
    for (auto _ : state) {
        const auto positions = ViewSort::sort(*table, table->View(), column, state.range(1) != 0, {});
        if (!positions || static_cast<std::int64_t>(positions->size()) != Records)
            state.SkipWithError("not sorted");
    }
    state.SetLabel(table->Fields(column)->FieldName().toStdString() + (state.range(1) ? " descending" : " ascending"));
    reportPeakMemory(state);
}

} // namespace

BENCHMARK(DumpToDevNull)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(FindInLastRecord)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(FilterContainsAllColumns)->Unit(benchmark::kMillisecond)->Iterations(3);
// Name (Alpha), Betrag (Number), Datum (Date).
BENCHMARK(SortByColumn)->Args({0, 0})->Args({0, 1})->Args({2, 0})->Args({3, 0})->Unit(benchmark::kMillisecond)->Iterations(3);
