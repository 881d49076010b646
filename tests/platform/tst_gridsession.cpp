// Seeded random editing sessions through the grid's keys, against a model of the records:
// names typed and posted by Up, Down or Tab, F2 appending, Esc once or twice, Insert with keys
// free or taken (a taken key corrected or given up), key changes, Ctrl+Delete answered OK or
// Abbrechen. Rows come from the model only; the file is not read while a session runs. At the
// end it is read by pxlib and by orvane-dump, each in a process of its own, checked by
// orvane-check, and compared with the model. Seeds that once found a fault stay in the list.

#include "DialogDriver.h"
#include "Keyboard.h"

#include "platform/Application.h"
#include "platform/DBGrid.h"
#include "platform/DBGridModel.h"
#include "platform/DataSource.h"
#include "platform/Table.h"

#include "engine/writer/TableWriter.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>
#include <random>

using namespace orvane::engine;
using keyboard::key;
using keyboard::type;

namespace {

struct Row {
    int nr;
    QString name;
};

// The record lines of a dump by `reader` (orvane-dump or pxlib-dump); empty when it failed.
QStringList dumpedRows(const char* reader, const QString& path)
{
    QProcess process;
    process.start(QString::fromUtf8(reader), {path});
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return {QStringLiteral("failed: ") + QString::fromUtf8(process.readAllStandardError())};
    QStringList rows;
    for (const QString& line : QString::fromUtf8(process.readAllStandardOutput()).split(u'\n'))
        if (line.startsWith(QStringLiteral("R ")))
            rows << line;
    return rows;
}

} // namespace

class GridSessionTest : public QObject {
    Q_OBJECT

private slots:
    void sessionsMatchTheModel_data()
    {
        QTest::addColumn<bool>("keyed");
        QTest::addColumn<unsigned>("seed");
        for (unsigned seed : {1u, 2u, 3u, 4u}) {
            QTest::addRow("keyed, seed %u", seed) << true << seed;
            QTest::addRow("unkeyed, seed %u", seed) << false << seed;
        }
    }

    void sessionsMatchTheModel()
    {
        QFETCH(bool, keyed);
        QFETCH(unsigned, seed);
        QTemporaryDir dir;
        path_ = dir.filePath(QStringLiteral("SITZUNG.DB"));
        model_.clear();
        {
            WriterOptions options;
            options.keyFields = keyed ? 1 : 0;
            TableWriter writer(path_.toStdString(), {{"Nr", FieldType::Long, 0}, {"Name", FieldType::Alpha, 20}}, options);
            for (int i = 1; i <= 6; ++i) {
                model_.push_back({i * 10, QStringLiteral("Name %1").arg(i)});
                writer.append({i * 10, model_.back().name.toStdString()});
            }
        }
        keyed_ = keyed;
        rng_.seed(seed);

        QWidget window;
        table_ = new TTable(&window);
        auto* source = new TDataSource(&window);
        grid_ = new TDBGrid(&window);
        (new QVBoxLayout(&window))->addWidget(grid_);
        source->SetDataSet(table_);
        grid_->SetDataSource(source);
        window.resize(600, 400);
        window.show();
        window_ = &window;
        QVERIFY(QTest::qWaitForWindowActive(&window));
        table_->SetTableName(path_);
        table_->Open();
        grid_->setFocus();

        DialogDriver driver([this](QWidget* dialog) {
            auto* box = qobject_cast<QMessageBox*>(dialog);
            QVERIFY(box);
            const bool question = box->text() == QStringLiteral("Datensatz löschen?");
            box->button(question && !deleteAnswer_ ? QMessageBox::Cancel : QMessageBox::Ok)->click();
        });
        for (int step = 0; step < 40 && !QTest::currentTestFailed(); ++step) {
            const int choice = pick(model_.size() < 3 ? 4 : 10);
            if (choice < 4)
                insertRecord();
            else if (choice < 7)
                editName();
            else if (choice < 8 && keyed_)
                changeKey();
            else
                deleteRecord();
            QCOMPARE(table_->State(), dsBrowse);
        }
        grid_->SetDataSource(nullptr);
        table_->Close();
        window_ = nullptr;

        QStringList expected;
        for (std::size_t i = 0; i < model_.size(); ++i)
            expected << QStringLiteral("R %1\tNr=%2\tName=%3").arg(i).arg(model_[i].nr).arg(model_[i].name);
        QCOMPARE(dumpedRows(ORVANE_PXLIB_DUMP, path_), expected);
        QCOMPARE(dumpedRows(ORVANE_DUMP, path_), expected);
        QProcess check;
        check.start(QStringLiteral(ORVANE_CHECK), {path_});
        QVERIFY(check.waitForFinished(60000));
        QCOMPARE(check.exitCode(), 0);
    }

private:
    int pick(std::size_t n) { return std::uniform_int_distribution<int>(0, static_cast<int>(n) - 1)(rng_); }

    QString randomName()
    {
        QString name;
        for (int i = 1 + pick(8); i > 0; --i)
            name += QChar(u'a' + pick(26));
        return name;
    }
    int freeKey()
    {
        for (;;) {
            const int nr = 1 + pick(999);
            if (std::none_of(model_.begin(), model_.end(), [nr](const Row& r) { return r.nr == nr; }))
                return nr;
        }
    }
    std::size_t keyPlace(int nr) const
    {
        return static_cast<std::size_t>(std::lower_bound(model_.begin(), model_.end(), nr, [](const Row& r, int k) { return r.nr < k; })
                                        - model_.begin());
    }

    // Posts the record being edited at `row` by moving off it with a key that has a record to go to.
    void post(std::size_t row)
    {
        std::vector<Qt::Key> ways;
        if (row > 0)
            ways.push_back(Qt::Key_Up);
        if (row + 1 < model_.size()) {
            ways.push_back(Qt::Key_Down);
            if (grid_->currentIndex().column() == 1)
                ways.push_back(Qt::Key_Tab);
        }
        key(ways[static_cast<std::size_t>(pick(ways.size()))]);
    }

    void editName()
    {
        const auto row = static_cast<std::size_t>(pick(model_.size()));
        moveTo(row, 1);
        QString name = randomName();
        const bool append = pick(3) == 0;
        if (append) { // F2 keeps the text and appends
            key(Qt::Key_F2);
            name = (model_[row].name + name).left(20);
        }
        type(append ? name.mid(model_[row].name.size()) : name);
        switch (pick(4)) {
        case 0: // Esc takes the cell back, and a second Esc the record
            key(Qt::Key_Escape);
            if (table_->State() != dsBrowse)
                key(Qt::Key_Escape);
            return;
        default:
            post(row);
            model_[row].name = name;
        }
    }

    void insertRecord()
    {
        const auto row = static_cast<std::size_t>(pick(model_.size()));
        moveTo(row, 0);
        key(Qt::Key_Insert);
        QCOMPARE(table_->State(), dsInsert);
        const bool taken = keyed_ && pick(3) == 0;
        const int nr = taken ? model_[static_cast<std::size_t>(pick(model_.size()))].nr : freeKey();
        const QString name = randomName();
        type(QString::number(nr));
        key(Qt::Key_Tab);
        type(name);
        key(Qt::Key_Down); // there is always the record that was at `row` below the new one
        if (taken) {
            QCOMPARE(table_->State(), dsInsert);
            backFromBox();
            if (pick(2) == 0) { // given up
                key(Qt::Key_Escape);
                if (table_->State() != dsBrowse)
                    key(Qt::Key_Escape);
                return;
            }
            const int free = freeKey();
            moveTo(static_cast<std::size_t>(table_->RecNo() - 1), 0, false);
            type(QString::number(free));
            key(Qt::Key_Down);
            model_.insert(model_.begin() + static_cast<std::ptrdiff_t>(keyPlace(free)), {free, name});
            return;
        }
        const std::size_t at = keyed_ ? keyPlace(nr) : row;
        model_.insert(model_.begin() + static_cast<std::ptrdiff_t>(at), {nr, name});
    }

    void changeKey()
    {
        const auto row = static_cast<std::size_t>(pick(model_.size()));
        moveTo(row, 0);
        const bool taken = pick(3) == 0;
        const int nr = taken ? model_[static_cast<std::size_t>(pick(model_.size()))].nr : freeKey();
        type(QString::number(nr));
        post(row);
        if (taken && nr != model_[row].nr) {
            QCOMPARE(table_->State(), dsEdit);
            backFromBox();
            key(Qt::Key_Escape);
            if (table_->State() != dsBrowse)
                key(Qt::Key_Escape);
            return;
        }
        Row moved = model_[row];
        moved.nr = nr;
        model_.erase(model_.begin() + static_cast<std::ptrdiff_t>(row));
        model_.insert(model_.begin() + static_cast<std::ptrdiff_t>(keyPlace(nr)), moved);
    }

    void deleteRecord()
    {
        const auto row = static_cast<std::size_t>(pick(model_.size()));
        moveTo(row, static_cast<int>(pick(2)));
        deleteAnswer_ = pick(3) != 0;
        key(Qt::Key_Delete, Qt::ControlModifier);
        if (deleteAnswer_)
            model_.erase(model_.begin() + static_cast<std::ptrdiff_t>(row));
        backFromBox();
    }

    void moveTo(std::size_t row, int col, bool browsing = true)
    {
        grid_->revealRow(static_cast<qint64>(row));
        grid_->setCurrentIndex(grid_->gridModel()->cell(static_cast<qint64>(row), col));
        if (browsing)
            QCOMPARE(table_->RecNo(), static_cast<qint64>(row) + 1);
    }

    // The offscreen platform gives the window no focus back when a message box closes.
    void backFromBox()
    {
        window_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window_));
    }

    std::mt19937 rng_;
    std::vector<Row> model_;
    bool keyed_ = false;
    bool deleteAnswer_ = true;
    QString path_;
    QWidget* window_ = nullptr;
    TTable* table_ = nullptr;
    TDBGrid* grid_ = nullptr;
};

int main(int argc, char** argv)
{
    TApplication application(argc, argv);
    application.SetTitle(QStringLiteral("Orvane"));
    GridSessionTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_gridsession.moc"
