// The table both SQL outputs create, so that a SQL file loaded into SQLite gives the very table
// the SQLite export holds.

#include "export/Writer.h"

namespace orvane::exporter {

namespace {

// The types SQLite gives the affinity of their values and PostgreSQL reads as well (BLOB only
// SQLite): DOUBLE PRECISION, not REAL, which is a 4-byte float in PostgreSQL.
const char* sqlType(ColumnType type)
{
    switch (type) {
    case ColumnType::Integer:
    case ColumnType::Logical: return "INTEGER";
    case ColumnType::Real: return "DOUBLE PRECISION";
    case ColumnType::Decimal: return "NUMERIC";
    case ColumnType::Text: return "TEXT";
    case ColumnType::Binary: return "BLOB";
    }
    return "TEXT";
}

} // namespace

std::string sqlCreateTable(const std::string& tableName, const std::vector<Column>& columns)
{
    std::string out = "CREATE TABLE ";
    appendQuoted(out, tableName, '"');
    out += " (";
    std::string key;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        out += i == 0 ? "\n  " : ",\n  ";
        appendQuoted(out, columns[i].name, '"');
        out += ' ';
        out += sqlType(columns[i].type);
        if (columns[i].key) {
            key += key.empty() ? "" : ", ";
            appendQuoted(key, columns[i].name, '"');
        }
    }
    if (!key.empty())
        out += ",\n  PRIMARY KEY (" + key + ')';
    return out + "\n)";
}

std::string sqlInsertInto(const std::string& tableName)
{
    std::string out = "INSERT INTO ";
    appendQuoted(out, tableName, '"');
    return out + " VALUES (";
}

} // namespace orvane::exporter
