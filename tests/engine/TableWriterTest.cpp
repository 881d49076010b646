// The writer checked through the engine's reader: every field type, every BLOB placement,
// every table level, encryption, and the header values other readers rely on.
#include "Fixture.h"

#include "engine/EngineError.h"
#include "engine/format/Format.h"
#include "engine/table/Table.h"
#include "engine/writer/TableWriter.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>

using namespace orvane::engine;
using fixture::Bytes;
using fixture::TempDir;

namespace {

Bytes pattern(std::size_t n, std::uint32_t seed)
{
    Bytes b(n);
    // The i / 251 term keeps the bytes from repeating every 256: byte 256 is one more than byte 0.
    // Data read from the wrong offset or block would otherwise compare equal.
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(seed * 31 + i * 7 + i / 251);
    return b;
}

Bytes readAll(BlobStream& s)
{
    Bytes out(static_cast<std::size_t>(s.size()));
    std::size_t done = 0;
    while (std::size_t n = s.read(out.data() + done, out.size() - done))
        done += n;
    // Reading must deliver as much as size() announced; a short stream would otherwise show only
    // as zeros at the end.
    EXPECT_EQ(done, out.size());
    return out;
}

Bytes fileBytes(const std::filesystem::path& file)
{
    // Reads the raw file past the engine, so a test can see what is really on disk. Binary mode
    // keeps line ends as they are, and a file that cannot be opened yields no bytes.
    std::ifstream in(file, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

bool contains(const Bytes& haystack, const std::string& needle)
{
    // Compares unsigned bytes with plain char, so the needle should be ASCII: where char is
    // signed, a character above 0x7F would be negative and match nothing.
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

// What the BLOB stream yields for a payload handed to the writer: Graphic and OLE gain the prefix.
Bytes storedBlob(FieldType type, const Bytes& payload)
{
    // An empty payload stays empty, without a prefix, because a blank BLOB is stored as nothing at
    // all.
    if (payload.empty() || (type != FieldType::Graphic && type != FieldType::Ole))
        return payload;
    const auto n = static_cast<std::uint32_t>(payload.size());
    // Eight bytes: 1, 0, 0, the kind (1 for Graphic, 2 for OLE) and the payload length, lowest
    // byte first. A length of 3000, which is 0x0BB8, becomes B8 0B 00 00.
    Bytes out{1, 0, 0, static_cast<std::uint8_t>(type == FieldType::Graphic ? 1 : 2),
              static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
              static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 24)};
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// Fields of every type with the level that introduced them.
struct TypedField {
    FieldSpec spec;
    int minVersion;
};
// Size 0 stands for types whose length is fixed. For a BLOB the size includes ten bytes besides
// the leader, so the Memo of 15 keeps five bytes in the record and the Binary of 10 none. For BCD
// the size is the number of decimals.
const std::vector<TypedField> everyType = {
    {{"Alpha", FieldType::Alpha, 12}, 3},     {{"Zahl", FieldType::Number, 0}, 3},
    {{"Geld", FieldType::Money, 0}, 3},       {{"Datum", FieldType::Date, 0}, 3},
    {{"Kurz", FieldType::Short, 0}, 3},       {{"Memo", FieldType::Memo, 15}, 5},
    {{"Binaer", FieldType::Binary, 10}, 5},   {{"FMemo", FieldType::FmtMemo, 20}, 5},
    {{"OLE", FieldType::Ole, 30}, 5},         {{"Grafik", FieldType::Graphic, 18}, 5},
    {{"Lang", FieldType::Long, 0}, 10},       {{"Logisch", FieldType::Logical, 0}, 10},
    {{"Zeit", FieldType::Time, 0}, 10},       {{"Stempel", FieldType::Timestamp, 0}, 10},
    {{"Zaehler", FieldType::AutoInc, 0}, 10}, {{"BCD", FieldType::Bcd, 3}, 10},
    {{"Bytes", FieldType::Bytes, 5}, 10},
};

// Record i's value for a field: blanks, negatives and extremes mixed in; BLOB sizes cycle
// through every placement (blank, in the leader, just past it, sub-allocated, single block).
Value valueFor(const FieldSpec& f, int i)
{
    // Records 4, 13, 22 and so on are blank. AutoInc is left out because the test expects the
    // header's counter to equal the record count, and BLOBs because they get their blanks from the
    // size table below.
    if (i % 9 == 4 && f.type != FieldType::AutoInc && !isBlob(f.type))
        return std::monostate{};
    switch (f.type) {
    case FieldType::Alpha: return "Name " + std::to_string(i * 37);
    // Multiples of 1.25 are exact in binary. Record 20 yields a real zero, which must read back as
    // 0 and not as blank.
    case FieldType::Number: return (i - 20) * 1.25;
    case FieldType::Money: return i * -0.01;
    // Record 1 gets a negative day number; the others start at 1900 and move on by 379 days, so
    // day, month and year all change.
    case FieldType::Date: return Date{i == 1 ? -1000 : dayFromCivil(1900, 1, 1) + i * 379};
    // The remainder keeps the result between -32767 and 32767; record 0 gives the lower end.
    case FieldType::Short: return std::int32_t{i * 997 % 65535 - 32767};
    case FieldType::Long: return std::int32_t{i * 100003 - 2000000};
    case FieldType::Logical: return Logical{i % 2};
    // Milliseconds since midnight, kept below the 86400000 of a whole day.
    case FieldType::Time: return Time{i * 1234567 % 86400000};
    case FieldType::Timestamp: return Timestamp{(dayFromCivil(2000, 1, 1) + i) * 86400000.0 + i};
    case FieldType::AutoInc: return std::int32_t{i + 1};
    // Sets the first digit and the last two, so an error at either end of the packed number shows.
    // The last digit is 7 throughout, so a negative value is never a negative zero.
    case FieldType::Bcd: {
        Bcd v;
        v.negative = i % 2 == 1;
        v.decimals = f.size;
        v.digits[0] = static_cast<std::uint8_t>(i % 10);
        v.digits[30] = static_cast<std::uint8_t>(i / 10 % 10);
        v.digits[31] = 7;
        return v;
    }
    case FieldType::Bytes: return Bytes{static_cast<std::uint8_t>(i), 0, 255, static_cast<std::uint8_t>(i * 3), 7};
    default: {
        // What is left of the field size after its ten fixed bytes.
        const std::size_t leader = static_cast<std::size_t>(f.size - 10);
        // 2040 and 2041 are chosen for Graphic and OLE: with the eight-byte prefix they come to
        // 2048 and 2049, the two sides of the limit for sharing a block. With a leader of 0 the
        // third size is empty as well.
        const std::size_t sizes[] = {0, 3, leader, leader + 1, 555, 2040, 2041, 9000, 70000};
        return pattern(sizes[i % 9], static_cast<std::uint32_t>(i * 17 + f.size));
    }
    }
}

// One combination of table level, block size and encryption for the round trip.
struct RoundTrip {
    int version;
    int blockKiB;
    bool encrypted;
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of RoundTrip; without
// it a failure would print the parameter as raw bytes.
void PrintTo(const RoundTrip& p, std::ostream* os)
{
    *os << "version " << p.version << ", " << p.blockKiB << " KiB" << (p.encrypted ? ", encrypted" : "");
}

class WriterRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(WriterRoundTrip, EveryValueAndBlobReadsBackAsWritten)
{
    const RoundTrip p = GetParam();
    std::vector<FieldSpec> specs;
    // Levels 3 and 4 get five fields, level 9 ten, levels 11 and 12 all seventeen; the writer
    // rejects a type that is too new for its table.
    for (const TypedField& t : everyType)
        if (p.version >= t.minVersion)
            specs.push_back(t.spec);
    WriterOptions options;
    options.versionByte = p.version;
    options.blockSizeKiB = p.blockKiB;
    options.codePage = 850;
    if (p.encrypted)
        options.password = "geheim";

    TempDir dir;
    const auto file = dir.path() / "RUND.DB";
    constexpr int Records = 60;
    TableWriter writer(file, specs, options);
    for (int i = 0; i < Records; ++i) {
        std::vector<Value> values;
        for (const FieldSpec& f : specs)
            values.push_back(valueFor(f, i));
        writer.append(values);
    }
    // Closes the files before they are opened for reading; the reader would otherwise see an
    // unfinished table.
    writer.finish();

    auto table = Table::open(file, [] { return std::optional<std::string>("geheim"); });
    const TableHeader& h = table->header();
    EXPECT_EQ(h.versionByte, p.version);
    EXPECT_EQ(h.fileType, 2);
    EXPECT_EQ(h.blockSize, p.blockKiB * 1024);
    EXPECT_EQ(h.encrypted(), p.encrypted);
    // Tables of levels 3 and 4 store no code page, so the 850 asked for reads back as 0.
    EXPECT_EQ(h.codePage, p.version >= 5 ? 850 : 0);
    EXPECT_EQ(h.numRecords, static_cast<std::uint32_t>(Records));
    // Header and blocks must make up the file exactly, with no gap and nothing left over at the
    // end.
    EXPECT_EQ(std::filesystem::file_size(file), static_cast<std::uintmax_t>(h.headerSize + h.totalBlocks * h.blockSize));
    EXPECT_EQ(table->blobFilePresent(), p.version >= 5);
    // From level 10 the fields include the AutoInc, whose highest value is i + 1 = 60 in the last
    // record. Below that there is no such field to count.
    if (p.version >= 10) {
        EXPECT_EQ(h.autoIncrement, Records);
    }
    ASSERT_EQ(table->fields().size(), specs.size());
    for (std::size_t f = 0; f < specs.size(); ++f) {
        EXPECT_EQ(table->fields()[f].name, specs[f].name);
        EXPECT_EQ(table->fields()[f].type, specs[f].type);
    }

    ASSERT_EQ(table->recordCount(), Records);
    for (int i = 0; i < Records; ++i) {
        const Record record = table->record(i);
        for (std::size_t f = 0; f < specs.size(); ++f) {
            SCOPED_TRACE("record " + std::to_string(i) + ", field " + specs[f].name);
            // valueFor() depends on nothing but its arguments, so the expected value is computed
            // again instead of being kept from the writing loop.
            const Value written = valueFor(specs[f], i);
            if (!isBlob(specs[f].type)) {
                EXPECT_EQ(record.value(static_cast<int>(f)), written);
                continue;
            }
            // The reader returns the bytes as stored, so the prefix has to be added to what was
            // written before comparing.
            const Bytes expected = storedBlob(specs[f].type, std::get<Bytes>(written));
            // An empty BLOB must read as blank, a non-empty one must not, wherever its bytes lie.
            EXPECT_EQ(isNull(record.value(static_cast<int>(f))), expected.empty());
            EXPECT_EQ(readAll(*table->openBlob(record, static_cast<int>(f))), expected);
        }
    }
    EXPECT_TRUE(table->warnings().empty());
}

// The levels are crossed with block sizes from 1 to 32 KiB, with and without a password. The names
// must be unique and made of letters, digits and underscores, for example v12_1KiB_encrypted.
INSTANTIATE_TEST_SUITE_P(Levels, WriterRoundTrip,
                         ::testing::Values(RoundTrip{12, 4, false}, RoundTrip{12, 1, true}, RoundTrip{11, 2, true},
                                           RoundTrip{9, 1, false}, RoundTrip{9, 32, true}, RoundTrip{4, 1, false},
                                           RoundTrip{3, 2, true}),
                         [](const auto& info) {
                             return "v" + std::to_string(info.param.version) + "_" + std::to_string(info.param.blockKiB)
                                    + "KiB" + (info.param.encrypted ? "_encrypted" : "");
                         });

// Placement at the edges: the leader (Graphic counts without its prefix), the 2048-byte
// threshold, slots handed out from 63 down, and a fresh sub-allocated block when one is full.
TEST(TableWriter, PlacesBlobsByTheirSize)
{
    struct Case {
        FieldType type;
        int fieldSize;
        std::size_t payload;
        enum { InRecord, SubAllocated, Single } where;
    };
    // The cases come in pairs, one byte apart. A field of 20 has a leader of 10: a Memo of 10
    // stays in the record and 11 does not. An OLE counts its prefix, so 2 + 8 = 10 still fits and
    // 3 does not, while a Graphic is measured by its image alone. At the upper limit, OLE payloads
    // of 2040 and 2041 are stored as 2048 and 2049.
    const Case cases[] = {
        {FieldType::Memo, 20, 10, Case::InRecord},    {FieldType::Memo, 20, 11, Case::SubAllocated},
        {FieldType::Graphic, 20, 10, Case::InRecord}, {FieldType::Graphic, 20, 11, Case::SubAllocated},
        {FieldType::Ole, 20, 2, Case::InRecord},      {FieldType::Ole, 20, 3, Case::SubAllocated},
        {FieldType::Binary, 10, 2048, Case::SubAllocated}, {FieldType::Binary, 10, 2049, Case::Single},
        {FieldType::Ole, 10, 2040, Case::SubAllocated},    {FieldType::Ole, 10, 2041, Case::Single},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("type " + std::string(1, typeLetter(static_cast<std::uint8_t>(c.type))) + ", "
                     + std::to_string(c.payload) + " bytes");
        TempDir dir;
        const Bytes payload = pattern(c.payload, 5);
        {
            // No finish() here: the writer completes its files when it goes out of scope, so this
            // block has to end before the table is opened.
            TableWriter writer(dir.path() / "B.DB", {{"Blob", c.type, c.fieldSize}});
            writer.append({payload});
        }
        auto table = Table::open(dir.path() / "B.DB");
        const Record record = table->record(0);
        const auto info = std::get<BlobInfo>(record.value(0));
        const Bytes stored = storedBlob(c.type, payload);
        EXPECT_EQ(info.length, stored.size());
        // The upper bits are the offset of a block in the .MB file and the low byte the slot.
        // 0x1000 is the first block after the 4096-byte header; 63 is the first slot handed out
        // and 0xFF marks a BLOB with blocks to itself.
        switch (c.where) {
        case Case::InRecord: EXPECT_EQ(info.pointer, 0u); EXPECT_EQ(info.mod, 0); break;
        case Case::SubAllocated: EXPECT_EQ(info.pointer, 0x1000u | 63); break;
        case Case::Single: EXPECT_EQ(info.pointer, 0x1000u | 0xFF); break;
        }
        // The leader holds the first bytes: of the image for a Graphic, of the stored bytes otherwise.
        const Bytes& source = c.type == FieldType::Graphic ? payload : stored;
        const auto leader = record.fieldBytes(0).first(static_cast<std::size_t>(c.fieldSize - 10));
        // The payload may be shorter than the leader, and a field of size 10 has no leader at all,
        // in which case nothing is compared.
        const std::size_t copied = std::min(leader.size(), source.size());
        EXPECT_TRUE(std::equal(leader.begin(), leader.begin() + copied, source.begin()));
        EXPECT_EQ(readAll(*table->openBlob(record, 0)), stored);
    }
}

TEST(TableWriter, FillsSubAllocatedBlocksSlotBySlot)
{
    TempDir dir;
    constexpr int Blobs = 70; // more than the 64 slots of one block
    {
        // A Memo of 11 keeps one byte in the record, so the 20-character texts below all go to the
        // .MB file.
        TableWriter writer(dir.path() / "S.DB", {{"Nr", FieldType::Long, 0}, {"Memo", FieldType::Memo, 11}});
        for (int i = 0; i < Blobs; ++i)
            writer.append({std::int32_t{i}, std::string(20, static_cast<char>('a' + i % 26))});
    }
    auto table = Table::open(dir.path() / "S.DB");
    for (int i = 0; i < Blobs; ++i) {
        const Record record = table->record(i);
        const auto info = std::get<BlobInfo>(record.value(1));
        // Record 63 takes the last slot of the first block, 0x1000 | 0; record 64 opens the next
        // one with 0x2000 | 63.
        const std::uint32_t block = i < 64 ? 0x1000 : 0x2000;
        EXPECT_EQ(info.pointer, block | static_cast<std::uint32_t>(63 - i % 64)) << "record " << i;
        EXPECT_EQ(readAll(*table->openBlob(record, 1)), Bytes(20, static_cast<std::uint8_t>('a' + i % 26)));
    }
}

TEST(TableWriter, KeyedTableHeader)
{
    TempDir dir;
    {
        WriterOptions options;
        options.keyFields = 2;
        TableWriter writer(dir.path() / "K.DB",
                           {{"Nr", FieldType::AutoInc, 0}, {"Teil", FieldType::Short, 0}, {"Name", FieldType::Alpha, 10}},
                           options);
        // The key values have gaps, so the 41 expected in the header can only be the highest
        // number and not the count of records. They are appended in key order.
        for (std::int32_t nr : {3, 8, 41})
            writer.append({nr, std::int32_t{1}, std::string("x")});
    }
    auto table = Table::open(dir.path() / "K.DB");
    EXPECT_EQ(table->header().fileType, 0);
    EXPECT_EQ(table->header().keyFields, 2);
    EXPECT_EQ(table->header().autoIncrement, 41);
    EXPECT_EQ(table->recordCount(), 3);
    // Its primary index: one leaf entry for the one data block, pointing at it with its 3 records.
    std::ifstream px(dir.path() / "K.PX", std::ios::binary);
    // The extra parentheses keep this from being read as a function declaration.
    const std::vector<std::uint8_t> b((std::istreambuf_iterator<char>(px)), {});
    // Stops the test before the indexing below could run past the end of a missing or short file.
    ASSERT_GE(b.size(), 0x60u);
    const std::size_t headerSize = b[2] | b[3] << 8;
    EXPECT_EQ(b[4], 1);               // a primary index
    // The key is made of a 4-byte AutoInc and a 2-byte Short, which makes an index entry 4 + 2 + 6
    // = 12 bytes long.
    EXPECT_EQ(b[0] | b[1] << 8, 4 + 2 + 6); // key bytes + 6
    EXPECT_EQ(b[0x20], 1);            // one level
    EXPECT_EQ(b[0x06], 1);            // one entry
    // The file is its header plus a single block of 4096 bytes, enough for one entry.
    ASSERT_EQ(b.size(), headerSize + 4096u);
    // Skips the block's six-byte header. The entry begins with the six key bytes, then come the
    // block number and the record count, high byte first and with the top bit flipped: 1 is stored
    // as 80 01.
    const std::uint8_t* entry = b.data() + headerSize + 6;
    EXPECT_EQ((entry[6] << 8 | entry[7]) ^ 0x8000, 1); // data block 1
    EXPECT_EQ((entry[8] << 8 | entry[9]) ^ 0x8000, 3); // 3 records
}

TEST(TableWriter, HeaderSizeIsExactFor3xAndWholeBlocksLater)
{
    const std::vector<FieldSpec> fields = {{"Name", FieldType::Alpha, 10}, {"Wert", FieldType::Number, 0}};
    // Both names have four letters and a terminating zero byte.
    const int names = 5 + 5;
    for (int version : {3, 4, 9, 12}) {
        TempDir dir;
        WriterOptions options;
        options.versionByte = version;
        // The temporary writer closes the table without a record, so that the file consists of
        // nothing but the header.
        TableWriter(dir.path() / "H.DB", fields, options).finish();
        auto table = Table::open(dir.path() / "H.DB");
        const int headerSize = table->header().headerSize;
        // For these two fields the sum is 193 bytes at level 3 and six more, 199, at level 4.
        // Later levels round up to a multiple of 2048, so only the remainder is checked.
        if (version == 3)
            EXPECT_EQ(headerSize, 0x58 + 2 * 2 + 4 + 4 * 2 + 79 + names);
        else if (version == 4)
            EXPECT_EQ(headerSize, 0x58 + 2 * 2 + 4 + 4 * 2 + 79 + names + 6);
        else
            EXPECT_EQ(headerSize % 0x800, 0) << "version " << version;
        // An empty table is its header alone.
        EXPECT_EQ(std::filesystem::file_size(dir.path() / "H.DB"), static_cast<std::uintmax_t>(headerSize));
        EXPECT_EQ(table->recordCount(), 0);
    }
}

TEST(TableWriter, EncryptsDataBlocksAndTheWholeBlobFile)
{
    TempDir dir;
    const std::string secret = "Streng vertraulicher Text";
    WriterOptions options;
    options.password = "geheim";
    {
        TableWriter writer(dir.path() / "E.DB", {{"Titel", FieldType::Alpha, 30}, {"Inhalt", FieldType::Memo, 11}},
                           options);
        writer.append({secret, secret + secret});
    }
    // The text is sought in the raw bytes, since the reader would decrypt it and prove nothing.
    EXPECT_FALSE(contains(fileBytes(dir.path() / "E.DB"), secret));
    const Bytes mb = fileBytes(dir.path() / "E.MB");
    EXPECT_FALSE(contains(mb, secret));
    // These bytes stand at offset 5 of an unencrypted .MB file. Finding them would mean that the
    // header block had been left in the clear.
    const Bytes plainConstant = {0x82, 0x73, 0x02, 0x00, 0x29};
    EXPECT_FALSE(std::equal(plainConstant.begin(), plainConstant.end(), mb.begin() + 5)); // the header block too

    EXPECT_THROW(Table::open(dir.path() / "E.DB", [] { return std::optional<std::string>("falsch"); }), EngineError);
    // The right password must still give back both texts, one from the data block and one from the
    // BLOB file; unreadable bytes alone would not show that the encryption can be undone.
    auto table = Table::open(dir.path() / "E.DB", [] { return std::optional<std::string>("geheim"); });
    const Record record = table->record(0);
    EXPECT_EQ(record.value(0), Value(secret));
    const Bytes memo = readAll(*table->openBlob(record, 1));
    EXPECT_EQ(std::string(memo.begin(), memo.end()), secret + secret);
}

TEST(TableWriter, FileNameCaseCarriesOverToTheBlobFile)
{
    TempDir dir;
    // The extension decides, not the name before it: "upper" is in small letters, yet its .DB
    // leads to .MB.
    TableWriter(dir.path() / "upper.DB", {{"M", FieldType::Memo, 11}}).finish();
    TableWriter(dir.path() / "lower.db", {{"M", FieldType::Memo, 11}}).finish();
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "upper.MB"));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "lower.mb"));
}

TEST(TableWriter, RemovesStaleCompanionsWhateverTheirCase)
{
    TempDir dir;
    // The first three belong to T.DB and the last to N.DB. Their 0xEE bytes are no valid
    // companion, so one left behind could be taken for part of the new table.
    for (const char* stale : {"t.mb", "T.Mb", "t.PX", "N.mb"})
        dir.write(stale, Bytes(4096, 0xEE));
    TableWriter(dir.path() / "T.DB", {{"M", FieldType::Memo, 11}}).finish();
    // N.DB has no BLOB field, so its old N.mb must go without a new one taking its place.
    TableWriter(dir.path() / "N.DB", {{"A", FieldType::Alpha, 5}}).finish();
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        names.insert(entry.path().filename().string());
    // Compares the whole directory, which catches both a leftover and a file that should not have
    // been created.
    EXPECT_EQ(names, (std::set<std::string>{"T.DB", "T.MB", "N.DB"}));
}

TEST(TableWriter, RejectsWhatNoTableCanHold)
{
    // The defaults describe an acceptable table, so a case states only what makes it fail and
    // whatever comes before that in the list.
    struct Case {
        const char* what;
        std::vector<FieldSpec> fields;
        int version = 12;
        int blockKiB = 4;
        int keyFields = 0;
    };
    // Many cases sit right at a limit: 33 KiB blocks, a BLOB field of 251, 33 BCD decimals, a name
    // of 26 characters. The last one adds up to 5 * 255 = 1275 bytes, which no block of 1024 can
    // hold.
    const std::vector<Case> cases = {
        {"unknown version", {{"A", FieldType::Alpha, 5}}, 13},
        {"block size 0", {{"A", FieldType::Alpha, 5}}, 12, 0},
        {"block size 33", {{"A", FieldType::Alpha, 5}}, 12, 33},
        {"no fields", {}},
        {"Long in a 3.x table", {{"L", FieldType::Long, 0}}, 3},
        {"Memo in a 3.x table", {{"M", FieldType::Memo, 20}}, 4},
        {"Memo leader 0", {{"M", FieldType::Memo, 10}}},
        {"BLOB over 250", {{"B", FieldType::Binary, 251}}},
        {"Alpha of 0", {{"A", FieldType::Alpha, 0}}},
        {"BCD with 33 decimals", {{"D", FieldType::Bcd, 33}}},
        {"name too long", {{"Ein_sehr_langer_Feldname_X", FieldType::Short, 0}}},
        {"empty name", {{"", FieldType::Short, 0}}},
        {"BLOB in the key", {{"M", FieldType::Memo, 20}}, 12, 4, 1},
        {"more keys than fields", {{"A", FieldType::Alpha, 5}}, 12, 4, 2},
        {"record larger than the block", {{"A", FieldType::Alpha, 255}, {"B", FieldType::Alpha, 255},
                                          {"C", FieldType::Alpha, 255}, {"D", FieldType::Alpha, 255},
                                          {"E", FieldType::Alpha, 255}}, 12, 1},
    };
    for (const Case& c : cases) {
        TempDir dir;
        WriterOptions options;
        options.versionByte = c.version;
        options.blockSizeKiB = c.blockKiB;
        options.keyFields = c.keyFields;
        // The constructor itself must throw, before a record is appended.
        EXPECT_THROW(TableWriter(dir.path() / "X.DB", c.fields, options), EngineError) << c.what;
    }
}

TEST(TableWriter, RejectsRecordsThatDoNotFitTheFields)
{
    TempDir dir;
    TableWriter writer(dir.path() / "R.DB", {{"Memo", FieldType::Memo, 20}, {"Nr", FieldType::Long, 0}});
    // One value for two fields.
    EXPECT_THROW(writer.append({std::int32_t{1}}), EngineError);
    // The Memo is valid and the number is not, so the values have to be checked before the first
    // BLOB is stored. Otherwise 5000 bytes that belong to no record would stay in the file.
    EXPECT_THROW(writer.append({std::string(5000, 'm'), std::string("eins")}), EngineError);
    EXPECT_THROW(writer.append({2.5, std::int32_t{1}}), EngineError);
    // The writer remains usable after a rejected record and carries on as if that had not been
    // offered.
    writer.append({std::monostate{}, std::int32_t{7}});
    writer.finish();
    // After finish() even a valid record is refused.
    EXPECT_THROW(writer.append({std::monostate{}, std::int32_t{8}}), EngineError);

    // 4096 bytes are the header block alone.
    EXPECT_EQ(std::filesystem::file_size(dir.path() / "R.MB"), 4096u); // no BLOB of a rejected record
    auto table = Table::open(dir.path() / "R.DB");
    ASSERT_EQ(table->recordCount(), 1);
    EXPECT_EQ(table->record(0).value(1), Value(std::int32_t{7}));
}

} // namespace

// An index's data file bears its table's name: writing it must leave the table's .MB alone,
// and its Tup No is a Long even in a 4.x table, which has no Long fields of its own.
TEST(TableWriter, IndexDataFileLeavesItsTableWhole)
{
    TempDir dir;
    WriterOptions options;
    options.versionByte = 9;
    options.keyFields = 1;
    {
        TableWriter table(dir.path() / "T.DB", {{"Nr", FieldType::Short, 0}, {"Name", FieldType::Alpha, 10}, {"Notiz", FieldType::Memo, 11}}, options);
        // With a leader of one byte, 99 of these characters exist only in T.MB, so the check at
        // the end would notice if that file were removed or replaced.
        table.append({std::int32_t{1}, std::string("eins"), std::string(100, 'n')});
    }
    options.keyFields = 3;
    options.indexData = IndexDataOptions{format::IndexData, {2, 4, 5, 6}, "", 1};
    // The record is given as raw bytes: 10 for the name, 4 for the Long and 2 for each Short make
    // the 18 below, and the empty list stands for no BLOBs.
    TableWriter(dir.path() / "T.X02", {{"Name", FieldType::Alpha, 10}, {"Tup No", FieldType::Long, 0}, {"Blk Num", FieldType::Short, 0},
                                       {"Tup Offset", FieldType::Short, 0}}, options)
        .appendRecord(Bytes(18, 0), {});
    auto table = Table::open(dir.path() / "T.DB");
    const Bytes memo = readAll(*table->openBlob(table->record(0), 2));
    EXPECT_EQ(memo, Bytes(100, 'n'));
}

// appendRecord() copies a record's bytes as they are, BLOBs excepted, which it places anew; the
// header keeps the autoincrement value and language driver it is given.
TEST(TableWriter, AppendsRecordsAsBytes)
{
    TempDir dir;
    WriterOptions options;
    options.autoIncrement = 50;
    options.languageDriver = LanguageDriver{0x4C, "ascii"};
    {
        TableWriter source(dir.path() / "A.DB", {{"Nr", FieldType::AutoInc, 0}, {"Betrag", FieldType::Number, 0}, {"Daten", FieldType::Binary, 12}});
        // One BLOB too large to share a block and, in the next record, one of two bytes that fits
        // the leader of a 12-byte field, so both kinds of placement are copied.
        source.append({std::int32_t{7}, 2.5, Bytes(3000, 'd')});
        source.append({std::int32_t{60}, std::monostate{}, Bytes{1, 2}});
    }
    auto source = Table::open(dir.path() / "A.DB");
    {
        TableWriter copy(dir.path() / "B.DB", {{"Nr", FieldType::AutoInc, 0}, {"Betrag", FieldType::Number, 0}, {"Daten", FieldType::Binary, 12}},
                         options);
        for (std::int64_t i = 0; i < 2; ++i) {
            const Record r = source->record(i);
            // The record's bytes still point into A.MB, which means nothing in the copy. The
            // contents are therefore read here and passed along for the writer to store and point
            // to afresh.
            const Bytes blob = readAll(*source->openBlob(r, 2));
            copy.appendRecord(r.bytes(), {blob});
        }
        // Both calls fail while the writer is still open: three bytes instead of the record's 4 +
        // 8 + 12 = 24, then a BLOB field without its BLOB. The count of 2 below shows that neither
        // left a record behind.
        EXPECT_THROW(copy.appendRecord(Bytes(3, 0), {Bytes{}}), EngineError);
        EXPECT_THROW(copy.appendRecord(source->record(0).bytes(), {}), EngineError);
    }
    auto copy = Table::open(dir.path() / "B.DB");
    ASSERT_EQ(copy->recordCount(), 2);
    for (std::int64_t i = 0; i < 2; ++i) {
        const Record was = source->record(i), is = copy->record(i);
        // Only the first 4 + 8 bytes are compared, those of the number and the amount. The BLOB
        // field after them may hold a different pointer, so its contents are compared through the
        // stream.
        EXPECT_TRUE(std::equal(is.bytes().begin(), is.bytes().begin() + 12, was.bytes().begin())) << i;
        EXPECT_EQ(readAll(*copy->openBlob(is, 2)), readAll(*source->openBlob(was, 2)));
    }
    // The options asked for 50, but the second record carries 60, and the header must not fall
    // behind the highest number in use.
    EXPECT_EQ(copy->header().autoIncrement, 60);
    EXPECT_EQ(copy->header().sortOrder, 0x4C);
    EXPECT_EQ(copy->header().sortOrderId, "ascii");
}
