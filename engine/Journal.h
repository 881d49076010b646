#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

namespace orvane::engine {

// The rollback journal of one table: a hidden file beside it that holds the original bytes of
// every region a transaction is about to change, and the original sizes of the table's files.
//
// File layout (integers little-endian):
//   header   "ORVJRNL1", u32 file count, per file { u64 original size, u16 name length, name },
//            u32 CRC-32 of the header's bytes before it
//   entries  { u8 file, u64 offset, u32 length, length bytes, u32 CRC-32 of the entry before it }
//
// A journal whose header is cut off or fails its check was never made durable, so no table
// file was touched yet: it is simply removed. Otherwise every entry up to the first one that
// fails its check is written back, each file is cut to its original size, the files are
// synced, and only then is the journal removed. Entries past a bad one were never synced, so
// the regions they describe were never changed.
class Journal {
public:
    struct TableFile {
        std::filesystem::path path;
        std::uint64_t originalSize;
    };

    // Where the journal of the table `dbFile` lives.
    static std::filesystem::path pathFor(const std::filesystem::path& dbFile);

    // Creates the journal file and writes its header (not yet synced).
    Journal(std::filesystem::path path, std::vector<TableFile> files);
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;
    // Closes the file; it stays on disk unless remove() was called.
    ~Journal();

    // Journals the original bytes of `file`'s region at `offset`, once per region start.
    // Regions past the file's original size need no entry: cutting the file restores them.
    void record(int file, std::uint64_t offset, std::span<const std::uint8_t> original);
    bool recorded(int file, std::uint64_t offset) const;
    const std::vector<TableFile>& files() const { return files_; }

    // Makes everything recorded so far durable. Nothing may be written to a table file before
    // the entry of the region it changes has passed through here.
    void sync();
    // Deletes the journal: the commit point of a transaction. Then makes the deletion durable;
    // when only that fails, the change stands but may not survive a power loss.
    void remove();

    // Rolls back the table behind the journal at `path`, if one is there, and deletes it.
    // Returns true when a journal was found. Throws EngineError when the files cannot be written.
    static bool recover(const std::filesystem::path& path);

private:
    void flush();

    std::filesystem::path path_;
    std::vector<TableFile> files_;
    int fd_ = -1;
    std::uint64_t end_ = 0;               // bytes written to the file
    std::vector<std::uint8_t> pending_;  // entries not yet written
    std::unordered_set<std::uint64_t> recorded_; // file index << 56 | offset
    bool synced_ = false;                 // the header is durable, and so is the file's name
};

} // namespace orvane::engine
