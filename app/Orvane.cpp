#include "app/DireZudurezo.h"
#include "app/Info.h"
#include "app/OrvaneMain.h"

#include "platform/Application.h"

#include <QTimer>

int main(int argc, char** argv)
{
    TApplication Application(argc, argv);
    Application.Initialize();
    Application.SetTitle(QStringLiteral("Orvane"));
    Application.CreateForm(OrvaneMainForm);
    Application.CreateForm(DireZudurezoForm);
    Application.CreateForm(InfoForm);
    OrvaneMainForm->winId(); // the main window's native window exists before anything is posted to it
    DireZudurezoForm->MainWindowHandle = OrvaneMainForm;
    // Once the loop runs, so that the window is shown before a password dialog asks over it.
    QTimer::singleShot(0, OrvaneMainForm, [] { OrvaneMainForm->OpenFromCommandLine(QCoreApplication::arguments()); });
    Application.Run();
    return 0;
}
