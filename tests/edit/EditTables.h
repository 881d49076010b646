#pragma once

// Small tables for the edit tests, written by the engine's own writer, and the helpers to look
// at them afterwards.

#include "engine/table/Table.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace edittest {

using Bytes = std::vector<std::uint8_t>;

// PEOPLE.DB: unkeyed, 7.x, code page 1252, a field of every type in this order, two records
// (autoincrement 1 and 2).
enum PeopleField { Name, Count, Total, Price, Ratio, Flag, Born, At, Stamp, Amount, Raw, Note, Fmt, Pic, Ole, Bin, Id };
std::filesystem::path writePeople(const std::filesystem::path& dir);
// KEYED.DB: keyed on Code (A6) with the public "ascii" sort order (code page 437), fields
// Code, Label (A20), Qty (S); records A1, B2, C3.
std::filesystem::path writeKeyed(const std::filesystem::path& dir);
// SORTED.DB: like KEYED.DB but in code page 1252, whose sort order (DBWINUS0) is only partly known.
std::filesystem::path writeSorted(const std::filesystem::path& dir);
// OLD.DB: a 3.x table (code page 437 by its sort order), fields Name (A10), Amount (N); one record.
std::filesystem::path writeOld(const std::filesystem::path& dir);
// ROMAN8.DB: a table in code page 0 with the Roman-8 sort order, field Name (A20); no records.
std::filesystem::path writeRoman8(const std::filesystem::path& dir);
// SECRET.DB: PEOPLE's fields without BLOBs, encrypted with the password "geheim"; no records.
std::filesystem::path writeSecret(const std::filesystem::path& dir);

// REGAL.DB: keyed on Nr (Long) with the field Ort (A200), code page 1252 (sort order DBWINUS0,
// which may put '[' after Z or before A), four records to a 1 KiB block: Nr 10, 20, 30, 40 in
// block 1 and 50 in block 2, at "LagerA", "LagerB", "Lager[C", "LagerD", "LagerE". REGAL.XG0 is
// its maintained index on Ort without case, then Nr: where "LAGER[C" stands among the others
// no known order says. An insert into block 1 splits it and moves Nr 30 and 40 to a new block.
// Not `maintained`, REGAL.X02 is its index on Ort instead, which the engine writes anew at
// every commit, sorting all entries.
std::filesystem::path writeShelves(const std::filesystem::path& dir, bool maintained = true);

// Every file in `dir` with its bytes.
std::map<std::string, Bytes> snapshot(const std::filesystem::path& dir);
Bytes blobOf(orvane::engine::Table& table, const orvane::engine::Record& record, int field);
Bytes bytesOf(const std::string& text);

} // namespace edittest
