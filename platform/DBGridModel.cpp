#include "platform/DBGridModel.h"

#include "platform/DataSource.h"
#include "platform/Table.h"

#include <QPainter>
#include <QPixmap>

#include <limits>

namespace {

// The record indicator: a small black triangle pointing at the current row.
QIcon indicatorIcon()
{
    QPixmap pixmap(8, 8);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    painter.drawPolygon(QPolygon({QPoint(2, 0), QPoint(6, 4), QPoint(2, 8)}));
    return QIcon(pixmap);
}

} // namespace

TDBGridModel::TDBGridModel(TDataSource* dataSource, QObject* parent)
    : QAbstractTableModel(parent)
    , dataSource_(dataSource)
    , indicator_(indicatorIcon())
{
    connect(dataSource_, &TDataSource::StateChange, this, &TDBGridModel::reset);
    connect(dataSource_, &TDataSource::DataChange, this, &TDBGridModel::moveIndicator);
    reset();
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
    return parent.isValid() || !t ? 0 : static_cast<int>(std::min<qint64>(t->RecordCount(), std::numeric_limits<int>::max()));
}

int TDBGridModel::columnCount(const QModelIndex& parent) const
{
    const TTable* t = table();
    return parent.isValid() || !t ? 0 : t->FieldCount();
}

QVariant TDBGridModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
        return {};
    const Row& r = row(index.row());
    const QString& error = r.errors.isEmpty() ? QString() : r.errors.at(index.column());
    if (role == Qt::ToolTipRole)
        return error.isEmpty() ? QVariant() : QVariant(error);
    return r.texts.at(index.column());
}

QVariant TDBGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    const TTable* t = table();
    if (!t)
        return {};
    if (orientation == Qt::Horizontal)
        return role == Qt::DisplayRole && section < t->FieldCount() ? QVariant(t->Fields(section)->FieldName()) : QVariant();
    if (role == Qt::DecorationRole && section == indicatorRow_)
        return indicator_;
    if (role == Qt::DisplayRole)
        return QString();
    return {};
}

// A value that cannot be shown marks its cell with the engine's message rather than raising:
// the grid asks while it paints, and an error box there would come back with every repaint.
const TDBGridModel::Row& TDBGridModel::row(int position) const
{
    if (const Row* cached = rows_.object(position))
        return *cached;
    TTable* t = table();
    auto* r = new Row;
    QString recordError;
    orvane::engine::Record record;
    try {
        record = t->RecordAt(position);
    } catch (const std::exception& e) {
        recordError = QString::fromUtf8(e.what());
    }
    ++rowsRead_;
    for (int column = 0; column < t->FieldCount(); ++column) {
        QString text, error = recordError;
        if (error.isEmpty()) {
            try {
                text = t->Fields(column)->DisplayText(record);
            } catch (const std::exception& e) {
                error = QString::fromUtf8(e.what());
            }
        }
        if (!error.isEmpty()) {
            text = QStringLiteral("(Fehler)");
            if (r->errors.isEmpty())
                r->errors.resize(t->FieldCount());
            r->errors[column] = error;
        }
        r->texts << text;
    }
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

void TDBGridModel::moveIndicator()
{
    const int previous = indicatorRow_;
    const TTable* t = table();
    indicatorRow_ = t ? static_cast<int>(t->RecNo()) - 1 : -1;
    if (previous >= 0)
        emit headerDataChanged(Qt::Vertical, previous, previous);
    if (indicatorRow_ >= 0)
        emit headerDataChanged(Qt::Vertical, indicatorRow_, indicatorRow_);
}
