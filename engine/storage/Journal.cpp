/*
 * Keeps the original bytes of a table's files while a transaction changes them, and puts them back
 * when the transaction's process died. The writing side gathers the header and entries in
 * pending_, which flush() writes out and sync() makes durable; remove() ends the transaction. The
 * reading side goes through examine(), which looks at the file and its owner's lock, has parse()
 * split it into targets and entries, and lets judge() compare these with the table's files.
 * inspect() stops at that finding, while recover() acts on a Hot one. Both sides depend on the
 * same byte layout and must change together.
 */
#include "engine/storage/Journal.h"

#include "engine/EngineError.h"
#include "engine/storage/File.h"
#include "engine/storage/FileSystem.h"
#include "engine/format/Format.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <cstring>
#include <utility>
#include <zlib.h>

namespace orvane::engine {
namespace {

namespace fs = std::filesystem;

constexpr char Magic[8] = {'O', 'R', 'V', 'J', 'R', 'N', 'L', '3'};
constexpr char MagicByName[8] = {'O', 'R', 'V', 'J', 'R', 'N', 'L', '2'}; // files named, not given roles
// Shares the byte with the file index, so indexes must stay below 128: 0x81 is an intent for file
// 1, 0x01 an original of file 1.
constexpr std::uint8_t IntentFlag = 0x80;
// File byte, offset and length: 13 bytes before the content. The checksum after the content is
// counted separately.
constexpr std::size_t EntryHead = 1 + 8 + 4;
// At 1 MiB append() writes out what is pending, which bounds the memory a large transaction needs.
// That write alone makes nothing durable.
constexpr std::size_t FlushThreshold = 1u << 20;
constexpr std::uint64_t OwnerLock = 0; // the byte of the journal its editor keeps locked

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
    // The low half comes first, matching put8(). The high half is widened before the shift, since
    // shifting a 32-bit value by 32 is undefined.
    return format::get4(p) | std::uint64_t{format::get4(p + 4)} << 32;
}

std::string upper(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

// Whether `role` is the extension of a file a table has: ".DB", ".MB", ".PX", ".VAL", or a
// secondary index's data file or tree.
bool isRole(const std::string& role)
{
    const std::string r = upper(role);
    return r == ".DB" || r == ".MB" || r == ".PX" || r == ".VAL" || format::secondary::isIndexExtension(r);
}

// The role of the file `name` of the table `dbFile`: its extension, when the rest of the name
// is the table's; empty for a file that is not the table's own.
std::string roleOf(const fs::path& dbFile, const std::string& name)
{
    const fs::path file(name);
    // For the table customer.db, "CUSTOMER.MB" gives ".MB" while "orders.MB" gives nothing. A name
    // with a slash is refused because path parsing would otherwise judge only its last part and
    // ignore the folder.
    if (name.find('/') != std::string::npos || upper(file.stem().string()) != upper(dbFile.stem().string()))
        return {};
    const std::string role = file.extension().string();
    return isRole(role) ? upper(role) : std::string();
}

// The file of the table `dbFile` that plays `role`, as it is named on disk.
fs::path fileOf(const fs::path& dbFile, const std::string& role)
{
    return role == ".DB" ? dbFile : format::companionPath(dbFile, role);
}

// Whether the journal's editor is alive: it holds the owner's lock.
bool owned(const fs::path& journal)
{
    FileSystem& fs = FileSystem::current();
    int fd = -1;
    try {
        // Opening a second descriptor does not disturb the editor: an OFD lock belongs to its own
        // open file description, so closing this one releases nothing of the editor's.
        fd = fs.openForReading(journal);
    } catch (const EngineError&) {
        return false; // gone meanwhile, or no file to hold a lock
    }
    bool held = false;
    try {
        held = fs.lockHeld(fd, OwnerLock);
    } catch (...) {
        // The descriptor is a plain int that nothing closes by itself, so it is closed before the
        // error travels on.
        fs.close(fd);
        throw;
    }
    fs.close(fd);
    return held;
}

} // namespace

// data/customer.db gets data/.customer.db-journal. The name is built from the spelling in
// `dbFile`, so editors and readers must pass the same one to meet at the same journal.
std::filesystem::path Journal::pathFor(const std::filesystem::path& dbFile)
{
    return dbFile.parent_path() / ("." + dbFile.filename().string() + "-journal");
}

// Builds the whole header before creating anything, so a file that is not the table's is refused
// without leaving a journal on disk.
Journal::Journal(const std::filesystem::path& dbFile, std::vector<TableFile> files)
    : path_(pathFor(dbFile)), files_(std::move(files))
{
    std::vector<std::uint8_t> header(Magic, Magic + sizeof Magic);
    put4(header, static_cast<std::uint32_t>(files_.size()));
    for (const TableFile& f : files_) {
        // The table file itself is recognised by its path; the others must earn a role by name,
        // and all must share the table's folder, because recovery looks for them only there.
        const std::string role = f.path == dbFile ? std::string(".DB") : roleOf(dbFile, f.path.filename().string());
        if (role.empty() || f.path.parent_path() != dbFile.parent_path())
            throw EngineError(ErrorKind::Io, f.path.string() + ": keine Datei der Tabelle " + dbFile.filename().string());
        put8(header, f.originalSize);
        header.push_back(static_cast<std::uint8_t>(role.size()));
        header.push_back(static_cast<std::uint8_t>(role.size() >> 8));
        header.insert(header.end(), role.begin(), role.end());
        put4(header, static_cast<std::uint32_t>(f.header.size()));
        header.insert(header.end(), f.header.begin(), f.header.end());
    }
    // The argument is evaluated before put4() grows the vector, so the checksum covers everything
    // up to itself, as parse() expects.
    put4(header, crc(header));
    FileSystem& fs = FileSystem::current();
    // Creating fails when a journal already exists, so a leftover one has to be recovered or
    // removed first.
    fd_ = fs.open(path_, true);
    // Taken while the file is still empty, before any content is written that a reader could
    // examine.
    if (!fs.tryLock(fd_, OwnerLock, FileSystem::RangeLock::Exclusive)) {
        // The destructor does not run for a constructor that throws, so the descriptor is closed
        // here.
        fs.close(std::exchange(fd_, -1));
        throw EngineError(ErrorKind::Io, path_.string() + ": das Journal ist gesperrt");
    }
    // The header goes out with the first flush, at offset 0 and ahead of every entry.
    pending_ = std::move(header);
}

// Closing also gives up the owner's lock, so a journal still on disk is from then on judged as one
// whose editor is gone.
Journal::~Journal()
{
    if (fd_ >= 0)
        FileSystem::current().close(fd_);
}

bool Journal::recorded(int file, std::uint64_t offset) const
{
    // The index takes the top byte of the key, which leaves 56 bits for the offset: file 2 at
    // offset 4096 is 0x0200000000001000. record() builds the same key.
    return recorded_.contains(std::uint64_t(file) << 56 | offset);
}

void Journal::record(int file, std::uint64_t offset, std::span<const std::uint8_t> original)
{
    // Only the first call for a region start counts. A later one would bring bytes the transaction
    // may already have changed, and playing those back would undo nothing.
    if (!recorded_.insert(std::uint64_t(file) << 56 | offset).second)
        return;
    const std::uint64_t size = files_[static_cast<std::size_t>(file)].originalSize;
    // The region is already marked, so recorded() answers true for it although no entry is
    // written.
    if (offset >= size)
        return;
    // Bytes past the original size are cut off. With a size of 10000, a 4096-byte region at 8192
    // is stored as 1808 bytes; a longer entry would make recovery reject the journal.
    append(static_cast<std::uint8_t>(file), offset,
           original.first(static_cast<std::size_t>(std::min<std::uint64_t>(original.size(), size - offset))));
}

void Journal::intend(int file, std::span<const std::uint8_t> header)
{
    // Intents are never written back. They only let foreignness() recognise a header page that the
    // transaction had begun to replace.
    append(static_cast<std::uint8_t>(file | IntentFlag), 0, header);
}

void Journal::append(std::uint8_t file, std::uint64_t offset, std::span<const std::uint8_t> bytes)
{
    const std::size_t start = pending_.size();
    pending_.push_back(file);
    put8(pending_, offset);
    put4(pending_, static_cast<std::uint32_t>(bytes.size()));
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    // Covers the entry from its file byte to its last content byte, so a damaged offset or length
    // is noticed as well as damaged content.
    put4(pending_, crc(std::span(pending_).subspan(start)));
    if (pending_.size() >= FlushThreshold)
        flush();
}

void Journal::flush()
{
    if (pending_.empty())
        return;
    // If this throws, end_ and pending_ are unchanged, and a later flush writes the same bytes to
    // the same place.
    FileSystem::current().writeAt(fd_, end_, pending_);
    end_ += pending_.size();
    pending_.clear();
}

void Journal::sync()
{
    flush();
    FileSystem::current().sync(fd_);
    // Syncing a file does not secure its name in the folder. Doing that once is enough, and the
    // flag is set only after success so that a failed attempt is repeated.
    if (!synced_) {
        FileSystem::current().syncDirectory(path_.parent_path());
        synced_ = true;
    }
}

void Journal::remove()
{
    FileSystem& fs = FileSystem::current();
    // Removed while still owned: nobody may find it unowned and take it for a dead editor's.
    fs.remove(path_);
    // Setting fd_ to -1 keeps the destructor from closing a number that may by then belong to
    // another file. If the removal above throws, the descriptor stays open and the lock held.
    fs.close(std::exchange(fd_, -1));
    fs.syncDirectory(path_.parent_path());
}

namespace {

// A journal read back: its files and the entries that passed their checks.
struct Parsed {
    struct Target {
        std::string role;
        fs::path path;
        std::uint64_t size;
        std::vector<std::uint8_t> header;
        // Views into Parsed::bytes, like the content of the entries. Moving a Parsed keeps them
        // valid because the vector hands over its buffer; a copy would still point into the
        // source.
        std::vector<std::span<const std::uint8_t>> intents;
    };
    struct Entry {
        std::size_t file;
        std::uint64_t offset;
        std::span<const std::uint8_t> bytes;
    };
    std::vector<std::uint8_t> bytes;
    bool ours = false;  // it carries the journal's mark
    bool sound = false; // the header is whole: the journal was made durable
    std::string implausible; // why what it says cannot be this table's; empty when it can
    std::vector<Target> targets;
    std::vector<Entry> entries;
};

// The whole journal, read for recovery.
std::vector<std::uint8_t> slurp(const fs::path& path)
{
    const File file = File::open(path);
    std::vector<std::uint8_t> bytes(file.size());
    // A file that shrank since it was opened gives fewer bytes, and the bounds checks that follow
    // must see only those really read.
    bytes.resize(file.readAt(0, bytes.data(), bytes.size()));
    return bytes;
}

// Reads the journal's file list; false when it is cut off.
bool parseTargets(const fs::path& dbFile, Parsed& p, std::size_t& at)
{
    const std::vector<std::uint8_t>& bytes = p.bytes;
    // Compares by subtraction, because from + n could wrap around with lengths taken from the
    // file.
    const auto has = [&](std::size_t from, std::size_t n) { return from <= bytes.size() && n <= bytes.size() - from; };
    // The caller has made sure of the 12 bytes of mark and count read here.
    const bool byName = std::memcmp(bytes.data(), MagicByName, sizeof MagicByName) == 0;
    const std::uint32_t count = format::get4(bytes.data() + sizeof Magic);
    for (std::uint32_t i = 0; i < count; ++i) {
        // Original size and role length, 8 + 2 bytes. Each file in the list consumes input, so an
        // absurd count ends at the end of the data and not after billions of rounds.
        if (!has(at, 10))
            return false;
        Parsed::Target t{{}, {}, get8(bytes.data() + at), {}, {}};
        const std::size_t length = format::get2(bytes.data() + at + 8);
        at += 10;
        if (!has(at, length + 4))
            return false;
        const std::string name(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += length;
        const std::size_t headerLength = format::get4(bytes.data() + at);
        at += 4;
        if (!has(at, headerLength))
            return false;
        t.header.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + headerLength));
        at += headerLength;
        t.role = byName ? roleOf(dbFile, name) : isRole(name) ? upper(name) : std::string();
        // Only the first reason is kept, and parsing goes on: the end of the list must be found to
        // verify the header's checksum, and a header failing that is judged unsound before its
        // names matter.
        if (t.role.empty() && p.implausible.empty())
            p.implausible = "„" + name + "“ ist keine Datei dieser Tabelle";
        t.path = fileOf(dbFile, t.role);
        p.targets.push_back(std::move(t));
    }
    return true;
}

void parseEntries(Parsed& p, std::size_t at)
{
    const std::vector<std::uint8_t>& bytes = p.bytes;
    const auto has = [&](std::size_t from, std::size_t n) { return from <= bytes.size() && n <= bytes.size() - from; };
    while (has(at, EntryHead)) {
        const std::uint8_t file = bytes[at];
        const std::uint64_t offset = get8(bytes.data() + at + 1);
        const std::size_t length = format::get4(bytes.data() + at + 9);
        // The length has not been verified at this point, so it is held against the data before
        // the content or checksum is touched.
        if (!has(at + EntryHead, length) || !has(at + EntryHead + length, 4))
            break;
        const std::size_t end = at + EntryHead + length;
        const std::size_t index = file & ~IntentFlag;
        // The index check also keeps a bad file byte from reaching outside `targets`, both here
        // and when recover() picks a descriptor.
        if (index >= p.targets.size() || format::get4(bytes.data() + end) != crc(std::span(bytes).subspan(at, end - at)))
            break;
        const auto content = std::span(bytes).subspan(at + EntryHead, length);
        if (file & IntentFlag)
            p.targets[index].intents.push_back(content);
        else
            p.entries.push_back({index, offset, content});
        // Skips the 4 checksum bytes. An entry with 5 bytes of content thus occupies 13 + 5 + 4 =
        // 22.
        at = end + 4;
    }
}

Parsed parse(const fs::path& dbFile, const fs::path& path)
{
    Parsed p;
    p.bytes = slurp(path);
    // An editor killed before its journal's first write leaves it empty or cut in the mark.
    const std::size_t marked = std::min(p.bytes.size(), sizeof Magic);
    // Compares only as many bytes as exist. A file holding just "ORVJ", or nothing, therefore
    // counts as ours but not sound, and recover() deletes it; any other beginning leaves it
    // foreign.
    if (marked > 0 && std::memcmp(p.bytes.data(), Magic, marked) != 0 && std::memcmp(p.bytes.data(), MagicByName, marked) != 0)
        return p;
    p.ours = true;
    std::size_t at = sizeof Magic + 4;
    if (p.bytes.size() < at || !parseTargets(dbFile, p, at))
        return p;
    // The subtraction cannot wrap, since at least 12 bytes are known to be there.
    if (at > p.bytes.size() - 4 || format::get4(p.bytes.data() + at) != crc(std::span(p.bytes).first(at)))
        return p;
    p.sound = true;
    parseEntries(p, at + 4);
    return p;
}

// Why the file `t` stands for cannot be restored by this journal; empty when it can.
std::string implausibility(const Parsed& p, std::size_t index, std::uint64_t sizeNow)
{
    const Parsed::Target& t = p.targets[index];
    const std::string name = t.path.filename().string();
    if (t.header.empty() || t.header.size() > t.size)
        return "für " + name + " ist kein Kopf verzeichnet";
    // What lay past the file's present end must all come back from the journal.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> regions;
    for (const Parsed::Entry& e : p.entries)
        if (e.file == index) {
            // Written as a subtraction after the first test, so a huge offset cannot overflow the
            // sum and appear to fit.
            if (e.offset > t.size || e.bytes.size() > t.size - e.offset)
                return "ein Eintrag liegt hinter dem Ende von " + name;
            regions.emplace_back(e.offset, e.offset + e.bytes.size());
        }
    std::sort(regions.begin(), regions.end());
    // Grows the covered range from the present end through the sorted regions. With 4096 bytes now
    // and 8192 originally, entries for 4096 to 6144 and 6144 to 8192 reach the goal; with the
    // second alone the range stays at 4096 and the journal is refused.
    std::uint64_t covered = sizeNow;
    for (const auto& [from, to] : regions)
        if (from <= covered)
            covered = std::max(covered, to);
    if (covered < t.size)
        return "es kann " + name + " nicht auf die alte Länge bringen";
    return {};
}

// Why the journal does not belong to the file `t` names as it is now; empty when it does.
std::string foreignness(const Parsed& p, std::size_t index)
{
    const Parsed::Target& t = p.targets[index];
    const std::string name = t.path.filename().string();
    const std::optional<FileSystem::Entry> entry = FileSystem::current().entry(t.path);
    if (!entry)
        return name + " fehlt";
    if (entry->type != FileSystem::Entry::Regular)
        return name + " ist keine gewöhnliche Datei";
    // Writing through a file with a second hard link would also change it under its other name.
    if (entry->links != 1)
        return name + " hat weitere harte Verknüpfungen";
    std::vector<std::uint8_t> now(t.header.size());
    std::uint64_t sizeNow = 0;
    try {
        const File file = File::open(t.path);
        sizeNow = file.size();
        // A file shorter than its recorded header is compared only as far as it goes;
        // implausibility() has to find the missing rest among the entries.
        now.resize(file.readAt(0, now.data(), now.size()));
    } catch (const EngineError&) {
        return name + " ist nicht lesbar";
    }
    if (const std::string why = implausibility(p, index, sizeNow); !why.empty())
        return why;
    // Decides byte by byte, because an interrupted write can leave new bytes beside old ones. If a
    // byte was 0x10 and an intent has 0x11, both pass, while 0x12 means that the file is another
    // one.
    for (std::size_t i = 0; i < now.size(); ++i) {
        const bool known = now[i] == t.header[i] || std::any_of(t.intents.begin(), t.intents.end(), [&](std::span<const std::uint8_t> intent) {
                               return i < intent.size() && intent[i] == now[i];
                           });
        if (!known)
            return "der Kopf von " + name + " ist weder der alte noch der neue";
    }
    return {};
}

Journal::Finding foreign(const fs::path& journal, const std::string& why)
{
    return {Journal::Finding::Foreign, "Das Journal " + journal.filename().string() + " gehört nicht zu dieser Tabelle (" + why
                                           + ") und wird nicht angewandt; die Tabelle bleibt unverändert, bis es entfernt ist."};
}

Journal::Finding judge(const fs::path& journal, const Parsed& p)
{
    if (!p.ours)
        return foreign(journal, "es ist kein Journal von Orvane");
    // Comes before the checks of names and files, since a header that failed its checksum says
    // nothing reliable about them.
    if (!p.sound)
        return {Journal::Finding::Hot, {}}; // never made durable: removing it is all there is to do
    if (!p.implausible.empty())
        return foreign(journal, p.implausible);
    std::vector<std::string> roles;
    for (const Parsed::Target& t : p.targets)
        roles.push_back(t.role);
    // Sorting brings equal roles together for adjacent_find. Roles are in upper case by now, so
    // ".mb" and ".MB" count as the same file.
    std::sort(roles.begin(), roles.end());
    if (std::adjacent_find(roles.begin(), roles.end()) != roles.end())
        return foreign(journal, "es nennt eine Datei zweimal");
    for (std::size_t i = 0; i < p.targets.size(); ++i)
        if (const std::string why = foreignness(p, i); !why.empty())
            return foreign(journal, why);
    return {Journal::Finding::Hot, {}};
}

// The journal of the table `dbFile` judged, and read into `p` when it may be played back.
Journal::Finding examine(const fs::path& dbFile, Parsed& p)
{
    const fs::path journal = Journal::pathFor(dbFile);
    const std::optional<FileSystem::Entry> entry = FileSystem::current().entry(journal);
    if (!entry)
        return {};
    if (entry->type != FileSystem::Entry::Regular)
        return {Journal::Finding::Foreign, journal.filename().string() + " ist keine gewöhnliche Datei und kein Journal von Orvane; die Tabelle wird nicht verändert."};
    // Asked before reading, because a live journal is still growing and must not be judged.
    if (owned(journal))
        return {Journal::Finding::Live, {}};
    try {
        p = parse(dbFile, journal);
    } catch (const EngineError&) {
        // The editor may have removed the journal between the first look and the reading. Only if
        // it is still there does the error stand.
        if (!FileSystem::current().entry(journal))
            return {}; // its transaction ended meanwhile
        throw;
    }
    return judge(journal, p);
}

} // namespace

Journal::Finding Journal::inspect(const std::filesystem::path& dbFile)
{
    Parsed p;
    return examine(dbFile, p);
}

Journal::Finding Journal::recover(const std::filesystem::path& dbFile)
{
    Parsed p;
    const Finding found = examine(dbFile, p);
    if (found.state != Finding::Hot)
        return found;
    const fs::path journal = pathFor(dbFile);
    FileSystem& fs = FileSystem::current();
    if (!p.sound) { // never synced, so nothing was changed yet
        fs.remove(journal);
        fs.syncDirectory(journal.parent_path());
        return found;
    }

    std::vector<int> fds;
    // Closes whatever has been opened so far when any later step throws; it refers to the vector,
    // so descriptors added afterwards are included.
    struct Closer {
        std::vector<int>& fds;
        ~Closer()
        {
            for (int fd : fds)
                FileSystem::current().close(fd);
        }
    } closer{fds};
    // All files are opened before the first write, so one that cannot be opened leaves the others
    // untouched.
    for (const Parsed::Target& t : p.targets)
        fds.push_back(fs.open(t.path, false));
    // Entries carry fixed bytes for fixed offsets, so a recovery that was interrupted can be
    // repeated from the start with the same result.
    for (const Parsed::Entry& e : p.entries)
        fs.writeAt(fds[e.file], e.offset, e.bytes);
    for (std::size_t i = 0; i < p.targets.size(); ++i) {
        // Follows the writes, which may have lengthened a shortened file again, and drops whatever
        // the transaction had appended.
        fs.truncate(fds[i], p.targets[i].size);
        fs.sync(fds[i]);
    }
    // Only after every file is synced: if the journal went first, a power loss could leave files
    // half restored with nothing to repair them from.
    fs.remove(journal);
    fs.syncDirectory(journal.parent_path());
    return found;
}

} // namespace orvane::engine
