#include "platform/DBGridModel.h"

#include "platform/DataSource.h"

#include <QPainter>
#include <QPixmap>
#include <QScopedValueRollback>

#include <limits>

namespace {

QPixmap blankIndicator()
{
    QPixmap pixmap(8, 8);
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
    connect(dataSource_, &TDataSource::DataChange, this, &TDBGridModel::moveIndicator);
    connect(dataSource_, &TDataSource::EditChange, this, &TDBGridModel::moveIndicator);
    connect(dataSource_, &TDataSource::RowInserted, this, &TDBGridModel::rowInserted);
    connect(dataSource_, &TDataSource::RowRemoved, this, &TDBGridModel::rowRemoved);
    connect(dataSource_, &TDataSource::RowsChange, this, &TDBGridModel::rowsChanged);
    reset();
}

QIcon TDBGridModel::indicatorIcon(TDataSetState state)
{
    static const QIcon arrow = arrowIcon(), beam = beamIcon(), asterisk = asteriskIcon();
    return state == dsEdit ? beam : state == dsInsert ? asterisk : arrow;
}

TTable* TDBGridModel::table() const
{
    TTable* table = dataSource_->DataSet();
    return table && table->Active() ? table : nullptr;
}

int TDBGridModel::rowCount(const QModelIndex& parent) const
{
    // The views count rows in int; a table beyond that shows its first two thousand million.
    const TTable* t = table();
    return parent.isValid() || !t ? 0 : static_cast<int>(std::min<qint64>(t->RowCount(), std::numeric_limits<int>::max()));
}

int TDBGridModel::columnCount(const QModelIndex& parent) const
{
    const TTable* t = table();
    return parent.isValid() || !t ? 0 : t->FieldCount();
}

// A value that cannot be shown marks its cell with the engine's message rather than raising:
// the grid asks while it paints, and an error box there would come back with every repaint.
QVariant TDBGridModel::data(const QModelIndex& index, int role) const
{
    TTable* t = table();
    if (!t || !index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
        return {};
    const bool current = index.row() == t->RecNo() - 1;
    const Row* r = current ? nullptr : &row(index.row());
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
    if (role == Qt::DecorationRole && section == indicatorRow_)
        return indicatorIcon(t->State());
    if (role == Qt::DisplayRole)
        return QString();
    return {};
}

const TDBGridModel::Row& TDBGridModel::row(int position) const
{
    if (const Row* cached = rows_.object(position))
        return *cached;
    auto* r = new Row;
    try {
        r->record = table()->RecordAt(position);
    } catch (const std::exception& e) {
        r->error = QString::fromUtf8(e.what());
    }
    ++rowsRead_;
    rows_.insert(position, r);
    return *rows_.object(position);
}

void TDBGridModel::reset()
{
    beginResetModel();
    rows_.clear();
    rowsRead_ = 0;
    const TTable* t = table();
    indicatorRow_ = t ? static_cast<int>(t->RecNo()) - 1 : -1;
    endResetModel();
}

// The rows left and entered show the file's record and the buffer now.
void TDBGridModel::moveIndicator()
{
    const int previous = indicatorRow_;
    const TTable* t = table();
    indicatorRow_ = t ? static_cast<int>(t->RecNo()) - 1 : -1;
    for (int r : {previous, indicatorRow_}) {
        if (r < 0 || r >= rowCount())
            continue;
        rows_.remove(r);
        emit headerDataChanged(Qt::Vertical, r, r);
        emit dataChanged(index(r, 0), index(r, columnCount() - 1));
    }
}

void TDBGridModel::rowInserted(int row)
{
    QScopedValueRollback guard(restructuring_, true);
    beginInsertRows({}, row, row);
    rows_.clear();
    endInsertRows();
    moveIndicator();
}

void TDBGridModel::rowRemoved(int row)
{
    QScopedValueRollback guard(restructuring_, true);
    beginRemoveRows({}, row, row);
    rows_.clear();
    endRemoveRows();
    moveIndicator();
}

void TDBGridModel::rowsChanged()
{
    rows_.clear();
    moveIndicator();
    if (rowCount() > 0) {
        emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
        emit headerDataChanged(Qt::Vertical, 0, rowCount() - 1);
    }
}
