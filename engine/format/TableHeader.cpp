#include "engine/format/TableHeader.h"

#include "engine/EngineError.h"
#include "engine/format/Format.h"


namespace orvane::engine {
namespace {

namespace hdr = format::header;
constexpr std::size_t FixedPartSize = hdr::FixedPartSize;
constexpr std::uint32_t EncryptionMarker = hdr::EncryptionMarker;

struct Reader {
    std::span<const std::uint8_t> bytes;
    const std::string& fileName;

    [[noreturn]] void fail(const std::string& what) const { throw EngineError(ErrorKind::NotATable, fileName + ": " + what); }

    void need(std::size_t end) const
    {
        if (end > bytes.size())
            fail("Dateikopf unvollständig");
    }
    std::uint8_t u8(std::size_t at) const
    {
        need(at + 1);
        return bytes[at];
    }
    std::uint16_t u16(std::size_t at) const
    {
        need(at + 2);
        return format::get2(bytes.data() + at);
    }
    std::uint32_t u32(std::size_t at) const
    {
        need(at + 4);
        return format::get4(bytes.data() + at);
    }
};

} // namespace

int TableHeader::fileVersion() const
{
    if (versionByte <= 3)
        return 30;
    if (versionByte == 4)
        return 35;
    if (versionByte <= 9)
        return 40;
    if (versionByte <= 11)
        return 50;
    return 70;
}

TableHeader TableHeader::parse(std::span<const std::uint8_t> bytes, const std::string& fileName)
{
    const Reader r{bytes, fileName};
    if (bytes.size() < FixedPartSize) {
        // Too short to hold even the fixed part: a stray file, or a header cut off.
        if (bytes.size() < 6 || bytes[4] > 8)
            r.fail("keine Paradox-Tabelle");
        r.fail("Dateikopf unvollständig");
    }

    TableHeader h;
    h.recordSize = r.u16(hdr::RecordSize);
    h.headerSize = r.u16(hdr::HeaderSize);
    h.fileType = r.u8(hdr::FileType);
    const int blockKiB = r.u8(hdr::BlockSizeKiB);
    h.numRecords = r.u32(hdr::Records);
    h.usedBlocks = r.u16(hdr::UsedBlocks);
    h.totalBlocks = r.u16(hdr::TotalBlocks);
    h.firstBlock = r.u16(hdr::FirstBlock);
    h.lastBlock = r.u16(hdr::LastBlock);
    h.numFields = r.u16(hdr::NumFields);
    h.keyFields = r.u16(hdr::KeyFields);
    const std::uint32_t encryption1 = r.u32(hdr::Encryption1);
    h.sortOrder = r.u8(hdr::SortOrder);
    h.versionByte = r.u8(hdr::Version);
    h.autoIncrement = static_cast<std::int32_t>(r.u32(hdr::AutoIncrement));
    h.firstFreeBlock = r.u16(hdr::FirstFreeBlock);

    if (h.fileType > 8 || blockKiB < 1 || blockKiB > 32 || h.recordSize == 0 || h.headerSize < static_cast<int>(FixedPartSize))
        r.fail("keine Paradox-Tabelle");
    if (!format::holdsRecords(h.fileType))
        r.fail("Indexdatei, keine Tabelle");
    if (h.versionByte < 3 || h.versionByte > 12)
        r.fail("unbekannte Version (Kennung " + std::to_string(h.versionByte) + ")");
    if (h.numFields < 1 || h.numFields > 255 || h.keyFields > h.numFields)
        r.fail("ungültige Feldanzahl");
    if (static_cast<std::size_t>(h.headerSize) > bytes.size())
        r.fail("Dateikopf unvollständig");
    h.blockSize = blockKiB * 1024;

    const bool hasExtension = hdr::hasDataExtension(h.versionByte);
    std::size_t at = hasExtension ? hdr::ExtensionEnd : FixedPartSize;
    if (hasExtension) {
        h.codePage = r.u16(hdr::CodePage);
        h.checksum = encryption1 == EncryptionMarker ? r.u32(hdr::Encryption2) : encryption1;
    } else {
        h.checksum = encryption1;
    }

    // Everything below must lie inside the header proper.
    const Reader inHeader{bytes.first(static_cast<std::size_t>(h.headerSize)), fileName};
    const int n = h.numFields;
    h.fields.resize(static_cast<std::size_t>(n));
    int offset = 0;
    for (int i = 0; i < n; ++i) {
        Field& f = h.fields[static_cast<std::size_t>(i)];
        const std::uint8_t code = inHeader.u8(at + 2 * static_cast<std::size_t>(i));
        f.descriptorSize = inHeader.u8(at + 2 * static_cast<std::size_t>(i) + 1);
        if (!isKnownFieldType(code))
            r.fail("unbekannter Feldtyp " + std::to_string(code) + " in Feld " + std::to_string(i + 1));
        f.type = static_cast<FieldType>(code);
        f.size = fieldByteSize(f.type, f.descriptorSize);
        if (f.size == 0)
            r.fail("ungültige Feldgröße in Feld " + std::to_string(i + 1));
        f.offset = offset;
        offset += f.size;
    }
    if (offset != h.recordSize)
        r.fail("Feldgrößen passen nicht zur Satzlänge");

    // Descriptors, a name pointer, one pointer per field name, then the table name.
    const std::size_t tableNameLength = hdr::tableNameLength(h.versionByte);
    at += 2 * static_cast<std::size_t>(n) + 4 + 4 * static_cast<std::size_t>(n) + tableNameLength;
    for (Field& f : h.fields) {
        std::size_t end = at;
        while (inHeader.u8(end) != 0)
            ++end;
        f.name.assign(reinterpret_cast<const char*>(bytes.data() + at), end - at);
        at = end + 1;
    }
    if (hasExtension) {
        const std::size_t idAt = FixedPartSize + r.u16(hdr::SortOrderId);
        for (std::size_t end = idAt; end < static_cast<std::size_t>(h.headerSize) && bytes[end] != 0; ++end)
            h.sortOrderId += static_cast<char>(bytes[end]);
    }
    return h;
}

} // namespace orvane::engine
