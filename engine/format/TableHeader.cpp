/*
 * Checks and decodes the header of a table file into a TableHeader, or throws an EngineError
 * naming the file. Fixed fields come first through HeaderView, once the buffer is known to hold
 * them; the extension, the field descriptors and the names follow, each located with values
 * checked before. The order of the checks matters, because later steps index the buffer with the
 * header size, version and field count that earlier ones accepted.
 */
#include "engine/format/TableHeader.h"

#include "engine/EngineError.h"
#include "engine/format/Format.h"
#include "engine/format/HeaderView.h"


namespace orvane::engine {
namespace {

namespace hdr = format::header;
constexpr std::size_t FixedPartSize = hdr::FixedPartSize;

// Bounds-checked reading that reports a short buffer as an error. It refers to the caller's bytes
// and file name, so it must not outlive the call to parse().
struct Reader {
    std::span<const std::uint8_t> bytes;
    const std::string& fileName;

    [[noreturn]] void fail(const std::string& what) const { throw EngineError(ErrorKind::NotATable, fileName + ": " + what); }

    void need(std::size_t end) const
    {
        // `end` is one past the last byte wanted, so a value equal to the size still passes.
        if (end > bytes.size())
            fail("Dateikopf unvollständig");
    }
    std::uint8_t u8(std::size_t at) const
    {
        need(at + 1);
        return bytes[at];
    }
};

} // namespace

int TableHeader::fileVersion() const
{
    // The first matching limit wins: byte 7 gives 40, 11 gives 50 and 12 gives 70. parse() admits
    // only MinVersion to MaxVersion.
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
    const format::HeaderView view(bytes);
    // The getters only assert their range, so this must come before them. In the short case
    // covers() stands left of fileType() so that the type is not read from a buffer that ends too
    // early.
    if (bytes.size() < FixedPartSize) {
        // Too short to hold even the fixed part: a stray file, or a header cut off.
        if (!view.covers(hdr::BlockSizeKiB) || view.fileType() > 8)
            r.fail("keine Paradox-Tabelle");
        r.fail("Dateikopf unvollständig");
    }

    TableHeader h;
    h.recordSize = view.recordSize();
    h.headerSize = view.headerSize();
    h.fileType = view.fileType();
    const int blockKiB = view.blockSizeKiB();
    h.numRecords = view.records();
    h.usedBlocks = view.usedBlocks();
    h.totalBlocks = view.totalBlocks();
    h.firstBlock = view.firstBlock();
    h.lastBlock = view.lastBlock();
    h.numFields = view.numFields();
    h.keyFields = view.keyFields();
    h.sortOrder = view.sortOrder();
    h.versionByte = view.version();
    h.autoIncrement = view.autoIncrement();
    h.firstFreeBlock = view.firstFreeBlock();

    if (h.fileType > 8 || blockKiB < 1 || blockKiB > 32 || h.recordSize == 0 || h.headerSize < static_cast<int>(FixedPartSize))
        r.fail("keine Paradox-Tabelle");
    if (!format::holdsRecords(h.fileType))
        r.fail("Indexdatei, keine Tabelle");
    if (h.versionByte < hdr::MinVersion || h.versionByte > hdr::MaxVersion)
        r.fail("unbekannte Version (Kennung " + std::to_string(h.versionByte) + ")");
    if (h.numFields < 1 || h.numFields > 255 || h.keyFields > h.numFields)
        r.fail("ungültige Feldanzahl");
    // Needed before bytes.first(headerSize) below, which requires that many bytes.
    if (static_cast<std::size_t>(h.headerSize) > bytes.size())
        r.fail("Dateikopf unvollständig");
    h.blockSize = view.blockSize();

    const bool hasExtension = hdr::hasDataExtension(h.versionByte);
    if (hasExtension) {
        // The fixed part does not vouch for the extension's bytes, so they are checked before the
        // extension getters run.
        r.need(hdr::ExtensionEnd);
        h.codePage = view.codePage();
        h.checksum = view.passwordChecksum();
    } else {
        h.checksum = view.encryption1();
    }

    // Everything below must lie inside the header proper.
    const Reader inHeader{bytes.first(static_cast<std::size_t>(h.headerSize)), fileName};
    const int n = h.numFields;
    const std::size_t descriptors = hdr::descriptorsAt(h.versionByte);
    h.fields.resize(static_cast<std::size_t>(n));
    int offset = 0;
    for (int i = 0; i < n; ++i) {
        Field& f = h.fields[static_cast<std::size_t>(i)];
        const std::size_t at = descriptors + hdr::descriptor::Bytes * static_cast<std::size_t>(i);
        const std::uint8_t code = inHeader.u8(at + hdr::descriptor::Type);
        f.descriptorSize = inHeader.u8(at + hdr::descriptor::Size);
        if (!isKnownFieldType(code))
            r.fail("unbekannter Feldtyp " + std::to_string(code) + " in Feld " + std::to_string(i + 1));
        f.type = static_cast<FieldType>(code);
        f.size = fieldByteSize(f.type, f.descriptorSize);
        if (f.size == 0)
            r.fail("ungültige Feldgröße in Feld " + std::to_string(i + 1));
        f.offset = offset;
        // Offsets are running sums: sizes 10, 4 and 8 give offsets 0, 10 and 14, and the total of
        // 22 must equal the record size.
        offset += f.size;
    }
    if (offset != h.recordSize)
        r.fail("Feldgrößen passen nicht zur Satzlänge");

    // The names follow the descriptors and the table name, whose buffer length depends on the
    // version.
    std::size_t at = hdr::tableNameAt(descriptors, static_cast<std::size_t>(n), false) + hdr::tableNameLength(h.versionByte);
    for (Field& f : h.fields) {
        std::size_t end = at;
        // Ends at the NUL, or by u8() throwing at the end of the header, so a missing NUL cannot
        // run into the data blocks.
        while (inHeader.u8(end) != 0)
            ++end;
        f.name.assign(reinterpret_cast<const char*>(bytes.data() + at), end - at);
        at = end + 1;
    }
    // More lenient than the field names: a missing NUL ends the name at the header's end, and a
    // position beyond the header leaves it empty.
    if (hasExtension)
        for (std::size_t end = view.sortOrderIdAt(); end < static_cast<std::size_t>(h.headerSize) && bytes[end] != 0; ++end)
            h.sortOrderId += static_cast<char>(bytes[end]);
    return h;
}

} // namespace orvane::engine
