/*
 * Searches the table's current view for a text and narrows that view by conditions on columns.
 * Attach must come first, since the other methods use the grid, table and sort without testing
 * them. Both ways end a pending edit before they scan, and scan under a progress window that can
 * cancel. FindNext then moves the current record, while filter passes the matching positions to
 * the header's sort, which shows them; only when that succeeds do the stored conditions and their
 * label change. The column lists follow the table's state through tableChanged.
 */
#include "app/FindBar.h"

#include "app/HeaderSort.h"
#include "app/ScanProgress.h"

#include "platform/Application.h"
#include "platform/DBGrid.h"
#include "platform/Table.h"

#include "find/TextSearch.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QToolButton>

#include <algorithm>

namespace {

// The comparisons as the bar offers them, in the order of Comparison.
const QStringList ComparisonTexts{QStringLiteral("contains"), QStringLiteral("="), QStringLiteral("<"),
                                  QStringLiteral(">"), QStringLiteral("<="), QStringLiteral(">="),
                                  QStringLiteral("blank"), QStringLiteral("not blank")};

// The characters of a typical text the find field shows whole, at any window size.
constexpr int FindFieldCharacters = 20;
// The characters of a field's name the column lists show whole.
constexpr int ColumnCharacters = 8;

QToolButton* button(const QString& text, const QString& tip, QWidget* parent)
{
    auto* b = new QToolButton(parent);
    b->setText(text);
    b->setToolTip(tip);
    b->setAutoRaise(true);
    return b;
}

} // namespace

TFindBar::TFindBar(QWidget* parent)
    : QFrame(parent)
    , FindEdit(new QLineEdit(this))
    , ColumnBox(new QComboBox(this))
    , MatchCaseBox(new QCheckBox(QStringLiteral("Match case"), this))
    , WholeFieldBox(new QCheckBox(QStringLiteral("Whole field"), this))
    , RegexBox(new QCheckBox(QStringLiteral("Regex"), this))
    , NextButton(button(QStringLiteral("↓"), QStringLiteral("Find Next (F3)"), this))
    , PreviousButton(button(QStringLiteral("↑"), QStringLiteral("Find Previous (Shift+F3)"), this))
    , CloseButton(button(QStringLiteral("×"), QStringLiteral("Close (Esc)"), this))
    , FilterColumnBox(new QComboBox(this))
    , ComparisonBox(new QComboBox(this))
    , FilterValueEdit(new QLineEdit(this))
    , ApplyFilterButton(button(QStringLiteral("Apply"), QStringLiteral("Apply Filter"), this))
    , ClearFilterButton(button(QStringLiteral("Clear"), QStringLiteral("Clear Filter"), this))
    , FilterLabel(new QLabel(this))
{
    setFrameShape(QFrame::StyledPanel);
    FindEdit->setPlaceholderText(QStringLiteral("Find"));
    // Room for 20 characters, with the frame and margins the line edit's own size hint adds
    // to its text.
    QStyleOptionFrame frame;
    frame.initFrom(FindEdit);
    frame.lineWidth = FindEdit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &frame, FindEdit);
    // The content's size alone: at an average width of 7 pixels, 20 characters and the 4 extra
    // pixels make 144. sizeFromContents then adds what the style needs around it.
    const QSize text(FindEdit->fontMetrics().averageCharWidth() * FindFieldCharacters + 4, FindEdit->fontMetrics().height());
    FindEdit->setMinimumWidth(FindEdit->style()->sizeFromContents(QStyle::CT_LineEdit, &frame, text, FindEdit).width());
    FilterValueEdit->setPlaceholderText(QStringLiteral("Value"));
    ComparisonBox->addItems(ComparisonTexts);
    // Short texts and column lists of a bounded width keep the bar within the window's form
    // size, whatever the table's field names.
    RegexBox->setToolTip(QStringLiteral("Regular expression (Perl's syntax)"));
    for (QComboBox* columns : {ColumnBox, FilterColumnBox}) {
        // With this policy the width follows the character count set below, not the longest item.
        columns->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        columns->setMinimumContentsLength(ColumnCharacters);
    }

    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(4, 2, 4, 2);
    layout->setVerticalSpacing(2);
    auto* findRow = new QHBoxLayout;
    findRow->addWidget(FindEdit, 1);
    findRow->addWidget(ColumnBox);
    findRow->addWidget(MatchCaseBox);
    findRow->addWidget(WholeFieldBox);
    findRow->addWidget(RegexBox);
    findRow->addWidget(PreviousButton);
    findRow->addWidget(NextButton);
    findRow->addWidget(CloseButton);
    auto* filterRow = new QHBoxLayout;
    filterRow->addWidget(FilterColumnBox);
    filterRow->addWidget(ComparisonBox);
    filterRow->addWidget(FilterValueEdit, 1);
    filterRow->addWidget(ApplyFilterButton);
    filterRow->addWidget(ClearFilterButton);
    filterRow->addWidget(FilterLabel, 1);
    layout->addWidget(new QLabel(QStringLiteral("Find:"), this), 0, 0);
    layout->addLayout(findRow, 0, 1);
    layout->addWidget(new QLabel(QStringLiteral("Filter:"), this), 1, 0);
    layout->addLayout(filterRow, 1, 1);

    connect(FindEdit, &QLineEdit::returnPressed, this, [this] { TApplication::Guarded([this] { FindNext(true); }); });
    // The signal's own bool is the button's checked state, not a direction; the lambda drops it
    // and passes the direction itself.
    connect(NextButton, &QToolButton::clicked, this, [this] { TApplication::Guarded([this] { FindNext(true); }); });
    connect(PreviousButton, &QToolButton::clicked, this, [this] { TApplication::Guarded([this] { FindNext(false); }); });
    connect(CloseButton, &QToolButton::clicked, this, &QWidget::hide);
    connect(FilterValueEdit, &QLineEdit::returnPressed, this, TApplication::EventHandler(this, &TFindBar::ApplyFilter));
    connect(ApplyFilterButton, &QToolButton::clicked, this, TApplication::EventHandler(this, &TFindBar::ApplyFilter));
    connect(ClearFilterButton, &QToolButton::clicked, this, TApplication::EventHandler(this, &TFindBar::ClearFilter));
    // The list's index is cast straight to Comparison, so ComparisonTexts must keep that order.
    // The two blank tests take no value, so the value field is disabled for them.
    connect(ComparisonBox, &QComboBox::currentIndexChanged, this, [this](int index) {
        const auto comparison = static_cast<Comparison>(index);
        FilterValueEdit->setEnabled(comparison != Comparison::Blank && comparison != Comparison::NotBlank);
    });
}

void TFindBar::Attach(TDBGrid* grid, TTable* table, THeaderSort* sort)
{
    grid_ = grid;
    table_ = table;
    sort_ = sort;
    connect(table, &TTable::StateChanged, this, &TFindBar::tableChanged);
    // The table may be open already, and then no signal would fill the lists.
    tableChanged();
}

// The columns to choose from are the open table's; a table opened anew has no filter.
void TFindBar::tableChanged()
{
    // A view of the whole table has no filter in force, so the conditions are dropped. With a
    // filtered view they stay, and only the lists are built anew.
    if (!table_->Active() || table_->View().whole()) {
        conditions_.clear();
        FilterLabel->clear();
    }
    // Read before clear, which resets the index to -1.
    const int column = ColumnBox->currentIndex(), filterColumn = FilterColumnBox->currentIndex();
    ColumnBox->clear();
    FilterColumnBox->clear();
    ColumnBox->addItem(QStringLiteral("All columns"));
    // Tested in the loop's condition, so a closed table is not asked for its fields and leaves
    // only "All columns".
    for (int i = 0; table_->Active() && i < table_->FieldCount(); ++i) {
        ColumnBox->addItem(table_->Fields(i)->FieldName());
        FilterColumnBox->addItem(table_->Fields(i)->FieldName());
    }
    // That first entry is always there, so the range is never empty. A former index of 9 in a
    // table of 4 fields, thus 5 entries, becomes 4.
    ColumnBox->setCurrentIndex(std::clamp(column, 0, ColumnBox->count() - 1));
    FilterColumnBox->setCurrentIndex(std::clamp(filterColumn, 0, FilterColumnBox->count() - 1));
    setEnabled(table_->Active());
}

// On a bar already open the columns stay as the user chose them.
void TFindBar::Open()
{
    // Has to be asked before show, after which the bar is always visible.
    const TField* field = isVisible() ? nullptr : grid_->SelectedField();
    show();
    if (field) {
        // "All columns" takes entry 0 of this list but is absent from the filter's: field 2 is
        // entry 3 here and entry 2 there.
        ColumnBox->setCurrentIndex(field->Index() + 1);
        FilterColumnBox->setCurrentIndex(field->Index());
    }
    FindEdit->setFocus(Qt::ShortcutFocusReason);
    FindEdit->selectAll();
}

void TFindBar::FindNext(bool forward)
{
    if (!table_->Active() || FindEdit->text().isEmpty())
        return;
    // The record being edited is posted first, as any move to another record does.
    if (!grid_->EndEdit())
        return;
    FindOptions options;
    options.text = FindEdit->text();
    // "All columns" becomes -1, and entry 3 becomes field 2.
    options.column = ColumnBox->currentIndex() - 1;
    options.matchCase = MatchCaseBox->isChecked();
    options.wholeField = WholeFieldBox->isChecked();
    options.regularExpression = RegexBox->isChecked();
    const TextSearch search(*table_, options);
    // Clears what an earlier search reported before this one starts.
    emit Message(QString());
    // Record numbers count from 1 and rows from 0: record 10 starts at row 9. Record number 0
    // would give -1 and is raised to 0.
    const qint64 from = std::max<qint64>(table_->RecNo() - 1, 0);
    std::optional<qint64> row;
    bool cancelled = false;
    {
        // Lives only in this block, so the progress is gone before a message is sent or the record
        // moves.
        TScanProgress progress(window(), QStringLiteral("Find"), QStringLiteral("„%1“ wird gesucht …").arg(options.text), ProgressDelay);
        row = search.nextRow(from, forward, progress.callback(), cancelled);
    }
    // Tested before the row, so that a search the user stopped is not reported as one without a
    // match.
    if (cancelled)
        return;
    if (!row) {
        emit Message(QStringLiteral("Nicht gefunden"));
        return;
    }
    table_->SetRecNo(*row + 1);
    // Said after the move, which clears the status text; the current record itself counts as
    // found past the end.
    if (forward ? *row <= from : *row >= from)
        emit Message(forward ? QStringLiteral("Suche am Anfang fortgesetzt") : QStringLiteral("Suche am Ende fortgesetzt"));
}

void TFindBar::ApplyFilter()
{
    if (!table_->Active() || FilterColumnBox->currentIndex() < 0)
        return;
    // Works on a copy: if the filter is cancelled or fails, the conditions in force are still
    // those the grid shows.
    std::vector<FilterCondition> conditions = conditions_;
    const FilterCondition condition{FilterColumnBox->currentIndex(), static_cast<Comparison>(ComparisonBox->currentIndex()), FilterValueEdit->text()};
    // A column has at most one condition. The new one goes to the end, so a column that is set
    // again also moves to the end of the label.
    std::erase_if(conditions, [&](const FilterCondition& c) { return c.column == condition.column; });
    conditions.push_back(condition);
    filter(std::move(conditions));
}

void TFindBar::ClearFilter()
{
    if (!table_->Active() || !grid_->EndEdit())
        return;
    // Back to the whole table, in the order the titles say; a cancelled sort keeps the filter.
    if (!sort_->Show(RecordView()))
        return;
    // Forgotten only after the whole table is shown, so that label and view agree.
    conditions_.clear();
    FilterLabel->clear();
    emit FilterChanged();
}

// Changes the bar's state only once the new view stands; each earlier way out leaves conditions,
// label and view as they were.
bool TFindBar::filter(std::vector<FilterCondition> conditions)
{
    if (!grid_->EndEdit())
        return false;
    const RecordFilter recordFilter(*table_, conditions);
    std::optional<std::vector<std::uint32_t>> positions;
    {
        TScanProgress progress(window(), QStringLiteral("Filter"), QStringLiteral("Datensätze werden gefiltert …"), ProgressDelay);
        positions = recordFilter.positions(progress.callback());
    }
    // No value means cancelled, whereas an empty list is a result like any other and is shown as a
    // view without records. Cancelling the sort also ends here.
    if (!positions || !sort_->Show(RecordView(std::move(*positions))))
        return false;
    conditions_ = std::move(conditions);
    QStringList shown;
    for (const FilterCondition& c : conditions_) {
        // Two conditions read like this: Ort contains „Bonn“, Telefon not blank.
        QString text = table_->Fields(c.column)->FieldName() + u' ' + ComparisonTexts[static_cast<int>(c.comparison)];
        if (c.comparison != Comparison::Blank && c.comparison != Comparison::NotBlank)
            text += QStringLiteral(" „%1“").arg(c.value);
        shown << text;
    }
    FilterLabel->setText(shown.join(QStringLiteral(", ")));
    // Sent last, so a receiver that asks Filtered or Conditions gets the new state.
    emit FilterChanged();
    return true;
}

// Esc closes the bar and hands the keys back to the grid.
void TFindBar::keyPressEvent(QKeyEvent* event)
{
    // Qt passes keys that a child widget ignores up to its parent, so Esc typed in one of the
    // fields arrives here too. With a modifier held it is left to the base class.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        // Hiding comes first: Qt moves the focus on when the widget that has it is hidden, and the
        // grid must get it last.
        hide();
        grid_->setFocus(Qt::ShortcutFocusReason);
        return;
    }
    QFrame::keyPressEvent(event);
}
