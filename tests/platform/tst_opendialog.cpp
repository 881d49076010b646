// TOpenDialog: the Qt file dialog it configures, what it hands back, and its filter, which
// must show Paradox tables whatever the case of their names.

#include "DialogDriver.h"

#include "platform/OpenDialog.h"

#include <QFileSystemModel>
#include <QImage>
#include <QMimeDatabase>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// Runs TOpenDialog on a temporary folder without a user. Each test that opens a dialog sets an
// executor, which gets the configured QFileDialog from Execute(), inspects or drives it and
// returns the dialog code. Execute() is true for Accepted and false for Rejected; afterwards the
// tests read Files() or what the executor noted in captured variables. The folder is shared, so
// what one test creates in it is there for the ones after it.
class OpenDialogTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        // Three spellings of the .db extension must pass the filter; notiz.txt and ARTIKEL.MB must
        // not. The files stay empty, as only their names matter.
        for (const char* name : {"kunden.db", "ARTIKEL.DB", "Lager.Db", "notiz.txt", "ARTIKEL.MB"}) {
            QFile file(dir_.filePath(QString::fromLatin1(name)));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
    }

    void filtersBecomeQtNameFilters()
    {
        QCOMPARE(TOpenDialog::NameFilters(QStringLiteral("Paradox Datenbankdateien|*.db")),
                 QStringList{QStringLiteral("Paradox Datenbankdateien (*.db)")});
        // Label and patterns alternate between the bars, so four parts give two filters, and the
        // semicolons within a pattern list become spaces.
        QCOMPARE(TOpenDialog::NameFilters(QStringLiteral("Tabellen|*.db;*.dbf|Alle|*")),
                 QStringList({QStringLiteral("Tabellen (*.db *.dbf)"), QStringLiteral("Alle (*)")}));
    }

    void theDialogShowsTablesInAnyCaseAndHandsBackThePath()
    {
        TOpenDialog dialog;
        dialog.Title = QStringLiteral("Open Database");
        dialog.Filter = QStringLiteral("Paradox Datenbankdateien|*.db");
        dialog.DefaultExt = QStringLiteral("*.db");
        dialog.InitialDir = dir_.path();
        QStringList shown;
        dialog.SetExecutor([&](QFileDialog& d) {
            // The checks sit in an inner lambda returning void, because a failing QCOMPARE or
            // QVERIFY does a plain return, which the executor with its int result could not
            // compile.
            [&] {
                QCOMPARE(d.windowTitle(), QStringLiteral("Open Database"));
                QCOMPARE(d.directory().absolutePath(), QDir(dir_.path()).absolutePath());
                // AnyFile lets a name through that does not exist yet.
                QCOMPARE(d.fileMode(), QFileDialog::AnyFile);
                QCOMPARE(d.acceptMode(), QFileDialog::AcceptOpen);
                // Qt's own widgets are needed here: a native dialog would give no file system
                // model to find and read below.
                QVERIFY(d.testOption(QFileDialog::DontUseNativeDialog));
                QCOMPARE(d.defaultSuffix(), QStringLiteral("db"));
                auto* model = d.findChild<QFileSystemModel*>();
                QVERIFY(model);
                QSignalSpy loaded(model, &QFileSystemModel::directoryLoaded);
                d.show();
                // The folder may be loaded before the wait begins, and the signal would then not
                // come again; rows already present count as loaded too.
                QVERIFY(loaded.wait(5000) || model->rowCount(model->index(dir_.path())) > 0);
                const QModelIndex root = model->index(dir_.path());
                // The model fills in the background, so the count is polled. Subfolders normally
                // pass name filters and would add rows, so the tests creating them must stay below
                // this one: Qt Test runs slots in the order declared.
                QTRY_COMPARE(model->rowCount(root), 3);
                for (int r = 0; r < model->rowCount(root); ++r)
                    shown << model->index(r, 0, root).data().toString();
                d.hide(); // as a user would have typed the name
                d.selectFile(QStringLiteral("ARTIKEL.DB"));
            }();
            return int(QDialog::Accepted);
        });
        QVERIFY(dialog.Execute());
        // The order of the model's rows does not matter here. The sort is case-sensitive, which
        // puts "kunden.db" behind the capitals.
        shown.sort();
        QCOMPARE(shown, QStringList({"ARTIKEL.DB", "Lager.Db", "kunden.db"}));
        QCOMPARE(dialog.Files(), QStringList{dir_.filePath(QStringLiteral("ARTIKEL.DB"))});
    }

    void aTypedNameNeedNotExistAndGetsTheDefaultExtension()
    {
        TOpenDialog dialog;
        dialog.DefaultExt = QStringLiteral("*.db");
        dialog.InitialDir = dir_.path();
        // "neu" has no extension and no file; the default suffix "db", taken from "*.db", makes it
        // neu.db.
        dialog.SetExecutor([](QFileDialog& d) {
            d.selectFile(QStringLiteral("neu"));
            return int(QDialog::Accepted);
        });
        QVERIFY(dialog.Execute());
        QCOMPARE(dialog.Files(), QStringList{dir_.filePath(QStringLiteral("neu.db"))});
    }

    void cancellingKeepsTheLastChoice()
    {
        TOpenDialog dialog;
        dialog.InitialDir = dir_.path();
        dialog.SetExecutor([](QFileDialog& d) {
            d.selectFile(QStringLiteral("kunden.db"));
            return int(QDialog::Accepted);
        });
        QVERIFY(dialog.Execute());
        // The same dialog runs again with another file selected but rejected, so Files() must
        // still give kunden.db from the first run.
        dialog.SetExecutor([](QFileDialog& d) {
            d.selectFile(QStringLiteral("Lager.Db"));
            return int(QDialog::Rejected);
        });
        QVERIFY(!dialog.Execute());
        QCOMPARE(dialog.Files(), QStringList{dir_.filePath(QStringLiteral("kunden.db"))});
    }

    // The dialog's types and icons come from names, never from contents: reading a file can
    // block for good (/proc/kmsg as root). A picture without an extension is no picture here.
    void theDialogNeverReadsTheFilesItLists()
    {
        const QString folder = dir_.filePath(QStringLiteral("ungelesen"));
        QVERIFY(QDir().mkpath(folder));
        QImage picture(4, 4, QImage::Format_RGB32);
        picture.fill(Qt::red);
        // The format is named because "bild" has no extension from which QImage could tell it.
        QVERIFY(picture.save(QDir(folder).filePath(QStringLiteral("bild")), "PNG"));
        QVERIFY(picture.save(QDir(folder).filePath(QStringLiteral("bild.png")), "PNG"));
        const QMimeDatabase mimeTypes;
        // The counter-check: looking at the contents does recognise "bild" as PNG. If the dialog
        // shows it as unknown, it went by the name.
        QCOMPARE(mimeTypes.mimeTypeForFile(QDir(folder).filePath(QStringLiteral("bild"))).name(), QStringLiteral("image/png"));

        TOpenDialog dialog;
        dialog.InitialDir = folder;
        QMap<QString, QString> types;
        dialog.SetExecutor([&](QFileDialog& d) {
            auto* model = d.findChild<QFileSystemModel*>();
            [&] {
                QVERIFY(model);
                d.show();
                const QModelIndex root = model->index(folder);
                QTRY_COMPARE(model->rowCount(root), 2);
                // The type column may be filled later than the names, so each row is waited for
                // before it is read.
                for (int r = 0; r < 2; ++r)
                    QTRY_VERIFY(!model->index(r, 2, root).data().toString().isEmpty());
                for (int r = 0; r < 2; ++r)
                    types[model->index(r, 0, root).data().toString()] = model->index(r, 2, root).data().toString();
            }();
            return int(QDialog::Rejected);
        });
        QVERIFY(!dialog.Execute());
        // The expected texts come from the MIME database as well, so they hold in whatever
        // language it answers.
        QCOMPARE(types.value(QStringLiteral("bild.png")), mimeTypes.mimeTypeForName(QStringLiteral("image/png")).comment());
        QCOMPARE(types.value(QStringLiteral("bild")), mimeTypes.mimeTypeForName(QStringLiteral("application/octet-stream")).comment());
    }

    // Qt's dialogs start where the last one was, when given no folder; this one in the
    // working folder, so that one dialog's folder never leaks into another's.
    void withoutAFolderTheDialogStartsInTheWorkingFolder()
    {
        const QString elsewhere = dir_.filePath(QStringLiteral("anderswo"));
        QVERIFY(QDir().mkpath(elsewhere));
        // Were both folders the same, the last comparison could not tell a leaked folder from the
        // right one.
        QVERIFY(QDir::currentPath() != QDir(elsewhere).absolutePath());
        TSaveDialog save;
        save.InitialDir = elsewhere;
        // Accepting a file in the other folder gives Qt a last folder that the next dialog could
        // wrongly start in.
        save.SetExecutor([&](QFileDialog& d) { return DialogDriver::acceptFile(d, QDir(elsewhere).filePath(QStringLiteral("x.bin"))); });
        QVERIFY(save.Execute());

        TOpenDialog open;
        QString startedIn;
        open.SetExecutor([&](QFileDialog& d) {
            startedIn = d.directory().absolutePath();
            return int(QDialog::Rejected);
        });
        QVERIFY(!open.Execute());
        QCOMPARE(startedIn, QDir::currentPath());
    }

private:
    QTemporaryDir dir_;
};

// QTEST_MAIN creates the QApplication that the dialog widgets need.
QTEST_MAIN(OpenDialogTest)
#include "tst_opendialog.moc"
