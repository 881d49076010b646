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

private:
    TTable* dataSet_ = nullptr;
};
