// mime_probe FILE...
// Prints for each file the type Qt's MIME database gives it by name and content, as a file
// manager asks, and by content alone: "BY_FILE<TAB>BY_CONTENT<TAB>FILE".

#include <QCoreApplication>
#include <QMimeDatabase>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QMimeDatabase types;
    for (const QString& file : QCoreApplication::arguments().mid(1)) {
        std::printf("%s\t%s\t%s\n", qPrintable(types.mimeTypeForFile(file).name()),
                    qPrintable(types.mimeTypeForFile(file, QMimeDatabase::MatchContent).name()), qPrintable(file));
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
