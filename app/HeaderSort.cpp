#include "app/HeaderSort.h"

#include "app/ScanProgress.h"

#include "platform/Application.h"
#include "platform/DBGrid.h"
#include "platform/Table.h"

#include "find/ViewSort.h"

#include <QHeaderView>

#include <algorithm>

THeaderSort::THeaderSort(TDBGrid* grid, TTable* table)
    : QObject(grid)
    , grid_(grid)
    , table_(table)
{
    QHeaderView* header = grid->horizontalHeader();
    // A click on a title sorts; it selects no column, which would move the current record.
    disconnect(header, &QHeaderView::sectionPressed, grid, &QTableView::selectColumn);
    disconnect(header, &QHeaderView::sectionEntered, grid, nullptr);
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    connect(header, &QHeaderView::sectionClicked, this, TApplication::EventHandler(this, &THeaderSort::SectionClick));
    connect(table, &TTable::StateChanged, this, &THeaderSort::tableChanged);
    showArrow();
}

// The header has turned its arrow already, as Qt's does on every click; it is set back to
// the sort in force, which changes only once the sort has happened.
void THeaderSort::SectionClick(int column)
{
    if (!table_->Active() || !grid_->EndEdit()) {
        showArrow();
        return;
    }
    const int previousColumn = column_;
    const bool previousDescending = descending_;
    if (column != column_)
        column_ = column, descending_ = false;
    else if (!descending_)
        descending_ = true;
    else
        column_ = -1, descending_ = false;
    // The records shown, back in table order: a sorted whole table is the whole table.
    RecordView base;
    if (table_->RecordCount() < table_->TableRecordCount()) {
        std::vector<std::uint32_t> positions = table_->View().positions();
        std::sort(positions.begin(), positions.end());
        base = RecordView(std::move(positions));
    }
    const bool shown = Show(std::move(base));
    if (!shown)
        column_ = previousColumn, descending_ = previousDescending;
    showArrow();
}

bool THeaderSort::Show(RecordView base)
{
    if (column_ < 0) {
        table_->SetView(std::move(base));
        return true;
    }
    TScanProgress progress(grid_->window(), QStringLiteral("Sort"),
                           QStringLiteral("Nach %1 sortieren …").arg(table_->Fields(column_)->FieldName()), ProgressDelay);
    std::optional<std::vector<std::uint32_t>> sorted = ViewSort::sort(*table_, base, column_, descending_, progress.callback());
    if (!sorted)
        return false;
    table_->SetView(RecordView(std::move(*sorted)));
    return true;
}

// A table opened anew shows its own order; one whose fields were only made anew in another
// code page keeps its view.
void THeaderSort::tableChanged()
{
    if (table_->Active() && !table_->View().whole())
        return;
    column_ = -1;
    descending_ = false;
    showArrow();
}

void THeaderSort::showArrow()
{
    grid_->horizontalHeader()->setSortIndicator(column_, descending_ ? Qt::DescendingOrder : Qt::AscendingOrder);
}
