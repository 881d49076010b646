#include "app/DireZudurezo.h"
#include "app/Info.h"
#include "app/OrvaneMain.h"

#include "engine/EngineError.h"
#include "engine/storage/FileSystem.h"
#include "platform/Application.h"
#include "platform/Session.h"
#include "tools/common/CommandLine.h"

#include <QTimer>

#include <cstdio>

namespace {

constexpr orvane::tools::ProgramInfo Program{
    "orvane", "[TABELLE.db]",
    "Browse and edit the records of a Paradox table, with a hex dump window for its BLOB fields.",
    "TABELLE.db is opened at start. Qt's own options, such as -platform and -style, are taken as well.\n"};

} // namespace

int main(int argc, char** argv)
{
    orvane::engine::FileSystem::reportFileSizeLimitAsFullDisk();
    // Answered before the window system is touched, so that they work without a display.
    if (const auto done = orvane::tools::helpOrVersion(Program, argc, argv))
        return *done;
    TApplication Application(argc, argv);
    Application.Initialize();
    Application.SetTitle(QStringLiteral("Orvane"));
    // Before the main window lists the aliases. Without the file the list is only empty, so
    // the program starts all the same.
    try {
        TSession::WriteFirstConfiguration(QCoreApplication::applicationDirPath());
    } catch (const orvane::engine::EngineError& error) {
        std::fprintf(stderr, "orvane: %s\n", error.what());
    }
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
