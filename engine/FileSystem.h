#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

namespace orvane::engine {

// Every change the engine makes on disk goes through the current FileSystem: writes, syncs,
// truncations and removals. Reads do not, since they change nothing. Tests install a file
// system of their own that fails or "crashes" after a given number of writes and then forgets
// what was never made durable, which is how the journal's promises are proved.
//
// Errors are EngineErrors naming the file: ErrorKind::DiskFull when the disk (or the process's
// file-size limit) has no room, ErrorKind::Io otherwise.
class FileSystem {
public:
    virtual ~FileSystem() = default;

    // Opens `path` for reading and writing; `create` makes a new file and fails if one exists.
    virtual int open(const std::filesystem::path& path, bool create);
    virtual void close(int fd) noexcept;
    virtual void writeAt(int fd, std::uint64_t offset, std::span<const std::uint8_t> bytes);
    virtual void sync(int fd);
    virtual void truncate(int fd, std::uint64_t size);
    virtual void remove(const std::filesystem::path& path);
    // Makes creations and removals of entries in `directory` durable.
    virtual void syncDirectory(const std::filesystem::path& directory);

    static FileSystem& current();
    // Installs `fs` (nullptr: the system's own) and returns the one it replaces.
    static FileSystem* install(FileSystem* fs);

protected:
    // Names the file behind `fd` in messages.
    static std::filesystem::path pathOf(int fd);
};

} // namespace orvane::engine
