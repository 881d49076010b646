#pragma once

#include "find/RecordScan.h"

#include <QObject>
#include <QProgressDialog>

// The progress of work that reads a whole table on the GUI thread (an export, a find, a
// filter, a sort), rather than on a worker with a table of its own: the engine's table is not
// thread-safe, and a second one would ask for an encrypted table's password again.
//
// The work calls callback() between slices of records: the window repaints, and once the
// work has taken `delay` milliseconds a window-modal progress dialog with a Cancel button
// shows, which keeps the user from changing the table meanwhile; until it shows, user input
// waits. The window stays open while the work runs, since closing it would close the table.
class TScanProgress : public QObject {
    Q_OBJECT
public:
    TScanProgress(QWidget* window, const QString& title, const QString& text, int delay);
    ~TScanProgress() override;

    // Returns false once the user cancelled.
    bool Report(qint64 done, qint64 total);
    ScanProgress callback();
    bool Cancelled() const { return dialog_.wasCanceled(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* window_;
    QProgressDialog dialog_;
};
