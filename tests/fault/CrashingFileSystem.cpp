/*
 * Carries out file operations through the base class while logging each change as a step, and
 * throws SimulatedCrash once the log reaches the chosen step. Before a write or truncation,
 * remember() saves what is about to be lost as an undo record; sync() drops a file's records, and
 * syncDirectory() forgets the creations and removals in its folder. After the crash, settle()
 * works from what is still recorded: it deletes unsynced creations, plays undo records back newest
 * first and rewrites removed files. The helpers below use plain system calls, so their work adds
 * no steps.
 */
#include "CrashingFileSystem.h"

#include "engine/EngineError.h"

#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace fault {
namespace {

std::uint64_t sizeOf(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        throw std::runtime_error("fstat failed");
    return static_cast<std::uint64_t>(st.st_size);
}

std::vector<std::uint8_t> readAt(int fd, std::uint64_t offset, std::uint64_t length)
{
    std::vector<std::uint8_t> bytes(length);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
        // Reaching the end of the file (0) counts as a failure too, so callers may ask only for
        // bytes within the file's size.
        if (n <= 0)
            throw std::runtime_error("pread failed");
        done += static_cast<std::size_t>(n);
    }
    return bytes;
}

void writeAll(int fd, std::uint64_t offset, const std::vector<std::uint8_t>& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
        if (n <= 0)
            throw std::runtime_error("pwrite failed");
        done += static_cast<std::size_t>(n);
    }
}

// A file opened behind the engine's back, closed when the object goes.
struct RawFile {
    int fd;
    RawFile(const std::filesystem::path& path, int flags) : fd(::open(path.c_str(), flags | O_CLOEXEC, 0644))
    {
        // Throwing from the constructor means the destructor does not run, so a descriptor of -1
        // is not closed.
        if (fd < 0)
            throw std::runtime_error("cannot open " + path.string());
    }
    ~RawFile() { ::close(fd); }
    RawFile(const RawFile&) = delete;
    RawFile& operator=(const RawFile&) = delete;
};

} // namespace

CrashingFileSystem::CrashingFileSystem(std::uint64_t crashAt, Tear tear, std::uint32_t seed)
    : crashAt_(crashAt), tear_(tear), random_(seed)
{
}

CrashingFileSystem::~CrashingFileSystem() = default;

void CrashingFileSystem::checkAlive() const
{
    if (crashed_)
        throw SimulatedCrash{};
}

// The step to crash at has taken effect: the process dies here.
void CrashingFileSystem::crashIfDue()
{
    // step() has already logged the current step, so the size is its 1-based number. It is at
    // least 1 here, which is why a crashAt_ of 0 does not match.
    if (steps_.size() == crashAt_) {
        crashed_ = true;
        throw SimulatedCrash{};
    }
}

const std::filesystem::path& CrashingFileSystem::pathOfFd(int fd) const { return fds_.at(fd); }

void CrashingFileSystem::step(Step::Kind kind, const std::filesystem::path& path)
{
    checkAlive();
    steps_.push_back({kind, path});
}

int CrashingFileSystem::open(const std::filesystem::path& path, bool create)
{
    checkAlive();
    const int fd = FileSystem::open(path, create);
    if (create)
        created_.insert(path);
    fds_[fd] = path;
    // Adds an entry only if there is none: a file reopened before its sync keeps the undo records
    // of its earlier descriptor.
    files_[path];
    return fd;
}

// Works after a crash as well, so that descriptors can still be released. The file's undo records
// stay in files_, since closing makes nothing durable.
void CrashingFileSystem::close(int fd) noexcept
{
    FileSystem::close(fd);
    fds_.erase(fd);
}

void CrashingFileSystem::remember(int fd, std::uint64_t offset, std::uint64_t length)
{
    const std::uint64_t size = sizeOf(fd);
    // Only bytes inside the file can be saved. With a size of 100, a write of 20 at 90 keeps 10
    // bytes; one at 120 keeps none, and the old size alone undoes it.
    const std::uint64_t kept = offset >= size ? 0 : std::min(length, size - offset);
    files_[pathOfFd(fd)].undo.push_back({offset, readAt(fd, offset, kept), size});
}

void CrashingFileSystem::writeAt(int fd, std::uint64_t offset, std::span<const std::uint8_t> bytes)
{
    step(Step::Write, pathOfFd(fd));
    remember(fd, offset, bytes.size());
    if (steps_.size() != crashAt_) {
        FileSystem::writeAt(fd, offset, bytes);
        return;
    }
    std::size_t torn = bytes.size();
    if (tear_ == Tear::Half)
        torn = bytes.size() / 2;
    else if (tear_ == Tear::RandomPrefix && !bytes.empty())
        torn = std::uniform_int_distribution<std::size_t>(0, bytes.size() - 1)(random_);
    FileSystem::writeAt(fd, offset, bytes.first(torn));
    crashed_ = true;
    throw SimulatedCrash{};
}

void CrashingFileSystem::sync(int fd)
{
    step(Step::Sync, pathOfFd(fd));
    // Cleared before the crash check, so a crash at the sync itself still finds the file durable.
    files_[pathOfFd(fd)].undo.clear();
    crashIfDue();
}

void CrashingFileSystem::truncate(int fd, std::uint64_t size)
{
    step(Step::Truncate, pathOfFd(fd));
    // The huge length is clipped to the end of the file, which saves the whole tail that is cut
    // off.
    remember(fd, size, UINT64_MAX);
    FileSystem::truncate(fd, size);
    crashIfDue();
}

void CrashingFileSystem::remove(const std::filesystem::path& path)
{
    step(Step::Remove, path);
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) {
        // A file created since its folder's last sync leaves nothing to bring back. If the path
        // was removed earlier and that is not yet durable, the content saved then stays the one to
        // restore.
        if (created_.erase(path) == 0 && !removed_.contains(path)) {
            // What a power loss brings back is the content as it was last synced.
            RawFile file(path, O_RDONLY);
            std::vector<std::uint8_t> content = readAt(file.fd, 0, sizeOf(file.fd));
            const auto& undo = files_[path].undo;
            for (auto it = undo.rbegin(); it != undo.rend(); ++it) {
                // Grows the content first so that the copy fits. For 10 bytes cut to 4, the record
                // holds 6 bytes at offset 4: the content grows from 4 to 10, then takes them back.
                content.resize(std::max<std::uint64_t>(content.size(), it->offset + it->bytes.size()));
                std::copy(it->bytes.begin(), it->bytes.end(), content.begin() + static_cast<std::ptrdiff_t>(it->offset));
                content.resize(it->oldSize);
            }
            removed_[path] = std::move(content);
        }
        files_.erase(path);
    }
    FileSystem::remove(path);
    crashIfDue();
}

void CrashingFileSystem::syncDirectory(const std::filesystem::path& directory)
{
    step(Step::SyncDirectory, directory);
    if (steps_.size() == failFolderSyncAt_)
        throw orvane::engine::EngineError(orvane::engine::ErrorKind::Io, directory.string() + ": Ordner kann nicht gesichert werden");
    // Compares paths as written, so the folder must be spelled like the parent of the paths given
    // to open() and remove().
    std::erase_if(created_, [&](const auto& path) { return path.parent_path() == directory; });
    std::erase_if(removed_, [&](const auto& entry) { return entry.first.parent_path() == directory; });
    crashIfDue();
}

void CrashingFileSystem::undoFile(const std::filesystem::path& path, bool keepSome)
{
    auto& undo = files_[path].undo;
    if (undo.empty())
        return;
    RawFile file(path, O_WRONLY);
    std::bernoulli_distribution kept(0.5);
    for (auto it = undo.rbegin(); it != undo.rend(); ++it) {
        // Each record is skipped with even odds, which leaves its change on disk. Undoing an older
        // record can still cut off a newer kept write, because the file goes back to the older
        // size.
        if (keepSome && kept(random_))
            continue;
        writeAll(file.fd, it->offset, it->bytes);
        if (::ftruncate(file.fd, static_cast<off_t>(it->oldSize)) != 0)
            throw std::runtime_error("ftruncate failed");
    }
    undo.clear();
}

void CrashingFileSystem::settle(Loss loss)
{
    crashed_ = true;
    if (loss == Loss::ProcessKill)
        return;
    // Comes before the undo loop, which opens files without creating them and would fail on a
    // deleted one. It also comes before the restoring loop, so a file removed and then created
    // again ends with its old durable content.
    for (const auto& path : created_) {
        std::filesystem::remove(path);
        files_.erase(path);
    }
    for (auto& [path, tracked] : files_)
        undoFile(path, loss == Loss::Reordered);
    for (const auto& [path, content] : removed_) {
        RawFile file(path, O_WRONLY | O_CREAT | O_TRUNC);
        writeAll(file.fd, 0, content);
    }
    created_.clear();
    removed_.clear();
}

std::vector<StepRun> tableWriteRuns(const std::vector<CrashingFileSystem::Step>& steps, const std::filesystem::path& journal)
{
    std::vector<StepRun> runs;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (steps[i].kind != CrashingFileSystem::Step::Write || steps[i].path == journal)
            continue;
        // Any other step in between ends a run, a journal write included: table, table, journal,
        // table gives {0, 1} and {3, 3}.
        if (!runs.empty() && runs.back().last + 1 == i)
            runs.back().last = i;
        else
            runs.push_back({i, i});
    }
    return runs;
}

} // namespace fault
