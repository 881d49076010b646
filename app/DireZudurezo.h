#pragma once

#include "ui_DireZudurezo.h"

#include <QEvent>
#include <QPointer>
#include <QWidget>

class TBlobField;
class TBlobMenu;
class TMemoryStream;
class TTable;

// Posted to the main window when the user closes the Blob window, so that it releases its
// Blob button once the window is hidden.
inline constexpr QEvent::Type WM_BLOBWINDOWCLOSED = static_cast<QEvent::Type>(0x0401);

// The Blob window: a small always-on-top tool window whose hex view shows the BLOB that the
// main window copied last. Closing it only hides it; it keeps its view and position.
class TDireZudurezoForm : public QWidget, public Ui::TDireZudurezoForm {
    Q_OBJECT
public:
    explicit TDireZudurezoForm(QWidget* parent = nullptr);

    // Where the closing notice goes: the main window.
    QObject* MainWindowHandle = nullptr;
    // The hex view's context menu and the window's shortcuts.
    TBlobMenu* BlobMenu;

    void FormClose();

    // Shows `copy`, the content of `field` in its table's current record; the view borrows the
    // copy's memory. Without a field the view is empty.
    void ShowBlob(TBlobField* field, const TMemoryStream* copy);
    // The field whose content the view shows, as long as its table is open; else nullptr.
    TBlobField* BlobField() const;

signals:
    // The view shows another BLOB, or none.
    void BlobChanged();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // The character column reads the bytes in the code page the table's text is shown in.
    void showCodePage();

    bool shownBefore_ = false;
    // By table and index: choosing another code page makes the table's fields anew.
    QPointer<TTable> table_;
    int field_ = -1;
};

extern TDireZudurezoForm* DireZudurezoForm;
