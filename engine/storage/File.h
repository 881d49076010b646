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
    int descriptor() const { return fd_; }

private:
    File(std::filesystem::path path, int fd, std::uint64_t size);
    std::filesystem::path path_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

// A read-only memory mapping of a moving window of a File. Walking the thousands of block
// headers of a long chain through it costs no system call per block; only the window's pages
// stay mapped, so memory stays bounded whatever the file's size.
class FileWindow {
public:
    explicit FileWindow(const File& file, std::size_t windowSize = 4u << 20);
    FileWindow(const FileWindow&) = delete;
    FileWindow& operator=(const FileWindow&) = delete;
    ~FileWindow();

    // The `count` bytes at `offset`, or nullptr when they do not lie wholly inside the file.
    const std::uint8_t* bytes(std::uint64_t offset, std::size_t count);

private:
    void unmap();
    const File& file_;
    std::size_t windowSize_;
    std::uint64_t start_ = 0;
    std::size_t length_ = 0;
    const void* map_ = nullptr;
};

// Finds `directory`/`name` whatever the case of the name's letters: Paradox tables come from
// systems whose file names ignore case (CUSTOMER.DB beside customer.mb).
std::optional<std::filesystem::path> findIgnoringCase(const std::filesystem::path& directory, const std::string& name);

} // namespace orvane::engine
