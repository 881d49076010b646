/*
 * Translates between view rows and table positions, and renumbers the list when an edit shifts the
 * table's records. Without a list, row and position are the same number and edits need no work
 * here.
 */
#include "platform/RecordView.h"

#include <algorithm>

RecordView::RecordView(std::vector<std::uint32_t> positions)
    : positions_(std::move(positions))
{
}

qint64 RecordView::size(qint64 tableRecords) const
{
    return positions_ ? static_cast<qint64>(positions_->size()) : tableRecords;
}

qint64 RecordView::position(qint64 row) const
{
    return positions_ ? (*positions_)[static_cast<std::size_t>(row)] : row;
}

std::optional<qint64> RecordView::rowOf(qint64 position) const
{
    if (!positions_)
        return position;
    // A linear search, as the list follows the view's order and need not be sorted.
    const auto found = std::find(positions_->begin(), positions_->end(), static_cast<std::uint32_t>(position));
    if (found == positions_->end())
        return std::nullopt;
    return found - positions_->begin();
}

const std::vector<std::uint32_t>& RecordView::positions() const
{
    static const std::vector<std::uint32_t> none;
    return positions_ ? *positions_ : none;
}

qint64 RecordView::inserted(qint64 row, qint64 position)
{
    if (!positions_)
        return position;
    // Shift first, then insert, or the new entry would be raised too: [4, 1] with row 1 and
    // position 2 becomes [5, 1], then [5, 2, 1].
    for (std::uint32_t& p : *positions_)
        if (p >= position)
            ++p;
    positions_->insert(positions_->begin() + row, static_cast<std::uint32_t>(position));
    return row;
}

qint64 RecordView::moved(qint64 row, qint64 position)
{
    if (!positions_)
        return position;
    const std::uint32_t from = (*positions_)[static_cast<std::size_t>(row)];
    // Takes the record out at `from`, then makes room at `position`, which counts without it: [5,
    // 2, 7] with row 0 moved to 1 ends as [1, 3, 7].
    for (std::uint32_t& p : *positions_) {
        if (p > from)
            --p;
        if (p >= position)
            ++p;
    }
    (*positions_)[static_cast<std::size_t>(row)] = static_cast<std::uint32_t>(position);
    return row;
}

void RecordView::removed(qint64 row)
{
    if (!positions_)
        return;
    const std::uint32_t gone = (*positions_)[static_cast<std::size_t>(row)];
    positions_->erase(positions_->begin() + row);
    for (std::uint32_t& p : *positions_)
        if (p > gone)
            --p;
}
