/*
 * Asks for a table's password in a modal input dialog and turns the outcome into an optional text.
 */
#include "platform/PasswordDialog.h"

#include "platform/Dialogs.h"

#include <QApplication>
#include <QFileInfo>
#include <QLineEdit>

TPasswordDialog::TPasswordDialog(const QString& tableName, bool again, QWidget* parent)
    : QInputDialog(parent)
{
    setWindowTitle(QStringLiteral("Paßwort eingeben"));
    setInputMode(QInputDialog::TextInput);
    setTextEchoMode(QLineEdit::Password);
    // Only the file name is shown: /data/KUNDEN.DB appears as KUNDEN.DB.
    const QString prompt = QStringLiteral("Paßwort für %1:").arg(QFileInfo(tableName).fileName());
    setLabelText(again ? QStringLiteral("Das Paßwort war falsch.\n") + prompt : prompt);
    StayOnTop(*this);
    FitTitle(*this);
}

// The input dialog makes its buttons only as it is shown.
void TPasswordDialog::showEvent(QShowEvent* event)
{
    QInputDialog::showEvent(event);
    UseGermanButtons(*this);
}

std::optional<QString> TPasswordDialog::Ask(const QString& tableName, bool again)
{
    TPasswordDialog dialog(tableName, again, QApplication::activeWindow());
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    // An empty text confirmed by the user comes back as an empty string, which a caller can tell
    // from the nullopt of a cancelled dialog.
    return dialog.textValue();
}
