#include "engine/writer/TableWriter.h"

#include "engine/table/BlobFile.h"
#include "engine/storage/BlockStore.h"
#include "engine/storage/Cipher.h"
#include "engine/EngineError.h"
#include "engine/format/Field.h"
#include "engine/storage/File.h"
#include "engine/storage/FileSystem.h"
#include "engine/storage/Journal.h"
#include "engine/format/Format.h"
#include "engine/format/SortOrder.h"
#include "engine/table/Table.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <span>
#include <unistd.h>
#include <utility>

namespace orvane::engine {
namespace {

namespace fs = std::filesystem;

constexpr int MaxFieldName = 25;
constexpr int MaxPasswordLength = 255;

// Field types each table level knows: 3.x has A N $ D S, 4.x adds the BLOB types, 5.x the rest.
bool availableAtVersion(FieldType type, int versionByte)
{
    switch (type) {
    case FieldType::Alpha: case FieldType::Number: case FieldType::Money:
    case FieldType::Date: case FieldType::Short:
        return true;
    case FieldType::Memo: case FieldType::Binary: case FieldType::FmtMemo:
    case FieldType::Ole: case FieldType::Graphic:
        return versionByte >= 5;
    default:
        return versionByte >= 10;
    }
}

// The descriptor byte for a field: fixed types store their byte size.
int descriptorByte(const FieldSpec& spec)
{
    switch (spec.type) {
    case FieldType::Logical: return 1;
    case FieldType::Short: return 2;
    case FieldType::Date: case FieldType::Long: case FieldType::Time: case FieldType::AutoInc: return 4;
    case FieldType::Money: case FieldType::Number: case FieldType::Timestamp: return 8;
    default: return spec.size;
    }
}

// A new, empty file: the block store fills it.
void createEmpty(const fs::path& path)
{
    FileSystem& fs = FileSystem::current();
    fs.close(fs.open(path, true));
}

// Removes `dbFile`'s companion with extension `ext` in every spelling of its name: readers find
// companions whatever their case, so a stale one would be taken for the new table's.
void removeCompanion(const fs::path& dbFile, const std::string& ext)
{
    const std::string name = dbFile.stem().string() + ext;
    while (const auto found = findIgnoringCase(dbFile.parent_path(), name)) {
        std::error_code ec;
        if (!fs::remove(*found, ec))
            throw EngineError(ErrorKind::Io, found->string() + ": alte Datei kann nicht entfernt werden");
    }
}


} // namespace

struct TableWriter::Impl {
    fs::path dbPath;
    fs::path mbPath;
    std::vector<Field> fields;
    WriterOptions options;
    int recordSize = 0;
    int headerSize = 0;
    int blockSize = 0;
    int capacity = 0; // records per data block
    std::uint32_t checksum = 0;
    bool hasAutoInc = false;
    std::int32_t lastAutoInc = 0;

    // The new files, written through a block store like every table; its journal lets a
    // crash leave empty files rather than half a table.
    std::shared_ptr<BlockStore> store;
    int db = -1;
    std::unique_ptr<BlobFile> blobs;
    bool finished = false;

    // Data blocks are numbered 1.. in file and chain order; the last one is being filled.
    int blockNumber = 0;
    int blockRecords = 0;
    std::uint32_t records = 0;
    std::vector<std::uint8_t> record;

    void validate(const std::vector<FieldSpec>& specs);
    void layoutHeader();
    std::vector<std::uint8_t> buildHeader() const;
    [[noreturn]] void fail(const std::string& message) const { throw EngineError(ErrorKind::InvalidValue, dbPath.string() + ": " + message); }

    void open();
    void encodeRecord(const std::vector<Value>& values);
    void place();
    void finish();
    void writeIndex();
};

void TableWriter::Impl::validate(const std::vector<FieldSpec>& specs)
{
    const int version = options.versionByte;
    if (version < 3 || version > 12)
        fail("Tabellenversion " + std::to_string(version) + " wird nicht unterstützt");
    if (options.blockSizeKiB < 1 || options.blockSizeKiB > 32)
        fail("Blockgröße " + std::to_string(options.blockSizeKiB) + " KiB ist nicht möglich");
    if (specs.empty() || specs.size() > 255)
        fail("eine Tabelle braucht 1 bis 255 Felder");
    if (options.keyFields < 0 || options.keyFields > static_cast<int>(specs.size()))
        fail("mehr Schlüsselfelder als Felder");
    if (options.indexData && (!format::isIndexData(options.indexData->fileType) || !format::header::hasDataExtension(version)
                              || options.indexData->fieldIds.size() != specs.size() || options.keyFields < 1))
        fail("ungültige Angaben für die Datei eines Sekundärindex");
    if (options.password && (options.password->empty() || options.password->size() > MaxPasswordLength))
        fail("das Paßwort muß 1 bis 255 Zeichen lang sein");

    int offset = 0;
    for (std::size_t i = 0; i < specs.size(); ++i) {
        const FieldSpec& spec = specs[i];
        const std::string named = "Feld \"" + spec.name + "\": ";
        if (spec.name.empty() || spec.name.size() > MaxFieldName || spec.name.find('\0') != std::string::npos)
            fail(named + "der Name muß 1 bis 25 Zeichen lang sein");
        if (!isKnownFieldType(static_cast<std::uint8_t>(spec.type)))
            fail(named + "unbekannter Feldtyp");
        if (!availableAtVersion(spec.type, version))
            fail(named + "Feldtyp " + typeLetter(static_cast<std::uint8_t>(spec.type))
                 + " gibt es in dieser Tabellenversion nicht");
        const int descriptor = descriptorByte(spec);
        const int size = descriptor >= 0 && descriptor <= 255
                             ? fieldByteSize(spec.type, static_cast<std::uint8_t>(descriptor)) : 0;
        if (size == 0 || (isBlob(spec.type) && size > 250))
            fail(named + "Größe " + std::to_string(spec.size) + " ist nicht möglich");
        if (static_cast<int>(i) < options.keyFields && isBlob(spec.type))
            fail(named + "ein BLOB-Feld kann nicht zum Schlüssel gehören");
        fields.push_back(Field{spec.name, spec.type, static_cast<std::uint8_t>(descriptor), size, offset});
        offset += size;
        hasAutoInc = hasAutoInc || spec.type == FieldType::AutoInc;
    }
    recordSize = offset;
    blockSize = options.blockSizeKiB * 1024;
    capacity = (blockSize - 6) / recordSize;
    if (recordSize > 0xFFFF || capacity < 1)
        fail("ein Datensatz von " + std::to_string(recordSize) + " Bytes paßt in keinen Block");
}

// Computes the header size: the fixed part, the descriptors, the name area and, for 4.x and
// later, field IDs and the sort-order ID. 3.x tables store their exact header size, later ones
// round up to 2 KiB as the engines do.
void TableWriter::Impl::layoutHeader()
{
    const int version = options.versionByte;
    const int n = static_cast<int>(fields.size());
    int size = (format::header::hasDataExtension(version) ? 0x78 : 0x58) + 2 * n + 4 + 4 * n + format::header::tableNameLength(version);
    for (const Field& f : fields)
        size += static_cast<int>(f.name.size()) + 1;
    if (format::header::hasDataExtension(version)) {
        size += 2 * n + static_cast<int>(format::sortOrderForCodePage(options.codePage).id.size()) + 1;
        if (options.indexData)
            size += static_cast<int>(options.indexData->name.size()) + 1;
        size = (size + 0x7FF) / 0x800 * 0x800;
    } else if (version == 4) {
        size += 6; // 3.5 tables carry six zero bytes after the names
    }
    if (size > 0xFFFF)
        fail("der Tabellenkopf wird zu groß");
    headerSize = size;
}

std::vector<std::uint8_t> TableWriter::Impl::buildHeader() const
{
    const int version = options.versionByte;
    const bool extension = format::header::hasDataExtension(version);
    const int n = static_cast<int>(fields.size());
    const format::SortOrder& sortOrder = format::sortOrderForCodePage(options.codePage);
    const int usedBlocks = blockNumber;

    std::vector<std::uint8_t> h(static_cast<std::size_t>(headerSize), 0);
    std::uint8_t* p = h.data();
    format::put2(p + 0x00, static_cast<unsigned>(recordSize));
    format::put2(p + 0x02, static_cast<unsigned>(headerSize));
    p[0x04] = static_cast<std::uint8_t>(options.indexData ? options.indexData->fileType : options.keyFields > 0 ? 0 : 2);
    p[0x05] = static_cast<std::uint8_t>(options.blockSizeKiB);
    format::put4(p + 0x06, records);
    format::put2(p + 0x0A, static_cast<unsigned>(usedBlocks));
    format::put2(p + 0x0C, static_cast<unsigned>(usedBlocks));
    format::put2(p + 0x0E, usedBlocks > 0 ? 1u : 0u);
    format::put2(p + 0x10, static_cast<unsigned>(usedBlocks));
    format::put2(p + 0x21, static_cast<unsigned>(n));
    format::put2(p + 0x23, static_cast<unsigned>(options.keyFields));
    format::put4(p + 0x25, extension ? 0xFF00FF00u : checksum);
    p[0x29] = sortOrder.code;
    p[0x2D] = 2; // change counters of a freshly created table
    p[0x2E] = static_cast<std::uint8_t>(options.indexData ? options.indexData->dataChangeCount : 1);
    if (options.indexData) {
        namespace sec = format::secondary;
        const std::vector<unsigned>& ids = options.indexData->fieldIds;
        p[format::header::IndexFieldNumber] = static_cast<std::uint8_t>(ids.front() & ~sec::DescendingField);
        p[format::header::IndexChangeCount] = 0xFF; // as in every real index data file
        if (version >= 12)
            p[format::header::IndexDirection] = std::any_of(ids.begin(), ids.end(), [](unsigned id) { return (id & sec::DescendingField) != 0; })
                                                    ? sec::Descending : sec::Ascending;
    }
    p[0x39] = static_cast<std::uint8_t>(version);
    format::put2(p + 0x3A, static_cast<unsigned>(usedBlocks));
    p[0x3E] = 0x1F;
    p[0x3F] = 0x0F;
    if (hasAutoInc)
        format::put4(p + 0x49, static_cast<std::uint32_t>(lastAutoInc));

    int pos = extension ? 0x78 : 0x58;
    for (const Field& f : fields) {
        p[pos++] = static_cast<std::uint8_t>(f.type);
        p[pos++] = f.descriptorSize;
    }
    pos += 4 + 4 * n; // in-memory pointers of the original engine: zero in a new file
    const std::string tableName = dbPath.filename().string().substr(0, format::header::tableNameLength(version) - 1);
    std::memcpy(p + pos, tableName.data(), tableName.size());
    pos += format::header::tableNameLength(version);
    for (const Field& f : fields) {
        std::memcpy(p + pos, f.name.data(), f.name.size());
        pos += static_cast<int>(f.name.size()) + 1;
    }

    if (extension) {
        p[0x56] = 0x20;
        format::put2(p + 0x58, 0x0100u + static_cast<unsigned>(version));
        format::put2(p + 0x5A, 0x0100u + static_cast<unsigned>(version));
        format::put4(p + 0x5C, checksum);
        format::put4(p + 0x60, static_cast<std::uint32_t>(std::time(nullptr)));
        format::put2(p + 0x64, static_cast<unsigned>(n + 1));
        format::put2(p + 0x66, static_cast<unsigned>(pos - 0x58));
        for (int i = 1; i <= n; ++i, pos += 2)
            format::put2(p + pos, options.indexData ? options.indexData->fieldIds[static_cast<std::size_t>(i - 1)] : static_cast<unsigned>(i));
        format::put2(p + 0x6A, static_cast<unsigned>(options.codePage));
        p[0x6C] = 0x01;
        p[0x6D] = 0x01;
        format::put2(p + 0x6E, static_cast<unsigned>(pos - 0x58));
        std::memcpy(p + pos, sortOrder.id.data(), sortOrder.id.size());
        pos += static_cast<int>(sortOrder.id.size()) + 1;
        if (options.indexData) {
            const std::string& name = options.indexData->name;
            std::memcpy(p + pos, name.data(), name.size());
            pos += static_cast<int>(name.size()) + 1;
        }
        format::put2(p + 0x51, static_cast<unsigned>(pos));
    }
    return h;
}

void TableWriter::Impl::open()
{
    createEmpty(dbPath);
    store = std::make_shared<BlockStore>(Journal::pathFor(dbPath), checksum);
    db = store->attach({dbPath, headerSize, blockSize, BlockStore::Cipher::DataBlocks});
    if (!mbPath.empty()) {
        createEmpty(mbPath);
        const int mb = store->attach({mbPath, static_cast<int>(format::mb::Unit), static_cast<int>(format::mb::Unit),
                                      BlockStore::Cipher::BlobChunks});
        blobs = std::make_unique<BlobFile>(store, mb);
        store->begin();
        // The header block of a new .MB, with the constants every real one carries.
        namespace m = format::mb;
        std::uint8_t* head = store->modify(mb, 0);
        format::put2(head + m::Units, 1);
        format::put2(head + m::ModCounter, 1);
        constexpr std::uint8_t constant[5] = {0x82, 0x73, 0x02, 0x00, 0x29};
        std::memcpy(head + 0x05, constant, sizeof constant);
        format::put2(head + 0x0B, static_cast<unsigned>(m::Unit));
        format::put2(head + 0x0D, static_cast<unsigned>(m::Unit));
        head[0x10] = m::ChunkBytes;
        format::put2(head + 0x11, m::Slots);
        format::put2(head + 0x13, static_cast<unsigned>(m::SmallBlobLimit));
        format::put2(head + 0x29, 0x02A1);
    } else {
        store->begin();
    }
}

void TableWriter::Impl::encodeRecord(const std::vector<Value>& values)
{
    if (values.size() != fields.size())
        fail("Datensatz " + std::to_string(records + 1) + " hat " + std::to_string(values.size()) + " statt "
             + std::to_string(fields.size()) + " Werte");
    record.assign(static_cast<std::size_t>(recordSize), 0);
    auto out = [&](const Field& f) {
        return std::span<std::uint8_t>(record.data() + f.offset, static_cast<std::size_t>(f.size));
    };
    // Every value is checked before the first BLOB goes to the .MB, so that a rejected record
    // leaves nothing behind.
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const Field& f = fields[i];
        if (f.isBlob()) {
            blobContent(f, values[i]);
            continue;
        }
        encodeValue(f, values[i], out(f));
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const Field& f = fields[i];
        if (f.isBlob())
            blobs->write(f, blobContent(f, values[i]), out(f));
        else if (const auto* v = std::get_if<std::int32_t>(&values[i]); v && f.type == FieldType::AutoInc)
            lastAutoInc = std::max(lastAutoInc, *v);
    }
}

// Puts the encoded record at the end of the last block, or of a new block linked after it.
void TableWriter::Impl::place()
{
    namespace blk = format::block;
    if (blockNumber == 0 || blockRecords == capacity) {
        if (blockNumber == blk::MaxNumber)
            fail("die Tabelle hat keinen Platz für weitere Blöcke");
        ++blockNumber;
        blockRecords = 0;
        std::uint8_t* fresh = store->modify(db, blockNumber);
        std::memset(fresh, 0, static_cast<std::size_t>(blockSize));
        format::put2(fresh + blk::Prev, static_cast<unsigned>(blockNumber - 1));
        if (blockNumber > 1)
            format::put2(store->modify(db, blockNumber - 1) + blk::Next, static_cast<unsigned>(blockNumber));
    }
    std::uint8_t* p = store->modify(db, blockNumber);
    std::memcpy(p + blk::HeaderSize + static_cast<std::size_t>(blockRecords) * static_cast<std::size_t>(recordSize), record.data(), record.size());
    ++blockRecords;
    ++records;
    format::put2(p + blk::AddDataSize, static_cast<std::uint16_t>(blk::addDataSizeFor(blockRecords, recordSize)));
    store->spillIfLarge();
}

void TableWriter::Impl::finish()
{
    if (finished)
        return;
    finished = true;
    const std::vector<std::uint8_t> header = buildHeader();
    std::memcpy(store->modify(db, 0), header.data(), header.size());
    store->commit();
    store.reset();
    blobs.reset();
    if (options.keyFields > 0)
        writeIndex();
}

// The primary index: an empty one written here, then filled from the finished table by the
// same code that keeps it up to date when records change.
void TableWriter::Impl::writeIndex()
{
    namespace hdr = format::header;
    const int version = options.versionByte;
    const int n = options.keyFields;
    const format::SortOrder& sortOrder = format::sortOrderForCodePage(options.codePage);
    const std::size_t used = hdr::FixedPartSize + 2 * static_cast<std::size_t>(n) + 4 + hdr::tableNameLength(version);
    const std::size_t size = hdr::hasDataExtension(version) ? (used + 0x7FF) / 0x800 * 0x800 : used;
    std::vector<std::uint8_t> h(size, 0);
    int keyBytes = 0;
    for (int i = 0; i < n; ++i) {
        const Field& f = fields[static_cast<std::size_t>(i)];
        keyBytes += f.size;
        h[hdr::FixedPartSize + 2 * static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(f.type);
        h[hdr::FixedPartSize + 2 * static_cast<std::size_t>(i) + 1] = f.descriptorSize;
    }
    format::put2(&h[hdr::RecordSize], static_cast<unsigned>(keyBytes + format::index::TrailerSize));
    format::put2(&h[hdr::HeaderSize], static_cast<unsigned>(size));
    h[hdr::FileType] = static_cast<std::uint8_t>(format::treeTypeOf(options.indexData ? options.indexData->fileType : format::KeyedTable));
    h[hdr::BlockSizeKiB] = static_cast<std::uint8_t>(options.blockSizeKiB);
    format::put2(&h[hdr::IndexRoot], 1);
    format::put2(&h[hdr::NumFields], static_cast<unsigned>(n));
    format::put4(&h[hdr::Encryption1], checksum);
    h[hdr::SortOrder] = sortOrder.code;
    // The index's counter goes with the table's header counter, 2 in a new table.
    h[hdr::IndexChangeCount] = static_cast<std::uint8_t>(format::index::changeCount(2, sortOrder.code));
    h[hdr::Version] = static_cast<std::uint8_t>(version);
    if (hdr::hasDataExtension(version))
        format::put2(&h[hdr::RealHeaderSize], static_cast<unsigned>(used));
    const std::string tableName = dbPath.filename().string().substr(0, hdr::tableNameLength(version) - 1);
    std::memcpy(&h[hdr::FixedPartSize + 2 * static_cast<std::size_t>(n) + 4], tableName.data(), tableName.size());
    FileSystem& fs = FileSystem::current();
    const int px = fs.open(format::treePath(dbPath), true);
    try {
        fs.writeAt(px, 0, h);
    } catch (...) {
        fs.close(px);
        throw;
    }
    fs.close(px);
    const auto password = [this]() -> std::optional<std::string> { return options.password; };
    auto table = Table::open(dbPath, password, true, options.indexData.has_value());
    table->begin();
    table->rebuildIndex();
    table->commit();
}

TableWriter::TableWriter(const std::filesystem::path& dbFile, std::vector<FieldSpec> fields, WriterOptions options)
    : impl_(std::make_unique<Impl>())
{
    Impl& w = *impl_;
    w.dbPath = dbFile;
    w.options = std::move(options);
    w.validate(fields);
    w.layoutHeader();
    if (w.options.password)
        w.checksum = cipher::passwordChecksum(*w.options.password);

    // A table left behind under the same name must not lend the new one its BLOBs or index.
    std::error_code ec;
    std::filesystem::remove(dbFile, ec);
    removeCompanion(dbFile, ".mb");
    if (!w.options.indexData)
        removeCompanion(dbFile, ".px");
    if (std::any_of(w.fields.begin(), w.fields.end(), [](const Field& f) { return f.isBlob(); }))
        w.mbPath = format::companionPath(dbFile, ".MB");
    w.open();
}

TableWriter::~TableWriter()
{
    try {
        finish();
    } catch (const EngineError&) {
        // A destructor cannot report; callers that care call finish() themselves.
    }
}

void TableWriter::append(const std::vector<Value>& values)
{
    Impl& w = *impl_;
    if (w.finished)
        w.fail("die Tabelle ist schon abgeschlossen");
    w.encodeRecord(values);
    w.place();
}

void TableWriter::finish()
{
    impl_->finish();
}

} // namespace orvane::engine
