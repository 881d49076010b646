// The BLOB capture of the main window, the Blob window that shows it, and the Info window,
// created in the order the program creates them.

#include "DialogDriver.h"
#include "MainWindowDriver.h"

#include "app/BlobMenu.h"
#include "app/DireZudurezo.h"
#include "app/Info.h"
#include "app/OrvaneMain.h"
#include "app/PictureWindow.h"

#include "hexdump/HexDump.h"

#include "platform/Application.h"
#include "platform/DBGrid.h"
#include "platform/DBGridModel.h"
#include "platform/Dialogs.h"
#include "platform/Field.h"
#include "platform/OpenDialog.h"
#include "platform/PasswordDialog.h"
#include "platform/Table.h"

#include "engine/writer/TableWriter.h"

#include <QFile>
#include <QMessageBox>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTest>

using namespace orvane::engine;

namespace {

// Zero-based grid columns, in the order of the field list in initTestCase. NrColumn also serves as
// the index for Table->Fields().
constexpr int NrColumn = 0, DatenColumn = 1, NotizColumn = 2;

// Byte i holds i modulo 256, because the cast drops the higher bits: byte 255 is 255, byte 256 is
// 0 again, and byte 299 is 43.
std::vector<std::uint8_t> counting(int n)
{
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    return bytes;
}

// 0, 1, 2, ... from `first` on, so that blocks of one size differ.
std::vector<std::uint8_t> shifted(int n, int first)
{
    std::vector<std::uint8_t> bytes = counting(n);
    // The sum is computed as an int and cut back to a byte, so it wraps: with `first` 1 the
    // contents run 1, 2, ... 255, 0, 1.
    for (auto& byte : bytes)
        byte = static_cast<std::uint8_t>(byte + first);
    return bytes;
}

// 40 bytes, against the 20 given for the Notiz field. The ü is the single byte FC; the escape ends
// there because r is no hex digit.
const std::string FirstNote = "Erste Notiz, lang genug f\xfcr die MB-Datei";
constexpr char ControlText[] = "Zeile 1\r\nZeile 2\tTab \x01\x02\x1b[0m \x07 \xff";
// The length comes from the array less its terminating zero, which gives 31 bytes.
const std::string ControlNote(ControlText, sizeof ControlText - 1);

// Copies the bytes out, so the result stays valid when the view is later detached or given another
// BLOB. An empty view gives an empty array.
QByteArray viewBytes(const THexDump* view)
{
    return QByteArray(static_cast<const char*>(view->Data()), view->DataSize());
}

// Takes the length from the string and doesn't stop at a zero byte; both overloads exist so that
// expected values compare directly with viewBytes().
QByteArray bytes(const std::string& s)
{
    return QByteArray(s.data(), static_cast<qsizetype>(s.size()));
}

QByteArray bytes(const std::vector<std::uint8_t>& v)
{
    return QByteArray(reinterpret_cast<const char*>(v.data()), static_cast<qsizetype>(v.size()));
}

} // namespace

// The tests share one set of program windows, created once in initTestCase, and Qt Test runs the
// slots in the order they are declared. The selected column and the text of the Info window
// therefore carry over from one test to the next, and the test that closes the main window has to
// stay at the end. Each test opens the table it needs itself.
class BlobWindowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        // All three tables use this layout, so the column constants fit each of them.
        const std::vector<FieldSpec> fields{
            {"Nr", FieldType::Long, 0}, {"Daten", FieldType::Binary, 10}, {"Notiz", FieldType::Memo, 20}};
        {
            TableWriter blobs(path("BLOBS.DB").toStdString(), fields);
            // No value at all for Daten: the case of an empty BLOB. The grid row is one less than
            // Nr, so this record is row 0.
            blobs.append({1, std::monostate{}, FirstNote});
            blobs.append({2, counting(40), ControlNote});
            blobs.append({3, counting(3000), std::monostate{}});
            blobs.finish();
        }
        {
            // Pictures of one size, as a user pages through them.
            TableWriter series(path("SERIE.DB").toStdString(), fields);
            // Contents start with 1, 2 and 3. With equal contents, a view still showing the
            // previous record would go unnoticed.
            for (int nr = 1; nr <= 3; ++nr)
                series.append({nr, shifted(3000, nr), std::monostate{}});
            series.finish();
        }
        {
            // Its first record's BLOB lives in a single block of the .MB, which is then marked free.
            TableWriter broken(path("KAPUTT.DB").toStdString(), fields);
            broken.append({1, counting(5000), std::monostate{}});
            // A sound BLOB in the same table, to show that reading recovers after the bad one.
            broken.append({2, counting(40), std::monostate{}});
            broken.finish();
            QFile mb(path("KAPUTT.MB"));
            // ReadWrite keeps the existing contents; WriteOnly alone would truncate the file.
            QVERIFY(mb.open(QIODevice::ReadWrite));
            QVERIFY(mb.seek(0x1000));
            // Replaces the one byte at offset 4096 and leaves the rest of the file as written.
            mb.write(QByteArray(1, 4));
        }

        startProgramWindows();
        // Can be fetched only now, since the form that holds the view is created by the call
        // above.
        view_ = DireZudurezoForm->HexDump;
    }

    // Checks the state right after start, so it has to run before the tests that show the window.
    void theBlobWindowIsAHiddenToolWindowOnTop()
    {
        QVERIFY(!DireZudurezoForm->isVisible());
        QCOMPARE(DireZudurezoForm->windowTitle(), QStringLiteral("Dire Zudurezo"));
        QVERIFY(DireZudurezoForm->windowFlags() & Qt::Tool);
        QVERIFY(DireZudurezoForm->windowFlags() & Qt::WindowStaysOnTopHint);
        QCOMPARE(view_->Border(), THexDump::bsSingle);
        QCOMPARE(view_->AddressColor(), QColor(0, 128, 0));
        QCOMPARE(view_->AnsiCharColor(), QColor(0, 0, 255));
        QCOMPARE(view_->HexDataColor(), QColor(Qt::black));
        QCOMPARE(view_->Color(), QColor(Qt::white));
        QVERIFY(!view_->TabStop());
        QCOMPARE(view_->font().pixelSize(), 12);
        const QFontMetrics metrics(view_->font());
        // The narrowest and the widest letter take the same width only in a fixed-pitch font,
        // which the columns of the dump depend on.
        QCOMPARE(metrics.horizontalAdvance(QLatin1Char('i')), metrics.horizontalAdvance(QLatin1Char('W')));
    }

    void anEmptyBlobThenOneOfFortyBytes()
    {
        open("BLOBS.DB");
        moveTo(0, DatenColumn);
        QVERIFY(!view_->HasData());
        QCOMPARE(view_->DataSize(), 0);
        QCOMPARE(view_->LineCount(), 0);

        moveTo(1, DatenColumn);
        QCOMPARE(view_->DataSize(), 40);
        // The same address, not just equal bytes: the view reads straight from the main window's
        // copy. That copy must therefore outlive its use, and the view must be detached before the
        // copy is freed or replaced.
        QCOMPARE(view_->Data(), static_cast<const void*>(OrvaneMainForm->BlobCopy->Memory()));
        QCOMPARE(viewBytes(view_), bytes(counting(40)));
        QCOMPARE(QString::fromLatin1(view_->AddressText(0)), QStringLiteral("00000000:"));
    }

    void aNonBlobColumnEmptiesTheViewAndComingBackRereads()
    {
        open("BLOBS.DB");
        moveTo(1, DatenColumn);
        QCOMPARE(view_->DataSize(), 40);

        // Same record, different column: the change of column alone has to detach the view.
        moveTo(1, NrColumn);
        QVERIFY(!view_->HasData());
        QCOMPARE(view_->DataSize(), 0);
        QVERIFY(OrvaneMainForm->BlobCopy); // kept until the next BLOB replaces it

        moveTo(1, DatenColumn);
        QCOMPARE(viewBytes(view_), bytes(counting(40)));
        moveTo(2, DatenColumn);
        QCOMPARE(viewBytes(view_), bytes(counting(3000)));
    }

    void openingWithABlobColumnSelectedShowsTheFirstRecordAtOnce()
    {
        open("BLOBS.DB");
        moveTo(1, NotizColumn);
        QCOMPARE(viewBytes(view_), bytes(ControlNote));
        // The Notiz column stays selected across the reopening while the record goes back to the
        // first, so the note must change from ControlNote to FirstNote without another click.
        open("BLOBS.DB");
        // RecNo counts from 1, whereas the rows given to moveTo() count from 0.
        QCOMPARE(OrvaneMainForm->Table->RecNo(), 1);
        QCOMPARE(viewBytes(view_), bytes(FirstNote));
    }

    void aMemoIsShownByteForByte()
    {
        open("BLOBS.DB");
        moveTo(1, NotizColumn);
        QCOMPARE(viewBytes(view_), bytes(ControlNote));
        const int perLine = view_->BytesPerLine();
        // Guards the cast below: a negative count would become a huge length, and zero would
        // compare two empty strings.
        QVERIFY(perLine > 0);
        const auto chars = view_->CharText(0);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(chars.data()), static_cast<qsizetype>(chars.size())),
                 bytes(ControlNote.substr(0, static_cast<std::size_t>(perLine))));
        // "Zeile 1\r\n": the carriage return and line feed are there as 0D and 0A.
        QStringList pairs;
        // Gathers as many lines as it takes to have nine pairs, so the check doesn't depend on the
        // line width: at 8 bytes per line it reads two lines, at 16 just one.
        for (int line = 0; pairs.size() < 9; ++line)
            pairs += QString::fromLatin1(view_->HexText(line)).split(QLatin1Char('\t'));
        // "Zeile 1" fills pairs 0 to 6, so the line break is in pairs 7 and 8.
        QCOMPARE(pairs.mid(7, 2), (QStringList{QStringLiteral("0D"), QStringLiteral("0A")}));
    }

    // Each record change detaches the view before it shows the next copy; the place in the
    // bytes survives that, and a column without a BLOB on the way.
    void pagingThroughBlobsOfOneSizeKeepsThePlace()
    {
        open("SERIE.DB");
        moveTo(0, DatenColumn);
        QVERIFY(view_->LineCount() > 110);
        view_->SetCurrentLine(110);
        // Set after the current line, so that 100 is the final position even if moving the current
        // line scrolled the view.
        view_->SetTopLine(100);

        moveTo(1, DatenColumn);
        QCOMPARE(viewBytes(view_), bytes(shifted(3000, 2)));
        QCOMPARE(view_->TopLine(), 100);
        QCOMPARE(view_->CurrentLine(), 110);
        // The scroll bar is checked separately, as it holds a position of its own that could
        // differ from TopLine().
        QCOMPARE(view_->verticalScrollBar()->value(), 100);

        // Changes record and column in one step, so the place has to outlast an empty view as well
        // as a new record.
        moveTo(2, NrColumn);
        QVERIFY(!view_->HasData());
        moveTo(2, DatenColumn);
        QCOMPARE(viewBytes(view_), bytes(shifted(3000, 3)));
        QCOMPARE(view_->TopLine(), 100);
        QCOMPARE(view_->CurrentLine(), 110);
    }

    void aBlobThatCannotBeReadReachesTheErrorBoxAndLeavesTheViewEmpty()
    {
        open("BLOBS.DB");
        moveTo(1, DatenColumn);
        // The view must hold something first; otherwise its being empty after the failure would
        // prove nothing.
        QVERIFY(view_->HasData());

        // The first record's BLOB is bad: the table still opens, the box names the field.
        DialogDriver driver(DialogDriver::acceptMessageBox());
        // The driver has to exist before this call, since a modal box waits for an answer. Daten
        // is still the selected column, so opening the table already tries to read the bad BLOB.
        open("KAPUTT.DB");
        QVERIFY(OrvaneMainForm->Table->Active());
        QCOMPARE(OrvaneMainForm->Label1->text(), path("KAPUTT.DB"));
        // Retries while running the event loop, which allows for a box that appears only after
        // open() has returned.
        QTRY_COMPARE(driver.seen().size(), 1);
        QCOMPARE(driver.seen()[0].className, QStringLiteral("QMessageBox"));
        QVERIFY2(driver.seen()[0].text.contains(QStringLiteral("Daten")), qPrintable(driver.seen()[0].text));
        QVERIFY(!view_->HasData());
        QCOMPARE(view_->DataSize(), 0);

        moveTo(1, DatenColumn);
        QCOMPARE(viewBytes(view_), bytes(counting(40)));
        // Going back to the bad record must report it again. seen() accumulates, so the second box
        // makes the count 2.
        moveTo(0, DatenColumn);
        QTRY_COMPARE(driver.seen().size(), 2);
        QVERIFY(!view_->HasData());
    }

    // Two clicks make a full cycle, which leaves the window hidden and the button up, as they were
    // found.
    void theBlobButtonShowsAndHidesTheWindow()
    {
        QVERIFY(!DireZudurezoForm->isVisible());
        QTest::mouseClick(OrvaneMainForm->BlobButton, Qt::LeftButton);
        QVERIFY(DireZudurezoForm->isVisible());
        QVERIFY(OrvaneMainForm->BlobButton->isChecked());
        QTest::mouseClick(OrvaneMainForm->BlobButton, Qt::LeftButton);
        QVERIFY(!DireZudurezoForm->isVisible());
        QVERIFY(!OrvaneMainForm->BlobButton->isChecked());
    }

    void closingTheBlobWindowReleasesTheButtonOnceThePostedNoticeArrives()
    {
        QTest::mouseClick(OrvaneMainForm->BlobButton, Qt::LeftButton);
        // The position is noted only once the window is really on screen, as it is compared after
        // the second showing.
        QVERIFY(QTest::qWaitForWindowExposed(DireZudurezoForm));
        const QPoint place = DireZudurezoForm->pos();
        open("BLOBS.DB");
        moveTo(1, DatenColumn);

        QVERIFY(DireZudurezoForm->close());
        QVERIFY(!DireZudurezoForm->isVisible());
        QVERIFY(OrvaneMainForm->BlobButton->isChecked()); // the notice is only queued so far
        // Delivers just this one kind of event to the main window, at once. The button's state can
        // thus be checked on both sides of the delivery.
        QCoreApplication::sendPostedEvents(OrvaneMainForm, WM_BLOBWINDOWCLOSED);
        QVERIFY(!OrvaneMainForm->BlobButton->isChecked());

        // Shown again: the same window, where it was, with the current BLOB.
        QTest::mouseClick(OrvaneMainForm->BlobButton, Qt::LeftButton);
        QVERIFY(DireZudurezoForm->isVisible());
        QCOMPARE(DireZudurezoForm->pos(), place);
        QCOMPARE(viewBytes(view_), bytes(counting(40)));
        // Hides the window again for the tests that follow.
        QTest::mouseClick(OrvaneMainForm->BlobButton, Qt::LeftButton);
    }

    void theInfoWindowShowsItsLinesAndClosesWithOk()
    {
        QCOMPARE(InfoForm->size(), QSize(361, 300));
        QVERIFY(InfoForm->windowFlags() & Qt::FramelessWindowHint);
        // Above the Blob window, which stays on top too: a hidden modal box would freeze the program.
        QVERIFY(InfoForm->windowFlags() & Qt::WindowStaysOnTopHint);
        QVERIFY(InfoForm->font().bold());
        QVERIFY(!InfoForm->OKButton->font().bold());
        QCOMPARE(InfoForm->Image1->geometry(), QRect(8, 8, 100, 100));
        QCOMPARE(InfoForm->Image1->pixmap().size(), QSize(100, 100));
        QCOMPARE(InfoForm->Memo1->geometry(), QRect(112, 16, 241, 225));
        QCOMPARE(InfoForm->OKButton->geometry(), QRect(143, 264, 75, 25));
        QCOMPARE(InfoForm->OKButton->text(), QStringLiteral("OK"));
        QVERIFY(InfoForm->OKButton->isDefault());

        // Has to be read before the Info window is shown below, because that showing appends a
        // line which stays.
        const QStringList lines = InfoForm->Memo1->toPlainText().split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 17);
        QVERIFY(lines[0].startsWith(QStringLiteral("Orvane ")));
        QCOMPARE(lines[1], QStringLiteral("for Linux"));
        for (const QString& line : lines)
            QVERIFY2(!line.contains(QStringLiteral("Windows")), qPrintable(line));
        QCOMPARE(lines[7], QStringLiteral("If you have any comments or suggestions"));
        QCOMPARE(lines[8], QStringLiteral("please send a mail to"));
        // The addresses the status bar gives.
        QCOMPARE(lines[10], QStringLiteral("     ") + OrvaneMainForm->StatusPanel2->text());
        QVERIFY(lines[10].contains(QLatin1Char('@')));
        QCOMPARE(lines[13], QStringLiteral("You can download the newest version of "));
        QCOMPARE(lines[14], QStringLiteral("this program at"));
        QCOMPARE(lines[16], QStringLiteral("     ") + OrvaneMainForm->StatusPanel1->text());
        QVERIFY(lines[16].size() > 5);
        // Indexes count from 0, while the message gives the line number from 1: index 2 is
        // reported as 3.
        for (int empty : {2, 4, 6, 9, 11, 12, 15})
            QVERIFY2(lines[empty].isEmpty(), qPrintable(QString::number(empty + 1)));
        // Every line fits the memo: none is cut at the right, none below.
        const QFontMetrics metrics(InfoForm->Memo1->font());
        // The margin lies on both sides of the text, so it counts twice in width and in height.
        const qreal margin = InfoForm->Memo1->document()->documentMargin();
        for (const QString& line : lines)
            QVERIFY2(metrics.horizontalAdvance(line) + 2 * margin <= InfoForm->Memo1->width(), qPrintable(line));
        // With a margin of 4, for example, 17 lines at a spacing of 12 need 204 + 8 = 212 of the
        // 225 pixels; at 13 they would need 229 and fail.
        QVERIFY(lines.size() * metrics.lineSpacing() + 2 * margin <= InfoForm->Memo1->height());

        // The Info button shows it modally; OK ends it. An edit stays for the next showing.
        QWidget* focused = nullptr;
        DialogDriver driver([&](QWidget* dialog) {
            // Read before anything is clicked, since the click on OK can move the focus.
            focused = dialog->focusWidget();
            static_cast<TInfoForm*>(dialog)->Memo1->appendPlainText(QStringLiteral("Notiz"));
            // Ends the modal loop; without it the click on the Info button below would not return.
            QTest::mouseClick(static_cast<TInfoForm*>(dialog)->OKButton, Qt::LeftButton);
        });
        QTest::mouseClick(OrvaneMainForm->InfoButton, Qt::LeftButton);
        QCOMPARE(InfoForm->result(), int(QDialog::Accepted));
        QVERIFY(!InfoForm->isVisible());
        // `focused` was set by the driver during the modal showing, so it can be checked only
        // after that click has returned.
        QCOMPARE(focused, static_cast<QWidget*>(InfoForm->Memo1));
        QVERIFY(InfoForm->Memo1->toPlainText().endsWith(QStringLiteral("Notiz")));
    }

    // The main window's icon is the program's: every other window and every dialog shows it.
    void everyWindowAndDialogHasTheProgramIcon()
    {
        // Icons are compared as rendered images, because QIcon has no comparison of its own.
        const QImage icon = OrvaneMainForm->windowIcon().pixmap(32).toImage();
        // Two null images compare equal, so without this check a program with no icon at all would
        // pass.
        QVERIFY(!icon.isNull());
        const auto showsIt = [&](QWidget* window) {
            return window->windowIcon().pixmap(32).toImage() == icon;
        };
        QVERIFY(showsIt(DireZudurezoForm));
        QVERIFY(showsIt(InfoForm));
        QVERIFY(showsIt(DireZudurezoForm->BlobMenu->PictureWindow));

        // Collects the titles of dialogs without the icon, so one failure names all of them.
        QStringList without;
        DialogDriver driver([&](QWidget* dialog) {
            if (!showsIt(dialog))
                without << dialog->windowTitle();
            // cancel() returns a handler, which is called here on the dialog. Each of the three
            // calls below blocks until its dialog is closed this way.
            DialogDriver::cancel()(dialog);
        });
        MessageDlg(OrvaneMainForm, QMessageBox::Critical, QStringLiteral("Fehler"), QMessageBox::Ok);
        InputQuery(OrvaneMainForm, QStringLiteral("Go to Record"), QStringLiteral("Nr.:"));
        TPasswordDialog::Ask(QStringLiteral("GEHEIM.DB"));
        TOpenDialog open;
        open.Title = QStringLiteral("Open Database");
        // The file dialog is handed to this executor instead of being run, so it is checked here
        // and doesn't count among the three the driver has seen.
        open.SetExecutor([&](QFileDialog& dialog) {
            if (!showsIt(&dialog))
                without << dialog.windowTitle();
            // Acts as a cancelled dialog, so no file is chosen.
            return int(QDialog::Rejected);
        });
        open.Execute();
        QCOMPARE(driver.seen().size(), 3);
        QCOMPARE(without, QStringList());
    }

    // Deleting, inserting, cancelling and posting in the grid move or renew the current record,
    // and the view follows each time.
    void theViewFollowsTheGridsEdits()
    {
        // The edits change the table on disk, so they go to a copy and BLOBS.DB stays intact for
        // the last test. The .MB file has to come along, as it holds the BLOBs.
        for (const char* ext : {".DB", ".MB"})
            QVERIFY(QFile::copy(path("BLOBS") + ext, path("FOLGE") + ext));
        open("FOLGE.DB");
        TDBGrid* grid = OrvaneMainForm->DBGrid;
        OrvaneMainForm->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(OrvaneMainForm));
        grid->setFocus();
        moveTo(1, DatenColumn);
        QCOMPARE(viewBytes(view_), bytes(counting(40)));

        // Confirms the question that Ctrl+Delete asks; the driver must be in place before the key
        // is sent.
        DialogDriver driver([](QWidget* dialog) { qobject_cast<QMessageBox*>(dialog)->button(QMessageBox::Ok)->click(); });
        QTest::keyClick(grid, Qt::Key_Delete, Qt::ControlModifier);
        QCOMPARE(driver.seen().size(), 1);
        QCOMPARE(OrvaneMainForm->Table->RecordCount(), 2);
        // The record with Nr 3 has moved up into the place of the deleted one, so its 3000 bytes
        // are now the current BLOB.
        QCOMPARE(viewBytes(view_), bytes(counting(3000)));

        QTest::keyClick(grid, Qt::Key_Insert);
        // The inserted record has no BLOB yet. Escape drops it and returns to the record with 3000
        // bytes.
        QVERIFY(!view_->HasData());
        QTest::keyClick(grid, Qt::Key_Escape);
        QCOMPARE(viewBytes(view_), bytes(counting(3000)));

        // A post renews the copy (emptied view first, to see it come back).
        view_->SetData(nullptr);
        view_->SetDataSize(0);
        // Changes only Nr; EndEdit() then posts the record, and Daten must come back as it was.
        OrvaneMainForm->Table->Fields(NrColumn)->SetText(QStringLiteral("33"));
        QVERIFY(grid->EndEdit());
        QCOMPARE(viewBytes(view_), bytes(counting(3000)));
    }

    // Last: the main window's close handler lets go of the copy after detaching the view.
    void closingTheMainWindowReleasesTheCopyAndTheTable()
    {
        open("BLOBS.DB");
        moveTo(1, DatenColumn);
        QVERIFY(OrvaneMainForm->BlobCopy);
        // Called directly, so its effects can be checked while the windows still exist. No test
        // that needs the table or the copy can follow without opening a table again.
        OrvaneMainForm->FormClose();
        QVERIFY(!view_->HasData());
        QCOMPARE(view_->DataSize(), 0);
        QVERIFY(!OrvaneMainForm->BlobCopy);
        QVERIFY(!OrvaneMainForm->Table->Active());
    }

private:
    // Places the name in the temporary directory, so no test touches files elsewhere.
    QString path(const char* name) const { return dir_.filePath(QString::fromLatin1(name)); }

    // Goes through the program's own open dialog, so the main window reacts as it does for a user.
    void open(const char* name) { openThroughDialog(OrvaneMainForm, path(name)); }

    // Clicks the cell instead of moving the table directly. `row` counts from 0: row 1 is the
    // record with Nr 2.
    void moveTo(int row, int column) { clickCell(OrvaneMainForm, row, column); }

    // Removes the directory and the tables in it when the test object is destroyed.
    QTemporaryDir dir_;
    // Borrowed from the Blob window and not deleted here; null until initTestCase has created the
    // windows.
    THexDump* view_ = nullptr;
};

ORVANE_APP_TEST_MAIN(BlobWindowTest)

#include "tst_blobwindow.moc"
