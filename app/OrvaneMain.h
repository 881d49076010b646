#pragma once

#include "ui_OrvaneMain.h"

#include "platform/MemoryStream.h"

#include <QWidget>

#include <array>
#include <memory>

class QAction;
class QMimeData;
class TDataSource;
class THeaderSort;
class TBlobField;
class TOpenDialog;
class TTable;

// The main window: the alias list presets the folder of the open dialog, the chosen table
// opens by its path, and the grid shows its records. It keeps a copy of the selected BLOB field
// of the current record for the Blob window's hex view.
//
// Ctrl+F opens the find bar under the grid (F3 and Shift+F3 find on), a click on a column's
// title sorts the view by it, Ctrl+J or a click on the record panel of the status bar goes to
// a record by its number. The status bar tells the current record and the filter. Every
// button has a key as well; Ctrl+Tab leaves the grid for the window's other controls.
class TOrvaneMainForm : public QWidget, public Ui::TOrvaneMainForm {
    Q_OBJECT
public:
    explicit TOrvaneMainForm(QWidget* parent = nullptr);
    ~TOrvaneMainForm() override;

    TTable* Table;
    TDataSource* DataSource;
    TOpenDialog* OpenDialog;
    // The bytes the Blob window shows; the view only borrows them.
    std::unique_ptr<TMemoryStream> BlobCopy;
    THeaderSort* HeaderSort;
    QAction* FindAction;
    QAction* FindNextAction;
    QAction* FindPreviousAction;
    QAction* GoToRecordAction;
    // The buttons' and the alias list's keys: Ctrl+O, Alt+A (opens the list), Ctrl+B, F1.
    QAction* OpenAction;
    QAction* AliasAction;
    QAction* BlobAction;
    QAction* InfoAction;

    void FormCreate();
    void FormClose();
    void AliasComboBoxChange();
    void OpenButtonClick();
    // Where a failed open is told: in Label1, with the engine's reason in its hint; and in the
    // error box as well when the user did not pick the file in this window.
    enum class TOpenReport { Label, LabelAndBox };
    // Opens the table at `path` in place of the open one, as the open button does once a file
    // is chosen: a record being edited is posted first; when the user cancels the new table's
    // password prompt, the open table stays as it was; a table that fails to open leaves its
    // path in Label1's error text.
    void OpenTableFile(const QString& path, TOpenReport report = TOpenReport::Label);
    // The table named by the program's first argument, if any (`arguments` as from
    // QCoreApplication::arguments(), the program's name first).
    void OpenFromCommandLine(const QStringList& arguments);
    void InfoButtonClick();
    void BlobButtonClick();
    void TableAfterScroll(TTable* DataSet);
    void DBGridColEnter();
    void ShowSelectedBlob();
    void WMBlobWindowClosed();
    // Asks for a record number of the view and moves there; a text that is no such number
    // goes to the error box.
    void GoToRecordClick();
    // The record panel's "Datensatz N von M", and the filter's count in the message panel.
    void ShowRecordStatus();
    // What a find or an export reports, in the message panel until the next move, followed by
    // the filter's count while one is in force.
    void ShowMessage(const QString& text);

    // Label1's tooltip: the open table's whole path and why it cannot be changed, or why the
    // table named last failed to open.
    QString Label1Hint();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Gives the record and message panels the width their texts need, which the fixed panels
    // give up in proportion to their widths.
    void fitStatusPanels();
    // Hands the Blob window, if there is one, `field`'s content in BlobCopy, or no BLOB.
    void ShowInBlobWindow(TBlobField* field);
    void showInMessagePanel(const QString& text);
    // "N von M Datensätzen (gefiltert)" while a filter is in force, else empty.
    QString filterStatus() const;
    // The one local table file a drag carries, or an empty string if it carries anything else.
    static QString DroppedTable(const QMimeData* data);

    // Label1's error text and the engine's reason below it, while the table named last failed
    // to open.
    QString openError_;
    // The widths of StatusPanel0..2 as the form defines them, which they have while the
    // window leaves the record and message panels room enough.
    std::array<int, 3> panelWidths_;
};

extern TOrvaneMainForm* OrvaneMainForm;
