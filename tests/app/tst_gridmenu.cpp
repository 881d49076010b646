// The grid's context menu in the main window: Export Table… with its save dialog, progress and
// cancel, Import… with its question and refusals, and the Code Page override, on the sample
// tables written into a temporary folder (an import changes a copy of its own).

#include "DialogDriver.h"
#include "MainWindowDriver.h"

#include "app/FindBar.h"
#include "app/GridMenu.h"
#include "app/HeaderSort.h"
#include "app/OrvaneMain.h"

#include "platform/Application.h"
#include "platform/DBGrid.h"
#include "platform/OpenDialog.h"
#include "platform/Table.h"

#include "engine/alias/AliasConfig.h"
#include "engine/format/Format.h"
#include "engine/writer/TableWriter.h"
#include "tools/gen/SampleTables.h"

#include <QAction>
#include <QActionGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProgressDialog>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace orvane::engine;

namespace {

// The cast is unchecked, so the test's main must have made qApp a TApplication before init() calls
// this.
TApplication* application()
{
    return static_cast<TApplication*>(qApp);
}

// Everything in `folder`, the exporter's hidden temporary files too.
QStringList entries(const QString& folder)
{
    // Without NoDotAndDotDot an empty folder would still list "." and "..", and the tests that
    // expect no entry at all would fail.
    return QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden);
}

QByteArray contents(const QString& path)
{
    // The file is read without text translation, so a "\r" before "\n" stays visible to the line
    // checks. A file that can't be opened gives an empty array, just like an empty file.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Record 3 of the 3.x table ARTIKEL.DB, whose "ü" is stored as byte 0x81 of code page 437.
constexpr int DuebelRow = 2;

} // namespace

// Qt Test runs initTestCase() once, then init() and cleanup() around each test function and each
// of its data rows. The sample tables in dir_ are shared by all of them, so a test that changes a
// table works on a copy in out_, which is new for each run.
class GridMenuTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        tables_ = dir_.filePath(QStringLiteral("tabellen"));
        // The engine takes paths as std::string, hence encodeName, which gives the bytes in the
        // file system's own encoding.
        orvane::gen::writeSampleTables(QFile::encodeName(tables_).toStdString());
        // Big enough that the export is still running when the user cancels it halfway.
        TableWriter big(QFile::encodeName(table("GROSS.DB")).toStdString(),
                        {{"Nr", FieldType::Long, 0}, {"Text", FieldType::Alpha, 40}});
        for (std::int32_t i = 1; i <= 200000; ++i)
            big.append({i, "Datensatz Nummer " + std::to_string(i)});
        big.finish();

        // An empty configuration file takes the place of whatever the machine has set up. The
        // variable must be set before init() creates the first form, and it stays set for the
        // whole process.
        const QString config = dir_.filePath(QStringLiteral("engine.ini"));
        QFile file(config);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        qputenv(AliasConfig::EnvironmentVariable, QFile::encodeName(config));
    }

    void init()
    {
        // Replacing out_ deletes the previous run's folder with its contents. By then cleanup()
        // has deleted the form that had a table open in it.
        out_ = std::make_unique<QTemporaryDir>();
        QVERIFY(out_->isValid());
        application()->CreateForm(form_);
        form_->show();
        QVERIFY(QTest::qWaitForWindowExposed(form_));
        // Each form brings its own menu object, so the pointer is looked up again for each run and
        // is good only until cleanup().
        menu_ = form_->DBGrid->findChild<TGridMenu*>();
        QVERIFY(menu_);
    }

    // A failing QVERIFY or QCOMPARE returns from the test function at once, so the form is deleted
    // here and not at the end of each test.
    void cleanup()
    {
        delete form_;
        form_ = nullptr;
    }

    void theMenuOpensOnTheGridAndOffersItsActionsOnlyWithATable()
    {
        // The event goes to the viewport, with the position given both in its coordinates and on
        // the screen. sendEvent delivers it before it returns, so the menu can be checked on the
        // next line.
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10), form_->DBGrid->viewport()->mapToGlobal(QPoint(10, 10)));
        QApplication::sendEvent(form_->DBGrid->viewport(), &event);
        QVERIFY(menu_->Menu->isVisible());
        menu_->Menu->close();

        // The form is fresh from init() and has no table yet, so this is the disabled state that
        // open() below has to change.
        QVERIFY(!menu_->ExportAction->isEnabled());
        QVERIFY(!menu_->CodePageMenu->isEnabled());
        QStringList pages;
        for (const QAction* action : menu_->CodePageActions->actions())
            pages << action->text();
        // The comparison covers the order as well as the texts. codePageAction() finds actions by
        // these same texts, so a renamed entry also has to be changed in the code page tests.
        QCOMPARE(pages, QStringList({"From Table", "437 DOS USA", "850 DOS Westeuropäisch", "852 DOS Mitteleuropäisch",
                                     "857 DOS Türkisch", "860 DOS Portugiesisch", "861 DOS Isländisch",
                                     "863 DOS Kanadisch-Französisch", "865 DOS Nordisch", "866 DOS Kyrillisch",
                                     "1250 Mitteleuropäisch", "1251 Kyrillisch", "1252 Westeuropäisch", "1253 Griechisch",
                                     "1254 Türkisch", "936 Chinesisch (vereinfacht)"}));
        QCOMPARE(menu_->CodePageActions->checkedAction(), codePageAction(QStringLiteral("From Table")));

        open(QStringLiteral("ARTIKEL.DB"));
        QVERIFY(menu_->ExportAction->isEnabled());
        QVERIFY(menu_->CodePageMenu->isEnabled());
    }

    void exportWritesTheFileTheSaveDialogNames()
    {
        open(QStringLiteral("ARTIKEL.DB"));
        const QString csv = out_->filePath(QStringLiteral("artikel.csv"));
        // Starts as the opposite of the expected value, so the check below passes only if the
        // executor really ran.
        QFileDialog::AcceptMode mode = QFileDialog::AcceptOpen;
        QString startedIn;
        QStringList offered;
        // The executor plays the user: it gets the dialog as the menu prepared it, picks a file
        // and returns the dialog's result. It holds references to local variables, so it may run
        // only while this function does.
        menu_->SaveDialog->SetExecutor([&](QFileDialog& dialog) {
            mode = dialog.acceptMode();
            startedIn = dialog.directory().absolutePath();
            offered = dialog.selectedFiles();
            dialog.selectFile(csv);
            return int(QDialog::Accepted);
        });
        // The driver must exist before trigger(), which returns only when the export is over. It
        // would accept a message box and record it, and the check at the end shows that none came
        // up.
        DialogDriver driver(DialogDriver::acceptMessageBox());
        menu_->ExportAction->trigger();

        QCOMPARE(mode, QFileDialog::AcceptSave);
        QCOMPARE(startedIn, QDir(tables_).absolutePath());
        // The suggestion is the table's path with its extension changed: ARTIKEL.DB gives
        // ARTIKEL.csv in the same folder.
        QCOMPARE(offered, QStringList{table("ARTIKEL.csv")});
        // The status bar says what was written where, and how long it took, until the next move.
        const QString said = form_->MessagePanel->text();
        // The time varies from run to run, so the pattern allows both forms: up to three digits of
        // milliseconds, as in "85 ms", or seconds with one decimal after a comma, as in "1,2 s".
        QVERIFY2(QRegularExpression(QStringLiteral("^150 Datensätze in artikel\\.csv exportiert \\((\\d{1,3} ms|\\d+,\\d s)\\)$")).match(said).hasMatch(),
                 qPrintable(said));
        QCOMPARE(form_->MessagePanel->toolTip(), said);
        // Moving to another cell is the next move that clears the message.
        clickCell(form_, 1, 0);
        QCOMPARE(form_->MessagePanel->text(), QString());
        const QList<QByteArray> lines = contents(csv).split('\n');
        QCOMPARE(lines.size(), 152); // header, 150 records, the end of the last line
        // The split is at "\n" only, so the "\r" left at the end shows that the file ends its
        // lines with CR LF.
        QCOMPARE(lines[0], QByteArray("Artikel,Preis,Bestand,Eingang,Lager\r"));
        QCOMPARE(lines[1], QByteArray("Schraube M3 verzinkt,0.05,0,2023-01-01,1\r"));
        QCOMPARE(QString::fromUtf8(lines[DuebelRow + 1]).section(u',', 0, 0), QStringLiteral("Dübel M3 verzinkt"));
        // Hidden entries count too, so a temporary file left beside the result would fail this.
        QCOMPARE(entries(out_->path()), QStringList{"artikel.csv"});
        QVERIFY(driver.seen().isEmpty());
    }

    // The rows with a filter or a sort cover both answers to the dialog's option. In the last row
    // there is no view to keep to, so its third value has no effect.
    void exportOfAFilteredOrSortedView_data()
    {
        QTest::addColumn<bool>("filtered");
        QTest::addColumn<bool>("sorted");
        QTest::addColumn<bool>("keepToTheView"); // the user's choice in the dialog
        QTest::newRow("filtered") << true << false << true;
        QTest::newRow("sorted") << false << true << true;
        QTest::newRow("filtered and sorted") << true << true << true;
        QTest::newRow("filtered, the whole table chosen") << true << false << false;
        QTest::newRow("sorted, the whole table chosen") << false << true << false;
        QTest::newRow("the whole table in its order") << false << false << false;
    }

    // With a filter or a sort the dialog offers to keep to the view, checked; the file then
    // holds the records shown, in the order shown. The status bar still tells the filter.
    void exportOfAFilteredOrSortedView()
    {
        QFETCH(bool, filtered);
        QFETCH(bool, sorted);
        QFETCH(bool, keepToTheView);
        open(QStringLiteral("ARTIKEL.DB"));
        TTable* table = form_->Table;
        if (filtered) {
            form_->FindBar->FilterColumnBox->setCurrentIndex(0);
            form_->FindBar->ComparisonBox->setCurrentIndex(int(Comparison::Contains));
            form_->FindBar->FilterValueEdit->setText(QStringLiteral("M3"));
            form_->FindBar->ApplyFilter();
            // One record would have no order to compare, and all 150 would look the same as no
            // filter, so the filter must leave something in between.
            QVERIFY(table->RecordCount() > 1 && table->RecordCount() < 150);
        }
        if (sorted) {
            form_->HeaderSort->SectionClick(1);
            form_->HeaderSort->SectionClick(1);
        }
        // The expected names are read from the table after filter and sort are applied, so the
        // test compares the file with the view itself and not with a fixed list.
        QStringList shown;
        for (qint64 row = 0; row < table->RecordCount(); ++row)
            shown << table->Fields(0)->DisplayText(table->RecordAt(row));
        const QString csv = out_->filePath(QStringLiteral("ansicht.csv"));
        QString option;
        bool checked = false;
        menu_->SaveDialog->SetExecutor([&](QFileDialog& dialog) {
            // The box is looked for, not assumed: a plain table's dialog has none, and then option
            // stays empty and checked stays false, as the checks below expect. Its state is read
            // before it is set to the row's choice.
            if (auto* box = dialog.findChild<QCheckBox*>()) {
                option = box->text();
                checked = box->isChecked();
                box->setChecked(keepToTheView);
            }
            dialog.selectFile(csv);
            return int(QDialog::Accepted);
        });
        DialogDriver driver(DialogDriver::acceptMessageBox());
        menu_->ExportAction->trigger();
        QVERIFY(driver.seen().isEmpty());

        const bool view = filtered || sorted;
        QCOMPARE(option, view ? QStringLiteral("Nur die angezeigten Datensätze, in der angezeigten Reihenfolge") : QString());
        QCOMPARE(checked, view);
        QStringList written;
        const QList<QByteArray> lines = contents(csv).split('\n');
        // Skips the header at index 0 and the empty piece after the last line break: 152 pieces
        // give the indexes 1 to 150.
        for (qsizetype i = 1; i + 1 < lines.size(); ++i)
            written << QString::fromUtf8(lines[i]).section(u',', 0, 0);
        if (view && keepToTheView) {
            QCOMPARE(written, shown);
        } else {
            // The whole table comes in its stored order even while the window is sorted, so the
            // first record and the one in row 2 are in their usual places.
            QCOMPARE(written.size(), 150);
            QCOMPARE(written.first(), QStringLiteral("Schraube M3 verzinkt"));
            QCOMPARE(written.at(DuebelRow), QStringLiteral("Dübel M3 verzinkt"));
        }
        const QString said = form_->MessagePanel->text();
        QVERIFY2(said.startsWith(QStringLiteral("%1 Datensätze in ansicht.csv exportiert").arg(written.size())), qPrintable(said));
        // The filter's note must be there exactly when a filter is set, even if the whole table
        // was exported. It counts the records shown, while the start of the message counts those
        // written.
        QCOMPARE(said.endsWith(QStringLiteral(" · %1 von 150 Datensätzen (gefiltert)").arg(table->RecordCount())), filtered);
    }

    void aNameOfNoKnownFormatGoesToTheErrorBoxAndWritesNothing()
    {
        open(QStringLiteral("ARTIKEL.DB"));
        menu_->SaveDialog->SetExecutor([this](QFileDialog& dialog) {
            dialog.selectFile(out_->filePath(QStringLiteral("artikel.txt")));
            return int(QDialog::Accepted);
        });
        DialogDriver driver(DialogDriver::acceptMessageBox());
        menu_->ExportAction->trigger();

        // The dialog itself accepts the name. The refusal comes afterwards, as a single message
        // box.
        QCOMPARE(driver.seen().size(), 1);
        QCOMPARE(driver.seen()[0].className, QStringLiteral("QMessageBox"));
        QVERIFY(driver.seen()[0].text.startsWith(QStringLiteral("Unbekanntes Exportformat für ") + out_->filePath(QStringLiteral("artikel.txt"))));
        QVERIFY(entries(out_->path()).isEmpty());
    }

    void anExportCancelledHalfwayLeavesNoFile()
    {
        open(QStringLiteral("GROSS.DB"));
        const QString csv = out_->filePath(QStringLiteral("gross.csv"));
        menu_->SaveDialog->SetExecutor([&](QFileDialog& dialog) {
            dialog.selectFile(csv);
            return int(QDialog::Accepted);
        });
        // With no delay the progress dialog is there from the start, so the driver can watch the
        // export and cancel it.
        menu_->ProgressDelay = 0;
        int cancelledAt = -1;
        bool sawFile = false;
        DialogDriver driver([&](QWidget* dialog) {
            auto* progress = qobject_cast<QProgressDialog*>(dialog);
            // Any other dialog is closed so that the test can't hang on it. It still counts as
            // seen, and the class name check below then fails.
            if (!progress) {
                dialog->close();
                return;
            }
            // While it runs, the window paints and the records are being written somewhere.
            sawFile = sawFile || entries(out_->path()).size() == 1;
            // The callback runs again and again while the dialog is up, and the negative start
            // value of cancelledAt makes it cancel only once.
            if (progress->value() >= progress->maximum() / 2 && cancelledAt < 0) {
                cancelledAt = progress->value();
                progress->cancel();
            }
        });
        menu_->ExportAction->trigger();

        // The bounds fit a bar that ends at 1000: half of it is 500, and a value below 1000 shows
        // that the cancel came before the end. If nothing was cancelled, cancelledAt is still -1
        // and fails here.
        QVERIFY(cancelledAt >= 500);
        QVERIFY2(cancelledAt < 1000, qPrintable(QString::number(cancelledAt)));
        QVERIFY(sawFile);
        for (const auto& seen : driver.seen())
            QCOMPARE(seen.className, QStringLiteral("QProgressDialog"));
        // The one entry seen during the export must be gone again, whether under a temporary name
        // or the final one.
        QVERIFY(entries(out_->path()).isEmpty());
        QVERIFY(form_->Table->Active());
        QCOMPARE(form_->MessagePanel->text(), QString());
    }

    void theCodePageChangesTheTextShownAndExportedUntilTheNextOpen_data()
    {
        QTest::addColumn<QString>("codePage");
        QTest::addColumn<QString>("text");
        // The stored byte 0x81 is "ü" in code page 437, "Ѓ" in 1251 and "Б" in 866, so the same
        // record reads differently while the other letters stay as they are.
        QTest::newRow("1251") << "1251 Kyrillisch" << QStringLiteral("DЃbel M3 verzinkt");
        QTest::newRow("866") << "866 DOS Kyrillisch" << QStringLiteral("DБbel M3 verzinkt");
        QTest::newRow("From Table after 1252") << "From Table" << QStringLiteral("Dübel M3 verzinkt");
    }

    void theCodePageChangesTheTextShownAndExportedUntilTheNextOpen()
    {
        QFETCH(QString, codePage);
        QFETCH(QString, text);
        // Taken before the table is opened, to show at the end that the override changes only how
        // the bytes are read, never the file.
        const QByteArray stored = contents(table("ARTIKEL.DB"));
        open(QStringLiteral("ARTIKEL.DB"));
        QCOMPARE(cell(DuebelRow), QStringLiteral("Dübel M3 verzinkt"));
        // From Table is tried coming from another choice, as a user would.
        if (codePage == QLatin1String("From Table")) {
            codePageAction(QStringLiteral("1252 Westeuropäisch"))->trigger();
            // Page 1252 has no letter at 0x81, so the test asks only that the text differs, not
            // what it is. This also proves that From Table has something to undo.
            QVERIFY(cell(DuebelRow) != text);
        }

        codePageAction(codePage)->trigger();
        QCOMPARE(cell(DuebelRow), text);
        QCOMPARE(menu_->CodePageActions->checkedAction(), codePageAction(codePage));

        const QString csv = out_->filePath(QStringLiteral("artikel.csv"));
        menu_->SaveDialog->SetExecutor([&](QFileDialog& dialog) {
            dialog.selectFile(csv);
            return int(QDialog::Accepted);
        });
        menu_->ExportAction->trigger();
        // The export must follow the override as the grid does: the text written is the one shown,
        // not the one the table's own code page would give.
        QCOMPARE(QString::fromUtf8(contents(csv).split('\n')[DuebelRow + 1]).section(u',', 0, 0), text);

        // Opening the very same table again is enough to drop the override, both in the menu's
        // check mark and in the table.
        open(QStringLiteral("ARTIKEL.DB"));
        QCOMPARE(cell(DuebelRow), QStringLiteral("Dübel M3 verzinkt"));
        QCOMPARE(menu_->CodePageActions->checkedAction(), codePageAction(QStringLiteral("From Table")));
        QVERIFY(!form_->Table->CodePageOverride());
        QCOMPARE(contents(table("ARTIKEL.DB")), stored);
    }

    // A table that opens read-only for damage (its header counts five records more than its
    // blocks hold) offers the repair; a sound one does not. The repaired table replaces it in
    // the window and can be edited.
    void aDamagedTableIsRepairedIntoANewOneThatOpens()
    {
        open(QStringLiteral("ARTIKEL.DB"));
        // The menu sets the repair entry's visibility when it is about to open. Sending the signal
        // by hand triggers that without a popup, and isVisible() on an action doesn't need the
        // menu on the screen.
        emit menu_->Menu->aboutToShow();
        QVERIFY(!menu_->RepairAction->isVisible());

        QFile::copy(table(QStringLiteral("ARTIKEL.DB")), out_->filePath(QStringLiteral("KAPUTT.DB")));
        QFile damaged(out_->filePath(QStringLiteral("KAPUTT.DB")));
        // ReadWrite keeps the rest of the file; WriteOnly alone would empty it.
        QVERIFY(damaged.open(QIODevice::ReadWrite));
        QVERIFY(damaged.seek(orvane::engine::format::header::Records));
        // The count is four bytes, lowest first: 155, 0, 0, 0 reads as 155, five more than the 150
        // records there are.
        const char count[4] = {char(155), 0, 0, 0};
        QCOMPARE(damaged.write(count, 4), qint64(4));
        // Closing writes the change to the file before the window opens it.
        damaged.close();
        openThroughDialog(form_, out_->filePath(QStringLiteral("KAPUTT.DB")));
        QVERIFY(!form_->Table->ReadOnlyReason().isEmpty());
        emit menu_->Menu->aboutToShow();
        QVERIFY(menu_->RepairAction->isVisible());

        const QString repaired = out_->filePath(QStringLiteral("NEU.DB"));
        QStringList offered;
        menu_->RepairDialog->SetExecutor([&](QFileDialog& dialog) {
            offered = dialog.selectedFiles();
            dialog.selectFile(repaired);
            return int(QDialog::Accepted);
        });
        DialogDriver driver(DialogDriver::acceptMessageBox());
        menu_->RepairAction->trigger();

        // The suggested name adds "_repariert" to the damaged table's name, in the same folder, so
        // accepting it unchanged would not name the damaged file.
        QCOMPARE(offered, QStringList{out_->filePath(QStringLiteral("KAPUTT_repariert.db"))});
        QCOMPARE(driver.seen().size(), 1);
        // The repair reports the 150 records it found in the blocks and not the header's 155, so
        // the five surplus ones don't count as discarded.
        QVERIFY2(driver.seen()[0].text.endsWith(QStringLiteral("150 Datensätze übernommen, 0 verworfen, 0 BLOBs verloren")), qPrintable(driver.seen()[0].text));
        QCOMPARE(form_->Table->TableName(), repaired);
        QCOMPARE(form_->Table->TableRecordCount(), 150);
        QCOMPARE(form_->Table->ReadOnlyReason(), QString());
        QCOMPARE(cell(DuebelRow), QStringLiteral("Dübel M3 verzinkt"));
        emit menu_->Menu->aboutToShow();
        QVERIFY(!menu_->RepairAction->isVisible());
    }

    void importAppendsACsvFileAndSaysSoInTheStatusBar()
    {
        const QString copy = openCopy(QStringLiteral("ARTIKEL"));
        // The file names only three of the table's five fields. The import has to go by the
        // header, since Eingang is third here but fourth in the table.
        const QString csv = writeCsv(QStringLiteral("neu.csv"), "Artikel,Preis,Eingang\r\nMutter M3,0.02,2024-02-29\r\n");
        QString startedIn;
        menu_->ImportDialog->SetExecutor([&](QFileDialog& dialog) {
            startedIn = dialog.directory().absolutePath();
            dialog.selectFile(csv);
            return int(QDialog::Accepted);
        });
        DialogDriver driver(DialogDriver::acceptMessageBox());
        menu_->ImportAction->trigger();

        QCOMPARE(startedIn, QFileInfo(copy).absolutePath());
        QVERIFY(driver.seen().isEmpty()); // an unkeyed table only appends: nothing to ask
        const QString said = form_->MessagePanel->text();
        QVERIFY2(QRegularExpression(QStringLiteral("^1 Zeilen aus neu\\.csv importiert \\(1 eingefügt, 0 geändert\\) \\((\\d{1,3} ms|\\d+,\\d s)\\)$")).match(said).hasMatch(),
                 qPrintable(said));
        QCOMPARE(form_->Table->RowCount(), 151);
        // Records count from 0, so the appended one follows the 150 old ones at index 150.
        QCOMPARE(form_->Table->RecordAt(150).value(0), Value(std::string("Mutter M3")));
    }

    // A keyed table asks: "No" appends every row, and the key that is taken refuses them all;
    // "Yes" changes the record with the key and inserts the other.
    void importIntoAKeyedTableUpsertsOnlyWhenTheUserSaysSo()
    {
        const QString copy = openCopy(QStringLiteral("LAGER"));
        const QByteArray stored = contents(copy);
        const QString csv = writeCsv(QStringLiteral("lager.csv"), "Nr,Menge\n5,7\n10,99\n");
        menu_->ImportDialog->SetExecutor([&](QFileDialog& dialog) {
            dialog.selectFile(csv);
            return int(QDialog::Accepted);
        });
        // "No" has to come first: it must leave the table untouched, so that "Yes" starts from the
        // same 400 records.
        for (const QMessageBox::StandardButton answer : {QMessageBox::No, QMessageBox::Yes}) {
            DialogDriver driver([&](QWidget* dialog) {
                auto* box = qobject_cast<QMessageBox*>(dialog);
                // The question has the button for the answer and gets it clicked. A box without
                // that button is closed, so the loop can go on.
                if (box && box->button(answer))
                    box->button(answer)->click();
                else
                    dialog->close();
            });
            menu_->ImportAction->trigger();
            QVERIFY(!driver.seen().isEmpty());
            QVERIFY(driver.seen()[0].text.startsWith(QStringLiteral("Sätze, deren Schlüssel die Tabelle schon hat, ändern (Ja)")));
            if (answer == QMessageBox::No) {
                QCOMPARE(driver.seen().size(), 2);
                QCOMPARE(driver.seen()[1].text, csv + QStringLiteral(" wurde nicht importiert, die Tabelle ist unverändert.\n"
                                                                       "Zeile 3: Schlüsselverletzung."));
                QCOMPARE(contents(copy), stored);
                QCOMPARE(form_->Table->RowCount(), 400);
            }
        }
        QVERIFY2(form_->MessagePanel->text().startsWith(QStringLiteral("2 Zeilen aus lager.csv importiert (1 eingefügt, 1 geändert)")),
                 qPrintable(form_->MessagePanel->text()));
        QCOMPARE(form_->Table->RowCount(), 401);
        // The table is in key order: the new key 5 takes index 1, and the record with key 10 moves
        // on to index 2.
        const Record inserted = form_->Table->RecordAt(1), changed = form_->Table->RecordAt(2);
        QCOMPARE(inserted.value(0), Value(std::int32_t{5}));
        QCOMPARE(inserted.value(3), Value(std::int32_t{7}));
        // Field 1 isn't in the CSV file and keeps its old text. Only Menge, field 3, takes the new
        // value.
        QCOMPARE(changed.value(1), Value(std::string("Scheibe 37")));
        QCOMPARE(changed.value(3), Value(std::int32_t{99}));
    }

    void aRefusedRowImportsNothingAndNamesItsLine()
    {
        const QString copy = openCopy(QStringLiteral("ARTIKEL"));
        const QByteArray stored = contents(copy);
        const QString csv = writeCsv(QStringLiteral("falsch.csv"), "Artikel,Preis\nMutter M3,0.02\nMutter M4,billig\n");
        menu_->ImportDialog->SetExecutor([&](QFileDialog& dialog) {
            dialog.selectFile(csv);
            return int(QDialog::Accepted);
        });
        DialogDriver driver(DialogDriver::acceptMessageBox());
        menu_->ImportAction->trigger();

        QCOMPARE(driver.seen().size(), 1);
        QCOMPARE(driver.seen()[0].text, csv + QStringLiteral(" wurde nicht importiert, die Tabelle ist unverändert.\n"
                                                               "Zeile 3: Feld Preis: erwartet eine Zahl, nicht Text."));
        QCOMPARE(form_->Table->RowCount(), 150);
        QCOMPARE(form_->MessagePanel->text(), QString());
        QVERIFY(form_->Table->Active());
        QCOMPARE(contents(copy), stored);
    }

private:
    // Opens a copy of the sample table `stem` (all its files) in a folder of its own.
    QString openCopy(const QString& stem)
    {
        // The folder is new for each run because out_ is. That matters because QFile::copy doesn't
        // overwrite a file that is already there.
        const QString folder = out_->filePath(QStringLiteral("kopie"));
        QDir().mkpath(folder);
        // The pattern takes every file with this stem, so whatever belongs to a keyed table such
        // as LAGER comes along with its .DB file.
        for (const QString& name : QDir(tables_).entryList({stem + QStringLiteral(".*")}, QDir::Files))
            QFile::copy(table(name), QDir(folder).filePath(name));
        const QString copy = QDir(folder).filePath(stem + QStringLiteral(".DB"));
        openThroughDialog(form_, copy);
        return copy;
    }

    // The text is written byte for byte, so each test decides on its own line ends. The path comes
    // back even if the file couldn't be written.
    QString writeCsv(const QString& name, const QByteArray& text) const
    {
        const QString path = out_->filePath(name);
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(text);
        return path;
    }

    // Only builds the path; the file need not exist, as with the suggested ARTIKEL.csv.
    QString table(const QString& name) const { return QDir(tables_).filePath(name); }

    void open(const QString& name)
    {
        openThroughDialog(form_, table(name));
        // A failure here marks the test as failed but returns only from this helper, so the
        // calling test runs on.
        QVERIFY(form_->Table->Active());
    }

    // The text must match exactly. An unknown one gives nullptr, so a caller that triggers the
    // result has to pass an entry of the menu.
    QAction* codePageAction(const QString& text) const
    {
        for (QAction* action : menu_->CodePageActions->actions())
            if (action->text() == text)
                return action;
        return nullptr;
    }

    // Asks the grid's model for the first column, so it gives the text as displayed, with the code
    // page applied. A row that doesn't exist gives an empty string.
    QString cell(int row) const
    {
        const QAbstractItemModel* model = form_->DBGrid->model();
        return model->data(model->index(row, 0)).toString();
    }

    QTemporaryDir dir_;
    QString tables_;
    std::unique_ptr<QTemporaryDir> out_;
    TOrvaneMainForm* form_ = nullptr;
    // Not owned: it belongs to the form's grid and goes with it.
    TGridMenu* menu_ = nullptr;
};

ORVANE_APP_TEST_MAIN(GridMenuTest)

#include "tst_gridmenu.moc"
