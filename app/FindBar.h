#pragma once

#include "find/RecordFilter.h"

#include <QFrame>

#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QToolButton;
class TDBGrid;
class THeaderSort;
class TTable;

// The bar under the grid that finds records and filters the table's view. Ctrl+F shows it
// with the grid's current column chosen (an open bar keeps its choice); Esc hides it.
//
// Find: Enter in the text field and F3 find the next record after the current one whose text,
// as the grid shows it, holds the text (Shift+F3 the previous one), going round past the end;
// the search runs in the view's order and can be cancelled once its progress shows. Going
// round is told in the status text.
//
// Filter: a condition for one column at a time, joined with those of the other columns; the
// grid then shows the records that meet them all, in table order or as the header sorts them.
// Clear shows the whole table again, on the same record.
class TFindBar : public QFrame {
    Q_OBJECT
public:
    explicit TFindBar(QWidget* parent = nullptr);

    // The grid, its table and its header's sort; the bar works on them from now on.
    void Attach(TDBGrid* grid, TTable* table, THeaderSort* sort);

    QLineEdit* FindEdit;
    QComboBox* ColumnBox; // "All columns", then every field
    QCheckBox* MatchCaseBox;
    QCheckBox* WholeFieldBox;
    QCheckBox* RegexBox;
    QToolButton* NextButton;
    QToolButton* PreviousButton;
    QToolButton* CloseButton;
    QComboBox* FilterColumnBox;
    QComboBox* ComparisonBox; // in the order of Comparison
    QLineEdit* FilterValueEdit;
    QToolButton* ApplyFilterButton;
    QToolButton* ClearFilterButton;
    QLabel* FilterLabel; // the conditions in force

    // How long a find or filter runs before its progress shows, in milliseconds.
    int ProgressDelay = 300;

    // Shows the bar, with the grid's current column chosen if it was hidden, and the text selected.
    void Open();
    // Moves to the next (or previous) matching record. Not finding one says so in the
    // status text; a failure goes to the error box.
    void FindNext(bool forward);
    // Sets the chosen column's condition (replacing one it had) and filters anew.
    void ApplyFilter();
    void ClearFilter();
    bool Filtered() const { return !conditions_.empty(); }
    const std::vector<FilterCondition>& Conditions() const { return conditions_; }

signals:
    // A text for the status bar: that nothing was found or the search went round, or empty
    // once a search found.
    void Message(const QString& text);
    // The filter was set or cleared.
    void FilterChanged();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void tableChanged();
    // Filters the table by `conditions`; false when cancelled, and the view stays.
    bool filter(std::vector<FilterCondition> conditions);

    TDBGrid* grid_ = nullptr;
    TTable* table_ = nullptr;
    THeaderSort* sort_ = nullptr;
    std::vector<FilterCondition> conditions_;
};
