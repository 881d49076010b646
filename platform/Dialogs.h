#pragma once

#include <QMessageBox>

#include <optional>

class QLocale;

// The platform's own boxes (questions, errors, the password prompt) are German in every
// locale, their buttons included. Qt names standard buttons in the language of the catalogue
// it has loaded for the user's locale, so each of these boxes takes its German texts from here.
void UseGermanButtons(QWidget& dialog);

// Keeps `dialog` above every other window of the program while it is shown, the always-on-top
// Blob window included, which would otherwise hide its buttons; a covered modal box leaves the
// program looking frozen. Every dialog the program shows is made so before it is shown.
void StayOnTop(QWidget& dialog);

// Makes `dialog` at least as wide as its title needs in a window manager's title bar, beside
// the window's icon and buttons, so that the title is not cut. Called once the title is set.
void FitTitle(QWidget& dialog);

// Shows `text` in the platform's message box with `buttons` and returns the one chosen.
QMessageBox::StandardButton MessageDlg(QWidget* parent, QMessageBox::Icon icon, const QString& text,
                                       QMessageBox::StandardButtons buttons,
                                       QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);

// Asks for one line of text in a box titled `title` with the prompt `label`, starting with
// `value`; nothing when the user cancelled. The text comes back as typed, spaces included.
std::optional<QString> InputQuery(QWidget* parent, const QString& title, const QString& label, const QString& value = {});

// Loads Qt's own catalogue for `locale`, so that its dialogs (the file dialog) speak the
// user's language; it replaces the one loaded before. False when Qt has none for it.
bool LoadQtCatalogue(const QLocale& locale);
