/*
 * Read-only access to files, by copying or by mapping. File owns one descriptor and closes it
 * once, readAt() copies from it, and FileWindow keeps one mapped stretch of a File and moves it as
 * requests leave it. The window refers to the File without owning it, so the File must outlive it.
 * findIgnoringCase() stands apart and finds a name whose case may differ.
 */
#include "engine/storage/File.h"

#include "engine/EngineError.h"
#include "engine/storage/FileSystem.h"

#include <algorithm>
#include <cctype>
#include <system_error>
#include <utility>

namespace orvane::engine {

File::File(std::filesystem::path path, int fd, std::uint64_t size)
    : path_(std::move(path)), fd_(fd), size_(size)
{
}

File File::open(const std::filesystem::path& path)
{
    FileSystem& fs = FileSystem::current();
    const int fd = fs.openForReading(path);
    try {
        return File(path, fd, fs.fileSize(fd));
    } catch (...) {
        // No File owns the descriptor yet, so it would leak if asking for the size failed.
        fs.close(fd);
        throw;
    }
}

File::File(File&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)), size_(other.size_)
{
}

File& File::operator=(File&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0)
            FileSystem::current().close(fd_);
        path_ = std::move(other.path_);
        fd_ = std::exchange(other.fd_, -1);
        size_ = other.size_;
    }
    return *this;
}

File::~File()
{
    if (fd_ >= 0)
        FileSystem::current().close(fd_);
}

std::size_t File::readAt(std::uint64_t offset, void* destination, std::size_t count) const
{
    auto* out = static_cast<char*>(destination);
    std::size_t done = 0;
    while (done < count) {
        const std::size_t n = FileSystem::current().read(fd_, offset + done, out + done, count - done);
        // A single read may return less than asked, hence the loop; zero means the end of the
        // file, and the caller gets a short count.
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

FileWindow::FileWindow(const File& file, std::size_t windowSize)
    : file_(file), windowSize_(windowSize)
{
}

FileWindow::~FileWindow()
{
    unmap();
}

void FileWindow::unmap()
{
    if (map_)
        FileSystem::current().unmap(map_, length_);
    map_ = nullptr;
    length_ = 0;
}

// The pointer holds until a later call moves the window or the window is destroyed.
const std::uint8_t* FileWindow::bytes(std::uint64_t offset, std::size_t count)
{
    if (map_ && offset >= start_ && offset + count <= start_ + length_)
        return static_cast<const std::uint8_t*>(map_) + (offset - start_);
    unmap();
    // Ask for the size again: mapping pages past the current end of the file would fault.
    FileSystem& fs = FileSystem::current();
    const std::uint64_t fileSize = fs.fileSize(file_.descriptor());
    if (offset + count > fileSize || count > windowSize_)
        return nullptr;
    start_ = offset - offset % windowSize_;
    // A request crossing a window boundary gets a start on a 4096 boundary instead. With a window
    // of 65536, 1000 bytes at offset 65000 move the start from 0 to 61440.
    if (offset + count > start_ + windowSize_)
        start_ = offset - offset % 4096;
    length_ = static_cast<std::size_t>(std::min<std::uint64_t>(windowSize_, fileSize - start_));
    map_ = fs.map(file_.descriptor(), start_, length_);
    if (!map_) {
        length_ = 0;
        return nullptr;
    }
    return bytes(offset, count);
}

std::optional<std::filesystem::path> findIgnoringCase(const std::filesystem::path& directory, const std::string& name)
{
    const std::filesystem::path exact = directory / name;
    std::error_code ec;
    // An exact match wins over names that differ in case.
    if (std::filesystem::exists(exact, ec))
        return exact;
    auto lower = [](std::string s) {
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
        return s;
    };
    const std::string wanted = lower(name);
    const std::filesystem::path dir = directory.empty() ? std::filesystem::path(".") : directory;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (lower(it->path().filename().string()) == wanted)
            return directory / it->path().filename();
    }
    return std::nullopt;
}

} // namespace orvane::engine
