#pragma once

#include "platform/CodePage.h"
#include "platform/Field.h"

#include "engine/Table.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class TTable;

enum TDataSetState { dsInactive, dsBrowse };

// An event of the table. A failure escaping it reaches whoever moved or opened the table.
using TDataSetNotifyEvent = std::function<void(TTable* DataSet)>;

// A Paradox table reached by its file path. Open puts it in browse state on its first record;
// the current record then moves by RecNo. Records are read from the file when asked for, so a
// table of any size opens at once.
class TTable : public QObject {
    Q_OBJECT
public:
    explicit TTable(QObject* parent = nullptr);
    ~TTable() override;

    QString TableName() const { return tableName_; }
    // Only while closed; throws EngineError on an open table.
    void SetTableName(const QString& path);

    // Opens the table named by TableName, asking for the password of a protected one. On
    // success the data-aware controls are told first, then AfterOpen and AfterScroll fire.
    // Throws EngineError and stays closed when the table cannot be opened; what the events
    // throw passes on, with the table open. No-op when open.
    void Open();
    // No-op when closed.
    void Close();
    bool Active() const { return state_ != dsInactive; }
    TDataSetState State() const { return state_; }

    int FieldCount() const { return static_cast<int>(fields_.size()); }
    TField* Fields(int index) const { return fields_.at(static_cast<std::size_t>(index)).get(); }

    qint64 RecordCount() const { return recordCount_; }
    // The current record, 1-based; 0 while closed or empty.
    qint64 RecNo() const { return recNo_; }
    // Moves to record `recNo` (1..RecordCount) and fires AfterScroll. Throws EngineError
    // when the record cannot be read; the current record then stays where it was.
    // Other numbers and the current one change nothing.
    void SetRecNo(qint64 recNo);

    // The record at `position` (0-based, table order), for controls that show many records.
    orvane::engine::Record RecordAt(qint64 position);
    // A stream over the BLOB in field `index` of the current record; empty when there is none.
    std::unique_ptr<orvane::engine::BlobStream> OpenBlob(int index);

    TDataSetNotifyEvent AfterOpen;
    TDataSetNotifyEvent AfterScroll;

signals:
    // For data-aware controls, ahead of the events: the table opened or closed …
    void StateChanged();
    // … or its current record moved.
    void RecordChanged();

private:
    QString tableName_;
    TDataSetState state_ = dsInactive;
    std::unique_ptr<orvane::engine::Table> table_;
    CodePage codePage_;
    std::vector<std::unique_ptr<TField>> fields_;
    qint64 recordCount_ = 0;
    qint64 recNo_ = 0;
    orvane::engine::Record current_;
};
