/*
 * Decides whether a table may be changed and keeps other processes out meanwhile. DataLock locks a
 * range of the table file, shared for reading or exclusive for changing, and acquire() waits up to
 * `patience` for it; TableLock is a flock() on the whole file that is tried once.
 * recoverInterruptedChange() needs the TableLock first, then the exclusive DataLock, and only then
 * lets the journal take the change back. fileReadOnlyReason() takes no lock and only looks for
 * obstacles.
 */
#include "engine/table/EditAccess.h"

#include "engine/table/SecondaryIndex.h"

#include "engine/EngineError.h"
#include "engine/storage/FileSystem.h"
#include "engine/format/Format.h"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <thread>
#include <vector>

namespace orvane::engine {
namespace {

namespace fs = std::filesystem;

std::string lower(std::string s)
{
    // tolower() is not defined for negative values, so bytes above 0x7F must arrive as unsigned
    // char.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// A file or folder without any write bit is read-only even for a process that access() would
// let write (the superuser): the bits say what the user wants.
bool writable(const fs::path& path)
{
    std::error_code ec;
    // When status() fails, its permissions are perms::unknown, which includes the write bits, so
    // access() alone decides.
    const fs::perms bits = fs::status(path, ec).permissions();
    const fs::perms anyWrite = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    return ::access(path.c_str(), W_OK) == 0 && (bits & anyWrite) != fs::perms::none;
}

// Why a file of the table may not be written, though the system would let us: a link.
std::string linkReason(const fs::path& file)
{
    const std::optional<FileSystem::Entry> entry = FileSystem::current().entry(file);
    // Not every companion file exists; a missing one gives no reason, and an empty string means no
    // objection.
    if (!entry)
        return {};
    if (entry->type == FileSystem::Entry::Link)
        return "Die Datei " + file.filename().string() + " ist eine symbolische Verknüpfung.";
    if (entry->links > 1)
        return "Die Datei " + file.filename().string() + " hat weitere harte Verknüpfungen; eine unterbrochene Änderung wäre unter "
                                                         "ihren anderen Namen nicht zu erkennen.";
    return {};
}

} // namespace

namespace {
// Past the end of any table file (block numbers are 16-bit, blocks at most 32 KiB) and of the
// ranges other programs lock.
constexpr std::uint64_t DataLockOffset = 0x7FFF'FFFF'0000'0000ull;
// A minute, unless ORVANE_LOCK_WAIT gives the seconds (a slow share may want more, a script less).
std::chrono::milliseconds initialPatience()
{
    const char* text = std::getenv("ORVANE_LOCK_WAIT");
    char* end = nullptr;
    const double seconds = text ? std::strtod(text, &end) : -1;
    // The whole text must be a number from 0 to 86400: "0.5" gives 500 ms, while "5s", an empty
    // text, "-1" and "nan" fall back to the minute.
    if (text && end != text && *end == '\0' && seconds >= 0 && seconds <= 86'400)
        return std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000));
    return std::chrono::milliseconds(60'000);
}
// One value for the whole process. Each wait fixes its deadline when it starts, so setPatience()
// affects only waits that begin later.
std::chrono::milliseconds patience = initialPatience();
} // namespace

// Opens the file but locks nothing yet; the lock is held only after acquire() or a successful
// tryAcquire().
DataLock::DataLock(const fs::path& dbFile, bool exclusive)
    : path_(dbFile), exclusive_(exclusive)
{
    FileSystem& fs = FileSystem::current();
    fd_ = exclusive ? fs.open(dbFile, false) : fs.openForReading(dbFile);
}

DataLock::~DataLock()
{
    release();
    FileSystem::current().close(fd_);
}

bool DataLock::tryAcquire()
{
    // The lock is not counted: calling again while it is held just returns true, and one release()
    // ends it.
    if (!held_)
        held_ = FileSystem::current().tryLock(fd_, DataLockOffset, exclusive_ ? FileSystem::RangeLock::Exclusive : FileSystem::RangeLock::Shared);
    return held_;
}

void DataLock::acquire()
{
    const auto until = std::chrono::steady_clock::now() + patience;
    auto pause = std::chrono::milliseconds(1);
    while (!tryAcquire()) {
        // Tested after a failed try, so even a patience of zero makes one attempt.
        if (std::chrono::steady_clock::now() >= until)
            throw EngineError(ErrorKind::Io, path_.string() + (exclusive_ ? ": die Tabelle wird gerade von einem anderen Orvane gelesen"
                                                                          : ": die Tabelle wird gerade von einem anderen Orvane geändert"));
        std::this_thread::sleep_for(pause);
        // The pauses grow 1, 2, 4, 8, 16, 32 and then stay at 50 ms: a short lock is noticed
        // quickly, a long one costs few attempts.
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
}

void DataLock::release() noexcept
{
    if (held_) {
        try {
            FileSystem::current().tryLock(fd_, DataLockOffset, FileSystem::RangeLock::None);
        } catch (...) {
            // closing the descriptor releases it as well
        }
        // Cleared even if unlocking threw. The destructor runs this method, so no exception may
        // leave it.
        held_ = false;
    }
}

void DataLock::setPatience(std::chrono::milliseconds value) { patience = value; }

// Null covers both a file that cannot be opened and a lock held elsewhere; the caller cannot tell
// which.
std::unique_ptr<TableLock> TableLock::tryTake(const fs::path& dbFile)
{
    const int fd = ::open(dbFile.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); // a FIFO must not make it wait
    if (fd < 0)
        return nullptr;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<TableLock>(new TableLock(fd));
}

TableLock::~TableLock()
{
    ::close(fd_); // releases the lock
}

// A caller that already has the TableLock must pass it as `held`. flock() locks belong to the open
// file, so a second open here would be refused by the caller's own lock until the time ran out.
Journal::Finding recoverInterruptedChange(const fs::path& dbFile, const TableLock* held)
{
    const auto until = std::chrono::steady_clock::now() + patience;
    for (;;) {
        // Looked at again in each round, because the process holding the lock may finish the
        // recovery meanwhile, and then nothing is left to do.
        const Journal::Finding found = Journal::inspect(dbFile);
        if (found.state != Journal::Finding::Hot)
            return found;
        const std::unique_ptr<TableLock> taken = held ? nullptr : TableLock::tryTake(dbFile);
        if (held || taken) {
            DataLock writing(dbFile, true);
            // Waits for readers to finish, with a deadline of its own, before the journal changes
            // the table's files.
            writing.acquire();
            return Journal::recover(dbFile);
        }
        if (std::chrono::steady_clock::now() >= until)
            throw EngineError(ErrorKind::Io, dbFile.string() + ": eine unterbrochene Änderung wird gerade von einem anderen Orvane zurückgenommen");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Returns the first obstacle found, or an empty text if there is none. `header` must reach to the
// last flag read below, since indexing a span checks nothing.
std::string fileReadOnlyReason(const fs::path& dbFile, std::span<const std::uint8_t> header)
{
    namespace h = format::header;
    // A bare file name has no parent path, and an empty path cannot be tested or listed.
    const fs::path dir = dbFile.parent_path().empty() ? fs::path(".") : dbFile.parent_path();
    if (!writable(dbFile))
        return "Die Tabellendatei ist schreibgeschützt.";
    if (!writable(dir))
        return "Im Ordner der Tabelle darf nicht geschrieben werden.";
    std::vector<fs::path> companions = {format::companionPath(dbFile, ".MB"), format::treePath(dbFile), format::companionPath(dbFile, ".VAL")};
    // Each secondary index brings a tree file of its own, so both are added.
    for (const fs::path& index : SecondaryIndex::find(dbFile))
        companions.insert(companions.end(), {index, format::treePath(index)});
    for (const fs::path& companion : companions)
        if (fs::exists(companion) && !writable(companion))
            return "Die Datei " + companion.filename().string() + " ist schreibgeschützt.";
    // Added only now: its write permission was tested above, but the link test must cover it too.
    companions.push_back(dbFile);
    for (const fs::path& file : companions)
        if (const std::string why = linkReason(file); !why.empty())
            return why;

    // Both sides are compared in lower case, so KUNDEN.LCK counts as the lock file of kunden.db.
    const std::string stem = lower(dbFile.stem().string());
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = lower(it->path().filename().string());
        if (name == "pdoxusrs.lck" || name == "paradox.lck" || name == stem + ".lck")
            return "Ein anderes Programm hat die Tabelle geöffnet (Sperrdatei " + it->path().filename().string() + ").";
    }
    if (header[h::WriteProtected] != 0)
        return "Die Tabelle ist als schreibgeschützt markiert.";
    if (header[h::RebuildFlag1] != 0 || header[h::RebuildFlag2] != 0 || header[h::IndexRebuildFlag] != 0)
        return "Die Tabelle ist als reparaturbedürftig markiert.";
    if (header[h::AuxPasswords] != 0)
        return "Die Tabelle hat Zusatzpaßwörter, deren Rechte Orvane nicht kennt.";
    return {};
}

} // namespace orvane::engine
