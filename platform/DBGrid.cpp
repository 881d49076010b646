#include "platform/DBGrid.h"

#include "platform/Application.h"
#include "platform/DBGridModel.h"
#include "platform/DataSource.h"
#include "platform/Table.h"

#include <QHeaderView>
#include <QScopedValueRollback>

namespace {

// Contents decide a column's first width, within bounds that keep every column reachable.
constexpr int MaxInitialColumnWidth = 200;
constexpr int IndicatorWidth = 12;

} // namespace

TDBGrid::TDBGrid(QWidget* parent)
    : QTableView(parent)
{
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setTabKeyNavigation(true);
    setShowGrid(true);
    setWordWrap(false);
    setCornerButtonEnabled(false);

    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    horizontalHeader()->setResizeContentsPrecision(0); // fit columns to the rows on screen only
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    // Rows all have one fixed height: the header keeps no size per row beyond Qt's own bookkeeping.
    QHeaderView* indicator = verticalHeader();
    indicator->setSectionResizeMode(QHeaderView::Fixed);
    indicator->setDefaultSectionSize(fontMetrics().height() + 4);
    indicator->setMinimumSectionSize(fontMetrics().height());
    indicator->setFixedWidth(IndicatorWidth);
    indicator->setHighlightSections(false);
    indicator->setDefaultAlignment(Qt::AlignCenter);

    // The current cell stays marked while another control has the focus.
    QPalette p = palette();
    p.setColor(QPalette::Inactive, QPalette::Highlight, p.color(QPalette::Active, QPalette::Highlight));
    p.setColor(QPalette::Inactive, QPalette::HighlightedText, p.color(QPalette::Active, QPalette::HighlightedText));
    setPalette(p);
}

void TDBGrid::SetDataSource(TDataSource* dataSource)
{
    if (dataSource == dataSource_)
        return;
    if (dataSource_)
        disconnect(dataSource_, nullptr, this, nullptr);
    delete model_;
    model_ = nullptr;
    dataSource_ = dataSource;
    if (dataSource_) {
        model_ = new TDBGridModel(dataSource_, this);
        setModel(model_);
        connect(model_, &QAbstractItemModel::modelReset, this, &TDBGrid::tableReset);
        connect(dataSource_, &TDataSource::DataChange, this, &TDBGrid::recordMoved);
    }
    tableReset();
}

TField* TDBGrid::SelectedField() const
{
    TTable* table = model_ ? model_->table() : nullptr;
    return table && selectedColumn_ < table->FieldCount() ? table->Fields(selectedColumn_) : nullptr;
}

// A click on a cell of another column and row enters the column first and then moves the
// table, as the grids this one stands in for do.
void TDBGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    QTableView::currentChanged(current, previous);
    if (following_ || !current.isValid())
        return;
    if (current.column() != selectedColumn_) {
        selectedColumn_ = current.column();
        emit ColEnter();
    }
    if (TTable* table = model_->table()) {
        try {
            table->SetRecNo(current.row() + 1);
        } catch (...) {
            showCurrent(current.column()); // back to the record the table still stands on
            TApplication::HandleException(std::current_exception());
        }
    }
}

// A newly opened table keeps the column the user had selected, as far as it has one.
void TDBGrid::tableReset()
{
    const TTable* table = model_ ? model_->table() : nullptr;
    if (!table)
        return;
    selectedColumn_ = std::clamp(selectedColumn_, 0, std::max(table->FieldCount() - 1, 0));
    resizeColumnsToContents();
    for (int column = 0; column < table->FieldCount(); ++column)
        setColumnWidth(column, std::min(columnWidth(column), MaxInitialColumnWidth));
    showCurrent(selectedColumn_);
}

void TDBGrid::recordMoved()
{
    showCurrent(selectedColumn_);
}

void TDBGrid::showCurrent(int column)
{
    const TTable* table = model_ ? model_->table() : nullptr;
    if (!table || table->RecNo() == 0)
        return;
    const QModelIndex index = model_->index(static_cast<int>(table->RecNo()) - 1, column);
    QScopedValueRollback following(following_, true);
    setCurrentIndex(index);
    scrollTo(index);
}
