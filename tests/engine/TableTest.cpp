/*
 * Checks how the engine opens and reads tables, using files built byte by byte in a temporary
 * directory instead of by the engine's own writer. Most tests start from people(), turn its spec
 * into bytes with table(), patch some of them, and read the result back through Table::open(),
 * often with ids() to see the record order. The offsets patched by hand rely on the layout
 * people() gives: 24-byte records, three to a block, behind a six-byte block header. Failures have
 * to arrive as EngineError with a German message, of which the tests look for characteristic
 * words.
 */
#include "Fixture.h"

#include "engine/storage/Cipher.h"
#include "engine/EngineError.h"
#include "engine/table/Table.h"

#include <gtest/gtest.h>

using namespace orvane::engine;
using namespace fixture;

namespace {

// A two-field table (Long id, Alpha name) with `count` records, three records per 1 KiB block.
TableSpec people(int count, int version = 12)
{
    // Ids count from 1 and names follow them, so record index 6 holds 7 and "P7". Seven records
    // fill blocks with 3, 3 and 1, the shape the chain tests depend on.
    TableSpec spec;
    spec.versionByte = version;
    spec.fields = {{0x04, 4, "Id"}, {0x01, 20, "Name"}};
    spec.recordsPerBlock = 3;
    // The bytes must follow the field list above: 4 for the id, then 20 for the name, 24 in all.
    for (int i = 0; i < count; ++i)
        spec.records.push_back(concat({flipped(i + 1, 4), alpha("P" + std::to_string(i + 1), 20)}));
    return spec;
}

std::vector<std::int32_t> ids(Table& t)
{
    // Goes through record() by index, so the result shows the order in which the reader strings
    // the blocks together. A blank id would make std::get throw.
    std::vector<std::int32_t> out;
    for (std::int64_t i = 0; i < t.recordCount(); ++i)
        out.push_back(std::get<std::int32_t>(t.record(i).value(0)));
    return out;
}

void expectOpenFails(const std::filesystem::path& file, const std::string& words)
{
    // Reaching the line after open() is itself a failure. Only EngineError is caught; another
    // exception type escapes and fails the test.
    try {
        Table::open(file);
        ADD_FAILURE() << "opened " << file;
    } catch (const EngineError& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find(file.filename().string()), std::string::npos) << message;
        EXPECT_NE(message.find(words), std::string::npos) << message;
    }
}

} // namespace

TEST(TableOpen, ReadsFieldsAndRecordsOfEveryVersion)
{
    for (int version : {3, 4, 9, 11, 12}) {
        SCOPED_TRACE(version);
        TempDir dir;
        const auto file = dir.write("people.db", table(people(7, version)));
        auto t = Table::open(file);
        // An ASSERT, because the lines below index the second field.
        ASSERT_EQ(t->fields().size(), 2u);
        EXPECT_EQ(t->fields()[1].name, "Name");
        EXPECT_EQ(t->fields()[1].offset, 4);
        EXPECT_EQ(t->recordCount(), 7);
        // Index 6 is the seventh record, alone in the third block, so reading it takes two steps
        // along the chain.
        EXPECT_EQ(std::get<std::string>(t->record(6).value(1)), "P7");
        EXPECT_EQ(ids(*t), (std::vector<std::int32_t>{1, 2, 3, 4, 5, 6, 7}));
    }
}

TEST(TableOpen, VersionThreeHeadersNeedNotBeBlockAligned)
{
    const TableSpec spec = people(2, 3);
    // Guards the premise: were the header a multiple of 1024 by chance, the test would pass
    // without proving anything.
    ASSERT_NE(headerSize(spec) % 1024, 0);
    TempDir dir;
    auto t = Table::open(dir.write("T.DB", table(spec)));
    EXPECT_EQ(t->header().headerSize, headerSize(spec));
    EXPECT_EQ(std::get<std::string>(t->record(1).value(1)), "P2");
    EXPECT_EQ(t->codePage(), 437); // 3.x tables store none
}

TEST(TableOpen, FindsTableAndCompanionsWhateverTheCaseOfTheirNames)
{
    TempDir dir;
    TableSpec spec = people(1);
    spec.fileType = 0;
    spec.fields.push_back({0x0C, 11, "Notes"});
    // The record must grow along with the field list. Eleven bytes are one leader byte plus the
    // ten that a BLOB field adds, here all describing an empty BLOB.
    spec.records[0] = concat({spec.records[0], blobField(11, {}, 0, 0, 0)});
    dir.write("CUSTOMER.DB", table(spec));
    // The index file is empty: opening the table has to find it by name but must not depend on its
    // contents.
    dir.write("Customer.Px", {});
    dir.write("customer.mb", mbHeader());
    // The name asked for differs in case from the table on disk, and the paths reported below must
    // be the real names, not the one passed in.
    auto t = Table::open(dir.path() / "customer.db");
    EXPECT_EQ(t->path().filename(), "CUSTOMER.DB");
    EXPECT_EQ(t->indexFilePath().filename(), "Customer.Px");
    EXPECT_EQ(t->blobFilePath().filename(), "customer.mb");
    EXPECT_TRUE(t->blobFilePresent());
}

TEST(TableOpen, RejectsWhatIsNoReadableTableNamingTheFile)
{
    TempDir dir;
    const Bytes good = table(people(1));
    // Works on a fresh copy of the good table each time, so a case differs from a readable file in
    // one byte only. The offset must lie within the file, as it is not checked.
    auto patched = [&](std::size_t at, std::uint8_t value) {
        Bytes b = good;
        b[at] = value;
        return b;
    };
    // Versions 2 and 13 lie just outside the accepted 3 to 12. The record length 23 contradicts
    // the fields, which add up to 4 + 20 = 24. The two cuts end the file at different places
    // inside the header, and both must be noticed before anything past the end is read.
    const struct {
        const char* name;
        Bytes bytes;
        const char* words;
    } cases[] = {
        {"text.db", Bytes{'T', 'h', 'i', 's', ' ', 'i', 's', ' ', 'n', 'o', 't'}, "keine Paradox-Tabelle"},
        {"index.db", patched(0x04, 1), "Indexdatei"},
        {"garbage.db", patched(0x04, 9), "keine Paradox-Tabelle"},
        {"cut.db", Bytes(good.begin(), good.begin() + 0x40), "Dateikopf unvollständig"},
        {"cutnames.db", Bytes(good.begin(), good.begin() + 0x200), "Dateikopf unvollständig"},
        {"old.db", patched(0x39, 2), "unbekannte Version"},
        {"future.db", patched(0x39, 13), "unbekannte Version"},
        {"sizes.db", patched(0x00, 23), "Satzlänge"},
        {"type.db", patched(0x78, 0x07), "Feldtyp"},
        {"empty.db", Bytes{}, "keine Paradox-Tabelle"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectOpenFails(dir.write(c.name, c.bytes), c.words);
    }
    // This file is never written, so it tests a missing file as distinct from the empty one above.
    expectOpenFails(dir.path() / "missing.db", "nicht gefunden");
}

TEST(TableChain, RecordsFollowTheChainNotThePhysicalOrder)
{
    // A block starts with the number of the next block, then at offset 2 that of the previous one,
    // with 0 for none.
    TableSpec spec = people(7); // blocks 1 (ids 1-3), 2 (4-6), 3 (7)
    Bytes file = table(spec);
    // Relink as 1 -> 3 -> 2.
    put16(file, blockOffset(spec, 1), 3);
    put16(file, blockOffset(spec, 3), 2);
    // The backward links are changed too, so that the chain is consistent in both directions and
    // the reader has no cause for a warning. Block 1 stays first and keeps its own.
    put16(file, blockOffset(spec, 3) + 2, 1);
    put16(file, blockOffset(spec, 2), 0);
    put16(file, blockOffset(spec, 2) + 2, 3);
    TempDir dir;
    auto t = Table::open(dir.write("t.db", file));
    EXPECT_EQ(ids(*t), (std::vector<std::int32_t>{1, 2, 3, 7, 4, 5, 6}));
    EXPECT_TRUE(t->warnings().empty());
}

TEST(TableChain, DamagedChainsAreSalvagedWithAWarning)
{
    const TableSpec spec = people(7);
    const Bytes good = table(spec);
    // Applies one damage to a copy, leaving the good bytes for the next case.
    auto with = [&](auto change) {
        Bytes b = good;
        change(b);
        return b;
    };
    // What survives depends on where the chain breaks. A bad link out of block 2 still leaves
    // blocks 1 and 2 readable, hence ids 1 to 6. A bad count costs block 2 its own records, but
    // its link is still followed, so 7 comes after 3. With a bad first block nothing can be
    // reached, yet the table opens.
    const struct {
        const char* what;
        Bytes bytes;
        std::vector<std::int32_t> ids;
    } cases[] = {
        {"header count wrong: the blocks win", with([&](Bytes& b) { put32(b, 0x06, 100); }), {1, 2, 3, 4, 5, 6, 7}},
        {"cycle back to block 1", with([&](Bytes& b) { put16(b, blockOffset(spec, 2), 1); }), {1, 2, 3, 4, 5, 6}},
        {"next block beyond the file", with([&](Bytes& b) { put16(b, blockOffset(spec, 2), 99); }), {1, 2, 3, 4, 5, 6}},
        {"bogus record count in block 2", with([&](Bytes& b) { put16(b, blockOffset(spec, 2) + 4, 5); }), {1, 2, 3, 7}},
        {"first block beyond the file", with([&](Bytes& b) { put16(b, 0x0E, 40); }), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        auto t = Table::open(dir.write("t.db", c.bytes));
        EXPECT_EQ(ids(*t), c.ids);
        EXPECT_FALSE(t->warnings().empty());
        // The record count must match what was salvaged: the first index past it throws, which for
        // the last case is already index 0.
        EXPECT_THROW(t->record(static_cast<std::int64_t>(c.ids.size())), EngineError);
    }
}

TEST(TableChain, ACutOffLastBlockReadsItsMissingBytesAsZeros)
{
    const TableSpec spec = people(7);
    Bytes file = table(spec);
    // Keep the last block's header and its one record, drop the rest of the block.
    file.resize(blockOffset(spec, 3) + 6 + 24);
    // Fourteen of the record's 24 bytes are left: the four of the id and ten of the name. "P7"
    // needs only two of those, so zeros in place of the lost ten change nothing.
    file.resize(file.size() - 10); // and even cut that record short
    TempDir dir;
    auto t = Table::open(dir.write("t.db", file));
    ASSERT_EQ(t->recordCount(), 7);
    EXPECT_EQ(std::get<std::int32_t>(t->record(6).value(0)), 7);
    EXPECT_EQ(std::get<std::string>(t->record(6).value(1)), "P7");
}

TEST(TableChain, AnEmptyTableHasNoRecords)
{
    TempDir dir;
    auto t = Table::open(dir.write("t.db", table(people(0))));
    EXPECT_EQ(t->recordCount(), 0);
    // Index 0 is already out of range here and must throw instead of reading past the header.
    EXPECT_THROW(t->record(0), EngineError);
}

TEST(TableEncryption, AsksForThePasswordAndDecryptsBlocks)
{
    TableSpec spec = people(5);
    // The checksum is all the spec needs for an encrypted table; it is derived from the password
    // that the prompt has to give.
    spec.checksum = cipher::passwordChecksum("geheim");
    TempDir dir;
    const auto file = dir.write("secret.db", table(spec));

    int asked = 0;
    auto t = Table::open(file, [&] {
        ++asked;
        return std::optional<std::string>("geheim");
    });
    // One question per open, however many blocks are decrypted afterwards.
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(ids(*t), (std::vector<std::int32_t>{1, 2, 3, 4, 5}));

    // Three ways to have no password, each with its own words: a wrong one, differing only in the
    // case of its first letter; an empty optional, meaning the user cancelled; and an empty
    // function, meaning nobody can be asked.
    const struct {
        const char* what;
        Table::PasswordPrompt prompt;
        const char* words;
    } failures[] = {
        {"wrong", [] { return std::optional<std::string>("Geheim"); }, "falsches Paßwort"},
        {"cancel", [] { return std::optional<std::string>(); }, "abgebrochen"},
        {"no prompt", {}, "Paßwort"},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.what);
        try {
            // The prompt differs per case but the file is the same, so a failed attempt must leave
            // it openable for the next.
            Table::open(file, f.prompt);
            ADD_FAILURE();
        } catch (const EngineError& e) {
            EXPECT_NE(std::string(e.what()).find(f.words), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()).find("Geheim"), std::string::npos); // never echoes the password
        }
    }
}

TEST(TableEncryption, PlainTablesNeverAsk)
{
    TempDir dir;
    bool asked = false;
    Table::open(dir.write("t.db", table(people(1))), [&] {
        asked = true;
        return std::optional<std::string>("x");
    });
    EXPECT_FALSE(asked);
}

// The write bits are the user's word that a file stays as it is; a process that may write
// anyway (the superuser) must honour them like everyone else.
TEST(TableEditAccess, AFileWithoutWriteBitsIsReadOnlyForEveryUser)
{
    TempDir dir;
    const auto file = dir.write("t.db", table(people(2)));
    // The third argument asks for editing. An empty reason means the table may be changed, which
    // shows that the refusal below comes from the permissions alone.
    EXPECT_EQ(Table::open(file, {}, true)->readOnlyReason(), "");
    // This call replaces the permissions as a whole, so the write bits go for owner, group and
    // others alike.
    std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::group_read
                                           | std::filesystem::perms::others_read);
    auto t = Table::open(file, {}, true);
    EXPECT_EQ(t->readOnlyReason(), "Die Tabellendatei ist schreibgeschützt.");
    // The reason is not just for display: starting an edit must fail as well.
    EXPECT_THROW(t->begin(), EngineError);
}
