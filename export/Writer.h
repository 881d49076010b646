#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// The exporter's side that knows one output format. It is given each record as cells already
// converted from the table's values, and knows nothing of Paradox.
namespace orvane::exporter {

// Decimal holds exact decimal numbers (BCD), which a double could not hold digit for digit.
enum class ColumnType { Integer, Real, Decimal, Text, Logical, Binary };

struct Column {
    std::string name; // UTF-8, unique among the columns regardless of case
    ColumnType type{};
    bool key = false;
};

struct Cell {
    enum class Kind { Null, Integer, Real, Decimal, Logical, Text, Binary } kind = Kind::Null;
    std::int64_t integer = 0; // Integer; Logical as 0 or 1
    double real = 0;
    std::string text;         // Decimal as its exact digits ("-12.50"); Text as UTF-8; Binary as its bytes
};

// A record the target refuses (a key that is already there) while the output stays sound.
class RowRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Writer {
public:
    virtual ~Writer() = default;
    virtual void begin(const std::string& tableName, const std::vector<Column>& columns) = 0;
    // Throws RowRefused, or ExportError when the output cannot be written.
    virtual void row(const std::vector<Cell>& cells) = 0;
    // Completes the file; nothing is written after it.
    virtual void finish() = 0;
};

// The file a writer writes, and the name its errors give it: OUT as the user named it, never
// the temporary file. An empty file is standard output (not for SQLite).
struct Target {
    std::filesystem::path file;
    std::string shownAs;
};

// `text` between two `quote`s, each `quote` in it doubled: a CSV field, an SQL name or string.
void appendQuoted(std::string& out, std::string_view text, char quote);

// The statements of the SQL outputs: the CREATE TABLE of `columns` (with the key columns as the
// primary key) and the start of an INSERT up to its first value. Decimal columns are NUMERIC,
// so that SQLite keeps their values as numbers.
std::string sqlCreateTable(const std::string& tableName, const std::vector<Column>& columns);
std::string sqlInsertInto(const std::string& tableName);

std::unique_ptr<Writer> csvWriter(const Target& target, bool byteOrderMark);
std::unique_ptr<Writer> jsonLinesWriter(const Target& target);
std::unique_ptr<Writer> sqlWriter(const Target& target);
std::unique_ptr<Writer> sqliteWriter(const Target& target);

} // namespace orvane::exporter
