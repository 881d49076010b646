#pragma once

#include <QObject>
#include <QStringList>
#include <QTimer>

#include <functional>

class QFileDialog;
class QWidget;

// Stands in for the user at modal dialogs: every dialog that opens while the driver lives is
// handed to `answer`, which must close it (accept, reject, click a button). What the dialogs
// showed is kept for the test to check.
class DialogDriver : public QObject {
    Q_OBJECT
public:
    using Answer = std::function<void(QWidget* dialog)>;

    explicit DialogDriver(Answer answer);

    struct Seen {
        QString className;
        QString title;
        QString text; // a message box's text, an input dialog's label
    };
    const QList<Seen>& seen() const { return seen_; }

    // Answers that fit the dialogs of this program.
    static Answer acceptMessageBox();
    static Answer typePassword(const QString& password);
    static Answer cancel();
    // Types `passwords` into the dialogs one after the other; an empty one, and every dialog
    // after the last, is cancelled.
    static Answer typePasswords(const QStringList& passwords);

    // Chooses `file` in a file dialog and confirms it as the user's click does, so that Qt
    // notes its folder as the one visited last; returns the dialog's result.
    static int acceptFile(QFileDialog& dialog, const QString& file);

private:
    void poll();

    Answer answer_;
    QTimer timer_;
    QList<Seen> seen_;
};
