// orvane-screenshot OUTPUT.png [TABLE]
//
// Starts the main window as the program does, picks the alias DEMO, opens TABLE (default
// CUSTOMER.DB) from its folder as a user would through the open dialog, and saves what the
// screen shows of the window. Run it under a display, such as Xvfb in tools/screenshot.sh.

#include "app/OrvaneMain.h"

#include "platform/Application.h"
#include "platform/OpenDialog.h"

#include <QDir>
#include <QEventLoop>
#include <QScreen>
#include <QTimer>

#include <cstdio>

namespace {

// Lets the window system map, lay out and paint the window.
void settle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

int main(int argc, char** argv)
{
    TApplication Application(argc, argv);
    const QStringList args = Application.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "Aufruf: orvane-screenshot AUSGABE.png [TABELLE]\n");
        return 2;
    }
    const QString output = args.at(1);
    const QString tableFile = args.size() > 2 ? args.at(2) : QStringLiteral("CUSTOMER.DB");

    Application.Initialize();
    Application.SetTitle(QStringLiteral("Orvane"));
    Application.CreateForm(OrvaneMainForm);
    TOrvaneMainForm* form = OrvaneMainForm;
    form->show();
    settle(300);

    const int demo = form->AliasComboBox->findText(QStringLiteral("DEMO"));
    if (demo < 0) {
        std::fprintf(stderr, "orvane-screenshot: kein Alias DEMO (ORVANE_ENGINE_CONFIG gesetzt?)\n");
        return 1;
    }
    form->AliasComboBox->setCurrentIndex(demo);
    emit form->AliasComboBox->activated(demo);

    form->OpenDialog->SetExecutor([&](QFileDialog& dialog) {
        dialog.selectFile(QDir(dialog.directory()).filePath(tableFile));
        return int(QDialog::Accepted);
    });
    form->OpenButton->click();
    // Second row, third column: the current-record mark and the selected cell both show.
    form->DBGrid->setCurrentIndex(form->DBGrid->model()->index(1, 2));
    form->DBGrid->setFocus();

    settle(300);
    const QPixmap shot = form->screen()->grabWindow(form->winId());
    if (!shot.save(output)) {
        std::fprintf(stderr, "orvane-screenshot: %s nicht schreibbar\n", qPrintable(output));
        return 1;
    }
    std::printf("%s: %s, %dx%d\n", qPrintable(output), qPrintable(form->Label1->text()), shot.width(), shot.height());
    return 0;
}
