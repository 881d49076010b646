// TTable's life: open, browse, events in their order, close, failures, protected tables; and
// the BLOB and memory streams over its current record.

#include "DialogDriver.h"

#include "platform/BlobField.h"
#include "platform/BlobStream.h"
#include "platform/MemoryStream.h"
#include "platform/PasswordDialog.h"
#include "platform/Table.h"

#include "engine/EngineError.h"
#include "engine/writer/TableWriter.h"

#include <QInputDialog>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace orvane::engine;

namespace {

// Makes bytes whose place can be told from their value: i * 7 alone would repeat every 256 bytes,
// and i / 251 shifts it a little further in each block. Byte 0 is 0, byte 256 is 1792 + 1 = 1793,
// cut to 1. A copy that repeats or swaps blocks therefore does not compare equal by chance.
std::vector<std::uint8_t> pattern(std::size_t size)
{
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return bytes;
}

// Records Nr 1..3 with a Binary BLOB each: 40 bytes, empty, 100,000 bytes (in the .MB).
void writeBlobTable(const QString& path, std::optional<std::string> password = {})
{
    WriterOptions options;
    options.password = std::move(password);
    // Without a password the options keep their default and the table opens without asking. There
    // is no call to finish() here; the table is complete once the writer goes out of scope.
    TableWriter writer(path.toStdString(), {{"Nr", FieldType::Long, 0}, {"Daten", FieldType::Binary, 10}}, options);
    writer.append({1, pattern(40)});
    writer.append({2, std::vector<std::uint8_t>{}});
    writer.append({3, pattern(100'000)});
}

// A source that claims more bytes than it gives.
class ShortStream : public TStream {
public:
    qint64 Size() const override { return 10; }
    qint64 Position() const override { return position_; }
    void Seek(qint64 position) override { position_ = position; }
    qint64 Read(void* buffer, qint64 count) override
    {
        // Four bytes in all are handed out although Size() says 10. Behind the fourth the
        // difference turns negative, for example 4 - 6 = -2, so every use below limits it to 0.
        const qint64 n = std::min<qint64>(count, 4 - position_);
        std::memset(buffer, 'x', static_cast<std::size_t>(std::max<qint64>(n, 0)));
        position_ += std::max<qint64>(n, 0);
        return std::max<qint64>(n, 0);
    }

private:
    qint64 position_ = 0;
};

// For an empty stream Memory() is null and the size 0, from which QByteArray makes an empty array
// that equals any other empty one.
QByteArray content(const TMemoryStream& stream)
{
    return QByteArray(reinterpret_cast<const char*>(stream.Memory()), stream.Size());
}

QByteArray content(const std::vector<std::uint8_t>& bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

} // namespace

// Drives TTable and its streams against real table files in one temporary folder. Signals and
// events are written to lists or counted, so that their order and number can be compared as well
// as the state they leave. BLOBS.DB is made once and shared; tests that change records work on
// files of their own. Password dialogs are answered by a DialogDriver, which must exist before the
// call that opens them, since that call returns only after the last answer.
class TableTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        path_ = dir_.filePath(QStringLiteral("BLOBS.DB"));
        writeBlobTable(path_);
    }

    void openBrowsesTheFirstRecordAndFiresItsEventsInOrder()
    {
        TTable table;
        QStringList events;
        connect(&table, &TTable::StateChanged, [&] { events << "state"; });
        connect(&table, &TTable::RecordChanged, [&] { events << "record"; });
        // The handlers note RecNo() as they run, which shows that the first record is already
        // current when AfterOpen fires.
        table.AfterOpen = [&](TTable* t) { events << "open:" + QString::number(t->RecNo()); };
        table.AfterScroll = [&](TTable* t) { events << "scroll:" + QString::number(t->RecNo()); };
        QCOMPARE(table.State(), dsInactive);

        table.SetTableName(path_);
        table.Open();
        QCOMPARE(table.State(), dsBrowse);
        QCOMPARE(table.RecordCount(), 3);
        QCOMPARE(table.RecNo(), 1);
        // Opening sends no RecordChanged: listeners learn of the first record from StateChanged.
        QCOMPARE(events, QStringList({"state", "open:1", "scroll:1"}));

        events.clear();
        table.Open(); // already open
        table.SetRecNo(3);
        table.SetRecNo(3); // where it is
        table.SetRecNo(0);
        table.SetRecNo(4);
        // Of the five calls only the move to record 3 does anything. Opening an open table, moving
        // to the present record and numbers outside 1 to 3 are ignored without an event or
        // exception.
        QCOMPARE(events, QStringList({"record", "scroll:3"}));
        QCOMPARE(table.RecNo(), 3);

        events.clear();
        table.Close();
        // Closing a closed table does nothing, so there is one "state" and not two.
        table.Close();
        QCOMPARE(events, QStringList({"state"}));
        QVERIFY(!table.Active());
        QCOMPARE(table.FieldCount(), 0);
        QCOMPARE(table.RecNo(), 0);
    }

    // A new record shows the defaults of the table's validity checks before anything is typed,
    // and keeps them when posted.
    void aNewRecordStartsWithTheDefaults()
    {
        // The defaults are in the .val file, so it has to be copied next to the table under the
        // same base name.
        for (const char* name : {"logical.db", "logical.val"}) {
            const QString copy = dir_.filePath(QString::fromLatin1(name));
            QVERIFY(QFile::copy(QStringLiteral(ORVANE_CORPUS_DIR "/paradoxdriver/fields/") + QString::fromLatin1(name), copy));
            // QFile::copy takes over the permissions of the source, and a read-only corpus would
            // give a table that cannot be modified.
            QFile(copy).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        }
        TTable table;
        table.SetTableName(dir_.filePath(QStringLiteral("logical.db")));
        table.Open();
        QCOMPARE(table.CanModify(), true);
        const qint64 records = table.RecordCount();
        table.Append();
        QCOMPARE(table.State(), dsInsert);
        QCOMPARE(table.CurrentRecord().value(0), Value(Logical{1}));
        // The monostate is the blank value. It clears the default shown so far, so what is found
        // after Post() was filled in by the insert itself.
        table.SetFieldValue(0, std::monostate{}); // blank again: the insert fills it in
        table.Post();
        QCOMPARE(table.RecordCount(), records + 1);
        // Positions in the engine's table count from 0, so the old record count is the position of
        // the appended record.
        QCOMPARE(table.EngineTable().record(records).value(0), Value(Logical{1}));
    }

    // Another editor commits while this table is only read: the count, the current record and
    // the rows are read anew, within the poll's second.
    void aReadOnlyTableFollowsAnotherEditorsCommits()
    {
        const QString file = dir_.filePath(QStringLiteral("GETEILT.DB"));
        {
            orvane::engine::TableWriter writer(file.toStdString(), {{"Nr", orvane::engine::FieldType::Long, 0}, {"Name", orvane::engine::FieldType::Alpha, 10}});
            for (int i = 1; i <= 3; ++i)
                writer.append({i, "Satz " + std::to_string(i)});
        }
        // The engine's table is opened first and can write, as its empty reason shows. The TTable
        // that comes second is left with reading only.
        auto editor = orvane::engine::Table::open(file.toStdString(), {}, true);
        QCOMPARE(editor->readOnlyReason(), std::string());
        TTable table;
        table.SetTableName(file);
        table.Open();
        QVERIFY(!table.ReadOnlyReason().isEmpty());
        QCOMPARE(table.RecordCount(), 3);
        int rowsChanged = 0;
        connect(&table, &TTable::RowsChanged, [&] { ++rowsChanged; });

        editor->begin();
        // Record positions and field numbers count from 0 here: the Name of the first record
        // changes, and then a record with Nr 4 is added.
        editor->update(0, {{1, std::string("geändert")}});
        editor->insert({{0, std::int32_t{4}}});
        editor->commit();
        // QTRY_COMPARE keeps the event loop running while it waits; without that the table's poll
        // would not get its turn.
        QTRY_COMPARE(table.RecordCount(), 4);
        // Update and insert belong to one commit and are reported together, once.
        QCOMPARE(rowsChanged, 1);
        QCOMPARE(table.RecordAt(0).value(1), orvane::engine::Value(std::string("geändert")));
        QCOMPARE(table.RecordAt(3).value(0), orvane::engine::Value(std::int32_t{4}));
    }

    void failuresLeaveTheTableClosed()
    {
        TTable table;
        table.SetTableName(dir_.filePath(QStringLiteral("FEHLT.DB")));
        QVERIFY_THROWS_EXCEPTION(EngineError, table.Open());
        QVERIFY(!table.Active());

        table.SetTableName(path_);
        table.Open();
        // The name of an open table cannot be changed; the attempt throws and the old name stays.
        QVERIFY_THROWS_EXCEPTION(EngineError, table.SetTableName(QStringLiteral("anders.db")));
        QCOMPARE(table.TableName(), path_);
    }

    void aFailingEventPassesOnWithTheTableOpen()
    {
        TTable table;
        table.SetTableName(path_);
        // The handler runs when the table is already open or the record already current. Its
        // exception reaches the caller, but neither the opening nor the move is undone.
        table.AfterScroll = [](TTable*) { throw EngineError(ErrorKind::Io, "Ereignis gescheitert"); };
        QVERIFY_THROWS_EXCEPTION(EngineError, table.Open());
        QVERIFY(table.Active());
        QVERIFY_THROWS_EXCEPTION(EngineError, table.SetRecNo(2));
        QCOMPARE(table.RecNo(), 2);
    }

    void anEmptyTableOpensWithoutCurrentRecord()
    {
        const QString path = dir_.filePath(QStringLiteral("LEER.DB"));
        // A table without records is written by finishing the writer at once.
        TableWriter(path.toStdString(), {{"Daten", FieldType::Memo, 11}}).finish();
        TTable table;
        int scrolls = 0;
        table.AfterScroll = [&](TTable*) { ++scrolls; };
        table.SetTableName(path);
        table.Open();
        QCOMPARE(table.RecordCount(), 0);
        QCOMPARE(table.RecNo(), 0);
        // AfterScroll fires on opening even without a record to scroll to, so handlers must be
        // ready for RecNo() 0.
        QCOMPARE(scrolls, 1);
        // Without a current record the stream over its BLOB is simply empty.
        TBlobStream blob(qobject_cast<TBlobField*>(table.Fields(0)), bmRead);
        QCOMPARE(blob.Size(), 0);
    }

    // Names and text are bytes of windows-1252 here: "Größe" and "Müller".
    void aChosenCodePageDecodesNamesAndTextUntilTheNextOpen()
    {
        const QString path = dir_.filePath(QStringLiteral("NAMEN.DB"));
        // The literal is split because a hex escape takes in every hex digit that follows: "\xDFe"
        // would be read as one character too large for a char.
        TableWriter writer(path.toStdString(), {{"Gr\xF6\xDF" "e", FieldType::Alpha, 20}});
        writer.append({std::string("M\xFCller")});
        writer.finish();
        TTable table;
        // A code page can be chosen only for an open table.
        QVERIFY_THROWS_EXCEPTION(EngineError, table.OverrideCodePage(850));
        table.SetTableName(path);
        table.Open();
        QSignalSpy states(&table, &TTable::StateChanged);

        table.OverrideCodePage(850);
        QCOMPARE(table.CodePageOverride(), 850);
        // The bytes are unchanged and only read differently: F6, DF and FC are "ö", "ß" and "ü" in
        // windows-1252, but "÷", "▀" and "³" in code page 850.
        QCOMPARE(table.Fields(0)->FieldName(), QStringLiteral("Gr÷▀e"));
        QCOMPARE(table.Fields(0)->DisplayText(table.CurrentRecord()), QStringLiteral("M³ller"));
        // The change is announced as a StateChanged, though the table stays open throughout.
        QCOMPARE(states.size(), 1);

        // A record being edited was typed in the code page its fields have.
        table.Edit();
        // Going back to the table's own code page is a change too, and is refused just the same
        // while editing; the record stays in edit.
        QVERIFY_THROWS_EXCEPTION(EngineError, table.OverrideCodePage(std::nullopt));
        QCOMPARE(table.CodePageOverride(), 850);
        QCOMPARE(table.State(), dsEdit);
        table.Cancel();

        table.Close();
        table.Open();
        QVERIFY(!table.CodePageOverride());
        QCOMPARE(table.Fields(0)->FieldName(), QStringLiteral("Größe"));
        QCOMPARE(table.Fields(0)->DisplayText(table.CurrentRecord()), QStringLiteral("Müller"));
    }

    // Each answer in turn to the password dialog, an empty one cancelling it: a wrong password
    // is asked for again, three times in all.
    void protectedTablesAskForThePassword_data()
    {
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<bool>("opens");
        QTest::newRow("right") << QStringList{"geheim"} << true;
        QTest::newRow("wrong, then right") << QStringList{"falsch", "geheim"} << true;
        // Passwords are case-sensitive: "Geheim" and "GEHEIM" count as wrong.
        QTest::newRow("wrong twice, then right") << QStringList{"falsch", "Geheim", "geheim"} << true;
        QTest::newRow("wrong three times") << QStringList{"falsch", "Geheim", "GEHEIM"} << false;
        QTest::newRow("wrong, then cancelled") << QStringList{"falsch", ""} << false;
        QTest::newRow("cancelled") << QStringList{""} << false;
    }

    void protectedTablesAskForThePassword()
    {
        QFETCH(QStringList, answers);
        QFETCH(bool, opens);
        // It starts as Normal, so the check for Password at the end also fails if no input dialog
        // was ever seen.
        QLineEdit::EchoMode echo = QLineEdit::Normal;
        DialogDriver driver([&, answer = DialogDriver::typePasswords(answers)](QWidget* dialog) mutable {
            if (auto* input = qobject_cast<QInputDialog*>(dialog))
                echo = input->textEchoMode();
            answer(dialog);
        });
        TTable table;
        table.SetTableName(protectedTable());
        if (opens) {
            table.Open();
            QCOMPARE(table.RecordCount(), 3);
            // A BLOB field shows a placeholder instead of its bytes.
            QCOMPARE(table.Fields(1)->DisplayText(table.RecordAt(0)), QStringLiteral("(BLOB)"));
            QVERIFY(table.CanModify());
        } else {
            try {
                table.Open();
                QFAIL("opened");
            } catch (const EngineError& e) {
                // Cancelling and three wrong answers end in the same kind of error when no other
                // table was open.
                QCOMPARE(e.kind(), ErrorKind::Password);
            }
        }
        QCOMPARE(table.Active(), opens);
        // One dialog for each answer: none follows the right password, a cancel or the third wrong
        // one.
        QCOMPARE(driver.seen().size(), answers.size());
        for (qsizetype i = 0; i < driver.seen().size(); ++i) {
            QCOMPARE(driver.seen()[i].className, QStringLiteral("TPasswordDialog"));
            QCOMPARE(driver.seen()[i].title, QStringLiteral("Paßwort eingeben"));
            // The first dialog only asks; each later one starts with the line saying that the last
            // password was wrong.
            QCOMPARE(driver.seen()[i].text, QStringLiteral("%1Paßwort für GEHEIM.DB:").arg(i > 0 ? QStringLiteral("Das Paßwort war falsch.\n") : QString()));
        }
        QCOMPARE(echo, QLineEdit::Password);
    }

    // Another table opens in place of the open one, which stays as it was, where it was and in
    // the code page chosen for it, when the new one's password is not given; the user may also
    // open the same table anew, for editing.
    void anotherTableOpensInPlaceOfTheOpenOne_data()
    {
        QTest::addColumn<QString>("next");    // a file in the test's folder
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<int>("outcome");     // 0 kept, 1 opened, 2 failed
        QTest::newRow("cancelled") << "GEHEIM.DB" << QStringList{""} << 0;
        QTest::newRow("wrong, then cancelled") << "GEHEIM.DB" << QStringList{"falsch", ""} << 0;
        QTest::newRow("right") << "GEHEIM.DB" << QStringList{"geheim"} << 1;
        QTest::newRow("wrong, then right") << "GEHEIM.DB" << QStringList{"falsch", "geheim"} << 1;
        QTest::newRow("wrong three times") << "GEHEIM.DB" << QStringList{"falsch", "falsch", "falsch"} << 2;
        QTest::newRow("missing") << "FEHLT.DB" << QStringList{} << 2;
        QTest::newRow("the same again") << "BLOBS.DB" << QStringList{} << 1;
    }

    void anotherTableOpensInPlaceOfTheOpenOne()
    {
        QFETCH(QString, next);
        QFETCH(QStringList, answers);
        QFETCH(int, outcome);
        // Called only so that GEHEIM.DB exists; the row names the file itself.
        protectedTable();
        const QString nextPath = dir_.filePath(next);
        TTable table;
        table.SetTableName(path_);
        table.Open();
        // Record 3 and code page 850 differ from what a fresh opening gives, so they tell a table
        // that was kept from one opened anew. The spy comes after them and counts only what
        // OpenInstead() sends.
        table.SetRecNo(3);
        table.OverrideCodePage(850);
        QSignalSpy states(&table, &TTable::StateChanged);

        DialogDriver driver(DialogDriver::typePasswords(answers));
        bool opened = false;
        try {
            // Cancelling is no error here: OpenInstead() returns false. A missing file and three
            // wrong passwords throw.
            opened = table.OpenInstead(nextPath);
            QVERIFY(outcome != 2);
        } catch (const EngineError& e) {
            QCOMPARE(outcome, 2);
            QCOMPARE(e.kind(), next == QLatin1String("FEHLT.DB") ? ErrorKind::Io : ErrorKind::Password);
        }
        QCOMPARE(driver.seen().size(), answers.size());
        QCOMPARE(opened, outcome == 1);
        QCOMPARE(table.Active(), outcome != 2);
        // After a failure the table is closed but already has the new name; only cancelling keeps
        // the old table open under its own.
        QCOMPARE(table.TableName(), outcome == 0 ? path_ : nextPath);
        if (outcome == 0) {
            // A kept table sends no StateChanged either, so its listeners never notice the
            // attempt.
            QVERIFY(states.isEmpty());
            QCOMPARE(table.RecNo(), 3);
            QCOMPARE(table.CodePageOverride(), 850);
        } else if (outcome == 1) {
            QCOMPARE(table.RecNo(), 1);
            QVERIFY(!table.CodePageOverride());
            // For the same table opened again, this also shows that its earlier opening does not
            // stand in the way of editing.
            QVERIFY2(table.CanModify(), qPrintable(table.ReadOnlyReason()));
        }
    }

    void blobStreamsCopyTheCurrentRecordsBlob_data()
    {
        QTest::addColumn<int>("recNo");
        QTest::addColumn<int>("size");
        QTest::newRow("in the record") << 1 << 40;
        QTest::newRow("empty") << 2 << 0;
        QTest::newRow("in the .MB") << 3 << 100'000;
    }

    void blobStreamsCopyTheCurrentRecordsBlob()
    {
        QFETCH(int, recNo);
        QFETCH(int, size);
        TTable table;
        table.SetTableName(path_);
        table.Open();
        table.SetRecNo(recNo);
        auto* field = qobject_cast<TBlobField*>(table.Fields(1));
        QVERIFY(field);

        TBlobStream blob(field, bmRead);
        QCOMPARE(blob.Size(), size);
        std::array<char, 3> skipped{};
        // The read moves the source to position 3. If CopyFrom started there, the copy would be 3
        // bytes short.
        blob.Read(skipped.data(), 3); // CopyFrom with count 0 starts from the beginning all the same
        TMemoryStream copy;
        QCOMPARE(copy.CopyFrom(blob, 0), size);
        QCOMPARE(copy.Size(), size);
        // Memory() is null exactly when nothing was copied, so code using it must expect null for
        // an empty BLOB.
        QCOMPARE(copy.Memory() == nullptr, size == 0);
        QCOMPARE(content(copy), content(pattern(static_cast<std::size_t>(size))));
    }

    void memoryStreamsGrowAndReportShortSources()
    {
        TMemoryStream stream;
        QCOMPARE(stream.Memory(), nullptr);
        TMemoryStream first;
        ShortStream partOfIt;
        // The source promises 10 bytes and ends after 4; CopyFrom throws instead of returning a
        // short copy.
        QVERIFY_THROWS_EXCEPTION(EngineError, first.CopyFrom(partOfIt, 0));

        TTable table;
        table.SetTableName(path_);
        table.Open();
        TBlobStream blob(qobject_cast<TBlobField*>(table.Fields(1)), bmRead);
        stream.CopyFrom(blob, 0);
        // The second copy is added behind the first, 40 + 40 = 80 bytes, while the source is read
        // from its beginning again.
        stream.CopyFrom(blob, 0);
        QCOMPARE(stream.Size(), 80);
        QCOMPARE(content(stream), content(pattern(40)) + content(pattern(40)));
        // From 38, eight bytes cross the seam: the last 2 of the first copy and the first 6 of the
        // second.
        stream.Seek(38);
        std::array<char, 8> tail{};
        QCOMPARE(stream.Read(tail.data(), 8), 8);
        QCOMPARE(QByteArray(tail.data(), 8), content(pattern(40)).right(2) + content(pattern(40)).left(6));
    }

    // A view over a keyed table (Nr 10 .. 50) that shows Nr 50, 20, 40 as a sort or filter
    // would: the rows keep their records while edits move them in the table.
    void aViewKeepsItsRowsWhileEditsMoveRecords_data()
    {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QList<int>>("shown");
        QTest::addColumn<QList<int>>("inTable");
        QTest::addColumn<int>("recNo");
        // Row 2 shows Nr 20. Changed to 45 it moves behind 40 in the table but stays in row 2 of
        // the view.
        QTest::newRow("a key moved, its row stays") << "update" << QList<int>{50, 45, 40} << QList<int>{10, 30, 40, 45, 50} << 2;
        QTest::newRow("an insert stays where typed") << "insert" << QList<int>{50, 5, 20, 40} << QList<int>{5, 10, 20, 30, 40, 50} << 2;
        // With row 2 gone, the one behind it moves up, so RecNo() stays 2 and the current record
        // is now Nr 40.
        QTest::newRow("a delete leaves the view") << "delete" << QList<int>{50, 40} << QList<int>{10, 30, 40, 50} << 2;
    }

    void aViewKeepsItsRowsWhileEditsMoveRecords()
    {
        QFETCH(QString, edit);
        QFETCH(QList<int>, shown);
        QFETCH(QList<int>, inTable);
        QFETCH(int, recNo);
        const QString path = dir_.filePath(QStringLiteral("KEYED.DB"));
        // The row before has edited this table, so each row starts from a new one.
        QFile::remove(path);
        {
            WriterOptions keyed;
            // The first field is the key, so the table is kept in the order of Nr and an edit of
            // Nr can move a record.
            keyed.keyFields = 1;
            TableWriter writer(path.toStdString(), {{"Nr", FieldType::Long, 0}, {"Name", FieldType::Alpha, 10}}, keyed);
            for (int nr = 10; nr <= 50; nr += 10)
                writer.append({nr, std::string("N") + std::to_string(nr)});
        }
        TTable table;
        table.SetTableName(path);
        table.Open();
        table.SetRecNo(2);
        // The view lists table positions from 0 in the order to show them: 4, 1, 3 are Nr 50, 20,
        // 40.
        table.SetView(RecordView({4, 1, 3}));
        QCOMPARE(table.RecNo(), 2); // Nr 20 stays current
        QCOMPARE(table.RecordCount(), 3);
        QCOMPARE(table.TableRecordCount(), 5);
        if (edit == QLatin1String("update")) {
            table.SetFieldValue(0, std::int32_t{45});
            table.Post();
        } else if (edit == QLatin1String("insert")) {
            // The new record takes the place of the current one in the view, before Nr 20,
            // although its key 5 puts it first in the table.
            table.Insert();
            table.SetFieldValue(0, std::int32_t{5});
            table.Post();
        } else {
            table.Delete();
        }
        // Collects the Nr values through the accessor it is given, so the same code reads the
        // view's rows and the table's positions.
        const auto numbers = [&](auto count, auto record) {
            QList<int> list;
            for (qint64 i = 0; i < count; ++i)
                list << std::get<std::int32_t>(record(i).value(0));
            return list;
        };
        QCOMPARE(numbers(table.RecordCount(), [&](qint64 row) { return table.RecordAt(row); }), shown);
        QCOMPARE(numbers(table.TableRecordCount(), [&](qint64 p) { return table.EngineTable().record(p); }), inTable);
        QCOMPARE(table.RecNo(), recNo);
        QCOMPARE(std::get<std::int32_t>(table.CurrentRecord().value(0)), shown[recNo - 1]);
        // The current record must be the same whether reached through the view or by its position
        // in the table; an edit that shifts positions without adjusting the view would separate
        // the two.
        QCOMPARE(table.EngineTable().record(table.TablePosition()).bytes(), table.CurrentRecord().bytes());

        // A view without the current record starts on its first; the whole table keeps it.
        table.SetView(RecordView({0}));
        QCOMPARE(table.RecNo(), 1);
        QCOMPARE(table.TablePosition(), 0);
        table.SetRecNo(1);
        // A RecordView made without positions stands for the whole table, not for an empty view.
        table.SetView(RecordView());
        QCOMPARE(table.RecNo(), 1);
        QCOMPARE(table.RecordCount(), inTable.size());
    }

private:
    // GEHEIM.DB, the records of BLOBS.DB behind the password "geheim".
    QString protectedTable()
    {
        // Written on the first call and used again afterwards, so the tests that need it do not
        // depend on which of them runs first.
        const QString path = dir_.filePath(QStringLiteral("GEHEIM.DB"));
        if (!QFile::exists(path))
            writeBlobTable(path, "geheim");
        return path;
    }

    QTemporaryDir dir_;
    QString path_;
};

// The password dialogs are widgets and need the QApplication that QTEST_MAIN creates.
QTEST_MAIN(TableTest)
#include "tst_table.moc"
