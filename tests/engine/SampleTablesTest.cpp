// The generated sample tables: all of them read cleanly, and together they show what the
// program and its tests rely on (every field type, every BLOB placement, a picture, ...).
#include "Fixture.h"

#include "engine/table/Table.h"
#include "tools/gen/SampleTables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

using namespace orvane::engine;
using fixture::Bytes;

namespace {

Bytes readAll(BlobStream& s)
{
    // The buffer gets its full size up front and read() fills it piece by piece until it returns
    // 0. A stream that ended early would leave zeros at the end.
    Bytes out(static_cast<std::size_t>(s.size()));
    std::size_t done = 0;
    while (std::size_t n = s.read(out.data() + done, out.size() - done))
        done += n;
    return out;
}

bool hasControlCharacter(const Bytes& text)
{
    // The bytes are unsigned, so accented characters from 0x80 up do not count as control
    // characters. A tab does; carriage return and line feed do not.
    return std::any_of(text.begin(), text.end(), [](std::uint8_t c) { return c < 0x20 && c != '\r' && c != '\n'; });
}

bool isBitmapGraphic(const Bytes& blob)
{
    // The stored form is an eight-byte prefix whose fourth byte is 1 for a Graphic, then the
    // bitmap file with its 54 bytes of headers. The size test comes first because it guards the
    // indexing after it.
    return blob.size() > 8 + 54 && blob[0] == 1 && blob[3] == 1 && blob[8] == 'B' && blob[9] == 'M';
}

} // namespace

TEST(SampleTables, ReadCleanlyAndCoverEveryCase)
{
    fixture::TempDir dir;
    orvane::gen::writeSampleTables(dir.path());

    // These sets and flags gather over all tables and are judged after the loop, since no single
    // table has to show every case.
    std::set<FieldType> types;
    std::set<std::string> placements;
    bool encrypted = false, version3 = false, keyed = false, picture = false, controls = false, emptyThen40 = false;
    int tables = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        const std::string ext = entry.path().extension().string();
        // Companion files such as CUSTOMER.MB lie in the same directory and must not be opened as
        // tables.
        if (ext != ".DB" && ext != ".db")
            continue;
        ++tables;
        SCOPED_TRACE(entry.path().filename().string());
        // The prompt goes to each table alike; one that is not encrypted simply does not ask.
        auto table = Table::open(entry.path(), [] { return std::optional<std::string>(orvane::gen::SamplePassword); });
        const TableHeader& h = table->header();
        encrypted = encrypted || h.encrypted();
        version3 = version3 || h.versionByte <= 4;
        keyed = keyed || h.keyFields > 0;

        const auto& fields = table->fields();
        // One flag per field, new for each table and false at first, so an empty BLOB at the end
        // of one table cannot pair with the first record of the next.
        std::vector<bool> previousBlank(fields.size(), false);
        for (std::int64_t r = 0; r < table->recordCount(); ++r) {
            const Record record = table->record(r);
            for (std::size_t f = 0; f < fields.size(); ++f) {
                types.insert(fields[f].type);
                // Every field is decoded, BLOB or not, so a value that cannot be read fails here
                // even though only BLOBs are looked at further.
                const Value value = record.value(static_cast<int>(f));
                if (!fields[f].isBlob())
                    continue;
                const Bytes blob = readAll(*table->openBlob(record, static_cast<int>(f)));
                if (const auto* info = std::get_if<BlobInfo>(&value)) {
                    EXPECT_EQ(blob.size(), info->length);
                    // The low byte of the pointer tells the placement: 0x103F is slot 63 of a
                    // shared block, 0x10FF a block of its own. A pointer of 0 must be tested
                    // first, as its low byte would otherwise pass for slot 0.
                    const auto index = info->pointer & 0xFF;
                    placements.insert(info->pointer == 0 ? "record" : index == 0xFF ? "single" : "sub-allocated");
                }
                picture = picture || (fields[f].type == FieldType::Graphic && isBitmapGraphic(blob));
                controls = controls || (fields[f].type == FieldType::Memo && hasControlCharacter(blob));
                emptyThen40 = emptyThen40 || (previousBlank[f] && blob.size() == 40);
                // Set only after the check above, which needs the state of the record before.
                previousBlank[f] = blob.empty();
            }
        }
        // Asked last, so that warnings raised while records and BLOBs were being read count too.
        EXPECT_TRUE(table->warnings().empty());
    }

    // Without a lower bound, an empty directory would pass the loop without testing anything.
    EXPECT_GE(tables, 5);
    EXPECT_EQ(types.size(), 17u);
    EXPECT_EQ(placements, (std::set<std::string>{"record", "sub-allocated", "single"}));
    EXPECT_TRUE(encrypted);
    EXPECT_TRUE(version3);
    EXPECT_TRUE(keyed);
    EXPECT_TRUE(picture);
    EXPECT_TRUE(controls);
    EXPECT_TRUE(emptyThen40);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "CUSTOMER.DB"));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "CUSTOMER.MB"));
}
