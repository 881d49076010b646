// The Blob window's menu and shortcuts on copies of the sample tables: saving a BLOB or its
// picture, replacing it from a file, the picture window, copying and going to an offset; and
// that every dialog comes above the always-on-top Blob window, which empties when the table
// closes.

#include "DialogDriver.h"
#include "MainWindowDriver.h"

#include "app/BlobMenu.h"
#include "app/DireZudurezo.h"
#include "app/Info.h"
#include "app/OffsetText.h"
#include "app/OrvaneMain.h"
#include "app/PictureExtension.h"
#include "app/PictureWindow.h"

#include "hexdump/HexDump.h"

#include "platform/Application.h"
#include "platform/DBGrid.h"
#include "platform/OpenDialog.h"
#include "platform/Table.h"

#include "engine/format/Format.h"
#include "engine/table/Table.h"
#include "engine/writer/TableWriter.h"
#include "tools/gen/SampleTables.h"

#include <QAction>
#include <QBuffer>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QCryptographicHash>
#include <QImage>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QProgressDialog>
#include <QTemporaryDir>
#include <QTest>

#include <sys/resource.h>

#include <csignal>

using namespace orvane::engine;

namespace {

// Columns and rows (0-based) of the sample table BLOBS.DB.
constexpr int TextColumn = 2, DatenColumn = 3, ObjektColumn = 5, BildColumn = 6;
// Record numbers shown to the user are one higher than these rows: Graphic64 is row 13, and the
// file name suggested for its BLOB ends in _14.
constexpr int InRecordMemo = 0, ControlMemo = 7, Forty = 6, SubAllocated = 8, SingleBlock = 9, Ole = 11, Graphic16 = 12,
              Graphic64 = 13, Big300K = 14;

// A file that cannot be opened reads as empty, so a comparison with expected bytes fails for a
// missing file too.
QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// WriteOnly truncates, so nothing of an older, longer file remains. The file is flushed and closed
// when `file` goes out of scope, before the caller reads it.
bool write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Hidden entries are listed as well, so a temporary file left behind under a dotted name makes the
// comparisons of a folder's content fail.
QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden);
}

// The BLOB in field `field` of record `row`, as the engine reads it from the file.
QByteArray storedBlob(const QString& table, int row, int field)
{
    // Opens the table a second time, apart from the one in the main window, so the bytes come from
    // the file and not from a record buffer that was never posted.
    const auto opened = Table::open(QFile::encodeName(table).toStdString());
    const auto stream = opened->openBlob(opened->record(row), field);
    QByteArray bytes(static_cast<qsizetype>(stream->size()), Qt::Uninitialized);
    stream->read(bytes.data(), bytes.size());
    return bytes;
}

// The buffer writes straight into `bytes`, which holds the whole encoded file once save returns.
QByteArray png(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The dump of a table by pxlib, an independent reader, with a digest of every BLOB.
QByteArray pxlibDump(const QString& table)
{
    QProcess process;
    process.start(QStringLiteral(ORVANE_PXLIB_DUMP), {table, QStringLiteral("--blobs")});
    // A timeout after 60 seconds, a crash and an exit code other than 0 all give an empty dump, so
    // a caller has to check for that before it searches the text.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return {};
    return process.readAllStandardOutput();
}

// 64 lower-case hexadecimal digits, the form in which the pxlib dump is searched for a BLOB's
// digest.
QByteArray sha256(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// Writes of the process may grow files only up to `limit` bytes while it lives; beyond, a
// write fails as on a full disk.
class FileSizeLimit {
public:
    // The limit holds for the whole process, not just for the file under test, so an object of
    // this class should live no longer than the one action that is to fail.
    explicit FileSizeLimit(rlim_t limit)
    {
        getrlimit(RLIMIT_FSIZE, &saved_);
        // The default action of SIGXFSZ ends the process. Ignored, the signal lets the write
        // return an error, which the program can then report.
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = saved_;
        // Only the soft limit is lowered. The hard limit stays as it was, because a process
        // without privileges could not raise it again in the destructor.
        lowered.rlim_cur = limit;
        setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit()
    {
        // The limit is lifted before the signal's handler comes back; in the other order a write
        // in between could still end the process.
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, oldHandler_);
    }

private:
    rlimit saved_{};
    void (*oldHandler_)(int);
};

// 104857600 bytes: large enough for a save to be watched, and cancelled, while it runs.
constexpr qsizetype HundredMB = qsizetype(100) << 20;

QByteArray hundredMBContent()
{
    QByteArray bytes(HundredMB, Qt::Uninitialized);
    // The first term repeats every 256 bytes, so the second shifts the pattern by one for each
    // 4096 bytes: byte 0 is 0, byte 4096 is 1. A 4096-byte block that is lost or swapped with its
    // neighbour therefore shows in a comparison. The whole pattern repeats after 1 MiB.
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 31 + (i >> 12));
    return bytes;
}

} // namespace

// The tests share the program's windows, made once in initTestCase, and the tables in dir_. A test
// that needs a table opens it through the main window and moves to a cell, which brings that BLOB
// into the Blob window's view; then it triggers the menu's actions and checks the view, the files
// or the clipboard. Tests that change a table, or its permissions, work on a copy from copyOf, so
// the samples stay as written. Qt Test runs the slots in the order they are declared, which the
// last test relies on.
class BlobActionsTest : public QObject {
    Q_OBJECT

private slots:
    // Runs once, before the first test. The tables must be on disk before the windows start, and
    // the Blob window must be open before view_ and menu_ are used by a test.
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        orvane::gen::writeSampleTables(QFile::encodeName(dir_.path()).toStdString());
        {
            // The block closes the writer and frees the copies of the 100 MB before the windows
            // are made.
            const QByteArray big = hundredMBContent();
            TableWriter writer(QFile::encodeName(path("GROSS.DB")).toStdString(),
                               {{"Nr", FieldType::Long, 0}, {"Daten", FieldType::Binary, 10}});
            writer.append({1, std::vector<std::uint8_t>(big.begin(), big.end())});
            writer.finish();
        }
        {
            // "Grüße aus Köln" in code page 437: ü is 0x81, ß 0xE1, ö 0x94.
            WriterOptions dos;
            dos.codePage = 437;
            TableWriter writer(QFile::encodeName(path("DOS.DB")).toStdString(),
                               {{"Nr", FieldType::Long, 0}, {"Notiz", FieldType::Memo, 11}}, dos);
            // The e after ß is written as \x65 because a hexadecimal escape takes in every hex
            // digit that follows: \xE1e would be read as one number, too large for a char. The l
            // after \x94 is no hex digit and can stand as it is.
            writer.append({1, std::string("Gr\x81\xE1\x65 aus K\x94ln")});
            writer.finish();
        }

        startProgramWindows();
        // The Blob window is opened by its button, as a user would, and stays open for all tests.
        QTest::mouseClick(OrvaneMainForm->BlobButton, Qt::LeftButton);
        QVERIFY(QTest::qWaitForWindowExposed(DireZudurezoForm));
        view_ = DireZudurezoForm->HexDump;
        menu_ = DireZudurezoForm->BlobMenu;
        // With a delay, a save that finished sooner would show no progress dialog, and the tests
        // that look for one would depend on the speed of the disk.
        menu_->ProgressDelay = 0;
    }

    // Runs before each test and each of its data rows. The new empty folder replaces the last one,
    // which is deleted with its files, so a test can compare the folder's whole content with what
    // it saved.
    void init()
    {
        out_ = std::make_unique<QTemporaryDir>();
        QVERIFY(out_->isValid());
    }

    // Runs after each test, also after a failed one. The windows are shared, so an open picture
    // window, a moved line cursor or a scrolled view would otherwise carry over; the last test
    // counts on the view starting at its first line.
    void cleanup()
    {
        menu_->PictureWindow->hide();
        view_->SetCurrentLine(0);
        view_->SetTopLine(0);
    }

    void theMenuOpensOnTheViewWithItsActions()
    {
        open("BLOBS.DB");
        moveTo(Graphic64, BildColumn);
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10), view_->viewport()->mapToGlobal(QPoint(10, 10)));
        // sendEvent returns once the event has been handled, so the menu must be visible right
        // after it. A menu that ran an event loop of its own here would hold the test up until it
        // was closed.
        QApplication::sendEvent(view_->viewport(), &event);
        QVERIFY(menu_->Menu->isVisible());
        QStringList texts;
        for (const QAction* action : menu_->Menu->actions())
            if (!action->isSeparator() && action->isVisible())
                texts << action->text();
        // Closed before the comparison, because a failed QCOMPARE leaves the function at once and
        // would leave the popup open for the tests that follow.
        menu_->Menu->close();
        QCOMPARE(texts, (QStringList{"Save BLOB As…", "Save Picture As…", "Replace BLOB from File…", "Show as Picture",
                                     "Copy as Hex", "Copy Line as Hex", "Copy as Text", "Go to Offset…"}));
        QCOMPARE(menu_->SaveAction->shortcut(), QKeySequence(QStringLiteral("Ctrl+S")));
        QCOMPARE(menu_->GoToOffsetAction->shortcut(), QKeySequence(QStringLiteral("Ctrl+G")));

        // The prefix's action only where there is a prefix; OLE objects are saved as objects.
        moveTo(Ole, ObjektColumn);
        QVERIFY(menu_->SavePictureAction->isVisible());
        QCOMPARE(menu_->SavePictureAction->text(), QStringLiteral("Save Object As…"));
        moveTo(Forty, DatenColumn);
        QVERIFY(!menu_->SavePictureAction->isVisible());
        // Nothing to save, copy or go to without a BLOB field.
        moveTo(Forty, 0);
        QVERIFY(!menu_->SaveAction->isEnabled());
        for (const QAction* copy : {menu_->CopyHexAction, menu_->CopyLineHexAction, menu_->CopyTextAction})
            QVERIFY(!copy->isEnabled());
        QVERIFY(!menu_->GoToOffsetAction->isEnabled());
    }

    // The expected names are made of the table, the field and the record's number counted from 1:
    // row 0 of field Text gives BLOBS_Text_1.bin.
    void saveWritesTheBlobByteForByte_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("name");
        QTest::newRow("in the record") << InRecordMemo << TextColumn << "BLOBS_Text_1.bin";
        QTest::newRow("sub-allocated") << SubAllocated << DatenColumn << "BLOBS_Daten_9.bin";
        QTest::newRow("single block") << SingleBlock << DatenColumn << "BLOBS_Daten_10.bin";
        QTest::newRow("graphic, prefix and all") << Graphic64 << BildColumn << "BLOBS_Bild_14.bin";
    }

    void saveWritesTheBlobByteForByte()
    {
        QFETCH(int, row);
        QFETCH(int, column);
        QFETCH(QString, name);
        open("BLOBS.DB");
        moveTo(row, column);
        const QByteArray expected = storedBlob(path("BLOBS.DB"), row, column);
        // Two empty arrays would compare equal, so without this check a save that wrote nothing
        // could pass.
        QVERIFY(!expected.isEmpty());

        QString suggested, startedIn;
        const QString target = out_->filePath(QStringLiteral("gespeichert.bin"));
        // Stands in for the user: reads what the dialog suggests before it selects another file.
        // It holds references to this test's locals, so it is good for this test only; each test
        // that triggers a save sets its own.
        menu_->SaveDialog->SetExecutor([&](QFileDialog& dialog) {
            suggested = QFileInfo(dialog.selectedFiles().value(0)).fileName();
            startedIn = dialog.directory().absolutePath();
            dialog.selectFile(target);
            return int(QDialog::Accepted);
        });
        menu_->SaveAction->trigger();
        QCOMPARE(suggested, name);
        QCOMPARE(contents(target), expected);
        // The target is the folder's sole entry, so no temporary file was left beside it.
        QCOMPARE(entries(out_->path()), QStringList{"gespeichert.bin"});

        // A new file gets the permissions any new file gets, not a temporary file's.
        const QString plain = out_->filePath(QStringLiteral("neu"));
        QVERIFY(write(plain, "neu"));
        QCOMPARE(QFile::permissions(target), QFile::permissions(plain));
        // Removed so that the listing at the end again expects the saved file alone.
        QVERIFY(QFile::remove(plain));

        // Saved again over another file: the dialog comes back to the folder it saved in, and
        // the file replaced keeps its permissions.
        const QFile::Permissions own = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup;
        QVERIFY(write(target, "alt"));
        QVERIFY(QFile::setPermissions(target, own));
        menu_->SaveAction->trigger();
        QCOMPARE(startedIn, QDir(out_->path()).absolutePath());
        QCOMPARE(contents(target), expected);
        // Qt also reports what the current user may do, as separate User flags. They are masked
        // out, since `own` names just the owner's and the group's.
        QCOMPARE(QFile::permissions(target) & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser), own);
        QCOMPARE(entries(out_->path()), QStringList{"gespeichert.bin"});
    }

    void aHundredMegabyteBlobSavesWithProgressOrCancelsWithoutAFile()
    {
        open("GROSS.DB");
        moveTo(0, 1);
        // The view has to hold the whole BLOB before the save starts; otherwise the test would
        // measure a shorter one.
        QCOMPARE(view_->DataSize(), HundredMB);
        const QString target = out_->filePath(QStringLiteral("gross.bin"));
        menu_->SaveDialog->SetExecutor([&](QFileDialog& dialog) {
            dialog.selectFile(target);
            return int(QDialog::Accepted);
        });
        int progressSeen = 0;
        {
            // The window keeps handling events while the file is written.
            DialogDriver driver([&](QWidget* dialog) {
                if (qobject_cast<QProgressDialog*>(dialog) && (dialog->windowFlags() & Qt::WindowStaysOnTopHint))
                    ++progressSeen;
                else
                    dialog->close();
            });
            menu_->SaveAction->trigger();
        }
        QVERIFY(progressSeen > 0);
        QVERIFY(contents(target) == hundredMBContent());
        // The cancelled save below must start without a target; the empty folder then shows that
        // nothing was written and left.
        QVERIFY(QFile::remove(target));

        DialogDriver canceller([](QWidget* dialog) {
            // Waits until at least half is done before cancelling, so there is a partly written
            // file for the program to clear away. Cancelled at the very start, the test would
            // prove little.
            if (auto* progress = qobject_cast<QProgressDialog*>(dialog); progress && progress->value() >= progress->maximum() / 2)
                progress->cancel();
        });
        menu_->SaveAction->trigger();
        QVERIFY(!canceller.seen().isEmpty());
        // Also shows that the cancel took effect: a save that ran to its end would have left
        // gross.bin here.
        QVERIFY(entries(out_->path()).isEmpty());
    }

    // A save that finds no room, as on a full disk, leaves neither the file nor its temporary;
    // a file that was there before stays as it was.
    void aFailedSaveLeavesNoPartialFile_data()
    {
        QTest::addColumn<bool>("existed");
        QTest::newRow("new file") << false;
        QTest::newRow("replacing a file") << true;
    }

    void aFailedSaveLeavesNoPartialFile()
    {
        QFETCH(bool, existed);
        open("BLOBS.DB");
        moveTo(Big300K, DatenColumn);
        const QString target = out_->filePath(QStringLiteral("voll.bin"));
        if (existed)
            QVERIFY(write(target, "vorher"));
        menu_->SaveDialog->SetExecutor([&](QFileDialog& dialog) {
            dialog.selectFile(target);
            return int(QDialog::Accepted);
        });
        DialogDriver driver(DialogDriver::acceptMessageBox());
        {
            // 102400 bytes are allowed and the BLOB has 307200, so the save starts well and fails
            // about a third of the way through. The limit is lifted at the end of the block,
            // before the checks run.
            const FileSizeLimit full(100 * 1024);
            menu_->SaveAction->trigger();
        }
        // Waits for the message box to be seen, and lets exactly one through: a second message
        // about the same failure would fail the test.
        QTRY_COMPARE(driver.seen().size(), 1);
        // Just the start of the message is compared; if it differs, the whole text is printed.
        QVERIFY2(driver.seen()[0].text.startsWith(QDir::toNativeSeparators(target) + QStringLiteral(" ist nicht schreibbar")),
                 qPrintable(driver.seen()[0].text));
        QCOMPARE(entries(out_->path()), existed ? QStringList{"voll.bin"} : QStringList());
        if (existed)
            QCOMPARE(contents(target), QByteArray("vorher"));
    }

    void savePictureWritesTheImageWithoutThePrefix_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("size");
        QTest::newRow("sub-allocated 16x16") << Graphic16 << 16;
        QTest::newRow("single block 64x64") << Graphic64 << 64;
    }

    void savePictureWritesTheImageWithoutThePrefix()
    {
        QFETCH(int, row);
        QFETCH(int, size);
        open("BLOBS.DB");
        moveTo(row, BildColumn);
        QString suggested;
        QString target;
        menu_->SaveDialog->SetExecutor([&](QFileDialog& dialog) {
            suggested = QFileInfo(dialog.selectedFiles().value(0)).fileName();
            // Typed without an extension: the suggested one is added.
            dialog.selectFile(out_->filePath(QStringLiteral("bild")));
            // The file is looked for under the suggested extension, so a save to plain "bild"
            // would leave `target` missing and its content empty.
            target = out_->filePath(QStringLiteral("bild.") + QFileInfo(suggested).suffix());
            return int(QDialog::Accepted);
        });
        menu_->SavePictureAction->trigger();
        // The number is the record's, counted from 1: row 12 gives BLOBS_Bild_13.bmp.
        QCOMPARE(suggested, QStringLiteral("BLOBS_Bild_%1.bmp").arg(row + 1));
        const QByteArray stored = storedBlob(path("BLOBS.DB"), row, BildColumn);
        QCOMPARE(contents(target), stored.mid(qsizetype(format::prefix::Size)));
        // Read expressly as BMP, which works only if the picture's own header comes first in the
        // file, with nothing of the prefix before it.
        const QImage image(target, "BMP");
        QCOMPARE(image.size(), QSize(size, size));

        // An OLE object that is no picture gets .bin.
        moveTo(Ole, ObjektColumn);
        // The executor set above is still in place and fills `suggested` and `target` anew, so
        // `target` now carries the extension suggested for the object.
        menu_->SavePictureAction->trigger();
        QCOMPARE(suggested, QStringLiteral("BLOBS_Objekt_12.bin"));
        QCOMPARE(contents(target), storedBlob(path("BLOBS.DB"), Ole, ObjektColumn).mid(qsizetype(format::prefix::Size)));
    }

    void theExtensionComesFromThePicturesSignature_data()
    {
        QTest::addColumn<QByteArray>("start");
        QTest::addColumn<QString>("extension");
        QTest::newRow("BMP") << QByteArray("BM\x36\x30") << "bmp";
        QTest::newRow("JPEG") << QByteArray("\xFF\xD8\xFF\xE0") << "jpg";
        QTest::newRow("PNG") << png(2, 2) << "png";
        QTest::newRow("GIF87a") << QByteArray("GIF87a\x01") << "gif";
        QTest::newRow("GIF89a") << QByteArray("GIF89a\x01") << "gif";
        // The length is given because the data contains zero bytes; without it QByteArray would
        // stop at the first one and keep just "II*".
        QTest::newRow("TIFF little-endian") << QByteArray("II*\0\x08", 5) << "tif";
        QTest::newRow("TIFF big-endian") << QByteArray("MM\0*\0", 5) << "tif";
        QTest::newRow("ICO") << QByteArray("\0\0\1\0\1\0", 6) << "ico";
        // Differs from the icon above in the third byte alone, so a check of the two leading zeros
        // would not be enough.
        QTest::newRow("cursor, no icon") << QByteArray("\0\0\2\0\1\0", 6) << "bin";
        // A PNG signature has eight bytes; with seven of them it must not count as one, nor may
        // the check read past the end.
        QTest::newRow("PNG cut short") << png(2, 2).left(7) << "bin";
        QTest::newRow("one B") << QByteArray("B") << "bin";
        QTest::newRow("empty") << QByteArray() << "bin";
        QTest::newRow("text") << QByteArray("Kurztext") << "bin";
    }

    void theExtensionComesFromThePicturesSignature()
    {
        QFETCH(QByteArray, start);
        QFETCH(QString, extension);
        // Pointer and size are passed on as they are, so the zero bytes in the samples reach the
        // function and the empty sample arrives with size 0.
        QCOMPARE(PictureExtension({reinterpret_cast<const std::uint8_t*>(start.data()), static_cast<std::size_t>(start.size())}), extension);
    }

    // `file` is what the user picks and `stored` what the field must hold afterwards. They differ
    // in one case: a bare picture put into a graphic field, which gains a prefix.
    void replaceWritesTheFileIntoTheRecord_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("column");
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QByteArray>("stored");
        QByteArray binary(5000, Qt::Uninitialized);
        for (qsizetype i = 0; i < binary.size(); ++i)
            binary[i] = static_cast<char>(i * 7);
        const QByteArray picture = png(20, 10);
        QByteArray prefixed("\x01\x00\x00\x01", 4);
        // Appends the picture's size as four bytes, lowest first: 300 bytes would give 2C 01 00
        // 00. The upper two are written as zeros, so the picture has to stay below 65536 bytes; a
        // plain 20 × 10 PNG is far smaller.
        prefixed.append(static_cast<char>(picture.size() & 0xFF)).append(static_cast<char>(picture.size() >> 8)).append(2, '\0');
        prefixed += picture;
        QTest::newRow("binary, in-record to single block") << InRecordMemo << DatenColumn << binary << binary;
        QTest::newRow("binary, shorter") << SingleBlock << DatenColumn << QByteArray("kurz") << QByteArray("kurz");
        QTest::newRow("picture into a graphic: prefix added") << Graphic16 << BildColumn << picture << prefixed;
        QTest::newRow("a graphic saved with its prefix keeps one") << Graphic16 << BildColumn << prefixed << prefixed;
        QTest::newRow("empty file empties the BLOB") << Forty << DatenColumn << QByteArray() << QByteArray();
    }

    void replaceWritesTheFileIntoTheRecord()
    {
        QFETCH(int, row);
        QFETCH(int, column);
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, stored);
        // Each data row gets a new copy, so it starts from the sample's content and not from what
        // the row before has replaced.
        const QString table = copyOf("BLOBS", "ERSETZT");
        open("ERSETZT.DB");
        moveTo(row, column);
        const QString source = out_->filePath(QStringLiteral("neu.dat"));
        QVERIFY(write(source, file));
        menu_->OpenDialog->SetExecutor([&](QFileDialog& dialog) {
            dialog.selectFile(source);
            return int(QDialog::Accepted);
        });
        // An action that is switched off ignores trigger(). Its state is brought up to date and
        // checked first, so that a failure shows here and not as an unchanged BLOB further down.
        menu_->UpdateActions();
        QVERIFY(menu_->ReplaceAction->isEnabled());
        menu_->ReplaceAction->trigger();

        // The replacement has to be posted, not left in an open edit, and the same record must
        // still be current.
        QCOMPARE(OrvaneMainForm->Table->State(), dsBrowse);
        QCOMPARE(OrvaneMainForm->Table->RecNo(), row + 1);
        // The view must show the new content without the record being left and visited again; the
        // next check reads it from the file.
        QCOMPARE(QByteArray(static_cast<const char*>(view_->Data()), view_->DataSize()), stored);
        QCOMPARE(storedBlob(table, row, column), stored);
        // The other records keep theirs.
        QCOMPARE(storedBlob(table, Big300K, DatenColumn), storedBlob(path("BLOBS.DB"), Big300K, DatenColumn));
        // pxlib reads the same bytes.
        const QByteArray peer = pxlibDump(table);
        QVERIFY(!peer.isEmpty());
        // The digest is looked for only when something is stored; for the emptied BLOB it is
        // enough that pxlib can read the table.
        if (!stored.isEmpty())
            QVERIFY(peer.contains("sha256=" + sha256(stored)));
    }

    void replaceRefusesAFileTooLargeForABlob()
    {
        const QString table = copyOf("BLOBS", "ZUGROSS");
        open("ZUGROSS.DB");
        moveTo(Graphic16, BildColumn);
        const QByteArray before = contents(table);
        // Sparse: no disk space is taken. A Graphic value's prefix counts towards the limit.
        const QString source = out_->filePath(QStringLiteral("riesig.dat"));
        // A file one byte larger than this is the smallest that must be refused. A program that
        // left the prefix out of its sum would take that file for one that fits, and the test
        // would fail.
        const qint64 largest = qint64(format::mb::MaxBlobLength - format::prefix::Size);
        QFile file(source);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.resize(largest + 1));
        file.close();
        menu_->OpenDialog->SetExecutor([&](QFileDialog& dialog) {
            dialog.selectFile(source);
            return int(QDialog::Accepted);
        });
        DialogDriver driver(DialogDriver::acceptMessageBox());
        menu_->ReplaceAction->trigger();
        QTRY_COMPARE(driver.seen().size(), 1);
        QCOMPARE(driver.seen()[0].text, QStringLiteral("%1 ist mit %2 Bytes zu groß für ein BLOB; es fasst höchstens %3 Bytes.")
                                            .arg(QDir::toNativeSeparators(source)).arg(largest + 1).arg(largest));
        // The refusal must come before the record is opened for editing or the table file is
        // touched.
        QCOMPARE(OrvaneMainForm->Table->State(), dsBrowse);
        QCOMPARE(contents(table), before);
    }

    void aReadOnlyTablesReplaceIsDisabledAndSaysWhy()
    {
        const QString table = copyOf("BLOBS", "FEST");
        // Takes the write permission from the .DB file alone; the .MB file beside it stays
        // writable, and the table must still count as read-only.
        QVERIFY(QFile::setPermissions(table, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
        open("FEST.DB");
        moveTo(Forty, DatenColumn);
        menu_->UpdateActions();
        QVERIFY(!menu_->ReplaceAction->isEnabled());
        QCOMPARE(menu_->ReplaceAction->toolTip(), QStringLiteral("Die Tabellendatei ist schreibgeschützt."));
        // Saving still works.
        QVERIFY(menu_->SaveAction->isEnabled());

        // Back on a table that can be written, the action must be enabled again: the earlier state
        // may not stick.
        open("BLOBS.DB");
        moveTo(Forty, DatenColumn);
        menu_->UpdateActions();
        QVERIFY(menu_->ReplaceAction->isEnabled());
    }

    void thePictureWindowFollowsTheRecord()
    {
        open("BILDER.DB");
        moveTo(3, 1); // "Emblem 64x64"
        menu_->PictureAction->trigger();
        TPictureWindow* window = menu_->PictureWindow;
        QVERIFY(window->isVisible());
        QVERIFY(window->isWindow());
        // Not modal, so the user can go on moving through the records while the picture follows.
        QVERIFY(!window->isModal());
        QVERIFY(window->HasPicture());
        QCOMPARE(window->Picture->pixmap().size(), QSize(64, 64));
        QCOMPARE(window->windowTitle(), QStringLiteral("Picture: 64 × 64 BMP"));
        // The emblem: an orange disc in the middle, in a white ring, on blue to teal.
        const QImage shown = window->Picture->pixmap().toImage();
        const QColor middle = shown.pixelColor(32, 32);
        // Orange has much red and little blue, so this also fails when the two channels are
        // swapped. The colour found is printed.
        QVERIFY2(middle.red() > 200 && middle.blue() < 100, qPrintable(middle.name()));

        // The action is not triggered again: the window must follow the table by itself. 16 pixels
        // times 4 make 64.
        moveTo(1, 1); // "Emblem 16x16"
        QCOMPARE(window->windowTitle(), QStringLiteral("Picture: 16 × 16 BMP, ×4"));
        moveTo(4, 1); // "Ohne Bild"
        QVERIFY(!window->HasPicture());
        QCOMPARE(window->Picture->text(), QStringLiteral("Kein Bild"));
        QCOMPARE(window->windowTitle(), QStringLiteral("Picture"));

        // Any BLOB whose bytes are a picture; a memo is none.
        open("BLOBS.DB");
        moveTo(ControlMemo, TextColumn);
        QCOMPARE(window->Picture->text(), QStringLiteral("Kein Bild"));
        QVERIFY(window->Picture->pixmap().isNull());
        moveTo(Graphic64, BildColumn);
        QVERIFY(window->HasPicture());
        moveTo(Big300K, DatenColumn);
        QVERIFY(!window->HasPicture());

        // Closed, it no longer follows; shown again, it shows the current BLOB.
        window->close();
        // The window had no picture when it was closed. This record has one, so it would appear
        // here if the window still followed.
        moveTo(Graphic16, BildColumn);
        QVERIFY(!window->HasPicture());
        menu_->PictureAction->trigger();
        QCOMPARE(window->windowTitle(), QStringLiteral("Picture: 16 × 16 BMP, ×4"));
    }

    // A picture under 64 pixels on both sides is enlarged by the least whole factor that
    // makes its larger side 64 or more, each pixel a square of its own colour.
    void aSmallPictureIsEnlargedByAWholeFactorWithoutSmoothing_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("zoom");
        QTest::newRow("one pixel") << QSize(1, 1) << 64;
        QTest::newRow("icon") << QSize(16, 16) << 4;
        // 64 divided by 20 is 3.2, so the factor is 4 and the picture is shown 80 × 40. For 3 × 40
        // a factor of 2 suffices, and 64 × 8 keeps its size because one side already has 64.
        QTest::newRow("not a divisor") << QSize(20, 10) << 4;
        QTest::newRow("tall") << QSize(3, 40) << 2;
        QTest::newRow("one short") << QSize(63, 63) << 2;
        QTest::newRow("one side 64") << QSize(64, 8) << 1;
        QTest::newRow("large") << QSize(100, 70) << 1;
    }

    void aSmallPictureIsEnlargedByAWholeFactorWithoutSmoothing()
    {
        QFETCH(QSize, size);
        QFETCH(int, zoom);
        // A checkerboard of two colours: smoothing would mix them at every edge.
        QImage picture(size, QImage::Format_RGB32);
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                picture.setPixel(x, y, (x + y) % 2 ? qRgb(255, 255, 0) : qRgb(0, 0, 128));
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(picture.save(&buffer, "PNG"));

        // A window of the test's own, apart from the menu's, so neither a table nor a current
        // record plays a part.
        TPictureWindow window;
        window.ShowPicture({reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size())});
        // Brought to the format of the source picture, so that pixel() gives values that can be
        // compared directly.
        const QImage shown = window.Picture->pixmap().toImage().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(shown.size(), size * zoom);
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                if (shown.pixel(x, y) != picture.pixel(x / zoom, y / zoom))
                    QFAIL(qPrintable(QStringLiteral("pixel %1,%2").arg(x).arg(y)));
        const QString caption = QStringLiteral("Picture: %1 × %2 PNG").arg(size.width()).arg(size.height());
        QCOMPARE(window.windowTitle(), zoom > 1 ? caption + QStringLiteral(", ×%1").arg(zoom) : caption);
    }

    // Copy as Hex and Copy as Text take the whole BLOB, whatever keys are held; Copy Line as Hex
    // the current line.
    void copyPutsTheWholeBlobOrTheCurrentLineOnTheClipboard()
    {
        open("BLOBS.DB");
        moveTo(Forty, DatenColumn);
        const QByteArray bytes = storedBlob(path("BLOBS.DB"), Forty, DatenColumn);
        const int perLine = view_->BytesPerLine();
        QVERIFY(perLine > 0 && perLine < 40);
        const auto hexLine = [&](int line) { return hexLineOf(bytes, perLine, line); };
        QStringList all;
        // The expected text of the whole BLOB: its lines joined by line breaks, with none after
        // the last. At 16 bytes a line these would be lines of 16, 16 and 8 bytes.
        for (int line = 0; line * perLine < bytes.size(); ++line)
            all << hexLine(line);
        QClipboard* clipboard = QGuiApplication::clipboard();

        view_->SetCurrentLine(1);
        for (const bool shift : {false, true}) {
            // Pressed and not released, so Shift counts as held while the actions run. The check
            // that follows makes sure the application really sees it so.
            if (shift)
                QTest::keyPress(view_, Qt::Key_Shift, Qt::ShiftModifier);
            QCOMPARE(QGuiApplication::keyboardModifiers().testFlag(Qt::ShiftModifier), shift);
            menu_->CopyLineHexAction->trigger();
            QCOMPARE(clipboard->text(), hexLine(1));
            menu_->CopyHexAction->trigger();
            QCOMPARE(clipboard->text(), all.join(u'\n'));
        }
        // Released again, or the rest of the tests would run with Shift held down.
        QTest::keyRelease(view_, Qt::Key_Shift);

        // Text in the table's own code page, all of it, as the view's character column reads it.
        open("DOS.DB");
        moveTo(0, 1);
        view_->SetCurrentLine(0);
        menu_->CopyTextAction->trigger();
        QCOMPARE(clipboard->text(), QStringLiteral("Grüße aus Köln"));
        QCOMPARE(view_->Characters()[0x81], u'ü');
        // Or in the code page chosen over the table's, which makes the fields anew.
        OrvaneMainForm->Table->OverrideCodePage(866);
        // The same stored bytes read differently: 0x81, 0xE1 and 0x94 are ü, ß and ö in code page
        // 437, but Б, с and Ф in 866. The plain letters stay.
        menu_->CopyTextAction->trigger();
        QCOMPARE(clipboard->text(), QStringLiteral("GrБсe aus KФln"));
        QCOMPARE(view_->Characters()[0x81], u'Б');
        // Without a chosen number the table's own code page applies again, and the view has to
        // take it up without the record being visited anew.
        OrvaneMainForm->Table->OverrideCodePage(std::nullopt);
        QCOMPARE(view_->Characters()[0x81], u'ü');
        // Another table brings its own.
        open("BLOBS.DB");
        moveTo(Forty, DatenColumn);
        // In this table's code page 0x80 is the euro sign and 0x81 has no letter, so it comes
        // through as the control character of the same number.
        QCOMPARE(view_->Characters()[0x81], u'\u0081');
        QCOMPARE(view_->Characters()[0x80], u'€');
    }

    void theOffsetIsHexadecimalOrDecimalAfterAHash_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("offset"); // -1: no offset
        QTest::newRow("hex") << "1F0" << qint64(0x1F0);
        QTest::newRow("hex, lower case with 0x") << "0x1f0" << qint64(0x1F0);
        QTest::newRow("0X") << "0X10" << qint64(16);
        QTest::newRow("decimal") << "#496" << qint64(496);
        QTest::newRow("spaces around") << "  #7 " << qint64(7);
        QTest::newRow("zero") << "0" << qint64(0);
        // The highest value of a signed 64-bit number. The next row is one more and must be
        // refused, not wrapped round to a negative offset.
        QTest::newRow("largest") << "7FFFFFFFFFFFFFFF" << std::numeric_limits<qint64>::max();
        QTest::newRow("too large") << "8000000000000000" << qint64(-1);
        QTest::newRow("empty") << "" << qint64(-1);
        QTest::newRow("only 0x") << "0x" << qint64(-1);
        QTest::newRow("only #") << "#" << qint64(-1);
        QTest::newRow("hex digit after #") << "#1A" << qint64(-1);
        QTest::newRow("twice 0x") << "0x0x10" << qint64(-1);
        QTest::newRow("sign") << "-10" << qint64(-1);
        QTest::newRow("plus after #") << "#+10" << qint64(-1);
        QTest::newRow("space inside") << "1 0" << qint64(-1);
        QTest::newRow("not hex") << "xyz" << qint64(-1);
        // These are digits to Unicode but not the ASCII ones, so a parser that asks just whether a
        // character is a digit would wrongly take them.
        QTest::newRow("Arabic digits") << QStringLiteral("#\u0661\u0662") << qint64(-1);
    }

    void theOffsetIsHexadecimalOrDecimalAfterAHash()
    {
        QFETCH(QString, text);
        QFETCH(qint64, offset);
        // A negative value in the table stands for "no offset", for which the parser returns an
        // empty optional.
        QCOMPARE(ParseOffset(text), offset < 0 ? std::nullopt : std::optional(offset));
    }

    void goToOffsetMovesTheLineCursor_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<qint64>("offset"); // -1: refused with the message
        QTest::addColumn<QString>("message");
        // The size of the BLOB in row Big300K: 307200 bytes, so the last valid offset is 307199.
        const qint64 size = 300 * 1024;
        QTest::newRow("hex") << "1000" << qint64(0x1000) << "";
        QTest::newRow("hex with 0x") << "0x12AB0" << qint64(0x12AB0) << "";
        QTest::newRow("decimal") << "#4097" << qint64(4097) << "";
        QTest::newRow("last byte") << QStringLiteral("#%1").arg(size - 1) << size - 1 << "";
        // An offset equal to the size is already one too far. In hexadecimal it is 4b000, and the
        // message repeats it as typed, in lower case.
        QTest::newRow("the end") << QStringLiteral("%1").arg(size, 0, 16) << qint64(-1)
                                 << "Offset 4b000 liegt hinter dem Ende der Daten (307200 Bytes).";
        QTest::newRow("beyond") << "#999999999" << qint64(-1) << "Offset #999999999 liegt hinter dem Ende der Daten (307200 Bytes).";
        QTest::newRow("no offset") << "12G" << qint64(-1) << "„12G“ ist kein Offset: hexadezimal, mit oder ohne 0x, oder dezimal nach #.";
    }

    void goToOffsetMovesTheLineCursor()
    {
        QFETCH(QString, typed);
        QFETCH(qint64, offset);
        QFETCH(QString, message);
        open("BLOBS.DB");
        moveTo(Big300K, DatenColumn);
        view_->SetCurrentLine(5);
        const int perLine = view_->BytesPerLine();
        // Answers both dialogs that may come: types into the input dialog and accepts the message
        // box that follows a refused offset.
        DialogDriver driver([&](QWidget* dialog) {
            if (auto* input = qobject_cast<QInputDialog*>(dialog)) {
                input->setTextValue(typed);
                input->accept();
            } else {
                qobject_cast<QMessageBox*>(dialog)->accept();
            }
        });
        // Through the shortcut, with the Blob window active and the view clicked; the keys
        // are the view's again once the dialog has gone.
        DireZudurezoForm->activateWindow();
        // A shortcut reaches the active window, so the key press below would be lost if it came
        // earlier.
        QVERIFY(QTest::qWaitForWindowActive(DireZudurezoForm));
        QTest::mouseClick(view_->viewport(), Qt::LeftButton, {}, QPoint(20, 5));
        QVERIFY(view_->hasFocus());
        // The click may have moved the line cursor. It is put back to 5, the line that a refused
        // offset must leave it on.
        view_->SetCurrentLine(5);
        QTest::keyClick(DireZudurezoForm, Qt::Key_G, Qt::ControlModifier);
        QTRY_VERIFY(driver.seen().size() >= 1);
        QCOMPARE(driver.seen()[0].title, QStringLiteral("Go to Offset"));
        if (offset >= 0) {
            QCOMPARE(driver.seen().size(), 1);
            DireZudurezoForm->activateWindow();
            QTRY_VERIFY(view_->hasFocus());
            QCOMPARE(view_->CurrentLine(), int(offset / perLine));
            // The cursor line is in full view.
            QVERIFY(view_->CurrentLine() >= view_->TopLine());
            QVERIFY(view_->CurrentLine() < view_->TopLine() + view_->VisibleLines() - 1);
        } else {
            QTRY_COMPARE(driver.seen().size(), 2);
            QCOMPARE(driver.seen()[1].text, message);
            QCOMPARE(view_->CurrentLine(), 5);
        }
    }

    // Each dialog the program shows stays on top, as the Blob window does, so it is never
    // hidden behind it.
    void everyDialogComesAboveTheBlobWindow()
    {
        QVERIFY(DireZudurezoForm->isVisible());
        QStringList notOnTop;
        QStringList seen;
        // Notes the class of each dialog in the order they appear, and apart from that those
        // without the stay-on-top flag. Collecting them lets every dialog be answered before
        // anything is compared, and the failure then names all that lack the flag.
        const auto check = [&](QWidget* dialog) {
            seen << QString::fromLatin1(dialog->metaObject()->className());
            if (!(dialog->windowFlags() & Qt::WindowStaysOnTopHint))
                notOnTop << seen.last();
        };
        // Replaces the main window's executor for this test; openThroughDialog sets its own again
        // at the next opening of a table.
        OrvaneMainForm->OpenDialog->SetExecutor([&](QFileDialog& dialog) {
            check(&dialog);
            dialog.selectFile(path("GEHEIM.DB"));
            return int(QDialog::Accepted);
        });
        {
            DialogDriver driver([&](QWidget* dialog) {
                check(dialog);
                // typePassword returns a function that answers a dialog, hence the second pair of
                // brackets. This driver ends with the block, before the next one is set up.
                DialogDriver::typePassword(QString::fromLatin1(orvane::gen::SamplePassword))(dialog);
            });
            QTest::mouseClick(OrvaneMainForm->OpenButton, Qt::LeftButton);
            QVERIFY(OrvaneMainForm->Table->Active());
        }
        moveTo(2, 3); // 3000 bytes
        const QString target = out_->filePath(QStringLiteral("anhang.bin"));
        menu_->SaveDialog->SetExecutor([&](QFileDialog& dialog) {
            check(&dialog);
            dialog.selectFile(target);
            return int(QDialog::Accepted);
        });
        menu_->OpenDialog->SetExecutor([&](QFileDialog& dialog) {
            check(&dialog);
            // Rejected, so nothing is replaced and the sample table is not changed; the dialog
            // need only be seen.
            return int(QDialog::Rejected);
        });
        DialogDriver driver([&](QWidget* dialog) {
            check(dialog);
            if (auto* input = qobject_cast<QInputDialog*>(dialog)) {
                // Offset 16777215, far beyond the 3000 bytes, so that the message box appears too.
                input->setTextValue(QStringLiteral("FFFFFF"));
                input->accept();
            } else if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
                box->accept();
            }
        });
        menu_->SaveAction->trigger();
        menu_->ReplaceAction->trigger();
        menu_->GoToOffsetAction->trigger(); // beyond the end: the error box too
        QTRY_VERIFY(seen.contains(QStringLiteral("QMessageBox")));
        // The order is that of the steps: opening the table, its password, saving, replacing,
        // going to an offset, and the error about it. An additional or missing dialog fails as
        // well.
        QCOMPARE(seen, (QStringList{"QFileDialog", "TPasswordDialog", "QFileDialog", "QFileDialog", "QInputDialog", "QMessageBox"}));
        QCOMPARE(notOnTop, QStringList());
    }

    // After a failed open the grid is empty, and so is the view; the copy stays.
    void theViewEmptiesWhenTheTableCloses()
    {
        open("BLOBS.DB");
        moveTo(Forty, DatenColumn);
        QVERIFY(view_->HasData());
        QVERIFY(menu_->SaveAction->isEnabled());
        // openThroughDialog does not check that the table opened, so it can also be used for an
        // opening that has to fail.
        open("FEHLT.DB");
        QVERIFY(!OrvaneMainForm->Table->Active());
        QVERIFY(!view_->HasData());
        QCOMPARE(view_->DataSize(), 0);
        QVERIFY(OrvaneMainForm->BlobCopy);
        // The main window's copy still holds the 40 bytes of the record shown before, although the
        // view has let go of them.
        QCOMPARE(OrvaneMainForm->BlobCopy->Size(), 40);
        QVERIFY(!menu_->SaveAction->isEnabled());
        QCOMPARE(DireZudurezoForm->BlobField(), nullptr);
    }

    // Copy Line as Hex through the menu: the line under the mouse where it was opened, the
    // cursor line for a menu opened from the keyboard; below the last line there is none to
    // copy. Last of all: the offscreen platform leaves a closed popup its active window.
    void copyLineCopiesTheLineTheMenuWasOpenedOn()
    {
        open("BLOBS.DB");
        moveTo(Forty, DatenColumn);
        const QByteArray bytes = storedBlob(path("BLOBS.DB"), Forty, DatenColumn);
        const int perLine = view_->BytesPerLine();
        const auto hexLine = [&](int line) { return hexLineOf(bytes, perLine, line); };
        QClipboard* clipboard = QGuiApplication::clipboard();
        view_->SetCurrentLine(1);
        QVERIFY(view_->LineCount() >= 3);
        // The lines are numbered from 0, so slot LineCount is the first free one. One more leaves
        // a whole empty line in between, and the point is clearly below the data.
        const int below = view_->LineCount() + 1;
        struct Opening {
            QContextMenuEvent::Reason reason;
            int slot;
            QString copied; // empty: Copy Line as Hex disabled
        };
        for (const Opening& opening : {Opening{QContextMenuEvent::Mouse, 2, hexLine(2)}, Opening{QContextMenuEvent::Mouse, 0, hexLine(0)},
                                       Opening{QContextMenuEvent::Keyboard, 2, hexLine(1)}, Opening{QContextMenuEvent::Mouse, below, QString()}}) {
            // Cleared so that the text of the round before cannot pass for this one's.
            clipboard->clear();
            const QPoint at(20, opening.slot * view_->LineHeight() + view_->LineHeight() / 2);
            // A mouse event goes to the viewport and a keyboard event to the view itself, which
            // has the focus then. The local position is converted to the receiver's coordinates.
            QWidget* target = opening.reason == QContextMenuEvent::Mouse ? view_->viewport() : static_cast<QWidget*>(view_);
            QContextMenuEvent event(opening.reason, view_->viewport()->mapTo(target, at), view_->viewport()->mapToGlobal(at));
            QApplication::sendEvent(target, &event);
            QVERIFY(menu_->Menu->isVisible());
            QCOMPARE(menu_->CopyLineHexAction->isEnabled(), !opening.copied.isEmpty());
            if (opening.copied.isEmpty()) {
                // A disabled entry cannot be chosen, so the menu is closed by Escape and nothing
                // is copied.
                QTest::keyClick(menu_->Menu, Qt::Key_Escape);
                QTRY_VERIFY(!menu_->Menu->isVisible());
                continue;
            }
            menu_->Menu->setActiveAction(menu_->CopyLineHexAction);
            QTest::keyClick(menu_->Menu, Qt::Key_Return);
            QTRY_VERIFY(!menu_->Menu->isVisible());
            QCOMPARE(clipboard->text(), opening.copied);
            // Copying the line under the mouse must not move the line cursor.
            QCOMPARE(view_->CurrentLine(), 1);
        }
        // Its shortcut-less trigger afterwards copies the cursor line again.
        QCoreApplication::processEvents();
        // The last menu was opened below the data, where there was nothing to copy. If that place
        // were still remembered, this trigger would copy nothing instead of the cursor line.
        menu_->CopyLineHexAction->trigger();
        QCOMPARE(clipboard->text(), hexLine(1));
    }

private:
    QString path(const char* name) const { return dir_.filePath(QString::fromLatin1(name)); }

    // Line `line` of `bytes` as Copy Line as Hex writes it, `perLine` bytes a line.
    static QString hexLineOf(const QByteArray& bytes, int perLine, int line)
    {
        QStringList pairs;
        // mid stops at the end of the data, so the last line may be shorter. The cast to quint8 is
        // needed where char is signed: 0xFF would otherwise be formatted as a negative number,
        // with far more than two digits.
        for (const char byte : bytes.mid(line * perLine, perLine))
            pairs << QStringLiteral("%1").arg(quint8(byte), 2, 16, QLatin1Char('0')).toUpper();
        return QStringLiteral("%1: ").arg(line * perLine, 8, 16, QLatin1Char('0')).toUpper() + pairs.join(u' ');
    }

    // A copy of the sample table `from` (.DB and .MB) named `to`, made anew.
    QString copyOf(const char* from, const char* to)
    {
        for (const char* ext : {".DB", ".MB"}) {
            const QString target = path(to) + QString::fromLatin1(ext);
            // An earlier copy may have been made read-only by a test, and QFile::copy refuses to
            // overwrite, so the old file is made writable and removed first. When there is none,
            // both calls fail without effect. The old copy may still be open in the main window,
            // which POSIX permits for a file being removed.
            QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner);
            QFile::remove(target);
            if (!QFile::copy(path(from) + QString::fromLatin1(ext), target))
                return {};
            // QFile::copy takes over the permissions of the source, so the copy is made writable
            // whatever those are.
            QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner);
        }
        return path(to) + QStringLiteral(".DB");
    }

    void open(const char* name) { openThroughDialog(OrvaneMainForm, path(name)); }

    // A check that fails inside clickCell returns from clickCell alone: the test counts as failed,
    // but its next lines still run.
    void moveTo(int row, int column) { clickCell(OrvaneMainForm, row, column); }

    // Holds the sample tables and their copies for the whole run and deletes them with the test
    // object; out_ holds what a single test saves.
    QTemporaryDir dir_;
    std::unique_ptr<QTemporaryDir> out_;
    // Belongs to the Blob window, as does menu_; both are set in initTestCase and not deleted
    // here.
    THexDump* view_ = nullptr;
    TBlobMenu* menu_ = nullptr;
};

// Creates the application before the test object, as widgets need one. The generated file is
// included below because the class with Q_OBJECT is defined in this source file and not in a
// header.
ORVANE_APP_TEST_MAIN(BlobActionsTest)

#include "tst_blobactions.moc"
