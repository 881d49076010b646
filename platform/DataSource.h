#pragma once

#include <QObject>

class TTable;

// Joins data-aware controls to a table: they listen here rather than to the table itself.
class TDataSource : public QObject {
    Q_OBJECT
public:
    explicit TDataSource(QObject* parent = nullptr);

    TTable* DataSet() const { return dataSet_; }
    void SetDataSet(TTable* table);

signals:
    // The data set was swapped, opened or closed: its fields and records are new.
    void StateChange();
    // The data set's current record moved.
    void DataChange();
    // The current record entered or left edit or insert, or its buffer changed.
    void EditChange();
    // A row appeared or went away, or records changed their content or places.
    void RowInserted(int row);
    void RowRemoved(int row);
    void RowsChange();

private:
    TTable* dataSet_ = nullptr;
};
