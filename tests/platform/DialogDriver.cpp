/*
 * Polls for the active modal dialog on a timer, which keeps firing inside the event loop of a
 * dialog's exec() while the test itself is blocked there. Each visible dialog found is noted, then
 * passed to the answer function, one of the closures built here or the test's own.
 */
#include "DialogDriver.h"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>

DialogDriver::DialogDriver(Answer answer)
    : answer_(std::move(answer))
{
    connect(&timer_, &QTimer::timeout, this, &DialogDriver::poll);
    timer_.start(5);
}

void DialogDriver::poll()
{
    QWidget* dialog = QApplication::activeModalWidget();
    if (!dialog || !dialog->isVisible())
        return;
    Seen seen{QString::fromLatin1(dialog->metaObject()->className()), dialog->windowTitle(), {}};
    if (auto* box = qobject_cast<QMessageBox*>(dialog))
        seen.text = box->text();
    else if (auto* input = qobject_cast<QInputDialog*>(dialog))
        seen.text = input->labelText();
    // Noted before the answer runs, since that closes the dialog. A dialog left open would be
    // noted again at the next tick.
    seen_ << seen;
    answer_(dialog);
}

DialogDriver::Answer DialogDriver::acceptMessageBox()
{
    return [](QWidget* dialog) {
        if (auto* box = qobject_cast<QMessageBox*>(dialog))
            box->accept();
        else
            dialog->close();
    };
}

DialogDriver::Answer DialogDriver::typePassword(const QString& password)
{
    return [password](QWidget* dialog) {
        auto* input = qobject_cast<QInputDialog*>(dialog);
        // An unexpected kind of dialog is closed rather than left to block the test.
        if (!input) {
            dialog->close();
            return;
        }
        input->setTextValue(password);
        input->accept();
    };
}

DialogDriver::Answer DialogDriver::cancel()
{
    return [](QWidget* dialog) {
        if (auto* d = qobject_cast<QDialog*>(dialog))
            d->reject();
        else
            dialog->close();
    };
}

DialogDriver::Answer DialogDriver::typePasswords(const QStringList& passwords)
{
    // The position lives in the closure, hence `mutable`. Past the end value() gives an empty
    // string, which cancels.
    return [passwords, next = qsizetype(0)](QWidget* dialog) mutable {
        const QString password = passwords.value(next++);
        (password.isEmpty() ? cancel() : typePassword(password))(dialog);
    };
}

int DialogDriver::acceptFile(QFileDialog& dialog, const QString& file)
{
    dialog.selectFile(file);
    // accept() is protected in QFileDialog, so it is invoked by name.
    QMetaObject::invokeMethod(&dialog, "accept");
    return dialog.result();
}
