#pragma once

// Carrying out a whole edit script on a table, as orvane-edit does: the lines read one at a
// time, the messages on standard output and error, the result as the program's exit status.

#include "engine/table/Table.h"
#include "tools/edit/EditScript.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>
#include <istream>
#include <optional>
#include <string>

namespace orvane::edit {

// orvane-edit's exit statuses (64, a wrong call, is the tools' own).
constexpr int ExitApplied = 0;
constexpr int ExitCannotOpen = 1;  // the table cannot be opened or changed; --keep-going: lines were refused
constexpr int ExitNotWritten = 2;  // nothing was written (or the summary line not printed after it was)
constexpr int ExitRejected = 3;    // a line, or the script by its commit's checks, was rejected; nothing was written
constexpr int ExitNotDurable = 4;  // the changes are in the table, but making them durable failed

// A table open for editing, and the code page its text is read in when none other was chosen.
struct EditableTable {
    std::unique_ptr<engine::Table> table;
    std::unique_ptr<engine::CodePage> ownCodePage; // the table's, unless `chosen` was given
};
// Opens `name` for editing as orvane-edit and orvane-import do: an encrypted table's password
// only from `passwordFile`. Says why on standard error, naming `program` where the message names
// no file, and gives nothing when the table cannot be opened or not be changed.
std::optional<EditableTable> openForEditing(std::string_view program, const std::string& name,
                                            const std::optional<std::filesystem::path>& passwordFile, bool codePageChosen);

// A refusal or fault on standard error, "line N: field F: reason", with the number of its line
// when it has one.
void report(std::optional<std::int64_t> line, const ScriptError& error);
// The line that says what was done, e.g. "4 Änderungen übernommen (2 eingefügt, 1 geändert,
// 1 gelöscht); 3 Datensätze", or what a dry run found possible.
std::string summary(int inserted, int updated, int deleted, std::int64_t records, bool dryRun);
// --keep-going's last line on standard error: "N Zeilen übernommen, M abgelehnt".
void tally(int taken, int refused, bool dryRun);

// Where the operations of a run come from: a script's lines, or orvane-import's rows.
class OperationSource {
public:
    virtual ~OperationSource() = default;
    // The next operation; false at the end. Throws ScriptError for one that cannot be made (its
    // number is then line()), std::runtime_error when the input cannot be read on.
    virtual bool next(Operation& operation) = 0;
    // The number of the line (row) last read, from 1.
    virtual std::int64_t line() const = 0;
};

// Begins a transaction (a dry run's when `dryRun`), carries out every operation in it and runs
// the commit's checks (EditScript::prepareCommit()); the caller commits or rolls back. Throws
// ScriptError for a refusal, `line` then the number of the refused operation, or empty when the
// checks of the commit refused them all; whatever it throws, the caller rolls back what is left
// of the transaction. Memory is held for one operation at a time.
void applyAll(engine::Table& table, EditScript& script, OperationSource& operations, bool dryRun, std::optional<std::int64_t>& line);

// All operations in one transaction, committed only when every one of them was carried out; a
// dry run rolls it back instead. Reports and sums up on standard output and error.
int applyWhole(engine::Table& table, EditScript& script, OperationSource& operations, bool dryRun);
// The lines of a script so.
int applyWhole(engine::Table& table, EditScript& script, std::istream& lines, bool dryRun);

// --keep-going: each line a transaction of its own, a line the table refuses reported and
// skipped. A fault of the script still rejects it whole before anything is written: a first
// reading parses every line and drops it, a second carries them out. `lines` is read twice
// when it can be sought back to where it stood, else (a pipe) the first reading keeps a copy
// in a temporary file that nobody else sees. Memory is held for one line at a time.
int applyEachLine(engine::Table& table, EditScript& script, std::istream& lines, bool dryRun);

} // namespace orvane::edit
