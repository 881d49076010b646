/*
 * Creates a table file from scratch, with its BLOB file and primary index where needed, by taking
 * records one after another and writing the header last. The constructor checks the field specs,
 * fixes the record and header sizes, clears old files and opens a transaction on a block store.
 * For each record, a buffer is filled first, which may send BLOBs to the .MB, and is then copied
 * into the last data block. finish() builds the header from the counters gathered on the way,
 * commits, closes the store and, for a keyed table, reopens the result as an ordinary table to
 * fill the index.
 */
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
#include "engine/format/HeaderView.h"
#include "engine/format/SortOrder.h"
#include "engine/table/Table.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <limits>
#include <span>
#include <unistd.h>
#include <utility>

namespace orvane::engine {
namespace {

namespace fs = std::filesystem;
namespace hdr = format::header;

// Both limits are compared with std::string::size(), so they count bytes.
constexpr int MaxFieldName = 25;
constexpr int MaxPasswordLength = 255;
// The header change counter of a freshly created table, which its .PX's counter goes with.
constexpr int NewHeaderChangeCount = 2;

// Field types each table level knows: 3.x has A N $ D S, 4.x adds the BLOB types, 5.x the rest.
bool availableAtVersion(FieldType type, int versionByte)
{
    // Version bytes 3 and 4 accept just the first group: a Memo passes from 5 on, a Logical from
    // 10 on. Unknown types would fall into the default case too, which is why validate() rejects
    // them beforehand.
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
    // spec.size is ignored for the fixed types. For the others it comes back unchecked and as an
    // int, so that validate() can still see a value outside 0..255 before narrowing it to a byte.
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
    // The local fs hides the namespace alias of the same name within this function.
    FileSystem& fs = FileSystem::current();
    fs.close(fs.open(path, true));
}

// Removes `dbFile`'s companion with extension `ext` in every spelling of its name: readers find
// companions whatever their case, so a stale one would be taken for the new table's.
void removeCompanion(const fs::path& dbFile, const std::string& ext)
{
    const std::string name = dbFile.stem().string() + ext;
    // Each search yields one match, so the loop goes on until no spelling is left.
    while (const auto found = findIgnoringCase(dbFile.parent_path(), name)) {
        std::error_code ec;
        // A file that stays behind has to end the loop with an exception: the next search would
        // find it again, without end.
        if (!fs::remove(*found, ec))
            throw EngineError(ErrorKind::Io, found->string() + ": alte Datei kann nicht entfernt werden");
    }
}

} // namespace

// The sizes are settled by validate() and layoutHeader() before any file is touched and stay fixed
// afterwards; the block and record counters, the record buffer and lastAutoInc change as records
// arrive.
struct TableWriter::Impl {
    fs::path dbPath;
    fs::path mbPath;
    // Filled by validate() with byte offsets into the record; the order is that of the specs, and
    // the first keyFields entries form the key.
    std::vector<Field> fields;
    WriterOptions options;
    // options.languageDriver as the header writes it; its ID views options' string.
    std::optional<format::SortOrder> languageDriver;
    int recordSize = 0;
    // Must be known before the first record, because the data blocks lie behind the header
    // although the header itself is written last.
    int headerSize = 0;
    int blockSize = 0;
    int capacity = 0; // records per data block
    // Stays 0 when no password is given; it goes to the block store and into both headers.
    std::uint32_t checksum = 0;
    bool hasAutoInc = false;
    std::int32_t lastAutoInc = 0;

    // The new files, written through a block store like every table; its journal lets a
    // crash leave empty files rather than half a table.
    std::shared_ptr<BlockStore> store;
    int db = -1;
    // Null when the table has no BLOB field. The code that writes through it does so just for
    // fields whose isBlob() holds, the same test by which the constructor decides on an .MB.
    std::unique_ptr<BlobFile> blobs;
    bool finished = false;

    // Data blocks are numbered 1.. in file and chain order; the last one is being filled.
    int blockNumber = 0;
    // Records in the block being filled, not in the table; starts again at 0 with each new block.
    int blockRecords = 0;
    std::uint32_t records = 0;
    std::vector<std::uint8_t> record;

    void validate(const std::vector<FieldSpec>& specs);
    void layoutHeader();
    std::vector<std::uint8_t> buildHeader() const;
    void putDescriptors(std::uint8_t* at, std::size_t count) const;
    void putTableName(std::uint8_t* at) const;
    [[noreturn]] void fail(const std::string& message) const { throw EngineError(ErrorKind::InvalidValue, dbPath.string() + ": " + message); }

    void open();
    const format::SortOrder& sortOrder() const;
    void encodeRecord(const std::vector<Value>& values);
    void noteAutoIncrement(const Field& field, std::span<const std::uint8_t> bytes);
    void place();
    void finish();
    void writeIndex();
};

// Turns the specs into fields with offsets and derives the record size, block size and block
// capacity. It runs before old files are removed, so a refused spec leaves an existing table as it
// was.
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
    // buildHeader() relies on this check: it takes ids.front() and one ID for each field without
    // testing again. The IDs are stored in the part of the header that exists when
    // hasDataExtension() holds, hence the condition on the version.
    if (options.indexData && (!format::isIndexData(options.indexData->fileType) || !format::header::hasDataExtension(version)
                              || options.indexData->fieldIds.size() != specs.size() || options.keyFields < 1))
        fail("ungültige Angaben für die Datei eines Sekundärindex");
    // An empty password is refused rather than taken as none; an unencrypted table is asked for by
    // leaving the option unset.
    if (options.password && (options.password->empty() || options.password->size() > MaxPasswordLength))
        fail("das Paßwort muß 1 bis 255 Zeichen lang sein");

    // Fields lie end to end without padding. An Alpha of 10 bytes, a Short and a Number get the
    // offsets 0, 10 and 12, and the record size becomes 20.
    int offset = 0;
    for (std::size_t i = 0; i < specs.size(); ++i) {
        const FieldSpec& spec = specs[i];
        const std::string named = "Feld \"" + spec.name + "\": ";
        if (spec.name.empty() || spec.name.size() > MaxFieldName || spec.name.find('\0') != std::string::npos)
            fail(named + "der Name muß 1 bis 25 Zeichen lang sein");
        if (!isKnownFieldType(static_cast<std::uint8_t>(spec.type)))
            fail(named + "unbekannter Feldtyp");
        // An index's Tup No is a Long in every version.
        if (!availableAtVersion(spec.type, version) && !options.indexData)
            fail(named + "Feldtyp " + typeLetter(static_cast<std::uint8_t>(spec.type))
                 + " gibt es in dieser Tabellenversion nicht");
        const int descriptor = descriptorByte(spec);
        // The range test comes before the cast, which would otherwise wrap: a size of 300 would
        // turn into 44 and pass. Out of range gives 0, which the next check refuses along with
        // sizes that fieldByteSize() rejects.
        const int size = descriptor >= 0 && descriptor <= 255
                             ? fieldByteSize(spec.type, static_cast<std::uint8_t>(descriptor)) : 0;
        if (size == 0 || (isBlob(spec.type) && size > 250))
            fail(named + "Größe " + std::to_string(spec.size) + " ist nicht möglich");
        // The key consists of the leading fields, so the position alone tells whether a field
        // belongs to it.
        if (static_cast<int>(i) < options.keyFields && isBlob(spec.type))
            fail(named + "ein BLOB-Feld kann nicht zum Schlüssel gehören");
        fields.push_back(Field{spec.name, spec.type, static_cast<std::uint8_t>(descriptor), size, offset});
        offset += size;
        hasAutoInc = hasAutoInc || spec.type == FieldType::AutoInc;
    }
    recordSize = offset;
    blockSize = options.blockSizeKiB * 1024;
    capacity = format::block::capacity(blockSize, recordSize);
    // At least one record must fit into a block, because place() starts a new block when the last
    // is full and then writes without looking at the space again.
    if (recordSize > std::numeric_limits<std::uint16_t>::max() || capacity < 1)
        fail("ein Datensatz von " + std::to_string(recordSize) + " Bytes paßt in keinen Block");
}

// Computes the header size: the fixed part, the descriptors, the name area and, for 4.x and
// later, field IDs and the sort-order ID. 3.x tables store their exact header size, later ones
// round up to 2 KiB as the engines do.
void TableWriter::Impl::layoutHeader()
{
    const int version = options.versionByte;
    const std::size_t n = fields.size();
    // This sum must match what buildHeader() writes, part for part: the bytes are allocated from
    // it and filled by memcpy. A part added in one place has to be added in the other as well.
    std::size_t size = hdr::tableNameAt(hdr::descriptorsAt(version), n, false) + hdr::tableNameLength(version);
    for (const Field& f : fields)
        size += f.name.size() + 1;
    if (hdr::hasDataExtension(version)) {
        // The 1 is the NUL that ends the sort-order ID; the field names above and the index name
        // below are counted with theirs in the same way.
        size += hdr::FieldIdSize * n + sortOrder().id.size() + 1;
        if (options.indexData)
            size += options.indexData->name.size() + 1;
        size = hdr::roundedSize(size);
    } else if (version == 4) {
        size += hdr::Version35Tail;
    }
    // 65535 is the largest size accepted. The test comes after the rounding, since it is the
    // rounded size that gets stored.
    if (size > std::numeric_limits<std::uint16_t>::max())
        fail("der Tabellenkopf wird zu groß");
    headerSize = static_cast<int>(size);
}

// The descriptors of the first `count` fields.
void TableWriter::Impl::putDescriptors(std::uint8_t* at, std::size_t count) const
{
    namespace d = hdr::descriptor;
    for (std::size_t i = 0; i < count; ++i, at += d::Bytes) {
        at[d::Type] = static_cast<std::uint8_t>(fields[i].type);
        at[d::Size] = fields[i].descriptorSize;
    }
}

// The file's own name, as much as the field holds with its NUL. The pointers before it are the
// original engine's memory: zero in a new file.
void TableWriter::Impl::putTableName(std::uint8_t* at) const
{
    // One byte less than the area is copied, so that its last byte stays zero and ends the name.
    // This needs a zeroed buffer, which both callers pass.
    const std::string name = dbPath.filename().string().substr(0, format::header::tableNameLength(options.versionByte) - 1);
    std::memcpy(at, name.data(), name.size());
}

// Call it after the last record has been placed: the number of blocks, the number of records and
// the autoincrement value are read from the running counters.
std::vector<std::uint8_t> TableWriter::Impl::buildHeader() const
{
    const int version = options.versionByte;
    const bool extension = hdr::hasDataExtension(version);
    const std::size_t n = fields.size();
    const format::SortOrder& sortOrder = this->sortOrder();
    const int usedBlocks = blockNumber;

    // Zeroed because later steps copy names without their NULs and skip one byte for each; parts
    // that are not set explicitly, such as the tail reserved for version 4, also stay zero.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(headerSize), 0);
    format::HeaderBytes h(bytes);
    h.setRecordSize(recordSize);
    h.setHeaderSize(headerSize);
    h.setFileType(options.indexData ? options.indexData->fileType : options.keyFields > 0 ? format::KeyedTable : format::UnkeyedTable);
    h.setBlockSizeKiB(options.blockSizeKiB);
    h.setRecords(records);
    h.setUsedBlocks(usedBlocks);
    // A new table has no free blocks, so used, total and highest block agree. With three blocks
    // the chain runs from 1 to 3; an empty table has 0 for both ends.
    h.setTotalBlocks(usedBlocks);
    h.setMaxBlocks(usedBlocks);
    h.setFirstBlock(usedBlocks > 0 ? 1 : 0);
    h.setLastBlock(usedBlocks);
    h.setNumFields(static_cast<int>(n));
    h.setKeyFields(options.keyFields);
    h.setPasswordChecksum(checksum, extension);
    h.setSortOrder(sortOrder.code);
    h.setHeaderChangeCount(NewHeaderChangeCount);
    h.setDataChangeCount(options.indexData ? options.indexData->dataChangeCount : 1);
    if (options.indexData) {
        namespace sec = format::secondary;
        const std::vector<unsigned>& ids = options.indexData->fieldIds;
        // The direction flag shares the word with the field number and is masked out here; the
        // full words are stored further down as field IDs.
        h.setIndexFieldNumber(static_cast<int>(ids.front() & ~sec::DescendingField));
        h.setIndexChangeCount(sec::IndexChangeCount);
        // One descending field is enough to mark the whole index as descending.
        if (version >= 12)
            h.setIndexDirection(std::any_of(ids.begin(), ids.end(), [](unsigned id) { return (id & sec::DescendingField) != 0; })
                                    ? sec::Descending : sec::Ascending);
    }
    h.setVersion(version);
    h.setTableMark(hdr::TableMarkValue);
    // The larger value wins: if the highest number in the records is 7, an option of 20 stores 20,
    // and an option of 3 stores 7.
    if (hasAutoInc)
        h.setAutoIncrement(std::max(lastAutoInc, options.autoIncrement));

    std::uint8_t* p = bytes.data();
    putDescriptors(p + hdr::descriptorsAt(version), n);
    // From here on pos walks through the variable areas in the order in which layoutHeader()
    // counted them.
    std::size_t pos = hdr::tableNameAt(hdr::descriptorsAt(version), n, false);
    putTableName(p + pos);
    pos += hdr::tableNameLength(version);
    for (const Field& f : fields) {
        std::memcpy(p + pos, f.name.data(), f.name.size());
        pos += f.name.size() + 1;
    }

    if (extension) {
        h.setExtensionFlag(hdr::ExtensionFlagValue);
        h.setVersionWord(hdr::versionWord(version));
        h.setVersionWordCopy(hdr::versionWord(version));
        h.setUpdateTime(static_cast<std::uint32_t>(std::time(nullptr)));
        // Fields of a table are numbered from 1, so four fields take the IDs 1 to 4 and the next
        // one free is 5.
        h.setNextFieldId(static_cast<int>(n) + 1);
        h.setFieldIdsAt(pos);
        for (std::size_t i = 0; i < n; ++i, pos += hdr::FieldIdSize)
            format::put2(p + pos, options.indexData ? options.indexData->fieldIds[i] : static_cast<unsigned>(i + 1));
        h.setCodePage(options.codePage);
        h.setExtensionMark(hdr::ExtensionMarkValue);
        h.setSortOrderIdAt(pos);
        std::memcpy(p + pos, sortOrder.id.data(), sortOrder.id.size());
        pos += sortOrder.id.size() + 1;
        if (options.indexData) {
            const std::string& name = options.indexData->name;
            std::memcpy(p + pos, name.data(), name.size());
            pos += name.size() + 1;
        }
        // pos now stands behind the last byte in use, so this is the length before rounding,
        // whereas headerSize holds the rounded one.
        h.setRealHeaderSize(static_cast<int>(pos));
    }
    return bytes;
}

// Creates the files and begins the one transaction that lasts until finish() commits it. The
// checksum, headerSize and blockSize must be final by now, as the store is set up with them.
void TableWriter::Impl::open()
{
    createEmpty(dbPath);
    store = std::make_shared<BlockStore>(dbPath, checksum);
    db = store->attach({dbPath, headerSize, blockSize, BlockStore::Cipher::DataBlocks});
    // An empty mbPath means that there is no BLOB field.
    if (!mbPath.empty()) {
        createEmpty(mbPath);
        const int mb = store->attach({mbPath, static_cast<int>(format::mb::Unit), static_cast<int>(format::mb::Unit),
                                      BlockStore::Cipher::BlobChunks});
        blobs = std::make_unique<BlobFile>(store, mb);
        store->begin();
        // The header block of a new .MB, with the constants every real one carries.
        namespace m = format::mb;
        // Block 0 of an attached file is its header; finish() uses the same number for the table's
        // own.
        std::uint8_t* head = store->modify(mb, 0);
        format::put2(head + m::Units, 1);
        format::put2(head + m::ModCounter, 1);
        std::memcpy(head + m::Signature, m::SignatureBytes, sizeof m::SignatureBytes);
        format::put2(head + m::BaseBlockSize, static_cast<unsigned>(m::Unit));
        format::put2(head + m::SubBlockSize, static_cast<unsigned>(m::Unit));
        head[m::ChunkSize] = m::ChunkBytes;
        format::put2(head + m::SlotsPerBlock, m::Slots);
        format::put2(head + m::SmallBlobThreshold, static_cast<unsigned>(m::SmallBlobLimit));
        format::put2(head + m::Signature2, m::Signature2Value);
    } else {
        store->begin();
    }
}

const format::SortOrder& TableWriter::Impl::sortOrder() const
{
    // Without a given driver the code page decides.
    if (!languageDriver)
        return format::sortOrderForCodePage(options.codePage);
    return *languageDriver;
}

// Fills the record buffer from typed values in two passes. A value refused in the first pass
// leaves the .MB, the counters and the blocks untouched, since place() runs after this function
// returns.
void TableWriter::Impl::encodeRecord(const std::vector<Value>& values)
{
    if (values.size() != fields.size())
        fail("Datensatz " + std::to_string(records + 1) + " hat " + std::to_string(values.size()) + " statt "
             + std::to_string(fields.size()) + " Werte");
    // Clears what the previous record left in the buffer.
    record.assign(static_cast<std::size_t>(recordSize), 0);
    auto out = [&](const Field& f) {
        return std::span<std::uint8_t>(record.data() + f.offset, static_cast<std::size_t>(f.size));
    };
    // Every value is checked before the first BLOB goes to the .MB, so that a rejected record
    // leaves nothing behind.
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const Field& f = fields[i];
        if (f.isBlob()) {
            // Called for its checks alone; the content is fetched again in the second pass, when
            // it is written.
            blobContent(f, values[i]);
            continue;
        }
        encodeValue(f, values[i], out(f));
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const Field& f = fields[i];
        // The counter is raised in the second pass so that a record refused in the first does not
        // move it. A blank holds no integer and leaves it alone; the values 3, 9 and 5 leave it at
        // 9.
        if (f.isBlob())
            blobs->write(f, blobContent(f, values[i]), out(f));
        else if (const auto* v = std::get_if<std::int32_t>(&values[i]); v && f.type == FieldType::AutoInc)
            lastAutoInc = std::max(lastAutoInc, *v);
    }
}

// Does for raw record bytes what encodeRecord() does for values: the field is decoded, and a
// number larger than the highest so far replaces it.
void TableWriter::Impl::noteAutoIncrement(const Field& field, std::span<const std::uint8_t> bytes)
{
    try {
        const Value value = decodeValue(field, bytes);
        if (const auto* v = std::get_if<std::int32_t>(&value))
            lastAutoInc = std::max(lastAutoInc, *v);
    } catch (const EngineError&) {
        // Bytes that are no number raise no counter.
    }
}

// Puts the encoded record at the end of the last block, or of a new block linked after it.
void TableWriter::Impl::place()
{
    namespace blk = format::block;
    // Without the test for 0 the first record would go into block 0, the header. With a capacity
    // of 40, record 41 opens block 2 and record 81 block 3.
    if (blockNumber == 0 || blockRecords == capacity) {
        if (blockNumber == blk::MaxNumber)
            fail("die Tabelle hat keinen Platz für weitere Blöcke");
        ++blockNumber;
        blockRecords = 0;
        std::uint8_t* fresh = store->modify(db, blockNumber);
        std::memset(fresh, 0, static_cast<std::size_t>(blockSize));
        // The first block gets 0 here, which marks the start of the chain.
        format::put2(fresh + blk::Prev, static_cast<unsigned>(blockNumber - 1));
        // The forward link can be set only now that the next block exists; the last block keeps
        // the zero from its memset.
        if (blockNumber > 1)
            format::put2(store->modify(db, blockNumber - 1) + blk::Next, static_cast<unsigned>(blockNumber));
    }
    std::uint8_t* p = store->modify(db, blockNumber);
    // Records lie side by side behind the block header: with 20 bytes each, the third starts 40
    // bytes after it.
    std::memcpy(p + blk::HeaderSize + static_cast<std::size_t>(blockRecords) * static_cast<std::size_t>(recordSize), record.data(), record.size());
    ++blockRecords;
    ++records;
    // Brought up to date with each record, so the block's own fill mark matches its content
    // whenever it is written out.
    format::put2(p + blk::AddDataSize, static_cast<std::uint16_t>(blk::addDataSizeFor(blockRecords, recordSize)));
    // Comes last, after the final use of p, because it may move changed blocks out of memory.
    store->spillIfLarge();
}

void TableWriter::Impl::finish()
{
    if (finished)
        return;
    // Set before the work starts: if a step below throws, the destructor's call returns at once
    // instead of trying again on a half-closed writer.
    finished = true;
    const std::vector<std::uint8_t> header = buildHeader();
    // The header joins the same transaction as the data blocks and BLOBs, so one commit covers
    // them all.
    std::memcpy(store->modify(db, 0), header.data(), header.size());
    store->commit();
    // The BLOB file shares ownership of the store, so both references must go before writeIndex()
    // opens the table anew.
    store.reset();
    blobs.reset();
    if (options.keyFields > 0)
        writeIndex();
}

// The primary index: an empty one written here, then filled from the finished table by the
// same code that keeps it up to date when records change.
void TableWriter::Impl::writeIndex()
{
    const int version = options.versionByte;
    const auto n = static_cast<std::size_t>(options.keyFields);
    const format::SortOrder& sortOrder = this->sortOrder();
    // The index header has its descriptors directly after the fixed part in every version, unlike
    // the table's, whose place depends on the version.
    const std::size_t name = hdr::tableNameAt(hdr::FixedPartSize, n, true);
    const std::size_t used = name + hdr::tableNameLength(version);
    const std::size_t size = hdr::hasDataExtension(version) ? hdr::roundedSize(used) : used;
    std::vector<std::uint8_t> bytes(size, 0);
    format::HeaderBytes h(bytes);
    int keyBytes = 0;
    for (std::size_t i = 0; i < n; ++i)
        keyBytes += fields[i].size;
    // An index entry is the key plus a trailer: key fields of 10 and 4 bytes give 14 plus
    // TrailerSize.
    h.setRecordSize(keyBytes + format::index::TrailerSize);
    h.setHeaderSize(static_cast<int>(size));
    h.setFileType(format::treeTypeOf(options.indexData ? options.indexData->fileType : format::KeyedTable));
    h.setBlockSizeKiB(options.blockSizeKiB);
    h.setIndexRoot(1);
    h.setNumFields(static_cast<int>(n));
    h.setPasswordChecksum(checksum, false);
    h.setSortOrder(sortOrder.code);
    // Derived from the same constant that buildHeader() stores in the table, so that the two
    // counters fit together; change them together.
    h.setIndexChangeCount(format::index::changeCount(NewHeaderChangeCount, sortOrder.code));
    h.setVersion(version);
    if (hdr::hasDataExtension(version))
        h.setRealHeaderSize(static_cast<int>(used));
    putDescriptors(bytes.data() + hdr::FixedPartSize, n);
    putTableName(bytes.data() + name);
    FileSystem& fs = FileSystem::current();
    const int px = fs.open(format::treePath(dbPath), true);
    // The descriptor is closed on failure as well, and the error goes on to the caller.
    try {
        fs.writeAt(px, 0, bytes);
    } catch (...) {
        fs.close(px);
        throw;
    }
    fs.close(px);
    // Table::open() asks for the password through a callback; with none set, it gets an empty
    // optional.
    const auto password = [this]() -> std::optional<std::string> { return options.password; };
    auto table = Table::open(dbPath, password, true, options.indexData.has_value());
    // This is a second transaction, separate from the one that wrote the table: the table is
    // already committed when the index is filled.
    table->begin();
    table->rebuildIndex();
    table->commit();
}

TableWriter::TableWriter(const std::filesystem::path& dbFile, std::vector<FieldSpec> fields, WriterOptions options)
    : impl_(std::make_unique<Impl>())
{
    // dbPath comes first because fail() puts it in front of its messages.
    Impl& w = *impl_;
    w.dbPath = dbFile;
    w.options = std::move(options);
    // Built from w.options after the move, not from the parameter: the ID refers to the string's
    // storage, so it has to be the copy that lives as long as the writer.
    if (const auto& driver = w.options.languageDriver)
        w.languageDriver = format::SortOrder{driver->code, driver->id, w.options.codePage};
    w.validate(fields);
    w.layoutHeader();
    if (w.options.password)
        w.checksum = cipher::passwordChecksum(*w.options.password);

    // A table left behind under the same name must not lend the new one its BLOBs or index.
    std::error_code ec;
    // The overload with an error code is used because a missing file is the normal case here and
    // must not throw.
    std::filesystem::remove(dbFile, ec);
    if (!w.options.indexData) // an index's data file shares its table's name, and so the table's .MB
        removeCompanion(dbFile, ".mb");
    removeCompanion(dbFile, format::treePath(dbFile).extension().string()); // .PX, or an index's .Ynn
    if (std::any_of(w.fields.begin(), w.fields.end(), [](const Field& f) { return f.isBlob(); }))
        w.mbPath = format::companionPath(dbFile, ".MB");
    w.open();
}

TableWriter::~TableWriter()
{
    // Leaving scope completes the table even after append() has refused a record; the records
    // accepted before then make up its content.
    try {
        finish();
    } catch (const EngineError&) {
        // A destructor cannot report; callers that care call finish() themselves.
    }
}

// Records are stored in the order of the calls. Nothing here sorts or compares them, so for a
// keyed table the caller must supply them in key order.
void TableWriter::append(const std::vector<Value>& values)
{
    Impl& w = *impl_;
    if (w.finished)
        w.fail("die Tabelle ist schon abgeschlossen");
    w.encodeRecord(values);
    w.place();
}

void TableWriter::appendRecord(std::span<const std::uint8_t> bytes, const std::vector<std::span<const std::uint8_t>>& blobs)
{
    Impl& w = *impl_;
    if (w.finished)
        w.fail("die Tabelle ist schon abgeschlossen");
    const auto blobFields = static_cast<std::size_t>(std::count_if(w.fields.begin(), w.fields.end(), [](const Field& f) { return f.isBlob(); }));
    // Both counts must match exactly, since the loop below takes one entry of blobs for each BLOB
    // field without checking the index.
    if (bytes.size() != static_cast<std::size_t>(w.recordSize) || blobs.size() != blobFields)
        w.fail("Datensatz " + std::to_string(w.records + 1) + " hat nicht die Form der Tabelle");
    // Checked before the first BLOB goes to the .MB, as append() does.
    for (const std::span<const std::uint8_t> blob : blobs)
        if (blob.size() > format::mb::MaxBlobLength)
            w.fail("Datensatz " + std::to_string(w.records + 1) + ": BLOB zu groß");
    // Works on a copy, because writing a BLOB changes the field's bytes within the record.
    w.record.assign(bytes.begin(), bytes.end());
    std::size_t blob = 0;
    for (const Field& f : w.fields) {
        const std::span<std::uint8_t> out(w.record.data() + f.offset, static_cast<std::size_t>(f.size));
        // The index moves on at BLOB fields alone: for the fields Long, Memo, Alpha and Graphic,
        // blobs[0] belongs to the Memo and blobs[1] to the Graphic.
        if (f.isBlob())
            w.blobs->write(f, blobs[blob++], out);
        else if (f.type == FieldType::AutoInc)
            w.noteAutoIncrement(f, out);
    }
    w.place();
}

// Call this explicitly to learn of errors, which the destructor swallows. A second call does
// nothing, and appending afterwards is refused.
void TableWriter::finish()
{
    impl_->finish();
}

} // namespace orvane::engine
