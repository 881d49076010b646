/*
 * Creates the program's windows and drives the main one for the tests: opens a table by answering
 * the file dialog in code, and moves the grid to a cell. startProgramWindows has to run first,
 * since it creates the forms that the other two work on.
 */
#include "MainWindowDriver.h"

#include "app/DireZudurezo.h"
#include "app/Info.h"
#include "app/OrvaneMain.h"

#include "platform/DBGrid.h"
#include "platform/DBGridModel.h"
#include "platform/OpenDialog.h"
#include "platform/Table.h"

#include <QFileDialog>

void startProgramWindows()
{
    auto* application = static_cast<TApplication*>(qApp);
    application->CreateForm(OrvaneMainForm);
    application->CreateForm(DireZudurezoForm);
    application->CreateForm(InfoForm);
    // Asking for winId makes Qt create the native window before the form is handed over as a
    // handle.
    OrvaneMainForm->winId();
    DireZudurezoForm->MainWindowHandle = OrvaneMainForm;
    OrvaneMainForm->show();
    QVERIFY(QTest::qWaitForWindowExposed(OrvaneMainForm));
}

void openThroughDialog(TOrvaneMainForm* form, const QString& file)
{
    form->OpenDialog->SetExecutor([file](QFileDialog& dialog) {
        dialog.selectFile(file);
        return int(QDialog::Accepted);
    });
    QTest::mouseClick(form->OpenButton, Qt::LeftButton);
}

void clickCell(TOrvaneMainForm* form, int row, int column)
{
    TDBGrid* grid = form->DBGrid;
    grid->revealRow(row);
    const QModelIndex cell = grid->gridModel()->cell(row, column);
    QVERIFY(cell.isValid());
    grid->setCurrentIndex(cell);
    // Grid rows count from 0 and RecNo from 1: row 3 must make record 4 current.
    QCOMPARE(form->Table->RecNo(), row + 1);
}
