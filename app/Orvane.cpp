#include "app/OrvaneMain.h"

#include "platform/Application.h"

int main(int argc, char** argv)
{
    TApplication Application(argc, argv);
    Application.Initialize();
    Application.SetTitle(QStringLiteral("Orvane"));
    Application.CreateForm(OrvaneMainForm);
    Application.Run();
    return 0;
}
