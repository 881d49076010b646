// Find, go to record, filter and sort in the main window, over the real grid and a small
// table of every kind of value (with blanks, a memo and a binary BLOB) that the test writes;
// cancelling over a table of 300,000 records. Values are shown and typed in German.

#include "DialogDriver.h"
#include "MainWindowDriver.h"

#include "app/DireZudurezo.h"
#include "app/FindBar.h"
#include "app/HeaderSort.h"
#include "app/Info.h"
#include "app/OrvaneMain.h"

#include "hexdump/HexDump.h"

#include "platform/DBGrid.h"
#include "platform/DBGridModel.h"
#include "platform/OpenDialog.h"
#include "platform/Table.h"

#include "engine/writer/TableWriter.h"
#include "tools/gen/BenchTables.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

using namespace orvane::engine;

namespace {

// Drives the running main window with real key presses and mouse clicks, then checks the table's
// view, the panels' texts and the file on disk. The files are written once, a fresh copy is opened
// for each case, and the windows are shared between cases, so a case must leave them closed and
// unfiltered for the next. Records carry their own position as Nr, so in the whole, unsorted table
// RecNo and Nr agree, and the lists of Nr expected here rest on that. These column values must
// keep the order of the field list given to the writer, as they serve as field, grid and combo box
// indexes.
enum Column { Nr, Name, Betrag, Datum, Zeit, Aktiv, Notiz, Daten, Preis };

// Turns a calendar date into the day count that the engine's Date holds, so that the records can
// be written with readable dates.
Date day(int y, int m, int d)
{
    return Date{dayFromCivil(y, m, d)};
}

// The engine's Time counts milliseconds since midnight: at(9, 15) is 555 minutes, or 33,300,000.
Time at(int h, int m)
{
    return Time{(h * 60 + m) * 60000};
}

// Copies the characters into a byte vector, so that the record value is of the binary kind and not
// a string, which would be text to the writer.
std::vector<std::uint8_t> binary(const std::string& text)
{
    return {text.begin(), text.end()};
}

// Names in code page 1252.
const std::string MuellerLower = "m\xfcller", MuellerUpper = "M\xfcller", Aebel = "\xc4" "bel";

// The Nr of each row the view shows, in its order.
QList<int> shownNumbers()
{
    // RecordCount and RecordAt follow the current filter and sort, so this is what the user sees
    // and not the file's order. Reading Nr with std::get throws on a blank, hence a record typed
    // in a test needs a number too.
    TTable* table = OrvaneMainForm->Table;
    QList<int> numbers;
    for (qint64 row = 0; row < table->RecordCount(); ++row)
        numbers << std::get<std::int32_t>(table->RecordAt(row).value(Nr));
    return numbers;
}

// The names in the file, in table order.
QStringList namesOnDisk(const QString& path)
{
    // Opens the file a second time, apart from the window's own table, so what comes back has
    // really been written and is not just held by the program.
    const auto table = Table::open(path.toStdString());
    QStringList names;
    for (std::int64_t i = 0; i < table->recordCount(); ++i) {
        const Value v = table->record(i).value(Name);
        // Latin-1 and code page 1252 agree on the umlauts used here. A blank name becomes a null
        // QString, which compares equal to the "" in the expected lists.
        names << (std::holds_alternative<std::string>(v) ? QString::fromLatin1(std::get<std::string>(v)) : QString());
    }
    return names;
}

} // namespace

// The test tables keep their cells as meta types, and filter_data has a column of this enum. The
// macro has to stand outside any namespace.
Q_DECLARE_METATYPE(Comparison)

class FindFilterTest : public QObject {
    Q_OBJECT

private slots:
    // Runs once, before the first case: sets the locale, writes both tables and then starts the
    // windows that the cases share.
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        // Set before the windows start, since the expected texts, dates and decimal commas are
        // German.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        // The field list is in the order of Column; a field added or moved here must be added or
        // moved there as well.
        TableWriter w(original("FINDEN.DB").toStdString(),
                      {{"Nr", FieldType::Long, 0}, {"Name", FieldType::Alpha, 20}, {"Betrag", FieldType::Number, 0},
                       {"Datum", FieldType::Date, 0}, {"Zeit", FieldType::Time, 0}, {"Aktiv", FieldType::Logical, 0},
                       {"Notiz", FieldType::Memo, 11}, {"Daten", FieldType::Binary, 10}, {"Preis", FieldType::Money, 0}});
        const std::monostate blank;
        // Betrag is 12.5 here and in record 7, which gives the sorts a pair of equal values whose
        // table order must survive.
        w.append({1, std::string("Anders"), 12.5, day(2024, 1, 15), at(8, 0), Logical{1}, std::string("Kein Eintrag"), blank, blank});
        // The literal is split after \xfc because the following c is a hex digit and would be
        // taken into the escape. The same word, Zebra, is in this record's BLOB and in the memo of
        // record 4, to tell a search of text from one of binary data.
        w.append({2, std::string("Bauer"), -3.0, day(2023, 12, 31), at(12, 30), Logical{0}, std::string("Ruft am Montag zur\xfc" "ck"), binary("Zebra"), blank});
        // Records 3 and 4 differ in the case of one letter and record 9 spells the same name with
        // ue, so that matching by case, by whole field and by collation give different results.
        w.append({3, MuellerLower, 100.0, day(2024, 2, 29), blank, Logical{1}, blank, blank, blank});
        w.append({4, MuellerUpper, blank, blank, at(9, 15), blank, std::string("Zebra im Zoo, lang genug f\xfcr die MB-Datei"), blank, blank});
        w.append({5, std::string("Zander"), 7.25, day(1999, 5, 1), at(23, 59), Logical{0}, blank, blank, 1234.5});
        w.append({6, blank, 0.0, day(2024, 1, 1), at(0, 0), Logical{1}, std::string(MuellerLower + "-Notiz"), blank, blank});
        w.append({7, Aebel, 12.5, day(2000, 1, 1), at(7, 45), Logical{0}, blank, blank, blank});
        w.append({8, std::string("Abt"), 55.0, day(2010, 6, 30), at(18, 0), Logical{1}, blank, blank, blank});
        w.append({9, std::string("Mueller"), 3.0, day(2024, 3, 1), at(10, 0), Logical{0}, blank, blank, blank});
        w.finish();
        // Written once, as it is large; the one case that uses it opens it where it is and does
        // not edit it.
        orvane::gen::writeBenchRecords(original("GROSS.DB").toStdString(), 300'000);
        startProgramWindows();
    }

    // Each case edits a copy of its own.
    void init()
    {
        // A new directory for each case, so that records edited or deleted in one case are there
        // again in the next.
        copies_ = std::make_unique<QTemporaryDir>();
        // The pattern takes the files that belong to the table along with it, such as the one
        // holding long memos, and leaves the big table behind.
        for (const QString& name : QDir(dir_.path()).entryList({"FINDEN.*"}, QDir::Files))
            QVERIFY(QFile::copy(dir_.filePath(name), copies_->filePath(name)));
        form()->OpenTableFile(copies_->filePath("FINDEN.DB"));
        QVERIFY(form()->Table->Active());
        // Put back for each case, because the cancelling case changes the delays on windows that
        // live on after it.
        bar()->ProgressDelay = form()->HeaderSort->ProgressDelay = 300;
    }

    // The table is closed before its directory goes, since a file still open cannot be removed on
    // some systems.
    void cleanup()
    {
        bar()->hide();
        form()->Table->Close();
        copies_.reset();
    }

    // A search starts at the record next to "from" and comes to "from" itself last, after going
    // round. So "müller" from 3 finds 4, and "bauer" from 2 finds 2 again with the message that it
    // went on at the start.
    void find_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("column"); // -1 all
        QTest::addColumn<QString>("options"); // c: match case, w: whole field, r: regular expression
        QTest::addColumn<int>("from");
        QTest::addColumn<bool>("forward");
        QTest::addColumn<int>("found"); // RecNo, 0 for none
        QTest::addColumn<QString>("message"); // a: went on at the start, e: at the end, else nothing
        QTest::newRow("all columns, any case") << "MÜLLER" << -1 << "" << 1 << true << 3 << "";
        QTest::newRow("from a hit on to the next") << "müller" << -1 << "" << 3 << true << 4 << "";
        QTest::newRow("a memo's text") << "müller-notiz" << -1 << "" << 4 << true << 6 << "";
        QTest::newRow("match case") << "Müller" << -1 << "c" << 1 << true << 4 << "";
        // From 4 the search passes 5 to 9, where Mueller is not the whole text "müller", goes
        // round and stops at 3.
        QTest::newRow("whole field, wrapping") << "müller" << int(Name) << "w" << 4 << true << 3 << "a";
        // Backwards from 3 it passes 2 and 1, goes on at 9 and comes down to Zander at 5, hence
        // the message about the end.
        QTest::newRow("backwards, wrapping") << "zander" << -1 << "" << 3 << false << 5 << "e";
        QTest::newRow("backwards") << "müller" << int(Name) << "" << 4 << false << 3 << "";
        QTest::newRow("the current record last") << "bauer" << -1 << "" << 2 << true << 2 << "a";
        QTest::newRow("one column only") << "zebra" << int(Name) << "" << 1 << true << 0 << "";
        // Record 2 comes first and has the word in its BLOB; stopping at 4 shows that the BLOB was
        // passed over.
        QTest::newRow("in a memo, not in a binary BLOB") << "zebra" << -1 << "" << 1 << true << 4 << "";
        QTest::newRow("a date as shown") << "29.02.2024" << -1 << "" << 1 << true << 3 << "";
        // Record 1 has the same amount but is the current one, so the hit is record 7.
        QTest::newRow("a number as shown") << "12,5" << int(Betrag) << "w" << 1 << true << 7 << "";
        QTest::newRow("a logical as shown") << "true" << int(Aktiv) << "w" << 1 << true << 3 << "";
        // From 4 the next match is Mueller at 9, reached before the search would go round to 3.
        QTest::newRow("regular expression") << "^M(ü|ue)ller$" << int(Name) << "rc" << 4 << true << 9 << "";
        QTest::newRow("regular expression, any case, whole") << "m.ller" << -1 << "rw" << 1 << true << 3 << "";
        // The word is in the memo of record 4, but it is not the memo's whole text.
        QTest::newRow("whole field misses a part") << "Zoo" << -1 << "w" << 1 << true << 0 << "";
        QTest::newRow("money, a typed space for the grid's no-break space") << "1.234,50 €" << int(Preis) << "w" << 1 << true << 5 << "";
        QTest::newRow("money in all columns, a pasted no-break space") << "50\u00a0€" << -1 << "" << 1 << true << 5 << "";
        QTest::newRow("not found") << "Xylophon" << -1 << "" << 5 << true << 0 << "";
    }

    // Enter finds forward, Shift+F3 back; not finding leaves the record and says so, as does
    // going round.
    void find()
    {
        QFETCH(QString, text);
        QFETCH(int, column);
        QFETCH(QString, options);
        QFETCH(int, from);
        QFETCH(bool, forward);
        QFETCH(int, found);
        QFETCH(QString, message);
        // The start is set before Ctrl+F, and the cell's column is left as it was, since the last
        // check compares the current cell by it.
        table()->SetRecNo(from);
        key(Qt::Key_F, Qt::ControlModifier);
        QVERIFY(bar()->isVisible());
        // Enter goes to the widget with the focus, so the forward search below depends on the text
        // field having it.
        QVERIFY(bar()->FindEdit->hasFocus());
        bar()->FindEdit->setText(text);
        // Entry 0 stands for all columns, so field n is entry n + 1 and -1 gives entry 0.
        bar()->ColumnBox->setCurrentIndex(column + 1);
        // The three boxes are set in each row, on or off, because the bar keeps its state from the
        // row before.
        bar()->MatchCaseBox->setChecked(options.contains('c'));
        bar()->WholeFieldBox->setChecked(options.contains('w'));
        bar()->RegexBox->setChecked(options.contains('r'));
        if (forward)
            key(Qt::Key_Return);
        else
            key(Qt::Key_F3, Qt::ShiftModifier);
        QCOMPARE(table()->RecNo(), found ? found : from);
        // No hit comes first: a failed search has gone round too, but only the failure is told.
        const QString told = !found ? QStringLiteral("Nicht gefunden")
                             : message == "a" ? QStringLiteral("Suche am Anfang fortgesetzt")
                             : message == "e" ? QStringLiteral("Suche am Ende fortgesetzt")
                                              : QString();
        QCOMPARE(form()->MessagePanel->text(), told);
        QCOMPARE(form()->RecordPanel->text(), QStringLiteral("Datensatz %1 von 9").arg(found ? found : from));
        // RecNo counts from 1 and grid rows from 0. The grid's current cell must have moved along
        // with the table's record.
        QCOMPARE(form()->DBGrid->currentIndex(), form()->DBGrid->gridModel()->cell(table()->RecNo() - 1, form()->DBGrid->currentIndex().column()));
    }

    // The bar starts on the grid's column; Esc closes it and gives the keys back to the grid.
    void theBarOpensOnTheCurrentColumnAndEscClosesIt()
    {
        // Grid row 1 is record 2, which is still current after Esc.
        clickCell(form(), 1, Betrag);
        form()->DBGrid->setFocus();
        key(Qt::Key_F, Qt::ControlModifier);
        QCOMPARE(bar()->ColumnBox->currentText(), QStringLiteral("Betrag"));
        QCOMPARE(bar()->ColumnBox->itemText(0), QStringLiteral("All columns"));
        key(Qt::Key_Escape);
        QVERIFY(!bar()->isVisible());
        QVERIFY(form()->DBGrid->hasFocus());
        QCOMPARE(table()->RecNo(), 2);

        // Ctrl+F on the open bar keeps the columns the user chose.
        key(Qt::Key_F, Qt::ControlModifier);
        bar()->ColumnBox->setCurrentIndex(0);
        // The filter's column box has no entry for all columns, so the field's index is used as it
        // is.
        bar()->FilterColumnBox->setCurrentIndex(Datum);
        // Another column becomes current while the bar is open; were the choice taken from the
        // grid again, both boxes would now say Name.
        clickCell(form(), 2, Name);
        key(Qt::Key_F, Qt::ControlModifier);
        QVERIFY(bar()->FindEdit->hasFocus());
        QCOMPARE(bar()->ColumnBox->currentText(), QStringLiteral("All columns"));
        QCOMPARE(bar()->FilterColumnBox->currentText(), QStringLiteral("Datum"));
    }

    void aBadRegularExpressionGoesToTheErrorBox()
    {
        bar()->Open();
        // The group is never closed, so the expression cannot be compiled.
        bar()->FindEdit->setText("M(ü");
        bar()->RegexBox->setChecked(true);
        // The driver has to exist before the key is sent, because the message box is modal and the
        // key press does not return until it is closed.
        DialogDriver driver(DialogDriver::acceptMessageBox());
        key(Qt::Key_Return);
        QCOMPARE(driver.seen().size(), 1);
        QVERIFY2(driver.seen()[0].text.startsWith(QStringLiteral("Ungültiger regulärer Ausdruck \"M(ü\"")), qPrintable(driver.seen()[0].text));
        QCOMPARE(table()->RecNo(), 1);
    }

    // A record being typed is posted before the search moves on; the Blob window shows the
    // memo of the record found.
    void findingPostsTheEditAndTheBlobWindowFollows()
    {
        // Shows the Blob window; the last line of the case clicks the same button to hide it again
        // for the cases that follow.
        form()->BlobButton->click();
        clickCell(form(), 0, Notiz);
        // Makes record 1 match the text sought as well. The search still goes to 4, since the
        // current record comes last.
        table()->Fields(Name)->SetText("Zebra");
        QCOMPARE(table()->State(), dsEdit);
        bar()->FindEdit->setText("zebra");
        bar()->ColumnBox->setCurrentIndex(0);
        key(Qt::Key_F3);
        QCOMPARE(table()->State(), dsBrowse);
        // The state alone would not show that the edit reached the file; the first name on disk
        // does.
        QCOMPARE(namesOnDisk(copies_->filePath("FINDEN.DB")).at(0), QStringLiteral("Zebra"));
        QCOMPARE(table()->RecNo(), 4);
        const THexDump* view = DireZudurezoForm->HexDump;
        // Compared as raw bytes in code page 1252, as the view holds the memo's bytes and not a
        // decoded text.
        QCOMPARE(QByteArray(static_cast<const char*>(view->Data()), view->DataSize()),
                 QByteArray("Zebra im Zoo, lang genug f\xfcr die MB-Datei"));
        form()->BlobButton->click();
    }

    // Each rejected entry expects record 2, the one the case starts from: a number out of range is
    // refused, not moved to the nearest record.
    void goToRecord_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("recNo");
        QTest::addColumn<QString>("error");
        QTest::newRow("a number") << "7" << 7 << "";
        QTest::newRow("spaces around it") << " 9 " << 9 << "";
        QTest::newRow("zero") << "0" << 2 << "„0“ ist keine Datensatznummer von 1 bis 9.";
        QTest::newRow("past the end") << "10" << 2 << "„10“ ist keine Datensatznummer von 1 bis 9.";
        QTest::newRow("negative") << "-1" << 2 << "„-1“ ist keine Datensatznummer von 1 bis 9.";
        QTest::newRow("no number") << "sieben" << 2 << "„sieben“ ist keine Datensatznummer von 1 bis 9.";
    }

    // Ctrl+J asks, as does a click on the record panel.
    void goToRecord()
    {
        QFETCH(QString, typed);
        QFETCH(int, recNo);
        QFETCH(QString, error);
        table()->SetRecNo(2);
        QCOMPARE(form()->RecordPanel->text(), QStringLiteral("Datensatz 2 von 9"));
        // Both ways of asking go through the same steps, so the key and the click cannot drift
        // apart.
        for (const bool click : {false, true}) {
            // One driver answers both dialogs of a wrong entry: first the question for the number,
            // then the message refusing it.
            DialogDriver driver([&](QWidget* dialog) {
                if (auto* input = qobject_cast<QInputDialog*>(dialog)) {
                    input->setTextValue(typed);
                    input->accept();
                } else {
                    DialogDriver::acceptMessageBox()(dialog);
                }
            });
            if (click)
                QTest::mouseClick(form()->RecordPanel, Qt::LeftButton);
            else
                key(Qt::Key_J, Qt::ControlModifier);
            // A good number brings up the question alone, a wrong one the message after it.
            QCOMPARE(driver.seen().size(), error.isEmpty() ? 1 : 2);
            QCOMPARE(driver.seen()[0].text, QStringLiteral("Record number (1 to 9):"));
            if (!error.isEmpty())
                QCOMPARE(driver.seen()[1].text, error);
            QCOMPARE(table()->RecNo(), recNo);
            QCOMPARE(form()->RecordPanel->text(), QStringLiteral("Datensatz %1 von 9").arg(recNo));
            // Back to the start, so that the click in the second round has to move the record
            // again and does not find it already there.
            table()->SetRecNo(2);
        }
        DialogDriver cancel(DialogDriver::cancel());
        key(Qt::Key_J, Qt::ControlModifier);
        QCOMPARE(cancel.seen().size(), 1);
        QCOMPARE(table()->RecNo(), 2);
    }

    // A view without records has none to go to, and says so rather than doing nothing; the
    // filter stays told.
    void goToRecordInAnEmptyView()
    {
        // No name is equal to this one, so the view has no records at all.
        applyFilter(Name, Comparison::Equal, "Niemand");
        QCOMPARE(table()->RecordCount(), 0);
        DialogDriver driver(DialogDriver::cancel());
        for (const bool click : {false, true}) {
            if (click)
                QTest::mouseClick(form()->RecordPanel, Qt::LeftButton);
            else
                key(Qt::Key_J, Qt::ControlModifier);
            // Neither the question nor a message box may appear; the answer is given in the status
            // bar, in front of the filter's count.
            QCOMPARE(driver.seen().size(), 0);
            QCOMPARE(form()->MessagePanel->text(), QStringLiteral("Kein Datensatz vorhanden · 0 von 9 Datensätzen (gefiltert)"));
        }
    }

    // The lists hold the Nr of the matching records. A blank matches none of the comparisons with
    // a value: record 4 has no Betrag and is missing from "<= 0", although blanks sort before the
    // numbers.
    void filter_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<Comparison>("comparison");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QList<int>>("shown");
        QTest::newRow("alpha contains, any case") << int(Name) << Comparison::Contains << "LL" << QList<int>{3, 4, 9};
        // Unlike Contains, Equal tells upper from lower case, so record 3 is left out.
        QTest::newRow("alpha =") << int(Name) << Comparison::Equal << "Müller" << QList<int>{4};
        // By byte value Äbel would come after Anders; in collation order it comes before, as does
        // Abt. The blank name of record 6 does not count as less.
        QTest::newRow("alpha <, in collation order") << int(Name) << Comparison::Less << "Anders" << QList<int>{7, 8};
        QTest::newRow("alpha blank") << int(Name) << Comparison::Blank << "" << QList<int>{6};
        QTest::newRow("number =") << int(Betrag) << Comparison::Equal << "12,5" << QList<int>{1, 7};
        QTest::newRow("number <") << int(Betrag) << Comparison::Less << "0" << QList<int>{2};
        QTest::newRow("number <=") << int(Betrag) << Comparison::LessOrEqual << "0" << QList<int>{2, 6};
        QTest::newRow("number >=") << int(Betrag) << Comparison::GreaterOrEqual << "55" << QList<int>{3, 8};
        QTest::newRow("number not blank") << int(Betrag) << Comparison::NotBlank << "" << QList<int>{1, 2, 3, 5, 6, 7, 8, 9};
        // Compared with the text as shown: 12,5 holds ",5" but 7,25 does not.
        QTest::newRow("number contains its text") << int(Betrag) << Comparison::Contains << ",5" << QList<int>{1, 7};
        QTest::newRow("long >") << int(Nr) << Comparison::Greater << "7" << QList<int>{8, 9};
        QTest::newRow("date >, as the locale writes it") << int(Datum) << Comparison::Greater << "31.12.2023" << QList<int>{1, 3, 6, 9};
        // Day and month may be typed without leading zeros. Record 7 is on that very day and shows
        // that the limit is included.
        QTest::newRow("date <=, short") << int(Datum) << Comparison::LessOrEqual << "1.1.2000" << QList<int>{5, 7};
        QTest::newRow("date blank") << int(Datum) << Comparison::Blank << "" << QList<int>{4};
        QTest::newRow("time <") << int(Zeit) << Comparison::Less << "9:00" << QList<int>{1, 6, 7};
        QTest::newRow("logical =") << int(Aktiv) << Comparison::Equal << "True" << QList<int>{1, 3, 6, 8};
        QTest::newRow("memo contains") << int(Notiz) << Comparison::Contains << "zebra" << QList<int>{4};
        QTest::newRow("memo blank") << int(Notiz) << Comparison::Blank << "" << QList<int>{3, 5, 7, 8, 9};
        QTest::newRow("binary not blank") << int(Daten) << Comparison::NotBlank << "" << QList<int>{2};
        QTest::newRow("money contains, a typed space") << int(Preis) << Comparison::Contains << "50 €" << QList<int>{5};
        QTest::newRow("binary contains nothing") << int(Daten) << Comparison::Contains << "zebra" << QList<int>{};
    }

    // The grid shows the matching records, the status bar counts them; Clear shows the whole
    // table again, on the same record.
    void filter()
    {
        QFETCH(int, column);
        QFETCH(Comparison, comparison);
        QFETCH(QString, value);
        QFETCH(QList<int>, shown);
        applyFilter(column, comparison, value);
        QCOMPARE(shownNumbers(), shown);
        // The grid's model has to have followed the table, not just the table's own count.
        QCOMPARE(form()->DBGrid->gridModel()->tableRowCount(), shown.size());
        QCOMPARE(form()->MessagePanel->text(), QStringLiteral("%1 von 9 Datensätzen (gefiltert)").arg(shown.size()));
        // An empty view has no last record to stand on, so the steps about keeping the record do
        // not apply.
        if (shown.isEmpty())
            return;
        // Goes to the last match. For {3, 4, 9} that is record 3 of the view, and after clearing
        // it must be record 9 of the table.
        table()->SetRecNo(shown.size());
        QCOMPARE(form()->RecordPanel->text(), QStringLiteral("Datensatz %1 von %1").arg(shown.size()));
        QTest::mouseClick(bar()->ClearFilterButton, Qt::LeftButton);
        QCOMPARE(form()->MessagePanel->text(), QString());
        QCOMPARE(table()->RecordCount(), 9);
        QCOMPARE(table()->RecNo(), shown.last());
    }

    // Conditions on two columns must both hold; a new one on a column replaces its old one.
    void conditionsOfColumnsJoin()
    {
        applyFilter(Name, Comparison::Contains, "er");
        applyFilter(Betrag, Comparison::Greater, "0");
        // The names with "er" are 1, 2, 3, 4, 5 and 9. Of these 2 has -3, and 4 has no amount.
        QCOMPARE(shownNumbers(), (QList<int>{1, 3, 5, 9}));
        applyFilter(Betrag, Comparison::Less, "50");
        // Record 2 is back and 3, with 100, is gone. Had the older condition on Betrag stayed as
        // well, -3 would still be left out.
        QCOMPARE(shownNumbers(), (QList<int>{1, 2, 5, 9}));
        QCOMPARE(bar()->FilterLabel->text(), QStringLiteral("Name contains „er“, Betrag < „50“"));
    }

    void aValueOfAnotherTypeIsRefused()
    {
        DialogDriver driver(DialogDriver::acceptMessageBox());
        // The value is checked against the field's type before anything is filtered, so the view
        // stays whole and no filter is set.
        applyFilter(Datum, Comparison::Less, "gestern");
        QCOMPARE(driver.seen().size(), 1);
        QCOMPARE(driver.seen()[0].text, QStringLiteral("Feld \"Datum\": \"gestern\" ist kein Datum"));
        QCOMPARE(table()->RecordCount(), 9);
        QVERIFY(!bar()->Filtered());
    }

    // A posted change that no longer matches stays until the filter is applied again; a new
    // record stays where it was typed, before the record it was typed above in the file too;
    // a deleted one goes.
    void editingInAFilteredView()
    {
        const QString path = copies_->filePath("FINDEN.DB");
        applyFilter(Name, Comparison::Contains, "ll");
        QCOMPARE(shownNumbers(), (QList<int>{3, 4, 9}));
        TDBGrid* grid = form()->DBGrid;
        // Row 0 of the view is record 3 of the file, which is why the new name is looked for at
        // index 2 on disk.
        clickCell(form(), 0, Name);
        grid->setFocus();
        type("Meier");
        key(Qt::Key_Down); // posts
        QCOMPARE(table()->RecNo(), 2);
        QCOMPARE(shownNumbers(), (QList<int>{3, 4, 9}));
        QCOMPARE(grid->gridModel()->cell(0, Name).data().toString(), QStringLiteral("Meier"));
        QCOMPARE(namesOnDisk(path).at(2), QStringLiteral("Meier"));

        // The current record is the second in view, Nr 4, so the new one is put above it: second
        // in the view, fourth in the file.
        key(Qt::Key_Insert);
        key(Qt::Key_Home);
        type("42");
        key(Qt::Key_Tab);
        type("Neu");
        key(Qt::Key_Up); // posts
        QCOMPARE(shownNumbers(), (QList<int>{3, 42, 4, 9}));
        QCOMPARE(namesOnDisk(path), (QStringList{"Anders", "Bauer", "Meier", "Neu", "Müller", "Zander", "", "Äbel", "Abt", "Mueller"}));
        // The new name has no "ll" but is counted, as the filter is not applied to it yet.
        QCOMPARE(form()->MessagePanel->text(), QStringLiteral("4 von 10 Datensätzen (gefiltert)"));

        // The third in view is Nr 4, pushed down by the insertion.
        table()->SetRecNo(3);
        // The deletion asks first, and the driver agrees by clicking Ok.
        DialogDriver yes([](QWidget* dialog) { static_cast<QMessageBox*>(dialog)->button(QMessageBox::Ok)->click(); });
        key(Qt::Key_Delete, Qt::ControlModifier);
        QCOMPARE(yes.seen().size(), 1);
        QCOMPARE(shownNumbers(), (QList<int>{3, 42, 9}));
        // The position stays and the record after the deleted one, Nr 9, moves up into it.
        QCOMPARE(table()->RecNo(), 3);
        QCOMPARE(namesOnDisk(path), (QStringList{"Anders", "Bauer", "Meier", "Neu", "Zander", "", "Äbel", "Abt", "Mueller"}));

        // Applied again, the filter no longer shows the two that do not match.
        QTest::mouseClick(bar()->ApplyFilterButton, Qt::LeftButton);
        QCOMPARE(shownNumbers(), (QList<int>{9}));
    }

    void sort_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<QList<int>>("ascending");
        // Blanks first; equal values in table order; Alpha by the German collation.
        QTest::newRow("alpha") << int(Name) << QList<int>{6, 7, 8, 1, 2, 9, 3, 4, 5};
        // Blank (4), then -3, 0, 3, 7.25, twice 12.5 (1 before 7), 55 and 100.
        QTest::newRow("number") << int(Betrag) << QList<int>{4, 2, 6, 9, 5, 1, 7, 8, 3};
        QTest::newRow("long") << int(Nr) << QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9};
        QTest::newRow("date") << int(Datum) << QList<int>{4, 5, 7, 8, 2, 6, 1, 3, 9};
        QTest::newRow("time") << int(Zeit) << QList<int>{3, 6, 7, 1, 4, 9, 2, 8, 5};
        QTest::newRow("logical") << int(Aktiv) << QList<int>{4, 2, 5, 7, 9, 1, 3, 6, 8};
    }

    // Clicks on a title: ascending, descending, table order; the arrow shows which. The
    // table's file is not touched, and the current record stays current.
    void sort()
    {
        QFETCH(int, column);
        QFETCH(QList<int>, ascending);
        // Taken before the first click, to show at the end that the view was sorted and not the
        // file.
        const QByteArray before = fileBytes();
        table()->SetRecNo(5);
        QHeaderView* header = form()->DBGrid->horizontalHeader();
        // The position is worked out at each click and lies a few pixels inside the title, away
        // from the border where a drag would resize the column.
        const auto clickTitle = [&] { QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(header->sectionViewportPosition(column) + 5, 5)); };
        clickTitle();
        QCOMPARE(shownNumbers(), ascending);
        QCOMPARE(header->sortIndicatorSection(), column);
        QCOMPARE(header->sortIndicatorOrder(), Qt::AscendingOrder);
        // Checked by Nr, because the record's position changes with the sort while the record must
        // not.
        QCOMPARE(std::get<std::int32_t>(table()->CurrentRecord().value(Nr)), 5);
        clickTitle();
        QList<int> descending = descendingOf(column, ascending);
        QCOMPARE(shownNumbers(), descending);
        QCOMPARE(header->sortIndicatorOrder(), Qt::DescendingOrder);
        clickTitle();
        QCOMPARE(shownNumbers(), (QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
        // Section -1 means that no arrow is shown, which is the state for table order.
        QCOMPARE(header->sortIndicatorSection(), -1);
        QCOMPARE(table()->RecNo(), 5);
        QCOMPARE(fileBytes(), before);
    }

    // A filtered view sorts, and keeps its sort when filtered anew or cleared.
    void sortWithinAFilter()
    {
        applyFilter(Betrag, Comparison::NotBlank, "");
        QHeaderView* header = form()->DBGrid->horizontalHeader();
        const QPoint title(header->sectionViewportPosition(Betrag) + 5, 5);
        // Two clicks for descending. Record 4 is not in the view, as its amount is blank.
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, title);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, title);
        QCOMPARE(shownNumbers(), (QList<int>{3, 8, 1, 7, 5, 9, 6, 2}));
        // Joins the condition on Betrag; the true records 1, 3, 6 and 8 come in the descending
        // order of their amounts 100, 55, 12.5 and 0.
        applyFilter(Aktiv, Comparison::Equal, "True");
        QCOMPARE(shownNumbers(), (QList<int>{3, 8, 1, 6}));
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, title);
        QCOMPARE(shownNumbers(), (QList<int>{1, 3, 6, 8}));
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, title);
        QTest::mouseClick(bar()->ClearFilterButton, Qt::LeftButton);
        // Clearing brings back record 4, placed first by the ascending sort rather than in table
        // order.
        QCOMPARE(shownNumbers(), (QList<int>{4, 2, 6, 9, 5, 1, 7, 8, 3}));
    }

    void aPendingInvalidValueIsRefusedBeforeAnyMove_data()
    {
        QTest::addColumn<QString>("move");
        QTest::newRow("Ctrl+F, a text and Enter") << "find";
        QTest::newRow("F3") << "F3";
        QTest::newRow("a click on a column's title") << "sort";
        QTest::newRow("Ctrl+J") << "go to";
        QTest::newRow("a filter") << "filter";
    }

    // A date the field does not take, typed without Enter: whatever would move to another
    // record or change the view refuses it with its message, and the keys are the cell's again;
    // the view, its sort arrow and the record stay.
    void aPendingInvalidValueIsRefusedBeforeAnyMove()
    {
        QFETCH(QString, move);
        // Gives F3 something to find: Zander is in record 5, so a search that was not refused
        // would visibly move.
        bar()->FindEdit->setText("zander");
        bar()->ColumnBox->setCurrentIndex(0);
        clickCell(form(), 1, Datum);
        form()->DBGrid->setFocus();
        // The day does not exist in February. No Enter follows, so the text is still in the cell's
        // editor when the move is tried.
        type("31.02.2020");
        QVERIFY(form()->DBGrid->isAncestorOf(QApplication::focusWidget()));
        // A question for a record number would be closed here, but it would still be counted and
        // so fail the check for a single dialog.
        DialogDriver driver([](QWidget* dialog) {
            if (qobject_cast<QInputDialog*>(dialog))
                dialog->close();
            else
                DialogDriver::acceptMessageBox()(dialog);
        });
        QHeaderView* header = form()->DBGrid->horizontalHeader();
        if (move == "find") {
            key(Qt::Key_F, Qt::ControlModifier);
            type("bauer");
            key(Qt::Key_Return);
        } else if (move == "F3") {
            key(Qt::Key_F3);
        } else if (move == "sort") {
            QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(header->sectionViewportPosition(Name) + 5, 5));
        } else if (move == "go to") {
            key(Qt::Key_J, Qt::ControlModifier);
        } else {
            applyFilter(Name, Comparison::Contains, "a");
        }
        QCOMPARE(driver.seen().size(), 1);
        QVERIFY2(driver.seen()[0].text.startsWith(QStringLiteral("Feld \"Datum\"")), qPrintable(driver.seen()[0].text));
        // Asked of the form, not of the application, because after a dialog has closed no window
        // may be active and the application would name no widget.
        QWidget* keys = form()->focusWidget();
        QVERIFY2(keys && form()->DBGrid->isAncestorOf(keys), keys ? keys->metaObject()->className() : "nothing");
        QCOMPARE(header->sortIndicatorSection(), -1);
        QCOMPARE(shownNumbers(), (QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
        QCOMPARE(table()->RecNo(), 2);
        // Refusing must not throw the edit away; the user can still correct it.
        QCOMPARE(table()->State(), dsEdit);

        // The keys reach the cell: Esc gives it back as it was, a second one the record.
        key(Qt::Key_Escape);
        key(Qt::Key_Escape);
        QCOMPARE(table()->State(), dsBrowse);
        QCOMPARE(form()->DBGrid->gridModel()->cell(1, Datum).data().toString(), QStringLiteral("31.12.2023"));
        // Giving the edit up must not bring the message a second time.
        QCOMPARE(driver.seen().size(), 1);
    }

    void shortcuts_data()
    {
        QTest::addColumn<QKeyCombination>("keys");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("Ctrl+O opens a table") << (Qt::CTRL | Qt::Key_O) << "open";
        QTest::newRow("Alt+A opens the alias list") << (Qt::ALT | Qt::Key_A) << "alias";
        QTest::newRow("Ctrl+B shows the Blob window") << (Qt::CTRL | Qt::Key_B) << "blob";
        // Wrapped because the test data takes a cell only in the exact type of its column, and a
        // plain key is of another type.
        QTest::newRow("F1 shows Info") << QKeyCombination(Qt::Key_F1) << "info";
        QTest::newRow("Ctrl+Tab leaves the grid") << (Qt::CTRL | Qt::Key_Tab) << "next";
        // Qt reports Tab with Shift as Backtab, so that is the key to send.
        QTest::newRow("Ctrl+Shift+Tab leaves it backwards") << (Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab) << "previous";
    }

    // What needs the mouse otherwise, from the grid by the keys alone.
    void shortcuts()
    {
        QFETCH(QKeyCombination, keys);
        QFETCH(QString, outcome);
        // With the bar open there is a place for Ctrl+Tab to go after the grid.
        bar()->Open();
        clickCell(form(), 0, Name);
        form()->DBGrid->setFocus();
        QStringList seen;
        form()->OpenDialog->SetExecutor([&](QFileDialog& dialog) {
            seen << dialog.windowTitle();
            return int(QDialog::Rejected);
        });
        DialogDriver driver(DialogDriver::cancel());
        // An entry for the list to show when it drops down.
        form()->AliasComboBox->addItem(QStringLiteral("DEMO"));
        // A failed check returns from the case at once, so the entry and the open list are removed
        // by the guard however the case ends.
        const auto noAlias = qScopeGuard([] {
            form()->AliasComboBox->hidePopup();
            form()->AliasComboBox->clear();
        });
        key(keys.key(), keys.keyboardModifiers());
        QWidget* now = QApplication::focusWidget();
        if (outcome == "open") {
            QCOMPARE(seen, QStringList{"Open Database"});
        } else if (outcome == "alias") {
            QVERIFY(now == form()->AliasComboBox || now == form()->AliasComboBox->view());
            // Waited for, as the list may take a moment to appear.
            QTRY_VERIFY(form()->AliasComboBox->view()->isVisible());
        } else if (outcome == "blob") {
            QVERIFY(DireZudurezoForm->isVisible());
            QVERIFY(form()->BlobButton->isChecked());
            // The same keys hide the window again, which also leaves it closed for the next case.
            key(Qt::Key_B, Qt::ControlModifier);
            QVERIFY(!DireZudurezoForm->isVisible());
        } else if (outcome == "info") {
            QCOMPARE(driver.seen().size(), 1);
            QCOMPARE(driver.seen()[0].className, InfoForm->metaObject()->className());
        } else {
            // The find bar follows the grid in the window's order, the Info button precedes it.
            QVERIFY(now && now != form()->DBGrid && !form()->DBGrid->isAncestorOf(now));
            QVERIFY2(outcome == "next" ? bar()->isAncestorOf(now) : now == form()->InfoButton, now->metaObject()->className());
        }
        QCOMPARE(table()->RecNo(), 1);
    }

    // Over 300,000 records the progress shows at once here, and its Cancel stops the work:
    // the record and the view stay as they were.
    void cancellingLeavesRecordAndView()
    {
        form()->OpenTableFile(dir_.filePath("GROSS.DB"));
        table()->SetRecNo(10);
        // Without a delay the progress dialog comes up at once, so cancelling does not depend on
        // how fast the machine is.
        bar()->ProgressDelay = form()->HeaderSort->ProgressDelay = 0;
        int cancelled = 0;
        // Cancels progress dialogs and counts them. Any other dialog is closed but still recorded,
        // and the check of class names below would then fail.
        DialogDriver driver([&](QWidget* dialog) {
            if (auto* progress = qobject_cast<QProgressDialog*>(dialog))
                progress->cancel(), ++cancelled;
            else
                dialog->close();
        });
        bar()->FindEdit->setText("nirgends");
        bar()->FindNext(true);
        QCOMPARE(cancelled, 1);
        // A cancelled search has no result, so it must not claim that the text was not found.
        QCOMPARE(form()->MessagePanel->text(), QString());
        applyFilter(0, Comparison::Contains, "7");
        QCOMPARE(cancelled, 2);
        QVERIFY(!bar()->Filtered());
        // Five pixels in from the left is the title of the first column.
        QTest::mouseClick(form()->DBGrid->horizontalHeader()->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
        QCOMPARE(cancelled, 3);
        QCOMPARE(form()->HeaderSort->Column(), -1);
        QCOMPARE(form()->DBGrid->horizontalHeader()->sortIndicatorSection(), -1);
        for (const auto& seen : driver.seen())
            QCOMPARE(seen.className, QStringLiteral("QProgressDialog"));
        QCOMPARE(table()->RecordCount(), 300'000);
        // The row count alone would not tell a whole view from a filter that matches everything.
        QVERIFY(table()->View().whole());
        QCOMPARE(table()->RecNo(), 10);
        QCOMPARE(form()->RecordPanel->text(), QStringLiteral("Datensatz 10 von 300.000"));

        // Let to finish, a filter counts in German whatever the locale: "Datensatz N" holds a 2
        // in 181,902 of the 300,000 records.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        // The driver is still there and would cancel any progress dialog, so the delay is made
        // long enough for none to appear.
        bar()->ProgressDelay = 60'000;
        // Without a 2 there are 9^5 = 59,049 numbers from 0 to 99,999, as many from 100,000 to
        // 199,999, none up to 299,999, and 300,000 itself. Less the 0 that makes 118,098, and
        // 300,000 - 118,098 = 181,902.
        applyFilter(0, Comparison::Contains, "2");
        // Put back before the check, so that a failure there does not leave the English locale to
        // later cases.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        QCOMPARE(form()->MessagePanel->text(), QStringLiteral("181.902 von 300.000 Datensätzen (gefiltert)"));
    }

private:
    // Looked up at each call, because the form does not exist until initTestCase has started the
    // windows.
    static TOrvaneMainForm* form() { return OrvaneMainForm; }
    static TFindBar* bar() { return OrvaneMainForm->FindBar; }
    static TTable* table() { return OrvaneMainForm->Table; }

    QString original(const char* name) const { return dir_.filePath(QString::fromLatin1(name)); }

    // The bytes of the case's own copy, read afresh at each call, so that sort can compare the
    // file before and after its clicks.
    QByteArray fileBytes() const
    {
        QFile file(copies_->filePath("FINDEN.DB"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Descending is ascending reversed, with equal values still in table order.
    static QList<int> descendingOf(int column, const QList<int>& ascending)
    {
        // Enough for columns without equal values; blanks, first in ascending order, end up last.
        QList<int> reversed(ascending.rbegin(), ascending.rend());
        // The reversed list begins 3, 8, 7, 1, and swapping places 2 and 3 gives 3, 8, 1, 7.
        if (column == Betrag) // 12,5 twice: Nr 1 before Nr 7
            std::swap(reversed[2], reversed[3]);
        // Plain reversal would turn both groups round as well, so the list is written out. It
        // follows the records of initTestCase and must change with them.
        if (column == Aktiv) // False: 2 5 7 9, True: 1 3 6 8, each in table order
            reversed = {1, 3, 6, 8, 2, 5, 7, 9, 4};
        return reversed;
    }

    // Keys go where the user's would: to the widget with the focus, in the main window made
    // active again (a closed dialog leaves no window active here, and shortcuts need one).
    static QWidget* focused()
    {
        if (!form()->isActiveWindow()) {
            form()->activateWindow();
            QTest::qWaitForWindowActive(form());
        }
        // When nothing has the focus the form gets the key, so that its shortcuts still work.
        return QApplication::focusWidget() ? QApplication::focusWidget() : form();
    }

    static void key(Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(focused(), k, modifiers);
    }

    static void type(const QString& text)
    {
        // The focus is looked up again for each character: the first one typed on a grid cell
        // opens the editor, and the rest must go there.
        for (QChar c : text)
            QTest::keyClicks(focused(), QString(c));
    }

    static void applyFilter(int column, Comparison comparison, const QString& value)
    {
        bar()->FilterColumnBox->setCurrentIndex(column);
        // The enum's value is used as the box's index, so the entries have to be in the order of
        // the enumerators.
        bar()->ComparisonBox->setCurrentIndex(static_cast<int>(comparison));
        bar()->FilterValueEdit->setText(value);
        QTest::mouseClick(bar()->ApplyFilterButton, Qt::LeftButton);
    }

    // Holds the original tables for the whole run; the cases that edit work on copies.
    QTemporaryDir dir_;
    // A pointer, so that init can put a new directory in its place and cleanup can remove the old
    // one at a set moment.
    std::unique_ptr<QTemporaryDir> copies_;
};

// Supplies the program's main for this class. The moc file is included after it because a class
// with Q_OBJECT declared in a source file needs its generated code in that same file.
ORVANE_APP_TEST_MAIN(FindFilterTest)
#include "tst_findfilter.moc"
