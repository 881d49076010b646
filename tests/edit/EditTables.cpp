/*
 * Builds the small tables the edit tests work on and reads back what they compare. Each writer
 * takes a directory, puts a table with fixed content there through TableWriter and returns the
 * path of that table, ready to be opened. The column order of the people table is tied to the
 * indexes Name to Id, which the tests use to pick out values, so the two have to change together.
 * The remaining helpers turn directories, blobs and text into Bytes, so that expected and actual
 * content can be compared directly.
 */
#include "EditTables.h"

#include "engine/format/Format.h"
#include "engine/writer/TableWriter.h"

#include <algorithm>

#include <fstream>
#include <iterator>

using namespace orvane::engine;

namespace edittest {

namespace {

// Without blobs the columns behind the first one removed move up, so Id no longer points at the
// AutoInc column; the indexes fit the full list only.
std::vector<FieldSpec> peopleFields(bool blobs)
{
    std::vector<FieldSpec> fields = {
        {"Name", FieldType::Alpha, 10},   {"Count", FieldType::Short, 0},   {"Total", FieldType::Long, 0},
        {"Price", FieldType::Money, 0},   {"Ratio", FieldType::Number, 0},  {"Flag", FieldType::Logical, 0},
        {"Born", FieldType::Date, 0},     {"At", FieldType::Time, 0},       {"Stamp", FieldType::Timestamp, 0},
        {"Amount", FieldType::Bcd, 2},    {"Raw", FieldType::Bytes, 4},     {"Note", FieldType::Memo, 20},
        {"Fmt", FieldType::FmtMemo, 20},  {"Pic", FieldType::Graphic, 20},  {"Ole", FieldType::Ole, 20},
        {"Bin", FieldType::Binary, 20},   {"Id", FieldType::AutoInc, 0},
    };
    if (!blobs)
        std::erase_if(fields, [](const FieldSpec& f) { return isBlob(f.type); });
    return fields;
}

// With keyFields at 1 the first column, Code, is the key, and the rows are appended in ascending
// order of it. Their text is plain ASCII, so the stored letters are the same under either code
// page.
std::filesystem::path writeKeyedTable(const std::filesystem::path& file, int codePage)
{
    WriterOptions options;
    options.keyFields = 1;
    options.codePage = codePage;
    TableWriter writer(file, {{"Code", FieldType::Alpha, 6}, {"Label", FieldType::Alpha, 20}, {"Qty", FieldType::Short, 0}}, options);
    writer.append({std::string("A1"), std::string("erster"), std::int32_t{1}});
    writer.append({std::string("B2"), std::string("zweiter"), std::int32_t{2}});
    writer.append({std::string("C3"), std::string("dritter"), std::int32_t{3}});
    writer.finish();
    return file;
}

} // namespace

std::filesystem::path writePeople(const std::filesystem::path& dir)
{
    const auto file = dir / "PEOPLE.DB";
    TableWriter writer(file, peopleFields(true));
    for (std::int32_t i = 1; i <= 2; ++i) {
        // Id is the last column, so Id + 1 gives a slot for every field; those not set below keep
        // the default Value.
        std::vector<Value> values(Id + 1);
        values[Name] = "Person " + std::to_string(i);
        values[Count] = i;
        // Longer than the 20 the Memo column is declared with.
        values[Note] = std::string("Notiz, lang genug für die MB-Datei ") + std::to_string(i);
        values[Id] = i;
        writer.append(values);
    }
    writer.finish();
    return file;
}

std::filesystem::path writeKeyed(const std::filesystem::path& dir) { return writeKeyedTable(dir / "KEYED.DB", 437); }
std::filesystem::path writeSorted(const std::filesystem::path& dir) { return writeKeyedTable(dir / "SORTED.DB", 1252); }

std::filesystem::path writeOld(const std::filesystem::path& dir)
{
    const auto file = dir / "OLD.DB";
    WriterOptions options;
    options.versionByte = 3;
    options.codePage = 437;
    TableWriter writer(file, {{"Name", FieldType::Alpha, 10}, {"Amount", FieldType::Number, 0}}, options);
    writer.append({std::string("alt"), 1.5});
    writer.finish();
    return file;
}

// Holds no rows: finish() is called straight on the temporary writer, which is gone by the end of
// the statement.
std::filesystem::path writeRoman8(const std::filesystem::path& dir)
{
    const auto file = dir / "ROMAN8.DB";
    WriterOptions options;
    options.codePage = 0;
    TableWriter(file, {{"Name", FieldType::Alpha, 20}}, options).finish();
    return file;
}

// Leaves out the blob columns and has no rows, so the password is what sets this table apart.
std::filesystem::path writeSecret(const std::filesystem::path& dir)
{
    const auto file = dir / "SECRET.DB";
    WriterOptions options;
    options.password = "geheim";
    TableWriter(file, peopleFields(false), options).finish();
    return file;
}

// Writes a table and, by hand, a secondary index on Ort beside it. The flag picks the index's
// layout, its entries and its file name; the path returned is the main table's either way.
std::filesystem::path writeShelves(const std::filesystem::path& dir, bool maintained)
{
    // These have to match how the writer lays out the rows: 4 bytes for Nr and 200 for Ort make
    // 204, and four such records go into a block of 1 KiB. Changing the columns or the block size
    // means changing them too.
    constexpr int RecordSize = 204, PerBlock = 4;
    // Five rows put the last one into a second block. As '[' sorts behind the capital letters,
    // "Lager[C" comes last in the index though third in the table.
    const std::vector<std::pair<std::int32_t, std::string>> rows = {
        {10, "LagerA"}, {20, "LagerB"}, {30, "Lager[C"}, {40, "LagerD"}, {50, "LagerE"}};
    WriterOptions options;
    options.blockSizeKiB = 1;
    options.keyFields = 1;
    options.codePage = 1252;
    const auto file = dir / "REGAL.DB";
    {
        TableWriter table(file, {{"Nr", FieldType::Long, 0}, {"Ort", FieldType::Alpha, 200}}, options);
        for (const auto& [nr, place] : rows)
            table.append({nr, place});
    }
    std::vector<std::vector<Value>> entries;
    for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
        const auto& [nr, place] = rows[static_cast<std::size_t>(i)];
        // Blocks count from 1: rows 0 to 3 are in block 1 and row 4 is in block 2.
        const std::int32_t block = 1 + i / PerBlock;
        if (!maintained) {
            // Keeps the place as written and locates the record by running number, block and byte
            // offset: row 3 gets 4, 1 and 612, row 4 gets 5, 2 and 0.
            entries.push_back({place, std::int32_t{i + 1}, block, std::int32_t{i % PerBlock * RecordSize}});
            continue;
        }
        std::string upper = place;
        // The cast to unsigned char is needed because toupper is undefined for negative values
        // other than EOF.
        std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        entries.push_back({upper, nr, block});
    }
    // Compares the place alone, which is enough because no two rows share one.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return std::get<std::string>(a[0]) < std::get<std::string>(b[0]); });
    std::vector<FieldSpec> fields = {{"Ort", FieldType::Alpha, 200}, {"Nr", FieldType::Long, 0}, {"Blk Num", FieldType::Short, 0}};
    // Block size and code page carry over from the main table; only the key count and index data
    // are replaced.
    options.keyFields = 2;
    options.indexData = IndexDataOptions{format::MaintainedGroupIndexData, {2, 1, 3}, "Ort", 1};
    if (!maintained) {
        // Four columns to match the four values per entry built above; the two have to stay in
        // step.
        fields = {{"Ort", FieldType::Alpha, 200}, {"Tup No", FieldType::Long, 0}, {"Blk Num", FieldType::Short, 0}, {"Tup Offset", FieldType::Short, 0}};
        options.keyFields = 3;
        options.indexData = IndexDataOptions{format::IndexData, {2, 2, 3, 4}, "", 1};
    }
    TableWriter index(dir / (maintained ? "REGAL.XG0" : "REGAL.X02"), fields, options);
    for (const auto& entry : entries)
        index.append(entry);
    return file;
}

// Keyed by bare file name, so snapshots of different directories can be compared, and a file
// added, removed or altered makes two maps unequal.
std::map<std::string, Bytes> snapshot(const std::filesystem::path& dir)
{
    std::map<std::string, Bytes> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(entry.path(), std::ios::binary);
        files[entry.path().filename().string()] = Bytes(std::istreambuf_iterator<char>(in), {});
    }
    return files;
}

Bytes blobOf(Table& table, const Record& record, int field)
{
    auto stream = table.openBlob(record, field);
    Bytes out(static_cast<std::size_t>(stream->size()));
    std::size_t done = 0;
    // A read may deliver only part: for 10 bytes it might give 6, then 4, and the loop ends once a
    // read returns 0. The resize then cuts off whatever was announced but not delivered.
    while (const std::size_t n = stream->read(out.data() + done, out.size() - done))
        done += n;
    out.resize(done);
    return out;
}

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

} // namespace edittest
