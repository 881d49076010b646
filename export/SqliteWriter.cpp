// A SQLite database with one ordinary rowid table, filled in one transaction through one
// prepared statement.

#include "export/Exporter.h"
#include "export/Writer.h"

#include <sqlite3.h>

namespace orvane::exporter {

namespace {

// The calls must come in the order begin(), row() for each record, finish(), and only finish()
// commits. The handle and the statement carry the state between the calls. Both are null after a
// successful finish(), so the destructor then has nothing left to release.
class SqliteWriter final : public Writer {
public:
    explicit SqliteWriter(const Target& target) : name_(target.shownAs)
    {
        // SQLite normally hands back a handle even when opening fails, so fail() can read the
        // reason from it; the handle stays null only when there is no memory for one.
        if (sqlite3_open_v2(target.file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
            fail();
        // The file only gets its real name once complete, so SQLite's own journal buys nothing.
        execute("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;");
    }

    ~SqliteWriter() override
    {
        sqlite3_finalize(insert_);
        sqlite3_close(db_);
    }

    void begin(const std::string& tableName, const std::vector<Column>& columns) override
    {
        execute(sqlCreateTable(tableName, columns));
        // The CREATE TABLE has already committed on its own. From here the inserts share one
        // transaction; without it each record would be a commit of its own.
        execute("BEGIN");
        std::string insert = sqlInsertInto(tableName);
        for (std::size_t i = 0; i < columns.size(); ++i)
            insert += i == 0 ? "?" : ", ?";
        // This has to come after the CREATE TABLE has run, because preparing looks the table up.
        // Three columns give VALUES (?, ?, ?).
        if (sqlite3_prepare_v2(db_, (insert + ')').c_str(), -1, &insert_, nullptr) != SQLITE_OK)
            fail();
    }

    void row(const std::vector<Cell>& cells) override
    {
        for (std::size_t i = 0; i < cells.size(); ++i) {
            const Cell& cell = cells[i];
            const int index = static_cast<int>(i) + 1;
            int result = SQLITE_OK;
            switch (cell.kind) {
            case Cell::Kind::Null: result = sqlite3_bind_null(insert_, index); break;
            case Cell::Kind::Integer:
            case Cell::Kind::Logical: result = sqlite3_bind_int64(insert_, index, cell.integer); break;
            case Cell::Kind::Real: result = sqlite3_bind_double(insert_, index, cell.real); break;
            // A decimal goes as its text: the column's NUMERIC affinity makes it a number, so that
            // it sorts and compares by value.
            case Cell::Kind::Decimal:
            case Cell::Kind::Text:
                // SQLITE_STATIC makes no copy, so the cell's text must stay in place until
                // sqlite3_step below has run. An empty string still has a non-null data() and is
                // therefore stored as empty text, not as NULL.
                result = sqlite3_bind_text64(insert_, index, cell.text.data(), cell.text.size(), SQLITE_STATIC, SQLITE_UTF8);
                break;
            case Cell::Kind::Binary:
                result = sqlite3_bind_blob64(insert_, index, cell.text.data(), cell.text.size(), SQLITE_STATIC);
                break;
            }
            if (result != SQLITE_OK)
                fail();
        }
        const int result = sqlite3_step(insert_);
        // Resetting before any throw leaves the statement ready for the next record even when this
        // one is refused. After a failed step the reset reports the same error again, so
        // sqlite3_errmsg still describes it.
        sqlite3_reset(insert_);
        if (result == SQLITE_CONSTRAINT)
            throw RowRefused(sqlite3_errmsg(db_));
        if (result != SQLITE_DONE)
            fail();
    }

    void finish() override
    {
        sqlite3_finalize(insert_);
        insert_ = nullptr;
        execute("COMMIT");
        // Closing fails while a statement is open, hence the finalize above. The handle is cleared
        // only after success, as fail() takes its message from it.
        if (sqlite3_close(db_) != SQLITE_OK)
            fail();
        db_ = nullptr;
    }

private:
    void execute(const std::string& sql)
    {
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
            fail();
    }
    [[noreturn]] void fail() const
    {
        throw ExportError(name_ + ": " + (db_ ? sqlite3_errmsg(db_) : "SQLite kann die Datei nicht anlegen"));
    }

    std::string name_;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* insert_ = nullptr;
};

} // namespace

std::unique_ptr<Writer> sqliteWriter(const Target& target)
{
    return std::make_unique<SqliteWriter>(target);
}

} // namespace orvane::exporter
