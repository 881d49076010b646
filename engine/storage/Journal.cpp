#include "engine/storage/Journal.h"

#include "engine/EngineError.h"
#include "engine/storage/File.h"
#include "engine/storage/FileSystem.h"
#include "engine/format/Format.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <zlib.h>

namespace orvane::engine {
namespace {

constexpr char Magic[8] = {'O', 'R', 'V', 'J', 'R', 'N', 'L', '2'};
constexpr std::uint8_t IntentFlag = 0x80;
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
    bytes.resize(file.readAt(0, bytes.data(), bytes.size()));
    return bytes;
}

} // namespace

std::filesystem::path Journal::pathFor(const std::filesystem::path& dbFile)
{
    return dbFile.parent_path() / ("." + dbFile.filename().string() + "-journal");
}

Journal::Journal(std::filesystem::path path, std::vector<TableFile> files)
    : path_(std::move(path)), files_(std::move(files))
{
    std::vector<std::uint8_t> header(Magic, Magic + sizeof Magic);
    put4(header, static_cast<std::uint32_t>(files_.size()));
    for (const TableFile& f : files_) {
        const std::string name = f.path.filename().string();
        put8(header, f.originalSize);
        header.push_back(static_cast<std::uint8_t>(name.size()));
        header.push_back(static_cast<std::uint8_t>(name.size() >> 8));
        header.insert(header.end(), name.begin(), name.end());
        put4(header, static_cast<std::uint32_t>(f.header.size()));
        header.insert(header.end(), f.header.begin(), f.header.end());
    }
    put4(header, crc(header));
    fd_ = FileSystem::current().open(path_, true);
    pending_ = std::move(header);
}

Journal::~Journal()
{
    if (fd_ >= 0)
        FileSystem::current().close(fd_);
}

bool Journal::recorded(int file, std::uint64_t offset) const
{
    return recorded_.contains(std::uint64_t(file) << 56 | offset);
}

void Journal::record(int file, std::uint64_t offset, std::span<const std::uint8_t> original)
{
    if (!recorded_.insert(std::uint64_t(file) << 56 | offset).second)
        return;
    const std::uint64_t size = files_[static_cast<std::size_t>(file)].originalSize;
    if (offset >= size)
        return;
    append(static_cast<std::uint8_t>(file), offset,
           original.first(static_cast<std::size_t>(std::min<std::uint64_t>(original.size(), size - offset))));
}

void Journal::intend(int file, std::span<const std::uint8_t> header)
{
    append(static_cast<std::uint8_t>(file | IntentFlag), 0, header);
}

void Journal::append(std::uint8_t file, std::uint64_t offset, std::span<const std::uint8_t> bytes)
{
    const std::size_t start = pending_.size();
    pending_.push_back(file);
    put8(pending_, offset);
    put4(pending_, static_cast<std::uint32_t>(bytes.size()));
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    put4(pending_, crc(std::span(pending_).subspan(start)));
    if (pending_.size() >= FlushThreshold)
        flush();
}

void Journal::flush()
{
    if (pending_.empty())
        return;
    FileSystem::current().writeAt(fd_, end_, pending_);
    end_ += pending_.size();
    pending_.clear();
}

void Journal::sync()
{
    flush();
    FileSystem::current().sync(fd_);
    if (!synced_) {
        FileSystem::current().syncDirectory(path_.parent_path());
        synced_ = true;
    }
}

void Journal::remove()
{
    FileSystem& fs = FileSystem::current();
    fs.close(std::exchange(fd_, -1));
    fs.remove(path_);
    fs.syncDirectory(path_.parent_path());
}

namespace {

// A journal read back: its files and the entries that passed their checks.
struct Parsed {
    struct Target {
        std::filesystem::path path;
        std::uint64_t size;
        std::vector<std::uint8_t> header;
        std::vector<std::span<const std::uint8_t>> intents;
    };
    struct Entry {
        std::size_t file;
        std::uint64_t offset;
        std::span<const std::uint8_t> bytes;
    };
    std::vector<std::uint8_t> bytes;
    bool sound = false; // the header is whole: the journal was made durable
    std::vector<Target> targets;
    std::vector<Entry> entries;
};

Parsed parse(const std::filesystem::path& path)
{
    Parsed p;
    p.bytes = slurp(path);
    const std::vector<std::uint8_t>& bytes = p.bytes;
    const auto has = [&](std::size_t at, std::size_t n) { return at <= bytes.size() && n <= bytes.size() - at; };
    std::size_t at = sizeof Magic + 4;
    if (!has(0, at) || std::memcmp(bytes.data(), Magic, sizeof Magic) != 0)
        return p;
    const std::uint32_t count = format::get4(bytes.data() + sizeof Magic);
    for (std::uint32_t i = 0; i < count; ++i) {
        if (!has(at, 10))
            return p;
        Parsed::Target t{{}, get8(bytes.data() + at), {}, {}};
        const std::size_t length = format::get2(bytes.data() + at + 8);
        at += 10;
        if (!has(at, length + 4))
            return p;
        t.path = path.parent_path() / std::string(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += length;
        const std::size_t headerLength = format::get4(bytes.data() + at);
        at += 4;
        if (!has(at, headerLength))
            return p;
        t.header.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + headerLength));
        at += headerLength;
        p.targets.push_back(std::move(t));
    }
    if (!has(at, 4) || format::get4(bytes.data() + at) != crc(std::span(bytes).first(at)))
        return p;
    p.sound = true;
    at += 4;
    while (has(at, EntryHead)) {
        const std::uint8_t file = bytes[at];
        const std::uint64_t offset = get8(bytes.data() + at + 1);
        const std::size_t length = format::get4(bytes.data() + at + 9);
        if (!has(at + EntryHead, length) || !has(at + EntryHead + length, 4))
            break;
        const std::size_t end = at + EntryHead + length;
        const std::size_t index = file & ~IntentFlag;
        if (index >= p.targets.size() || format::get4(bytes.data() + end) != crc(std::span(bytes).subspan(at, end - at)))
            break;
        const auto content = std::span(bytes).subspan(at + EntryHead, length);
        if (file & IntentFlag)
            p.targets[index].intents.push_back(content);
        else
            p.entries.push_back({index, offset, content});
        at = end + 4;
    }
    return p;
}

// Why the journal does not belong to the file `t` names as it is now; empty when it does.
std::string foreignness(const Parsed::Target& t)
{
    std::vector<std::uint8_t> now(t.header.size());
    try {
        now.resize(File::open(t.path).readAt(0, now.data(), now.size()));
    } catch (const EngineError&) {
        return t.path.filename().string() + " fehlt";
    }
    for (std::size_t i = 0; i < now.size(); ++i) {
        const bool known = now[i] == t.header[i] || std::any_of(t.intents.begin(), t.intents.end(), [&](std::span<const std::uint8_t> intent) {
                               return i < intent.size() && intent[i] == now[i];
                           });
        if (!known)
            return "der Kopf von " + t.path.filename().string() + " ist weder der alte noch der neue";
    }
    return {};
}

Journal::Finding judge(const std::filesystem::path& path, const Parsed& p)
{
    for (const Parsed::Target& t : p.targets)
        if (const std::string why = foreignness(t); !why.empty())
            return {Journal::Finding::Foreign, "Das Journal " + path.filename().string() + " gehört nicht zu dieser Tabelle (" + why
                                                   + ") und wird nicht angewandt; die Tabelle bleibt unverändert, bis es entfernt ist."};
    return {Journal::Finding::Hot, {}};
}

} // namespace

namespace {

// The journal at `path` judged, and read into `p` when it is a file.
Journal::Finding examine(const std::filesystem::path& path, Parsed& p)
{
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(path, ec);
    if (ec || !std::filesystem::exists(status))
        return {};
    if (!std::filesystem::is_regular_file(status))
        return {Journal::Finding::Foreign, path.filename().string() + " ist keine gewöhnliche Datei und kein Journal von Orvane; die Tabelle wird nicht verändert."};
    try {
        p = parse(path);
    } catch (const EngineError&) {
        if (!std::filesystem::exists(path, ec))
            return {}; // its transaction ended meanwhile
        throw;
    }
    if (!p.sound)
        return {Journal::Finding::Hot, {}}; // never made durable: removing it is all there is to do
    return judge(path, p);
}

} // namespace

Journal::Finding Journal::inspect(const std::filesystem::path& path)
{
    Parsed p;
    return examine(path, p);
}

Journal::Finding Journal::recover(const std::filesystem::path& path)
{
    Parsed p;
    const Finding found = examine(path, p);
    if (found.state != Finding::Hot)
        return found;
    FileSystem& fs = FileSystem::current();
    if (!p.sound) { // never synced, so nothing was changed yet
        fs.remove(path);
        fs.syncDirectory(path.parent_path());
        return found;
    }

    std::vector<int> fds;
    struct Closer {
        std::vector<int>& fds;
        ~Closer()
        {
            for (int fd : fds)
                FileSystem::current().close(fd);
        }
    } closer{fds};
    for (const Parsed::Target& t : p.targets)
        fds.push_back(fs.open(t.path, false));
    for (const Parsed::Entry& e : p.entries)
        fs.writeAt(fds[e.file], e.offset, e.bytes);
    for (std::size_t i = 0; i < p.targets.size(); ++i) {
        fs.truncate(fds[i], p.targets[i].size);
        fs.sync(fds[i]);
    }
    fs.remove(path);
    fs.syncDirectory(path.parent_path());
    return found;
}

} // namespace orvane::engine
