// The exporter on small tables written for each case, its files read back through SQLite's own
// library and byte for byte.

#include "Fixture.h"

#include "engine/format/Field.h"
#include "engine/format/ValueText.h"
#include "engine/table/Table.h"
#include "engine/writer/TableWriter.h"
#include "export/Exporter.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace orvane;
using engine::FieldSpec;
using engine::FieldType;
using engine::Value;
using exporter::Format;

namespace {

// Binary mode keeps "\r\n" as it stands in the file, which the CSV cases compare byte for byte. A
// file that cannot be opened gives an empty string, not an error.
std::string readFile(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The decimals travel in the field's descriptorSize, so callers pass the same number here as in
// the column's FieldSpec: 2 for Preis, 3 for BCD.
engine::Bcd bcd(const std::string& text, int decimals)
{
    engine::Field field;
    field.type = FieldType::Bcd;
    field.descriptorSize = static_cast<std::uint8_t>(decimals);
    return engine::bcdFromText(text, field);
}

// Writes `records` into a new table T.DB in `dir` and exports it to `out`.
std::filesystem::path exportTable(const fixture::TempDir& dir, const std::vector<FieldSpec>& fields,
                                  const std::vector<std::vector<Value>>& records, Format format, const std::string& out)
{
    {
        // The inner block ends the writer's life before the table is opened for reading. The name
        // T.DB is fixed, so a second call in the same folder writes that table anew, and the
        // queries below find its rows in a table called T.
        engine::TableWriter writer(dir.path() / "T.DB", fields);
        for (const auto& record : records)
            writer.append(record);
    }
    const auto table = engine::Table::open(dir.path() / "T.DB");
    const auto file = dir.path() / out;
    exporter::Options options;
    options.format = format;
    const exporter::Summary summary = exporter::Exporter(*table, options).run(file);
    // These are EXPECT and not ASSERT because a function that returns a value cannot use the fatal
    // form; the caller still gets the path after a mismatch.
    EXPECT_EQ(summary.written, static_cast<std::int64_t>(records.size()));
    EXPECT_EQ(summary.skipped, 0);
    return file;
}

// The export as a SQLite database: the SQLite file itself, or the SQL file run in a fresh one.
class Database {
public:
    Database(const std::filesystem::path& file, Format format)
    {
        const bool sql = format == Format::Sql;
        // An SQL script is run in a database in memory, so each Database starts empty and the
        // script must create the table itself; a SQLite export is opened in place.
        EXPECT_EQ(sqlite3_open(sql ? ":memory:" : file.c_str(), &db_), SQLITE_OK);
        if (sql) {
            char* error = nullptr;
            EXPECT_EQ(sqlite3_exec(db_, readFile(file).c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
            // The message belongs to SQLite and is freed by its own function, which accepts the
            // null left by a successful run.
            sqlite3_free(error);
        }
    }
    ~Database() { sqlite3_close(db_); }

    // Each row of `query` as its columns' quote() texts joined by '|'.
    std::vector<std::string> rows(const std::string& query) const
    {
        std::vector<std::string> rows;
        sqlite3_stmt* statement = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db_, query.c_str(), -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
        // A query that fails to compile leaves the statement null: the failure is recorded above
        // and the result is an empty list.
        while (statement && sqlite3_step(statement) == SQLITE_ROW) {
            std::string row;
            for (int i = 0; i < sqlite3_column_count(statement); ++i) {
                // The values are not quoted here. A query has to call quote() or typeof() itself
                // where 1 and '1' must be told apart. SQLite returns a null pointer for NULL, and
                // its text lasts only until the next step, so it is copied into the row.
                const auto* text = sqlite3_column_text(statement, i);
                row += (i ? "|" : "") + std::string(text ? reinterpret_cast<const char*>(text) : "NULL");
            }
            rows.push_back(row);
        }
        // sqlite3_close in the destructor refuses to close a connection that still has an open
        // statement.
        sqlite3_finalize(statement);
        return rows;
    }

private:
    sqlite3* db_ = nullptr;
};

struct SqlOutput {
    Format format;
    const char* file;
};
const SqlOutput SqlOutputs[] = {{Format::Sqlite, "out.sqlite"}, {Format::Sql, "out.sql"}};

TEST(Export, BcdValuesAreNumbersInSqlThatSortAndCompareByValue)
{
    const std::vector<FieldSpec> fields{{"Nr", FieldType::Short, 0}, {"Betrag", FieldType::Bcd, 0}, {"Preis", FieldType::Bcd, 2}};
    std::vector<std::vector<Value>> records;
    // The amounts stand in text order. Stored as text, their maximum would be 5555 and the sorted
    // list would come out as written here; only a comparison by value puts 444333222111 last.
    const char* amounts[] = {"1111", "2", "2222", "444333222111", "5555"};
    const char* prices[] = {"12.50", "-0.50", "0.10", "1000.00", "9.99"};
    for (int i = 0; i < 5; ++i)
        records.push_back({std::int32_t(i), bcd(amounts[i], 0), bcd(prices[i], 2)});
    // The blank record, Nr 5, must arrive as NULL in both columns and not as 0, which would also
    // slip into the sorted lists.
    records.push_back({std::int32_t(5), std::monostate{}, std::monostate{}});

    for (const SqlOutput& output : SqlOutputs) {
        SCOPED_TRACE(output.file);
        fixture::TempDir dir;
        const Database db(exportTable(dir, fields, records, output.format, output.file), output.format);
        EXPECT_EQ(db.rows("SELECT type FROM pragma_table_info('T') WHERE name != 'Nr'"), (std::vector<std::string>{"NUMERIC", "NUMERIC"}));
        // NUMERIC affinity stores a value without a fraction as an integer, so the price 1000.00
        // reads back as 1000.
        EXPECT_EQ(db.rows("SELECT quote(max(Betrag)), typeof(max(Betrag)), quote(max(Preis)) FROM T"),
                  (std::vector<std::string>{"444333222111|integer|1000"}));
        EXPECT_EQ(db.rows("SELECT Betrag FROM T WHERE Betrag IS NOT NULL ORDER BY Betrag"),
                  (std::vector<std::string>{"2", "1111", "2222", "5555", "444333222111"}));
        // By value the prices run -0.50, 0.10, 9.99, 12.50, 1000.00, which are records 1, 2, 4, 0
        // and 3.
        EXPECT_EQ(db.rows("SELECT Nr FROM T WHERE Preis IS NOT NULL ORDER BY Preis"), (std::vector<std::string>{"1", "2", "4", "0", "3"}));
        // Records 3 and 4 have amounts above 3000, but the price of record 3 is 1000.00, so record
        // 4 alone is counted.
        EXPECT_EQ(db.rows("SELECT count(*) FROM T WHERE Betrag > 3000 AND Preis < 10"), (std::vector<std::string>{"1"}));
        EXPECT_EQ(db.rows("SELECT typeof(Betrag), typeof(Preis) FROM T WHERE Nr = 5"), (std::vector<std::string>{"null|null"}));
    }
}

// Every value in the SQL file is of its column's declared type, and the file gives the very
// table and values the SQLite export holds.
TEST(Export, SqlLiteralsAreOfTheirColumnsTypesAndLoadAsTheSqliteExport)
{
    const std::vector<FieldSpec> fields{{"Lang", FieldType::Long, 0},     {"Zahl", FieldType::Number, 0},
                                        {"BCD", FieldType::Bcd, 3},       {"Text", FieldType::Alpha, 20},
                                        {"Ja", FieldType::Logical, 0},    {"Bytes", FieldType::Bytes, 4},
                                        {"Daten", FieldType::Binary, 10}, {"Tag", FieldType::Date, 0}};
    // The values are picked to strain the literals: a quote inside a text, a negative number of
    // great magnitude, zero and 0xFF bytes, and 300 bytes for a field whose FieldSpec says 10.
    const std::vector<std::vector<Value>> records{
        {std::int32_t(-7), 0.25, bcd("-1.5", 3), std::string("O'Neil"), engine::Logical{1},
         std::vector<std::uint8_t>{0, 1, 2, 0xFF}, std::vector<std::uint8_t>(300, 0x5A), engine::Date{738000}},
        {std::int32_t(8), -1e300, bcd("12345", 3), std::string("x"), engine::Logical{0},
         std::vector<std::uint8_t>{9, 9, 9, 9}, std::vector<std::uint8_t>{1, 2, 3}, engine::Date{1}}};
    // Each entry is column, declared type and the storage class of the first record's value. BCD
    // is "real" because that value is -1.5; the second record's 12345 has no fraction and would be
    // stored as an integer.
    const std::vector<std::string> types{"Lang:INTEGER:integer", "Zahl:DOUBLE PRECISION:real", "BCD:NUMERIC:real",
                                         "Text:TEXT:text",       "Ja:INTEGER:integer",         "Bytes:BLOB:blob",
                                         "Daten:BLOB:blob",      "Tag:TEXT:text"};
    fixture::TempDir dir;
    // Both exports share the folder, so T.DB is written twice from the same records, while the
    // output names differ.
    const Database sqlite(exportTable(dir, fields, records, Format::Sqlite, "out.sqlite"), Format::Sqlite);
    const Database sql(exportTable(dir, fields, records, Format::Sql, "out.sql"), Format::Sql);
    for (const std::string& column : types) {
        SCOPED_TRACE(column);
        const std::string name = column.substr(0, column.find(':'));
        const std::string query = "SELECT '" + name + "', type, (SELECT typeof(\"" + name + "\") FROM T LIMIT 1) FROM pragma_table_info('T') WHERE name = '" + name + "'";
        const auto got = sql.rows(query);
        // A missing column gives no row at all, so this must stop the test before got[0] is read.
        ASSERT_EQ(got.size(), 1u);
        std::string expected = column;
        std::replace(expected.begin(), expected.end(), ':', '|');
        EXPECT_EQ(got[0], expected);
    }
    // The CREATE statements are compared as text, so both formats must word the table definition
    // alike.
    EXPECT_EQ(sql.rows("SELECT sql FROM sqlite_master"), sqlite.rows("SELECT sql FROM sqlite_master"));
    const std::string everything = "SELECT quote(Lang), quote(Zahl), quote(BCD), quote(Text), quote(Ja), quote(Bytes), quote(Daten), quote(Tag) FROM T ORDER BY rowid";
    EXPECT_EQ(sql.rows(everything), sqlite.rows(everything));
    // Without this the comparison above would also hold for two empty tables.
    EXPECT_EQ(sql.rows(everything).size(), 2u);
}

// A record of one blank field is written as "", never as an empty line, which CSV readers take
// for no record at all; with more fields the commas carry the record.
TEST(Export, CsvRecordsOfOneBlankFieldAreNoEmptyLines)
{
    // Blank records stand first and last around a filled one, so neither end of the file escapes
    // the rule. The time is in milliseconds: 36000000 is ten hours.
    const struct {
        std::vector<FieldSpec> fields;
        std::vector<std::vector<Value>> records;
        const char* csv;
    } cases[] = {
        {{{"Zeit", FieldType::Time, 0}},
         {{std::monostate{}}, {engine::Time{36000000}}, {std::monostate{}}},
         "Zeit\r\n\"\"\r\n10:00:00\r\n\"\"\r\n"},
        {{{"Name", FieldType::Alpha, 10}}, {{std::monostate{}}}, "Name\r\n\"\"\r\n"},
        {{{"Zeit", FieldType::Time, 0}, {"Name", FieldType::Alpha, 10}}, {{std::monostate{}, std::monostate{}}}, "Zeit,Name\r\n,\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.csv);
        fixture::TempDir dir;
        EXPECT_EQ(readFile(exportTable(dir, c.fields, c.records, Format::Csv, "out.csv")), c.csv);
    }
}

// A file nobody may write is refused whoever runs the export, and left as it was; the option
// replaces it and keeps its mode.
TEST(Export, WriteProtectedFileIsReplacedOnlyWhenAllowed)
{
    fixture::TempDir dir;
    // This leaves T.DB to export again and out.csv as the text a successful replacement must
    // equal.
    exportTable(dir, {{"Name", FieldType::Alpha, 10}}, {{std::string("neu")}}, Format::Csv, "out.csv");
    const auto table = engine::Table::open(dir.path() / "T.DB");
    const auto file = dir.path() / "kept.csv";
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // its write permission goes.
    std::ofstream(file) << "earlier export\n";
    std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
    exporter::Options options;
    // Root could open the file in spite of its mode, so the refusal cannot rest on a failed open.
    EXPECT_THROW(exporter::Exporter(*table, options).run(file), exporter::ExportError);
    EXPECT_EQ(readFile(file), "earlier export\n");
    options.replaceWriteProtected = true;
    exporter::Exporter(*table, options).run(file);
    // The format was left at its default, so this holds only if that default is CSV.
    EXPECT_EQ(readFile(file), readFile(dir.path() / "out.csv"));
    EXPECT_EQ(std::filesystem::status(file).permissions(), std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
    // Neither the refused run nor the replacing one may leave an additional file in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 3); // T.DB, out.csv, kept.csv
}

} // namespace
