#pragma once

// Tables for the fault tests, the edits made to them, and the means to tell whether what a
// fault left behind is a table as it was before or after a transaction.

#include "engine/table/Table.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace fault {

using Bytes = std::vector<std::uint8_t>;
// Every file of a folder by name: the table's files, and a journal if one is left.
using Folder = std::map<std::string, Bytes>;

Folder snapshot(const std::filesystem::path& dir);
// Makes `dir` hold exactly `content`.
void restore(const std::filesystem::path& dir, const Folder& content);
// "before", "after", or a description of how `now` differs from both. The time of the
// .DB's last change is not compared.
std::string compare(const Folder& now, const Folder& before, const Folder& after);

// Reads every record, every value and every BLOB of the table; throws on any error and fails
// on a warning, so that a table that merely opens does not pass for sound.
void readEverything(orvane::engine::Table& table);

Bytes pattern(std::size_t size, std::uint32_t seed);

// An unkeyed table with a Memo field whose values lie in the record, in sub-allocated blocks
// and in blocks of their own; 30 records in two 1 KiB blocks, the first one full.
std::filesystem::path makeUnkeyedTable(const std::filesystem::path& dir);
// A keyed table (keys 10, 20, ... 400) with a Memo field; no primary index.
std::filesystem::path makeKeyedTable(const std::filesystem::path& dir);
// A keyed table (keys 10, 20, ... 100) with a Memo field and its .PX, in one data block.
std::filesystem::path makeOneBlockKeyedTable(const std::filesystem::path& dir);
// A keyed table (60 records in two 1 KiB blocks) with a maintained index on Name (.X02) and a
// non-maintained one on City (.X03).
std::filesystem::path makeIndexedTable(const std::filesystem::path& dir);
// A real keyed table with its .MB and .PX, copied from the corpus; nullopt without the corpus.
std::optional<std::filesystem::path> copyCorpusTable(const std::filesystem::path& dir, const std::string& relative);

// Starts the editor program `driver` (orvane-fault-edit) on `db` as a process of its own, and
// waits for one, returning its exit status (128 + signal when a signal ended it).
int startEditor(const char* driver, const std::filesystem::path& db, const char* seed, const char* edits, const char* maxBlob);
int waitFor(int process);

using Edit = std::function<void(orvane::engine::Table&)>;

// Several operations in one transaction, committed: inserts that split a block, updates that
// move BLOBs, deletes that free a block.
void editUnkeyed(orvane::engine::Table& table);
void editKeyed(orvane::engine::Table& table);
// A transaction refused for a duplicate key after a first change, then one that inserts.
void editAfterRefusal(orvane::engine::Table& table);
// Inserts that split a block, changes of indexed fields and of the key, deletes.
void editIndexed(orvane::engine::Table& table);
// For the corpus table with an autoincrement key and a Memo field.
void editAutoIncMemo(orvane::engine::Table& table);
// The tables the fault tests run on, each with the transaction made on it.
struct TableCase {
    const char* name;
    std::function<std::optional<std::filesystem::path>(const std::filesystem::path&)> make;
    Edit edit;
};
void PrintTo(const TableCase& c, std::ostream* out);
extern const std::vector<TableCase> tableCases;

// Edits chosen by `seed`, `count` of them, then commit; BLOBs up to `maxBlob` bytes.
void editRandomly(orvane::engine::Table& table, std::uint32_t seed, int count, std::size_t maxBlob);

// The unkeyed table with two more records holding BLOBs of 3 MiB.
std::filesystem::path makeSpillingTable(const std::filesystem::path& dir);
// Inside an open transaction: six BLOBs of 3 MiB, so that the block store spills twice, into
// space freed in the .MB before and after the first spill and at its end, around small inserts,
// updates and deletes, some of them in a .DB block the transaction added before the first spill.
void changeSpilling(orvane::engine::Table& table);
// The same in a transaction of its own, committed.
void editSpilling(orvane::engine::Table& table);

// A record of the unkeyed table as a reader sees it; a blank BLOB is empty.
struct Row {
    std::optional<std::int32_t> nr;
    std::string name;
    Bytes data;
    bool operator==(const Row&) const = default;
};
std::vector<Row> rows(orvane::engine::Table& table);
// What changeSpilling() makes of `rows`.
std::vector<Row> changedSpilling(std::vector<Row> rows);

} // namespace fault
