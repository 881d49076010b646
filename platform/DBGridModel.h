#pragma once

#include "platform/Table.h"

#include <QAbstractTableModel>
#include <QCache>
#include <QIcon>

class TDataSource;

// A window onto the rows of a data source's table: the view's rows are the table's rows
// firstRow() .. firstRow() + rowCount() - 1, as many as the grid has room for. A view keeps
// bookkeeping for each of its rows, so showing only a window keeps a table of millions of
// records as cheap as one of a thousand; the grid moves the window as it scrolls.
//
// Records are read from the table only when a view asks for them and are kept in a small
// cache by their row in the table, until another process commits a change to the table; their texts are made by the fields when asked for. The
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

    // The table's rows, all of them; 0 while no table is open.
    qint64 tableRowCount() const;
    qint64 firstRow() const { return first_; }
    // Shows `rows` rows from table row `first` on, or fewer at the table's end. Rows whose
    // place in the window changed are announced as changed data, never as moved rows, so the
    // view's current cell stays where it is on the screen.
    void setWindow(qint64 first, int rows);
    // The table row of view row `row`, and the cell of a table row: invalid outside the window.
    qint64 tableRow(int row) const { return first_ + row; }
    QModelIndex cell(qint64 tableRow, int column) const;

    // How many rows were read from the table since it was opened.
    qint64 rowsRead() const { return rowsRead_; }
    // The indicator's picture for a state of the current record.
    static QIcon indicatorIcon(TDataSetState state);
    // True while the view gains or loses rows: its current cell then moves with them, which
    // is no move of the user's.
    bool restructuring() const { return restructuring_; }

private:
    struct Row {
        orvane::engine::Record record;
        QString error; // why the record could not be read
        std::uint64_t generation = 0; // the table's state it was read in
    };

    const Row& row(qint64 position) const;
    int windowRows() const;
    void reset();
    void moveIndicator();
    // The table gained or lost rows, or its records changed: the window shows them anew.
    void rowsChanged();
    void announceRows(int from, int to);

    TDataSource* dataSource_;
    qint64 first_ = 0;
    int capacity_ = 0;
    int shown_ = 0; // the view's row count, as last announced
    bool restructuring_ = false;
    qint64 indicatorRow_ = -1;
    mutable QCache<qint64, Row> rows_{CachedRows};
    mutable qint64 rowsRead_ = 0;
};
