#pragma once

#include "engine/format/Field.h"
#include "engine/format/Value.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace orvane::engine {

class BlockStore;

// Where a BLOB's bytes lie in the .MB file.
struct BlobLocation {
    std::uint64_t offset{};
    std::uint64_t length{};
};

// A BLOB field's value as its record holds it: either the whole content, kept in the leader
// (Graphic values given their 8-byte prefix back), or a reference into the .MB.
struct BlobSource {
    std::vector<std::uint8_t> inRecord;
    std::optional<BlobInfo> inFile;
};

// Reads the in-record part of a BLOB field (`bytes`: the field's bytes). A blank value is an
// empty in-record source. Throws EngineError for a length the leader cannot explain.
BlobSource blobSource(const Field& field, std::span<const std::uint8_t> bytes);

// The content a BLOB field is given: std::vector<std::uint8_t> or std::string, monostate for
// none. Throws EngineError (InvalidValue) for another alternative or content longer than a
// BLOB can be.
std::span<const std::uint8_t> blobContent(const Field& field, const Value& value);

// Whether values of `type` are stored with the 8-byte prefix: Graphic and OLE.
bool hasPrefix(FieldType type);

// The bytes a Graphic or OLE value is stored with: the 8-byte prefix, then the payload. Other
// BLOB types are stored as given.
std::vector<std::uint8_t> storedBlob(FieldType type, std::span<const std::uint8_t> payload);
// The payload of `stored` when it is a value of `type` as stored, starting with the type's
// prefix whose length matches the bytes after it; nothing otherwise.
std::optional<std::span<const std::uint8_t>> storedPayload(FieldType type, std::span<const std::uint8_t> stored);

// A table's .MB file, read and written through the table's block store. Reading resolves BLOB
// references after checking them against the file. Writing (inside the store's transaction)
// places new values as the engines do — in the leader when they fit, else in a shared
// sub-allocated block (up to 2048 bytes) or a block of their own — reusing free space, and
// frees old ones. Existing BLOB bytes are never overwritten: a changed value goes to new space.
class BlobFile {
public:
    BlobFile(std::shared_ptr<BlockStore> store, int file);

    const std::filesystem::path& path() const;

    // Checks `info` (block offset, slot, block type, lengths, modification number) and returns
    // where its bytes are. Throws EngineError naming `fieldName` for a reference that does not fit the file.
    BlobLocation resolve(const BlobInfo& info, const std::string& fieldName) const;
    // Reads `count` bytes at `offset`; throws EngineError when the file ends before.
    void read(std::uint64_t offset, void* destination, std::size_t count) const;
    // How many commits of other processes the table has noticed (BlockStore::generation).
    std::uint64_t generation() const;

    // Stores `payload` (Graphic and OLE without their prefix) as the value of `field`, writing
    // the field's leader and tail into `out` (field.size bytes). An empty payload is blank.
    void write(const Field& field, std::span<const std::uint8_t> payload, std::span<std::uint8_t> out);
    // Frees the .MB space of the value held in `bytes` (a no-op for values in the leader).
    void release(const Field& field, std::span<const std::uint8_t> bytes);
    // Forgets what it knew of free space, after a rollback changed the file behind it.
    void reset();

private:
    std::uint32_t storeSingle(std::span<const std::uint8_t> stored, std::uint16_t mod);
    std::uint32_t storeSmall(std::span<const std::uint8_t> stored, std::uint16_t mod);
    std::uint64_t takeBlocks(std::uint64_t units);
    std::uint16_t nextMod();
    void scan();
    void clearHints();
    int page(std::uint64_t offset) const;

    std::shared_ptr<BlockStore> store_;
    int file_;
    // Free space, learnt by one walk over the file before the first write.
    bool scanned_ = false;
    std::map<std::uint64_t, std::uint64_t> freeRuns_; // offset -> units
    std::set<std::uint64_t> subBlocks_;                // sub-allocated blocks that may have room
};

} // namespace orvane::engine
