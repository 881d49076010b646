#pragma once

#include "platform/Table.h"

#include <QAbstractTableModel>
#include <QCache>
#include <QIcon>

class TDataSource;

// The rows of a data source's table for a view. Records are read from the table only when a
// view asks for them and are kept in a small cache, so a table of millions of records costs no
// more memory than the rows on screen; their texts are made by the fields when asked for. The
// current row is the table's own record buffer, so it shows what is being typed. The vertical
// header marks the current record: an arrow while browsing, an I-beam while it is edited, an
// asterisk on a record being inserted.
class TDBGridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // Rows kept once read: several screens, so that scrolling back and forth does not reread.
    static constexpr int CachedRows = 512;

    explicit TDBGridModel(TDataSource* dataSource, QObject* parent = nullptr);

    TTable* table() const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // How many rows were read from the table since it was opened.
    qint64 rowsRead() const { return rowsRead_; }
    // The indicator's picture for a state of the current record.
    static QIcon indicatorIcon(TDataSetState state);
    // True while rows are being inserted or removed: the view's current row then moves with
    // them, which is no move of the user's.
    bool restructuring() const { return restructuring_; }

private:
    struct Row {
        orvane::engine::Record record;
        QString error; // why the record could not be read
    };

    const Row& row(int position) const;
    void reset();
    void moveIndicator();
    void rowInserted(int row);
    void rowRemoved(int row);
    void rowsChanged();

    TDataSource* dataSource_;
    int indicatorRow_ = -1;
    bool restructuring_ = false;
    mutable QCache<int, Row> rows_{CachedRows};
    mutable qint64 rowsRead_ = 0;
};
