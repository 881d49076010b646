#pragma once

#include <cstdint>
#include <filesystem>

namespace orvane::gen {

// An unkeyed table of `records` records with the fields Name (A20), Nummer (I), Betrag (N),
// Datum (D) and Aktiv (L), for benchmarks of record access on huge tables.
void writeBenchRecords(const std::filesystem::path& file, std::int64_t records);

// A table of `records` records, each with a Binary BLOB whose size is spread from a few bytes
// (kept in the record) over sub-allocated sizes to single-block BLOBs of up to 1 MiB.
void writeBenchBlobs(const std::filesystem::path& file, std::int64_t records);

} // namespace orvane::gen
