#pragma once

#include "ui_DireZudurezo.h"

#include <QEvent>
#include <QWidget>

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

    void FormClose();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    bool shownBefore_ = false;
};

extern TDireZudurezoForm* DireZudurezoForm;
