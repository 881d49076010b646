// orvane-screenshot WINDOW OUTPUT.png
//
// Starts the program's windows as the program does, picks the alias DEMO and opens a sample
// table from its folder as a user would through the open dialog, then saves what the screen
// shows of one window:
//   main  the main window with CUSTOMER.DB open, a cell of its second row selected;
//   blob  the Blob window showing the Graphic field "Bild" of BILDER.DB's second record;
//   info  the Info window;
//   edit, insert, delete  the main window over a copy of CUSTOMER.DB: a name being typed into
//         the second record, a new record begun before it, and the question before deleting
//         it (the whole screen, as the question is a window of its own);
//   menu  the Blob window with the hex view's context menu open, over BILDER.DB's second picture;
//   shortblob  the Blob window showing BILDER.DB's smallest picture after the largest one was
//         scrolled to its end;
//   picture  the picture window showing BILDER.DB's fourth picture, the 64x64 emblem;
//   find  the main window at its form size, with the find bar on "straße" and the record it
//         found;
//   filter  the main window at its form size, filtered to the customers in Germany and sorted
//         by "Ort" descending, with the status bar's counts;
//   status  the status bar alone, of the filtered and sorted window;
//   openerror  the main window after a file that is no table failed to open, with the path
//         label's hint giving the reason;
//   export  the main window, widened, after CUSTOMER.DB was exported, the status bar telling it;
//   codepage  the main window with the grid's menu and its Code Page submenu open.
// Run it under a display, such as Xvfb in tools/screenshot.sh.

#include "app/BlobMenu.h"
#include "app/DireZudurezo.h"
#include "app/FindBar.h"
#include "app/GridMenu.h"
#include "app/Info.h"
#include "app/OrvaneMain.h"

#include "app/PictureWindow.h"

#include "hexdump/HexDump.h"

#include "platform/Application.h"
#include "platform/OpenDialog.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QHeaderView>
#include <QLineEdit>
#include <QFileInfo>
#include <QHelpEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <limits>

namespace {

// Lets the window system map, lay out and paint the windows.
void settle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Opens `tableFile` from the alias's folder, or, given `copyTo`, a copy of it made there, so
// that editing leaves the samples alone.
bool openSample(TOrvaneMainForm* form, const QString& tableFile, const QTemporaryDir* copyTo = nullptr)
{
    const int demo = form->AliasComboBox->findText(QStringLiteral("DEMO"));
    if (demo < 0) {
        std::fprintf(stderr, "orvane-screenshot: kein Alias DEMO (ORVANE_ENGINE_CONFIG gesetzt?)\n");
        return false;
    }
    form->AliasComboBox->setCurrentIndex(demo);
    emit form->AliasComboBox->activated(demo);
    form->OpenDialog->SetExecutor([&](QFileDialog& dialog) {
        QString chosen = QDir(dialog.directory()).filePath(tableFile);
        if (copyTo) {
            const QString base = QFileInfo(tableFile).completeBaseName();
            for (const QFileInfo& file : dialog.directory().entryInfoList({base + QStringLiteral(".*")}, QDir::Files))
                QFile::copy(file.filePath(), copyTo->filePath(file.fileName()));
            chosen = copyTo->filePath(tableFile);
        }
        dialog.selectFile(chosen);
        return int(QDialog::Accepted);
    });
    form->OpenButton->click();
    return true;
}

// Keys as the user types them, to the widget that has the focus in `window` (without a window
// manager, no window is ever active).
void press(QWidget* window, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = {})
{
    QKeyEvent event(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(window->focusWidget() ? window->focusWidget() : window, &event);
}

void type(QWidget* window, const QString& text)
{
    for (QChar c : text)
        press(window, Qt::Key_unknown, Qt::NoModifier, QString(c));
}

} // namespace

int main(int argc, char** argv)
{
    TApplication Application(argc, argv);
    const QStringList args = Application.arguments();
    const QStringList windows{QStringLiteral("main"), QStringLiteral("blob"), QStringLiteral("info"),
                              QStringLiteral("edit"), QStringLiteral("insert"), QStringLiteral("delete"),
                              QStringLiteral("menu"), QStringLiteral("picture"), QStringLiteral("find"),
                              QStringLiteral("filter"), QStringLiteral("status"), QStringLiteral("openerror"),
                              QStringLiteral("export"), QStringLiteral("codepage"), QStringLiteral("shortblob")};
    if (args.size() != 3 || !windows.contains(args.at(1))) {
        std::fprintf(stderr, "Aufruf: orvane-screenshot %s AUSGABE.png\n", qPrintable(windows.join(u'|')));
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
    QTemporaryDir copies;
    if (window == QLatin1String("info")) {
        InfoForm->show();
        shown = InfoForm;
    } else if (window == QLatin1String("openerror")) {
        // A file named like a table that is none, chosen in the open dialog.
        const QString broken = copies.filePath(QStringLiteral("KAPUTT.DB"));
        QFile file(broken);
        if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(3000, 'x')) != 3000)
            return 1;
        file.close();
        form->OpenDialog->SetExecutor([&](QFileDialog& dialog) {
            dialog.selectFile(broken);
            return int(QDialog::Accepted);
        });
        form->OpenButton->click();
        settle(300);
        // The mouse rests on the label.
        const QPoint at(20, form->Label1->height() / 2);
        QHelpEvent help(QEvent::ToolTip, at, form->Label1->mapToGlobal(at));
        QApplication::sendEvent(form->Label1, &help);
        settle(400);
        area = form->frameGeometry();
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->inherits("QTipLabel") && top->isVisible())
                area = area.united(top->geometry());
    } else if (QStringList{"export", "codepage"}.contains(window)) {
        // Room for the status bar's message panel, and for the Code Page submenu, on the screen.
        form->setGeometry(0, 0, 1010, 500);
        if (!openSample(form, QStringLiteral("CUSTOMER.DB")))
            return 1;
        form->DBGrid->setCurrentIndex(form->DBGrid->model()->index(1, 2));
        form->DBGrid->setFocus();
        auto* gridMenu = form->DBGrid->findChild<TGridMenu*>();
        if (window == QLatin1String("export")) {
            gridMenu->SaveDialog->SetExecutor([&](QFileDialog& dialog) {
                dialog.selectFile(copies.filePath(QStringLiteral("kunden.csv")));
                return int(QDialog::Accepted);
            });
            gridMenu->ExportAction->trigger();
        } else {
            emit form->DBGrid->customContextMenuRequested(QPoint(120, 60));
            settle(300);
            QMenu* menu = gridMenu->Menu;
            QAction* codePages = gridMenu->CodePageMenu->menuAction();
            menu->setActiveAction(codePages);
            gridMenu->CodePageMenu->popup(menu->mapToGlobal(menu->actionGeometry(codePages).topRight()));
            settle(300);
            area = form->frameGeometry().united(menu->geometry()).united(gridMenu->CodePageMenu->geometry());
        }
    } else if (QStringList{"find", "filter", "status"}.contains(window)) {
        if (!openSample(form, QStringLiteral("CUSTOMER.DB")))
            return 1;
        TFindBar* bar = form->FindBar;
        form->DBGrid->setCurrentIndex(form->DBGrid->model()->index(0, 4));
        form->DBGrid->setFocus();
        if (window == QLatin1String("find")) {
            form->FindAction->trigger(); // Ctrl+F, which a sent key event would not reach
            bar->ColumnBox->setCurrentIndex(0);
            type(form, QStringLiteral("straße"));
            press(form, Qt::Key_Return);
        } else {
            bar->show();
            bar->FilterColumnBox->setCurrentIndex(bar->FilterColumnBox->findText(QStringLiteral("Land")));
            bar->ComparisonBox->setCurrentIndex(static_cast<int>(Comparison::Equal));
            bar->FilterValueEdit->setText(QStringLiteral("Deutschland"));
            bar->ApplyFilterButton->click();
            QHeaderView* header = form->DBGrid->horizontalHeader();
            const int ort = bar->FilterColumnBox->findText(QStringLiteral("Ort"));
            emit header->sectionClicked(ort);
            emit header->sectionClicked(ort);
            form->DBGrid->setCurrentIndex(form->DBGrid->model()->index(2, ort));
            if (window == QLatin1String("status"))
                shown = form->StatusBar1;
        }
    } else if (window == QLatin1String("shortblob")) {
        if (!openSample(form, QStringLiteral("BILDER.DB")))
            return 1;
        form->BlobButton->click();
        shown = DireZudurezoForm;
        THexDump* view = DireZudurezoForm->HexDump;
        // The largest and the smallest picture, by the sizes the view is given.
        int largest = 0, smallest = 0, most = -1, least = std::numeric_limits<int>::max();
        for (int row = 0; row < form->DBGrid->model()->rowCount(); ++row) {
            form->DBGrid->setCurrentIndex(form->DBGrid->model()->index(row, 1));
            if (view->DataSize() > most)
                most = view->DataSize(), largest = row;
            if (view->DataSize() > 0 && view->DataSize() < least)
                least = view->DataSize(), smallest = row;
        }
        form->DBGrid->setCurrentIndex(form->DBGrid->model()->index(largest, 1));
        settle(300);
        QKeyEvent end(QEvent::KeyPress, Qt::Key_End, Qt::NoModifier);
        QApplication::sendEvent(view, &end);
        form->DBGrid->setCurrentIndex(form->DBGrid->model()->index(smallest, 1));
    } else if (QStringList{"main", "blob", "menu", "picture"}.contains(window)) {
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
            const QPoint at(view->viewport()->width() / 3, 3 * view->LineHeight());
            QContextMenuEvent opened(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
            QApplication::sendEvent(view->viewport(), &opened);
            settle(300);
            area = DireZudurezoForm->frameGeometry().united(menu->Menu->geometry());
        } else if (window == QLatin1String("picture")) {
            menu->PictureAction->trigger();
            menu->PictureWindow->resize(240, 200);
            shown = menu->PictureWindow;
        }
    } else {
        if (!openSample(form, QStringLiteral("CUSTOMER.DB"), &copies))
            return 1;
        form->DBGrid->setCurrentIndex(form->DBGrid->model()->index(1, 2));
        form->DBGrid->setFocus();
        if (window == QLatin1String("edit")) {
            type(form, QStringLiteral("Quinten"));
        } else if (window == QLatin1String("insert")) {
            press(form, Qt::Key_Insert);
            type(form, QStringLiteral("Neumann"));
        } else {
            // The question waits for an answer: the screen is saved while it does, then it is
            // cancelled and the record stays.
            int saved = 1;
            QTimer::singleShot(600, [&] {
                QWidget* box = QApplication::activeModalWidget();
                const QRect area = form->frameGeometry().united(box ? box->frameGeometry() : QRect());
                saved = form->screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).save(output) ? 0 : 1;
                if (box)
                    box->close();
            });
            press(form, Qt::Key_Delete, Qt::ControlModifier);
            std::printf("%s: %s\n", qPrintable(output), saved == 0 ? "saved" : "not saved");
            return saved;
        }
    }

    settle(400);
    if (shown->window() != shown) // a part of a window
        area = QRect(shown->mapToGlobal(QPoint(0, 0)), shown->size());
    const QPixmap shot = area.isNull() ? shown->screen()->grabWindow(shown->winId())
                                       : shown->screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    if (!shot.save(output)) {
        std::fprintf(stderr, "orvane-screenshot: %s nicht schreibbar\n", qPrintable(output));
        return 1;
    }
    std::printf("%s: %s, %dx%d\n", qPrintable(output), qPrintable(form->Label1->text()), shot.width(), shot.height());
    return 0;
}
