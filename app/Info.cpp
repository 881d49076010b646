#include "app/Info.h"

#include "app/Contact.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTextDocument>

TInfoForm* InfoForm = nullptr;

namespace {

const QStringList InfoLines = {
    QStringLiteral("Orvane " ORVANE_VERSION),
    QStringLiteral("for Linux"),
    QString(),
    QStringLiteral("Copyright \u00A9 2026 Orvane-Projekt"),
    QString(),
    QStringLiteral("Alle Rechte vorbehalten."),
    QString(),
    QStringLiteral("If you have any comments or suggestions"),
    QStringLiteral("please send a mail to"),
    QString(),
    QStringLiteral("     ") + QLatin1String(MailAddress),
    QString(),
    QString(),
    QStringLiteral("You can download the newest version of "),
    QStringLiteral("this program at"),
    QString(),
    QStringLiteral("     ") + QLatin1String(WebAddress),
};

} // namespace

TInfoForm::TInfoForm(QWidget* parent)
    : QDialog(parent)
{
    setupUi(this);
    // No border and no caption. It also stays on top: the always-on-top Blob window must never
    // cover this modal box, which would leave the program looking frozen.
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setWindowModality(Qt::ApplicationModal);
    QPalette palette = Memo1->palette();
    palette.setColor(QPalette::Base, palette.color(QPalette::Button));
    Memo1->setPalette(palette);
    Memo1->document()->setDocumentMargin(2); // a memo's narrow inner margin, so the lines fit
    Memo1->setPlainText(InfoLines.join(QLatin1Char('\n')));
    Memo1->setFocus();
}

void TInfoForm::showEvent(QShowEvent* event)
{
    if (!shownBefore_) {
        shownBefore_ = true;
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            move(screen->availableGeometry().center() - rect().center());
    }
    QDialog::showEvent(event);
    raise();
    activateWindow();
}
