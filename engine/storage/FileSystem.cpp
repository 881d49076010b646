/*
 * Carries out the engine's file operations as Linux system calls on plain descriptors and turns
 * their failures into EngineErrors. Callers fetch the active object through current(), which is
 * the system's own until install() puts another in its place. Reads, writes and locks take
 * absolute offsets, so users of a descriptor share no file position that must be kept in step. The
 * transfer and lock methods repeat a call that a signal interrupted. Operations that change files
 * or folders report through fail(), which reads errno and so must run before another call
 * overwrites it.
 */
#include "engine/storage/FileSystem.h"

#include "engine/EngineError.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane::engine {
namespace {

FileSystem systemFileSystem;
FileSystem* installed = nullptr;

// Needs errno as the failed call left it. An exhausted quota counts as a full disk too, and in the
// DiskFull case `what` is dropped for one fixed message.
[[noreturn]] void fail(const std::filesystem::path& path, const char* what)
{
    if (errno == ENOSPC || errno == EFBIG || errno == EDQUOT)
        throw EngineError(ErrorKind::DiskFull, path.string() + ": kein Platz auf dem Datenträger");
    throw EngineError(ErrorKind::Io, path.string() + ": " + what);
}

} // namespace

void FileSystem::reportFileSizeLimitAsFullDisk() { std::signal(SIGXFSZ, SIG_IGN); }

FileSystem& FileSystem::current() { return installed ? *installed : systemFileSystem; }

// Only the pointer is stored, so `fs` must outlive its time as the current one. Passing the
// returned value back to install() restores the earlier state, including nullptr for the system's
// own.
FileSystem* FileSystem::install(FileSystem* fs)
{
    FileSystem* old = installed;
    installed = fs;
    return old;
}

// For descriptor 7 this reads the link /proc/self/fd/7. The error_code overload keeps a failed
// lookup from throwing, and the message then says "Datei 7".
std::filesystem::path FileSystem::pathOf(int fd)
{
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    return ec ? std::filesystem::path("Datei " + std::to_string(fd)) : p;
}

int FileSystem::openForReading(const std::filesystem::path& path)
{
    // Without O_NONBLOCK opening a FIFO would wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT)
            throw EngineError(ErrorKind::Io, path.string() + ": Datei nicht gefunden");
        throw EngineError(ErrorKind::Io, path.string() + ": Datei kann nicht geöffnet werden");
    }
    struct stat st {};
    // Testing the descriptor instead of the path means that the file checked is the one returned,
    // even if the name is replaced in between.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw EngineError(ErrorKind::Io, path.string() + ": keine gewöhnliche Datei");
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

std::uint64_t FileSystem::fileSize(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        throw EngineError(ErrorKind::Io, pathOf(fd).string() + ": Dateigröße nicht lesbar");
    return static_cast<std::uint64_t>(st.st_size);
}

FileSystem::Stamp FileSystem::stamp(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        throw EngineError(ErrorKind::Io, pathOf(fd).string() + ": Dateiangaben nicht lesbar");
    // 2 s and 5 ns become 2000000005. The cast comes before the multiplication so that the product
    // is computed in 64 bits.
    const auto ns = [](const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), static_cast<std::uint64_t>(st.st_size),
            ns(st.st_mtim), ns(st.st_ctim)};
}

bool FileSystem::tryLock(int fd, std::uint64_t offset, RangeLock mode)
{
    // The OFD commands require l_pid to be 0, which the empty braces ensure.
    struct flock lock {};
    lock.l_type = static_cast<short>(mode == RangeLock::None ? F_UNLCK : mode == RangeLock::Shared ? F_RDLCK : F_WRLCK);
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(offset);
    // One byte per lock keeps neighbouring offsets independent. The byte need not exist: a lock
    // may lie past the end of the file, even in an empty one.
    lock.l_len = 1;
    for (;;) {
        if (::fcntl(fd, F_OFD_SETLK, &lock) == 0)
            return true;
        // Either code can mean a conflicting lock, which is an ordinary answer here and not an
        // error.
        if (errno == EAGAIN || errno == EACCES)
            return false;
        if (errno != EINTR)
            throw EngineError(ErrorKind::Io, pathOf(fd).string() + ": Sperre nicht möglich");
    }
}

bool FileSystem::lockHeld(int fd, std::uint64_t offset)
{
    struct flock lock {};
    // A write lock conflicts with shared and exclusive locks alike, so probing with it finds both.
    // The kernel changes l_type to F_UNLCK when nothing stands in the way; a lock held through
    // this same open file description does not count.
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(offset);
    lock.l_len = 1;
    while (::fcntl(fd, F_OFD_GETLK, &lock) != 0)
        if (errno != EINTR)
            throw EngineError(ErrorKind::Io, pathOf(fd).string() + ": Sperre nicht prüfbar");
    return lock.l_type != F_UNLCK;
}

std::optional<FileSystem::Entry> FileSystem::entry(const std::filesystem::path& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        // ENOTDIR arises when a parent in the path is no folder, so nothing can lie there either.
        // Other errors must not pass for absence and therefore throw.
        if (errno == ENOENT || errno == ENOTDIR)
            return std::nullopt;
        throw EngineError(ErrorKind::Io, path.string() + ": Dateiangaben nicht lesbar");
    }
    const Entry::Type type = S_ISREG(st.st_mode) ? Entry::Regular : S_ISLNK(st.st_mode) ? Entry::Link : Entry::Other;
    return Entry{type, static_cast<std::uint64_t>(st.st_nlink)};
}

std::size_t FileSystem::read(int fd, std::uint64_t offset, void* destination, std::size_t count)
{
    for (;;) {
        const ssize_t n = ::pread(fd, destination, count, static_cast<off_t>(offset));
        // A short count is handed on as it is, with 0 at the end of the file; only an interrupted
        // call is repeated.
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno != EINTR)
            throw EngineError(ErrorKind::Io, pathOf(fd).string() + ": Lesefehler");
    }
}

const void* FileSystem::map(int fd, std::uint64_t offset, std::size_t length)
{
    // mmap demands a page-aligned offset and a nonzero length and fails otherwise. Its failure
    // value is not null, hence the translation below.
    void* address = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(offset));
    return address == MAP_FAILED ? nullptr : address;
}

void FileSystem::unmap(const void* address, std::size_t length) noexcept
{
    ::munmap(const_cast<void*>(address), length);
}

int FileSystem::open(const std::filesystem::path& path, bool create)
{
    // O_EXCL makes the existence check and the creation one step, so two processes cannot both
    // create the same file. O_NOFOLLOW guards only the last component of the path.
    const int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT | O_EXCL : 0);
    const int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0)
        fail(path, create ? "Datei kann nicht angelegt werden" : "Datei kann nicht zum Schreiben geöffnet werden");
    return fd;
}

void FileSystem::close(int fd) noexcept { ::close(fd); }

void FileSystem::writeAt(int fd, std::uint64_t offset, std::span<const std::uint8_t> bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        // pwrite may take only part. Of 10 bytes at offset 100, if 4 go through, the next round
        // writes the other 6 at 104.
        const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write of nothing sets no errno, so one is supplied; without it fail() would judge
            // by a stale value.
            if (n == 0)
                errno = ENOSPC;
            fail(pathOf(fd), "Schreibfehler");
        }
        done += static_cast<std::size_t>(n);
    }
}

void FileSystem::sync(int fd)
{
    if (::fsync(fd) != 0)
        fail(pathOf(fd), "Schreibfehler beim Sichern auf den Datenträger");
}

void FileSystem::truncate(int fd, std::uint64_t size)
{
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0)
        fail(pathOf(fd), "Dateilänge kann nicht geändert werden");
}

void FileSystem::remove(const std::filesystem::path& path)
{
    // A file already gone is the wanted outcome, so removing twice does no harm.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        fail(path, "Datei kann nicht gelöscht werden");
}

void FileSystem::syncDirectory(const std::filesystem::path& directory)
{
    // The parent path of a bare file name is empty, which stands for the working directory.
    const std::filesystem::path dir = directory.empty() ? std::filesystem::path(".") : directory;
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        fail(dir, "Ordner kann nicht geöffnet werden");
    const int rc = ::fsync(fd);
    // close() may overwrite errno, and fail() needs the value fsync left.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    if (rc != 0)
        fail(dir, "Ordner kann nicht gesichert werden");
}

} // namespace orvane::engine
