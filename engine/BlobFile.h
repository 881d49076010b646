#pragma once

#include "engine/File.h"
#include "engine/Value.h"

#include <cstdint>
#include <string>

namespace orvane::engine {

// Where a BLOB's bytes lie in the .MB file.
struct BlobLocation {
    std::uint64_t offset{};
    std::uint64_t length{};
};

// A table's .MB file: resolves BLOB references after checking them against the file, and
// reads (and, for encrypted tables, decrypts) byte ranges of it.
class BlobFile {
public:
    BlobFile(File file, std::uint32_t checksum);

    const std::filesystem::path& path() const { return file_.path(); }

    // Checks `info` (block offset, slot, block type, lengths, modification number) and returns
    // where its bytes are. Throws EngineError naming `fieldName` for a reference that does not fit the file.
    BlobLocation resolve(const BlobInfo& info, const std::string& fieldName) const;

    // Reads `count` bytes at `offset`; throws EngineError when the file ends before.
    void read(std::uint64_t offset, void* destination, std::size_t count) const;

private:
    File file_;
    std::uint32_t checksum_;
};

} // namespace orvane::engine
