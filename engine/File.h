#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace orvane::engine {

// A read-only file read by absolute offsets (no shared file position), owned by value.
class File {
public:
    // Throws EngineError naming the file when it cannot be opened.
    static File open(const std::filesystem::path& path);
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    const std::filesystem::path& path() const { return path_; }
    std::uint64_t size() const { return size_; }
    // Reads up to `count` bytes at `offset`; returns fewer only at the end of the file.
    // Throws EngineError on an I/O error.
    std::size_t readAt(std::uint64_t offset, void* destination, std::size_t count) const;

private:
    File(std::filesystem::path path, int fd, std::uint64_t size);
    std::filesystem::path path_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

// Finds `directory`/`name` whatever the case of the name's letters: Paradox tables come from
// systems whose file names ignore case (CUSTOMER.DB beside customer.mb).
std::optional<std::filesystem::path> findIgnoringCase(const std::filesystem::path& directory, const std::string& name);

} // namespace orvane::engine
