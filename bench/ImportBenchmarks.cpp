// orvane-import as the programs a user starts, each timed whole with its peak memory: the
// 1,000,000-record table's CSV into a new table (from its schema, and with the types found from
// the data) against the export that wrote the CSV; 10,000 rows appended to that table against
// orvane-edit inserting the same rows from a script.

#include "bench/BenchSupport.h"
#include "engine/format/CodePage.h"
#include "engine/table/Table.h"
#include "tools/import/Import.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t Records = 1000000;
constexpr int Appended = 10000;

fs::path scratch() { return fs::path(ORVANE_BENCH_TABLES) / "import-scratch"; }
fs::path bigTable() { return generatedTable("bench-records", Records); }

// The big table's CSV, as orvane-export writes it, and its schema; written once.
fs::path bigCsv()
{
    const fs::path csv = bigTable().parent_path() / "TABLE.csv";
    if (!fs::exists(csv))
        runProgram({ORVANE_EXPORT, bigTable().string(), "-o", csv.string()});
    return csv;
}

fs::path bigSchema()
{
    const fs::path schema = bigTable().parent_path() / "TABLE.schema";
    if (!fs::exists(schema)) {
        const auto table = orvane::engine::Table::open(bigTable());
        std::ofstream(schema) << orvane::import::schemaText(table->fields(), orvane::engine::CodePage(table->codePage()));
    }
    return schema;
}

// The rows to append, as CSV and as orvane-edit's inserts.
struct Rows {
    fs::path csv, script;
};
Rows appendedRows()
{
    fs::create_directories(scratch());
    Rows rows{scratch() / "rows.csv", scratch() / "rows.jsonl"};
    std::ofstream csv(rows.csv), script(rows.script);
    csv << "Name,Nummer,Betrag,Datum,Aktiv\r\n";
    for (int i = 0; i < Appended; ++i) {
        const std::string name = "Neu " + std::to_string(i), number = std::to_string(Records + i), amount = std::to_string(i) + ".25";
        const std::string date = "2024-0" + std::to_string(1 + i % 9) + "-1" + std::to_string(i % 10), active = i % 2 ? "true" : "false";
        csv << name << ',' << number << ',' << amount << ',' << date << ',' << active << "\r\n";
        script << R"({"op":"insert","values":{"Name":")" << name << R"(","Nummer":)" << number << R"(,"Betrag":)" << amount
               << R"(,"Datum":")" << date << R"(","Aktiv":)" << active << "}}\n";
    }
    return rows;
}

void removeTable(const fs::path& table)
{
    for (const char* extension : {".DB", ".MB", ".PX"})
        fs::remove(fs::path(table).replace_extension(extension));
}

void count(benchmark::State& state, double peak, std::int64_t records)
{
    state.counters["maxrss_MB"] = peak;
    state.counters["records/s"] = benchmark::Counter(static_cast<double>(records), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ExportCsv(benchmark::State& state)
{
    const fs::path out = scratch() / "export.csv";
    fs::create_directories(scratch());
    double peak = 0;
    for (auto _ : state) {
        peak = std::max(peak, runProgram({ORVANE_EXPORT, bigTable().string(), "-o", out.string()}));
        state.PauseTiming();
        fs::remove(out);
        state.ResumeTiming();
    }
    count(state, peak, Records);
}

// `schema`: with the original's schema, else the types found from the data.
void BM_ImportCsvIntoNewTable(benchmark::State& state, bool schema)
{
    const fs::path csv = bigCsv(), table = scratch() / "NEW.DB";
    std::vector<std::string> arguments{ORVANE_IMPORT, table.string(), csv.string(), "--create"};
    if (schema)
        arguments.insert(arguments.end(), {"--schema", bigSchema().string()});
    fs::create_directories(scratch());
    removeTable(table);
    double peak = 0;
    for (auto _ : state) {
        peak = std::max(peak, runProgram(arguments));
        state.PauseTiming();
        removeTable(table);
        state.ResumeTiming();
    }
    count(state, peak, Records);
}

// The same 10,000 inserts into a fresh copy of the big table, by `program`.
void BM_Append(benchmark::State& state, bool byImport)
{
    const Rows rows = appendedRows();
    const fs::path table = scratch() / "COPY.DB";
    double peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        removeTable(table);
        fs::copy_file(bigTable(), table);
        state.ResumeTiming();
        peak = std::max(peak, byImport ? runProgram({ORVANE_IMPORT, table.string(), rows.csv.string()})
                                       : runProgram({ORVANE_EDIT, table.string(), rows.script.string()}));
    }
    removeTable(table);
    count(state, peak, Appended);
}

} // namespace

BENCHMARK(BM_ExportCsv)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_ImportCsvIntoNewTable, schema, true)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_ImportCsvIntoNewTable, inferred, false)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_Append, import, true)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK_CAPTURE(BM_Append, edit, false)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

BENCHMARK_MAIN();
