#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace orvane::engine {

class BlobFile;

// A read-only, seekable stream over the whole stored content of one BLOB value: the bytes
// exactly as stored, Graphic and OLE values with their 8-byte prefix. The reference behind it
// was validated when the stream was opened; reads can still fail on I/O errors (EngineError).
class BlobStream {
public:
    // Content kept in the record itself.
    explicit BlobStream(std::vector<std::uint8_t> inRecord);
    // Content in the .MB file at byte `offset`, `length` bytes long, as the table stands now.
    // Reads fail once another process has committed a change to the table.
    BlobStream(std::shared_ptr<BlobFile> file, std::uint64_t offset, std::uint64_t length);

    std::uint64_t size() const { return length_; }
    std::uint64_t position() const { return position_; }
    void seek(std::uint64_t position);

    // Copies up to `count` bytes from the current position; returns how many (0 at the end).
    std::size_t read(void* destination, std::size_t count);

private:
    std::vector<std::uint8_t> inRecord_;
    std::shared_ptr<BlobFile> file_;
    std::uint64_t offset_{};
    std::uint64_t length_{};
    std::uint64_t position_{};
    std::uint64_t generation_{}; // of the table's state the reference was read from
};

} // namespace orvane::engine
