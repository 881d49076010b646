/*
 * Keeps one engine table open together with a current record, and holds row number, view and
 * record buffer in step while the user moves, filters and edits. Field edits gather in changes_,
 * and writeBuffer sends them to the engine in one transaction, called by Post or, when the user
 * moves on, by leaveBuffer. Rows count from 0 within view_, recNo_ is the row plus 1, with 0 for
 * no record, and view_.position() gives the place in the table. A changed generation number queues
 * a refresh, which takes effect only in dsBrowse.
 */
#include "platform/Table.h"

#include "platform/BlobField.h"
#include "platform/GraphicField.h"
#include "platform/MemoField.h"
#include "platform/PasswordDialog.h"

#include "engine/table/BlobFile.h"
#include "engine/EngineError.h"

#include <QFile>
#include <QScopeGuard>

#include <algorithm>

namespace engine = orvane::engine;

namespace {

std::unique_ptr<TField> makeField(TTable* table, int index, const engine::Field& field, const CodePage& codePage)
{
    switch (fieldTypeOf(field.type)) {
    case ftMemo: return std::make_unique<TMemoField>(table, index, field, codePage);
    case ftGraphic: return std::make_unique<TGraphicField>(table, index, field, codePage);
    case ftBlob:
    case ftFmtMemo:
    case ftParadoxOle: return std::make_unique<TBlobField>(table, index, field, codePage);
    default: return std::make_unique<TField>(table, index, field, codePage);
    }
}

// One operation as one transaction of the engine, which takes it back whole when it fails.
template <typename Operation>
auto transaction(engine::Table& table, Operation operation)
{
    // The operation has to return a value, since its result is stored before the commit; Delete
    // returns 0 for that reason alone.
    table.begin();
    try {
        auto result = operation();
        table.commit();
        return result;
    } catch (...) {
        // The exception may come from the operation or from the commit, so rollback is called only
        // while a transaction is still open.
        if (table.inTransaction())
            table.rollback();
        throw;
    }
}

// Opens the table at `name` as the engine does, asking for the password of a protected one
// through the password dialog, again after a wrong one, TTable::PasswordAttempts times in all.
// The password the table was opened with is left in `password`. A cancelled prompt sets
// `cancelled`, and the engine's error passes on.
std::unique_ptr<engine::Table> openAsking(const QString& name, bool forEditing, std::optional<std::string>& password, bool& cancelled)
{
    for (int attempt = 1;; ++attempt) {
        bool typed = false;
        const auto prompt = [&]() -> std::optional<std::string> {
            const std::optional<QString> text = TPasswordDialog::Ask(name, attempt > 1);
            cancelled = !text;
            if (cancelled)
                return std::nullopt;
            typed = true;
            // Passwords are typed in the ANSI code page the tables of that time were made in.
            password = CodePage().encode(*text).toStdString();
            return password;
        };
        try {
            return engine::Table::open(QFile::encodeName(name).toStdString(), prompt, forEditing);
        } catch (const engine::EngineError& e) {
            // Another round needs a password error after a text was typed. A cancelled prompt
            // leaves `typed` false, so its error passes on at once, as does an error of another
            // kind.
            if (e.kind() != engine::ErrorKind::Password || !typed || attempt == TTable::PasswordAttempts)
                throw;
        }
    }
}

void wipe(std::optional<std::string>& password)
{
    if (password)
        std::fill(password->begin(), password->end(), '\0');
    password.reset();
}

} // namespace

TTable::TTable(QObject* parent)
    : QObject(parent)
{
}

TTable::~TTable() = default;

void TTable::SetTableName(const QString& path)
{
    if (Active())
        throw engine::EngineError(engine::ErrorKind::InvalidValue, ("Tabelle " + tableName_ + " ist geöffnet; ihr Name ist nicht änderbar").toStdString());
    tableName_ = path;
}

void TTable::Open()
{
    open(std::nullopt);
}

bool TTable::OpenInstead(const QString& path)
{
    std::optional<std::string> password;
    const auto forget = qScopeGuard([&] { wipe(password); });
    bool cancelled = false;
    try {
        // Only for the password: the table is opened again, to be edited, once this one is
        // closed, as the same file cannot be open for editing twice.
        openAsking(path, /*forEditing*/ false, password, cancelled);
    } catch (...) {
        // Cancelling leaves the table that was open, and its name, untouched. After any other
        // failure the old table is closed and the new name stays set, so that TableName tells
        // which table the error is about.
        if (cancelled)
            return false;
        Close();
        tableName_ = path;
        throw;
    }
    Close();
    tableName_ = path;
    // For an unprotected table `password` is still nullopt here, and open() then takes the path
    // that can prompt.
    open(password);
    return true;
}

void TTable::open(const std::optional<std::string>& password)
{
    if (Active())
        return;
    std::unique_ptr<engine::Table> table;
    if (password) {
        table = engine::Table::open(QFile::encodeName(tableName_).toStdString(), [&password] { return password; }, /*forEditing*/ true);
    } else {
        std::optional<std::string> typed;
        bool cancelled = false;
        const auto forget = qScopeGuard([&] { wipe(typed); });
        table = openAsking(tableName_, /*forEditing*/ true, typed, cancelled);
    }
    codePageOverride_.reset();
    // Has to come before makeFields, because each field is built with a reference to codePage_
    // itself.
    codePage_ = CodePage(table->codePage());
    // Fields, count and first record are read into locals first: if one of these reads throws,
    // table_ and state_ are still those of a closed table.
    std::vector<std::unique_ptr<TField>> fields = makeFields(*table);
    const qint64 count = table->recordCount();
    engine::Record first = count > 0 ? table->record(0) : engine::Record();

    table_ = std::move(table);
    seenGeneration_ = table_->generation();
    // A table opened read-only is looked at once a second, so that commits by others show up even
    // while the user does nothing. The timer is made once and started again at later openings.
    if (!table_->readOnlyReason().empty()) {
        if (!poll_) {
            poll_ = new QTimer(this);
            poll_->setInterval(1000);
            connect(poll_, &QTimer::timeout, this, [this] {
                if (!Active())
                    return;
                try {
                    (void)table_->snapshot(); // notices a commit, if one was made
                } catch (const engine::EngineError&) {
                    return; // a writer holds the table: the next tick looks again
                }
                noticeCommits();
            });
        }
        poll_->start();
    }
    fields_ = std::move(fields);
    recordCount_ = count;
    recNo_ = count > 0 ? 1 : 0;
    current_ = std::move(first);
    view_ = RecordView();
    state_ = dsBrowse;
    // Signals and callbacks come after every member is set, so that a handler finds a complete
    // open table at its first record.
    emit StateChanged();
    if (AfterOpen)
        AfterOpen(this);
    if (AfterScroll)
        AfterScroll(this);
}

std::vector<std::unique_ptr<TField>> TTable::makeFields(const engine::Table& table)
{
    std::vector<std::unique_ptr<TField>> fields;
    const auto& engineFields = table.fields();
    for (std::size_t i = 0; i < engineFields.size(); ++i)
        fields.push_back(makeField(this, static_cast<int>(i), engineFields[i], codePage_));
    return fields;
}

void TTable::Close()
{
    if (!Active())
        return;
    if (poll_)
        poll_->stop();
    // Changes not yet posted are dropped here, not written; a caller that wants them kept has to
    // post before closing.
    state_ = dsInactive;
    fields_.clear();
    table_.reset();
    recordCount_ = 0;
    view_ = RecordView();
    recNo_ = 0;
    // SetFieldValue builds current_ with a pointer to the engine table's field list, so an empty
    // record replaces it once that table is gone.
    current_ = engine::Record();
    changes_.clear();
    emit StateChanged();
}

void TTable::SetRecNo(qint64 recNo)
{
    if (!Active() || recNo == recNo_ || recNo < 1 || recNo > RowCount())
        return;
    qint64 position = recNo - 1;
    // With a new record in row 2, a click on row 5 means table row 4. leaveBuffer then raises it
    // to 5 again if the new record is written at or above it.
    if (state_ == dsInsert && position > recNo_ - 1)
        --position; // below the new record, which is no record of the table yet
    if (state_ != dsBrowse)
        position = leaveBuffer(position);
    moveTo(position);
}

void TTable::noticeCommits()
{
    if (Active() && table_->generation() != seenGeneration_) {
        // Noting the generation before queueing means that further reads of the same commit do not
        // queue a second refresh.
        seenGeneration_ = table_->generation();
        // Not while the caller is in the middle of reading rows: once it is done.
        QTimer::singleShot(0, this, &TTable::refreshAfterCommit);
    }
}

void TTable::refreshAfterCommit()
{
    if (!Active() || state_ != dsBrowse)
        return;
    try {
        // The list's positions belong to the table as it was before the commit, so the refresh
        // falls back to the whole table.
        view_ = RecordView();
        recordCount_ = table_->recordCount();
        // Keeps the row number within the new count: 7 of 5 records becomes 5, 0 becomes 1 when
        // there are records, and an empty table gives 0.
        recNo_ = std::min(recNo_ > 0 ? recNo_ : 1, recordCount_);
        current_ = recNo_ > 0 ? table_->record(recNo_ - 1) : engine::Record();
    } catch (const engine::EngineError&) {
        return; // read again at the next notice
    }
    emit RowsChanged();
    emit RecordChanged();
}

void TTable::moveTo(qint64 row)
{
    // Reading comes first: if it throws, the old record and its number stay together.
    current_ = readRow(row);
    recNo_ = row + 1;
    emit RecordChanged();
    if (AfterScroll)
        AfterScroll(this);
}

engine::Record TTable::readRow(qint64 row)
{
    engine::Record record = table_->record(view_.position(row));
    noticeCommits();
    return record;
}

engine::Record TTable::RecordAt(qint64 position)
{
    EngineTable(); // throws while closed
    // The current row is answered from the buffer, so that edits not yet posted are shown.
    if (position == recNo_ - 1)
        return current_;
    // Rows below a new record lie one lower in the view: with the new one in row 2, row 5 reads
    // view row 4.
    return readRow(state_ == dsInsert && position > recNo_ - 1 ? position - 1 : position);
}

qint64 TTable::TablePosition() const
{
    // A new record has no place in the table yet, so it gives -1 like a closed or empty table.
    return state_ == dsInactive || state_ == dsInsert || recNo_ == 0 ? -1 : view_.position(recNo_ - 1);
}

void TTable::SetView(RecordView view)
{
    EngineTable(); // throws while closed
    CheckBrowseMode();
    // Read after the pending edit is settled, which may move the record, and before view_ is
    // replaced, since it is looked up in the old view.
    const qint64 position = TablePosition();
    view_ = std::move(view);
    const std::optional<qint64> row = position >= 0 ? view_.rowOf(position) : std::nullopt;
    const qint64 count = RecordCount();
    // Stays on the same record when the new view shows it and goes to its first row otherwise.
    recNo_ = count == 0 ? 0 : row.value_or(0) + 1;
    current_ = recNo_ > 0 ? readRow(recNo_ - 1) : engine::Record();
    emit RowsChanged();
    emit RecordChanged();
    if (AfterScroll)
        AfterScroll(this);
}

std::unique_ptr<engine::BlobStream> TTable::OpenBlob(int index)
{
    engine::Table& table = EngineTable();
    // Without a current record the caller gets an empty stream, not a null pointer.
    if (recNo_ == 0)
        return std::make_unique<engine::BlobStream>(std::vector<std::uint8_t>{});
    return table.openBlob(current_, index);
}

engine::Table& TTable::EngineTable()
{
    if (!Active())
        throw engine::EngineError(engine::ErrorKind::Io, "Keine Tabelle geöffnet");
    return *table_;
}

void TTable::OverrideCodePage(std::optional<int> number)
{
    engine::Table& table = EngineTable();
    // The buffer's text was typed in the code page the fields had.
    if (state_ != dsBrowse)
        throw engine::EngineError(engine::ErrorKind::InvalidValue, ("Tabelle " + tableName_ + " wird bearbeitet; die Codepage ist erst danach wählbar").toStdString());
    codePageOverride_ = number;
    // Nullopt returns to the code page that the table itself names.
    codePage_ = CodePage(number.value_or(table.codePage()));
    // This destroys the TField objects handed out so far; their users have to fetch them again on
    // StateChanged.
    fields_ = makeFields(table);
    emit StateChanged();
}

QString TTable::ReadOnlyReason()
{
    return Active() ? QString::fromStdString(table_->readOnlyReason()) : QString();
}

bool TTable::Damaged()
{
    return Active() && table_->damaged();
}

engine::RepairReport TTable::Repair(const QString& out)
{
    if (!Active())
        throw engine::EngineError(engine::ErrorKind::Io, "Keine Tabelle geöffnet");
    std::optional<std::string> password;
    const auto forget = qScopeGuard([&] { wipe(password); });
    const auto prompt = [&]() -> std::optional<std::string> {
        const std::optional<QString> text = TPasswordDialog::Ask(tableName_, false);
        if (text)
            password = CodePage().encode(*text).toStdString();
        return password;
    };
    // Works from the table's path and writes to `out`. The prompt never says that a password was
    // wrong, as there is no loop of attempts here.
    return engine::repairTable(table_->path(), QFile::encodeName(out).toStdString(), {}, prompt);
}

void TTable::ChangeWhole(const std::function<void(engine::Table& table)>& change)
{
    requireModifiable();
    CheckBrowseMode();
    // The change may leave the records in another order or number, so the refresh starts from the
    // first one.
    recNo_ = recordCount_ > 0 ? 1 : 0;
    // The guard also runs when the change throws, so the rows are read again from whatever the
    // table then holds.
    const auto showAnew = qScopeGuard([this] { refreshAfterCommit(); });
    change(*table_);
}

// The engine's own words, as its edits would refuse.
void TTable::requireModifiable()
{
    if (!Active())
        throw engine::EngineError(engine::ErrorKind::Io, "Keine Tabelle geöffnet");
    const std::string name = table_->path().filename().string();
    if (const std::string& reason = table_->readOnlyReason(); !reason.empty())
        throw engine::EngineError(engine::ErrorKind::ReadOnly, name + ": " + reason);
}

void TTable::Edit()
{
    if (!Active() || state_ != dsBrowse)
        return;
    requireModifiable();
    // An empty table has no record to edit, so editing it begins a new one.
    if (recNo_ == 0) {
        Append();
        return;
    }
    state_ = dsEdit;
    emit EditChanged();
}

void TTable::Insert()
{
    requireModifiable();
    CheckBrowseMode();
    // The row is worked out after CheckBrowseMode, which may post or drop an earlier record and so
    // change recNo_.
    startInsert(recNo_ > 0 ? recNo_ - 1 : 0);
}

void TTable::Append()
{
    requireModifiable();
    CheckBrowseMode();
    startInsert(RecordCount());
}

void TTable::startInsert(qint64 row)
{
    // Nothing reaches the engine yet: the new row exists only in current_ and recNo_, and
    // recordCount_ stays as it is until writeBuffer. RowInserted tells the listeners of the extra
    // row, and leaveBuffer takes it back with RowRemoved if it is dropped.
    state_ = dsInsert;
    changes_.clear();
    current_ = table_->newRecord(); // shows the defaults the insert will fill in
    recNo_ = row + 1;
    emit RowInserted(static_cast<int>(row));
    emit EditChanged();
    emit RecordChanged();
    if (AfterScroll)
        AfterScroll(this);
}

void TTable::SetFieldValue(int index, const engine::Value& value)
{
    // Setting a value while browsing starts the edit itself; Edit throws if the table is
    // read-only.
    if (state_ == dsBrowse)
        Edit();
    if (state_ == dsInactive || state_ == dsBrowse)
        throw engine::EngineError(engine::ErrorKind::Io, "Keine Tabelle geöffnet");
    const engine::Field& field = table_->fields().at(static_cast<std::size_t>(index));
    // A BLOB's new value is kept in changes_ alone. current_ stays as it was, so OpenBlob goes on
    // reading from the unchanged record until the post.
    if (field.isBlob()) {
        // Where the new content goes in the .MB is decided when it is written.
        engine::blobContent(field, value);
    } else {
        // Encodes into a copy, so a value that does not fit throws before current_ or changes_ is
        // touched.
        std::vector<std::uint8_t> bytes = current_.bytes();
        engine::encodeValue(field, value, std::span(bytes).subspan(static_cast<std::size_t>(field.offset), static_cast<std::size_t>(field.size)));
        current_ = engine::Record(std::move(bytes), &table_->fields());
    }
    // Each field has at most one entry in changes_; setting it again replaces the earlier value.
    auto same = std::find_if(changes_.begin(), changes_.end(), [index](const engine::FieldValue& v) { return v.field == index; });
    if (same != changes_.end())
        same->value = value;
    else
        changes_.push_back({index, value});
    emit EditChanged();
}

void TTable::Post()
{
    if (state_ != dsEdit && state_ != dsInsert)
        return;
    // An edit without changes ends without a write. A new record is written even then, with its
    // defaults.
    if (!Modified() && state_ == dsEdit) {
        state_ = dsBrowse;
        emit EditChanged();
        return;
    }
    // No row has to be followed; -1 lies below every row, so writeBuffer's adjustments pass it by.
    qint64 nothing = -1;
    writeBuffer(nothing);
    emit RecordChanged();
    if (AfterScroll)
        AfterScroll(this);
}

void TTable::Cancel()
{
    if (state_ == dsEdit) {
        changes_.clear();
        state_ = dsBrowse;
        current_ = readRow(recNo_ - 1);
        emit EditChanged();
    } else if (state_ == dsInsert) {
        // With the changes gone, leaveBuffer drops the new row rather than writing it.
        changes_.clear();
        leaveBuffer(-1);
        emit RecordChanged();
        if (AfterScroll)
            AfterScroll(this);
    }
}

void TTable::CheckBrowseMode()
{
    // A new record that nothing was typed into is thus dropped here, whereas a direct Post would
    // write it.
    if (Modified())
        Post();
    else
        Cancel();
}

void TTable::Delete()
{
    if (state_ == dsInsert) {
        Cancel();
        return;
    }
    requireModifiable();
    if (recNo_ == 0)
        return;
    const qint64 row = recNo_ - 1;
    transaction(*table_, [&] {
        table_->remove(view_.position(row));
        return 0;
    });
    // Reached only after the commit. Count and view are adjusted before RecordCount() is used to
    // pick the next record.
    --recordCount_;
    view_.removed(row);
    changes_.clear();
    state_ = dsBrowse;
    // The record that moved up takes the deleted one's row, or the one above if it was the last:
    // deleting row 4 of five gives recNo_ 4.
    recNo_ = RecordCount() > 0 ? std::min(row, RecordCount() - 1) + 1 : 0;
    current_ = recNo_ > 0 ? readRow(recNo_ - 1) : engine::Record();
    emit RowRemoved(static_cast<int>(row));
    emit EditChanged();
    emit RecordChanged();
    if (AfterScroll)
        AfterScroll(this);
}

qint64 TTable::leaveBuffer(qint64 follow)
{
    if (Modified()) {
        writeBuffer(follow);
        return follow;
    }
    if (state_ == dsInsert) {
        const qint64 row = recNo_ - 1;
        state_ = dsBrowse;
        // The same choice as after a delete. `follow` needs no change, as it was counted without
        // the new row.
        recNo_ = RecordCount() > 0 ? std::min(row, RecordCount() - 1) + 1 : 0;
        current_ = recNo_ > 0 ? readRow(recNo_ - 1) : engine::Record();
        emit RowRemoved(static_cast<int>(row));
    }
    state_ = dsBrowse;
    emit EditChanged();
    return follow;
}

qint64 TTable::writeBuffer(qint64& follow)
{
    const bool inserting = state_ == dsInsert;
    const qint64 row = recNo_ - 1;
    // If the engine refuses the record, the exception leaves state, buffer and changes_ as they
    // were, so the user can correct the entry or cancel.
    const qint64 position = transaction(*table_, [&] {
        if (!inserting)
            return table_->update(view_.position(row), changes_);
        // A keyed table puts the record at its key's place, wherever it was typed in; in an
        // unkeyed one it goes before the record it was typed above, or at the table's end.
        std::optional<std::int64_t> before;
        // RecordCount() leaves out the new row, so a record typed at the end has row ==
        // RecordCount() and gets no `before`.
        if (table_->header().keyFields == 0 && row < RecordCount())
            before = view_.position(row);
        return table_->insert(changes_, before);
    });
    qint64 at = 0;
    if (inserting) {
        // Once the record is in the table, a followed row at or below its place moves down by one:
        // target 4 with the record in row 2 becomes 5.
        ++recordCount_;
        at = view_.inserted(row, position);
        if (follow >= at)
            ++follow;
    } else if (at = view_.moved(row, position); at != row) {
        // Counts the record out of its old row, then into its new one: when row 1 moves to row 4,
        // a target in row 3 ends up in row 2.
        if (follow > row)
            --follow;
        if (follow >= at)
            ++follow;
    }
    changes_.clear();
    state_ = dsBrowse;
    // Read from the engine directly, because `position` is a place in the table and readRow
    // expects a view row. It also brings in what the engine stored, in place of the typed buffer.
    current_ = table_->record(position);
    recNo_ = at + 1;
    emit RowsChanged();
    emit EditChanged();
    return at;
}
