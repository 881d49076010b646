#pragma once

#include "platform/RecordView.h"

#include <QObject>

class TDBGrid;
class TTable;

// Sorts the grid's view by a column when its title is clicked: a first click sorts ascending,
// a second descending, a third returns to table order; the title shows the arrow. The table
// itself never changes. Opening a table returns to its order.
class THeaderSort : public QObject {
    Q_OBJECT
public:
    // The sort belongs to `grid`, which must show `table`.
    THeaderSort(TDBGrid* grid, TTable* table);

    // How long a sort runs before its progress shows, in milliseconds.
    int ProgressDelay = 300;

    // The column sorted by, -1 for table order.
    int Column() const { return column_; }
    bool Descending() const { return descending_; }

    void SectionClick(int column);
    // Shows the records of `base`, which are in table order, sorted as the titles say. False
    // when the user cancelled the sort; the view then stays as it was.
    bool Show(RecordView base);

private:
    void tableChanged();
    void showArrow();

    TDBGrid* grid_;
    TTable* table_;
    int column_ = -1;
    bool descending_ = false;
};
