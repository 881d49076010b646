#pragma once

// The Paradox file format in one place: where every header field lives, how big blocks and
// their headers are, the geometry of the .MB file, and the little-endian byte helpers that read
// and write them. Reader, writer, editor and checker all take their offsets from here.
//
// Byte order: everything that is not user data (file headers, block headers, BLOB tails, .MB
// structures) is little-endian. Values inside records use their own sortable big-endian form
// (Value.cpp).

#include <cstddef>
#include <cstdint>
#include <filesystem>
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

// ---- File header (.DB, .PX, .Xnn, .Ynn) ----------------------------------------------------
//
//   OFFSET  SIZE  DESCRIPTION
//   0x00    2     record size (.PX: key bytes + 6)
//   0x02    2     header size; block 1 starts here
//   0x04    1     file type: 0 keyed table, 1 primary index, 2 unkeyed table, 3..8 secondary indexes
//   0x05    1     block size in KiB
//   0x06    4     records (.PX: index entries of all levels)
//   0x0A    2     blocks in the chain
//   0x0C    2     blocks in the file (chain + free)
//   0x0E    2     first block of the chain, 0 when empty
//   0x10    2     last block of the chain
//   0x14    1     "needs rebuild" flag
//   0x1E    2     .PX: root block
//   0x20    1     .PX: index levels (0 = empty)
//   0x21    2     fields (.PX: key fields)
//   0x23    2     key fields of a .DB
//   0x25    4     password checksum (3.x tables and index files), marker 0xFF00FF00 in 4.x+ tables
//   0x29    1     sort order
//   0x2A    1     second "needs rebuild" flag
//   0x2C    1     .PX: change counter tied to the table's 0x2D
//   0x2D    1     header change counter
//   0x2E    1     data change counter, mirrored by the .VAL and every .Xnn
//   0x38    1     write protected
//   0x39    1     version: 3 = 3.0, 4 = 3.5, 5..9 = 4.x, 10..11 = 5.x, 12 = 7.x
//   0x3A    2     kept equal to blocks in the file
//   0x3D    1     auxiliary passwords
//   0x49    4     last autoincrement value handed out
//   0x4D    2     first free block, 0 = none
//   0x4F    1     "indexes need rebuild" flag
//   0x51    2     end of the used header bytes (4.x+)
//   -- 4.x+ tables only (the "data extension") --
//   0x5C    4     password checksum
//   0x60    4     last update: DOS date/time or seconds since 1970, as the writer chose
//   0x6A    2     code page
//   0x6E    2     offset of the sort-order ID (a NUL-terminated name such as "ascii"), from 0x58
//
namespace header {
constexpr std::size_t RecordSize = 0x00;
constexpr std::size_t HeaderSize = 0x02;
constexpr std::size_t FileType = 0x04;
constexpr std::size_t BlockSizeKiB = 0x05;
constexpr std::size_t Records = 0x06;
constexpr std::size_t UsedBlocks = 0x0A;
constexpr std::size_t TotalBlocks = 0x0C;
constexpr std::size_t FirstBlock = 0x0E;
constexpr std::size_t LastBlock = 0x10;
constexpr std::size_t RebuildFlag1 = 0x14;
constexpr std::size_t IndexRoot = 0x1E;
constexpr std::size_t IndexLevels = 0x20;
constexpr std::size_t NumFields = 0x21;
constexpr std::size_t KeyFields = 0x23;
constexpr std::size_t Encryption1 = 0x25;
constexpr std::size_t SortOrder = 0x29;
constexpr std::size_t RebuildFlag2 = 0x2A;
constexpr std::size_t IndexChangeCount = 0x2C;
constexpr std::size_t HeaderChangeCount = 0x2D;
constexpr std::size_t DataChangeCount = 0x2E;
constexpr std::size_t WriteProtected = 0x38;
constexpr std::size_t Version = 0x39;
constexpr std::size_t MaxBlocks = 0x3A;
constexpr std::size_t AuxPasswords = 0x3D;
constexpr std::size_t AutoIncrement = 0x49;
constexpr std::size_t FirstFreeBlock = 0x4D;
constexpr std::size_t IndexRebuildFlag = 0x4F;
constexpr std::size_t RealHeaderSize = 0x51;
constexpr std::size_t FixedPartSize = 0x58;
// The 4.x+ data extension.
constexpr std::size_t Encryption2 = 0x5C;
constexpr std::size_t UpdateTime = 0x60;
constexpr std::size_t CodePage = 0x6A;
constexpr std::size_t SortOrderIdOffset = 0x6E;
constexpr std::size_t ExtensionEnd = 0x78;

constexpr std::uint32_t EncryptionMarker = 0xFF00FF00;
constexpr int MinVersion = 3;
constexpr int MaxVersion = 12;

// Tables from version 4.x on carry the data extension; index files never do.
inline bool hasDataExtension(int version) { return version >= 5; }
// Length of the table-name field in the variable part.
inline std::size_t tableNameLength(int version) { return version >= 12 ? 261 : 79; }
} // namespace header

enum FileType : std::uint8_t { KeyedTable = 0, PrimaryIndex = 1, UnkeyedTable = 2 };
// Types 3..8 are secondary indexes (.Xnn, .XGn): keyed tables of their own, in their key order.
inline bool isSecondaryIndexType(int fileType) { return fileType >= 3 && fileType <= 8; }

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
} // namespace block

// ---- .PX entries: the key, then three flipped 16-bit words -----------------------------------
//
//   key   the lowest key of the block the entry points to
//   +0 2  block number: a .DB block in level 1, a .PX block above
//   +2 2  records below the entry (counted modulo 65536)
//   +4 2  unused, 0
namespace index {
constexpr int TrailerSize = 6;
// Numbers inside records are big-endian with the sign bit flipped, so that bytes sort as values.
inline void putFlipped2(std::uint8_t* p, std::int64_t v)
{
    const auto u = static_cast<std::uint16_t>(v) ^ 0x8000u;
    p[0] = static_cast<std::uint8_t>(u >> 8);
    p[1] = static_cast<std::uint8_t>(u);
}
inline int getFlipped2(const std::uint8_t* p) { return static_cast<std::int16_t>(((p[0] << 8) | p[1]) ^ 0x8000); }

// The .PX header's change counter (0x2C) that goes with the table's header counter (0x2D):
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
//   Header block (offset 0): 0x03 u16 modification counter, constants, 0x38 free-space hints.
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

// ---- Companion files -------------------------------------------------------------------------

// The file of `table`'s family with extension `extension` (".MB", ".PX", ".VAL" …): an existing
// one in any letter case, else the name spelt in the case of the table's own extension
// (lower case only when that extension ends in a lower-case letter).
std::filesystem::path companionPath(const std::filesystem::path& table, const std::string& extension);
// Whether a file of that name exists in any letter case.
bool companionExists(const std::filesystem::path& table, const std::string& extension);

} // namespace orvane::engine::format
