#pragma once

// What the application's tests do to the main window as a user would, and their common main().

#include "platform/Application.h"

#include <QString>
#include <QTest>

class TOrvaneMainForm;

// Makes the windows as the program starts them (main window, Blob window, Info window, then
// the Blob window's handle to the main window) and shows the main window.
void startProgramWindows();

// Opens `file` through the main window's open button, its file dialog answered with the file.
void openThroughDialog(TOrvaneMainForm* form, const QString& file);

// Clicks the cell of table row `row` (0-based) and column `column` into the grid's current cell,
// scrolling the grid to it first, and checks that the table followed.
void clickCell(TOrvaneMainForm* form, int row, int column);

// The application as the program sets it up, running the test object `TestClass`.
#define ORVANE_APP_TEST_MAIN(TestClass)                                                            \
    int main(int argc, char** argv)                                                                \
    {                                                                                              \
        TApplication application(argc, argv);                                                      \
        application.Initialize();                                                                  \
        application.SetTitle(QStringLiteral("Orvane"));                                            \
        TestClass test;                                                                            \
        return QTest::qExec(&test, argc, argv);                                                    \
    }
