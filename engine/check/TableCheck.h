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
// .MB. Reads the raw files only and changes nothing. Throws EngineError when the table cannot
// be read at all (no table, missing file, password wrong or not given).
CheckReport checkTable(const std::filesystem::path& db, const Table::PasswordPrompt& prompt = {});

} // namespace orvane::engine
