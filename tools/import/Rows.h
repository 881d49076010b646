#pragma once

// The rows of an import's input, in the three forms orvane-export writes: CSV (RFC 4180, a
// header row of column names), JSON Lines (one object a line) and an SQLite table. Each value
// comes as the JSON value orvane-edit's scripts would give it, or as close as the form allows:
// CSV has only text, so the table's field decides what a cell's text means (Importer.h).

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace orvane::import {

using json = nlohmann::ordered_json;

// One record of the input: a value for each column it gives, by the column's number in
// RowSource::columns(). A blank CSV cell and JSON or SQL null are null.
struct Row {
    std::vector<std::pair<std::size_t, json>> cells;
};

enum class InputFormat { Csv, JsonLines, Sqlite };

class RowSource {
public:
    virtual ~RowSource() = default;

    // The columns' names (UTF-8) met so far: a CSV's or an SQLite table's all from the start,
    // JSON Lines' as their lines name them.
    const std::vector<std::string>& columns() const { return columns_; }
    // Whether a row's cells are all text (CSV), whose meaning the field gives.
    virtual bool textOnly() const = 0;
    // The next row; false at the end. Throws edit::ScriptError (Refused) for a row that is no
    // record of its format, after which next() goes on with the row after it, and
    // std::runtime_error when the input cannot be read on.
    virtual bool next(Row& row) = 0;
    // The number of the row last read, from 1: its first line in a text file (a CSV's header is
    // line 1), its place in an SQLite table.
    std::int64_t line() const { return line_; }
    // How far the reading is, and of how much, in progressUnit().
    virtual std::int64_t done() const = 0;
    virtual std::int64_t total() const = 0;
    virtual const char* progressUnit() const = 0;
    // Back to the first row, for a second reading.
    virtual void rewind() = 0;

protected:
    std::vector<std::string> columns_; // unique, in the order first met
    std::int64_t line_ = 0;
};

// The input file `file` ("-" is standard input, read once into a temporary file that nobody
// else sees, so that it can be read twice). `table` names the SQLite table; the text formats
// take none. Throws std::runtime_error with a German message naming the file when it cannot be
// read or is no input of the format (no header row, no SQLite file, no such table).
std::unique_ptr<RowSource> openRows(const std::string& file, InputFormat format, const std::string& table);

} // namespace orvane::import
