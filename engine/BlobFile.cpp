/*
 * Finds and reads BLOB bytes in a table's .MB file, whose blocks are measured in units of 4096
 * bytes. A reference is first passed to resolve, which compares it with the block header or slot
 * entry on disk and returns an absolute offset and length; read then fetches bytes from there.
 * resolve gets its own header bytes through read too, so decryption happens in one place, governed
 * by the checksum given at construction.
 */
#include "engine/BlobFile.h"

#include "engine/Cipher.h"
#include "engine/EngineError.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace orvane::engine {
namespace {

constexpr std::uint64_t BlockUnit = 4096;
constexpr std::uint64_t ChunkBytes = 16;
constexpr int SlotCount = 64;
// The slot table ends at byte 12 + 64 * 5 = 332, so the first whole 16-byte chunk after it is
// number 21, at byte 336.
constexpr int FirstDataChunk = 21; // after the 64 slot entries

enum BlockType : std::uint8_t { HeaderBlock = 0, SingleBlob = 2, SubAllocated = 3, FreeBlock = 4 };

} // namespace

BlobFile::BlobFile(File file, std::uint32_t checksum)
    : file_(std::move(file)), checksum_(checksum)
{
}

void BlobFile::read(std::uint64_t offset, void* destination, std::size_t count) const
{
    auto* out = static_cast<std::uint8_t*>(destination);
    // Subtracting from the file size, rather than adding offset and count, keeps a huge count from
    // wrapping around and passing.
    if (offset > file_.size() || count > file_.size() - offset)
        throw EngineError(ErrorKind::Io, file_.path().string() + ": BLOB reicht über das Dateiende");
    if (checksum_ == 0) {
        if (file_.readAt(offset, out, count) != count)
            throw EngineError(ErrorKind::Io, file_.path().string() + ": Lesefehler");
        return;
    }
    // Encrypted files are decrypted in the aligned 256-byte chunks they were encrypted in.
    constexpr std::size_t Window = 64 * 1024;
    std::vector<std::uint8_t> buffer(Window);
    while (count > 0) {
        // Offset 4105 with count 300 gives start 4096 and span 512; 9 bytes are then skipped and
        // 300 copied. Window must stay a multiple of the chunk size, or later rounds would split a
        // chunk.
        const std::uint64_t start = offset - offset % cipher::ChunkSize;
        const std::size_t span = static_cast<std::size_t>(
            std::min<std::uint64_t>(Window, (offset + count - start + cipher::ChunkSize - 1) / cipher::ChunkSize * cipher::ChunkSize));
        const std::size_t got = file_.readAt(start, buffer.data(), span);
        // The file may end inside the last chunk; zeros replace what the previous round left in
        // the buffer.
        std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(got), buffer.end(), std::uint8_t{0});
        cipher::decryptBlobChunks(std::span(buffer.data(), span), checksum_);
        const std::size_t skip = static_cast<std::size_t>(offset - start);
        const std::size_t take = std::min(count, span - skip);
        std::memcpy(out, buffer.data() + skip, take);
        out += take;
        offset += take;
        count -= take;
    }
}

BlobLocation BlobFile::resolve(const BlobInfo& info, const std::string& fieldName) const
{
    auto bad = [&](const std::string& why) -> EngineError {
        return EngineError(ErrorKind::Damaged, "Feld \"" + fieldName + "\": ungültiger BLOB-Verweis (" + why + ")");
    };
    // The pointer's low byte is the slot number, 0xFF meaning a block with a single BLOB; the
    // other bits are the block's offset.
    const std::uint64_t blockOffset = info.pointer & 0xFFFFFF00u;
    const unsigned index = info.pointer & 0xFFu;
    const std::uint64_t fileSize = file_.size();

    if (blockOffset == 0 || blockOffset % BlockUnit != 0 || blockOffset >= fileSize)
        throw bad("Blockadresse außerhalb der Datei");
    if (index != 0xFF && index >= SlotCount)
        throw bad("Platznummer " + std::to_string(index));

    // The block header and, for sub-allocated blocks, the slot table fit in the first 512 bytes.
    std::array<std::uint8_t, 512> head{};
    read(blockOffset, head.data(), static_cast<std::size_t>(std::min<std::uint64_t>(head.size(), fileSize - blockOffset)));
    const std::uint8_t type = head[0];
    const std::uint64_t units = head[1] | head[2] << 8;
    if (type != SingleBlob && type != SubAllocated)
        throw bad(type == FreeBlock ? "Block ist frei" : "falscher Blocktyp " + std::to_string(type));
    if (units == 0 || blockOffset + units * BlockUnit > fileSize)
        throw bad("Blocklänge außerhalb der Datei");

    if (type == SingleBlob) {
        const std::uint32_t storedLength = head[3] | head[4] << 8 | head[5] << 16 | static_cast<std::uint32_t>(head[6]) << 24;
        const std::uint16_t storedMod = static_cast<std::uint16_t>(head[7] | head[8] << 8);
        if (index != 0xFF)
            throw bad("Einzelblock mit Platznummer");
        // The data follows a 9-byte header, so a block of one unit holds at most 4087 bytes.
        if (storedLength != info.length || 9 + std::uint64_t{info.length} > units * BlockUnit)
            throw bad("Länge stimmt nicht");
        if (storedMod != info.mod)
            throw bad("Änderungsnummer stimmt nicht");
        return {blockOffset + 9, info.length};
    }

    if (index == 0xFF)
        throw bad("Teilblock ohne Platznummer");
    const std::uint8_t* slot = head.data() + 12 + 5 * index;
    const unsigned start = slot[0], chunks = slot[1], last = slot[4];
    const std::uint16_t slotMod = static_cast<std::uint16_t>(slot[2] | slot[3] << 8);
    if (start == 0 || last == 0 || chunks == 0)
        throw bad("Platz unbenutzt");
    // Chunks count from the block's start, and 256 of them fill its first 4096 bytes.
    if (start < FirstDataChunk || last > ChunkBytes || start + chunks > 256)
        throw bad("Platz außerhalb des Blocks");
    // Only the last chunk may be partly used: 3 chunks with last 5 make 37 bytes.
    if ((chunks - 1) * ChunkBytes + last != info.length)
        throw bad("Länge stimmt nicht");
    if (slotMod != info.mod)
        throw bad("Änderungsnummer stimmt nicht");
    return {blockOffset + start * ChunkBytes, info.length};
}

} // namespace orvane::engine
