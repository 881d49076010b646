// The data-aware grid over its lazy model: columns and titles, the record indicator, the grid
// and the table moving each other, the column-entered event, unreadable values, and a table
// of a million records that shows its first and its last rows without reading the rest.

#include "DialogDriver.h"

#include "platform/DBGrid.h"
#include "platform/DBGridModel.h"
#include "platform/DataSource.h"
#include "platform/Table.h"

#include "engine/EngineError.h"
#include "engine/writer/TableWriter.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

using namespace orvane::engine;

// The sample table is written once; the table, data source and grid are built anew for each test.
// They start wired together with the table named but still closed, so a test can set its own file
// name before it calls Open().
class DBGridTest : public QObject {
    Q_OBJECT

private slots:
    // Fifty records, numbered from 1. Odd numbers get an empty memo and even ones a text, so both
    // ways of showing a memo cell occur in neighbouring rows.
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        path_ = dir_.filePath(QStringLiteral("KUNDEN.DB"));
        TableWriter writer(path_.toStdString(),
                           {{"Nr", FieldType::Long, 0}, {"Name", FieldType::Alpha, 20}, {"Bemerkung", FieldType::Memo, 11}});
        for (int i = 1; i <= 50; ++i)
            writer.append({i, "Kunde " + std::to_string(i), std::string(i % 2 ? "" : "Notiz")});
    }

    // The grid is connected while the table has no name yet. Waiting until the window is exposed
    // matters because the tests rely on real geometry: visible rows, scroll bar ranges and click
    // positions.
    void init()
    {
        table_ = std::make_unique<TTable>();
        source_ = std::make_unique<TDataSource>();
        grid_ = std::make_unique<TDBGrid>();
        source_->SetDataSet(table_.get());
        grid_->SetDataSource(source_.get());
        grid_->resize(400, 300);
        grid_->show();
        QVERIFY(QTest::qWaitForWindowExposed(grid_.get()));
        table_->SetTableName(path_);
    }

    // Released against the order of wiring, grid first and table last, so none is left pointing at
    // one already gone.
    void cleanup()
    {
        grid_.reset();
        source_.reset();
        table_.reset();
    }

    // Row 3 is record 4, whose memo holds text and shows in capitals; row 4 is record 5, whose
    // memo is empty and shows in small letters. Closing must take both rows and columns away
    // again.
    void everyFieldIsAColumnTitledWithItsName()
    {
        QCOMPARE(grid_->model()->columnCount(), 0);
        table_->Open();
        TDBGridModel* model = grid_->gridModel();
        QCOMPARE(model->tableRowCount(), 50);
        QCOMPARE(model->columnCount(), 3);
        QStringList titles;
        for (int c = 0; c < 3; ++c)
            titles << model->headerData(c, Qt::Horizontal).toString();
        QCOMPARE(titles, QStringList({"Nr", "Name", "Bemerkung"}));
        QCOMPARE(model->index(3, 1).data().toString(), QStringLiteral("Kunde 4"));
        QCOMPARE(model->index(3, 2).data().toString(), QStringLiteral("(MEMO)"));
        QCOMPARE(model->index(4, 2).data().toString(), QStringLiteral("(memo)"));

        table_->Close();
        QCOMPARE(model->tableRowCount(), 0);
        QCOMPARE(model->rowCount(), 0);
        QCOMPARE(model->columnCount(), 0);
    }

    // The view holds the rows on screen only; its scroll bar counts the table's. Scrolling
    // leaves the current record, and the keys move on from it, bringing it back.
    void theGridShowsAWindowOfRowsThatScrollsApartFromTheRecord()
    {
        table_->Open();
        TDBGridModel* model = grid_->gridModel();
        // The number of rows depends on font and style, so what follows is reckoned from `full`.
        // The bounds keep the steps below meaningful: the window must be much shorter than the
        // table.
        const int full = grid_->fullRows();
        QVERIFY(full > 3 && full < 40);
        // One row more than fits in full, for the row cut off at the lower edge. The scroll bar
        // counts full rows only: with 10 of them its maximum is 40, which shows rows 40 to 49.
        QCOMPARE(model->rowCount(), full + 1);
        QScrollBar* bar = grid_->rowScrollBar();
        QVERIFY(bar->isVisible());
        QCOMPARE(bar->maximum(), 50 - full);
        QCOMPARE(bar->pageStep(), full);

        grid_->setFocus();
        // Moves to column 1, the column the checks below expect to be kept while the rows scroll.
        QTest::keyClick(grid_.get(), Qt::Key_Tab);
        // One wheel notch downwards, which scrolls three rows. The current record, row 0, is then
        // above the window, so the view has no current index although the table stays on record 1.
        QWheelEvent notch(QPointF(20, 40), grid_->viewport()->mapToGlobal(QPointF(20, 40)), {}, {0, -120},
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(grid_->viewport(), &notch);
        QCOMPARE(model->firstRow(), 3);
        QCOMPARE(bar->value(), 3);
        QCOMPARE(table_->RecNo(), 1);
        QVERIFY(!grid_->currentIndex().isValid());
        // cell() takes a row of the table, whereas index() takes a row of the window; the two
        // agree only while the window starts at row 0.
        QCOMPARE(model->cell(3, 1).data().toString(), QStringLiteral("Kunde 4"));

        // Down goes from record 1 to record 2, not to a row on screen. The window moves back just
        // far enough to show it, so row 1 becomes the first.
        QTest::keyClick(grid_.get(), Qt::Key_Down);
        QCOMPARE(table_->RecNo(), 2);
        QCOMPARE(model->firstRow(), 1);
        QCOMPARE(grid_->currentIndex(), model->cell(1, 1));

        // A page is `full` records. With 10 full rows, record 2 becomes record 12, which is row
        // 11, and the window moves only until that is its last full row: rows 2 to 11.
        QTest::keyClick(grid_.get(), Qt::Key_PageDown);
        QCOMPARE(table_->RecNo(), 2 + full);
        QCOMPARE(model->firstRow(), 2);
        // Ctrl+End goes to the last column as well as the last record, so column 2 is the selected
        // one from here on.
        QTest::keyClick(grid_.get(), Qt::Key_End, Qt::ControlModifier);
        QCOMPARE(table_->RecNo(), 50);
        QCOMPARE(model->firstRow(), 50 - full);
        QCOMPARE(grid_->currentIndex(), model->cell(49, 2));

        // The scroll bar moves the window as far as the table goes, and a record moved from
        // elsewhere comes into view.
        bar->setValue(0);
        QCOMPARE(model->firstRow(), 0);
        QVERIFY(!grid_->currentIndex().isValid());
        // Record 30 is row 29. Coming from above, it ends up as the last full row, so with 10 full
        // rows the window starts at row 20.
        table_->SetRecNo(30);
        QCOMPARE(model->firstRow(), 30 - full);
        QCOMPARE(grid_->currentIndex(), model->cell(29, 2));
        // A taller grid must enlarge the window without losing the current cell.
        grid_->resize(400, 600);
        QVERIFY(grid_->fullRows() > full);
        QCOMPARE(model->rowCount(), grid_->fullRows() + 1);
        QCOMPARE(grid_->currentIndex(), model->cell(29, 2));
    }

    void theOptionsAreThoseOfAnEditingGrid()
    {
        table_->Open();
        QVERIFY(grid_->showGrid());
        QVERIFY(grid_->tabKeyNavigation());
        QVERIFY(grid_->horizontalHeader()->isVisible());
        QVERIFY(grid_->verticalHeader()->isVisible());
        QCOMPARE(grid_->horizontalHeader()->sectionResizeMode(0), QHeaderView::Interactive);
        // Neither a change of the current cell nor a click on a selected one is among the
        // triggers, so moving about does not open an editor.
        QCOMPARE(grid_->editTriggers(), QAbstractItemView::AnyKeyPressed | QAbstractItemView::EditKeyPressed
                                            | QAbstractItemView::DoubleClicked);
        const QPalette p = grid_->palette();
        // The selection keeps its colour when the window is inactive.
        QCOMPARE(p.color(QPalette::Inactive, QPalette::Highlight), p.color(QPalette::Active, QPalette::Highlight));
    }

    void theIndicatorMarksTheCurrentRecord()
    {
        table_->Open();
        // Collects every row of the window that has a decoration in its header, so a mark left
        // behind on the old record would fail the comparison too.
        auto indicatorRows = [&] {
            QList<int> rows;
            for (int r = 0; r < grid_->model()->rowCount(); ++r)
                if (!grid_->model()->headerData(r, Qt::Vertical, Qt::DecorationRole).isNull())
                    rows << r;
            return rows;
        };
        QCOMPARE(indicatorRows(), QList<int>{0});
        table_->SetRecNo(7);
        QCOMPARE(indicatorRows(), QList<int>{6});
        QCOMPARE(grid_->currentIndex().row(), 6);
    }

    void movingInTheGridMovesTheTable()
    {
        table_->Open();
        QList<qint64> scrolled;
        // Set after Open(), so the list holds just the moves made by the keys, one entry for each.
        table_->AfterScroll = [&](TTable* t) { scrolled << t->RecNo(); };
        grid_->setFocus();
        QTest::keyClick(grid_.get(), Qt::Key_Down);
        QTest::keyClick(grid_.get(), Qt::Key_Down);
        QTest::keyClick(grid_.get(), Qt::Key_End, Qt::ControlModifier);
        QCOMPARE(scrolled, QList<qint64>({2, 3, 50}));
        QCOMPARE(table_->RecNo(), 50);
    }

    void aFailingScrollEventReachesTheErrorBox()
    {
        table_->Open();
        // The exception is thrown from within the grid's handling of a key press, and its text has
        // to arrive in a message box.
        table_->AfterScroll = [](TTable*) { throw EngineError(ErrorKind::Io, "Blob nicht lesbar"); };
        // Must exist before the key is pressed: the box is modal, and keyClick() does not return
        // until something closes it.
        DialogDriver driver(DialogDriver::acceptMessageBox());
        grid_->setFocus();
        QTest::keyClick(grid_.get(), Qt::Key_Down);
        QCOMPARE(driver.seen().size(), 1);
        QCOMPARE(driver.seen()[0].text, QStringLiteral("Blob nicht lesbar"));
        // The move stands although the event failed, and grid and table still agree on the record.
        QCOMPARE(table_->RecNo(), 2);
        QCOMPARE(grid_->currentIndex().row(), 1);
    }

    void columnEnterFiresForAnotherColumnOnly()
    {
        table_->Open();
        QSignalSpy entered(grid_.get(), &TDBGrid::ColEnter);
        QCOMPARE(grid_->SelectedField(), table_->Fields(0));
        grid_->setFocus();
        // Changes the record within the same column, so no signal is due.
        QTest::keyClick(grid_.get(), Qt::Key_Down);
        QCOMPARE(entered.count(), 0);
        QTest::keyClick(grid_.get(), Qt::Key_Tab);
        QCOMPARE(entered.count(), 1);
        QCOMPARE(grid_->SelectedField(), table_->Fields(1));
        // A click that changes record and column together counts as one entry into a column.
        QTest::mouseClick(grid_->viewport(), Qt::LeftButton, {},
                          grid_->visualRect(grid_->model()->index(4, 2)).center());
        QCOMPARE(entered.count(), 2);
        QCOMPARE(grid_->SelectedField(), table_->Fields(2));
        QCOMPARE(table_->RecNo(), 5);
        QCOMPARE(grid_->currentIndex(), grid_->model()->index(4, 2));

        // A table opened again keeps the selected column, without entering it anew.
        table_->Close();
        QCOMPARE(grid_->SelectedField(), nullptr);
        table_->Open();
        QCOMPARE(grid_->SelectedField(), table_->Fields(2));
        // The record starts over at the first row while the column stays, and the signal count is
        // still 2.
        QCOMPARE(grid_->currentIndex(), grid_->model()->index(0, 2));
        QCOMPARE(entered.count(), 2);
    }

    // Float-converted BCD values end in nibbles above 9; they read as their digits up to there.
    void aBcdValueWithNonDecimalNibblesShowsItsLeadingDigits()
    {
        const QString path = dir_.filePath(QStringLiteral("FLOAT.DB"));
        {
            Bcd value{false, 2, {}};
            // There are 32 digits, the last two being decimals here. The integer part therefore
            // ends at index 29, and 12.34 fills the indices 28 to 31.
            value.digits[28] = 1, value.digits[29] = 2, value.digits[30] = 3, value.digits[31] = 4; // 12.34
            TableWriter writer(path.toStdString(), {{"Nr", FieldType::Long, 0}, {"Betrag", FieldType::Bcd, 2}});
            writer.append({1, value});
        }
        int offset = 0;
        {
            const auto table = Table::open(path.toStdString());
            // The last term leads to the field's byte that holds the digits 3 and 4. The inner
            // scope closes the table again before the file is patched.
            offset = table->header().headerSize + 6 + table->fields()[1].offset + 16;
        }
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        file.seek(offset);
        // Replaces 34 by 3A: the 3 stays a digit, and the 4 becomes a nibble that ends the number.
        file.write("\x3A", 1); // the last digit above 9
        file.close();

        table_->SetTableName(path);
        table_->Open();
        const QModelIndex cell = grid_->model()->index(0, 1);
        // Checks only the start and the missing 4, which leaves the decimal separator open.
        QVERIFY2(cell.data().toString().startsWith(QStringLiteral("12")), qPrintable(cell.data().toString()));
        QVERIFY(!cell.data().toString().contains(QLatin1Char('4')));
        QVERIFY(cell.data(Qt::ToolTipRole).isNull());
    }

    // Another process commits between two pictures of a grid over a read-only table: the next
    // picture shows every row as of that commit, also the rows the grid kept from before it.
    void aPictureShowsOneStateOfTheTable()
    {
        const QString path = dir_.filePath(QStringLiteral("GETEILT.DB"));
        {
            TableWriter writer(path.toStdString(), {{"Nr", FieldType::Long, 0}, {"Name", FieldType::Alpha, 20}});
            for (int i = 1; i <= 50; ++i)
                writer.append({i, "Kunde " + std::to_string(i)});
        }
        // Opened ahead of the grid's table, which then comes up read-only, as asserted below.
        auto editor = Table::open(path.toStdString(), {}, true);
        table_->SetTableName(path);
        table_->Open();
        QVERIFY(!table_->ReadOnlyReason().isEmpty());
        const int full = grid_->fullRows();
        (void)grid_->grab(); // keeps the rows of the first screen

        editor->begin();
        // Changes the name in all 50 rows, so a row kept from before the commit would show the old
        // text.
        for (int i = 0; i < 50; ++i)
            editor->update(i, {{1, "Neu " + std::to_string(i + 1)}});
        editor->commit();
        // With 10 full rows this scrolls to row 5: the upper rows of the new picture were on
        // screen before the commit, the lower ones were not.
        grid_->rowScrollBar()->setValue(full / 2); // half of the rows kept, half not
        const QImage after = grid_->grab().toImage();

        // Reopening gives a picture owing nothing to rows kept earlier, to compare with pixel by
        // pixel. It needs the same scrolling again, and the cell check makes sure that this
        // reference shows the new names itself.
        table_->Close();
        table_->Open();
        grid_->rowScrollBar()->setValue(full / 2);
        QCOMPARE(grid_->gridModel()->cell(full / 2, 1).data().toString(), QStringLiteral("Neu %1").arg(full / 2 + 1));
        QCOMPARE(after, grid_->grab().toImage());
    }

    void aMillionRecordsShowAtOnceFromEitherEnd()
    {
        const QString huge = qEnvironmentVariable("ORVANE_HUGE_TABLE");
        if (huge.isEmpty())
            QSKIP("ORVANE_HUGE_TABLE names no table (CTest writes one)");
        TDBGridModel* model = grid_->gridModel();
        table_->SetTableName(huge);
        QElapsedTimer clock;
        clock.start();
        table_->Open();
        QCOMPARE(model->tableRowCount(), 1'000'000);
        // grab() paints at once, so the rows read for painting are counted, and timed, before the
        // next line.
        grid_->grab();
        const qint64 openMs = clock.restart();
        const qint64 shownFirst = model->rowsRead();
        // The limits are on rows read, not on time, so they hold on a slow machine too; the times
        // are only reported.
        QVERIFY2(shownFirst > 0 && shownFirst < 50, qPrintable(QString::number(shownFirst)));

        // Jumps to the end in one step. Reading the rows in between would break the next limit by
        // far.
        grid_->rowScrollBar()->setValue(grid_->rowScrollBar()->maximum());
        grid_->grab();
        const qint64 endMs = clock.elapsed();
        const qint64 shownBoth = model->rowsRead();
        QVERIFY2(shownBoth - shownFirst < 50, qPrintable(QString::number(shownBoth)));
        // The last row is on screen in full, and was read for painting, so asking for it again
        // reads nothing.
        const QModelIndex last = model->cell(999'999, 0);
        QVERIFY(last.isValid());
        // `last` carries its row in the window, which is what the view's geometry functions take.
        // Its lower edge must lie inside the viewport.
        QVERIFY(grid_->rowViewportPosition(last.row()) + grid_->rowHeight(last.row()) <= grid_->viewport()->height());
        QCOMPARE(last.data().toString(), QStringLiteral("Datensatz 1000000"));
        QCOMPARE(model->rowsRead(), shownBoth);
        // Columns are wide enough for the last records too, which were not on screen at first.
        QVERIFY(grid_->fontMetrics().horizontalAdvance(last.data().toString()) < grid_->columnWidth(0));
        QVERIFY(grid_->fontMetrics().horizontalAdvance(model->cell(999'999, 3).data().toString()) < grid_->columnWidth(3));
        qInfo("1,000,000 records: opened and painted in %lld ms, scrolled to the end and painted in %lld ms, "
              "%lld rows read", openMs, endMs, shownBoth);
    }

private:
    QTemporaryDir dir_;
    QString path_;
    // Declared in the order of wiring, so destruction runs the other way round, as in cleanup().
    std::unique_ptr<TTable> table_;
    std::unique_ptr<TDataSource> source_;
    std::unique_ptr<TDBGrid> grid_;
};

// Supplies main() with the application object that widgets need. The .moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(DBGridTest)
#include "tst_dbgrid.moc"
