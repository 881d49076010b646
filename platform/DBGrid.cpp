#include "platform/DBGrid.h"

#include "platform/Application.h"
#include "platform/DBGridModel.h"
#include "platform/DataSource.h"
#include "platform/Dialogs.h"
#include "platform/Table.h"

#include "engine/EngineError.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QStyle>
#include <QStyledItemDelegate>

#include <algorithm>
#include <limits>
#include <optional>

namespace {

constexpr int IndicatorWidth = 12;

// Lets only what may become a value of the field be typed.
class FieldValidator : public QValidator {
public:
    FieldValidator(TField* field, QObject* parent)
        : QValidator(parent)
        , field_(field)
    {
    }

    State validate(QString& input, int&) const override { return field_ ? field_->CheckText(input) : Invalid; }

private:
    QPointer<TField> field_;
};

bool askToDelete(QWidget* parent)
{
    return MessageDlg(parent, QMessageBox::Question, QString::fromUtf8(TDBGrid::DeleteQuestion),
                      QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok)
           == QMessageBox::Ok;
}

} // namespace

// Cell editors are line edits that know their field. The grid itself takes their text into
// the record, so that a refused text keeps its editor open.
class TDBGrid::Delegate : public QStyledItemDelegate {
public:
    explicit Delegate(TDBGrid* grid)
        : QStyledItemDelegate(grid)
        , grid_(grid)
    {
    }

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const override
    {
        TTable* table = grid_->model_->table();
        auto* editor = new QLineEdit(parent);
        editor->setFrame(false);
        if (table)
            editor->setValidator(new FieldValidator(table->Fields(index.column()), editor));
        grid_->editor_ = editor;
        return editor;
    }

    // Only once: the row changes under an open editor (its state, other cells), its text stays.
    void setEditorData(QWidget* editor, const QModelIndex& index) const override
    {
        TTable* table = grid_->model_->table();
        if (!table || editor->property(FilledProperty).toBool())
            return;
        editor->setProperty(FilledProperty, true);
        try {
            static_cast<QLineEdit*>(editor)->setText(table->Fields(index.column())->EditText(table->CurrentRecord()));
        } catch (const std::exception&) {
            // An unreadable value is typed anew.
        }
    }

    void setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const override {}

    bool eventFilter(QObject* object, QEvent* event) override
    {
        if (object != grid_->editor_)
            return QStyledItemDelegate::eventFilter(object, event);
        if (grid_->editorEvent(event))
            return true;
        if (event->type() == QEvent::FocusOut)
            return false;
        return QStyledItemDelegate::eventFilter(object, event);
    }

private:
    static constexpr const char* FilledProperty = "orvaneFilled";
    TDBGrid* grid_;
};

TDBGrid::TDBGrid(QWidget* parent)
    : QTableView(parent)
    , rowScrollBar_(new QScrollBar(Qt::Vertical, this))
{
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::AnyKeyPressed | QAbstractItemView::EditKeyPressed | QAbstractItemView::DoubleClicked);
    setItemDelegate(new Delegate(this));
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

    // The row scroll bar takes the place of the view's own in the scroll area's frame, which
    // keeps room for it beside the cells.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    verticalScrollBar()->hide();
    addScrollBarWidget(rowScrollBar_, Qt::AlignTop);
    connect(rowScrollBar_, &QScrollBar::valueChanged, this, &TDBGrid::scrollRows);

    connect(qApp, &QApplication::focusChanged, this, &TDBGrid::focusLeft);
}

// QWidget's destructor gives the focus away, which would reach focusLeft on a grid that is
// already half destroyed.
TDBGrid::~TDBGrid()
{
    disconnect(qApp, &QApplication::focusChanged, this, &TDBGrid::focusLeft);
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

bool TDBGrid::EndEdit()
{
    if (!commitCell())
        return false;
    closeCell();
    if (TTable* table = model_ ? model_->table() : nullptr) {
        try {
            table->CheckBrowseMode();
        } catch (...) {
            TApplication::HandleException(std::current_exception());
            return false;
        }
    }
    return true;
}

// A click on a cell of another column and row enters the column first and then moves the
// table, as the grids this one stands in for do. Moving posts the record left.
void TDBGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    // The column counts as entered before the view reacts: its scrolling may lay the rows out
    // again, which places the cell by the selected column.
    const bool moved = !following_ && current.isValid() && !model_->restructuring();
    const bool entered = moved && current.column() != selectedColumn_;
    if (entered)
        selectedColumn_ = current.column();
    const qint64 row = moved ? model_->tableRow(current.row()) : 0;
    QTableView::currentChanged(current, previous);
    if (!moved)
        return;
    if (entered)
        emit ColEnter();
    if (TTable* table = model_->table()) {
        try {
            table->SetRecNo(row + 1);
        } catch (...) {
            showCurrent(); // back to the record the table still stands on
            TApplication::HandleException(std::current_exception());
        }
    }
}

// Moves up and down count in the table's rows from the current record, which may be off the
// screen; the window follows the move before the cell is entered.
QModelIndex TDBGrid::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers)
{
    const TTable* table = model_ ? model_->table() : nullptr;
    if (!table || table->RecNo() == 0)
        return QTableView::moveCursor(cursorAction, modifiers);
    const qint64 current = table->RecNo() - 1;
    const bool control = modifiers & Qt::ControlModifier;
    int column = selectedColumn_;
    qint64 row = current;
    switch (cursorAction) {
    case MoveUp:
        --row;
        break;
    case MoveDown:
        ++row;
        break;
    case MovePageUp:
        row -= fullRows();
        break;
    case MovePageDown:
        row += fullRows();
        break;
    case MoveHome:
    case MoveEnd:
        column = cursorAction == MoveHome ? 0 : model_->columnCount() - 1;
        if (control)
            row = cursorAction == MoveHome ? 0 : model_->tableRowCount() - 1;
        break;
    default:
        revealRow(current);
        return QTableView::moveCursor(cursorAction, modifiers);
    }
    row = std::clamp<qint64>(row, 0, model_->tableRowCount() - 1);
    revealRow(row);
    return model_->cell(row, column);
}

// The view lays its rows out for a window with no vertical scrolling of its own: every row it
// has starts on the screen.
void TDBGrid::updateGeometries()
{
    QTableView::updateGeometries();
    verticalScrollBar()->setRange(0, 0);
    if (model_ && layoutRows(model_->firstRow()))
        placeCurrentCell();
}

// The wheel turns the row scroll bar, three rows a notch as the desktop sets it.
// The rows of one picture come from one state of the table: another process's commit waits
// until the picture is painted, and one made before it is noticed here, so that rows kept
// from before it are read again.
void TDBGrid::paintEvent(QPaintEvent* event)
{
    std::optional<orvane::engine::Snapshot> state;
    if (TTable* table = model_ ? model_->table() : nullptr; table && table->Active()) {
        try {
            state.emplace(table->EngineTable().snapshot());
        } catch (const orvane::engine::EngineError&) {
            // a writer holds the table: its rows are painted as read, and read again later
        }
    }
    QTableView::paintEvent(event);
}

void TDBGrid::wheelEvent(QWheelEvent* event)
{
    if (event->angleDelta().y() != 0)
        QCoreApplication::sendEvent(rowScrollBar_, event);
    else
        QTableView::wheelEvent(event);
}

int TDBGrid::fullRows() const
{
    return std::max(1, viewport()->height() / std::max(1, verticalHeader()->defaultSectionSize()));
}

void TDBGrid::revealRow(qint64 row)
{
    const int full = fullRows();
    qint64 first = model_->firstRow();
    if (row < first)
        first = row;
    else if (row >= first + full)
        first = row - full + 1;
    showRows(first);
}

bool TDBGrid::layoutRows(qint64 first)
{
    const qint64 rows = model_->tableRowCount();
    const int full = fullRows();
    const qint64 lastFirst = std::max<qint64>(rows - full, 0);
    // A window at the table's end stays there when the screen gains or loses rows.
    if (first > 0 && first == rowScrollBar_->maximum())
        first = lastFirst;
    first = std::clamp<qint64>(first, 0, lastFirst);
    const int shown = model_->rowCount();
    const bool moved = first != model_->firstRow();
    model_->setWindow(first, full + 1);
    const QSignalBlocker quiet(rowScrollBar_);
    rowScrollBar_->setRange(0, static_cast<int>(std::min<qint64>(lastFirst, std::numeric_limits<int>::max())));
    rowScrollBar_->setPageStep(full);
    rowScrollBar_->setValue(static_cast<int>(std::min<qint64>(first, std::numeric_limits<int>::max())));
    return moved || shown != model_->rowCount();
}

void TDBGrid::placeCurrentCell()
{
    const TTable* table = model_->table();
    const QModelIndex cell = table ? model_->cell(table->RecNo() - 1, selectedColumn_) : QModelIndex();
    if (cell == currentIndex())
        return;
    QScopedValueRollback following(following_, true);
    if (cell.isValid())
        setCurrentIndex(cell);
    else
        selectionModel()->clear();
}

void TDBGrid::showRows(qint64 first)
{
    layoutRows(first);
    placeCurrentCell();
}

void TDBGrid::scrollRows(int first)
{
    if (editor_) {
        if (!commitCell()) {
            showRows(model_->firstRow());
            return;
        }
        closeCell();
    }
    showRows(first);
}

// Opening a cell editor puts the record in edit; a table that cannot be changed says why.
// F2, Enter and a double click keep the cell's text for changing it, typing replaces it.
bool TDBGrid::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event)
{
    TTable* table = model_ ? model_->table() : nullptr;
    const bool opening = table && state() != EditingState && (editTriggers() & trigger) && (model_->flags(index) & Qt::ItemIsEditable);
    if (opening) {
        try {
            table->Edit();
        } catch (...) {
            TApplication::HandleException(std::current_exception());
            return false;
        }
    }
    if (!QTableView::edit(index, trigger, event))
        return false;
    if (opening && trigger != AnyKeyPressed && editor_) {
        editor_->deselect();
        editor_->end(false);
    }
    return true;
}

void TDBGrid::keyPressEvent(QKeyEvent* event)
{
    TTable* table = model_ ? model_->table() : nullptr;
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    // Tab moves between the cells; with Ctrl it leaves the grid for the window's other
    // controls, as in Qt's own item views.
    if ((event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab) && modifiers.testFlag(Qt::ControlModifier)) {
        QWidget::focusNextPrevChild(event->key() == Qt::Key_Tab && !modifiers.testFlag(Qt::ShiftModifier));
        return;
    }
    if (!table) {
        QTableView::keyPressEvent(event);
        return;
    }
    const bool plain = modifiers == Qt::NoModifier;
    switch (event->key()) {
    case Qt::Key_Escape:
        if (table->State() == dsEdit || table->State() == dsInsert) {
            TApplication::Guarded([table] { table->Cancel(); });
            return;
        }
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (plain) {
            edit(currentIndex(), EditKeyPressed, event);
            return;
        }
        break;
    case Qt::Key_Insert:
        if (plain) {
            TApplication::Guarded([table] { table->Insert(); });
            return;
        }
        break;
    case Qt::Key_Delete:
        if (modifiers == Qt::ControlModifier) {
            deleteRecord();
            return;
        }
        break;
    case Qt::Key_Down:
        // Below the last record a new one begins, unless the last one is new and untouched.
        if (plain && table->RecNo() == model_->tableRowCount()) {
            if (table->CanModify() && (table->State() != dsInsert || table->Modified()))
                TApplication::Guarded([table] { table->Append(); });
            return;
        }
        break;
    case Qt::Key_Tab:
        moveToCell(1);
        return;
    case Qt::Key_Backtab:
        moveToCell(-1);
        return;
    default:
        break;
    }
    QTableView::keyPressEvent(event);
}

// Tab and Shift+Tab go on to the next or previous record at the ends of a row; past the last
// record a new one begins, as below it.
void TDBGrid::moveToCell(int step)
{
    TTable* table = model_->table();
    const int columns = model_->columnCount();
    if (table->RecNo() == 0 || columns == 0)
        return;
    qint64 row = table->RecNo() - 1;
    int column = selectedColumn_ + step;
    if (column >= columns)
        column = 0, ++row;
    else if (column < 0)
        column = columns - 1, --row;
    if (row < 0)
        return;
    if (row >= model_->tableRowCount()) {
        if (!table->CanModify() || (table->State() == dsInsert && !table->Modified()))
            return;
        TApplication::Guarded([table] { table->Append(); });
        row = table->RecNo() - 1;
    }
    revealRow(row);
    setCurrentIndex(model_->cell(row, column));
}

void TDBGrid::deleteRecord()
{
    TTable* table = model_ ? model_->table() : nullptr;
    if (!table || model_->tableRowCount() == 0)
        return;
    TApplication::Guarded([this, table] {
        // A table that cannot be changed says so without asking first.
        if (table->CanModify() && !askToDelete(this))
            return;
        closeCell();
        table->Delete();
    });
}

// A click outside the cell editor takes its text first; a refused text keeps it open.
void TDBGrid::mousePressEvent(QMouseEvent* event)
{
    if (editor_) {
        if (!commitCell())
            return;
        closeCell();
    }
    QTableView::mousePressEvent(event);
}

void TDBGrid::commitData(QWidget*)
{
    commitCell();
}

bool TDBGrid::commitCell()
{
    TTable* table = model_ ? model_->table() : nullptr;
    if (!editor_ || !table)
        return true;
    if (committing_)
        return false;
    QScopedValueRollback guard(committing_, true);
    TField* field = table->Fields(currentIndex().column());
    try {
        QString before;
        try {
            before = field->EditText(table->CurrentRecord());
        } catch (const std::exception&) {
            // an unreadable value is replaced by whatever was typed
        }
        if (editor_->text() != before)
            field->SetText(editor_->text());
        return true;
    } catch (...) {
        TApplication::HandleException(std::current_exception());
        if (editor_)
            editor_->setFocus();
        return false;
    }
}

void TDBGrid::closeCell()
{
    if (!editor_)
        return;
    QWidget* editor = editor_;
    editor_ = nullptr;
    closeEditor(editor, QAbstractItemDelegate::NoHint);
}

bool TDBGrid::editorEvent(QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        switch (key->key()) {
        case Qt::Key_Escape: // the cell as it was; a second Esc reaches the grid and the record
            closeCell();
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (commitCell())
                closeCell();
            return true;
        case Qt::Key_Delete:
            if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::ControlModifier)
                return false;
            deleteRecord();
            return true;
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
            if (commitCell()) {
                closeCell();
                QKeyEvent again(QEvent::KeyPress, key->key(), key->modifiers());
                keyPressEvent(&again);
            }
            return true;
        default:
            return false;
        }
    }
    if (event->type() == QEvent::FocusOut && !committing_) {
        // Another window's turn (a message box) keeps the editor; a click into the grid is
        // the grid's to handle. A shortcut's control (the find bar) keeps it too: the text is
        // taken when the record is left, as by a find, whose refusal then brings the keys
        // back here, rather than in the middle of the focus's move.
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        QWidget* now = QApplication::focusWidget();
        if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason || reason == Qt::ShortcutFocusReason || !now || now == this
            || isAncestorOf(now))
            return false;
        if (commitCell())
            closeCell();
    }
    return false;
}

// A new record nobody changed goes when the focus leaves the grid for another control.
void TDBGrid::focusLeft(QWidget* old, QWidget* now)
{
    TTable* table = model_ ? model_->table() : nullptr;
    if (!table || !old || (old != this && !isAncestorOf(old)) || !now || now == this || isAncestorOf(now) || now->window() != window())
        return;
    if (table->State() == dsInsert && !table->Modified())
        TApplication::Guarded([table] { table->Cancel(); });
}

// A newly opened table keeps the column the user had selected, as far as it has one.
void TDBGrid::tableReset()
{
    const TTable* table = model_ ? model_->table() : nullptr;
    if (!table)
        return;
    selectedColumn_ = std::clamp(selectedColumn_, 0, std::max(table->FieldCount() - 1, 0));
    // Widths come from the fields, not from the rows that happen to be on screen; every
    // title fits. Cell texts stand within the delegate's focus-frame margins.
    const int cellMargin = 2 * (style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1) + 2;
    const int titleMargin = 2 * style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, horizontalHeader()) + 2;
    const QFontMetrics cells(font()), titles(horizontalHeader()->font());
    for (int column = 0; column < table->FieldCount(); ++column) {
        const TField* field = table->Fields(column);
        setColumnWidth(column, std::max(cells.horizontalAdvance(field->WidthSample()) + cellMargin,
                                        titles.horizontalAdvance(field->FieldName()) + titleMargin));
    }
    showCurrent();
}

void TDBGrid::recordMoved()
{
    showCurrent();
}

// A current record on the screen, the partly visible last row included, keeps the window
// where it is; one off the screen is brought into full view.
void TDBGrid::showCurrent()
{
    const TTable* table = model_ ? model_->table() : nullptr;
    if (!table)
        return;
    const qint64 row = table->RecNo() - 1;
    if (model_->cell(row, 0).isValid() || row < 0)
        showRows(model_->firstRow());
    else
        revealRow(row);
    if (currentIndex().isValid())
        scrollTo(currentIndex());
}
