// The engine and pxlib side by side on two generated tables: 1,000,000 records of Alpha,
// Long, Number, Date and Logical, and 1,000 BLOBs of up to 1 MiB. The tables are written by
// orvane-gen on the first run and kept in the build folder (bench-tables/).
//
// Peak memory is the process's ru_maxrss (counter maxrss_MB); it means the engine's peak only
// when the run is filtered to the engine, e.g. --benchmark_filter=Engine.

#include "bench/BenchSupport.h"
#include "engine/table/Table.h"
#include "tests/peer/PxlibBlobFile.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using orvane::engine::Table;

namespace {

// Both the count asked of orvane-gen and the source of the last record's number in
// Engine_OpenLastRecord, so the table has to hold exactly this many records. pxlib's side asks the
// table for its count instead.
constexpr std::int64_t RecordTableSize = 1'000'000;
constexpr std::int64_t BlobTableSize = 1'000;
constexpr int RecordFields = 5;
// Zero-based. Pxlib_ReadAllBlobs takes the length of field 0 alone as this field's offset, which
// holds only while it is the second field.
constexpr int BlobField = 1;

// Both paths are empty until main fills them, which has to happen before any benchmark runs.
fs::path recordTable;
fs::path blobTable;

// --- the engine ---

void decodeAll(const orvane::engine::Record& record)
{
    // Each value goes through DoNotOptimize, or the compiler could drop a decode whose result
    // nobody uses.
    for (int field = 0; field < RecordFields; ++field)
        benchmark::DoNotOptimize(record.value(field));
}

void Engine_OpenFirstRecord(benchmark::State& state)
{
    for (auto _ : state) {
        // The table is opened anew in each iteration and closed at the end of its scope, so
        // opening, decoding one record and closing are all timed.
        const auto table = Table::open(recordTable);
        decodeAll(table->record(0));
    }
    reportPeakMemory(state);
}

void Engine_OpenLastRecord(benchmark::State& state)
{
    for (auto _ : state) {
        const auto table = Table::open(recordTable);
        decodeAll(table->record(RecordTableSize - 1));
    }
    reportPeakMemory(state);
}

void Engine_DecodeAllRecords(benchmark::State& state)
{
    for (auto _ : state) {
        const auto table = Table::open(recordTable);
        const auto snapshot = table->snapshot(); // as every reader of a whole table holds one
        const std::int64_t count = table->recordCount();
        for (std::int64_t recno = 0; recno < count; ++recno)
            decodeAll(table->record(recno));
    }
    state.SetItemsProcessed(state.iterations() * RecordTableSize);
    reportPeakMemory(state);
}

void Engine_ReadAllBlobs(benchmark::State& state)
{
    // Allocated once, outside the timed loop. A BLOB of 1 MiB takes at least 16 reads into these
    // 64 KiB, then one that gives 0 and ends the inner loop.
    std::vector<std::uint8_t> buffer(64 * 1024);
    // Summed over all iterations, so it goes to SetBytesProcessed as it is, whereas the record
    // count above is multiplied by the iterations.
    std::int64_t bytes = 0;
    for (auto _ : state) {
        const auto table = Table::open(blobTable);
        const auto snapshot = table->snapshot();
        const std::int64_t count = table->recordCount();
        for (std::int64_t recno = 0; recno < count; ++recno) {
            const auto record = table->record(recno);
            const auto stream = table->openBlob(record, BlobField);
            while (const std::size_t read = stream->read(buffer.data(), buffer.size()))
                bytes += static_cast<std::int64_t>(read);
        }
    }
    state.SetBytesProcessed(bytes);
    reportPeakMemory(state);
}

// --- pxlib ---

struct PxTable {
    // The initializer runs before the constructor's body, so the document exists when PX_open_file
    // gets it; the destructor gives it back.
    pxdoc_t* doc = PX_new();
    explicit PxTable(const fs::path& file, bool withBlobs = false)
    {
        // A table that does not open ends the whole program with status 1, so no time is reported
        // for it.
        if (PX_open_file(doc, file.c_str()) < 0) {
            std::fprintf(stderr, "pxlib cannot open %s\n", file.c_str());
            std::exit(1);
        }
        if (withBlobs)
            orvane::peer::attachBlobFile(doc, fs::path(file).replace_extension(".MB"));
    }
    ~PxTable() { PX_delete(doc); }
    // A copy would hold the same `doc`, and both destructors would pass it to PX_delete.
    PxTable(const PxTable&) = delete;
    PxTable& operator=(const PxTable&) = delete;
};

// Decodes the five fields as the engine does: Alpha, Long, Number, Date, Logical.
void pxDecodeAll(pxdoc_t* doc, char* record)
{
    const pxfield_t* fields = PX_get_fields(doc);
    char* alpha = nullptr;
    // A result above 0 means pxlib has allocated the text, which goes back through the document's
    // own `free`.
    if (PX_get_data_alpha(doc, record, fields[0].px_flen, &alpha) > 0)
        doc->free(doc, alpha);
    // From here `record` points at the Long field, and the fixed offsets count from there: Long at
    // 0, Number at 4, Date at 12, Logical at 16. Another field order or width in the generated
    // table would need new offsets.
    record += fields[0].px_flen;
    long number = 0;
    PX_get_data_long(doc, record, 4, &number);
    benchmark::DoNotOptimize(number);
    double amount = 0;
    PX_get_data_double(doc, record + 4, 8, &amount);
    benchmark::DoNotOptimize(amount);
    long day = 0;
    // A date is stored as a four-byte day number, so the Long reader decodes it too.
    PX_get_data_long(doc, record + 12, 4, &day);
    benchmark::DoNotOptimize(day);
    char logical = 0;
    PX_get_data_byte(doc, record + 16, 1, &logical);
    benchmark::DoNotOptimize(logical);
}

void Pxlib_OpenFirstRecord(benchmark::State& state)
{
    for (auto _ : state) {
        PxTable table(recordTable);
        std::vector<char> record(PX_get_recordsize(table.doc));
        PX_get_record(table.doc, 0, record.data());
        pxDecodeAll(table.doc, record.data());
    }
}

void Pxlib_OpenLastRecord(benchmark::State& state)
{
    for (auto _ : state) {
        PxTable table(recordTable);
        std::vector<char> record(PX_get_recordsize(table.doc));
        PX_get_record(table.doc, PX_get_num_records(table.doc) - 1, record.data());
        pxDecodeAll(table.doc, record.data());
    }
}

void Pxlib_DecodeAllRecords(benchmark::State& state)
{
    for (auto _ : state) {
        PxTable table(recordTable);
        // One buffer, sized by the opened table, serves all records; each PX_get_record overwrites
        // the one before.
        std::vector<char> record(PX_get_recordsize(table.doc));
        const int count = PX_get_num_records(table.doc);
        for (int recno = 0; recno < count; ++recno) {
            PX_get_record(table.doc, recno, record.data());
            pxDecodeAll(table.doc, record.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * RecordTableSize);
}

void Pxlib_ReadAllBlobs(benchmark::State& state)
{
    std::int64_t bytes = 0;
    for (auto _ : state) {
        PxTable table(blobTable, true);
        const pxfield_t* fields = PX_get_fields(table.doc);
        const int offset = fields[0].px_flen;
        // The field's length inside the record, not the BLOB's; that one comes back in `length`.
        const int size = fields[BlobField].px_flen;
        std::vector<char> record(PX_get_recordsize(table.doc));
        const int count = PX_get_num_records(table.doc);
        for (int recno = 0; recno < count; ++recno) {
            PX_get_record(table.doc, recno, record.data());
            int mod = 0;
            int length = 0;
            // pxlib gives the whole BLOB in one allocation, where the engine's loop reads it
            // piecewise. Freeing it in each round keeps one BLOB in memory at a time, and a null
            // result adds nothing to the bytes.
            if (char* blob = PX_read_blobdata(table.doc->px_blob, record.data() + offset, size, &mod, &length)) {
                benchmark::DoNotOptimize(blob);
                bytes += length;
                table.doc->free(table.doc, blob);
            }
        }
    }
    state.SetBytesProcessed(bytes);
}

} // namespace

BENCHMARK(Engine_OpenFirstRecord)->Unit(benchmark::kMicrosecond);
BENCHMARK(Pxlib_OpenFirstRecord)->Unit(benchmark::kMicrosecond);
BENCHMARK(Engine_OpenLastRecord)->Unit(benchmark::kMicrosecond);
BENCHMARK(Pxlib_OpenLastRecord)->Unit(benchmark::kMicrosecond);
BENCHMARK(Engine_DecodeAllRecords)->Unit(benchmark::kMillisecond);
BENCHMARK(Pxlib_DecodeAllRecords)->Unit(benchmark::kMillisecond);
BENCHMARK(Engine_ReadAllBlobs)->Unit(benchmark::kMillisecond);
BENCHMARK(Pxlib_ReadAllBlobs)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // Initialize has already taken out the flags it knows, so what is left is a mistake, and the
    // program ends before it spends time on generating tables.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    recordTable = generatedTable("bench-records", RecordTableSize);
    blobTable = generatedTable("bench-blobs", BlobTableSize);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
