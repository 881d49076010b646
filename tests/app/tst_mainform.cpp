// The program's start and its main window: the application object, the window definition, the
// alias list and the dialog folder it presets, opening tables, and the error box.

#include "DialogDriver.h"
#include "MainWindowDriver.h"

#include "app/FindBar.h"
#include "app/OrvaneMain.h"
#include "app/PathLabel.h"

#include "platform/Application.h"
#include "platform/DBGridModel.h"
#include "platform/OpenDialog.h"
#include "platform/Table.h"

#include "engine/alias/AliasConfig.h"
#include "engine/EngineError.h"
#include "engine/writer/TableWriter.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHelpEvent>
#include <QLayout>
#include <QLineEdit>
#include <QMimeData>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>

using namespace orvane::engine;

namespace {

// Qt's qApp is typed as the plain application class, so the cast gives the tests CreateForm and
// Run. It is an unchecked static cast and relies on the running application being a TApplication.
TApplication* application()
{
    return static_cast<TApplication*>(qApp);
}

// A widget whose own event handler fails, as a stand-in for any window's.
class FailingWidget : public QWidget {
public:
    // QEvent::User is the first number Qt leaves to programs, so Qt itself sends no event of this
    // type and the widget fails when a test asks for it, not on show or paint.
    static constexpr QEvent::Type Failing = QEvent::User;

protected:
    bool event(QEvent* event) override
    {
        // The exception leaves the handler while Qt is still delivering the event, so it travels
        // up through the application object's notify, the place where a failure from any widget
        // can be caught.
        if (event->type() == Failing)
            throw EngineError(ErrorKind::Io, "Ereignis gescheitert");
        return QWidget::event(event);
    }
};

} // namespace

// Drives the real main window through its public controls and checks what a user would see. The
// tables are written once into a temporary folder and shared by all tests, while each test gets a
// fresh alias configuration and makes its own window. A typical test sets the configuration,
// creates the form, installs a DialogDriver for the dialogs it expects, opens a table through the
// button, a drop or the command line, then compares label, hint, grid and table. The driver must
// exist before the step that raises a dialog, as dialogs are answered while that step is still
// running.
class MainFormTest : public QObject {
    Q_OBJECT

private slots:
    // Writes the sample tables that later tests refer to by name. They are written once, so a
    // change a test makes on disk stays for the tests after it.
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        tables_ = dir_.filePath(QStringLiteral("tabellen"));
        QVERIFY(QDir().mkpath(tables_));
        // The plain table: two records, no key and no password. Its second record, Bauer, is the
        // one many tests look for at row 1, column 1 to prove that the right data is in the grid.
        TableWriter kunden(table("KUNDEN.DB").toStdString(), {{"Nr", FieldType::Long, 0}, {"Name", FieldType::Alpha, 20}});
        kunden.append({1, std::string("Anders")});
        kunden.append({2, std::string("Bauer")});
        kunden.finish();
        // The password is matched by exact case: the password tests offer the same word in other
        // letter cases and expect it to be refused.
        WriterOptions secret;
        secret.password = "orvane";
        TableWriter geheim(table("GEHEIM.DB").toStdString(), {{"Code", FieldType::Alpha, 10}}, secret);
        geheim.append({std::string("XJ-7")});
        geheim.finish();
        // One key field makes Nr the key, so a second record with an existing number is refused.
        // The test of pending edits needs that refusal.
        WriterOptions keyed;
        keyed.keyFields = 1;
        TableWriter nummern(table("NUMMERN.DB").toStdString(), {{"Nr", FieldType::Long, 0}, {"Name", FieldType::Alpha, 20}}, keyed);
        nummern.append({1, std::string("Eins")});
        nummern.append({2, std::string("Zwei")});
        nummern.finish();
        TableWriter fest(table("FEST.DB").toStdString(), {{"Nr", FieldType::Long, 0}});
        fest.append({1});
        fest.finish();
        // Permissions go on after finish, since the writer still has to write the file. The table
        // stays readable but not writable, which is what the read-only hint reports.
        QVERIFY(QFile::setPermissions(table("FEST.DB"), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
        // The file exists and can be read, so opening it fails on its content and not as a missing
        // file. That gives a second, different reason text.
        QFile garbage(table("KAPUTT.DB"));
        QVERIFY(garbage.open(QIODevice::WriteOnly));
        garbage.write(QByteArray(3000, 'x'));
        garbage.close();

    }

    // Qt Test runs this before every test function and again before every data row. A test that
    // needs other aliases calls useConfig itself before it creates its form. SERVERDB has no PATH
    // line, so just DEMO names a folder.
    void init()
    {
        useConfig("[DEMO]\nTYPE=STANDARD\nPATH=" + tables_ + "\n\n[SERVERDB]\nTYPE=NETBASE\nSERVER NAME=lager\n");
    }

    // First, while the process has no window yet: the first form made is the main window.
    void closingTheMainWindowEndsTheLoopWhateverElseIsShown()
    {
        QWidget* other = nullptr;
        TOrvaneMainForm* main = nullptr;
        application()->CreateForm(main);
        application()->CreateForm(other);
        QVERIFY(main->testAttribute(Qt::WA_QuitOnClose));
        QVERIFY(!other->testAttribute(Qt::WA_QuitOnClose));
        other->show();
        // A zero timer fires once the loop is running, so the window is closed from inside Run.
        // The other window is checked to be visible at that moment, as otherwise the loop might
        // end simply because no window was left.
        QTimer::singleShot(0, main, [main, other] {
            QVERIFY(other->isVisible());
            main->close();
        });
        // Keeps a failure from hanging the test run: if closing the main window does not end the
        // loop, it ends after five seconds with code 1, and the comparison with 0 fails.
        QTimer::singleShot(5000, application(), [] { QCoreApplication::exit(1); });
        QCOMPARE(application()->Run(), 0);
        delete other;
        delete main;
    }

    void startUpFillsTheAliasListWithNothingSelected()
    {
        auto form = createForm();
        QCOMPARE(QApplication::applicationDisplayName(), QStringLiteral("Orvane"));
        QCOMPARE(form->windowTitle(), QStringLiteral("Orvane"));
        QCOMPARE(items(form->AliasComboBox), QStringList({"DEMO", "SERVERDB"}));
        // An index of -1 means that the list is filled but nothing is chosen, so no alias has
        // preset a folder yet.
        QCOMPARE(form->AliasComboBox->currentIndex(), -1);
        QCOMPARE(form->AliasComboBox->currentText(), QString());
        QCOMPARE(form->Label1->text(), QStringLiteral("[No Table selected]"));
        QVERIFY(!form->Table->Active());
    }

    void aMalformedAliasConfigurationShowsTheErrorBox()
    {
        const QString config = useConfig("PATH=/daten\n[DEMO]\n");
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        // The icon can be read only while the box is open, so this handler takes it first and then
        // passes the dialog on to the usual one that accepts it.
        DialogDriver driver([&](QWidget* dialog) {
            if (auto* box = qobject_cast<QMessageBox*>(dialog))
                icon = box->icon();
            DialogDriver::acceptMessageBox()(dialog);
        });
        auto form = createForm();
        QCOMPARE(driver.seen().size(), 1);
        QCOMPARE(driver.seen()[0].title, QStringLiteral("Orvane"));
        QCOMPARE(driver.seen()[0].text,
                 config + QStringLiteral(", Zeile 1: Parameter außerhalb eines Alias-Abschnitts"));
        QCOMPARE(icon, QMessageBox::Critical);
        // The list is not left blank when the configuration can't be read: it holds this one
        // placeholder item, which the user can still choose.
        QCOMPARE(items(form->AliasComboBox), QStringList{"[No Alias selected]"});

        // Choosing the one item fails the same way, and the window carries on.
        const QString before = form->OpenDialog->InitialDir;
        chooseAlias(form.get(), 0);
        QCOMPARE(driver.seen().size(), 2);
        QCOMPARE(driver.seen()[1].text, driver.seen()[0].text);
        QCOMPARE(form->OpenDialog->InitialDir, before);
        QVERIFY(form->isVisible());
    }

    void anAliasPresetsTheDialogFolder()
    {
        // The path is 300 characters long, a slash and 299 letters. The dialog folder keeps the
        // first 255, so the slash and 254 letters are left.
        const QString longPath = "/" + QString(299, u'v');
        // Each section covers one rule of reading the folder. LOWER has a lower-case key and a
        // trailing blank that must survive, SERVER has a key that merely begins like PATH and must
        // not match, LONG goes past the length limit, and in TWICE the first of two lines wins.
        useConfig("[FIRST]\nPATH=/erst\n"
                  "[LOWER]\nTYPE=STANDARD\npath=/Daten/Klein Geschrieben \n"
                  "[SERVER]\nTYPE=NETBASE\nSERVER NAME=lager\nPATHS=/nicht/diese\n"
                  "[LONG]\nPATH=" + longPath + "\n"
                  "[TWICE]\nPath=/zuerst\nPATH=/danach\n");
        auto form = createForm();
        chooseAlias(form.get(), "FIRST");
        QCOMPARE(form->OpenDialog->InitialDir, QStringLiteral("/erst"));
        chooseAlias(form.get(), "LOWER");
        QCOMPARE(form->OpenDialog->InitialDir, QStringLiteral("/Daten/Klein Geschrieben "));
        // SERVER is chosen straight after LOWER on purpose: the folder that must stay is then a
        // known one and not the empty start value.
        chooseAlias(form.get(), "SERVER"); // no PATH line: the folder stays
        QCOMPARE(form->OpenDialog->InitialDir, QStringLiteral("/Daten/Klein Geschrieben "));
        chooseAlias(form.get(), "LONG");
        QCOMPARE(form->OpenDialog->InitialDir, longPath.left(255));
        chooseAlias(form.get(), "TWICE");
        QCOMPARE(form->OpenDialog->InitialDir, QStringLiteral("/zuerst"));
    }

    void openingATableShowsItInTheGrid()
    {
        // Checks the whole way of a good open, from the folder the dialog starts in to the cells
        // in the grid, and then that a cancelled dialog and a closed window leave the table as
        // they should: open after the first, closed after the second.
        auto form = createForm();
        chooseAlias(form.get(), "DEMO");
        QString startedIn;
        DialogDriver driver(DialogDriver::acceptMessageBox());
        openThroughButton(form.get(), "KUNDEN.DB", &startedIn);
        QCOMPARE(startedIn, tables_);
        QCOMPARE(form->Label1->text(), table("KUNDEN.DB"));
        QVERIFY(form->Table->Active());
        QCOMPARE(form->Table->TableName(), table("KUNDEN.DB"));
        // The model shows one column per field under the field's name and counts rows from 0, so
        // row 1 is the second record.
        QAbstractItemModel* model = form->DBGrid->model();
        QCOMPARE(model->columnCount(), 2);
        QCOMPARE(model->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Nr"));
        QCOMPARE(model->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Name"));
        QCOMPARE(model->index(1, 1).data().toString(), QStringLiteral("Bauer"));
        QVERIFY(driver.seen().isEmpty());

        // The after-scroll event, which the Blob window hooks into, is bound.
        QVERIFY(form->Table->AfterScroll);

        // Cancelling changes nothing.
        form->OpenDialog->SetExecutor([](QFileDialog&) { return int(QDialog::Rejected); });
        // The executor set just before rejects the dialog without choosing a file, so label and
        // table must be those of the earlier open.
        QTest::mouseClick(form->OpenButton, Qt::LeftButton);
        QCOMPARE(form->Label1->text(), table("KUNDEN.DB"));
        QVERIFY(form->Table->Active());

        // Closing the window closes the table.
        form->close();
        QVERIFY(!form->Table->Active());
    }

    // The open dialog starts in the chosen alias's folder, else in the folder of the table
    // named last, never in the one another file dialog was left in.
    void theOpenDialogStartsInTheAliassOrTheTablesFolder()
    {
        const QString elsewhere = dir_.filePath(QStringLiteral("anderswo"));
        QVERIFY(QDir().mkpath(elsewhere));
        // A second table with the same file name in another folder. Only the folder tells the two
        // apart, so the checks below compare whole paths.
        const QString other = QDir(elsewhere).filePath(QStringLiteral("KUNDEN.DB"));
        if (!QFile::exists(other))
            QVERIFY(QFile::copy(table("KUNDEN.DB"), other));
        auto form = createForm();
        QString startedIn;
        openThroughButton(form.get(), "KUNDEN.DB", &startedIn);
        // With no alias chosen and no table named yet, the dialog falls back to the process's
        // working folder.
        QCOMPARE(startedIn, QDir::currentPath());

        // Accepting a save dialog in the other folder tries to draw the open dialog there. The
        // next open must still start in the folder of KUNDEN.DB, the table named last.
        TSaveDialog save;
        save.InitialDir = elsewhere;
        save.SetExecutor([&](QFileDialog& dialog) { return DialogDriver::acceptFile(dialog, QDir(elsewhere).filePath(QStringLiteral("blob.bin"))); });
        QVERIFY(save.Execute());
        openThroughButton(form.get(), "KUNDEN.DB", &startedIn);
        QCOMPARE(startedIn, tables_);
        // A table named on the command line counts as the table named last, so the next open
        // dialog starts in its folder, although the button had been used elsewhere before.
        form->OpenFromCommandLine({QStringLiteral("orvane"), other});
        openThroughButton(form.get(), "NUMMERN.DB", &startedIn);
        QCOMPARE(startedIn, QDir(elsewhere).absolutePath());

        chooseAlias(form.get(), "DEMO");
        // Now an alias is chosen, and it outranks the last table: the table opened here lies in
        // the other folder, yet the dialog starts in the alias's.
        form->OpenFromCommandLine({QStringLiteral("orvane"), other});
        QCOMPARE(form->Table->TableName(), other);
        openThroughButton(form.get(), "KUNDEN.DB", &startedIn);
        QCOMPARE(startedIn, tables_);
    }

    // The label keeps its text; why the open failed, in the engine's words, is in its hint.
    // Each answer goes to a password dialog in turn.
    void aFailedOpenLeavesTheGridEmptyAndItsReasonInTheHint_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("answers");
        // The reason starts with the bare file name, because the test turns it into a full line
        // with table(). "FEHLT.DB: Datei nicht gefunden" becomes the folder, a slash and that
        // text, which is how the engine words it with the full path.
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing") << "FEHLT.DB" << QStringList{} << "FEHLT.DB: Datei nicht gefunden";
        QTest::newRow("not a table") << "KAPUTT.DB" << QStringList{} << "KAPUTT.DB: keine Paradox-Tabelle";
        QTest::newRow("wrong password three times") << "GEHEIM.DB" << QStringList{"a", "b", "c"} << "GEHEIM.DB: falsches Paßwort";
    }

    void aFailedOpenLeavesTheGridEmptyAndItsReasonInTheHint()
    {
        QFETCH(QString, file);
        QFETCH(QStringList, answers);
        QFETCH(QString, reason);
        auto form = createForm();
        // A good table is open first. The empty grid at the end then proves that the failed open
        // cleared it, and not that it was never filled.
        openThroughButton(form.get(), "KUNDEN.DB");
        QVERIFY(form->Table->Active());
        DialogDriver driver(DialogDriver::typePasswords(answers));
        openThroughButton(form.get(), file);
        // One dialog is expected per answer: none for the missing or broken file, three for the
        // wrong passwords. A fourth question, or one asked too early, shows up in this count.
        QCOMPARE(driver.seen().size(), answers.size());
        for (const auto& seen : driver.seen())
            QCOMPARE(seen.title, QStringLiteral("Paßwort eingeben"));
        const QString label = "Fehler beim Öffnen von " + table(file);
        QCOMPARE(form->Label1->text(), label);
        QCOMPARE(hint(form.get()), label + u'\n' + table(reason));
        QVERIFY(!form->Table->Active());
        // The table is closed but keeps the name of the file that failed, not that of the table
        // open before.
        QCOMPARE(form->Table->TableName(), table(file));
        QCOMPARE(form->DBGrid->model()->rowCount(), 0);
        QCOMPARE(form->DBGrid->model()->columnCount(), 0);

        // A table that opens takes the reason away.
        openThroughButton(form.get(), "KUNDEN.DB");
        QCOMPARE(hint(form.get()), table("KUNDEN.DB"));
    }

    // Each answer goes to a password dialog in turn, an empty one cancelling it. A wrong
    // password is asked for again, three times in all; cancelling leaves the table that was
    // open before as it was, the current record and the label included.
    void aProtectedTableAsksForItsPassword_data()
    {
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<int>("outcome"); // 0 the table before stays, 1 opens, 2 fails
        // The number of answers is also the number of dialogs expected. A right password stops the
        // asking at once, three wrong ones end in a failure, and an empty answer cancels at
        // whatever turn it comes.
        QTest::newRow("right") << QStringList{"orvane"} << 1;
        QTest::newRow("wrong, then right") << QStringList{"Orvane", "orvane"} << 1;
        QTest::newRow("wrong three times") << QStringList{"Orvane", "ORVANE", "orvan"} << 2;
        QTest::newRow("cancelled") << QStringList{""} << 0;
        QTest::newRow("wrong, then cancelled") << QStringList{"Orvane", ""} << 0;
    }

    void aProtectedTableAsksForItsPassword()
    {
        QFETCH(QStringList, answers);
        QFETCH(int, outcome);
        auto form = createForm();
        openThroughButton(form.get(), "KUNDEN.DB");
        // Moves to the second record, so that a cancelled open can be seen to keep the position.
        // On the first record a table that was reopened would look the same as one left alone.
        clickCell(form.get(), 1, 1);
        DialogDriver driver(DialogDriver::typePasswords(answers));
        openThroughButton(form.get(), "GEHEIM.DB");
        QCOMPARE(driver.seen().size(), answers.size());
        for (const auto& seen : driver.seen())
            QCOMPARE(seen.title, QStringLiteral("Paßwort eingeben"));
        // The table is active in two of the three outcomes, but it is a different one each time:
        // KUNDEN.DB after cancelling, GEHEIM.DB after the right password. The name checked next
        // tells them apart.
        QCOMPARE(form->Table->Active(), outcome != 2);
        const QString kept = table("KUNDEN.DB");
        QCOMPARE(form->Table->TableName(), outcome == 0 ? kept : table("GEHEIM.DB"));
        QCOMPARE(form->Label1->text(), outcome == 0 ? kept : outcome == 1 ? table("GEHEIM.DB") : "Fehler beim Öffnen von " + table("GEHEIM.DB"));
        if (outcome == 0) {
            // RecNo counts from 1 and the grid's rows from 0, so record 2 is row 1.
            QCOMPARE(form->Table->RecNo(), 2);
            QCOMPARE(form->DBGrid->currentIndex().row(), 1);
            QCOMPARE(form->DBGrid->model()->index(1, 1).data().toString(), QStringLiteral("Bauer"));
            QCOMPARE(hint(form.get()), kept);
        }
        if (outcome == 1)
            QCOMPARE(form->DBGrid->model()->index(0, 0).data().toString(), QStringLiteral("XJ-7"));
    }

    // The program's argument goes the open button's way; the password dialog is cancelled
    // whenever it asks. A relative argument is taken from the working folder. A table that
    // fails to open shows why in the error box too, as the user did not choose it here.
    void aCommandLineArgumentOpensTheTable_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("opens");
        QTest::addColumn<QStringList>("dialogs"); // their titles, and a box's text after a colon
        const QString failed = QStringLiteral("Fehler beim Öffnen von ");
        // Builds the expected entry for an error box in the form shownDialogs gives it: the title,
        // a colon, the label's text, a line break, then the full path with the reason. The path
        // therefore occurs twice, once in each line.
        const auto box = [&](const QString& file, const QString& reason) {
            return QStringList{QStringLiteral("Orvane: ") + failed + table(file) + u'\n' + table(file) + QStringLiteral(": ") + reason};
        };
        QTest::newRow("none") << QStringList{"orvane"} << QStringLiteral("[No Table selected]") << false << QStringList{};
        QTest::newRow("good") << QStringList{"orvane", table("KUNDEN.DB")} << table("KUNDEN.DB") << true << QStringList{};
        // The bare name works because the test makes the table folder the working folder first.
        // The label is expected to show the full path, not the argument as typed.
        QTest::newRow("relative") << QStringList{"orvane", "KUNDEN.DB"} << table("KUNDEN.DB") << true << QStringList{};
        QTest::newRow("not a table") << QStringList{"orvane", table("KAPUTT.DB")} << failed + table("KAPUTT.DB") << false
                                     << box("KAPUTT.DB", QStringLiteral("keine Paradox-Tabelle"));
        QTest::newRow("missing") << QStringList{"orvane", table("FEHLT.DB")} << failed + table("FEHLT.DB") << false
                                 << box("FEHLT.DB", QStringLiteral("Datei nicht gefunden"));
        QTest::newRow("protected, cancelled") << QStringList{"orvane", table("GEHEIM.DB")} << QStringLiteral("[No Table selected]") << false
                                              << QStringList{QStringLiteral("Paßwort eingeben")};
    }

    void aCommandLineArgumentOpensTheTable()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, label);
        QFETCH(bool, opens);
        QFETCH(QStringList, dialogs);
        const QString before = QDir::currentPath();
        // The working folder is set before the argument is read and put back right after, ahead of
        // the comparisons. A failed comparison returns from the test at once and would otherwise
        // leave later tests in the wrong folder.
        QVERIFY(QDir::setCurrent(tables_));
        auto form = createForm();
        DialogDriver driver(DialogDriver::cancel());
        form->OpenFromCommandLine(arguments);
        QVERIFY(QDir::setCurrent(before));
        QCOMPARE(form->Label1->text(), label);
        QCOMPARE(form->Table->Active(), opens);
        QCOMPARE(shownDialogs(driver), dialogs);
        // Only KUNDEN.DB opens in these rows, and it has two records. In every other row the grid
        // must be empty, the cancelled password included.
        QCOMPARE(form->DBGrid->model()->rowCount(), opens ? 2 : 0);
    }

    // A drop onto the grid reaches the window, which takes exactly one local file ending in .db,
    // in any letter case; anything else is refused both on entering and on dropping.
    void aDroppedTableOpens_data()
    {
        QTest::addColumn<QList<QUrl>>("urls");
        QTest::addColumn<QString>("opened"); // empty: refused
        const auto local = [this](const char* name) { return QUrl::fromLocalFile(table(name)); };
        QTest::newRow("table") << QList<QUrl>{local("KUNDEN.DB")} << table("KUNDEN.DB");
        QTest::newRow("lower-case extension") << QList<QUrl>{local("kunden.db")} << table("kunden.db");
        QTest::newRow("mixed-case extension") << QList<QUrl>{local("kunden.Db")} << table("kunden.Db");
        QTest::newRow("other extension") << QList<QUrl>{local("notiz.txt")} << QString();
        // Here the folder's name ends in .db and the file's does not, so the check must look at
        // the end of the whole path and not search for the extension inside it.
        QTest::newRow("extension only in the folder") << QList<QUrl>{local("x.db/KUNDEN")} << QString();
        QTest::newRow("two tables") << QList<QUrl>{local("KUNDEN.DB"), local("NUMMERN.DB")} << QString();
        QTest::newRow("remote") << QList<QUrl>{QUrl(QStringLiteral("https://example.org/KUNDEN.DB"))} << QString();
        QTest::newRow("no files") << QList<QUrl>{} << QString();
    }

    void aDroppedTableOpens()
    {
        QFETCH(QList<QUrl>, urls);
        QFETCH(QString, opened);
        // The rows with other letter cases need files of those names. Where the file system
        // ignores case, the original is found under these names too and no copy is made.
        const QStringList copies{"kunden.db", "kunden.Db"};
        for (const QString& copy : copies) {
            if (!QFile::exists(table(copy)))
                QVERIFY(QFile::copy(table("KUNDEN.DB"), table(copy)));
        }
        auto form = createForm();
        DialogDriver driver(DialogDriver::acceptMessageBox());
        QMimeData data;
        // The row without files carries the path of a good table as plain text. It must be refused
        // all the same, as only file URLs count.
        if (urls.isEmpty())
            data.setText(table("KUNDEN.DB"));
        else
            data.setUrls(urls);
        // The enter event is sent to the grid's viewport, the widget under the mouse, to show that
        // the grid does not keep the drag from the window.
        QWidget* target = form->DBGrid->viewport();
        const QPoint at = target->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &enter);
        QCOMPARE(enter.isAccepted(), !opened.isEmpty());
        // The drop goes to the window itself, so the point is mapped from the grid to the window's
        // coordinates.
        QDropEvent drop(QPointF(form->DBGrid->mapTo(form.get(), at)), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(form.get(), &drop);
        QCOMPARE(drop.isAccepted(), !opened.isEmpty());
        QCOMPARE(form->Table->Active(), !opened.isEmpty());
        QCOMPARE(form->Label1->text(), opened.isEmpty() ? QStringLiteral("[No Table selected]") : opened);
        if (!opened.isEmpty())
            QCOMPARE(form->DBGrid->model()->index(1, 1).data().toString(), QStringLiteral("Bauer"));
        // No box appears in any row: good tables open without one, and a refused drop is no error
        // to report.
        QVERIFY(driver.seen().isEmpty());
    }

    void aDroppedFileThatIsNoTableShowsWhyInTheErrorBox()
    {
        // The name ends in .DB, so the drop is taken and the failure comes only when the table is
        // opened. As with a command line argument, the reason is shown in the error box as well as
        // in the hint.
        auto form = createForm();
        DialogDriver driver(DialogDriver::acceptMessageBox());
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(table("KAPUTT.DB"))});
        QWidget* target = form->DBGrid->viewport();
        QDragEnterEvent enter(target->rect().center(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &enter);
        QDropEvent drop(QPointF(form->DBGrid->mapTo(form.get(), target->rect().center())), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(form.get(), &drop);
        const QString label = "Fehler beim Öffnen von " + table("KAPUTT.DB");
        QCOMPARE(form->Label1->text(), label);
        const QString why = label + u'\n' + table("KAPUTT.DB") + QStringLiteral(": keine Paradox-Tabelle");
        QCOMPARE(shownDialogs(driver), QStringList{QStringLiteral("Orvane: ") + why});
        QCOMPARE(hint(form.get()), why);
    }

    // Closing the window or opening another table posts the record being edited first; a post
    // that fails keeps the window, the table and the record in edit.
    void aPendingEditIsPostedBeforeTheTableGoes()
    {
        auto form = createForm();
        form->activateWindow();
        // Keyboard focus needs an active window. Without it focusWidget below could be null and
        // the Return key would have no widget to go to.
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        DialogDriver driver(DialogDriver::acceptMessageBox());
        openThroughButton(form.get(), "NUMMERN.DB");
        form->DBGrid->setFocus();
        // Row 1, column 0 is the key of the second record, which is 2. Typing 1 there collides
        // with the first record once the edit is posted.
        form->DBGrid->setCurrentIndex(form->DBGrid->model()->index(1, 0));
        QTest::keyClicks(form->DBGrid, "1");
        // Typing opened a cell editor that now has the focus, so Return goes to that editor and
        // not to the grid. It hands the value to the record but does not post it: the record is
        // still in edit afterwards.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QVERIFY(!form->close());
        QVERIFY(form->isVisible());
        openThroughButton(form.get(), "KUNDEN.DB");
        // One box comes from the refused close and one from the refused open, so each of the two
        // tried to post and stopped on the same key violation.
        QCOMPARE(driver.seen().size(), 2);
        for (const auto& seen : driver.seen())
            QCOMPARE(seen.text, QStringLiteral("Schlüsselverletzung."));
        QCOMPARE(form->Table->TableName(), table("NUMMERN.DB"));
        QCOMPARE(form->Table->State(), dsEdit);
        QCOMPARE(form->DBGrid->model()->index(1, 0).data().toString(), QStringLiteral("1"));

        // A free key posts, and the window closes.
        form->Table->Fields(0)->SetText(QStringLiteral("3"));
        // With 3 as the key nothing collides, so closing posts the record and succeeds. The box
        // count stays at 2.
        QVERIFY(form->close());
        QCOMPARE(driver.seen().size(), 2);
        // Reads the file anew through the engine, past the window's own table, to prove the edit
        // reached the disk. Records count from 0 here, so record 1 is the edited one; its name
        // must be unchanged.
        const auto written = Table::open(table("NUMMERN.DB").toStdString());
        QCOMPARE(written->record(1).value(0), Value(std::int32_t{3}));
        QCOMPARE(written->record(1).value(1), Value(std::string("Zwei")));
    }

    void theTablePathsHintNamesWhyItIsReadOnly()
    {
        auto form = createForm();
        // The writable table comes first to show that its hint is the path alone. The second line
        // belongs to the write-protected file and not to every table.
        openThroughButton(form.get(), "KUNDEN.DB");
        QCOMPARE(hint(form.get()), table("KUNDEN.DB"));
        openThroughButton(form.get(), "FEST.DB");
        QCOMPARE(hint(form.get()), table("FEST.DB") + QStringLiteral("\nDie Tabellendatei ist schreibgeschützt."));
    }

    // A path too long for the label loses the middle of its folders first, then the middle of
    // the file's name; the hint has it whole.
    void aPathThatDoesNotFitKeepsItsFileName()
    {
        const QFontMetrics metrics(QApplication::font());
        const QString path = QStringLiteral("/home/anna/tabellen/alt/KUNDEN.DB");
        const QString name = QStringLiteral("KUNDEN.DB");
        const int nameWidth = metrics.horizontalAdvance(name);
        // Elides the path to a width and checks on the way that the result really fits it. Every
        // case below goes through here.
        const auto shown = [&](int width) {
            const QString text = TPathLabel::ElidedPath(path, metrics, width);
            // On failure the check macro returns without a value, which a lambda that returns a
            // string does not allow. The inner lambda gives it a place of its own to return from.
            [&] { QVERIFY2(metrics.horizontalAdvance(text) <= width, qPrintable(text)); }();
            return text;
        };
        QCOMPARE(shown(metrics.horizontalAdvance(path)), path);
        // Room for the file name and about ten more characters: the folders lose their middle,
        // while their start, their end and the whole name stay. How many letters survive depends
        // on the font, so only the ends are compared.
        const QString folders = shown(nameWidth + metrics.horizontalAdvance(QStringLiteral("/home…alt/")));
        QVERIFY2(folders.startsWith(QStringLiteral("/h")) && folders.contains(QStringLiteral("…")) && folders.endsWith(QStringLiteral("t/KUNDEN.DB")),
                 qPrintable(folders));
        // With exactly the name's width the folders go completely, without even an ellipsis in
        // front.
        QCOMPARE(shown(nameWidth), name);
        // Three letters less than the name needs, so the name itself is cut in the middle. Its
        // first and last letters stay, so the extension can still be read in part.
        const QString cut = shown(nameWidth - metrics.horizontalAdvance(QStringLiteral("NDE")));
        QVERIFY2(cut.startsWith(QStringLiteral("KU")) && cut.contains(QStringLiteral("…")) && cut.endsWith(QStringLiteral("DB")), qPrintable(cut));

        // The label paints the path so, and after the error text of a failed open too.
        auto form = createForm();
        openThroughButton(form.get(), "KUNDEN.DB");
        const QString opened = table("KUNDEN.DB");
        // Makes sure the path is really too wide for the label. Were it to fit, the checks below
        // would pass without anything being shortened.
        QVERIFY(form->Label1->fontMetrics().horizontalAdvance(opened) > form->Label1->width());
        QCOMPARE(form->Label1->text(), opened);
        const QString elided = TPathLabel::ElidedPath(opened, form->Label1->fontMetrics(), form->Label1->contentsRect().width());
        QVERIFY(elided.endsWith(QStringLiteral("/KUNDEN.DB")));
        // text() returns the whole path even when it is cut on screen, so the shortening can be
        // seen only in the pixels. They must equal those of an ordinary label given the shortened
        // text.
        QCOMPARE(rendered(form->Label1), renderedAsPlainLabel(form->Label1, elided));
        QCOMPARE(hint(form.get()), opened);
        const QString failed = QStringLiteral("Fehler beim Öffnen von ");
        openThroughButton(form.get(), "FEHLT.DB");
        QCOMPARE(form->Label1->text(), failed + table("FEHLT.DB"));
        const QString elidedMissing = TPathLabel::ElidedPath(failed + table("FEHLT.DB"), form->Label1->fontMetrics(), form->Label1->contentsRect().width());
        QVERIFY2(elidedMissing.startsWith(QStringLiteral("Fe")) && elidedMissing.contains(u'…') && elidedMissing.endsWith(QStringLiteral("/FEHLT.DB")), qPrintable(elidedMissing));
        QCOMPARE(rendered(form->Label1), renderedAsPlainLabel(form->Label1, elidedMissing));
    }

    void theStatusPanelsAndTheFindFieldFitTheFormSize_data()
    {
        QTest::addColumn<QString>("record");
        QTest::addColumn<QString>("message");
        QTest::newRow("not found in a million") << "Datensatz 1.000.000 von 1.000.000" << "Nicht gefunden";
        QTest::newRow("went round") << "Datensatz 1.000.000 von 1.000.000" << "Suche am Anfang fortgesetzt";
        QTest::newRow("filtered") << "Datensatz 999.999 von 999.999" << "999.999 von 1.000.000 Datensätzen (gefiltert)";
        // The row without texts leaves the fixed panels the most room, so the second one must
        // reach its full 200 pixels.
        QTest::newRow("no table") << "" << "";
    }

    // At the form's size the record and message panels show their texts whole, the fixed
    // panels taking what is left, up to their own widths; the find field shows 20 characters.
    void theStatusPanelsAndTheFindFieldFitTheFormSize()
    {
        QFETCH(QString, record);
        QFETCH(QString, message);
        auto form = createForm();
        form->FindBar->show();
        form->RecordPanel->setText(record);
        form->ShowMessage(message);
        // New texts only mark a layout as out of date. Activating both layouts places the panels
        // at once, so the widths read below belong to these texts.
        form->layout()->activate();
        form->StatusBar1->layout()->activate();
        // The window must not have grown to make room, or the panels would fit for the wrong
        // reason.
        QCOMPARE(form->size(), QSize(560, 356));
        for (QLabel* panel : {form->RecordPanel, form->MessagePanel})
            QVERIFY2(panel->width() >= panel->sizeHint().width(),
                     qPrintable(QStringLiteral("\"%1\" needs %2, has %3").arg(panel->text()).arg(panel->sizeHint().width()).arg(panel->width())));
        const QList<std::pair<QLabel*, int>> fixed{{form->StatusPanel0, 200}, {form->StatusPanel1, 200}, {form->StatusPanel2, 100}};
        for (const auto& [panel, width] : fixed)
            QVERIFY(panel->width() <= width);
        if (record.isEmpty())
            QCOMPARE(form->StatusPanel1->width(), 200);
        // right() is the last pixel inside the panel, so a value below the bar's width means that
        // the panel ends within the bar.
        QVERIFY(form->MessagePanel->geometry().right() < form->StatusBar1->width());

        QLineEdit* edit = form->FindBar->FindEdit;
        const QString twenty = QStringLiteral("Müller, 1.234,50 € X");
        QCOMPARE(twenty.size(), 20);
        edit->setText(twenty);
        // The cursor's way from the start to the end of the text measures what is visible. If the
        // field were too narrow, it would scroll and the cursor would stop at the edge, having
        // moved less than the text's width.
        edit->setCursorPosition(0);
        const auto cursorAt = [edit] { return edit->inputMethodQuery(Qt::ImCursorRectangle).toRect().left(); };
        const int start = cursorAt();
        edit->end(false);
        QCOMPARE(cursorAt() - start, edit->fontMetrics().horizontalAdvance(twenty));
    }

    void anEscapingFailureReachesTheErrorBoxAndTheProgramGoesOn()
    {
        DialogDriver driver(DialogDriver::acceptMessageBox());
        FailingWidget widget;
        // The same event is sent twice. The second round shows that the first failure left the
        // application able to deliver events and to open another box; each delivery reports false,
        // as for an event nobody handled.
        QEvent failing(FailingWidget::Failing);
        QVERIFY(!QCoreApplication::sendEvent(&widget, &failing));
        QVERIFY(!QCoreApplication::sendEvent(&widget, &failing));
        QCOMPARE(driver.seen().size(), 2);
        QCOMPARE(driver.seen()[0].text, QStringLiteral("Ereignis gescheitert"));
    }

    void theWindowIsLaidOutAsDefined()
    {
        auto form = createForm();
        QCOMPARE(form->pos(), QPoint(119, 109));
        QCOMPARE(form->size(), QSize(560, 356));
        QCOMPARE(form->font().family(), QStringLiteral("MS Sans Serif"));
        QCOMPARE(form->font().pointSize(), 8);
        QCOMPARE(form->windowIcon().availableSizes(), QList<QSize>{QSize(32, 32)});

        QCOMPARE(form->Panel1->geometry(), QRect(0, 0, 560, 41));
        // Positions are relative to each control's parent, in pixels. The three buttons are the
        // same size, 25 by 25, although their icons differ.
        const QList<std::pair<QWidget*, QRect>> places{
            {form->Label3, {8, 2, 97, 13}},          {form->Label1, {8, 21, 145, 13}},
            {form->OpenButton, {272, 8, 25, 25}},    {form->Bevel1, {304, 0, 2, 41}},
            {form->Label4, {314, 2, 145, 13}},       {form->AliasComboBox, {314, 16, 169, 21}},
            {form->Bevel2, {490, 0, 2, 41}},         {form->BlobButton, {500, 8, 25, 25}},
            {form->InfoButton, {532, 8, 25, 25}},
        };
        for (const auto& [widget, rect] : places)
            QCOMPARE(widget->geometry(), rect);
        // The grid takes the height left between the 41 pixels of the top panel and the 19 of the
        // status bar: 356 - 41 - 19 = 296.
        QCOMPARE(form->DBGrid->geometry(), QRect(0, 41, 560, 356 - 41 - 19));
        QCOMPARE(form->StatusBar1->geometry(), QRect(0, 356 - 19, 560, 19));

        QCOMPARE(form->Label3->text(), QStringLiteral("Database Table:"));
        QCOMPARE(form->Label4->text(), QStringLiteral("Alias:"));
        QCOMPARE(form->OpenButton->toolTip(), QStringLiteral("Open Database"));
        QCOMPARE(form->BlobButton->toolTip(), QStringLiteral("Dire Zudurezo"));
        QCOMPARE(form->InfoButton->toolTip(), QStringLiteral("Info"));
        QCOMPARE(form->OpenButton->iconSize(), QSize(16, 16));
        QCOMPARE(form->BlobButton->iconSize(), QSize(16, 16));
        QCOMPARE(form->InfoButton->iconSize(), QSize(20, 20));
        for (QToolButton* button : {form->OpenButton, form->BlobButton, form->InfoButton}) {
            QVERIFY(button->autoRaise());
            QVERIFY(!button->icon().isNull());
        }
        QVERIFY(!form->AliasComboBox->isEditable());

        // The Blob window's button is a toggle (what it toggles is the Blob window's tests' business).
        QVERIFY(form->BlobButton->isCheckable());

        const QList<std::pair<QLabel*, int>> panels{
            {form->StatusPanel0, 200}, {form->StatusPanel1, 200}, {form->StatusPanel2, 100}};
        // The panels follow each other with a gap of 2 pixels, so they start at 0, 202 and 404.
        int x = 0;
        for (const auto& [panel, width] : panels) {
            QCOMPARE(panel->geometry().x(), x);
            QCOMPARE(panel->width(), width);
            QCOMPARE(panel->alignment(), Qt::AlignCenter);
            QVERIFY(!panel->text().isEmpty());
            x += width + 2;
        }
    }

    void noTextButTheTablePathIsCut()
    {
        auto form = createForm();
        // Walks through all labels in the window, those in nested panels included, so a label
        // added later is checked without any change here.
        for (QLabel* label : form->findChildren<QLabel*>()) {
            // The path label is left out because a long path is meant to be shortened there.
            if (label == form->Label1)
                continue;
            const QFontMetrics metrics(label->font());
            const QRect room = label->contentsRect();
            QVERIFY2(metrics.horizontalAdvance(label->text()) <= room.width() && metrics.height() <= room.height(),
                     qPrintable(QStringLiteral("%1: \"%2\" needs %3×%4, has %5×%6")
                                    .arg(label->objectName(), label->text())
                                    .arg(metrics.horizontalAdvance(label->text()))
                                    .arg(metrics.height())
                                    .arg(room.width())
                                    .arg(room.height())));
        }
        const QFontMetrics metrics(form->AliasComboBox->font());
        // The combo box is not a label, so the loop does not reach its text. With a width of 169
        // the placeholder must stay under 149 pixels.
        QVERIFY(metrics.horizontalAdvance(QStringLiteral("[No Alias selected]")) < form->AliasComboBox->width() - 20);
    }

private:
    // Gives the path of a name in the table folder without looking whether the file exists, so it
    // serves for missing files and expected messages too.
    QString table(const QString& name) const { return QDir(tables_).filePath(name); }

    // Writes an alias configuration and points the engine to it through the environment. It must
    // be called before createForm, which fills the alias list. It returns the file's path, or an
    // empty string if the file can't be written, in which case the environment stays as it was.
    QString useConfig(const QString& text)
    {
        // The counter gives every call a new file, so no test overwrites a configuration used
        // before: engine-1.ini, engine-2.ini and so on.
        const QString path = dir_.filePath(QStringLiteral("engine-%1.ini").arg(++configs_));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return {};
        file.write(text.toUtf8());
        file.close();
        qputenv(AliasConfig::EnvironmentVariable, QFile::encodeName(path));
        return path;
    }

    struct FormDeleter {
        void operator()(TOrvaneMainForm* form) const { delete form; }
    };
    using Form = std::unique_ptr<TOrvaneMainForm, FormDeleter>;

    // Creates the window through the application, as the program does, and shows it. The wait lets
    // the window system place it before a test reads positions or pixels; if it takes too long,
    // the test goes on with a warning. The returned pointer owns the window and deletes it even
    // when a failed check ends the test early.
    Form createForm()
    {
        TOrvaneMainForm* form = nullptr;
        application()->CreateForm(form);
        form->show();
        if (!QTest::qWaitForWindowExposed(form))
            qWarning("main window not exposed");
        return Form(form);
    }

    static QStringList items(const QComboBox* box)
    {
        QStringList list;
        for (int i = 0; i < box->count(); ++i)
            list << box->itemText(i);
        return list;
    }

    // As a user picks an item: the combo box reports it through its activated signal.
    static void chooseAlias(TOrvaneMainForm* form, int index)
    {
        form->AliasComboBox->setCurrentIndex(index);
        // Setting the index from code does not emit activated, which Qt keeps for a choice by the
        // user, so it is emitted by hand.
        emit form->AliasComboBox->activated(index);
    }

    static void chooseAlias(TOrvaneMainForm* form, const char* name)
    {
        // An unknown name gives -1, which would deselect the alias instead of choosing one, so it
        // is checked before the index is used.
        const int index = form->AliasComboBox->findText(QString::fromLatin1(name));
        QVERIFY(index >= 0);
        chooseAlias(form, index);
    }

    void openThroughButton(TOrvaneMainForm* form, const QString& file, QString* startedIn = nullptr)
    {
        form->OpenDialog->SetExecutor([&](QFileDialog& dialog) {
            // The start folder is read before the file is selected, because selecting a full path
            // moves the dialog to that file's folder.
            if (startedIn)
                *startedIn = dialog.directory().absolutePath();
            dialog.selectFile(table(file));
            return int(QDialog::Accepted);
        });
        QTest::mouseClick(form->OpenButton, Qt::LeftButton);
    }

    static QImage rendered(QWidget* widget)
    {
        QImage image(widget->size(), QImage::Format_RGB32);
        // Pixels the widget leaves unpainted would otherwise hold chance values. One fixed colour
        // makes them equal in both pictures that are compared.
        image.fill(Qt::magenta);
        // The flags leave out the window background, so the picture holds what the widget itself
        // and its children paint.
        widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    }

    // How a plain label in `label`'s place, font and colours shows `text`.
    static QImage renderedAsPlainLabel(QLabel* label, const QString& text)
    {
        // Sharing the parent makes the label inherit the same palette and style. It is never
        // shown, since render works on a hidden widget too, and it leaves the parent again when
        // the function ends.
        QLabel plain(text, label->parentWidget());
        plain.setGeometry(label->geometry());
        plain.setFont(label->font());
        plain.setAlignment(label->alignment());
        return rendered(&plain);
    }

    // Label1's tooltip, as it is made when the mouse rests on the label.
    static QString hint(TOrvaneMainForm* form)
    {
        QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), form->Label1->mapToGlobal(QPoint(2, 2)));
        QCoreApplication::sendEvent(form->Label1, &help);
        return form->Label1->toolTip();
    }

    // The dialogs the driver answered: their titles, followed by a message box's text.
    static QStringList shownDialogs(const DialogDriver& driver)
    {
        QStringList shown;
        // Only message boxes add their text. A password dialog is listed by its title alone, so
        // the expected lists can name it briefly.
        for (const auto& seen : driver.seen())
            shown << (seen.className == QLatin1String("QMessageBox") ? seen.title + QStringLiteral(": ") + seen.text : seen.title);
        return shown;
    }

    // Holds all files of the run and removes them when the test object goes. The configurations
    // and the second table folder lie beside the table folder, not in it.
    QTemporaryDir dir_;
    QString tables_;
    int configs_ = 0;
};

ORVANE_APP_TEST_MAIN(MainFormTest)

#include "tst_mainform.moc"
