#pragma once

#include <QtGlobal>

#include <cstdint>
#include <optional>
#include <vector>

// Which of a table's records a view shows, and in which order: the records' positions in the
// table, 4 bytes each, or, without a list, the whole table in its own order, which costs
// nothing however large the table is. A view is what a filter or a sort makes; the table
// itself never changes for one.
//
// Edits move records in the table under the view. The view follows them so that each of its
// rows keeps showing the record it showed, as a spreadsheet's filter keeps a changed row
// visible until the filter is applied again: a new record stays in the row it was typed in,
// a record whose key moved it in the table stays in its row, a deleted one leaves the view.
// Each such edit renumbers the list in one pass, some milliseconds for millions of records.
class RecordView {
public:
    // The whole table in table order.
    RecordView() = default;
    explicit RecordView(std::vector<std::uint32_t> positions);

    bool whole() const { return !positions_; }
    // Rows of the view over a table of `tableRecords` records.
    qint64 size(qint64 tableRecords) const;
    // The table position of the record in view row `row`.
    qint64 position(qint64 row) const;
    // The view row that shows the record at table position `position`, if one does.
    std::optional<qint64> rowOf(qint64 position) const;
    // The list; empty for the whole table.
    const std::vector<std::uint32_t>& positions() const;

    // A record was inserted into the table at `position`, typed in view row `row`; returns
    // the row that shows it.
    qint64 inserted(qint64 row, qint64 position);
    // The record of view row `row` is now at table position `position`; returns its row.
    qint64 moved(qint64 row, qint64 position);
    // The record of view row `row` was deleted from the table.
    void removed(qint64 row);

private:
    std::optional<std::vector<std::uint32_t>> positions_;
};
