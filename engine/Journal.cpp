/*
 * Buffers rollback entries in memory, writes them to the journal file and, after an interrupted
 * change, plays them back into the table's files. The constructor queues the header; record()
 * queues original bytes behind it; sync() writes out the queue and makes it durable, which has to
 * happen before the table files are changed. remove() ends a transaction, while the static
 * recover() needs no Journal object and rebuilds its knowledge of the files from the journal's
 * bytes. Both directions use the same little-endian helpers and CRC, so a change to the layout
 * must be made in writer and reader together.
 */
#include "engine/Journal.h"

#include "engine/EngineError.h"
#include "engine/File.h"
#include "engine/FileSystem.h"
#include "engine/Format.h"

#include <cstring>
#include <utility>
#include <zlib.h>

namespace orvane::engine {
namespace {

constexpr char Magic[8] = {'O', 'R', 'V', 'J', 'R', 'N', 'L', '1'};
// File index, offset and length; the data and its CRC follow.
constexpr std::size_t EntryHead = 1 + 8 + 4;
constexpr std::size_t FlushThreshold = 1u << 20;

std::uint32_t crc(std::span<const std::uint8_t> bytes)
{
    return static_cast<std::uint32_t>(::crc32(0, bytes.data(), static_cast<uInt>(bytes.size())));
}

void put8(std::vector<std::uint8_t>& out, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void put4(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    out.resize(out.size() + 4);
    format::put4(out.data() + out.size() - 4, v);
}

std::uint64_t get8(const std::uint8_t* p)
{
    return format::get4(p) | std::uint64_t{format::get4(p + 4)} << 32;
}

// The whole journal, read for recovery.
std::vector<std::uint8_t> slurp(const std::filesystem::path& path)
{
    const File file = File::open(path);
    std::vector<std::uint8_t> bytes(file.size());
    // Trims the buffer if the file gave fewer bytes than its size promised, so recover() parses
    // only bytes that were really read.
    bytes.resize(file.readAt(0, bytes.data(), bytes.size()));
    return bytes;
}

} // namespace

std::filesystem::path Journal::pathFor(const std::filesystem::path& dbFile)
{
    // CUSTOMER.DB gets .CUSTOMER.DB-journal in the same directory; recover() relies on that to
    // find the table files beside the journal.
    return dbFile.parent_path() / ("." + dbFile.filename().string() + "-journal");
}

Journal::Journal(std::filesystem::path path, std::vector<TableFile> files)
    : path_(std::move(path)), files_(std::move(files))
{
    std::vector<std::uint8_t> header(Magic, Magic + sizeof Magic);
    put4(header, static_cast<std::uint32_t>(files_.size()));
    for (const TableFile& f : files_) {
        // Only the bare name is stored, as recover() joins it to the journal's own directory.
        const std::string name = f.path.filename().string();
        put8(header, f.originalSize);
        header.push_back(static_cast<std::uint8_t>(name.size()));
        header.push_back(static_cast<std::uint8_t>(name.size() >> 8));
        header.insert(header.end(), name.begin(), name.end());
    }
    put4(header, crc(header));
    fd_ = FileSystem::current().open(path_, true);
    // Being first in pending_, the header lands at offset 0 ahead of any entry; nothing reaches
    // the disk until the first flush.
    pending_ = std::move(header);
}

Journal::~Journal()
{
    if (fd_ >= 0)
        FileSystem::current().close(fd_);
}

bool Journal::recorded(int file, std::uint64_t offset) const
{
    // The index takes the top 8 bits, so offsets must stay below 2^56: file 1, offset 0x1000
    // becomes 0x0100000000001000.
    return recorded_.contains(std::uint64_t(file) << 56 | offset);
}

void Journal::record(int file, std::uint64_t offset, std::span<const std::uint8_t> original)
{
    // The first call for a region start wins, since later calls would bring bytes the transaction
    // has already changed. The key is kept even when no entry follows, so recorded() is true for
    // regions past the original end too.
    if (!recorded_.insert(std::uint64_t(file) << 56 | offset).second)
        return;
    const std::uint64_t size = files_[static_cast<std::size_t>(file)].originalSize;
    if (offset >= size)
        return;
    // Keeps only what lay inside the original file: with size 5000, offset 4096 and 2048 bytes
    // given, 904 are journaled.
    original = original.first(static_cast<std::size_t>(std::min<std::uint64_t>(original.size(), size - offset)));
    const std::size_t start = pending_.size();
    pending_.push_back(static_cast<std::uint8_t>(file));
    put8(pending_, offset);
    put4(pending_, static_cast<std::uint32_t>(original.size()));
    pending_.insert(pending_.end(), original.begin(), original.end());
    put4(pending_, crc(std::span(pending_).subspan(start)));
    if (pending_.size() >= FlushThreshold)
        flush();
}

void Journal::flush()
{
    if (pending_.empty())
        return;
    // end_ and pending_ change only after the write returns, so if it throws, a later flush writes
    // the same bytes at the same place.
    FileSystem::current().writeAt(fd_, end_, pending_);
    end_ += pending_.size();
    pending_.clear();
}

void Journal::sync()
{
    flush();
    FileSystem::current().sync(fd_);
    // The directory entry needs syncing only once, because the file's name does not change
    // afterwards.
    if (!synced_) {
        FileSystem::current().syncDirectory(path_.parent_path());
        synced_ = true;
    }
}

void Journal::remove()
{
    FileSystem& fs = FileSystem::current();
    // Resetting fd_ keeps the destructor from closing the descriptor a second time.
    fs.close(std::exchange(fd_, -1));
    fs.remove(path_);
    fs.syncDirectory(path_.parent_path());
}

bool Journal::recover(const std::filesystem::path& path)
{
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
        return false;
    FileSystem& fs = FileSystem::current();
    const std::vector<std::uint8_t> bytes = slurp(path);

    // The header, with the files and their sizes before the interrupted change.
    struct Target {
        std::filesystem::path path;
        std::uint64_t size;
        int fd = -1;
    };
    std::vector<Target> targets;
    std::size_t at = sizeof Magic + 4;
    bool sound = bytes.size() >= at && std::memcmp(bytes.data(), Magic, sizeof Magic) == 0;
    if (sound) {
        const std::uint32_t count = format::get4(bytes.data() + sizeof Magic);
        for (std::uint32_t i = 0; sound && i < count; ++i) {
            if (at + 10 > bytes.size()) {
                sound = false;
                break;
            }
            // Each file takes 10 fixed bytes, size and name length, before its name.
            const std::uint64_t size = get8(bytes.data() + at);
            const std::size_t length = format::get2(bytes.data() + at + 8);
            at += 10;
            if (at + length > bytes.size()) {
                sound = false;
                break;
            }
            const std::string name(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + length));
            at += length;
            targets.push_back({path.parent_path() / name, size});
        }
        sound = sound && at + 4 <= bytes.size() && format::get4(bytes.data() + at) == crc(std::span(bytes).first(at));
        at += 4;
    }
    if (!sound) { // never synced, so nothing was changed yet
        fs.remove(path);
        fs.syncDirectory(path.parent_path());
        return true;
    }

    struct Closer {
        std::vector<Target>& targets;
        ~Closer()
        {
            for (Target& t : targets)
                if (t.fd >= 0)
                    FileSystem::current().close(t.fd);
        }
    } closer{targets};
    // All files are opened before the first write, so a missing one stops the rollback with
    // nothing altered; closer then closes those already open.
    for (Target& t : targets)
        t.fd = fs.open(t.path, false);

    while (at + EntryHead <= bytes.size()) {
        const std::size_t file = bytes[at];
        const std::uint64_t offset = get8(bytes.data() + at + 1);
        const std::size_t length = format::get4(bytes.data() + at + 9);
        const std::size_t end = at + EntryHead + length;
        if (file >= targets.size() || end + 4 > bytes.size() || end < at
            || format::get4(bytes.data() + end) != crc(std::span(bytes).subspan(at, end - at)))
            break;
        fs.writeAt(targets[file].fd, offset, std::span(bytes).subspan(at + EntryHead, length));
        at = end + 4;
    }
    // The journal goes last: if this is interrupted earlier, the next recover() can repeat the
    // whole rollback, as writing the same bytes and cutting to the same size again changes
    // nothing.
    for (Target& t : targets) {
        fs.truncate(t.fd, t.size);
        fs.sync(t.fd);
    }
    fs.remove(path);
    fs.syncDirectory(path.parent_path());
    return true;
}

} // namespace orvane::engine
