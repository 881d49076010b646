// Editing through the grid with the keyboard, on copies of the sample tables: cell editors per
// type, posting by moving, Esc, inserting and appending, the untouched new record, deleting
// after the question, Tab, key violations and key changes, read-only tables. After each case
// the file on disk is read back with the engine. And the column widths the fields give.

#include "DialogDriver.h"
#include "Keyboard.h"

#include "platform/Application.h"
#include "platform/CodePage.h"
#include "platform/DBGrid.h"
#include "platform/DBGridModel.h"
#include "platform/DataSource.h"
#include "platform/Table.h"

#include "engine/EngineError.h"
#include "engine/check/TableCheck.h"
#include "engine/format/ValueText.h"
#include "engine/writer/TableWriter.h"
#include "tools/gen/SampleTables.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QHeaderView>
#include <QKeyEvent>
#include <QVBoxLayout>

using namespace orvane::engine;
using keyboard::key;
using keyboard::type;

Q_DECLARE_METATYPE(orvane::engine::Value)

namespace {

// The values of field `field` of every record, read by the engine from the file.
std::vector<Value> column(const QString& path, int field)
{
    const auto table = Table::open(path.toStdString());
    std::vector<Value> values;
    for (std::int64_t i = 0; i < table->recordCount(); ++i)
        values.push_back(table->record(i).value(field));
    return values;
}

// The canonical dump of a table by one of the two readers: orvane-dump through the engine, or
// pxlib-dump through Debian's pxlib, an independent reader. Empty when the reader failed.
QByteArray dumpBy(const char* reader, const QString& path)
{
    QProcess process;
    process.start(QString::fromUtf8(reader), {path, QStringLiteral("--blobs")});
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return {};
    return process.readAllStandardOutput();
}

std::int64_t recordCount(const QString& path)
{
    return Table::open(path.toStdString())->recordCount();
}

// Alpha text of ARTIKEL.DB, a table in code page 437.
QString text(const Value& value)
{
    return std::holds_alternative<std::string>(value) ? CodePage(437).decode(std::get<std::string>(value)) : QString();
}

} // namespace

class DBGridEditTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(samples_.isValid());
        orvane::gen::writeSampleTables(samples_.path().toStdString());
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    }

    void init()
    {
        dir_ = std::make_unique<QTemporaryDir>();
        for (const QString& name : QDir(samples_.path()).entryList(QDir::Files))
            QVERIFY(QFile::copy(QDir(samples_.path()).filePath(name), dir_->filePath(name)));
        window_ = std::make_unique<QWidget>();
        table_ = new TTable(window_.get());
        source_ = new TDataSource(window_.get());
        grid_ = new TDBGrid(window_.get());
        other_ = new QLineEdit(window_.get());
        auto* layout = new QVBoxLayout(window_.get());
        layout->addWidget(grid_);
        layout->addWidget(other_);
        source_->SetDataSet(table_);
        grid_->SetDataSource(source_);
        window_->resize(700, 400);
        window_->show();
        window_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window_.get()));
    }

    void cleanup()
    {
        grid_->SetDataSource(nullptr);
        window_.reset();
        dir_.reset();
    }

    void cellEditorsTakeWhatFitsTheirType_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<Value>("stored"); // what the file holds afterwards
        QTest::newRow("alpha") << "Alpha" << "Neuer Text" << Value(std::string("Neuer Text"));
        QTest::newRow("alpha, cut at its size") << "Alpha" << QString(30, u'x') << Value(std::string(24, 'x'));
        QTest::newRow("short") << "Kurz" << "-123" << Value(std::int32_t{-123});
        QTest::newRow("short, out of range refused") << "Kurz" << "40000" << Value(std::int32_t{4000});
        QTest::newRow("short, letters refused") << "Kurz" << "1a2" << Value(std::int32_t{12});
        QTest::newRow("long, grouped") << "Lang" << "1.000.000" << Value(std::int32_t{1000000});
        QTest::newRow("money") << "Geld" << "1.234,5" << Value(1234.5);
        QTest::newRow("money with symbol") << "Geld" << "7,25 €" << Value(7.25);
        QTest::newRow("number") << "Zahl" << "3,5E2" << Value(350.0);
        QTest::newRow("number, blank") << "Zahl" << " " << Value();
        QTest::newRow("bcd, third decimal refused") << "BCD" << "-12,345" << Value(bcdFromText("-12.34", bcdField()));
        QTest::newRow("date") << "Datum" << "1.2.2024" << Value(Date{dayFromCivil(2024, 2, 1)});
        QTest::newRow("date, full") << "Datum" << "29.02.2024" << Value(Date{dayFromCivil(2024, 2, 29)});
        QTest::newRow("time, short") << "Zeit" << "9:05" << Value(Time{(9 * 60 + 5) * 60000});
        QTest::newRow("timestamp") << "Zeitstempel" << "31.12.1999 23:59:58"
                                   << Value(Timestamp{dayFromCivil(1999, 12, 31) * 86400000.0 + 86398000.0});
        QTest::newRow("logical, first letter") << "Logisch" << "f" << Value(Logical{0});
        QTest::newRow("logical, other letters refused") << "Logisch" << "xn" << Value(Logical{1});
        QTest::newRow("bytes") << "Bytes" << "0a ff" << Value(std::vector<std::uint8_t>{0x0A, 0xFF, 0, 0, 0, 0, 0, 0});
    }

    // Typing replaces the cell's text; moving down posts the record.
    void cellEditorsTakeWhatFitsTheirType()
    {
        QFETCH(QString, field);
        QFETCH(QString, typed);
        QFETCH(Value, stored);
        open("alltypes.db");
        const int col = columnOf(field);
        moveTo(0, col);
        type(typed);
        QCOMPARE(table_->State(), dsEdit);
        QVERIFY(indicatorIs(0, dsEdit));
        key(Qt::Key_Down);
        QCOMPARE(table_->State(), dsBrowse);
        QCOMPARE(table_->RecNo(), 2);
        QCOMPARE(column(path("alltypes.db"), col)[0], stored);
    }

    void autoincrementAndBlobCellsAreNotEdited_data()
    {
        QTest::addColumn<QString>("field");
        QTest::newRow("autoincrement") << "Zaehler";
        QTest::newRow("memo") << "Memo";
        QTest::newRow("graphic") << "Grafik";
    }

    void autoincrementAndBlobCellsAreNotEdited()
    {
        QFETCH(QString, field);
        open("alltypes.db");
        moveTo(0, columnOf(field));
        type("7");
        key(Qt::Key_F2);
        QCOMPARE(table_->State(), dsBrowse);
        QVERIFY(!QApplication::focusWidget() || !qobject_cast<QLineEdit*>(QApplication::focusWidget())
                || QApplication::focusWidget() == other_);
    }

    // A text that looks like a value but is none is refused when the cell is left: the error
    // box names the field, and the editor keeps the text.
    void aRefusedCellKeepsItsText()
    {
        open("alltypes.db");
        const int col = columnOf("Datum");
        moveTo(0, col);
        DialogDriver driver(DialogDriver::acceptMessageBox());
        type("31.02.2024");
        key(Qt::Key_Down);
        QCOMPARE(driver.seen().size(), 1);
        QCOMPARE(driver.seen()[0].text, QStringLiteral("Feld \"Datum\": \"31.02.2024\" ist kein Datum"));
        backFromBox();
        auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        QVERIFY(editor);
        QCOMPARE(editor->text(), QStringLiteral("31.02.2024"));
        QCOMPARE(table_->RecNo(), 1);
        key(Qt::Key_Escape);
        key(Qt::Key_Escape);
        QCOMPARE(table_->State(), dsBrowse);
        QCOMPARE(column(path("alltypes.db"), col)[0], Value(Date{dayFromCivil(2024, 5, 17)}));
    }

    void escRevertsTheCellThenTheRecord()
    {
        open("ARTIKEL.DB");
        const std::vector<Value> before = column(path("ARTIKEL.DB"), 0);
        moveTo(1, 0);
        type("Zange");
        key(Qt::Key_Return); // into the record
        moveTo(1, 4);
        key(Qt::Key_F2); // F2 keeps the text: typing appends
        type("0");
        QCOMPARE(qobject_cast<QLineEdit*>(QApplication::focusWidget())->text(), QStringLiteral("20"));
        key(Qt::Key_Escape);
        QCOMPARE(table_->State(), dsEdit);
        QCOMPARE(cell(1, 0), QStringLiteral("Zange"));
        QCOMPARE(cell(1, 4), QStringLiteral("2"));
        key(Qt::Key_Escape);
        QCOMPARE(table_->State(), dsBrowse);
        QVERIFY(indicatorIs(1, dsBrowse));
        QCOMPARE(cell(1, 0), text(before[1]));
        key(Qt::Key_Down);
        QCOMPARE(column(path("ARTIKEL.DB"), 0), before);

        // Enter keeps the text too, and a post by moving keeps the first cell's change only.
        moveTo(1, 0);
        type("Zange");
        key(Qt::Key_Return);
        moveTo(1, 4);
        key(Qt::Key_Return);
        type("9");
        key(Qt::Key_Escape);
        key(Qt::Key_Up);
        std::vector<Value> expected = before;
        expected[1] = std::string("Zange");
        QCOMPARE(column(path("ARTIKEL.DB"), 0), expected);
        QCOMPARE(column(path("ARTIKEL.DB"), 4)[1], Value(std::int32_t{2}));
    }

    // Insert puts a new record before the current one in the same column; Down on the last
    // record appends one. Both are on disk once the user moves on.
    void insertAndAppend()
    {
        open("ARTIKEL.DB");
        const std::vector<Value> before = column(path("ARTIKEL.DB"), 0);
        moveTo(2, 1);
        key(Qt::Key_Insert);
        QCOMPARE(table_->State(), dsInsert);
        QCOMPARE(grid_->gridModel()->tableRowCount(), 151);
        QCOMPARE(grid_->currentIndex(), grid_->gridModel()->cell(2, 1));
        QVERIFY(indicatorIs(2, dsInsert));
        QCOMPARE(cell(3, 0), text(before[2]));
        type("9,99");
        key(Qt::Key_Tab);
        QCOMPARE(grid_->currentIndex(), grid_->gridModel()->cell(2, 2));
        key(Qt::Key_Up);
        QCOMPARE(table_->RecNo(), 2);
        QCOMPARE(recordCount(path("ARTIKEL.DB")), 151);
        QCOMPARE(column(path("ARTIKEL.DB"), 1)[2], Value(9.99));
        QCOMPARE(column(path("ARTIKEL.DB"), 0)[3], before[2]);

        key(Qt::Key_End, Qt::ControlModifier);
        moveTo(150, 0);
        key(Qt::Key_Down);
        QCOMPARE(table_->State(), dsInsert);
        QCOMPARE(table_->RecNo(), 152);
        type("Neu");
        key(Qt::Key_Down); // posts and appends another
        QCOMPARE(table_->RecNo(), 153);
        QCOMPARE(table_->State(), dsInsert);
        key(Qt::Key_Down); // an untouched last record does not grow
        QCOMPARE(grid_->gridModel()->tableRowCount(), 153);
        key(Qt::Key_Up);
        QCOMPARE(grid_->gridModel()->tableRowCount(), 152);
        QCOMPARE(table_->RecNo(), 152);
        const std::vector<Value> after = column(path("ARTIKEL.DB"), 0);
        QCOMPARE(after.size(), std::size_t{152});
        QCOMPARE(after.back(), Value(std::string("Neu")));
        QVERIFY(checkTable(path("ARTIKEL.DB").toStdString()).sound());

        // pxlib reads every record and value of the edited file as the engine does.
        const QByteArray peer = dumpBy(ORVANE_PXLIB_DUMP, path("ARTIKEL.DB"));
        QVERIFY(peer.contains("Neu"));
        QCOMPARE(peer, dumpBy(ORVANE_DUMP, path("ARTIKEL.DB")));
    }

    void anUntouchedNewRecordGoes_data()
    {
        QTest::addColumn<bool>("byFocus"); // else by moving away
        QTest::newRow("moving away") << false;
        QTest::newRow("focus leaving the grid") << true;
    }

    void anUntouchedNewRecordGoes()
    {
        QFETCH(bool, byFocus);
        open("ARTIKEL.DB");
        QList<qint64> scrolled;
        table_->AfterScroll = [&](TTable* t) { scrolled << t->RecNo(); };
        moveTo(4, 0);
        scrolled.clear();
        key(Qt::Key_Insert);
        key(Qt::Key_F2); // an editor opened and left unchanged changes nothing
        if (byFocus) {
            other_->setFocus(Qt::TabFocusReason);
            QCOMPARE(table_->RecNo(), 5);
        } else {
            key(Qt::Key_Down);
            QCOMPARE(table_->RecNo(), 5); // the record that was below the new one
        }
        QCOMPARE(table_->State(), dsBrowse);
        QCOMPARE(grid_->gridModel()->tableRowCount(), 150);
        QCOMPARE(scrolled.size(), 2); // into the new record and out of it
        QCOMPARE(recordCount(path("ARTIKEL.DB")), 150);
    }

    void ctrlDeleteAsksFirst_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("deleted");
        QTest::newRow("OK") << "ok" << true;
        QTest::newRow("Enter, OK being the default") << "enter" << true;
        QTest::newRow("Abbrechen") << "cancel" << false;
        QTest::newRow("Esc") << "esc" << false;
    }

    void ctrlDeleteAsksFirst()
    {
        QFETCH(QString, answer);
        QFETCH(bool, deleted);
        open("ARTIKEL.DB");
        const std::vector<Value> before = column(path("ARTIKEL.DB"), 0);
        moveTo(3, 2);
        QStringList buttons;
        DialogDriver driver([&](QWidget* dialog) {
            auto* box = qobject_cast<QMessageBox*>(dialog);
            QVERIFY(box);
            for (QAbstractButton* button : box->buttons())
                buttons << button->text();
            QCOMPARE(box->defaultButton(), box->button(QMessageBox::Ok));
            if (answer == "ok")
                box->button(QMessageBox::Ok)->click();
            else if (answer == "cancel")
                box->button(QMessageBox::Cancel)->click();
            else
                QTest::keyClick(box, answer == "esc" ? Qt::Key_Escape : Qt::Key_Return);
        });
        key(Qt::Key_Delete, Qt::ControlModifier);
        QCOMPARE(driver.seen().size(), 1);
        QCOMPARE(driver.seen()[0].text, QStringLiteral("Datensatz löschen?"));
        buttons.sort();
        QCOMPARE(buttons, QStringList({"Abbrechen", "OK"}));
        std::vector<Value> expected = before;
        if (deleted)
            expected.erase(expected.begin() + 3);
        QCOMPARE(column(path("ARTIKEL.DB"), 0), expected);
        QCOMPARE(table_->RecNo(), 4);
        QCOMPARE(cell(3, 0), text(expected[3]));
        QCOMPARE(grid_->currentIndex().column(), 2);
    }

    void tabWrapsToTheNeighbouringRecords()
    {
        open("ARTIKEL.DB");
        moveTo(0, 3);
        key(Qt::Key_Tab);
        QCOMPARE(grid_->currentIndex(), grid_->gridModel()->cell(0, 4));
        key(Qt::Key_Tab);
        QCOMPARE(grid_->currentIndex(), grid_->gridModel()->cell(1, 0));
        QCOMPARE(table_->RecNo(), 2);
        key(Qt::Key_Backtab);
        QCOMPARE(grid_->currentIndex(), grid_->gridModel()->cell(0, 4));
        QCOMPARE(table_->RecNo(), 1);
        // From inside an editor, Tab takes the text along.
        type("7");
        key(Qt::Key_Tab);
        QCOMPARE(table_->RecNo(), 2);
        QCOMPARE(column(path("ARTIKEL.DB"), 4)[0], Value(std::int32_t{7}));
    }

    // A key violation leaves the record in edit with what was typed; a changed key moves the
    // record, and the grid goes with it.
    void keysAreKeptAndFollowed()
    {
        const QString keyed = dir_->filePath(QStringLiteral("NUMMERN.DB"));
        {
            WriterOptions options;
            options.keyFields = 1;
            TableWriter writer(keyed.toStdString(), {{"Nr", FieldType::Long, 0}, {"Name", FieldType::Alpha, 20}}, options);
            for (int i = 1; i <= 3; ++i)
                writer.append({i, "Name " + std::to_string(i)});
        }
        open("NUMMERN.DB");
        DialogDriver driver(DialogDriver::acceptMessageBox());
        moveTo(2, 0);
        type("1");
        key(Qt::Key_Up);
        QCOMPARE(driver.seen().size(), 1);
        QCOMPARE(driver.seen()[0].text, QStringLiteral("Schlüsselverletzung."));
        backFromBox();
        QCOMPARE(table_->State(), dsEdit);
        QCOMPARE(table_->RecNo(), 3);
        QCOMPARE(cell(2, 0), QStringLiteral("1"));
        QCOMPARE(column(keyed, 0), (std::vector<Value>{1, 2, 3}));

        // The same record with a free key goes to its place, and the grid with it.
        moveTo(2, 0);
        type("0");
        QVERIFY(grid_->EndEdit());
        QCOMPARE(column(keyed, 0), (std::vector<Value>{0, 1, 2}));
        QCOMPARE(column(keyed, 1)[0], Value(std::string("Name 3")));
        QCOMPARE(table_->RecNo(), 1);
        QCOMPARE(grid_->currentIndex(), grid_->gridModel()->cell(0, 0));
        QCOMPARE(cell(0, 1), QStringLiteral("Name 3"));

        // Moving down from a changed key lands on the record that was below it.
        type("9");
        key(Qt::Key_Down);
        QCOMPARE(column(keyed, 0), (std::vector<Value>{1, 2, 9}));
        QCOMPARE(cell(table_->RecNo() - 1, 1), QStringLiteral("Name 1"));
        QCOMPARE(driver.seen().size(), 1);
        QVERIFY(checkTable(keyed.toStdString()).sound());
    }

    // A new record refused for its key, corrected in the same row and posted: the table keeps
    // every record it had. Once the corrected insert wrote over a table of one block.
    void aCorrectedKeyViolationKeepsEveryRecord()
    {
        const QString keyed = dir_->filePath(QStringLiteral("ZEHN.DB"));
        {
            WriterOptions options;
            options.keyFields = 1;
            TableWriter writer(keyed.toStdString(), {{"Nr", FieldType::Long, 0}, {"Name", FieldType::Alpha, 20}}, options);
            for (int i = 1; i <= 10; ++i)
                writer.append({i, "Name " + std::to_string(i)});
        }
        open("ZEHN.DB");
        DialogDriver driver(DialogDriver::acceptMessageBox());
        moveTo(4, 0);
        key(Qt::Key_Insert);
        QCOMPARE(table_->State(), dsInsert);
        type("3");
        key(Qt::Key_Down);
        QCOMPARE(driver.seen().size(), 1);
        QCOMPARE(driver.seen()[0].text, QStringLiteral("Schlüsselverletzung."));
        backFromBox();
        QCOMPARE(table_->State(), dsInsert);
        // The key is typed anew where it stands: the cell still shows the refused text.
        QCOMPARE(grid_->currentIndex().column(), 0);
        QCOMPARE(grid_->currentIndex().data().toString(), QStringLiteral("3"));
        type("55");
        key(Qt::Key_Down);
        QCOMPARE(driver.seen().size(), 1);
        QCOMPARE(table_->State(), dsBrowse);

        std::vector<Value> keys;
        for (int i = 1; i <= 10; ++i)
            keys.push_back(i);
        keys.push_back(55);
        QCOMPARE(column(keyed, 0), keys);
        QVERIFY(checkTable(keyed.toStdString()).sound());
        const QByteArray peer = dumpBy(ORVANE_PXLIB_DUMP, keyed);
        QVERIFY(!peer.isEmpty());
        QCOMPARE(peer.count("\nR "), 11);
        QCOMPARE(dumpBy(ORVANE_DUMP, keyed), peer);
    }

    void aReadOnlyTableSaysWhy()
    {
        const QString file = path("ARTIKEL.DB");
        QVERIFY(QFile::setPermissions(file, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
        open("ARTIKEL.DB");
        QCOMPARE(table_->ReadOnlyReason(), QStringLiteral("Die Tabellendatei ist schreibgeschützt."));
        DialogDriver driver(DialogDriver::acceptMessageBox());
        moveTo(1, 0);
        type("X");
        backFromBox();
        key(Qt::Key_Insert);
        backFromBox();
        key(Qt::Key_Delete, Qt::ControlModifier);
        backFromBox();
        QCOMPARE(driver.seen().size(), 3);
        for (const auto& seen : driver.seen())
            QCOMPARE(seen.text, QStringLiteral("ARTIKEL.DB: Die Tabellendatei ist schreibgeschützt."));
        QCOMPARE(table_->State(), dsBrowse);
        key(Qt::Key_Down); // still browsable
        QCOMPARE(table_->RecNo(), 3);
        QCOMPARE(recordCount(file), 150);
    }

    // Columns are as wide as their fields' values usually are, whatever rows are on screen.
    void columnsFitTheirFieldsAndTitles_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::newRow("de") << QLocale(QLocale::German, QLocale::Germany);
        QTest::newRow("us") << QLocale(QLocale::English, QLocale::UnitedStates);
    }

    void columnsFitTheirFieldsAndTitles()
    {
        QFETCH(QLocale, locale);
        QLocale::setDefault(locale);
        open("alltypes.db");
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        const QFontMetrics metrics(grid_->font());
        const QSet<TFieldType> fitting{ftSmallint, ftInteger, ftAutoInc, ftDate, ftTime, ftDateTime, ftBoolean,
                                       ftBytes, ftMemo, ftBlob, ftGraphic, ftFmtMemo, ftParadoxOle};
        for (int col = 0; col < table_->FieldCount(); ++col) {
            TField* field = table_->Fields(col);
            const int width = grid_->columnWidth(col);
            QVERIFY2(QFontMetrics(grid_->horizontalHeader()->font()).horizontalAdvance(field->FieldName()) < width,
                     qPrintable(field->FieldName()));
            if (!fitting.contains(field->DataType()))
                continue;
            QLocale::setDefault(locale);
            for (int row = 0; row < table_->RowCount(); ++row) {
                const QString shown = field->DisplayText(table_->RecordAt(row));
                QVERIFY2(metrics.horizontalAdvance(shown) < width, qPrintable(field->FieldName() + ": " + shown));
            }
            QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        }
        // An Alpha field's size counts in characters, up to forty.
        QVERIFY(grid_->columnWidth(columnOf("Alpha")) >= metrics.averageCharWidth() * 24);
        table_->Close();
        open("CUSTOMER.DB");
        QVERIFY(grid_->columnWidth(columnOf("PLZ")) < grid_->columnWidth(columnOf("Ort")));
        QCOMPARE(grid_->columnWidth(columnOf("Firma")), grid_->columnWidth(columnOf("Strasse")));
    }

private:
    static const Field& bcdField()
    {
        static const Field field{"BCD", FieldType::Bcd, 2, 17, 0};
        return field;
    }

    // The offscreen platform gives the window no focus back when a message box closes, as a
    // desktop's window manager does.
    void backFromBox()
    {
        window_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window_.get()));
    }

    QString path(const QString& name) const { return dir_->filePath(name); }

    void open(const QString& name)
    {
        table_->SetTableName(path(name));
        table_->Open();
        grid_->setFocus();
        QVERIFY(grid_->hasFocus());
    }

    int columnOf(const QString& name) const
    {
        for (int i = 0; i < table_->FieldCount(); ++i)
            if (table_->Fields(i)->FieldName() == name)
                return i;
        return -1;
    }

    void moveTo(int row, int col)
    {
        grid_->revealRow(row);
        grid_->setCurrentIndex(grid_->gridModel()->cell(row, col));
        QCOMPARE(table_->RecNo(), row + 1);
    }

    // What the grid shows in a table row, brought onto the screen.
    QString cell(int row, int col) const
    {
        grid_->revealRow(row);
        return grid_->gridModel()->cell(row, col).data().toString();
    }

    bool indicatorIs(int row, TDataSetState state) const
    {
        grid_->revealRow(row);
        const int shown = grid_->gridModel()->cell(row, 0).row();
        const QIcon icon = grid_->model()->headerData(shown, Qt::Vertical, Qt::DecorationRole).value<QIcon>();
        return icon.cacheKey() == TDBGridModel::indicatorIcon(state).cacheKey();
    }

    QTemporaryDir samples_;
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<QWidget> window_;
    TTable* table_ = nullptr;
    TDataSource* source_ = nullptr;
    TDBGrid* grid_ = nullptr;
    QLineEdit* other_ = nullptr;
};

int main(int argc, char** argv)
{
    TApplication application(argc, argv);
    application.SetTitle(QStringLiteral("Orvane"));
    DBGridEditTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_dbgridedit.moc"
