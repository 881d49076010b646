// Seeded random editing sessions on one open table, against a model of its records. Nothing is
// read through the table while a session runs: positions, counts and the outcome of every
// operation come from the model, failures included (a duplicate key, text too long, a number
// out of range, a record that does not exist) and rollbacks by choice. Only at the end is the
// table compared with the model, by orvane-dump in a process of its own and by the checker;
// the tables then go to $ORVANE_EDITED_DIR/model, where the differential test reads them with
// pxlib.

#include "engine/EngineError.h"
#include "engine/storage/Journal.h"
#include "engine/table/Table.h"
#include "engine/check/TableCheck.h"
#include "engine/writer/TableWriter.h"
#include "tests/engine/EditModel.h"
#include "tools/dump/BlobDigest.h"
#include "tools/dump/DumpFormat.h"
#include "tools/dump/TableDump.h"
#include "tools/gen/SampleTables.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>

using namespace orvane::engine;
using namespace editmodel;
namespace fs = std::filesystem;

namespace {

// One planned operation and what the model says must come of it.
struct Planned {
    enum Kind { Insert, Update, Remove } kind;
    std::int64_t position = 0;        // update, remove; insert into an unkeyed table: before
    bool placed = false;              // insert: at `position` rather than appended
    FieldValues values;
    Row row;                          // the record afterwards (insert, update)
    std::optional<ErrorKind> failure; // the engine must refuse it so
};

// Plans random operations from the model, applies them to the table and checks the engine's
// answers. A transaction works on a copy of the model that replaces model_ only after a commit, so
// model_ holds the last committed state, in table order. The records passed in must be the table's
// records in that same order. The seed determines the random values, so a session can be repeated.
class Session {
public:
    Session(Table& table, std::vector<Row> records, std::uint32_t seed, std::size_t blobLimit)
        : table_(table), fields_(table.fields()), keyFields_(table.header().keyFields),
          canInsert_(keysSortAsBytes(table)), held_(heldFields(table)), model_(std::move(records)),
          autoInc_(table.header().autoIncrement), values_(seed), blobLimit_(blobLimit)
    {
    }

    // Runs `transactions` transactions; returns how many operations were committed.
    int run(int transactions)
    {
        int committed = 0;
        // Stops at the first failed expectation, because the model and the table may have parted
        // there and later failures would only be noise. Transactions 0, 5, 10 and so on may run to
        // 40 operations, the others to 6, and about one in six is rolled back.
        for (int t = 0; t < transactions && !::testing::Test::HasFailure(); ++t)
            committed += transaction(1 + values_.pick(t % 5 == 0 ? 40 : 6), values_.pick(6) != 0);
        return committed;
    }

    // Deletes every record in one committed transaction.
    void empty()
    {
        table_.begin();
        while (!model_.empty()) {
            // Taking the last record each time keeps the positions of the remaining ones
            // unchanged. A refusal is not expected here, so an exception simply ends the test.
            table_.remove(static_cast<std::int64_t>(model_.size()) - 1);
            model_.pop_back();
        }
        table_.commit();
    }

    const std::vector<Row>& model() const { return model_; }

private:
    // Returns the number of operations committed, which is 0 after a rollback or a refusal. Both
    // the records and the autoincrement counter are worked on as copies and dropped in those
    // cases: if two inserts took 11 and 12 and were rolled back, the next insert is expected to
    // get 11 again.
    int transaction(int operations, bool keep)
    {
        std::vector<Row> next = model_;
        std::int32_t autoInc = autoInc_;
        table_.begin();
        int done = 0;
        for (int o = 0; o < operations; ++o) {
            // Raises autoInc even for an insert that will be refused; that does no harm, as a
            // refusal discards the whole copy.
            Planned op = plan(next, autoInc);
            if (!apply(op, next)) {
                EXPECT_FALSE(table_.inTransaction()) << "a refused operation left its transaction open";
                return 0; // the engine took the whole transaction back
            }
            ++done;
        }
        if (!keep) {
            table_.rollback();
            return 0;
        }
        table_.commit();
        // Only after commit() has returned, so an exception from it leaves the model at the
        // previous state.
        model_ = std::move(next);
        autoInc_ = autoInc;
        return done;
    }

    // Makes one record in two forms: change receives the values to hand to the table, and the
    // returned row holds the bytes expected to be stored.
    Row randomRow(FieldValues& change, std::int32_t& autoInc)
    {
        Row row(fields_.size());
        for (std::size_t f = 0; f < fields_.size(); ++f) {
            // Autoincrement fields are left out of change, as the table numbers them itself; the
            // model predicts the number by counting along.
            if (fields_[f].type == FieldType::AutoInc) {
                row[f] = Values::expected(fields_[f], Value{++autoInc});
                continue;
            }
            // Held fields are given a null value instead of a random one.
            Value v = held_[f] ? Value{} : values_.value(fields_[f], blobLimit_);
            // Must come before the next line, which moves v away.
            row[f] = Values::expected(fields_[f], v);
            change.push_back({static_cast<int>(f), std::move(v)});
        }
        return row;
    }

    // A value the field refuses, for Alpha (too long) and Short (out of range) fields.
    std::optional<FieldValue> badValue(bool keysToo)
    {
        // An Alpha field of size 12 gets 13 characters, and a Short gets 40000, above its limit of
        // 32767. Without keysToo the key fields are passed over. The result can be empty, and the
        // callers then leave the operation as a valid one.
        for (std::size_t i = 0; i < fields_.size(); ++i) {
            const std::size_t f = (i + static_cast<std::size_t>(values_.pick(static_cast<int>(fields_.size())))) % fields_.size();
            if (!keysToo && static_cast<int>(f) < keyFields_)
                continue;
            if (fields_[f].type == FieldType::Alpha)
                return FieldValue{static_cast<int>(f), std::string(static_cast<std::size_t>(fields_[f].size) + 1, 'x')};
            if (fields_[f].type == FieldType::Short)
                return FieldValue{static_cast<int>(f), std::int32_t{40000}};
        }
        return std::nullopt;
    }

    // except names the row being updated, which must not clash with itself. When it is empty it
    // compares unequal to every index, so all rows are checked.
    bool duplicate(const std::vector<Row>& rows, const Row& row, std::optional<std::size_t> except = {}) const
    {
        if (keyFields_ == 0)
            return false;
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (i != except && sameKey(rows[i], row, keyFields_))
                return true;
        return false;
    }

    // Chooses the next operation from the model alone and works out whether the engine must refuse
    // it. Kinds 0 to 3 insert, 4 and 5 remove, 6 to 9 update. When inserting is not possible,
    // kinds 0 to 3 fall through to remove.
    Planned plan(const std::vector<Row>& next, std::int32_t& autoInc)
    {
        Planned op{};
        const auto size = static_cast<std::int64_t>(next.size());
        const int kind = next.empty() ? 0 : values_.pick(10);
        bool spoil = values_.pick(12) == 0; // a failure on purpose
        // A key with an autoincrement field cannot be duplicated on purpose, since the insert
        // passes no value for that field.
        const bool autoIncKey = std::any_of(fields_.begin(), fields_.begin() + keyFields_, [](const Field& f) { return f.type == FieldType::AutoInc; });
        if (kind < 4 && canInsert_) {
            op.kind = Planned::Insert;
            op.row = randomRow(op.values, autoInc);
            // Overwrites the key both in the expected row and in the values sent, so the two still
            // agree. The failure itself is set further down, by the same duplicate() check that
            // catches keys colliding by chance.
            if (spoil && keyFields_ > 0 && !autoIncKey && !next.empty()) { // take another record's key
                const Row& other = next[static_cast<std::size_t>(values_.pick(static_cast<int>(next.size())))];
                for (int f = 0; f < keyFields_; ++f) {
                    op.row[static_cast<std::size_t>(f)] = other[static_cast<std::size_t>(f)];
                    for (FieldValue& v : op.values)
                        if (v.field == f)
                            v.value = decodeValue(fields_[static_cast<std::size_t>(f)], other[static_cast<std::size_t>(f)]);
                }
            } else if (spoil) {
                if (auto bad = badValue(true)) {
                    // Drops the good value first, so that the field is given just once.
                    std::erase_if(op.values, [&](const FieldValue& v) { return v.field == bad->field; });
                    op.values.push_back(*bad);
                    op.failure = ErrorKind::InvalidValue;
                }
            }
            // A bad value takes precedence: the engine is expected to report InvalidValue even if
            // the key is also a duplicate.
            if (!op.failure && duplicate(next, op.row))
                op.failure = ErrorKind::KeyViolation;
            // Only an unkeyed table lets the caller choose the place; with a key the record goes
            // where its key sorts. The position may equal size, which means after the last record.
            if (keyFields_ == 0 && values_.pick(2) == 0) {
                op.placed = true;
                op.position = values_.pick(static_cast<int>(size) + 1);
            }
            return op;
        }
        // kind is 0 for an empty table, so this leads to a remove that must fail. It also means
        // the update code below never picks from zero records.
        if (next.empty()) // and nothing can be inserted
            spoil = true;
        if (kind < 6) {
            op.kind = Planned::Remove;
            // A spoiled position is size, size + 1 or size + 2, just past the last record.
            op.position = spoil ? size + values_.pick(3) : values_.pick(static_cast<int>(size));
            if (spoil)
                op.failure = ErrorKind::InvalidValue;
            return op;
        }
        op.kind = Planned::Update;
        op.position = values_.pick(static_cast<int>(size));
        // Half of the spoiled updates aim past the end; the others go on and get a bad value
        // below.
        if (spoil && values_.pick(2) == 0) { // a record that does not exist
            op.position = size + values_.pick(3);
            op.values.push_back({static_cast<int>(fields_.size()) - 1, std::monostate{}});
            op.failure = ErrorKind::InvalidValue;
            return op;
        }
        // Starts from the current record, so fields that are not changed keep their bytes in the
        // expectation.
        op.row = next[static_cast<std::size_t>(op.position)];
        const int count = 1 + values_.pick(3);
        for (int c = 0; c < count; ++c) {
            const auto f = static_cast<std::size_t>(values_.pick(static_cast<int>(fields_.size())));
            // Skipped picks are not replaced, so an update may end up with fewer changes than
            // count, or with none at all.
            if (fields_[f].type == FieldType::AutoInc || (static_cast<int>(f) < keyFields_ && !canInsert_) || held_[f])
                continue;
            Value v = values_.value(fields_[f], blobLimit_);
            // The same field can be picked twice; the later value replaces the earlier one, as it
            // does in op.row.
            std::erase_if(op.values, [&](const FieldValue& x) { return x.field == static_cast<int>(f); });
            op.row[f] = Values::expected(fields_[f], v);
            op.values.push_back({static_cast<int>(f), std::move(v)});
        }
        if (spoil) {
            if (auto bad = badValue(canInsert_)) {
                op.values.push_back(*bad);
                op.failure = ErrorKind::InvalidValue;
            }
        }
        // Leaves out the record's own position, or an update that keeps its key would count as a
        // duplicate of itself.
        if (!op.failure && duplicate(next, op.row, static_cast<std::size_t>(op.position)))
            op.failure = ErrorKind::KeyViolation;
        return op;
    }

    // Applies `op` to the table and, when it must succeed, to `next`. Returns false when the
    // engine refused it (as it must have).
    bool apply(const Planned& op, std::vector<Row>& next)
    {
        std::int64_t at = -1;
        try {
            switch (op.kind) {
            case Planned::Insert:
                at = table_.insert(op.values, op.placed ? std::optional<std::int64_t>(op.position) : std::nullopt);
                break;
            case Planned::Update:
                at = table_.update(op.position, op.values);
                break;
            case Planned::Remove:
                table_.remove(op.position);
                break;
            }
        } catch (const EngineError& e) {
            // A refusal is right only if it was planned, and then its kind must match too. Either
            // way the caller hears false and gives up the transaction.
            EXPECT_TRUE(op.failure) << "refused: " << e.what();
            if (op.failure) {
                EXPECT_EQ(e.kind(), *op.failure) << e.what();
            }
            return false;
        }
        // Dereferencing op.failure in the message is fine, as GoogleTest builds the message only
        // when the expectation fails, that is when op.failure holds a value.
        EXPECT_FALSE(op.failure) << "accepted an operation that must fail (kind " << static_cast<int>(*op.failure) << ")";
        if (op.failure)
            return false;
        std::size_t expected = 0;
        switch (op.kind) {
        case Planned::Insert:
            // Without a key the record lands at the requested position, or at the end when none
            // was given.
            expected = keyFields_ > 0 ? keyPlace(next, op.row, keyFields_)
                                      : static_cast<std::size_t>(op.placed ? op.position : static_cast<std::int64_t>(next.size()));
            next.insert(next.begin() + static_cast<std::ptrdiff_t>(expected), op.row);
            break;
        case Planned::Update:
            // The old row goes first so that keyPlace() sees only the other records. With keys 10,
            // 20, 30, changing 10 to 25 leaves 20 and 30, and the record belongs at position 1.
            next.erase(next.begin() + static_cast<std::ptrdiff_t>(op.position));
            expected = keyFields_ > 0 ? keyPlace(next, op.row, keyFields_) : static_cast<std::size_t>(op.position);
            next.insert(next.begin() + static_cast<std::ptrdiff_t>(expected), op.row);
            break;
        case Planned::Remove:
            next.erase(next.begin() + static_cast<std::ptrdiff_t>(op.position));
            // remove() reports no position, so there is nothing to compare.
            return true;
        }
        EXPECT_EQ(at, static_cast<std::int64_t>(expected)) << "the engine placed the record elsewhere";
        return true;
    }

    // Held by reference: the table must stay open while operations run, but model() can still be
    // called after it is closed.
    Table& table_;
    const std::vector<Field> fields_;
    const int keyFields_;
    // When false, plan() makes no inserts and leaves key fields alone in updates.
    const bool canInsert_;
    const std::vector<bool> held_; // see heldFields()
    std::vector<Row> model_;
    // The last number given out as of the last commit; the next insert gets one more.
    std::int32_t autoInc_;
    Values values_;
    std::size_t blobLimit_;
};

// The record lines orvane-dump must print for the model; BLOB modification numbers, which the
// model does not know, as 0.
std::vector<std::string> expectedLines(const std::vector<Field>& fields, const std::vector<Row>& rows)
{
    // Uses the dump tool's own formatting functions, so a difference in the lines means a
    // difference in the data, not in how it is printed.
    std::vector<std::string> lines;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        std::string line = orvane::dump::recordLineStart(static_cast<std::int64_t>(r));
        for (std::size_t f = 0; f < fields.size(); ++f) {
            const Bytes& bytes = rows[r][f];
            std::string text;
            if (!fields[f].isBlob()) {
                text = orvane::dump::scalarText(decodeValue(fields[f], bytes));
            } else if (bytes.empty()) {
                // A BLOB without bytes is expected as null, not as the digest of empty content.
                text = orvane::dump::NullText;
            } else {
                orvane::dump::BlobDigest digest;
                digest.add(bytes);
                text = digest.text(0);
            }
            orvane::dump::appendValue(line, fields[f].name, text);
        }
        lines.push_back(line);
    }
    return lines;
}

// The record lines of orvane-dump, run as a process of its own.
std::vector<std::string> dumpedLines(const fs::path& db, const std::optional<std::string>& password)
{
    // The paths are put in single quotes for the shell, so they must not contain one themselves.
    std::string command = std::string(ORVANE_DUMP) + " --blobs '" + db.string() + "'";
    if (password) {
        const fs::path file = db.parent_path() / "password.txt";
        // The stream is a temporary and closes here, so the password is on disk before the tool
        // starts.
        std::ofstream(file) << *password << '\n';
        command += " --password-file '" + file.string() + "'";
    }
    // Error output is merged in, so that it appears in the failure message if the tool exits with
    // an error.
    std::FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    std::string out;
    char buffer[65536];
    // Reads to the end before pclose(), which waits for the process and returns its exit status.
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        out.append(buffer, n);
    EXPECT_EQ(::pclose(pipe), 0) << out.substr(0, 2000);
    // Sets the modification numbers to 0, the value expectedLines() prints for them.
    static const std::regex mod(";mod=[0-9]+;");
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("R "))
            lines.push_back(std::regex_replace(line, mod, ";mod=0;"));
    return lines;
}

// A session of `transactions` on `db`, then the comparison at the end. `emptyFirst` starts
// by deleting every record.
void session(const fs::path& db, std::uint32_t seed, int transactions, std::size_t blobLimit,
             const std::optional<std::string>& password, bool emptyFirst = false)
{
    const auto prompt = [&] { return password; };
    std::vector<Row> records;
    std::vector<Field> fields;
    {
        // The inner scope closes this reader before the table is opened again for editing; records
        // and fields outlive it as copies.
        auto reader = Table::open(db, prompt);
        records = readAll(*reader);
        fields = reader->fields();
    }
    auto table = Table::open(db, prompt, true);
    // Every edit would fail on a read-only table, so the session ends here with the reason shown.
    ASSERT_EQ(table->readOnlyReason(), "");
    Session s(*table, std::move(records), seed, blobLimit);
    if (emptyFirst)
        s.empty();
    s.run(transactions);
    // Closes the table before the checker and the dump open it, so they see what is on disk. s
    // must not run further operations after this.
    table.reset();
    // A journal left behind would mean that the last transaction was not finished properly.
    EXPECT_FALSE(fs::exists(Journal::pathFor(db)));

    const CheckReport report = checkTable(db, prompt);
    for (const std::string& problem : report.problems)
        ADD_FAILURE() << problem;
    const std::vector<std::string> expected = expectedLines(fields, s.model());
    const std::vector<std::string> dumped = dumpedLines(db, password);
    EXPECT_EQ(dumped.size(), expected.size()) << "records in the table";
    // Reports only the first differing record, since one misplaced record shifts all that follow.
    // The shorter length bounds the loop, and a difference in count was reported above.
    for (std::size_t i = 0; i < std::min(dumped.size(), expected.size()); ++i)
        if (dumped[i] != expected[i]) {
            ADD_FAILURE() << "record " << i << " differs from the model:\n  table " << dumped[i] << "\n  model " << expected[i];
            break;
        }
    if (const char* out = std::getenv("ORVANE_EDITED_DIR")) {
        // The target is named after the folder that holds the table, so callers give each table a
        // folder with a name of its own.
        const fs::path target = fs::path(out) / "model" / db.parent_path().filename();
        fs::create_directories(target);
        copyFamily(db, target);
    }
}

// Small tables whose chain is a single block, keyed and not, with a Memo field.
fs::path oneBlockTable(const fs::path& dir, const std::string& name, int keyFields, int records)
{
    const fs::path db = dir / name;
    TableWriter writer(db, {{"Nr", FieldType::Long, 0}, {"Name", FieldType::Alpha, 12}, {"Menge", FieldType::Short, 0}, {"Notiz", FieldType::Memo, 20}},
                       {12, 2, keyFields, 1252, std::nullopt});
    // Keys run 10, 20, 30 and so on, which leaves free keys between neighbours.
    for (int i = 1; i <= records; ++i)
        writer.append({std::int32_t{i * 10}, "Satz " + std::to_string(i), std::int32_t{i}, std::string("Notiz ") + std::to_string(i)});
    return db;
}

struct Generated {
    const char* name;
    int keyFields;
    int records;
    bool emptyFirst;
    std::uint32_t seed; // seeds that once found a fault stay here
};

class GeneratedTables : public ::testing::TestWithParam<Generated> {};

TEST_P(GeneratedTables, SessionsMatchTheModel)
{
    const Generated& g = GetParam();
    TempDir dir;
    const fs::path folder = dir.path / g.name;
    fs::create_directories(folder);
    session(oneBlockTable(folder, "T.DB", g.keyFields, g.records), g.seed, 150, 3000, std::nullopt, g.emptyFirst);
}

// The names become part of the test names and also name the folders, so they must be unique and
// made of letters and digits. The emptied cases start by deleting ten records, the empty ones from
// a table that never had any; for both, the first planned operation is an insert if the table
// allows it.
INSTANTIATE_TEST_SUITE_P(OneBlock, GeneratedTables,
                         ::testing::Values(Generated{"keyed", 1, 10, false, 1}, Generated{"keyed2", 1, 10, false, 2},
                                           Generated{"unkeyed", 0, 10, false, 3}, Generated{"unkeyed2", 0, 10, false, 4},
                                           Generated{"keyedEmptied", 1, 10, true, 5}, Generated{"unkeyedEmptied", 0, 10, true, 6},
                                           Generated{"keyedEmpty", 1, 0, false, 7}, Generated{"unkeyedEmpty", 0, 0, false, 8}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ModelSessions, SampleTables)
{
    TempDir dir;
    orvane::gen::writeSampleTables(dir.path);
    int tables = 0;
    // Collected before the loop below, which creates new folders in the very directory being
    // listed.
    std::vector<fs::path> paths;
    for (const auto& entry : fs::directory_iterator(dir.path)) {
        std::string ext = entry.path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
        if (ext == ".db")
            paths.push_back(entry.path());
    }
    // Seeds follow the order of the tables, and directory order is unspecified; sorting gives a
    // table the same seed on each run.
    std::sort(paths.begin(), paths.end());
    for (const fs::path& source : paths) {
        SCOPED_TRACE(source.filename().string());
        const fs::path folder = dir.path / ("sample-" + source.stem().string());
        fs::create_directories(folder);
        copyFamily(source, folder);
        // The same password is offered for all the samples, whether or not a table asks for one.
        session(folder / source.filename(), 100u + static_cast<std::uint32_t>(tables), 60, 9000, std::string("orvane"));
        ++tables;
    }
    // Guards against passing with few or no tables, for instance if the listing stopped matching
    // their names.
    EXPECT_GE(tables, 7);
}

TEST(ModelSessions, EditableCorpusTables)
{
    const fs::path corpus = ORVANE_CORPUS_DIR;
    if (!fs::exists(corpus)) {
        // On a developer's machine a missing corpus only skips the test; with CI set it is a
        // failure, so the run cannot quietly lose this coverage.
        if (std::getenv("CI"))
            FAIL() << "no corpus at " << corpus;
        GTEST_SKIP() << "no corpus at " << corpus;
    }
    int edited = 0;
    for (const CorpusTable& source : corpusTables(corpus, ORVANE_CORPUS_PASSWORDS)) {
        TempDir dir;
        std::string name = source.relative;
        // The relative path becomes a single folder name, which keeps tables of the same file name
        // in different folders apart.
        std::replace(name.begin(), name.end(), '/', '_');
        const fs::path folder = dir.path / ("corpus-" + name);
        fs::create_directories(folder);
        copyFamily(source.path, folder);
        const fs::path db = folder / source.path.filename();
        const auto prompt = [&] { return source.password; };
        try {
            // A trial opening that picks the tables fit for a session. It ends with this block, so
            // the table is closed again before session() opens it.
            auto table = Table::open(db, prompt, true);
            if (!table->readOnlyReason().empty() || hasValidityChecks(db))
                continue;
            // Reads all records just to find values the engine cannot decode, which would
            // otherwise break the session at its start.
            readAll(*table);
        } catch (const EngineError&) { // values that cannot be read: not for this run
            continue;
        }
        SCOPED_TRACE(source.relative);
        // The seed depends on how many tables were edited before, so a change in which tables are
        // skipped also changes the sessions of those after them.
        session(db, 1000u + static_cast<std::uint32_t>(edited), 30, 5000, source.password);
        ++edited;
        // Stops at the first table that fails; run() would give up at once on the following ones
        // anyway, as the failure stays recorded for the test.
        if (::testing::Test::HasFailure())
            break;
    }
    EXPECT_GT(edited, 30);
}

} // namespace
