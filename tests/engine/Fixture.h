#pragma once

// Builds Paradox files byte by byte for the engine's tests, independently of the engine's own
// writer, so that the reader is checked against layouts laid out by hand from the format.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace fixture {

using Bytes = std::vector<std::uint8_t>;

struct FieldDef {
    std::uint8_t type;
    std::uint8_t size;
    std::string name;
};

struct TableSpec {
    int versionByte = 12;
    int fileType = 2;
    int blockKiB = 1;
    int codePage = 1252;
    int sortOrder = 0;
    std::uint32_t checksum = 0; // encrypts the data blocks when not 0
    std::vector<FieldDef> fields;
    // Records in table order, packed into as few blocks as fit, chained 1 -> 2 -> ...
    std::vector<Bytes> records;
    int recordsPerBlock = 0; // 0: as many as fit
};

// A whole .DB file.
Bytes table(const TableSpec& spec);
// File offset of data block `number` in a file made from `spec`.
std::size_t blockOffset(const TableSpec& spec, int number);
int headerSize(const TableSpec& spec);

// Field encodings in the record form (big-endian, sign bit flipped).
Bytes flipped(std::int64_t value, int bytes);
Bytes alpha(const std::string& text, int size);
// A BLOB field: `leader` padded to size - 10, then pointer, length and modification number.
Bytes blobField(int size, const Bytes& leader, std::uint32_t pointer, std::uint32_t length, std::uint16_t mod);
Bytes concat(std::initializer_list<Bytes> parts);

// .MB pieces: the 4 KiB header block, a single-BLOB block, a sub-allocated block.
Bytes mbHeader();
Bytes singleBlobBlock(const Bytes& data, std::uint16_t mod);
struct Slot {
    int index;
    Bytes data;
    std::uint16_t mod;
};
Bytes subAllocatedBlock(const std::vector<Slot>& slots);

void put16(Bytes& b, std::size_t at, std::uint16_t v);
void put32(Bytes& b, std::size_t at, std::uint32_t v);

// A fresh temporary folder, removed when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path write(const std::string& name, const Bytes& bytes) const;

private:
    std::filesystem::path path_;
};

} // namespace fixture
