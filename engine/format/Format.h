#pragma once

// The Paradox file format in one place: where every header field lives, how big blocks and
// their headers are, the geometry of the .MB file, and the little-endian byte helpers that read
// and write them. Reader, writer, editor and checker all take their offsets from here.
//
// Byte order: everything that is not user data (file headers, block headers, BLOB tails, .MB
// structures) is little-endian. Numbers inside records and index entries use a sortable
// big-endian form ("flipped", below).

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <filesystem>
#include <span>
#include <string>

namespace orvane::engine::format {

// ---- Byte helpers --------------------------------------------------------------------------

inline std::uint16_t get2(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
inline std::uint32_t get4(const std::uint8_t* p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
inline void put2(std::uint8_t* p, unsigned v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void put4(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// ---- Numbers inside records ("flipped") ----------------------------------------------------
//
// Integers (and the words of index entries) are big-endian two's complement with the sign bit
// flipped; doubles are big-endian with the sign bit set for positive values and every bit
// inverted for negative ones. Either way byte order is value order, and all-zero bytes can
// mean "blank".

inline std::int64_t getFlipped(std::span<const std::uint8_t> b)
{
    std::uint64_t u = b[0] ^ 0x80u;
    for (std::size_t i = 1; i < b.size(); ++i)
        u = (u << 8) | b[i];
    const unsigned bits = static_cast<unsigned>(b.size()) * 8;
    if (bits < 64 && (u & (std::uint64_t{1} << (bits - 1))))
        u |= ~std::uint64_t{0} << bits; // sign-extend
    return static_cast<std::int64_t>(u);
}

inline void putFlipped(std::span<std::uint8_t> out, std::int64_t value)
{
    auto u = static_cast<std::uint64_t>(value);
    for (std::size_t i = out.size(); i-- > 0;) {
        out[i] = static_cast<std::uint8_t>(u);
        u >>= 8;
    }
    out[0] ^= 0x80u;
}

inline double getFlippedDouble(std::span<const std::uint8_t, 8> b)
{
    std::uint64_t u = 0;
    for (const std::uint8_t byte : b)
        u = (u << 8) | byte;
    u = (u & 0x8000000000000000ull) ? (u & 0x7FFFFFFFFFFFFFFFull) : ~u;
    return std::bit_cast<double>(u);
}

inline void putFlippedDouble(std::span<std::uint8_t, 8> out, double value)
{
    auto u = std::bit_cast<std::uint64_t>(value);
    u = (u & 0x8000000000000000ull) ? ~u : (u | 0x8000000000000000ull);
    for (std::size_t i = 8; i-- > 0;) {
        out[i] = static_cast<std::uint8_t>(u);
        u >>= 8;
    }
}

// ---- File header (.DB, .PX, .Xnn, .Ynn) ----------------------------------------------------
//
// Page 0 of every file: a fixed part, for 4.x+ tables and their index data files the "data
// extension", then a variable part. Each field of the first two is listed here once, with its
// offset and width; format::HeaderView reads and writes them by these entries, and everything
// else that needs a header value goes through it.

// One header field: `width` little-endian bytes at `offset`. It converts to its offset for code
// that addresses the bytes around it.
struct HeaderField {
    std::size_t offset;
    std::size_t width;
    constexpr std::size_t end() const { return offset + width; }
    constexpr operator std::size_t() const { return offset; }
};

namespace header {
//                                       OFFSET SIZE    DESCRIPTION
constexpr HeaderField RecordSize        {0x00, 2}; // record size (.PX: key bytes + 6)
constexpr HeaderField HeaderSize        {0x02, 2}; // header size; block 1 starts here
constexpr HeaderField FileType          {0x04, 1}; // format::FileType
constexpr HeaderField BlockSizeKiB      {0x05, 1}; // block size in KiB
constexpr HeaderField Records           {0x06, 4}; // records (.PX: index entries of all levels)
constexpr HeaderField UsedBlocks        {0x0A, 2}; // blocks in the chain
constexpr HeaderField TotalBlocks       {0x0C, 2}; // blocks in the file (chain + free)
constexpr HeaderField FirstBlock        {0x0E, 2}; // first block of the chain, 0 when empty
constexpr HeaderField LastBlock         {0x10, 2}; // last block of the chain
constexpr HeaderField RebuildFlag1      {0x14, 1}; // "needs rebuild" flag
constexpr HeaderField IndexFieldNumber  {0x15, 1}; // .Xnn: table field number of the (first) indexed field
constexpr HeaderField IndexRoot         {0x1E, 2}; // .PX: root block
constexpr HeaderField IndexLevels       {0x20, 1}; // .PX: index levels (0 = empty)
constexpr HeaderField NumFields         {0x21, 2}; // fields (.PX: key fields)
constexpr HeaderField KeyFields         {0x23, 2}; // key fields of a .DB; an .Xnn's own key
constexpr HeaderField Encryption1       {0x25, 4}; // password checksum (3.x tables and trees), EncryptionMarker in 4.x+ tables
constexpr HeaderField SortOrder         {0x29, 1}; // sort order
constexpr HeaderField RebuildFlag2      {0x2A, 1}; // second "needs rebuild" flag
constexpr HeaderField IndexChangeCount  {0x2C, 1}; // .PX: change counter tied to the table's header counter; .Xnn: 0xFF
constexpr HeaderField HeaderChangeCount {0x2D, 1}; // header change counter
constexpr HeaderField DataChangeCount   {0x2E, 1}; // data change counter, mirrored by the .VAL and every .Xnn
constexpr HeaderField WriteProtected    {0x38, 1}; // write protected
constexpr HeaderField Version           {0x39, 1}; // 3 = 3.0, 4 = 3.5, 5..9 = 4.x, 10..11 = 5.x, 12 = 7.x
constexpr HeaderField MaxBlocks         {0x3A, 2}; // kept equal to blocks in the file
constexpr HeaderField AuxPasswords      {0x3D, 1}; // auxiliary passwords
constexpr HeaderField TableMark         {0x3E, 2}; // meaning unknown: TableMarkValue in tables, 0 in trees
constexpr HeaderField AutoIncrement     {0x49, 4}; // signed: last autoincrement value handed out
constexpr HeaderField FirstFreeBlock    {0x4D, 2}; // first free block, 0 = none
constexpr HeaderField IndexRebuildFlag  {0x4F, 1}; // "indexes need rebuild" flag
constexpr HeaderField RealHeaderSize    {0x51, 2}; // end of the used header bytes (4.x+)
constexpr HeaderField IndexDirection    {0x55, 1}; // .Xnn of 7.x: secondary::Ascending or Descending
constexpr HeaderField ExtensionFlag     {0x56, 1}; // meaning unknown: ExtensionFlagValue in 4.x+ tables, else 0
// -- the data extension, 4.x+ tables and index data files only --
constexpr HeaderField VersionWord       {0x58, 2}; // versionWord(version)
constexpr HeaderField VersionWordCopy   {0x5A, 2}; // the same again
constexpr HeaderField Encryption2       {0x5C, 4}; // password checksum, 0 = not encrypted
constexpr HeaderField UpdateTime        {0x60, 4}; // last update: DOS date/time or seconds since 1970, as the writer chose
constexpr HeaderField NextFieldId       {0x64, 2}; // the next field ID to hand out
constexpr HeaderField FieldIds          {0x66, 2}; // field IDs at ExtensionBase + this: a u16 per field
constexpr HeaderField CodePage          {0x6A, 2}; // code page
constexpr HeaderField ExtensionMark     {0x6C, 2}; // meaning unknown: ExtensionMarkValue
constexpr HeaderField SortOrderId       {0x6E, 2}; // sort-order ID at ExtensionBase + this: NUL-terminated; an .Xnn's index name follows it

constexpr std::size_t FixedPartSize = 0x58;
constexpr std::size_t ExtensionBase = 0x58; // FieldIds and SortOrderId count from here
constexpr std::size_t ExtensionEnd = 0x78;

constexpr std::uint32_t EncryptionMarker = 0xFF00FF00;
constexpr std::uint16_t TableMarkValue = 0x0F1F;
constexpr std::uint8_t ExtensionFlagValue = 0x20;
constexpr std::uint16_t ExtensionMarkValue = 0x0101;
inline std::uint16_t versionWord(int version) { return static_cast<std::uint16_t>(0x0100 + version); }
constexpr int MinVersion = 3;
constexpr int MaxVersion = 12;

// Tables from version 4.x on carry the data extension; trees never do.
inline bool hasDataExtension(int version) { return version >= 5; }
// Length of the table-name field in the variable part.
inline std::size_t tableNameLength(int version) { return version >= 12 ? 261 : 79; }

// The variable part: a descriptor (u8 type, u8 size) per field, in-memory pointers of the
// engine that wrote the file (garbage on disk): one to the table name and, in tables, one per
// field name; the table name; in tables the field names, NUL-terminated; in 4.x+ tables the
// field IDs, the sort-order ID and, in an index data file, the index name. A 3.x table's header
// ends there (3.5 adds Version35Tail zero bytes), a 4.x+ file's is rounded up to SizeUnit.
namespace descriptor {
constexpr std::size_t Type = 0; // FieldType
constexpr std::size_t Size = 1; // Field::descriptorSize
constexpr std::size_t Bytes = 2;
} // namespace descriptor
constexpr std::size_t PointerSize = 4;
constexpr std::size_t FieldIdSize = 2;
constexpr std::size_t Version35Tail = 6;
constexpr std::size_t SizeUnit = 0x800;
// Where a table's descriptors start.
inline std::size_t descriptorsAt(int version) { return hasDataExtension(version) ? ExtensionEnd : FixedPartSize; }
// Where the table name starts, after `fields` descriptors from `descriptors` and the pointers.
inline std::size_t tableNameAt(std::size_t descriptors, std::size_t fields, bool tree)
{
    return descriptors + descriptor::Bytes * fields + PointerSize + (tree ? 0 : PointerSize * fields);
}
inline std::size_t roundedSize(std::size_t used) { return (used + SizeUnit - 1) / SizeUnit * SizeUnit; }
} // namespace header

// A secondary index is a data file (.Xnn for one field, case-sensitive; .XGn for the others),
// itself a keyed table, and a tree over it (.Ynn/.YGn) laid out as a .PX. Maintained indexes
// follow every change of the table; the others are rebuilt when the engines find them stale.
enum FileType : std::uint8_t {
    KeyedTable = 0,
    PrimaryIndex = 1,
    UnkeyedTable = 2,
    IndexData = 3,
    IndexTree = 4,
    MaintainedIndexData = 5,
    GroupIndexData = 6,
    GroupIndexTree = 7,
    MaintainedGroupIndexData = 8,
};
inline bool isIndexData(int type)
{
    return type == IndexData || type == MaintainedIndexData || type == GroupIndexData || type == MaintainedGroupIndexData;
}
// Tables and index data files alike hold records in a chain of blocks.
inline bool holdsRecords(int type) { return type == KeyedTable || type == UnkeyedTable || isIndexData(type); }
inline bool isKeyed(int type) { return type == KeyedTable || isIndexData(type); }
// The file type of the tree over a keyed file of type `type`.
inline int treeTypeOf(int type) { return type == KeyedTable ? PrimaryIndex : type <= MaintainedIndexData ? IndexTree : GroupIndexTree; }

// ---- Secondary index data files (.Xnn/.XGn) --------------------------------------------------
//
// Records: the indexed fields, then where the record is. A maintained index (types 5, 8) holds
// the table's key fields (by position; their names may differ) and "Blk Num", the .DB block
// that held the record when the entry was written: a hint only, the engines leave it stale
// when records move. A non-maintained one (3, 6) holds "Tup No" (the record's 1-based position
// in table order), "Blk Num" and "Tup Offset" (its byte offset behind the block header), all
// as of the last rebuild. header::KeyFields counts the index's own key: indexed + key fields,
// respectively indexed + Tup No + Blk Num. The field IDs name, for each indexed field, the
// table's field number, with DescendingField set for a descending field; the appended fields
// carry their own position. Text of a case-insensitive index is stored upper-cased.
namespace secondary {
constexpr std::uint8_t Ascending = 0x01;
constexpr std::uint8_t Descending = 0x11;
constexpr std::uint8_t IndexChangeCount = 0xFF; // header::IndexChangeCount of every real data file
constexpr unsigned DescendingField = 0x8000;
// Fields after the indexed ones in a non-maintained index; its key ends before Tup Offset.
constexpr int TupleFields = 3;
constexpr int TupleKeyFields = 2;
inline bool isMaintained(int type) { return type == MaintainedIndexData || type == MaintainedGroupIndexData; }
inline bool isGroup(int type) { return type == GroupIndexData || type == MaintainedGroupIndexData; }
// ".X06", ".Y06", ".XG0", ".YG0" in any case: the data files (X) and trees (Y) of a table's
// secondary indexes.
bool isIndexExtension(const std::string& extension);
bool isDataExtension(const std::string& extension);
} // namespace secondary

// ---- Data blocks (.DB and .PX) -------------------------------------------------------------
//
//   0  2  next block of the chain (free list: next free block), 0 = last
//   2  2  previous block, 0 = first
//   4  2  signed: (records - 1) * record size; -record size when empty
//   6  .. records, back to back
//
namespace block {
constexpr std::size_t Next = 0;
constexpr std::size_t Prev = 2;
constexpr std::size_t AddDataSize = 4;
constexpr std::size_t HeaderSize = 6;
constexpr int MaxNumber = 0xFFFF; // block numbers are 16-bit

inline std::uint64_t offset(int headerSize, int blockSize, int number)
{
    return static_cast<std::uint64_t>(headerSize) + static_cast<std::uint64_t>(number - 1) * static_cast<std::uint64_t>(blockSize);
}
inline int capacity(int blockSize, int recordSize) { return (blockSize - static_cast<int>(HeaderSize)) / recordSize; }
inline int recordCount(std::int16_t addDataSize, int recordSize) { return addDataSize < 0 ? 0 : addDataSize / recordSize + 1; }
inline std::int16_t addDataSizeFor(int records, int recordSize) { return static_cast<std::int16_t>((records - 1) * recordSize); }
// The records a block's addDataSize stands for, or nullopt for a value no block can hold: an
// empty block says -recordSize, a block with records (n - 1) * recordSize below its capacity.
inline std::optional<int> recordsIn(std::int16_t addDataSize, int recordSize, int capacity)
{
    if (addDataSize == -recordSize)
        return 0;
    if (addDataSize < 0 || addDataSize % recordSize != 0 || addDataSize / recordSize >= capacity)
        return std::nullopt;
    return recordCount(addDataSize, recordSize);
}
} // namespace block

// ---- .PX entries: the key, then three flipped 16-bit words -----------------------------------
//
//   key   the lowest key of the block the entry points to
//   +0 2  block number: a .DB block in level 1, a .PX block above
//   +2 2  records below the entry (counted modulo 65536)
//   +4 2  unused, 0
namespace index {
constexpr int TrailerSize = 6;
inline void putFlipped2(std::uint8_t* p, std::int64_t v) { putFlipped({p, 2}, static_cast<std::int16_t>(v)); }
inline int getFlipped2(const std::uint8_t* p) { return static_cast<int>(getFlipped({p, 2})); }

// The .PX header's change counter (IndexChangeCount) that goes with the table's HeaderChangeCount:
// equal for sort order 0, else shifted by the sort order plus 2 with an end-around carry
// (a sum above 255 loses 255, not 256). Every real pair of files has it so.
inline int changeCount(int tableCount, int sortOrder)
{
    if (sortOrder == 0)
        return tableCount;
    const int shifted = tableCount + sortOrder + 2;
    return shifted > 255 ? shifted - 255 : shifted;
}
} // namespace index

// ---- BLOB tail in a record: the last 10 bytes of a BLOB field ------------------------------
//
//   +0  4  .MB block offset | slot (0xFF = single-BLOB block); 0 when the value is in the leader
//   +4  4  length, Graphic/OLE prefix included; 0 = blank
//   +8  2  modification number, equal to the one in the .MB
//
namespace blobtail {
constexpr std::size_t Size = 10;
constexpr std::size_t Pointer = 0;
constexpr std::size_t Length = 4;
constexpr std::size_t Mod = 8;
} // namespace blobtail

// ---- .MB file --------------------------------------------------------------------------------
//
// A sequence of blocks of whole 4 KiB units, each starting with `u8 type, u16 units`.
//   Header block (offset 0): 0x03 u16 modification counter, the constants below (what every
//     .MB carries), 0x38 free-space hints.
//   Single-BLOB block (type 2): 0x03 u32 length, 0x07 u16 modification number, data from 0x09.
//   Sub-allocated block (type 3): 64 five-byte slots from 0x0C (start chunk, chunks, u16 mod,
//     bytes in the last chunk), data in 16-byte chunks 21..255.
//   Free block (type 4).
namespace mb {
constexpr std::uint64_t Unit = 4096;
enum BlockType : std::uint8_t { HeaderBlock = 0, SingleBlob = 2, SubAllocated = 3, FreeBlock = 4 };
constexpr std::size_t Type = 0;
constexpr std::size_t Units = 1;
// Header block.
constexpr std::size_t ModCounter = 0x03;
constexpr std::size_t Signature = 0x05;         // SignatureBytes
constexpr std::size_t BaseBlockSize = 0x0B;     // u16 Unit
constexpr std::size_t SubBlockSize = 0x0D;      // u16 Unit
constexpr std::size_t ChunkSize = 0x10;         // u8 ChunkBytes
constexpr std::size_t SlotsPerBlock = 0x11;     // u16 Slots
constexpr std::size_t SmallBlobThreshold = 0x13; // u16 SmallBlobLimit
constexpr std::size_t Signature2 = 0x29;        // u16 Signature2Value
constexpr std::uint8_t SignatureBytes[5] = {0x82, 0x73, 0x02, 0x00, 0x29};
constexpr std::uint16_t Signature2Value = 0x02A1;
constexpr std::size_t FreeHints = 0x38;
constexpr std::size_t FreeHintSize = 6;
// Single-BLOB block.
constexpr std::size_t SingleLength = 3;
constexpr std::size_t SingleMod = 7;
constexpr std::size_t SingleHeaderSize = 9;
// Sub-allocated block.
constexpr std::size_t SlotTable = 12;
constexpr std::size_t SlotSize = 5;
constexpr int Slots = 64;
constexpr int ChunkBytes = 16;
constexpr int FirstDataChunk = 21;
constexpr int ChunksPerBlock = 256;
constexpr std::size_t SlotStart = 0, SlotChunks = 1, SlotMod = 2, SlotLastBytes = 4;
// BLOBs up to this length share sub-allocated blocks; longer ones get a block of their own.
constexpr std::uint64_t SmallBlobLimit = 2048;
// The largest single-BLOB block: its unit count is 16-bit.
constexpr std::uint64_t MaxBlobLength = 0xFFFF * Unit - SingleHeaderSize;
// Record pointers keep the block offset in the top 24 bits of 32.
constexpr std::uint64_t MaxFileSize = 0xFFFFF000ull;
} // namespace mb

// Graphic and OLE values start with an 8-byte prefix: a tag and the payload's length.
namespace prefix {
constexpr std::size_t Size = 8;
constexpr std::uint8_t GraphicTag[4] = {0x01, 0x00, 0x00, 0x01};
constexpr std::uint8_t OleTag[4] = {0x01, 0x00, 0x00, 0x02};
} // namespace prefix

// ---- .VAL file: validity checks and referential integrity -------------------------------------
//
//   0x00  1   the table's data change counter (header::DataChangeCount), kept equal to it
//   0x01  1   version: 1 beside 3.x tables, else the table's version byte (9..12)
//   0x02  1   field check records
//   0x09  4   footer (version 9 on)
//   0x0D  4   referential integrity section, 0 = none (version 9 on)
//   0x35      the field check records, back to back, up to the integrity section, the footer or
//             (version 1, which has neither) the end of the file
//
// A field check record: a fixed part, then the values its flags announce, in this order.
//   +0x00 1   field, 0-based in table order
//   +0x01 1   picture length, its closing NUL included
//   +0x02 1   required
//   +0x03 1   lookup: bit 0 fills all fields of the same name, bit 1 offers lookup help
//   +0x04 4   non-zero when there is a table lookup (an address in the writer's memory)
//   +0x08 4   an address that comes with a lookup
//   +0x0C 4   non-zero when there is a minimum, +0x10 a maximum, +0x14 a default, +0x18 a picture
//   +0x1C     lookup table name (0x50 bytes, NUL-terminated), minimum, maximum, default (each the
//             field's record bytes), picture (its length)
//
// Referential integrity section: u16 references to parents, each of ReferenceSize bytes; then u16
// 1 when other tables refer to this one (0 when none), followed by that part:
//   0x94 bytes unused, u16 key fields, 16 u16 key field numbers (1-based), u16 dependents, each
//   of DependentSize bytes.
// A reference (this table is the child):          A dependent (this table is the parent):
//   +0x000 0x40 name                                 +0x000 0x40  name
//   +0x0D4 0x72 parent table's file name             +0x040 0x52  child table's file name
//   +0x19A 4    update rule: 1 cascade, 0 prohibit   +0x106 2     update rule: 1 cascade, 0 prohibit
//   +0x19E 2    fields                               +0x10A 16 u16 child's fields (1-based), as
//   +0x1A0 16 u16 own fields (1-based)                            many as the key has
//   +0x1C0 16 u16 parent's fields (1-based)
// Names end at their first NUL; what follows it is left over from the writer's memory.
//
// Footer: u16 fields, u16 key fields, u16 unknown, a u16 field ID per field, (u8 type, u8 size)
// per field, the table's name (header::tableNameLength bytes), the field names NUL-terminated;
// the file ends there.
namespace val {
constexpr std::size_t ChangeCount = 0x00;
constexpr std::size_t Version = 0x01;
constexpr std::size_t Checks = 0x02;
constexpr std::size_t Footer = 0x09;
constexpr std::size_t Integrity = 0x0D;
constexpr std::size_t FirstCheck = 0x35;
constexpr int OldVersion = 1;
constexpr int MinVersion = 9;

namespace check {
constexpr std::size_t Field = 0x00, PictureLength = 0x01, Required = 0x02, LookupFlags = 0x03;
constexpr std::size_t Lookup = 0x04, Minimum = 0x0C, Maximum = 0x10, Default = 0x14, Picture = 0x18;
constexpr std::size_t FixedSize = 0x1C;
constexpr std::size_t LookupNameSize = 0x50;
constexpr std::uint8_t LookupFillsAll = 0x01, LookupHelp = 0x02;
} // namespace check

constexpr int MaxRelationFields = 16;
namespace reference {
constexpr std::size_t Size = 0x1E0;
constexpr std::size_t Name = 0x000, NameSize = 0x40;
constexpr std::size_t Parent = 0x0D4, ParentSize = 0x72;
constexpr std::size_t Rule = 0x19A, Fields = 0x19E, OwnFields = 0x1A0, ParentFields = 0x1C0;
} // namespace reference
namespace parent {
constexpr std::size_t KeyFields = 0x94; // from the start of the part, after its u16 1
constexpr std::size_t Dependents = KeyFields + 2 + 2 * MaxRelationFields;
} // namespace parent
namespace dependent {
constexpr std::size_t Size = 0x12A;
constexpr std::size_t Name = 0x000, NameSize = 0x40;
constexpr std::size_t Child = 0x040, ChildSize = 0x52;
constexpr std::size_t Rule = 0x106, ChildFields = 0x10A;
} // namespace dependent
namespace footer {
constexpr std::size_t Fields = 0, KeyFields = 2, FieldIds = 6;
} // namespace footer
} // namespace val

// ---- Companion files -------------------------------------------------------------------------

// The file of `table`'s family with extension `extension` (".MB", ".PX", ".VAL" …): an existing
// one in any letter case, else the name spelt in the case of the table's own extension
// (lower case only when that extension ends in a lower-case letter).
std::filesystem::path companionPath(const std::filesystem::path& table, const std::string& extension);
// Whether a file of that name exists in any letter case.
bool companionExists(const std::filesystem::path& table, const std::string& extension);
// The tree beside a keyed file: a table's .PX, an index data file's .Ynn/.YGn.
std::filesystem::path treePath(const std::filesystem::path& keyedFile);

} // namespace orvane::engine::format
