/*
 * Places, finds and frees the BLOB values of a table in its .MB file, working through the block
 * store. A short value stays in the record's leader; a longer one goes to a slot of a shared block
 * or to a run of whole units, and the record keeps a pointer, the stored length and a modification
 * number. write() and release() share a map of free runs and a set of shared blocks, which scan()
 * fills on first need and reset() drops. release() has resolve() check a reference against the
 * block it names before anything is freed.
 */
#include "engine/table/BlobFile.h"

#include "engine/storage/BlockStore.h"
#include "engine/EngineError.h"
#include "engine/format/Format.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace orvane::engine {
namespace {

namespace mb = format::mb;
constexpr std::uint64_t Unit = mb::Unit;

// The 8-byte prefix of a Graphic or OLE value with `payload` bytes after it.
std::array<std::uint8_t, format::prefix::Size> prefixOf(FieldType type, std::size_t payload)
{
    std::array<std::uint8_t, format::prefix::Size> prefix{};
    std::memcpy(prefix.data(), type == FieldType::Graphic ? format::prefix::GraphicTag : format::prefix::OleTag, 4);
    // The length counts the payload alone, without these 8 bytes; storedPayload() relies on that
    // when it compares.
    format::put4(prefix.data() + 4, static_cast<std::uint32_t>(payload));
    return prefix;
}

} // namespace

bool hasPrefix(FieldType type) { return type == FieldType::Graphic || type == FieldType::Ole; }

BlobSource blobSource(const Field& field, std::span<const std::uint8_t> bytes)
{
    const Value value = decodeValue(field, bytes);
    const auto* info = std::get_if<BlobInfo>(&value);
    if (!info)
        return {};
    // Graphic values keep their 8-byte prefix in the .MB only; in the record the leader holds the image.
    const bool graphic = field.type == FieldType::Graphic;
    // The subtraction below is unsigned: a length of 5 would wrap to about 4 billion and pass for
    // a value in the file.
    if (graphic && info->length < format::prefix::Size)
        throw EngineError(ErrorKind::Damaged, "Feld \"" + field.name + "\": ungültiger BLOB-Verweis (Länge " + std::to_string(info->length) + ")");
    // The length alone decides where the value is, not the pointer. With a leader of 100 bytes, a
    // Graphic length of 108 leaves a payload of 100, which is in the record; 109 leaves 101, which
    // is in the file.
    const std::uint32_t payload = graphic ? info->length - static_cast<std::uint32_t>(format::prefix::Size) : info->length;
    const auto leader = bytes.first(static_cast<std::size_t>(field.blobLeaderSize()));
    // The leader then holds no more than a copy of the first bytes, so it is ignored and the
    // reference is handed on.
    if (payload > leader.size())
        return {{}, *info};
    if (graphic)
        return {storedBlob(field.type, leader.first(payload)), std::nullopt};
    // An OLE value needs no rebuilding: write() measures it with its prefix, so the prefix is
    // already among the leader's bytes.
    return {std::vector<std::uint8_t>(leader.begin(), leader.begin() + payload), std::nullopt};
}

// The result is a view into `value`, which must outlive it. A null value gives an empty view,
// which write() stores as blank.
std::span<const std::uint8_t> blobContent(const Field& field, const Value& value)
{
    std::span<const std::uint8_t> content;
    if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&value))
        content = *bytes;
    else if (const auto* text = std::get_if<std::string>(&value))
        content = {reinterpret_cast<const std::uint8_t*>(text->data()), text->size()};
    else if (!isNull(value))
        throw EngineError(ErrorKind::InvalidValue, "Feld \"" + field.name + "\": Wert passt nicht zum Feldtyp");
    // This measures the content as given; write() checks the limit again once a prefix may have
    // added 8 bytes.
    if (content.size() > mb::MaxBlobLength)
        throw EngineError(ErrorKind::InvalidValue, "Feld \"" + field.name + "\": BLOB zu groß");
    return content;
}

std::vector<std::uint8_t> storedBlob(FieldType type, std::span<const std::uint8_t> payload)
{
    const bool prefixed = hasPrefix(type);
    std::vector<std::uint8_t> stored(payload.size() + (prefixed ? format::prefix::Size : 0));
    auto out = stored.begin();
    if (prefixed) {
        const auto prefix = prefixOf(type, payload.size());
        out = std::copy(prefix.begin(), prefix.end(), out);
    }
    std::copy(payload.begin(), payload.end(), out);
    return stored;
}

// Builds the prefix that a value of this size must have and compares all 8 bytes, so tag and
// length are tested at once: 108 stored bytes must name a length of 100. The result views `stored`
// and copies nothing.
std::optional<std::span<const std::uint8_t>> storedPayload(FieldType type, std::span<const std::uint8_t> stored)
{
    if (!hasPrefix(type) || stored.size() < format::prefix::Size)
        return std::nullopt;
    const auto prefix = prefixOf(type, stored.size() - format::prefix::Size);
    if (!std::equal(prefix.begin(), prefix.end(), stored.begin()))
        return std::nullopt;
    return stored.subspan(format::prefix::Size);
}

BlobFile::BlobFile(std::shared_ptr<BlockStore> store, int file)
    : store_(std::move(store)), file_(file)
{
}

const std::filesystem::path& BlobFile::path() const { return store_->file(file_).path(); }

// Rounds down, so an offset inside a unit gives the unit around it.
int BlobFile::page(std::uint64_t offset) const { return static_cast<int>(offset / Unit); }

std::uint64_t BlobFile::generation() const { return store_->generation(); }

void BlobFile::read(std::uint64_t offset, void* destination, std::size_t count) const
{
    // Taken before the size is asked for, so that the check and the read happen under the same
    // hold.
    const auto hold = store_->holdForReading();
    const std::uint64_t size = store_->size(file_);
    // Written as a subtraction because offset + count could wrap; the first test keeps size -
    // offset from going below zero.
    if (offset > size || count > size - offset)
        throw EngineError(ErrorKind::Damaged, path().string() + ": BLOB reicht über das Dateiende");
    store_->read(file_, offset, destination, count);
}

// The checks go from the outside in: address, block header, then slot. Each makes the next access
// possible, so their order matters. The length compared is the stored one, prefix included.
BlobLocation BlobFile::resolve(const BlobInfo& info, const std::string& fieldName) const
{
    auto bad = [&](const std::string& why) -> EngineError {
        return EngineError(ErrorKind::Damaged, "Feld \"" + fieldName + "\": ungültiger BLOB-Verweis (" + why + ")");
    };
    // Blocks start on whole units, which leaves the pointer's low byte free for the slot: 0x3005
    // is slot 5 of the block at 0x3000, and 0x30FF is the single value in that block.
    const std::uint64_t blockOffset = info.pointer & 0xFFFFFF00u;
    const unsigned index = info.pointer & 0xFFu;
    const std::uint64_t fileSize = store_->size(file_);

    // Offset 0 is the file's header, which holds no values. The bound on the file size must come
    // before the page is fetched.
    if (blockOffset == 0 || blockOffset % Unit != 0 || blockOffset >= fileSize)
        throw bad("Blockadresse außerhalb der Datei");
    if (index != 0xFF && index >= mb::Slots)
        throw bad("Platznummer " + std::to_string(index));

    // The block header and, for sub-allocated blocks, the slot table lie in its first unit.
    const std::uint8_t* head = store_->page(file_, page(blockOffset));
    const std::uint8_t type = head[mb::Type];
    const std::uint64_t units = format::get2(head + mb::Units);
    if (type != mb::SingleBlob && type != mb::SubAllocated)
        throw bad(type == mb::FreeBlock ? "Block ist frei" : "falscher Blocktyp " + std::to_string(type));
    if (units == 0 || blockOffset + units * Unit > fileSize)
        throw bad("Blocklänge außerhalb der Datei");

    if (type == mb::SingleBlob) {
        if (index != 0xFF)
            throw bad("Einzelblock mit Platznummer");
        // The sum is made in 64 bits, so a length near the 32-bit limit cannot wrap and seem to
        // fit.
        if (format::get4(head + mb::SingleLength) != info.length || mb::SingleHeaderSize + std::uint64_t{info.length} > units * Unit)
            throw bad("Länge stimmt nicht");
        // Address and length can match by chance after the space was reused; the modification
        // number tells a stale reference from the value now there.
        if (format::get2(head + mb::SingleMod) != info.mod)
            throw bad("Änderungsnummer stimmt nicht");
        return {blockOffset + mb::SingleHeaderSize, info.length};
    }

    if (index == 0xFF)
        throw bad("Teilblock ohne Platznummer");
    const std::uint8_t* slot = head + mb::SlotTable + mb::SlotSize * index;
    const unsigned start = slot[mb::SlotStart], chunks = slot[mb::SlotChunks], last = slot[mb::SlotLastBytes];
    // A slot cleared by release() is all zeros, and storeSmall() writes none of these three as
    // zero, not even the last for a value that fills its final chunk.
    if (start == 0 || last == 0 || chunks == 0)
        throw bad("Platz unbenutzt");
    // start + chunks is the first chunk after the value, so it may equal the number of chunks in a
    // block.
    if (start < mb::FirstDataChunk || last > mb::ChunkBytes || start + chunks > mb::ChunksPerBlock)
        throw bad("Platz außerhalb des Blocks");
    if ((chunks - 1) * mb::ChunkBytes + last != info.length)
        throw bad("Länge stimmt nicht");
    if (format::get2(slot + mb::SlotMod) != info.mod)
        throw bad("Änderungsnummer stimmt nicht");
    return {blockOffset + start * mb::ChunkBytes, info.length};
}

void BlobFile::reset()
{
    // The next write or release then walks the file again. Both collections must go as well, since
    // scan() adds entries but removes none.
    scanned_ = false;
    freeRuns_.clear();
    subBlocks_.clear();
}

// One walk over the block headers tells where free blocks and sub-allocated blocks are.
void BlobFile::scan()
{
    if (scanned_)
        return;
    const std::uint64_t size = store_->size(file_);
    // Starts behind the header unit and steps from block to block by their unit counts, so each
    // block, free or not, must carry a valid count.
    for (std::uint64_t at = Unit; at + Unit <= size;) {
        const std::uint8_t* head = store_->page(file_, page(at));
        // A count of 0 would keep the walk on the same block for ever, so it counts as 1.
        const std::uint64_t units = std::max<std::uint64_t>(1, format::get2(head + mb::Units));
        // A block that says it runs past the end is a file cut short: nothing is placed after it.
        if (head[mb::Type] != mb::FreeBlock && at + units * Unit > size)
            throw EngineError(ErrorKind::Damaged, path().string() + ": der Block bei " + std::to_string(at) + " reicht über das Dateiende; die BLOB-Datei ist abgeschnitten");
        if (head[mb::Type] == mb::FreeBlock)
            freeRuns_[at] = std::min(units, (size - at) / Unit);
        else if (head[mb::Type] == mb::SubAllocated)
            subBlocks_.insert(at);
        at += units * Unit;
    }
    // Set last: after a walk that threw, the next call starts over. Once it is set, the methods
    // that take or free space keep both collections current.
    scanned_ = true;
}

// The header's free-space hints would go stale with any change; no hint is better than a wrong one.
void BlobFile::clearHints()
{
    std::uint8_t* head = store_->modify(file_, 0);
    // An entry that starts with a zero byte ends the list; the other bound keeps the clearing
    // within the header unit.
    for (std::size_t at = mb::FreeHints; at + mb::FreeHintSize <= Unit && head[at] != 0; at += mb::FreeHintSize)
        std::memset(head + at, 0, mb::FreeHintSize);
}

std::uint16_t BlobFile::nextMod()
{
    std::uint8_t* head = store_->modify(file_, 0);
    // Counts up and goes from 0xFFFF to 1, leaving out 0, which write() puts in references to
    // values kept in the leader.
    const std::uint16_t mod = format::get2(head + mb::ModCounter) == 0xFFFF ? 1 : format::get2(head + mb::ModCounter) + 1;
    format::put2(head + mb::ModCounter, mod);
    return mod;
}

// `units` whole 4 KiB units: the first free run long enough (its rest stays free), else the end.
std::uint64_t BlobFile::takeBlocks(std::uint64_t units)
{
    // The map is ordered by offset, so the run nearest the start of the file wins. Taking 2 units
    // from a run of 5 at 0x3000 returns 0x3000 and leaves 3 units at 0x5000.
    for (auto it = freeRuns_.begin(); it != freeRuns_.end(); ++it) {
        if (it->second < units)
            continue;
        // Copied out first, because erase() makes `it` invalid.
        const auto [offset, runUnits] = *it;
        freeRuns_.erase(it);
        if (runUnits > units) {
            const std::uint64_t rest = offset + units * Unit;
            // The rest needs a header of its own, or a later scan() would find old content where
            // it expects a block.
            std::uint8_t* head = store_->modify(file_, page(rest));
            head[mb::Type] = mb::FreeBlock;
            format::put2(head + mb::Units, static_cast<unsigned>(runUnits - units));
            freeRuns_[rest] = runUnits - units;
        }
        return offset;
    }
    const std::uint64_t offset = store_->size(file_);
    // The limit also keeps the offset within the 32 bits a pointer has. Only the offset is handed
    // out here; the caller writes the units.
    if (offset + units * Unit > mb::MaxFileSize)
        throw EngineError(ErrorKind::InvalidValue, path().string() + ": die BLOB-Datei würde größer als 4 GiB");
    return offset;
}

std::uint32_t BlobFile::storeSingle(std::span<const std::uint8_t> stored, std::uint16_t mod)
{
    // Rounds up: 4096 bytes with the header take one unit, 4097 take two.
    const std::uint64_t units = (mb::SingleHeaderSize + stored.size() + Unit - 1) / Unit;
    const std::uint64_t offset = takeBlocks(units);
    std::size_t done = 0;
    for (std::uint64_t u = 0; u < units; ++u) {
        std::uint8_t* p = store_->modify(file_, page(offset) + static_cast<int>(u));
        // A reused run still holds an older value; clearing removes its header and what would
        // remain behind the new value's end.
        std::memset(p, 0, Unit);
        std::size_t at = 0;
        if (u == 0) {
            p[mb::Type] = mb::SingleBlob;
            format::put2(p + mb::Units, static_cast<unsigned>(units));
            format::put4(p + mb::SingleLength, static_cast<std::uint32_t>(stored.size()));
            format::put2(p + mb::SingleMod, mod);
            at = mb::SingleHeaderSize;
        }
        // The first unit has less room because of the header; the following units hold content
        // from their first byte.
        const std::size_t take = std::min<std::size_t>(Unit - at, stored.size() - done);
        std::memcpy(p + at, stored.data() + done, take);
        done += take;
        store_->spillIfLarge(); // a BLOB of many megabytes must not sit in memory whole
    }
    // The offset's low byte is zero, so the marker for a value without a slot fits in: 0x3000
    // becomes 0x30FF.
    return static_cast<std::uint32_t>(offset) | 0xFF;
}

std::uint32_t BlobFile::storeSmall(std::span<const std::uint8_t> stored, std::uint16_t mod)
{
    const int chunks = static_cast<int>((stored.size() + mb::ChunkBytes - 1) / mb::ChunkBytes);
    // A sub-allocated block with a free slot and a gap of `chunks` free chunks.
    auto fit = [&](const std::uint8_t* block, int& slot, int& start) {
        std::array<bool, mb::ChunksPerBlock> used{};
        slot = -1;
        // Runs down to slot 0 even after a free slot is found, because the used slots must still
        // mark their chunks. The free slot with the highest number is taken.
        for (int i = mb::Slots - 1; i >= 0; --i) {
            const std::uint8_t* s = block + mb::SlotTable + mb::SlotSize * static_cast<std::size_t>(i);
            if (s[mb::SlotStart] == 0) {
                if (slot < 0)
                    slot = i;
                continue;
            }
            // The slot table comes from the file, so its counts are cut at the block's end before
            // they index `used`.
            for (int c = s[mb::SlotStart]; c < std::min(s[mb::SlotStart] + s[mb::SlotChunks], mb::ChunksPerBlock); ++c)
                used[static_cast<std::size_t>(c)] = true;
        }
        if (slot < 0)
            return false;
        for (start = mb::FirstDataChunk; start + chunks <= mb::ChunksPerBlock; ++start) {
            int run = 0;
            while (run < chunks && !used[static_cast<std::size_t>(start + run)])
                ++run;
            if (run == chunks)
                return true;
            // Moves to the used chunk that broke the run, and the loop's own step goes past it:
            // with 3 chunks wanted from 20 and chunk 21 in use, the next try starts at 22.
            start += run;
        }
        return false;
    };

    std::uint64_t offset = 0;
    int slot = -1, start = 0;
    for (auto it = subBlocks_.begin(); it != subBlocks_.end();) {
        if (fit(store_->page(file_, page(*it)), slot, start)) {
            offset = *it;
            break;
        }
        it = subBlocks_.erase(it); // full for now; frees put it back
    }
    std::uint8_t* block;
    // 0 can stand for "none found", as the unit at offset 0 is the file's header.
    if (offset == 0) {
        offset = takeBlocks(1);
        block = store_->modify(file_, page(offset));
        // Must come before fit(), which reads the slot table: with zeros there, all slots count as
        // free.
        std::memset(block, 0, Unit);
        block[mb::Type] = mb::SubAllocated;
        format::put2(block + mb::Units, 1);
        subBlocks_.insert(offset);
        fit(block, slot, start);
    } else {
        block = store_->modify(file_, page(offset));
    }
    std::uint8_t* s = block + mb::SlotTable + mb::SlotSize * static_cast<std::size_t>(slot);
    s[mb::SlotStart] = static_cast<std::uint8_t>(start);
    s[mb::SlotChunks] = static_cast<std::uint8_t>(chunks);
    format::put2(s + mb::SlotMod, mod);
    // Lies between 1 and the chunk size. If chunks had 16 bytes, a value of 40 would take 3 chunks
    // with 8 bytes in the last.
    s[mb::SlotLastBytes] = static_cast<std::uint8_t>(stored.size() - static_cast<std::size_t>(chunks - 1) * mb::ChunkBytes);
    // Clears whole chunks, so that no bytes of an earlier value stay behind the end of this one.
    std::memset(block + start * mb::ChunkBytes, 0, static_cast<std::size_t>(chunks) * mb::ChunkBytes);
    std::memcpy(block + start * mb::ChunkBytes, stored.data(), stored.size());
    return static_cast<std::uint32_t>(offset) | static_cast<std::uint32_t>(slot);
}

// Does not free the value the field held before: release() needs the old field bytes for that, and
// `out` is overwritten here at once.
void BlobFile::write(const Field& field, std::span<const std::uint8_t> payload, std::span<std::uint8_t> out)
{
    std::fill(out.begin(), out.end(), std::uint8_t{0});
    if (payload.empty())
        return;
    const std::vector<std::uint8_t> stored = storedBlob(field.type, payload);
    if (stored.size() > mb::MaxBlobLength)
        throw EngineError(ErrorKind::InvalidValue, "Feld \"" + field.name + "\": BLOB zu groß");
    const auto leader = static_cast<std::size_t>(field.blobLeaderSize());
    // Graphic values are measured without their prefix against the leader (the prefix is
    // implied there); everything else as stored.
    const std::span<const std::uint8_t> inLeader = field.type == FieldType::Graphic ? payload : std::span<const std::uint8_t>(stored);
    BlobInfo info{0, static_cast<std::uint32_t>(stored.size()), 0};
    // With a leader of 100 bytes, a Graphic payload of 100 stays in the record although its stored
    // length is 108; an OLE payload of 100 counts as 108 and goes to the file.
    if (inLeader.size() > leader) {
        // Comes before the two calls that change the header, so a file found to be cut short
        // throws with nothing modified.
        scan();
        clearHints();
        info.mod = nextMod();
        info.pointer = stored.size() > mb::SmallBlobLimit ? storeSingle(stored, info.mod) : storeSmall(stored, info.mod);
    }
    encodeValue(field, info, out);
    // Values kept in the .MB leave a copy of their first bytes in the leader.
    std::memcpy(out.data(), inLeader.data(), std::min(inLeader.size(), leader));
}

void BlobFile::release(const Field& field, std::span<const std::uint8_t> bytes)
{
    const BlobSource source = blobSource(field, bytes);
    if (!source.inFile)
        return;
    const BlobInfo& info = *source.inFile;
    resolve(info, field.name); // never free what the reference does not really own
    scan();
    clearHints();
    const std::uint64_t offset = info.pointer & 0xFFFFFF00u;
    std::uint8_t* block = store_->modify(file_, page(offset));
    if (block[mb::Type] == mb::SingleBlob) {
        // The unit count stays in the header, since later scans need it to step over the free
        // block.
        block[mb::Type] = mb::FreeBlock;
        freeRuns_[offset] = format::get2(block + mb::Units);
        return;
    }
    std::memset(block + mb::SlotTable + mb::SlotSize * (info.pointer & 0xFFu), 0, mb::SlotSize);
    // One slot still in use keeps the block shared. It goes back into the set because storeSmall()
    // may have dropped it as full.
    for (int i = 0; i < mb::Slots; ++i)
        if (block[mb::SlotTable + mb::SlotSize * static_cast<std::size_t>(i) + mb::SlotStart] != 0) {
            subBlocks_.insert(offset);
            return;
        }
    block[mb::Type] = mb::FreeBlock;
    // The block must not be in both collections, or a small value could be put into a unit that
    // takeBlocks() also hands out.
    subBlocks_.erase(offset);
    freeRuns_[offset] = 1;
}

} // namespace orvane::engine
