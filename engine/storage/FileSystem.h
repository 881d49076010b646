#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

namespace orvane::engine {

// Every system call the engine makes on a table's files goes through the current FileSystem:
// opening, reading, mapping and sizing as well as writes, syncs, truncations and removals.
// Tests install a file system of their own that fails or "crashes" after a given number of
// writes and then forgets what was never made durable, which is how the journal's promises are
// proved, or whose reads fail, come short, or find a file shorter than it was.
//
// Errors are EngineErrors naming the file: ErrorKind::DiskFull when the disk (or the process's
// file-size limit) has no room, ErrorKind::Io otherwise.
class FileSystem {
public:
    virtual ~FileSystem() = default;

    // Opens the regular file `path` for reading only. Never waits for a FIFO or device: those
    // are refused, as is anything that is not a regular file.
    virtual int openForReading(const std::filesystem::path& path);
    // The size of the file behind `fd` as it is now.
    virtual std::uint64_t fileSize(int fd);
    // Reads up to `count` bytes at `offset` in one call and returns how many it got: fewer at
    // the end of the file, or when the system cut the read short.
    virtual std::size_t read(int fd, std::uint64_t offset, void* destination, std::size_t count);
    // Maps `length` bytes at `offset` for reading; nullptr when it cannot (the caller reads).
    virtual const void* map(int fd, std::uint64_t offset, std::size_t length);
    virtual void unmap(const void* address, std::size_t length) noexcept;

    // What tells one state of a file from a later one without reading it.
    struct Stamp {
        std::uint64_t device = 0, inode = 0, size = 0;
        std::int64_t modified = 0, changed = 0; // nanoseconds
        bool operator==(const Stamp&) const = default;
    };
    virtual Stamp stamp(int fd);

    // What lies at `path` itself, a symbolic link not followed; nullopt when nothing does.
    struct Entry {
        enum Type { Regular, Link, Other } type = Other;
        std::uint64_t links = 0; // hard links to it
    };
    virtual std::optional<Entry> entry(const std::filesystem::path& path);

    // Sets the open file description's lock on the byte at `offset` (an OFD lock: it belongs to
    // the descriptor, so two descriptors of one process exclude each other as two processes
    // do). Returns false, without waiting, when another holds a lock that conflicts.
    enum class RangeLock { None, Shared, Exclusive };
    virtual bool tryLock(int fd, std::uint64_t offset, RangeLock mode);
    // Whether another open file description holds a lock on the byte at `offset`; asks
    // without taking one.
    virtual bool lockHeld(int fd, std::uint64_t offset);

    // Opens `path` for reading and writing; `create` makes a new file and fails if one exists.
    // Never through a symbolic link: what a table's folder links to elsewhere is not written.
    virtual int open(const std::filesystem::path& path, bool create);
    virtual void close(int fd) noexcept;
    virtual void writeAt(int fd, std::uint64_t offset, std::span<const std::uint8_t> bytes);
    virtual void sync(int fd);
    virtual void truncate(int fd, std::uint64_t size);
    virtual void remove(const std::filesystem::path& path);
    // Makes creations and removals of entries in `directory` durable.
    virtual void syncDirectory(const std::filesystem::path& directory);

    // A write past the process's file-size limit kills it with SIGXFSZ unless the signal is
    // ignored; ignored, the write fails with EFBIG, which is reported as a full disk and rolled
    // back like one. Programs call this once at their start.
    static void reportFileSizeLimitAsFullDisk();

    static FileSystem& current();
    // Installs `fs` (nullptr: the system's own) and returns the one it replaces.
    static FileSystem* install(FileSystem* fs);

protected:
    // Names the file behind `fd` in messages.
    static std::filesystem::path pathOf(int fd);
};

} // namespace orvane::engine
