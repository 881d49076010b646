#pragma once

#include "engine/table/Table.h"

#include <filesystem>
#include <string>
#include <vector>

namespace orvane::engine {

// What a structural check of a table found. Each entry is one German line naming the file
// (for the .PX and .MB), block, record or field concerned.
struct CheckReport {
    // Contradictions inside or between the table's files: the table is damaged.
    std::vector<std::string> problems;
    // Oddities that real, healthy tables show too (a last block cut short); they do not count.
    std::vector<std::string> notes;

    bool sound() const { return problems.empty(); }
};

// Checks the structure of the table `db` and of its .PX and .MB beside it: block chain and free
// list, header counters, key order, the primary index tree and every BLOB reference against the
// .MB. Each secondary index is checked as a keyed table with its tree, and its entries against
// the table's records: the same entries, in the index's order, Blk Num hints naming the block
// that holds the record (a note when not: the engines leave them stale), and the data change
// counter the table shares with it (a note when it differs). A non-maintained index that does
// not match is out of date, which the engines mend by rebuilding it: a note. Reads the raw
// files only and changes nothing. Throws EngineError when the table cannot be read at all (no
// table, missing file, password wrong or not given).
CheckReport checkTable(const std::filesystem::path& db, const Table::PasswordPrompt& prompt = {});

} // namespace orvane::engine
