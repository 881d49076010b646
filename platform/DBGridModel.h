#pragma once

#include <QAbstractTableModel>
#include <QCache>
#include <QIcon>
#include <QStringList>

class TDataSource;
class TTable;

// The records of a data source's table as rows of display texts. Rows are read from the table
// only when a view asks for them and are kept in a small cache, so a table of millions of
// records costs no more memory than the rows on screen. The vertical header marks the
// table's current record.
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
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // How many rows were read from the table since it was opened.
    qint64 rowsRead() const { return rowsRead_; }

private:
    struct Row {
        QStringList texts;
        QStringList errors; // per column; empty when every value could be shown
    };

    const Row& row(int position) const;
    void reset();
    void moveIndicator();

    TDataSource* dataSource_;
    QIcon indicator_;
    int indicatorRow_ = -1;
    mutable QCache<int, Row> rows_{CachedRows};
    mutable qint64 rowsRead_ = 0;
};
