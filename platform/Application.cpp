#include "platform/Application.h"

#include "platform/Dialogs.h"

#include <QFont>
#include <QLocale>

TApplication::TApplication(int& argc, char** argv)
    : QApplication(argc, argv)
{
}

TApplication::~TApplication()
{
    for (auto it = forms_.rbegin(); it != forms_.rend(); ++it)
        delete it->data();
}

void TApplication::Initialize()
{
    LoadQtCatalogue(QLocale());
    // DejaVu Sans at 8 points has MS Sans Serif's line height of 13 pixels, so that texts fit
    // the labels laid out for it (fonts of Arial's widths have taller lines here); its condensed
    // cut comes closest to MS Sans Serif's narrow letters, which the Info window's lines need.
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                               {QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("DejaVu Sans")});
}

// The display name, which Qt's windows and boxes show, falls back to this name. Setting it as
// well would make Qt add " — Orvane" to the caption of every other window on X11.
void TApplication::SetTitle(const QString& title)
{
    setApplicationName(title);
}

int TApplication::Run()
{
    if (!forms_.empty() && forms_.front())
        forms_.front()->show();
    return exec();
}

void TApplication::HandleException(std::exception_ptr exception)
{
    QString message;
    try {
        std::rethrow_exception(exception);
    } catch (const std::exception& e) {
        message = QString::fromUtf8(e.what());
    } catch (...) {
        message = QStringLiteral("Unbekannter Fehler");
    }
    MessageDlg(activeWindow(), QMessageBox::Critical, message, QMessageBox::Ok);
}

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        HandleException(std::current_exception());
        return false;
    }
}
