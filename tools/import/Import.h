#pragma once

// What orvane-import does with the rows of its input: into an existing table as orvane-edit's
// operations (one transaction, or with --keep-going one a row), into a new table whose fields
// come from a schema file or from the data.

#include "engine/format/CodePage.h"
#include "engine/table/Table.h"
#include "engine/writer/TableWriter.h"
#include "tools/edit/EditScript.h"
#include "tools/edit/ScriptRun.h"
#include "tools/import/Rows.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvane::import {

enum class Mode { Append, Update, Upsert };

// How the input's columns find their fields: by name, the case ignored, after `renames`
// (column -> field, UTF-8). A column no field takes is refused unless `ignoreExtra`.
struct Mapping {
    std::map<std::string, std::string> renames;
    bool ignoreExtra = false;
};

// Called with the input's progress (RowSource::done() and total()).
using Progress = std::function<void(std::int64_t done, std::int64_t total)>;

// The rows of an input as operations on a table: appended rows are inserts, updated ones find
// their record by the key fields' columns, upserted ones update it or insert one. A cell's value
// is read as orvane-edit reads a script's (EditScript::value()), after the forms export writes
// are put as a script gives them: a field of bytes takes base64 text, a Logical field the text
// (or the SQLite integer) of true and false.
class RowOperations final : public edit::OperationSource {
public:
    // `codePage` is the one `script` converts text into.
    RowOperations(RowSource& rows, engine::Table& table, const engine::CodePage& codePage, const edit::EditScript& script,
                  Mode mode, Mapping mapping, Progress progress = {});

    // Throws ScriptError when a column known already (all of a CSV's or an SQLite table's)
    // finds no field, two find the same, or a key field has none where the mode needs one.
    void checkColumns();
    bool next(edit::Operation& operation) override;
    std::int64_t line() const override { return rows_.line(); }

private:
    // The field of input column `column`, -1 for one ignored; throws ScriptError for one that
    // has none.
    int field(std::size_t column);

    RowSource& rows_;
    engine::Table& table_;
    const engine::CodePage& codePage_;
    const edit::EditScript& script_;
    Mode mode_;
    Mapping mapping_;
    Progress progress_;
    std::vector<int> fields_;           // by input column, as far as resolved: field, or -1 (ignored)
    std::map<int, std::size_t> taken_;  // field -> the column that gives it
    Row row_;                           // the last read, kept for its buffers
};

// --keep-going: each row carried out on its own, a row the table refuses reported with its line
// and skipped; the rows taken are committed in batches (a failure of the system loses at most the
// batch under way, never part of a row). Prints what orvane-edit prints and returns its exit
// statuses.
int applyEachRow(engine::Table& table, edit::EditScript& script, RowOperations& operations);

// The fields of a new table from a schema file: one line a field, "NAME,TYPE[,SIZE]" (names in
// UTF-8 and may hold commas; TYPE is a name such as Alpha, Long, BCD or Timestamp, or Paradox's
// letter; SIZE the length of Alpha and Bytes, the decimals of BCD, the in-record part of a
// BLOB). Empty lines are skipped; there are no comments, as a field's name may start with any
// character ("# in Stock"). Throws std::runtime_error naming the file and line.
std::vector<engine::FieldSpec> readSchema(const std::string& file, const engine::CodePage& codePage);
// The fields of a new table for the rows: one a column in the order met, named after the
// column (renamed by `mapping`), of the narrowest type every value of the column reads as (see
// orvane-import's help). Reads every row, then rewinds `rows`. Throws ScriptError for a row
// that cannot be read, std::runtime_error for a name the code page cannot hold.
std::vector<engine::FieldSpec> inferSchema(RowSource& rows, const Mapping& mapping, const engine::CodePage& codePage);
// The schema file's text for `fields` (their names in `codePage`), as readSchema() reads it.
std::string schemaText(const std::vector<engine::Field>& fields, const engine::CodePage& codePage);

} // namespace orvane::import
