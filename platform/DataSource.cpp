/*
 * Passes a table's signals on as its own, so that listeners stay connected while the table behind
 * them is swapped.
 */
#include "platform/DataSource.h"

#include "platform/Table.h"

TDataSource::TDataSource(QObject* parent)
    : QObject(parent)
{
}

void TDataSource::SetDataSet(TTable* table)
{
    if (table == dataSet_)
        return;
    // Also drops the destroyed handler, which would otherwise clear the new table when the old one
    // dies.
    if (dataSet_)
        disconnect(dataSet_, nullptr, this, nullptr);
    dataSet_ = table;
    if (dataSet_) {
        connect(dataSet_, &TTable::StateChanged, this, &TDataSource::StateChange);
        connect(dataSet_, &TTable::RecordChanged, this, &TDataSource::DataChange);
        connect(dataSet_, &TTable::EditChanged, this, &TDataSource::EditChange);
        connect(dataSet_, &TTable::RowInserted, this, &TDataSource::RowInserted);
        connect(dataSet_, &TTable::RowRemoved, this, &TDataSource::RowRemoved);
        connect(dataSet_, &TTable::RowsChanged, this, &TDataSource::RowsChange);
        connect(dataSet_, &QObject::destroyed, this, [this] { SetDataSet(nullptr); });
    }
    // Comes last, so listeners already find the new table, or null, in DataSet().
    emit StateChange();
}
