/*
 * Builds table and BLOB file images in memory as byte vectors. table() sizes the file through
 * headerSize() and perBlock(), fills the header, then appends the data blocks; blockOffset()
 * relies on the same headerSize() to find a block in the result. Helpers such as flipped() and
 * blobField() make field bytes that concat() can join into a record. TempDir puts finished images
 * on disk.
 */
#include "Fixture.h"

#include "engine/storage/Cipher.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace fixture {
namespace {

// A field of type 0x17 takes 17 bytes whatever its size byte says.
int recordSize(const TableSpec& spec)
{
    int size = 0;
    for (const FieldDef& f : spec.fields)
        size += f.type == 0x17 ? 17 : f.size;
    return size;
}

int perBlock(const TableSpec& spec)
{
    // Six bytes go to the block's head: 100-byte records in a 1 KiB block give 1018 / 100 = 10.
    // The record size must not be zero.
    const int fit = (spec.blockKiB * 1024 - 6) / recordSize(spec);
    return spec.recordsPerBlock > 0 ? std::min(spec.recordsPerBlock, fit) : fit;
}

} // namespace

void put16(Bytes& b, std::size_t at, std::uint16_t v)
{
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void put32(Bytes& b, std::size_t at, std::uint32_t v)
{
    put16(b, at, static_cast<std::uint16_t>(v));
    put16(b, at + 2, static_cast<std::uint16_t>(v >> 16));
}

int headerSize(const TableSpec& spec)
{
    const bool extended = spec.versionByte >= 5;
    // Six bytes per field are two of descriptor and four of pointer. Version 12 with one field
    // named Nr gives 120 + 6 + 4 + 261 + 3 = 394, rounded up to 2048.
    std::size_t end = (extended ? 0x78 : 0x58) + 6 * spec.fields.size() + 4 + (spec.versionByte >= 12 ? 261 : 79);
    for (const FieldDef& f : spec.fields)
        end += f.name.size() + 1;
    return extended ? static_cast<int>((end + 0x7FF) / 0x800 * 0x800) : static_cast<int>(end);
}

std::size_t blockOffset(const TableSpec& spec, int number)
{
    return static_cast<std::size_t>(headerSize(spec)) + static_cast<std::size_t>(number - 1) * spec.blockKiB * 1024;
}

Bytes table(const TableSpec& spec)
{
    const int rs = recordSize(spec);
    const int per = perBlock(spec);
    // Rounds up: 25 records at 10 per block take 3 blocks. No records take none, and the first and
    // last block numbers are then 0.
    const int blocks = static_cast<int>((spec.records.size() + per - 1) / per);
    const bool extended = spec.versionByte >= 5;

    Bytes h(static_cast<std::size_t>(headerSize(spec)), 0);
    put16(h, 0x00, static_cast<std::uint16_t>(rs));
    put16(h, 0x02, static_cast<std::uint16_t>(h.size()));
    h[0x04] = static_cast<std::uint8_t>(spec.fileType);
    h[0x05] = static_cast<std::uint8_t>(spec.blockKiB);
    put32(h, 0x06, static_cast<std::uint32_t>(spec.records.size()));
    put16(h, 0x0A, static_cast<std::uint16_t>(blocks));
    put16(h, 0x0C, static_cast<std::uint16_t>(blocks));
    put16(h, 0x0E, static_cast<std::uint16_t>(blocks > 0 ? 1 : 0));
    put16(h, 0x10, static_cast<std::uint16_t>(blocks));
    put16(h, 0x21, static_cast<std::uint16_t>(spec.fields.size()));
    h[0x29] = static_cast<std::uint8_t>(spec.sortOrder);
    h[0x39] = static_cast<std::uint8_t>(spec.versionByte);
    if (extended) {
        put32(h, 0x25, 0xFF00FF00);
        put32(h, 0x5C, spec.checksum);
        put16(h, 0x6A, static_cast<std::uint16_t>(spec.codePage));
    } else {
        put32(h, 0x25, spec.checksum);
    }
    std::size_t at = extended ? 0x78 : 0x58;
    for (const FieldDef& f : spec.fields) {
        h[at++] = f.type;
        h[at++] = f.size;
    }
    // Has to skip the same bytes that headerSize() counted, or the names could run past the end of
    // the header.
    at += 4 + 4 * spec.fields.size() + (spec.versionByte >= 12 ? 261 : 79);
    for (const FieldDef& f : spec.fields) {
        std::copy(f.name.begin(), f.name.end(), h.begin() + static_cast<std::ptrdiff_t>(at));
        at += f.name.size() + 1;
    }

    Bytes file = h;
    const std::size_t bs = static_cast<std::size_t>(spec.blockKiB) * 1024;
    for (int b = 0; b < blocks; ++b) {
        Bytes block(bs, 0);
        const int first = b * per;
        const int count = std::min<int>(per, static_cast<int>(spec.records.size()) - first);
        // b counts from 0 but block numbers from 1, so the next block is b + 2 and the previous
        // one b; 0 ends the chain at both ends.
        put16(block, 0, static_cast<std::uint16_t>(b + 1 < blocks ? b + 2 : 0));
        put16(block, 2, static_cast<std::uint16_t>(b));
        // The offset of the last record from the first, not a count: 5 records of 100 bytes give
        // 400.
        put16(block, 4, static_cast<std::uint16_t>((count - 1) * rs));
        for (int i = 0; i < count; ++i) {
            const Bytes& r = spec.records[static_cast<std::size_t>(first + i)];
            if (static_cast<int>(r.size()) != rs)
                throw std::logic_error("fixture record has the wrong size");
            std::copy(r.begin(), r.end(), block.begin() + 6 + static_cast<std::ptrdiff_t>(i) * rs);
        }
        if (spec.checksum)
            orvane::engine::cipher::encryptDataBlock(block, spec.checksum, b + 1);
        file.insert(file.end(), block.begin(), block.end());
    }
    return file;
}

// Flipping the top bit makes byte order follow numeric order: in two bytes -1 becomes 7F FF and 1
// becomes 80 01. Needs at least one byte.
Bytes flipped(std::int64_t value, int bytes)
{
    Bytes out(static_cast<std::size_t>(bytes));
    auto u = static_cast<std::uint64_t>(value);
    for (int i = bytes - 1; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(u);
        u >>= 8;
    }
    out[0] ^= 0x80;
    return out;
}

Bytes alpha(const std::string& text, int size)
{
    Bytes out(static_cast<std::size_t>(size), 0);
    std::copy_n(text.begin(), std::min<std::size_t>(text.size(), out.size()), out.begin());
    return out;
}

Bytes blobField(int size, const Bytes& leader, std::uint32_t pointer, std::uint32_t length, std::uint16_t mod)
{
    Bytes out(static_cast<std::size_t>(size), 0);
    // size must be at least 10, as the unsigned subtraction wraps below that.
    std::copy_n(leader.begin(), std::min<std::size_t>(leader.size(), out.size() - 10), out.begin());
    put32(out, out.size() - 10, pointer);
    put32(out, out.size() - 6, length);
    put16(out, out.size() - 2, mod);
    return out;
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes mbHeader()
{
    Bytes b(4096, 0);
    put16(b, 1, 1);
    put16(b, 3, 1);
    const std::uint8_t constant[] = {0x82, 0x73, 0x02, 0x00, 0x29};
    std::copy(std::begin(constant), std::end(constant), b.begin() + 5);
    put16(b, 0x0B, 0x1000);
    put16(b, 0x0D, 0x1000);
    b[0x10] = 0x10;
    put16(b, 0x11, 0x40);
    put16(b, 0x13, 0x800);
    put16(b, 0x29, 0x2A1);
    return b;
}

Bytes singleBlobBlock(const Bytes& data, std::uint16_t mod)
{
    // Rounds up to 4 KiB units after a nine-byte head: 4087 data bytes fill one unit, 4088 need
    // two.
    const std::size_t units = (9 + data.size() + 4095) / 4096;
    Bytes b(units * 4096, 0);
    b[0] = 2;
    put16(b, 1, static_cast<std::uint16_t>(units));
    put32(b, 3, static_cast<std::uint32_t>(data.size()));
    put16(b, 7, mod);
    std::copy(data.begin(), data.end(), b.begin() + 9);
    return b;
}

Bytes subAllocatedBlock(const std::vector<Slot>& slots)
{
    Bytes b(4096, 0);
    b[0] = 3;
    put16(b, 1, 1);
    // Data starts at chunk 21, byte 336. Entries take five bytes from byte 12, so 63 is the
    // highest index whose entry ends before the data.
    int chunk = 21;
    for (const Slot& s : slots) {
        const int chunks = static_cast<int>((s.data.size() + 15) / 16);
        const std::size_t entry = 12 + 5 * static_cast<std::size_t>(s.index);
        b[entry] = static_cast<std::uint8_t>(chunk);
        b[entry + 1] = static_cast<std::uint8_t>(chunks);
        put16(b, entry + 2, s.mod);
        // Bytes used in the last chunk: 40 bytes take 3 chunks and leave 8 here, 32 bytes take 2
        // and leave 16.
        b[entry + 4] = static_cast<std::uint8_t>(s.data.size() - (chunks - 1) * 16);
        std::copy(s.data.begin(), s.data.end(), b.begin() + chunk * 16);
        chunk += chunks;
    }
    return b;
}

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "orvane-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern must be a writable string and holds the real
    // name only afterwards.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary folder");
    path_ = pattern;
}

TempDir::~TempDir()
{
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::write(const std::string& name, const Bytes& bytes) const
{
    const auto file = path_ / name;
    // The temporary stream closes at the end of this statement, so the bytes are flushed before
    // the path is returned.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return file;
}

} // namespace fixture
