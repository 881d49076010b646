#pragma once

#include <QPointer>
#include <QTableView>

class QLineEdit;
class QScrollBar;
class TDataSource;
class TDBGridModel;
class TField;

// A grid that shows every field of its data source's table as a column, titled with the
// field's name, and every record as a row; the vertical header marks the current record.
// Moving the current row moves the table's current record and the other way round.
//
// The grid's rows are a window onto the table's (see TDBGridModel): the rows on screen and
// one partly visible below them. Its scroll bar counts the table's rows and moves the window;
// scrolling alone leaves the current record where it is, even off the screen, and the next
// move by keyboard starts from it.
//
// Cells are edited as in the data-aware grids this one stands in for: typing replaces a cell's
// text, F2 and Enter edit it; Esc reverts the cell and a second Esc the record; moving to
// another record posts; Insert adds a record before the current one, Down on the last record
// appends one, Ctrl+Delete deletes after asking; a new record nobody changed goes away when
// the focus leaves the grid. Failures go to the error box, and what was typed stays. Ctrl+Tab
// and Ctrl+Shift+Tab leave the grid for the next or previous control of the window.
class TDBGrid : public QTableView {
    Q_OBJECT
public:
    explicit TDBGrid(QWidget* parent = nullptr);
    ~TDBGrid() override;

    TDataSource* DataSource() const { return dataSource_; }
    void SetDataSource(TDataSource* dataSource);

    // The field of the current column; nullptr while no table is open.
    TField* SelectedField() const;

    TDBGridModel* gridModel() const { return model_; }
    // The scroll bar over all the table's rows; the view's own vertical one stays hidden.
    QScrollBar* rowScrollBar() const { return rowScrollBar_; }
    // Rows that fit the screen in full.
    int fullRows() const;
    // Moves the window as little as it takes for table row `row` to be seen in full.
    void revealRow(qint64 row);

    // Takes the open cell editor's text into the record and posts the record (an untouched
    // new one goes away). False when that failed: the error box has said why, and the editor,
    // the record and its state are as they were.
    bool EndEdit();

    // The question before a record is deleted.
    static constexpr const char* DeleteQuestion = "Datensatz löschen?";

signals:
    // The user entered another column.
    void ColEnter();

protected:
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    void updateGeometries() override;
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void commitData(QWidget* editor) override;

private:
    class Delegate;

    void tableReset();
    void recordMoved();
    // The current record's cell, in the window if it is not there yet.
    void showCurrent();
    // Shows the table's rows from `first` on, as many as fit, and the current record's cell
    // if it is among them.
    void showRows(qint64 first);
    // The window and the scroll bar alone; true when the window now shows other rows.
    bool layoutRows(qint64 first);
    void placeCurrentCell();
    // The scroll bar moved: a cell being edited keeps its text in the record first.
    void scrollRows(int first);
    // The open editor's text into the current record; false after the error box.
    bool commitCell();
    void closeCell();
    // Keys and focus changes of the cell editor that decide where its text goes.
    bool editorEvent(QEvent* event);
    void focusLeft(QWidget* old, QWidget* now);
    void moveToCell(int step);
    void deleteRecord();

    TDataSource* dataSource_ = nullptr;
    TDBGridModel* model_ = nullptr;
    QPointer<QLineEdit> editor_;
    QScrollBar* rowScrollBar_;
    int selectedColumn_ = 0;
    bool following_ = false;  // true while the grid follows the table rather than leading it
    bool committing_ = false; // true while a cell's text is being set, error box included
};
