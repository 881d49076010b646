#include "engine/TableWriter.h"

#include "engine/Cipher.h"
#include "engine/EngineError.h"
#include "engine/Field.h"
#include "engine/File.h"
#include "engine/Format.h"
#include "engine/Table.h"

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

// .MB geometry: every block is a multiple of 4 KiB; small BLOBs share a sub-allocated block of
// 64 slots whose data area is made of 16-byte chunks 21..255.
constexpr std::uint64_t MbUnit = 4096;
constexpr int ChunkBytes = 16;
constexpr int FirstDataChunk = 21;
constexpr int ChunksPerBlock = 256;
constexpr int Slots = 64;
constexpr std::uint64_t SmallBlobLimit = 2048;
constexpr int SingleBlobHeader = 9;
constexpr std::uint8_t GraphicTag[4] = {0x01, 0x00, 0x00, 0x01};
constexpr std::uint8_t OleTag[4] = {0x01, 0x00, 0x00, 0x02};

constexpr int MaxFieldName = 25;
constexpr int MaxPasswordLength = 255;

void putU16(std::uint8_t* p, unsigned v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

void putU32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

bool hasDataExtension(int versionByte) { return versionByte >= 5; }
int tableNameLength(int versionByte) { return versionByte == 12 ? 261 : 79; }

// The language driver stored with the table: the sort-order byte and, for 4.x and later, its ID
// string. Each code page gets the driver that real tables of that code page carry.
struct SortOrder {
    std::uint8_t code;
    const char* id;
};

SortOrder sortOrderFor(int codePage)
{
    switch (codePage) {
    case 850: return {0x54, "intl850"};
    case 852: return {0x0D, "czech"};
    case 865: return {0x82, "nordan"};
    case 866: return {0xC0, "cyrr"};
    case 936: return {0x03, "china"};
    case 1250: return {0xDC, "anczech"};
    case 1251: return {0x8F, "ancyrr"};
    case 1252: return {0x4C, "DBWINUS0"};
    case 1254: return {0xD5, "ANTURK"};
    default: return {0x00, "ascii"};
    }
}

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

// A file written by absolute offsets, so that blocks can be placed before the header that
// describes them is known.
class OutputFile {
public:
    explicit OutputFile(fs::path path) : path_(std::move(path))
    {
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd_ < 0)
            throw EngineError(ErrorKind::Io, path_.string() + ": Datei kann nicht angelegt werden");
    }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }

    const fs::path& path() const { return path_; }

    void writeAt(std::uint64_t offset, std::span<const std::uint8_t> data)
    {
        std::size_t done = 0;
        while (done < data.size()) {
            const ssize_t n = ::pwrite(fd_, data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                throw EngineError(ErrorKind::Io, path_.string() + ": Schreibfehler");
            done += static_cast<std::size_t>(n);
        }
    }

    void close()
    {
        const int fd = std::exchange(fd_, -1);
        if (fd >= 0 && ::close(fd) != 0)
            throw EngineError(ErrorKind::Io, path_.string() + ": Schreibfehler");
    }

private:
    fs::path path_;
    int fd_ = -1;
};

// A BLOB as stored: the optional 8-byte Graphic/OLE prefix followed by the caller's payload,
// without copying the payload.
struct StoredBlob {
    std::uint8_t prefix[8]{};
    std::size_t prefixSize{};
    std::span<const std::uint8_t> payload;

    std::uint64_t size() const { return prefixSize + payload.size(); }

    // Copies the first `count` stored bytes to `out`.
    void copyTo(std::uint8_t* out, std::size_t count) const
    {
        const std::size_t head = std::min(count, prefixSize);
        std::memcpy(out, prefix, head);
        if (count > head)
            std::memcpy(out + head, payload.data(), count - head);
    }
};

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

bool isBlobContent(const Value& value)
{
    return isNull(value) || std::holds_alternative<std::vector<std::uint8_t>>(value)
           || std::holds_alternative<std::string>(value);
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

    std::optional<OutputFile> db;
    std::optional<OutputFile> mb;
    bool finished = false;

    // The data block being filled; blocks are numbered 1.. in file and chain order.
    std::vector<std::uint8_t> block;
    int blockNumber = 0;
    int blockRecords = 0;
    std::uint32_t records = 0;
    std::vector<std::uint8_t> record;

    // .MB state: the next free 4 KiB unit, the modification counter, and the open
    // sub-allocated block that small BLOBs are packed into.
    std::uint64_t mbEnd = MbUnit;
    std::uint16_t mbMod = 1;
    std::vector<std::uint8_t> sub;
    std::uint64_t subOffset = 0;
    int subNextSlot = -1;
    int subNextChunk = ChunksPerBlock;

    void validate(const std::vector<FieldSpec>& specs);
    void layoutHeader();
    std::vector<std::uint8_t> buildHeader() const;
    [[noreturn]] void fail(const std::string& message) const { throw EngineError(ErrorKind::InvalidValue, dbPath.string() + ": " + message); }

    void encodeRecord(const std::vector<Value>& values);
    void writeBlob(const Field& field, const Value& value, std::span<std::uint8_t> out);
    std::uint32_t storeSingle(const StoredBlob& blob, std::uint16_t mod);
    std::uint32_t storeSubAllocated(const StoredBlob& blob, std::uint16_t mod);
    void closeSubBlock();
    std::uint16_t nextMod();
    std::uint64_t allocateMb(std::uint64_t bytes);
    void writeMb(std::uint64_t offset, std::vector<std::uint8_t>& bytes);

    void flushBlock(int nextBlock);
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
    int size = (hasDataExtension(version) ? 0x78 : 0x58) + 2 * n + 4 + 4 * n + tableNameLength(version);
    for (const Field& f : fields)
        size += static_cast<int>(f.name.size()) + 1;
    if (hasDataExtension(version)) {
        size += 2 * n + static_cast<int>(std::strlen(sortOrderFor(options.codePage).id)) + 1;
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
    const bool extension = hasDataExtension(version);
    const int n = static_cast<int>(fields.size());
    const SortOrder sortOrder = sortOrderFor(options.codePage);
    const int usedBlocks = blockNumber;

    std::vector<std::uint8_t> h(static_cast<std::size_t>(headerSize), 0);
    std::uint8_t* p = h.data();
    putU16(p + 0x00, static_cast<unsigned>(recordSize));
    putU16(p + 0x02, static_cast<unsigned>(headerSize));
    p[0x04] = options.keyFields > 0 ? 0 : 2;
    p[0x05] = static_cast<std::uint8_t>(options.blockSizeKiB);
    putU32(p + 0x06, records);
    putU16(p + 0x0A, static_cast<unsigned>(usedBlocks));
    putU16(p + 0x0C, static_cast<unsigned>(usedBlocks));
    putU16(p + 0x0E, usedBlocks > 0 ? 1u : 0u);
    putU16(p + 0x10, static_cast<unsigned>(usedBlocks));
    putU16(p + 0x21, static_cast<unsigned>(n));
    putU16(p + 0x23, static_cast<unsigned>(options.keyFields));
    putU32(p + 0x25, extension ? 0xFF00FF00u : checksum);
    p[0x29] = sortOrder.code;
    p[0x2D] = 2; // change counters of a freshly created table
    p[0x2E] = 1;
    p[0x39] = static_cast<std::uint8_t>(version);
    putU16(p + 0x3A, static_cast<unsigned>(usedBlocks));
    p[0x3E] = 0x1F;
    p[0x3F] = 0x0F;
    if (hasAutoInc)
        putU32(p + 0x49, static_cast<std::uint32_t>(lastAutoInc));

    int pos = extension ? 0x78 : 0x58;
    for (const Field& f : fields) {
        p[pos++] = static_cast<std::uint8_t>(f.type);
        p[pos++] = f.descriptorSize;
    }
    pos += 4 + 4 * n; // in-memory pointers of the original engine: zero in a new file
    const std::string tableName = dbPath.filename().string().substr(0, tableNameLength(version) - 1);
    std::memcpy(p + pos, tableName.data(), tableName.size());
    pos += tableNameLength(version);
    for (const Field& f : fields) {
        std::memcpy(p + pos, f.name.data(), f.name.size());
        pos += static_cast<int>(f.name.size()) + 1;
    }

    if (extension) {
        p[0x56] = 0x20;
        putU16(p + 0x58, 0x0100u + static_cast<unsigned>(version));
        putU16(p + 0x5A, 0x0100u + static_cast<unsigned>(version));
        putU32(p + 0x5C, checksum);
        putU32(p + 0x60, static_cast<std::uint32_t>(std::time(nullptr)));
        putU16(p + 0x64, static_cast<unsigned>(n + 1));
        putU16(p + 0x66, static_cast<unsigned>(pos - 0x58));
        for (int i = 1; i <= n; ++i, pos += 2)
            putU16(p + pos, static_cast<unsigned>(i));
        putU16(p + 0x6A, static_cast<unsigned>(options.codePage));
        p[0x6C] = 0x01;
        p[0x6D] = 0x01;
        putU16(p + 0x6E, static_cast<unsigned>(pos - 0x58));
        const std::size_t idLength = std::strlen(sortOrder.id);
        std::memcpy(p + pos, sortOrder.id, idLength);
        pos += static_cast<int>(idLength) + 1;
        putU16(p + 0x51, static_cast<unsigned>(pos));
    }
    return h;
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
            if (!isBlobContent(values[i]))
                throw EngineError(ErrorKind::InvalidValue, "Feld \"" + f.name + "\": Wert passt nicht zum Feldtyp");
            continue;
        }
        encodeValue(f, values[i], out(f));
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const Field& f = fields[i];
        if (f.isBlob())
            writeBlob(f, values[i], out(f));
        else if (const auto* v = std::get_if<std::int32_t>(&values[i]); v && f.type == FieldType::AutoInc)
            lastAutoInc = std::max(lastAutoInc, *v);
    }
}

// Places one BLOB where the engines place it: in the leader when it fits, else in the .MB with
// a copy of its first bytes in the leader.
void TableWriter::Impl::writeBlob(const Field& field, const Value& value, std::span<std::uint8_t> out)
{
    StoredBlob blob;
    if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&value))
        blob.payload = *bytes;
    else if (const auto* text = std::get_if<std::string>(&value))
        blob.payload = std::span(reinterpret_cast<const std::uint8_t*>(text->data()), text->size());
    if (blob.payload.empty()) {
        std::fill(out.begin(), out.end(), std::uint8_t{0});
        return;
    }

    const bool graphic = field.type == FieldType::Graphic;
    if (graphic || field.type == FieldType::Ole) {
        std::memcpy(blob.prefix, graphic ? GraphicTag : OleTag, 4);
        if (blob.payload.size() > 0xFFFFFFFFu - 8)
            throw EngineError(ErrorKind::InvalidValue, "Feld \"" + field.name + "\": BLOB zu groß");
        putU32(blob.prefix + 4, static_cast<std::uint32_t>(blob.payload.size()));
        blob.prefixSize = 8;
    }
    if (blob.size() > 0xFFFFFFFFu)
        throw EngineError(ErrorKind::InvalidValue, "Feld \"" + field.name + "\": BLOB zu groß");
    const auto length = static_cast<std::uint32_t>(blob.size());

    // A Graphic's leader holds image bytes only; other types hold the stored bytes.
    const auto leaderSize = static_cast<std::size_t>(field.blobLeaderSize());
    const std::uint64_t inLeader = graphic ? blob.payload.size() : blob.size();
    BlobInfo info{0, length, 0};
    if (inLeader > leaderSize) {
        info.mod = nextMod();
        info.pointer = length > SmallBlobLimit ? storeSingle(blob, info.mod) : storeSubAllocated(blob, info.mod);
    }
    encodeValue(field, info, out);
    const std::size_t copied = std::min<std::uint64_t>(inLeader, leaderSize);
    if (graphic)
        std::memcpy(out.data(), blob.payload.data(), copied);
    else
        blob.copyTo(out.data(), copied);
}

std::uint16_t TableWriter::Impl::nextMod()
{
    mbMod = mbMod == 0xFFFF ? 1 : static_cast<std::uint16_t>(mbMod + 1);
    return mbMod;
}

// Reserves `bytes` (a multiple of 4 KiB) at the end of the .MB. Record pointers keep the
// offset in 32 bits, which bounds the file at 4 GiB.
std::uint64_t TableWriter::Impl::allocateMb(std::uint64_t bytes)
{
    if (mbEnd + bytes > 0xFFFFF000ull)
        throw EngineError(ErrorKind::InvalidValue, mbPath.string() + ": die BLOB-Datei wird größer als 4 GiB");
    const std::uint64_t offset = mbEnd;
    mbEnd += bytes;
    return offset;
}

void TableWriter::Impl::writeMb(std::uint64_t offset, std::vector<std::uint8_t>& bytes)
{
    if (checksum != 0)
        cipher::encryptBlobChunks(bytes, checksum);
    mb->writeAt(offset, bytes);
}

std::uint32_t TableWriter::Impl::storeSingle(const StoredBlob& blob, std::uint16_t mod)
{
    const std::uint64_t units = (SingleBlobHeader + blob.size() + MbUnit - 1) / MbUnit;
    if (units > 0xFFFF)
        throw EngineError(ErrorKind::InvalidValue, mbPath.string() + ": BLOB zu groß für einen Block");
    const std::uint64_t offset = allocateMb(units * MbUnit);
    std::vector<std::uint8_t> bytes(units * MbUnit, 0);
    bytes[0] = 2;
    putU16(&bytes[1], static_cast<unsigned>(units));
    putU32(&bytes[3], static_cast<std::uint32_t>(blob.size()));
    putU16(&bytes[7], mod);
    blob.copyTo(&bytes[SingleBlobHeader], blob.size());
    writeMb(offset, bytes);
    return static_cast<std::uint32_t>(offset) | 0xFF;
}

// Packs a small BLOB into the open sub-allocated block, slots taken from 63 downwards and data
// chunks from 21 upwards; a block that is out of slots or chunks is written and a new one begun.
std::uint32_t TableWriter::Impl::storeSubAllocated(const StoredBlob& blob, std::uint16_t mod)
{
    const auto length = static_cast<int>(blob.size());
    const int chunks = (length + ChunkBytes - 1) / ChunkBytes;
    if (subNextSlot < 0 || subNextChunk + chunks > ChunksPerBlock) {
        closeSubBlock();
        subOffset = allocateMb(MbUnit);
        sub.assign(MbUnit, 0);
        sub[0] = 3;
        putU16(&sub[1], 1);
        subNextSlot = Slots - 1;
        subNextChunk = FirstDataChunk;
    }
    const int slot = subNextSlot--;
    const int start = subNextChunk;
    subNextChunk += chunks;
    std::uint8_t* entry = &sub[12 + 5 * static_cast<std::size_t>(slot)];
    entry[0] = static_cast<std::uint8_t>(start);
    entry[1] = static_cast<std::uint8_t>(chunks);
    putU16(entry + 2, mod);
    entry[4] = static_cast<std::uint8_t>(length - (chunks - 1) * ChunkBytes);
    blob.copyTo(&sub[static_cast<std::size_t>(start) * ChunkBytes], blob.size());
    return static_cast<std::uint32_t>(subOffset) | static_cast<std::uint32_t>(slot);
}

void TableWriter::Impl::closeSubBlock()
{
    if (sub.empty())
        return;
    writeMb(subOffset, sub);
    sub.clear();
    subNextSlot = -1;
}

// Writes the block being filled, linked to `nextBlock` (0 for the last one).
void TableWriter::Impl::flushBlock(int nextBlock)
{
    putU16(&block[0], static_cast<unsigned>(nextBlock));
    putU16(&block[2], static_cast<unsigned>(blockNumber - 1));
    putU16(&block[4], static_cast<unsigned>((blockRecords - 1) * recordSize));
    if (checksum != 0)
        cipher::encryptDataBlock(block, checksum, blockNumber);
    db->writeAt(static_cast<std::uint64_t>(headerSize) + static_cast<std::uint64_t>(blockNumber - 1) * blockSize, block);
}

void TableWriter::Impl::finish()
{
    if (finished)
        return;
    finished = true;
    if (blockRecords > 0)
        flushBlock(0);
    if (mb) {
        closeSubBlock();
        std::vector<std::uint8_t> head(MbUnit, 0);
        putU16(&head[1], 1);
        putU16(&head[3], mbMod);
        constexpr std::uint8_t constant[5] = {0x82, 0x73, 0x02, 0x00, 0x29};
        std::memcpy(&head[5], constant, sizeof constant);
        putU16(&head[0x0B], 0x1000);
        putU16(&head[0x0D], 0x1000);
        head[0x10] = ChunkBytes;
        putU16(&head[0x11], Slots);
        putU16(&head[0x13], static_cast<unsigned>(SmallBlobLimit));
        putU16(&head[0x29], 0x02A1);
        writeMb(0, head);
        mb->close();
    }
    db->writeAt(0, buildHeader());
    db->close();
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
    const SortOrder sortOrder = sortOrderFor(options.codePage);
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
    h[hdr::FileType] = format::PrimaryIndex;
    h[hdr::BlockSizeKiB] = static_cast<std::uint8_t>(options.blockSizeKiB);
    format::put2(&h[hdr::IndexRoot], 1);
    format::put2(&h[hdr::NumFields], static_cast<unsigned>(n));
    format::put4(&h[hdr::Encryption1], checksum);
    h[hdr::SortOrder] = sortOrder.code;
    // The index's counter follows the table's header counter (2 in a new table), shifted by the
    // sort order with an end-around carry, as every real pair of files has it.
    const unsigned shifted = 2u + sortOrder.code + 2u;
    h[hdr::IndexChangeCount] = static_cast<std::uint8_t>(sortOrder.code == 0 ? 2u : (shifted > 255 ? shifted - 255 : shifted));
    h[hdr::Version] = static_cast<std::uint8_t>(version);
    if (hdr::hasDataExtension(version))
        format::put2(&h[hdr::RealHeaderSize], static_cast<unsigned>(used));
    const std::string tableName = dbPath.filename().string().substr(0, hdr::tableNameLength(version) - 1);
    std::memcpy(&h[hdr::FixedPartSize + 2 * static_cast<std::size_t>(n) + 4], tableName.data(), tableName.size());
    {
        OutputFile px(format::companionPath(dbPath, ".PX"));
        px.writeAt(0, h);
        px.close();
    }
    const auto password = [this]() -> std::optional<std::string> { return options.password; };
    auto table = Table::open(dbPath, password, true);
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
    const bool hasBlobs = std::any_of(w.fields.begin(), w.fields.end(), [](const Field& f) { return f.isBlob(); });
    removeCompanion(dbFile, ".mb");
    removeCompanion(dbFile, ".px");
    w.mbPath = format::companionPath(dbFile, ".MB");

    w.db.emplace(dbFile);
    w.db->writeAt(0, std::vector<std::uint8_t>(static_cast<std::size_t>(w.headerSize), 0));
    if (hasBlobs)
        w.mb.emplace(w.mbPath);
    w.block.assign(static_cast<std::size_t>(w.blockSize), 0);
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
    const bool newBlock = w.blockRecords == w.capacity || w.blockNumber == 0;
    if (newBlock && w.blockNumber == 0xFFFF)
        w.fail("die Tabelle hat keinen Platz für weitere Blöcke");
    w.encodeRecord(values);
    if (newBlock) {
        if (w.blockRecords > 0)
            w.flushBlock(w.blockNumber + 1);
        std::fill(w.block.begin(), w.block.end(), std::uint8_t{0});
        ++w.blockNumber;
        w.blockRecords = 0;
    }
    std::memcpy(&w.block[6 + static_cast<std::size_t>(w.blockRecords) * w.recordSize], w.record.data(), w.record.size());
    ++w.blockRecords;
    ++w.records;
}

void TableWriter::finish()
{
    impl_->finish();
}

} // namespace orvane::engine
