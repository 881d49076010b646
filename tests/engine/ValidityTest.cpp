// The checks of a .VAL held on edits: each refusal names the field or the other table, and
// leaves every file as it was; what passes is written, with the .VAL following the table.

#include "Fixture.h"
#include "ValFixture.h"

#include "engine/EngineError.h"
#include "engine/format/Format.h"
#include "engine/table/EditAccess.h"
#include "engine/table/Table.h"
#include "engine/writer/TableWriter.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <map>

namespace {

namespace fs = std::filesystem;
using namespace orvane::engine;
using fixture::val::Bytes;

// Returns the whole content byte for byte. A file that cannot be opened gives an empty vector and
// no error, so a missing file shows up as a failed comparison in the calling test.
Bytes readFile(const fs::path& path)
{
    // Binary mode matters on Windows, where text mode would turn CR LF into LF and stop at a 0x1A
    // byte.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Takes a snapshot of the directory as file name to content. Comparing two snapshots with == finds
// changed bytes as well as files that were added or have gone.
std::map<std::string, Bytes> folder(const fs::path& dir)
{
    std::map<std::string, Bytes> files;
    for (const auto& entry : fs::directory_iterator(dir))
        files[entry.path().filename().string()] = readFile(entry.path());
    return files;
}

// Gives the record bytes of an Alpha field: the text, then zeros up to the field size. "neu" with
// size 10 becomes three letters and seven zero bytes. The text must not be longer than `size`, or
// the copy runs past the end of the vector.
Bytes alpha(const std::string& text, std::size_t size)
{
    Bytes out(size, 0);
    std::copy(text.begin(), text.end(), out.begin());
    return out;
}

// A .VAL beside `db` for `spec`, with the table's change counter.
void writeVal(const fs::path& db, fixture::val::Spec spec)
{
    // The counter is taken from the table's own header, so the table must be completely written
    // before this is called. A .VAL with another counter makes the table read-only, as the last
    // test of this file shows.
    spec.changeCount = readFile(db)[format::header::DataChangeCount];
    const Bytes bytes = fixture::val::file(spec);
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // .VAL can be read as soon as the function returns.
    std::ofstream(fs::path(db).replace_extension(".VAL"), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// MAIN (Betrag required, 0..1000; Code "&#" looked up in CODES; Note defaults to "neu"),
// PARENT (keyed by ID) with KIDS referring to it by their field Parent.
class Validity : public ::testing::Test {
protected:
    // The inner blocks destroy each TableWriter before writeVal reads the finished table or
    // another test step opens it.
    void SetUp() override
    {
        const fs::path dir = temp_.path();
        {
            TableWriter codes(dir / "CODES.DB", {{"Code", FieldType::Alpha, 5}});
            codes.append({std::string("A1")});
            codes.append({std::string("B2")});
        }
        {
            TableWriter main(dir / "MAIN.DB", {{"Betrag", FieldType::Number, 0}, {"Code", FieldType::Alpha, 5}, {"Note", FieldType::Alpha, 10}});
            main.append({5.0, std::string("A1"), std::string("alt")});
        }
        // Check fields count from 0, so 1 is Code and 2 is Note. The lookup is spelt "codes.db"
        // although the file is CODES.DB: the refusal for C3 expects the name on disk, which shows
        // that the table is found whatever its letter case.
        writeVal(dir / "MAIN.DB", {.fields = {{0x06, 8, "Betrag"}, {0x01, 5, "Code"}, {0x01, 10, "Note"}},
                                   .checks = {{0, true, fixture::val::number(0), fixture::val::number(1000)},
                                              {1, false, {}, {}, {}, "&#", "codes.db", 0},
                                              {2, false, {}, {}, alpha("neu", 10)}}});
        {
            WriterOptions keyed;
            keyed.keyFields = 1;
            TableWriter parent(dir / "PARENT.DB", {{"ID", FieldType::Long, 0}}, keyed);
            parent.append({std::int32_t{1}});
            parent.append({std::int32_t{2}});
        }
        // Fields of the parent key and of the dependents count from 1, unlike those of the checks:
        // {2} is the field Parent in KIDS.DB. The `true` marks the link as cascading, and the
        // tests still expect a refusal when a parent in use is changed.
        writeVal(dir / "PARENT.DB", {.fields = {{0x04, 4, "ID"}}, .keyFields = 1, .parentKey = {1},
                                     .dependents = {{"owner", "KIDS.DB", true, {2}}}});
        {
            TableWriter kids(dir / "KIDS.DB", {{"ID", FieldType::Long, 0}, {"Parent", FieldType::Long, 0}});
            kids.append({std::int32_t{10}, std::int32_t{1}});
        }
        // The parent is stored with a folder that is not the test's directory. The edits below
        // find PARENT.DB all the same, so it has to be sought beside the child table by its file
        // name.
        writeVal(dir / "KIDS.DB", {.fields = {{0x04, 4, "ID"}, {0x04, 4, "Parent"}},
                                   .references = {{"owner", "C:\\OLD\\PARENT.DB", true, {2}, {1}}}});
    }

    // Opens a table for editing and fails the test when the engine has made it read-only, since
    // later refusals would then have the wrong cause. It uses EXPECT because the ASSERT macros of
    // GoogleTest can stand only in functions returning void.
    std::unique_ptr<Table> edit(const std::string& name)
    {
        auto table = Table::open(temp_.path() / name, {}, true);
        EXPECT_EQ(table->readOnlyReason(), "");
        return table;
    }

    // GoogleTest builds a new fixture object for each test, so each one starts with its own
    // directory and edits cannot leak into the next.
    fixture::TempDir temp_;
};

// Runs one forbidden edit after another, each in a newly opened table, and compares the directory
// before and after.
TEST_F(Validity, RefusalsNameTheirReasonAndChangeNoFile)
{
    // `message` may be just a part of the text, because it is searched for within the exception's
    // message.
    struct Case {
        const char* what;
        const char* table;
        std::function<void(Table&)> edit;
        const char* message;
    };
    // Apart from the value under test the edits are valid, so the intended check is the one that
    // answers. C3 fits the picture "&#" and fails in the lookup alone; 1000.5 and -0.5 lie just
    // outside 0..1000; parent 9 does not exist, as the parents are 1 and 2. For the parent cases,
    // record 0 is ID 1, which kid 10 refers to.
    const Case cases[] = {
        {"required blank", "MAIN.DB", [](Table& t) { t.insert({{1, std::string("A1")}}); }, "Feld \u201EBetrag\u201C: ein Wert ist erforderlich"},
        {"required made blank", "MAIN.DB", [](Table& t) { t.update(0, {{0, std::monostate{}}}); }, "Feld \u201EBetrag\u201C: ein Wert ist erforderlich"},
        {"below minimum", "MAIN.DB", [](Table& t) { t.insert({{0, -0.5}, {1, std::string("A1")}}); }, "Feld \u201EBetrag\u201C: Wert unter dem Minimum 0"},
        {"above maximum", "MAIN.DB", [](Table& t) { t.update(0, {{0, 1000.5}}); }, "Feld \u201EBetrag\u201C: Wert über dem Maximum 1000"},
        {"picture mismatch", "MAIN.DB", [](Table& t) { t.insert({{0, 1.0}, {1, std::string("a1")}}); },
         "Feld \u201ECode\u201C: Wert \u201Ea1\u201C paßt nicht zur Schablone \u201E&#\u201C"},
        {"lookup value missing", "MAIN.DB", [](Table& t) { t.update(0, {{1, std::string("C3")}}); },
         "Feld \u201ECode\u201C: Wert \u201EC3\u201C fehlt in der Nachschlagetabelle CODES.DB"},
        {"orphan child", "KIDS.DB", [](Table& t) { t.insert({{0, std::int32_t{11}}, {1, std::int32_t{9}}}); },
         "Feld \u201EParent\u201C: Wert \u201E9\u201C fehlt in der Elterntabelle PARENT.DB (Verweis \u201Eowner\u201C)"},
        {"child moved to no parent", "KIDS.DB", [](Table& t) { t.update(0, {{1, std::int32_t{3}}}); },
         "fehlt in der Elterntabelle PARENT.DB"},
        {"parent with children removed", "PARENT.DB", [](Table& t) { t.remove(0); },
         "Der Satz wird von 1 Satz in KIDS.DB verwendet (Verweis \u201Eowner\u201C); er kann nicht gelöscht werden."},
        {"parent key with children changed", "PARENT.DB", [](Table& t) { t.update(0, {{0, std::int32_t{5}}}); },
         "sein Schlüssel kann nicht geändert werden. Die Änderung an die abhängigen Sätze weiterzugeben (kaskadierend), führt Orvane nicht aus."},
    };
    for (const Case& c : cases) {
        // Taken before the table is opened, so that a file touched or left behind by opening,
        // editing or closing is noticed too.
        const auto before = folder(temp_.path());
        {
            auto table = edit(c.table);
            // Edits are made inside a transaction. A refusal ends it, which the check after the
            // catch block confirms.
            table->begin();
            try {
                c.edit(*table);
                ADD_FAILURE() << c.what << ": accepted";
            } catch (const EngineError& e) {
                EXPECT_EQ(e.kind(), ErrorKind::InvalidValue) << c.what;
                EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.what << ": " << e.what();
            }
            EXPECT_FALSE(table->inTransaction()) << c.what;
        }
        // The table has been closed by the end of the block above, so the snapshot shows what
        // remains after the editor has gone.
        EXPECT_EQ(folder(temp_.path()), before) << c.what;
    }
}

TEST_F(Validity, WhatPassesIsWrittenAndTheValFollowsTheTable)
{
    const Bytes valBefore = readFile(temp_.path() / "MAIN.VAL");
    {
        auto table = edit("MAIN.DB");
        // The default is already in the new record before anything is inserted, so a caller can
        // show it.
        EXPECT_EQ(table->newRecord().value(2), Value{std::string("neu")});
        table->begin();
        // 1000.0 equals the maximum and is accepted, so the limit is inclusive. Note is not given
        // and takes its default, which is read back after the commit.
        table->insert({{0, 1000.0}, {1, std::string("B2")}});
        // Record 0 held "alt". An empty text is a blank Alpha, so the field must read back as a
        // blank Value and not as "neu".
        table->update(0, {{2, std::string("")}}); // a default fills new records only
        table->commit();
        EXPECT_EQ(table->record(1).value(2), Value{std::string("neu")});
        EXPECT_EQ(table->record(0).value(2), Value{});
    }
    const Bytes val = readFile(temp_.path() / "MAIN.VAL");
    EXPECT_EQ(val[0], readFile(temp_.path() / "MAIN.DB")[format::header::DataChangeCount]);
    EXPECT_NE(val[0], valBefore[0]);
    // Past the first byte, the counter, the .VAL must be unchanged: a commit may not rewrite or
    // lose any of its checks.
    EXPECT_TRUE(std::equal(val.begin() + 1, val.end(), valBefore.begin() + 1, valBefore.end()));

    auto kids = edit("KIDS.DB");
    kids->begin();
    // Parent 2 exists, so the child is accepted. Once committed it is on disk, where the check on
    // PARENT.DB finds it.
    kids->insert({{0, std::int32_t{11}}, {1, std::int32_t{2}}});
    kids->insert({{0, std::int32_t{12}}}); // a blank foreign key refers to nothing
    kids->commit();
    auto parent = edit("PARENT.DB");
    parent->begin();
    // Record 1 is the parent with ID 2. The refusal ends the transaction, so a new begin is needed
    // before the next edit.
    EXPECT_THROW(parent->remove(1), EngineError); // now used by kid 11
    parent->begin();
    // Record 0 has a child, kid 10, yet an update that leaves the key alone is allowed.
    parent->update(0, {}); // the key stays: no child is asked
    parent->commit();
    EXPECT_EQ(parent->recordCount(), 2);
}

// Two editors at once: one removes parent 2, the other gives it a child meanwhile, each while
// the other's change is not yet committed, so each finds the other table as it was. A check
// holds the table it read until its own transaction ends: whichever editor commits first waits
// for the other's hold, gives up after its patience with a message, and is rolled back; the
// other then commits. Never is a child left without its parent.
TEST_F(Validity, TwoEditorsNeverLeaveAChildWithoutItsParent)
{
    // The patience is a static setting shared by the whole process. The destructor sets it to 60
    // seconds again even when the test leaves early; without the short value each losing commit
    // could wait that long.
    struct ShortPatience {
        ShortPatience() { DataLock::setPatience(std::chrono::milliseconds(200)); }
        ~ShortPatience() { DataLock::setPatience(std::chrono::milliseconds(60'000)); }
    } patience;
    for (const bool parentFirst : {true, false}) {
        SCOPED_TRACE(parentFirst ? "the parent's editor commits first" : "the child's editor commits first");
        // Kept to put the files back after the round, so the second order starts from the same two
        // parents and one child.
        const auto before = folder(temp_.path());
        {
            auto parent = edit("PARENT.DB");
            auto kids = edit("KIDS.DB");
            parent->begin();
            parent->remove(1); // no child yet
            kids->begin();
            kids->insert({{0, std::int32_t{11}}, {1, std::int32_t{2}}}); // parent 2 is still on disk
            // The edits are the same in both rounds; these references merely swap who commits
            // first.
            Table& first = parentFirst ? *parent : *kids;
            Table& second = parentFirst ? *kids : *parent;
            try {
                first.commit();
                ADD_FAILURE() << "committed while the other editor relies on the table";
            } catch (const EngineError& e) {
                // The kind is Io and not InvalidValue: the edit itself was valid, but the table
                // could not be written. The message names the table of the editor that gave up.
                EXPECT_EQ(e.kind(), ErrorKind::Io);
                EXPECT_EQ(std::string(e.what()), (temp_.path() / first.path().filename()).string() + ": die Tabelle wird gerade von einem anderen Orvane gelesen");
            }
            EXPECT_FALSE(first.inTransaction());
            // Works because the failed commit has rolled back and let go of its hold on the other
            // table.
            second.commit();
        }
        auto parent = Table::open(temp_.path() / "PARENT.DB");
        auto kids = Table::open(temp_.path() / "KIDS.DB");
        // When the parent's editor tries first, its removal is undone and the new child stays: 2
        // parents, 2 kids. In the other order the child is undone and the removal stays: 1 and 1.
        EXPECT_EQ(parent->recordCount(), parentFirst ? 2 : 1);
        EXPECT_EQ(kids->recordCount(), parentFirst ? 2 : 1);
        for (std::int64_t k = 0; k < kids->recordCount(); ++k) {
            bool found = false;
            for (std::int64_t p = 0; p < parent->recordCount(); ++p)
                found = found || parent->record(p).value(0) == kids->record(k).value(1);
            EXPECT_TRUE(found) << "kid " << k << " has no parent";
        }
        // Both tables are closed before their files are overwritten for the next round.
        parent.reset();
        kids.reset();
        for (const auto& [name, bytes] : before)
            std::ofstream(temp_.path() / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
}

// A missing lookup table does not stop MAIN.DB from being opened for editing; it matters when a
// value has to be looked up.
TEST_F(Validity, MissingOtherTablesRefuseOnlyWhatNeedsThem)
{
    fs::remove(temp_.path() / "CODES.DB");
    auto table = edit("MAIN.DB");
    table->begin();
    table->insert({{0, 1.0}}); // a blank Code needs no lookup
    try {
        table->insert({{0, 1.0}, {1, std::string("A1")}});
        ADD_FAILURE() << "accepted";
    } catch (const EngineError& e) {
        // The name appears as the .VAL spells it, in lower case, since there is no file on disk to
        // take the name from.
        EXPECT_NE(std::string(e.what()).find("die Nachschlagetabelle codes.db fehlt"), std::string::npos) << e.what();
    }
}

// Two ways a .VAL can bar editing. In both, opening succeeds and the reason comes back as text
// instead of an exception.
TEST_F(Validity, AValNotUnderstoodOrNotInStepKeepsTheTableReadOnly)
{
    const fs::path val = temp_.path() / "MAIN.VAL";
    Bytes bytes = readFile(val);
    Bytes spoilt = bytes;
    // Byte 1 holds the version: 0x20 is the 32 named in the expected message.
    spoilt[1] = 0x20;
    std::ofstream(val, std::ios::binary).write(reinterpret_cast<const char*>(spoilt.data()), static_cast<std::streamsize>(spoilt.size()));
    EXPECT_EQ(Table::open(temp_.path() / "MAIN.DB", {}, true)->readOnlyReason(),
              "Die Gültigkeitsdatei MAIN.VAL ist nicht verstanden (Kopf: unbekannte Version 32); die Tabelle wird nicht verändert.");
    // Starts again from the good bytes, so the version is valid here. Flipping the lowest bit
    // changes the counter by one and can never leave it equal to the table's.
    bytes[0] ^= 1;
    std::ofstream(val, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    EXPECT_NE(Table::open(temp_.path() / "MAIN.DB", {}, true)->readOnlyReason().find("gehört nicht zum Stand der Tabelle"), std::string::npos);
}

} // namespace
