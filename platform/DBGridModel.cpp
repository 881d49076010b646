/*
 * Presents a sliding window of a table's records as a small item model, so that a view handles at
 * most capacity_ rows however long the table is. Model row 0 stands for table row first_, and
 * shown_ is the row count the view was last told. The grid moves the window with setWindow, and
 * the data source's signals lead to reset, rowsChanged or moveIndicator; outside a reset,
 * announceRows brings shown_ back in line with the table. Painting then pulls texts through data,
 * from the record buffer for the current record and from cached reads for the others.
 */
#include "platform/DBGridModel.h"

#include "platform/DataSource.h"

#include <QPainter>
#include <QPixmap>
#include <QScopedValueRollback>

#include <algorithm>

namespace {

QPixmap blankIndicator()
{
    QPixmap pixmap(8, 8);
    // A new pixmap's pixels are undefined until filled.
    pixmap.fill(Qt::transparent);
    return pixmap;
}

// A small black triangle pointing at the current row.
QIcon arrowIcon()
{
    QPixmap pixmap = blankIndicator();
    QPainter painter(&pixmap);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    painter.drawPolygon(QPolygon({QPoint(2, 0), QPoint(6, 4), QPoint(2, 8)}));
    return QIcon(pixmap);
}

// The text cursor's I-beam: the record is being edited.
QIcon beamIcon()
{
    QPixmap pixmap = blankIndicator();
    QPainter painter(&pixmap);
    painter.setPen(Qt::black);
    painter.drawLine(4, 0, 4, 7);
    painter.drawLine(2, 0, 6, 0);
    painter.drawLine(2, 7, 6, 7);
    return QIcon(pixmap);
}

// An asterisk: a new record.
QIcon asteriskIcon()
{
    QPixmap pixmap = blankIndicator();
    QPainter painter(&pixmap);
    painter.setPen(Qt::black);
    painter.drawLine(4, 1, 4, 7);
    painter.drawLine(1, 2, 7, 6);
    painter.drawLine(1, 6, 7, 2);
    return QIcon(pixmap);
}

} // namespace

TDBGridModel::TDBGridModel(TDataSource* dataSource, QObject* parent)
    : QAbstractTableModel(parent)
    , dataSource_(dataSource)
{
    connect(dataSource_, &TDataSource::StateChange, this, &TDBGridModel::reset);
    // Connected here, before the grid connects its own slot to DataChange, so the indicator and
    // cache are up to date when the grid places its current cell.
    connect(dataSource_, &TDataSource::DataChange, this, &TDBGridModel::moveIndicator);
    connect(dataSource_, &TDataSource::EditChange, this, &TDBGridModel::moveIndicator);
    connect(dataSource_, &TDataSource::RowInserted, this, &TDBGridModel::rowsChanged);
    connect(dataSource_, &TDataSource::RowRemoved, this, &TDBGridModel::rowsChanged);
    connect(dataSource_, &TDataSource::RowsChange, this, &TDBGridModel::rowsChanged);
    reset();
}

QIcon TDBGridModel::indicatorIcon(TDataSetState state)
{
    // Built on the first call rather than at program start, since a QPixmap needs the application
    // object to exist.
    static const QIcon arrow = arrowIcon(), beam = beamIcon(), asterisk = asteriskIcon();
    return state == dsEdit ? beam : state == dsInsert ? asterisk : arrow;
}

TTable* TDBGridModel::table() const
{
    TTable* table = dataSource_->DataSet();
    return table && table->Active() ? table : nullptr;
}

qint64 TDBGridModel::tableRowCount() const
{
    const TTable* t = table();
    return t ? t->RowCount() : 0;
}

int TDBGridModel::rowCount(const QModelIndex& parent) const
{
    // The announced count, not windowRows(): the table may already have grown or shrunk while the
    // view still has to be told.
    return parent.isValid() ? 0 : shown_;
}

int TDBGridModel::columnCount(const QModelIndex& parent) const
{
    const TTable* t = table();
    return parent.isValid() || !t ? 0 : t->FieldCount();
}

int TDBGridModel::windowRows() const
{
    // With 100 table rows, first_ 90 and capacity_ 11 this gives 10; a first_ beyond the end gives
    // 0.
    return static_cast<int>(std::clamp<qint64>(tableRowCount() - first_, 0, capacity_));
}

void TDBGridModel::setWindow(qint64 first, int rows)
{
    first = std::clamp<qint64>(first, 0, std::max<qint64>(tableRowCount() - 1, 0));
    const bool moved = first != first_;
    first_ = first;
    capacity_ = std::max(rows, 0);
    // An upper bound of -1 makes an empty range, so an unmoved window repaints nothing and only
    // adjusts its row count.
    announceRows(0, moved ? shown_ - 1 : -1);
}

QModelIndex TDBGridModel::cell(qint64 tableRow, int column) const
{
    // Row -1, which callers pass when RecNo() is 0, fails the first test because first_ is never
    // negative.
    return tableRow >= first_ && tableRow - first_ < shown_ ? index(static_cast<int>(tableRow - first_), column) : QModelIndex();
}

// The view's row count follows the window's; rows `from` .. `to` of those that stay show
// other records than before.
void TDBGridModel::announceRows(int from, int to)
{
    const int rows = windowRows();
    // While this is set the grid's currentChanged leaves the table alone; otherwise a current cell
    // shifted by removed rows would move the current record.
    QScopedValueRollback guard(restructuring_, rows != shown_);
    if (rows > shown_) {
        beginInsertRows({}, shown_, rows - 1);
        shown_ = rows;
        endInsertRows();
    } else if (rows < shown_) {
        beginRemoveRows({}, rows, shown_ - 1);
        shown_ = rows;
        endRemoveRows();
    }
    // Rows just removed must not be announced as changed: going from 11 rows to 10 cuts a range of
    // 0 to 10 down to 0 to 9.
    to = std::min(to, shown_ - 1);
    if (from <= to && columnCount() > 0) {
        emit dataChanged(index(from, 0), index(to, columnCount() - 1));
        emit headerDataChanged(Qt::Vertical, from, to);
    }
}

// A value that cannot be shown marks its cell with the engine's message rather than raising:
// the grid asks while it paints, and an error box there would come back with every repaint.
QVariant TDBGridModel::data(const QModelIndex& index, int role) const
{
    TTable* t = table();
    if (!t || !index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
        return {};
    const bool current = tableRow(index.row()) == t->RecNo() - 1;
    // The current record bypasses the cache, as its buffer may hold changes not yet posted.
    const Row* r = current ? nullptr : &row(tableRow(index.row()));
    QString text, error = r ? r->error : QString();
    if (error.isEmpty()) {
        try {
            text = t->Fields(index.column())->DisplayText(current ? t->CurrentRecord() : r->record);
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        }
    }
    if (role == Qt::ToolTipRole)
        return error.isEmpty() ? QVariant() : QVariant(error);
    return error.isEmpty() ? text : QStringLiteral("(Fehler)");
}

Qt::ItemFlags TDBGridModel::flags(const QModelIndex& index) const
{
    const TTable* t = table();
    Qt::ItemFlags flags = QAbstractTableModel::flags(index);
    if (t && index.isValid() && t->Fields(index.column())->CanEditText())
        flags |= Qt::ItemIsEditable;
    return flags;
}

QVariant TDBGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    const TTable* t = table();
    if (!t)
        return {};
    if (orientation == Qt::Horizontal)
        return role == Qt::DisplayRole && section < t->FieldCount() ? QVariant(t->Fields(section)->FieldName()) : QVariant();
    if (role == Qt::DecorationRole && tableRow(section) == indicatorRow_)
        return indicatorIcon(t->State());
    if (role == Qt::DisplayRole)
        return QString();
    return {};
}

const TDBGridModel::Row& TDBGridModel::row(qint64 position) const
{
    const std::uint64_t generation = table()->EngineTable().generation();
    if (const Row* cached = rows_.object(position); cached && cached->generation == generation)
        return *cached;
    auto* r = new Row;
    try {
        r->record = table()->RecordAt(position);
    } catch (const std::exception& e) {
        // The failure is cached like a record, so repaints don't repeat the read until the
        // generation changes or the entry is dropped.
        r->error = QString::fromUtf8(e.what());
    }
    r->generation = table()->EngineTable().generation(); // the read may have found a commit
    ++rowsRead_;
    rows_.insert(position, r);
    return *rows_.object(position);
}

void TDBGridModel::reset()
{
    beginResetModel();
    rows_.clear();
    rowsRead_ = 0;
    // Must precede windowRows(), which counts from first_; capacity_ stays as the last setWindow
    // left it.
    first_ = 0;
    shown_ = windowRows();
    const TTable* t = table();
    indicatorRow_ = t ? t->RecNo() - 1 : -1;
    endResetModel();
}

// The rows left and entered show the file's record and the buffer now.
void TDBGridModel::moveIndicator()
{
    const qint64 previous = indicatorRow_;
    const TTable* t = table();
    indicatorRow_ = t ? t->RecNo() - 1 : -1;
    for (qint64 r : {previous, indicatorRow_}) {
        // Dropped even when off the screen, or scrolling back could show the record as it was
        // before.
        rows_.remove(r);
        if (const QModelIndex first = cell(r, 0); first.isValid())
            announceRows(first.row(), first.row());
    }
}

// A record inserted or removed shifts all rows after it; records the window shows are read
// anew. The current record's place is the grid's to settle once the table has moved.
void TDBGridModel::rowsChanged()
{
    rows_.clear();
    // If the last of 5 rows goes while first_ is 4, first_ becomes 3; left at 4, the window would
    // be empty.
    first_ = std::clamp<qint64>(first_, 0, std::max<qint64>(tableRowCount() - 1, 0));
    announceRows(0, shown_ - 1);
    moveIndicator();
}
