// orvane-screenshot WINDOW OUTPUT.png
//
// Starts the program's windows as the program does, picks the alias DEMO and opens a sample
// table from its folder as a user would through the open dialog, then saves what the screen
// shows of one window:
//   main  the main window with CUSTOMER.DB open, a cell of its second row selected;
//   blob  the Blob window showing the Graphic field "Bild" of BILDER.DB's second record;
//   info  the Info window;
//   menu  the Blob window with the hex view's context menu open, over BILDER.DB's second picture;
//   picture  the picture window showing BILDER.DB's fourth picture, the 64x64 emblem.
// Run it under a display, such as Xvfb in tools/screenshot.sh.

#include "app/BlobMenu.h"
#include "app/DireZudurezo.h"
#include "app/Info.h"
#include "app/OrvaneMain.h"

#include "app/PictureWindow.h"

#include "hexdump/HexDump.h"

#include "platform/Application.h"
#include "platform/OpenDialog.h"

#include <QDir>
#include <QEventLoop>
#include <QMenu>
#include <QScreen>
#include <QTimer>

#include <cstdio>

namespace {

// Lets the window system map, lay out and paint the windows.
void settle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool openSample(TOrvaneMainForm* form, const QString& tableFile)
{
    const int demo = form->AliasComboBox->findText(QStringLiteral("DEMO"));
    if (demo < 0) {
        std::fprintf(stderr, "orvane-screenshot: kein Alias DEMO (ORVANE_ENGINE_CONFIG gesetzt?)\n");
        return false;
    }
    form->AliasComboBox->setCurrentIndex(demo);
    emit form->AliasComboBox->activated(demo);
    form->OpenDialog->SetExecutor([&](QFileDialog& dialog) {
        dialog.selectFile(QDir(dialog.directory()).filePath(tableFile));
        return int(QDialog::Accepted);
    });
    form->OpenButton->click();
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    TApplication Application(argc, argv);
    const QStringList args = Application.arguments();
    const QStringList windows{QStringLiteral("main"), QStringLiteral("blob"), QStringLiteral("info"), QStringLiteral("menu"),
                              QStringLiteral("picture")};
    if (args.size() != 3 || !windows.contains(args.at(1))) {
        std::fprintf(stderr, "Aufruf: orvane-screenshot main|blob|info|menu|picture AUSGABE.png\n");
        return 2;
    }
    const QString window = args.at(1);
    const QString output = args.at(2);

    Application.Initialize();
    Application.SetTitle(QStringLiteral("Orvane"));
    Application.CreateForm(OrvaneMainForm);
    Application.CreateForm(DireZudurezoForm);
    Application.CreateForm(InfoForm);
    DireZudurezoForm->MainWindowHandle = OrvaneMainForm;
    TOrvaneMainForm* form = OrvaneMainForm;
    form->show();
    settle(300);

    QWidget* shown = form;
    QRect area; // of the screen, when more than one window shows
    if (window == QLatin1String("info")) {
        InfoForm->show();
        shown = InfoForm;
    } else {
        const bool blob = window != QLatin1String("main");
        if (!openSample(form, blob ? QStringLiteral("BILDER.DB") : QStringLiteral("CUSTOMER.DB")))
            return 1;
        // Second row: the current-record mark and the selected cell both show. The picture
        // window shows the fourth, the largest emblem.
        form->DBGrid->setCurrentIndex(form->DBGrid->model()->index(window == QLatin1String("picture") ? 3 : 1, blob ? 1 : 2));
        form->DBGrid->setFocus();
        if (blob) {
            form->BlobButton->click();
            shown = DireZudurezoForm;
        }
        TBlobMenu* menu = DireZudurezoForm->BlobMenu;
        if (window == QLatin1String("menu")) {
            settle(300);
            THexDump* view = DireZudurezoForm->HexDump;
            view->SetCurrentLine(2);
            emit view->customContextMenuRequested(QPoint(view->viewport()->width() / 3, 3 * view->LineHeight()));
            settle(300);
            area = DireZudurezoForm->frameGeometry().united(menu->Menu->geometry());
        } else if (window == QLatin1String("picture")) {
            menu->PictureAction->trigger();
            menu->PictureWindow->resize(240, 200);
            shown = menu->PictureWindow;
        }
    }

    settle(400);
    const QPixmap shot = area.isNull() ? shown->screen()->grabWindow(shown->winId())
                                       : shown->screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    if (!shot.save(output)) {
        std::fprintf(stderr, "orvane-screenshot: %s nicht schreibbar\n", qPrintable(output));
        return 1;
    }
    std::printf("%s: %s, %dx%d\n", qPrintable(output), qPrintable(form->Label1->text()), shot.width(), shot.height());
    return 0;
}
