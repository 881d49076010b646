#pragma once

#include "platform/CodePage.h"
#include "platform/Field.h"
#include "platform/RecordView.h"

#include "engine/check/Repair.h"
#include "engine/table/Table.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class TTable;

enum TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert };

// An event of the table. A failure escaping it reaches whoever moved or opened the table.
using TDataSetNotifyEvent = std::function<void(TTable* DataSet)>;

// A Paradox table reached by its file path. Open puts it in browse state on its first record;
// the current record then moves by RecNo. Records are read from the file when asked for, so a
// table of any size opens at once.
//
// Records are counted and numbered in the table's view (see RecordView): the whole table in
// its own order until a filter or a sort sets another one, and again after each open.
//
// The current record lives in a buffer that Edit, Insert and Append open for changes through
// the fields' setters; Post writes it as one transaction of the engine, Cancel drops it. A
// record being inserted is a row of its own, before the record that was current (or after
// the last), until it is posted or cancelled. Moving to another record posts a changed buffer
// and drops an untouched new record first. A failed post leaves the buffer and its state as
// they were, so nothing typed is lost.
class TTable : public QObject {
    Q_OBJECT
public:
    explicit TTable(QObject* parent = nullptr);
    ~TTable() override;

    QString TableName() const { return tableName_; }
    // Only while closed; throws EngineError on an open table.
    void SetTableName(const QString& path);

    // Opens the table named by TableName. The password of a protected one is asked for, and
    // asked again while the one typed is wrong, PasswordAttempts times in all. On success the
    // data-aware controls are told first, then AfterOpen and AfterScroll fire. Throws
    // EngineError and stays closed when the table cannot be opened (ErrorKind::Password when
    // the prompt was cancelled or every password was wrong); what the events throw passes on,
    // with the table open. No-op when open.
    void Open();
    // Opens the table at `path` in place of this one, as Close, SetTableName and Open would,
    // except that a protected table's password is asked for while this one is still as it
    // was: when the user cancels the prompt, nothing has changed and this returns false.
    // Throws as Open does, then closed and named `path`.
    bool OpenInstead(const QString& path);
    static constexpr int PasswordAttempts = 3;
    // No-op when closed.
    void Close();
    bool Active() const { return state_ != dsInactive; }
    TDataSetState State() const { return state_; }

    int FieldCount() const { return static_cast<int>(fields_.size()); }
    TField* Fields(int index) const { return fields_.at(static_cast<std::size_t>(index)).get(); }

    // The records of the view, and of the whole table.
    qint64 RecordCount() const { return view_.size(recordCount_); }
    qint64 TableRecordCount() const { return recordCount_; }
    // The current record, 1-based in the view; 0 while closed or empty.
    qint64 RecNo() const { return recNo_; }
    // Where the current record stands in the table, 0-based; -1 without one or while a new
    // record is being inserted.
    qint64 TablePosition() const;
    // Moves to record `recNo` (1..RecordCount) and fires AfterScroll. Throws EngineError
    // when the record cannot be read; the current record then stays where it was.
    // Other numbers and the current one change nothing.
    void SetRecNo(qint64 recNo);

    // Rows of the table as data-aware controls show them: the records in table order, with
    // the record being inserted among them.
    qint64 RowCount() const { return RecordCount() + (state_ == dsInsert ? 1 : 0); }
    // The record in row `position` (0-based), the current record's buffer for its own row.
    orvane::engine::Record RecordAt(qint64 position);
    // The current record's buffer, with the changes not yet posted.
    const orvane::engine::Record& CurrentRecord() const { return current_; }

    // Why the table cannot be changed, in the engine's words; empty when it can.
    QString ReadOnlyReason();
    // Whether that reason is damage in the files, which Repair mends.
    bool Damaged();
    // Writes a sound new table `out` from what can be read of this one (engine/check/Repair.h),
    // which stays open as it is. A protected table's password is asked for again, as Open asks.
    // Throws EngineError when nothing could be written.
    orvane::engine::RepairReport Repair(const QString& out);
    bool CanModify() { return Active() && ReadOnlyReason().isEmpty(); }

    // Each throws EngineError (ReadOnly, with the reason) on a table that cannot be changed.
    // Edit on an empty table appends. Insert and Append post a pending change first.
    void Edit();
    void Insert();
    void Append();
    // Throws EngineError when the engine refuses the record; it then stays in edit, unchanged.
    void Post();
    void Cancel();
    // Deletes the current record; a record being inserted is cancelled instead.
    void Delete();
    // Posts a changed record, cancels one that nobody changed.
    void CheckBrowseMode();
    bool Modified() const { return !changes_.empty(); }
    // Sets field `index` of the current record's buffer, entering edit first when browsing.
    // Throws EngineError when the value does not fit the field; the buffer then stays as it was.
    // A BLOB field takes its whole new content as bytes (Graphic and OLE without their prefix),
    // which OpenBlob gives only once the record is posted.
    void SetFieldValue(int index, const orvane::engine::Value& value);
    // A stream over the BLOB in field `index` of the current record; empty when there is none.
    std::unique_ptr<orvane::engine::BlobStream> OpenBlob(int index);

    const RecordView& View() const { return view_; }
    // Shows the records of `view`, after posting or cancelling the buffer as CheckBrowseMode
    // does. The current record stays current when the view shows it, else the view's first
    // record becomes current; AfterScroll fires either way, and the controls are told that
    // all rows changed.
    void SetView(RecordView view);

    // The table as the engine reads it, for work that goes through all its records at once
    // (an export). Throws EngineError while closed.
    orvane::engine::Table& EngineTable();

    // Runs `change`, a change of many records at once (an import), on the engine's table in
    // transactions of its own, after posting or cancelling the buffer as CheckBrowseMode does;
    // then shows the records anew, from the first, whatever `change` did or threw. Throws
    // EngineError (ReadOnly, with the reason) on a table that cannot be changed.
    void ChangeWhole(const std::function<void(orvane::engine::Table& table)>& change);

    // The code page chosen over the table's own for its text, for tables that store none or
    // a wrong one; nothing while the table's own is used. Choosing one makes the fields anew
    // and writes nothing; the choice lasts until the table is opened again. Throws
    // EngineError unless the table is open and browsing.
    std::optional<int> CodePageOverride() const { return codePageOverride_; }
    void OverrideCodePage(std::optional<int> number);
    // The code page the table's text is read in: the chosen one, else the table's own.
    const CodePage& TextCodePage() const { return codePage_; }

    TDataSetNotifyEvent AfterOpen;
    TDataSetNotifyEvent AfterScroll;

signals:
    // For data-aware controls, ahead of the events: the table opened or closed, or its fields
    // were made anew in another code page …
    void StateChanged();
    // … or its current record moved …
    void RecordChanged();
    // … or the current record entered or left edit or insert, or its buffer changed …
    void EditChanged();
    // … or row `row` appeared (a record being inserted) or went away …
    void RowInserted(int row);
    void RowRemoved(int row);
    // … or records changed their content or their places (a post).
    void RowsChanged();

private:
    // Open's work; a password given is used as typed, else the user is asked.
    void open(const std::optional<std::string>& password);
    std::vector<std::unique_ptr<TField>> makeFields(const orvane::engine::Table& table);
    void requireModifiable();
    void startInsert(qint64 row);
    // Posts or cancels the buffer as CheckBrowseMode does and returns where the record in
    // row `follow` is afterwards.
    qint64 leaveBuffer(qint64 follow);
    // Writes the buffer; returns the record's row and moves `follow` with the rows.
    qint64 writeBuffer(qint64& follow);
    void moveTo(qint64 row);
    // The record in view row `row`, read from the file.
    orvane::engine::Record readRow(qint64 row);
    // Another process committed to a table this one only reads: the count, the current record
    // and every row shown are read anew, over the whole table (a view's positions may be gone).
    void noticeCommits();
    void refreshAfterCommit();

    QString tableName_;
    TDataSetState state_ = dsInactive;
    std::unique_ptr<orvane::engine::Table> table_;
    CodePage codePage_;
    std::optional<int> codePageOverride_;
    std::vector<std::unique_ptr<TField>> fields_;
    qint64 recordCount_ = 0;
    RecordView view_;
    qint64 recNo_ = 0;
    orvane::engine::Record current_;
    orvane::engine::FieldValues changes_;
    std::uint64_t seenGeneration_ = 0;
    QTimer* poll_ = nullptr; // looks for other processes' commits while the table is read-only
};
