// Editing through the engine, checked against a model of the records the table must hold: a
// table of round trips per type and BLOB placement, then long seeded runs of random inserts,
// updates and deletes in transactions of varying size, some rolled back, over the sample
// tables and every editable corpus table. Tables the runs leave behind go to
// $ORVANE_EDITED_DIR when it is set, so that the differential test reads them with pxlib too.

#include "engine/table/BlobStream.h"
#include "engine/table/EditFault.h"
#include "engine/EngineError.h"
#include "engine/format/Format.h"
#include "engine/format/ValueText.h"
#include "engine/storage/Journal.h"
#include "engine/table/Table.h"
#include "engine/check/TableCheck.h"
#include "engine/writer/TableWriter.h"
#include "tools/gen/SampleTables.h"
#include "tests/engine/EditModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>


using namespace orvane::engine;
namespace fs = std::filesystem;

namespace {

using namespace editmodel;

// Each problem the checker reports becomes its own non-fatal failure, so one call shows them
// together and the calling test runs on. It works from the path, not from an open Table, and needs
// the prompt only for encrypted tables.
void expectSound(const fs::path& db, const Table::PasswordPrompt& prompt = {})
{
    const CheckReport report = checkTable(db, prompt);
    for (const std::string& problem : report.problems)
        ADD_FAILURE() << db << ": " << problem;
}

// Seeded random transactions on `db`, compared with the model after every commit and rollback.
// Returns how many operations were committed.
int randomEdits(const fs::path& db, std::uint32_t seed, int transactions, std::size_t blobLimit,
                const Table::PasswordPrompt& prompt = {})
{
    // The third argument asks for editing. A table that cannot be edited still opens and gives its
    // reason in readOnlyReason(), so an empty reason is the precondition for the begin() calls
    // below.
    auto table = Table::open(db, prompt, true);
    EXPECT_EQ(table->readOnlyReason(), "") << db;
    const int keyFields = table->header().keyFields;
    // When this is false, inserts are skipped and key fields stay out of updates; deletes and
    // changes to other fields still run.
    const bool canInsert = keysSortAsBytes(*table);
    const std::vector<bool> held = heldFields(*table);
    const std::vector<Field> fields = table->fields(); // the table is opened afresh below
    // The model starts from what the engine itself reads, so this run tests what edits do to the
    // records, not whether the first reading was right.
    std::vector<Row> model = readAll(*table);
    if (keyFields > 0)
        EXPECT_EQ(sortedByKey(model, keyFields), model) << "records not in key order: " << db;
    // The header holds the last number handed out, not the next one: at 13, the next insert must
    // get 14.
    std::int32_t autoInc = table->header().autoIncrement;
    // The same seed repeats a run only with the same standard library, because the standard does
    // not fix how uniform_int_distribution turns generator output into numbers.
    Values values(seed);
    int committed = 0;

    for (int t = 0; t < transactions; ++t) {
        // Operations work on copies of the model and the counter. Only a commit makes them the new
        // model, so a rollback or a refused operation is modelled by simply dropping them.
        std::vector<Row> next = model;
        std::int32_t nextAutoInc = autoInc;
        // pick(n) gives 0 to n - 1, so transactions 0, 5, 10 and so on have 1 to 60 operations and
        // the others 1 to 6.
        const int operations = 1 + values.pick(t % 5 == 0 ? 60 : 6);
        // About one transaction in six is rolled back on purpose.
        const bool keep = values.pick(6) != 0;
        table->begin();
        bool failed = false;
        int done = 0;
        // The loop ends at the first refusal, because the engine has then already closed the
        // transaction and a further operation would have none to belong to.
        for (int o = 0; o < operations && !failed; ++o) {
            // Of ten draws, 0 to 3 insert, 4 and 5 delete, and 6 to 9 update. An empty table can
            // only take an insert; asking pick() for one of zero rows would also give it an
            // invalid range.
            const int kind = next.empty() ? 0 : values.pick(10);
            FieldValues change;
            Row row;
            if (kind < 4 && !canInsert)
                continue;
            if (kind < 4) { // insert
                row.resize(fields.size());
                for (std::size_t f = 0; f < fields.size(); ++f) {
                    Value v = held[f] ? Value{} : values.value(fields[f], blobLimit);
                    // The engine numbers this field itself, so it is left out of the change and
                    // the model predicts the number instead.
                    if (fields[f].type == FieldType::AutoInc) {
                        v = Value{++nextAutoInc};
                        row[f] = Values::expected(fields[f], v);
                        continue;
                    }
                    // The expected bytes must be taken before the value is moved into the change
                    // on the next line.
                    row[f] = Values::expected(fields[f], v);
                    change.push_back({static_cast<int>(f), std::move(v)});
                }
            } else {
                // A row's index in `next` is also its record position in the table, uncommitted
                // changes included. This holds only while both sides insert and erase at the same
                // places.
                const auto at = static_cast<std::size_t>(values.pick(static_cast<int>(next.size())));
                if (kind < 6) { // delete
                    table->remove(static_cast<std::int64_t>(at));
                    next.erase(next.begin() + static_cast<std::ptrdiff_t>(at));
                    ++done;
                    continue;
                }
                row = next[at];
                // One to three fields are drawn, possibly the same one twice: the row then keeps
                // the later value, and the engine must do the same. If the draws hit only skipped
                // fields, the change is empty and update() must still accept it.
                const int count = 1 + values.pick(3);
                for (int c = 0; c < count; ++c) {
                    const auto f = static_cast<std::size_t>(values.pick(static_cast<int>(fields.size())));
                    if (fields[f].type == FieldType::AutoInc || (static_cast<int>(f) < keyFields && !canInsert) || held[f])
                        continue;
                    Value v = values.value(fields[f], blobLimit);
                    row[f] = Values::expected(fields[f], v);
                    change.push_back({static_cast<int>(f), std::move(v)});
                }
                // The row being changed is left out of the search, since an update that keeps its
                // own key is no duplicate. Only the leading key fields are compared.
                const bool duplicate = keyFields > 0 && std::any_of(next.begin(), next.end(), [&](const Row& r) {
                    return &r != &next[at] && std::equal(r.begin(), r.begin() + keyFields, row.begin());
                });
                try {
                    // update() returns where the record stands afterwards. With keys 10, 20, 30,
                    // changing 10 to 25 returns 1: erasing the old row leaves 20, 30, and
                    // inserting at 1 gives 20, 25, 30. Erasing must therefore come before
                    // inserting.
                    const std::int64_t moved = table->update(static_cast<std::int64_t>(at), change);
                    EXPECT_FALSE(duplicate) << "a duplicate key was accepted";
                    next.erase(next.begin() + static_cast<std::ptrdiff_t>(at));
                    // The position is capped at the end of the vector, so that a wrong return
                    // value leads to a failed comparison and not to an insert outside the vector.
                    next.insert(next.begin() + static_cast<std::ptrdiff_t>(std::min<std::int64_t>(moved, static_cast<std::int64_t>(next.size()))), row);
                    if (keyFields > 0)
                        EXPECT_EQ(sortedByKey(next, keyFields), next);
                } catch (const EngineError& e) {
                    // The one refusal accepted here is a key violation the model foresaw; another
                    // error, or a violation without a duplicate, fails the test.
                    EXPECT_TRUE(duplicate && e.kind() == ErrorKind::KeyViolation) << e.what();
                    failed = true;
                }
                ++done;
                continue;
            }
            // Unlike the update above, no row is left out: the new one is not yet in `next`, so
            // each match is a real duplicate.
            const bool duplicate = keyFields > 0 && std::any_of(next.begin(), next.end(), [&](const Row& r) {
                return std::equal(r.begin(), r.begin() + keyFields, row.begin());
            });
            std::optional<std::int64_t> before;
            // About half the inserts into an unkeyed table name a place, from 0 up to and
            // including the record count, which means the end. Keyed tables get none, because
            // there the key decides and a given place is refused.
            if (keyFields == 0 && values.pick(2) == 0)
                before = values.pick(static_cast<int>(next.size()) + 1);
            try {
                const std::int64_t at = table->insert(change, before);
                EXPECT_FALSE(duplicate) << "a duplicate key was accepted";
                // Without a key the record must land exactly where it was asked to, or at the end.
                // For keyed tables the returned place is checked by the comparison with the model
                // further down.
                if (keyFields == 0)
                    EXPECT_EQ(at, before.value_or(static_cast<std::int64_t>(next.size())));
                next.insert(next.begin() + static_cast<std::ptrdiff_t>(at), row);
            } catch (const EngineError& e) {
                EXPECT_TRUE(duplicate && e.kind() == ErrorKind::KeyViolation) << e.what();
                --nextAutoInc;
                failed = true;
            }
            ++done;
        }
        // No rollback() is called on this path, since the refusal has already ended the
        // transaction. The model keeps its state from before begin().
        if (failed) { // the engine took the whole transaction back
            EXPECT_FALSE(table->inTransaction());
        } else if (keep) {
            table->commit();
            model = std::move(next);
            autoInc = nextAutoInc;
            committed += done;
        } else {
            table->rollback();
        }
        // Whichever way the transaction ended, its journal file must be gone.
        EXPECT_FALSE(fs::exists(Journal::pathFor(table->path())));
        // This happens after transactions 0, 7, 14 and so on, and after the last one. The table is
        // closed before the check, and opening it again makes the comparison below rely on the
        // files and not on what the old object remembered.
        if (t % 7 == 0 || t + 1 == transactions) { // read and check the files afresh now and then
            table.reset();
            expectSound(db, prompt);
            table = Table::open(db, prompt, true);
            EXPECT_TRUE(table->warnings().empty()) << table->warnings().front();
        }
        const std::vector<Row> now = readAll(*table);
        EXPECT_EQ(now.size(), model.size()) << db << " after transaction " << t;
        // After a difference, positions in the model and the table no longer match, so further
        // transactions would only add misleading failures.
        if (now != model) {
            ADD_FAILURE() << db << ": records differ from the model after transaction " << t;
            break;
        }
        if (keyFields > 0)
            EXPECT_EQ(sortedByKey(now, keyFields), now);
        // This holds after rollbacks and refusals too: numbers given out in a transaction that was
        // taken back must be free again.
        EXPECT_EQ(table->header().autoIncrement, autoInc);
    }
    return committed;
}

// Returns an empty path when the variable is not set, which callers test before copying anything;
// otherwise the folder exists on return.
fs::path editedDir()
{
    const char* dir = std::getenv("ORVANE_EDITED_DIR");
    if (!dir)
        return {};
    fs::create_directories(dir);
    return dir;
}

} // namespace

// The records go in through one transaction and are compared only after the table has been opened
// again, so the values must have survived in the files. The AutoInc field, number 14, is given no
// value and is checked separately.
TEST(Editing, EveryTypeAndBlobPlacementReadsBackAsWritten)
{
    TempDir dir;
    const fs::path db = dir.path / "types.db";
    {
        // The inner scope ends the writer before the engine opens the file.
        TableWriter writer(db, {{"A", FieldType::Alpha, 10}, {"D", FieldType::Date, 0}, {"S", FieldType::Short, 0},
                                {"I", FieldType::Long, 0}, {"M$", FieldType::Money, 0}, {"N", FieldType::Number, 0},
                                {"L", FieldType::Logical, 0}, {"Memo", FieldType::Memo, 20}, {"Bin", FieldType::Binary, 10},
                                {"Fmt", FieldType::FmtMemo, 15}, {"Ole", FieldType::Ole, 12}, {"Pic", FieldType::Graphic, 30},
                                {"T", FieldType::Time, 0}, {"TS", FieldType::Timestamp, 0}, {"Auto", FieldType::AutoInc, 0},
                                {"BCD", FieldType::Bcd, 4}, {"Y", FieldType::Bytes, 6}});
    }
    // Byte i is i * 7 + 1 modulo 256: 1, 8, 15 and so on, with byte 36 being 253 and byte 37 being
    // 4. The pattern repeats only after 256 bytes, so content read from a slightly wrong offset
    // does not match.
    const auto blob = [](std::size_t n) {
        Bytes b(n);
        for (std::size_t i = 0; i < n; ++i)
            b[i] = static_cast<std::uint8_t>(i * 7 + 1);
        return b;
    };
    // One record per case; each BLOB field gets the size of the case.
    const std::size_t sizes[] = {0, 1, 5, 10, 22, 23, 100, 2040, 2048, 2049, 4087, 4088, 70000};
    Bcd bcd = bcdFromText("-1234.5678", Field{"BCD", FieldType::Bcd, 4, 17, 0});
    std::vector<FieldValues> records;
    for (std::size_t n : sizes) {
        const Bytes b = blob(n);
        // The text length runs from 0 to the full 10 characters (n = 10 fills the field, n = 22
        // leaves it blank). Dates start below zero, at -500 for n = 0, and the Long value and the
        // time sit at the upper end of their ranges.
        records.push_back({{0, std::string(n % 11, 'x')}, {1, Date{static_cast<std::int32_t>(n) - 500}}, {2, std::int32_t{-32767}},
                           {3, std::int32_t{2147483647}}, {4, -0.01}, {5, 1e300}, {6, Logical{static_cast<std::int32_t>(n % 2)}},
                           {7, std::string(b.begin(), b.end())}, {8, b}, {9, b}, {10, b}, {11, b},
                           {12, Time{86399999}}, {13, Timestamp{86400000.0 + static_cast<double>(n)}}, {15, bcd}, {16, Bytes{0, 0, 1}}});
    }
    {
        auto table = Table::open(db, {}, true);
        table->begin();
        for (const FieldValues& r : records)
            table->insert(r);
        table->commit();
    }
    auto table = Table::open(db);
    // This is fatal, because the loop below would otherwise ask for records that are not there.
    ASSERT_EQ(table->recordCount(), static_cast<std::int64_t>(records.size()));
    for (std::size_t r = 0; r < records.size(); ++r) {
        SCOPED_TRACE("BLOB size " + std::to_string(sizes[r]));
        const Row row = readRow(*table, static_cast<std::int64_t>(r));
        for (const FieldValue& v : records[r])
            EXPECT_EQ(row[static_cast<std::size_t>(v.field)], Values::expected(table->fields()[static_cast<std::size_t>(v.field)], v.value))
                << table->fields()[static_cast<std::size_t>(v.field)].name;
        // Numbering starts at 1 in the order of insertion, so the thirteen records hold 1 to 13
        // and the header ends at 13.
        EXPECT_EQ(table->record(static_cast<std::int64_t>(r)).value(14), Value(static_cast<std::int32_t>(r + 1)));
    }
    EXPECT_EQ(table->header().autoIncrement, static_cast<int>(records.size()));
    if (const fs::path out = editedDir(); !out.empty())
        copyFamily(db, out);
}

// Each forbidden operation follows a valid change in the same transaction. The refusal must bring
// the expected error kind, end the transaction, undo the valid change as well and leave the file
// byte for byte as it was. The second half covers tables somebody else has locked.
TEST(Editing, RefusesWhatItCannotDoSafely)
{
    TempDir dir;
    const fs::path db = dir.path / "KEYED.DB";
    {
        // In the options, the second number is the block size in KiB, the third the number of
        // leading key fields and the fourth the code page.
        TableWriter writer(db, {{"Id", FieldType::Long, 0}, {"Name", FieldType::Alpha, 5}}, {12, 1, 1, 1252});
        writer.append({std::int32_t{1}, std::string("eins")});
        writer.append({std::int32_t{2}, std::string("zwei")});
    }
    const auto bytesOf = [&] {
        std::ifstream in(db, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    };
    const Bytes before = bytesOf();
    auto table = Table::open(db, {}, true);
    // The table holds keys 1 and 2 at positions 0 and 1, so position 2 and field 7 do not exist,
    // and "sechse" has six characters for a field of five. The lambdas refer to `table` itself,
    // which must stay open until the loop is done.
    const struct {
        const char* what;
        std::function<void()> operation;
        ErrorKind kind;
    } cases[] = {
        {"duplicate key", [&] { table->insert({{0, std::int32_t{2}}}); }, ErrorKind::KeyViolation},
        {"key change onto another", [&] { table->update(0, {{0, std::int32_t{2}}}); }, ErrorKind::KeyViolation},
        {"text too long", [&] { table->update(0, {{1, std::string("sechse")}}); }, ErrorKind::InvalidValue},
        {"no such field", [&] { table->update(0, {{7, std::int32_t{1}}}); }, ErrorKind::InvalidValue},
        {"no such record", [&] { table->remove(2); }, ErrorKind::InvalidValue},
        {"a place in a keyed table", [&] { table->insert({{0, std::int32_t{3}}}, 0); }, ErrorKind::InvalidValue},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        table->begin();
        table->update(1, {{1, std::string("ZWEI")}}); // an earlier change of the same transaction
        try {
            c.operation();
            ADD_FAILURE() << "accepted";
        } catch (const EngineError& e) {
            EXPECT_EQ(e.kind(), c.kind) << e.what();
        }
        // The test calls no rollback(): the refusal alone must have ended the transaction, or the
        // begin() of the next case would meet an open one.
        EXPECT_FALSE(table->inTransaction());
        EXPECT_EQ(bytesOf(), before);
        EXPECT_EQ(table->record(1).value(1), Value(std::string("zwei")));
    }
    // find() gives the record position, here 1 for key 2, or an empty optional when no record has
    // the key.
    EXPECT_EQ(*table->find({std::int32_t{2}}), 1);
    EXPECT_FALSE(table->find({std::int32_t{3}}));
    table.reset();

    // Another program's lock file, and another Orvane editing the same table.
    std::ofstream(dir.path / "PARADOX.LCK").put('x');
    // A foreign lock does not stop the table from opening; it only makes it read-only, with a
    // reason.
    EXPECT_NE(Table::open(db, {}, true)->readOnlyReason(), "");
    fs::remove(dir.path / "PARADOX.LCK");
    // `first` must stay alive until the end, since it is what keeps the second one out. That one
    // opens too, but reports a reason, and its begin() is refused.
    auto first = Table::open(db, {}, true);
    EXPECT_EQ(first->readOnlyReason(), "");
    auto second = Table::open(db, {}, true);
    EXPECT_NE(second->readOnlyReason(), "");
    try {
        second->begin();
        ADD_FAILURE() << "a second editor was let in";
    } catch (const EngineError& e) {
        EXPECT_EQ(e.kind(), ErrorKind::ReadOnly);
    }
}

TEST(Editing, RandomEditsOfTheSampleTablesMatchTheModel)
{
    TempDir dir;
    orvane::gen::writeSampleTables(dir.path);
    const fs::path out = editedDir();
    // The same prompt goes to every sample table, so encrypted ones must use this password.
    const auto password = []() -> std::optional<std::string> { return "orvane"; };
    int tables = 0;
    for (const auto& entry : fs::directory_iterator(dir.path)) {
        std::string ext = entry.path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
        if (ext != ".db")
            continue;
        SCOPED_TRACE(entry.path().filename().string());
        // Seeds follow the order in which the directory is listed, which the standard leaves open,
        // so a table may get a different seed on another system. A run that commits nothing has
        // tested nothing, hence the check for more than zero.
        EXPECT_GT(randomEdits(entry.path(), 7u + static_cast<std::uint32_t>(tables), 60, 9000, password), 0);
        ++tables;
        if (!out.empty())
            copyFamily(entry.path(), out);
    }
    EXPECT_GE(tables, 7);
}

TEST(Editing, ThousandsOfInsertsGrowAndShrinkAKeyedTable)
{
    TempDir dir;
    const fs::path db = dir.path / "grow.db";
    {
        TableWriter writer(db, {{"Id", FieldType::Long, 0}, {"Text", FieldType::Alpha, 40}}, {12, 1, 1, 1252});
    }
    auto table = Table::open(db, {}, true);
    // The index file is read directly further down, so the test stops here if the keyed table has
    // none.
    ASSERT_FALSE(table->indexFilePath().empty());
    std::mt19937 rng(11);
    std::map<std::int32_t, std::string> model;
    for (int t = 0; t < 4; ++t) {
        table->begin();
        for (int i = 0; i < 1500; ++i) {
            // Ids run from 0 to 99999 and some repeat. Those are skipped, because a duplicate
            // would be refused and take the whole transaction with it. Taking the raw generator
            // output makes the ids the same on every platform.
            const auto id = static_cast<std::int32_t>(rng() % 100000);
            if (model.contains(id))
                continue;
            model[id] = std::to_string(id);
            table->insert({{0, id}, {1, model[id]}});
        }
        table->commit();
        expectSound(db);
    }
    table->begin(); // and empty again, from the middle out
    // Half the count, rounded down, is a valid position as long as a record is left: 1 / 2 gives 0
    // for the last one.
    while (table->recordCount() > 0)
        table->remove(table->recordCount() / 2);
    table->commit();
    expectSound(db);
    // An emptied table still keeps one block in use; the others must be on the free list.
    EXPECT_EQ(table->header().usedBlocks, 1);
    EXPECT_EQ(table->header().firstFreeBlock != 0, true);
    table->begin(); // blocks come back from the free list
    // The block total is noted before the same records go back in. They come in ascending key
    // order this time and must fit into the blocks the file already has, so the total may not
    // grow.
    const int total = table->header().totalBlocks;
    for (const auto& [id, text] : model)
        table->insert({{0, id}, {1, text}});
    table->commit();
    EXPECT_EQ(table->header().totalBlocks, total);
    table.reset();
    expectSound(db);
    {
        // Six thousand keys need a second index level.
        std::ifstream px(format::companionPath(db, ".PX"), std::ios::binary);
        // Only the first 33 bytes are needed: the byte at 0x20 is the number of index levels.
        std::vector<char> head(0x21);
        px.read(head.data(), static_cast<std::streamsize>(head.size()));
        EXPECT_GE(head[0x20], 2);
    }
    table = Table::open(db);
    ASSERT_EQ(table->recordCount(), static_cast<std::int64_t>(model.size()));
    std::int64_t i = 0;
    // The map runs in ascending id order, so comparing it by position also shows that the table is
    // in key order.
    for (const auto& [id, text] : model) {
        EXPECT_EQ(table->record(i).value(0), Value(id));
        ++i;
    }
}

// Each corpus table is copied, tried out, and then edited at random if it qualifies. Only the
// copies are changed, so the shared corpus stays as it is.
TEST(Editing, RandomEditsOfEditableCorpusTablesMatchTheModel)
{
    const fs::path corpus = ORVANE_CORPUS_DIR;
    if (!fs::exists(corpus)) {
        // Without the corpus the test is skipped on a developer's machine but fails where CI is
        // set, so that a build server cannot pass by leaving it out.
        if (std::getenv("CI"))
            FAIL() << "no corpus at " << corpus;
        GTEST_SKIP() << "no corpus at " << corpus;
    }
    const fs::path out = editedDir();
    int edited = 0, refused = 0;
    for (const CorpusTable& source : corpusTables(corpus, ORVANE_CORPUS_PASSWORDS)) {
        TempDir dir;
        copyFamily(source.path, dir.path);
        const fs::path db = dir.path / source.path.filename();
        const auto prompt = [&] { return source.password; };
        // It is declared after the folder and therefore destroyed before it, so the files are
        // closed when the folder is removed, on the early `continue` paths too.
        std::unique_ptr<Table> table;
        try {
            table = Table::open(db, prompt, true);
            if (!table->readOnlyReason().empty() || hasValidityChecks(db)) {
                ++refused;
                continue;
            }
            // All records are read once inside the try block, because randomEdits() reads them
            // again without one, and an unreadable value would end the whole test there.
            readAll(*table);
        } catch (const EngineError&) { // encrypted, or values that cannot be read: not for this run
            ++refused;
            continue;
        }
        // The trial table must be closed first: while it is open for editing, the one
        // randomEdits() opens would be read-only.
        table.reset();
        SCOPED_TRACE(source.relative);
        // The number of committed operations is not checked here: a table that is empty and whose
        // keys cannot be inserted at random has every operation skipped.
        randomEdits(db, static_cast<std::uint32_t>(edited), 25, 5000, prompt);
        ++edited;
        if (!out.empty()) {
            // The subfolder is kept, so that tables of the same name from different corpus folders
            // do not overwrite one another.
            const fs::path target = out / "corpus" / fs::path(source.relative).parent_path();
            fs::create_directories(target);
            copyFamily(db, target);
        }
    }
    std::cout << edited << " corpus tables edited, " << refused << " read-only, unreadable or held to validity checks\n";
    // This guards against a change that makes most tables count as refused and lets the test pass
    // with little done.
    EXPECT_GT(edited, 30);
}

namespace {

// A table of `records` records (Nr 10, 20, ...) in one data block, keyed on Nr or not.
fs::path smallTable(const fs::path& dir, int keyFields, int records, int nameSize = 8, int blockKiB = 4)
{
    // With the default sizes a record has 4 + 8 = 12 bytes, so ten fit easily into one 4 KiB
    // block. With names of 200 bytes and 1 KiB blocks a record has 204, only four fit after the
    // 6-byte block head, and ten records take three blocks.
    const fs::path db = dir / (keyFields > 0 ? "KEYED.DB" : "PLAIN.DB");
    TableWriter writer(db, {{"Nr", FieldType::Long, 0}, {"Name", FieldType::Alpha, nameSize}}, {12, blockKiB, keyFields, 1252, std::nullopt});
    for (int i = 1; i <= records; ++i)
        writer.append({std::int32_t{i * 10}, std::string("Satz ") + std::to_string(i)});
    return db;
}

// A file that cannot be opened reads as empty.
Bytes fileBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

} // namespace

// A refused operation takes its transaction back; the next transaction must still see the
// whole table. An insert after one once wrote over a table whose chain is a single block.
TEST(Editing, ATransactionAfterARefusedOneKeepsEveryRecord)
{
    // The operations take the table as an argument because the list is built before any table is
    // open. An unkeyed table may hold Nr 30 twice, so the duplicate case applies to keyed ones
    // only. "viel zu lang" has 12 characters for 8, and ten records end at position 9.
    const struct {
        const char* what;
        bool keyedOnly;
        std::function<void(Table&)> refused;
        ErrorKind kind;
    } cases[] = {
        {"duplicate key", true, [](Table& t) { t.insert({{0, std::int32_t{30}}, {1, std::string("doppelt")}}); }, ErrorKind::KeyViolation},
        {"text too long", false, [](Table& t) { t.insert({{0, std::int32_t{5}}, {1, std::string("viel zu lang")}}); }, ErrorKind::InvalidValue},
        {"no such record", false, [](Table& t) { t.remove(10); }, ErrorKind::InvalidValue},
    };
    for (const int keyFields : {1, 0}) {
        for (const auto& c : cases) {
            if (c.keyedOnly && keyFields == 0)
                continue;
            SCOPED_TRACE(std::string(c.what) + (keyFields ? ", keyed" : ", unkeyed"));
            TempDir dir;
            const fs::path db = smallTable(dir.path, keyFields, 10);
            {
                auto table = Table::open(db, {}, true);
                table->begin();
                try {
                    c.refused(*table);
                    ADD_FAILURE() << "accepted";
                } catch (const EngineError& e) {
                    EXPECT_EQ(e.kind(), c.kind) << e.what();
                }
                // No rollback() comes in between: beginning again on the same object is what is
                // under test.
                table->begin();
                // By key, 55 belongs after 10 to 50, at position 5; without a key it goes behind
                // the ten records, at position 10.
                EXPECT_EQ(table->insert({{0, std::int32_t{55}}, {1, std::string("neu")}}), keyFields ? 5 : 10);
                table->commit();
            }
            expectSound(db);
            auto table = Table::open(db);
            ASSERT_EQ(table->recordCount(), 11);
            // The count stored in the header must agree with the one the table reports, in files
            // opened afresh.
            EXPECT_EQ(table->header().numRecords, 11u);
            EXPECT_EQ(table->record(keyFields ? 5 : 10).value(0), Value(std::int32_t{55}));
        }
    }
}

// Each rule turned wrong on purpose writes something the check before the commit point must
// refuse: the transaction is rolled back, nothing reaches the files, and the table goes on.
TEST(Editing, TheCheckBeforeCommitRefusesWhatABrokenRuleWrote)
{
    const struct {
        EditFault fault;
        const char* message; // part of the refusal
        std::function<void(Table&)> edit;
    } cases[] = {
        {EditFault::HeaderCountKept, "der Kopf nennt", [](Table& t) { t.insert({{0, std::int32_t{1}}}); }},
        {EditFault::BlockCountKept, "die Blöcke halten", [](Table& t) { t.insert({{0, std::int32_t{1}}}); }},
        {EditFault::FreedBlockStaysLinked, "nicht verkettet", [](Table& t) {
             for (int i = 0; i < 4; ++i) // the middle block of three empties and is freed
                 t.remove(4);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        TempDir dir;
        const fs::path db = smallTable(dir.path, 0, 10, 200, 1); // blocks of 4, 4 and 2 records
        const Bytes before = fileBytes(db);
        auto table = Table::open(db, {}, true);
        // The fault is not tied to a table: it stays on for whatever is edited next, until it is
        // set to None. It must be cleared before the edit is repeated below, and before another
        // test runs.
        injectEditFault(c.fault);
        table->begin();
        c.edit(*table);
        try {
            table->commit();
            ADD_FAILURE() << "committed";
        } catch (const EngineError& e) {
            // The error kind is the same as for a damaged file; only the text "interner Fehler"
            // tells the two apart.
            EXPECT_EQ(e.kind(), ErrorKind::Damaged);
            EXPECT_NE(std::string(e.what()).find("interner Fehler: "), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("nichts wurde geschrieben"), std::string::npos) << e.what();
        }
        injectEditFault(EditFault::None);
        EXPECT_FALSE(table->inTransaction());
        EXPECT_EQ(fileBytes(db), before);
        EXPECT_FALSE(fs::exists(Journal::pathFor(db)));
        table->begin(); // the table goes on as it was
        // The same edit on the same object must now succeed, which shows that the refusal came
        // from the injected fault alone and left the table usable.
        c.edit(*table);
        table->commit();
        table.reset();
        expectSound(db);
    }
}

// An operation that would change a damaged part of a table is refused before anything is
// written, and the table takes no more changes while it is open; parts it does not touch do
// not matter, unless the damage is in what every transaction of a keyed table reads first: the
// blocks' first keys.
TEST(Editing, NothingIsWrittenIntoADamagedPart)
{
    struct Damage {
        const char* what;
        const char* message; // part of the refusal
        std::function<void(Bytes& db, int headerSize, int blockSize, int recordSize)> spoil;
        std::function<void(Table&)> touch; // changes the damaged part
        std::function<void(Table&)> elsewhere; // leaves it alone, and is allowed
        bool everywhere = false; // elsewhere too is refused
    };
    // Blocks count from 1 and slots from 0; each block starts with a 6-byte head. With 195-byte
    // records, slot 2 of block 1 lies 6 + 390 = 396 bytes after the header, and slot 0 of block 3
    // lies 2048 + 6 = 2054 after it.
    const auto recordAt = [](int headerSize, int blockSize, int recordSize, int block, int slot) {
        return static_cast<std::size_t>(headerSize + (block - 1) * blockSize + 6 + slot * recordSize);
    };
    // The first case swaps the keys 30 and 40, so changing record 0 in the same block is refused
    // while record 7, in block 2, may change. The last one spoils the reference in the record's
    // final 10 bytes; there even the neighbouring record of the same block may change, so this
    // damage counts per record and not per block.
    const Damage cases[] = {
        {"keys out of order in a block", "nicht in Reihenfolge",
         [&](Bytes& db, int hs, int bs, int rs) { std::swap_ranges(db.begin() + static_cast<std::ptrdiff_t>(recordAt(hs, bs, rs, 1, 2)),
                                                                  db.begin() + static_cast<std::ptrdiff_t>(recordAt(hs, bs, rs, 1, 2) + 4),
                                                                  db.begin() + static_cast<std::ptrdiff_t>(recordAt(hs, bs, rs, 1, 3))); },
         [](Table& t) { t.update(0, {{1, std::string("neu")}}); }, [](Table& t) { t.update(7, {{1, std::string("neu")}}); }},
        {"keys out of order across blocks", "nicht in Reihenfolge",
         [&](Bytes& db, int hs, int bs, int rs) { db[recordAt(hs, bs, rs, 3, 0) + 3] = 0; }, // block 3's first key: 110 becomes 0
         [](Table& t) { t.remove(12); }, [](Table& t) { t.update(0, {{1, std::string("neu")}}); }, true},
        {"a BLOB reference past the end of the .MB", "BLOB",
         [&](Bytes& db, int hs, int bs, int rs) { db[recordAt(hs, bs, rs, 1, 1) + static_cast<std::size_t>(rs) - 10 + 3] = 0x7F; },
         [](Table& t) { t.update(1, {{1, std::string("neu")}}); }, [](Table& t) { t.update(2, {{1, std::string("neu")}}); }},
    };
    for (const Damage& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path db = dir.path / "DAMAGED.DB";
        {
            WriterOptions options{12, 1, 1, 1252, std::nullopt}; // keyed, 1 KiB blocks
            TableWriter writer(db, {{"Nr", FieldType::Long, 0}, {"Name", FieldType::Alpha, 180}, {"Notiz", FieldType::Memo, 11}}, options);
            for (int i = 1; i <= 14; ++i) // five records a block: 10..50, 60..100, 110..140
                writer.append({std::int32_t{i * 10}, std::string("Satz ") + std::to_string(i), std::string(3000, static_cast<char>('a' + i))});
        }
        Bytes bytes = fileBytes(db);
        // The header size is a 16-bit number at offset 2, low byte first: the bytes 0x00 and 0x08
        // would give 2048.
        c.spoil(bytes, bytes[2] | bytes[3] << 8, 1024, 4 + 180 + 11);
        // The temporary stream is closed at the end of the statement, so the spoilt file is
        // complete before it is read back and opened.
        std::ofstream(db, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        const Bytes before = fileBytes(db);

        auto table = Table::open(db, {}, true);
        // Opening does not notice the damage: the table still counts as editable until an
        // operation meets the spoilt part.
        ASSERT_EQ(table->readOnlyReason(), "");
        // The allowed change is rolled back, so the file can still be compared with its spoilt
        // state afterwards.
        if (!c.everywhere) {
            table->begin();
            c.elsewhere(*table);
            table->rollback();
        }
        try {
            // begin() is inside the try block, so a refusal counts whether it comes from there or
            // from the edit itself.
            table->begin();
            (c.everywhere ? c.elsewhere : c.touch)(*table);
            ADD_FAILURE() << "changed a damaged part";
        } catch (const EngineError& e) {
            EXPECT_EQ(e.kind(), ErrorKind::Damaged) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        EXPECT_FALSE(table->inTransaction());
        EXPECT_EQ(fileBytes(db), before);
        // Unlike a duplicate key or a bad value, after which the next transaction may begin,
        // damage makes the open table read-only for good, with the reason given.
        EXPECT_NE(table->readOnlyReason().find("beschädigt"), std::string::npos) << table->readOnlyReason();
        EXPECT_THROW(table->begin(), EngineError);
    }
}

// A table in a sort order only partly known (DBWINUS0, the order of code page 1252 tables)
// takes new keys and key changes wherever the known order places them, across block splits,
// and refuses only the edit whose key it cannot place, leaving the files as they were.
TEST(Editing, KeysGoWhereAPartlyKnownSortOrderPutsThem)
{
    TempDir dir;
    const fs::path db = dir.path / "ORDER.DB";
    // This makes 10 * 3 * 4 = 120 keys in ascending order, from AB1 to UF7. The letters and digits
    // left out leave room between them: CB2 goes between CB1 and CB3.
    std::vector<std::string> codes;
    for (const char a : std::string_view("ACEGKMOQSU"))
        for (const char b : std::string_view("BDF"))
            for (const char d : std::string_view("1357"))
                codes.push_back({a, b, d});
    {
        TableWriter writer(db, {{"Code", FieldType::Alpha, 4}, {"Label", FieldType::Alpha, 40}}, {12, 1, 1, 1252, std::nullopt});
        for (const std::string& code : codes)
            writer.append({code, "Satz " + code});
    }
    auto table = Table::open(db, {}, true);
    ASSERT_EQ(table->readOnlyReason(), "");
    // A record has 44 bytes, so at most 23 fit into a 1 KiB block and 120 records need at least
    // six. New keys therefore land in different blocks.
    ASSERT_GT(table->header().usedBlocks, 5);
    table->begin();
    // Upper-case letters and digits stand as in ASCII in every model of the order, whether or
    // not a table ever compared them (J, W, Z, digits against letters); the hyphen before A.
    for (const std::string code : {"UF9", "AA0", "MD4", "CB2", "HB5", "A", "-X", "J", "WF1", "ZB9", "1AB"}) {
        table->insert({{0, code}, {1, "neu " + code}});
        codes.push_back(code);
    }
    // Changing the key moves the record, so its position is looked up by the old key each time.
    // "AB" is the beginning of AB1 and must come before it.
    for (const auto& [from, to] : {std::pair{"KB1", "TB8"}, std::pair{"SF7", "AB"}}) {
        const std::int64_t at = *table->find({std::string(from)});
        table->update(at, {{0, std::string(to)}});
        std::replace(codes.begin(), codes.end(), std::string(from), std::string(to));
    }
    table->commit();
    // In the order's known part, letters and digits rank as in ASCII, and the hyphen before A.
    std::sort(codes.begin(), codes.end());
    std::vector<std::string> stored;
    for (std::int64_t i = 0; i < table->recordCount(); ++i)
        stored.push_back(std::get<std::string>(table->record(i).value(0)));
    EXPECT_EQ(stored, codes);
    table.reset();
    expectSound(db); // the check knows the order as well

    // The index is compared as well, since a refused key must leave no trace there either.
    const Bytes before = fileBytes(db), index = fileBytes(format::companionPath(db, ".PX"));
    table = Table::open(db, {}, true);
    // Keys are given in the table's code page but named in messages as UTF-8, so \xC4 goes in and
    // \xC3\x84 comes back. The case that changes a key takes position 3, which is AA0 after -X,
    // 1AB and A.
    const struct {
        const char* key;
        const char* named;     // the character of the key the refusal names
        const char* neighbour; // and the key it could not be placed against
        bool rekey;
    } refused[] = {
        {"Ab1", "b", "AF7", false},       // no table had a lower-case key: b before or after F
        {"A[", "[", "AF7", false},        // [ after Z as in bytes, or before the letters
        {"\xC4", "\xC3\x84", "KF5", true}, // Ä: with A, after it, or after Z
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.key);
        table->begin();
        table->update(0, {{1, std::string("geändert")}}); // an earlier change of the same transaction
        try {
            if (c.rekey)
                table->update(3, {{0, std::string(c.key)}});
            else
                table->insert({{0, std::string(c.key)}});
            ADD_FAILURE() << "accepted";
        } catch (const EngineError& e) {
            EXPECT_EQ(e.kind(), ErrorKind::InvalidValue);
            // The whole message is compared, file name and sort order included, so a change to its
            // wording must be made here too.
            EXPECT_EQ(std::string(e.what()), std::string("ORDER.DB: Das Zeichen „") + c.named + "\" kann in der Sortierfolge DBWINUS0 nicht eingeordnet werden (neben „"
                                                 + c.neighbour + "\")");
        }
        EXPECT_FALSE(table->inTransaction());
        EXPECT_EQ(fileBytes(db), before);
        EXPECT_EQ(fileBytes(format::companionPath(db, ".PX")), index);
    }
    // The table stays editable.
    table->begin();
    table->insert({{0, std::string("EB2")}});
    table->commit();
    // EB2 must stand directly after EB1, which also shows that the refusals before it did not
    // disturb the lookup by key.
    EXPECT_EQ(std::get<std::string>(table->record(*table->find({std::string("EB1")}) + 1).value(0)), "EB2");
    table.reset();
    expectSound(db);
    if (const fs::path out = editedDir(); !out.empty())
        copyFamily(db, out);
}
