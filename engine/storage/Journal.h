#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

namespace orvane::engine {

// The rollback journal of one table: a hidden file beside it that holds the original bytes of
// every region a transaction is about to change, and what identifies the table's files.
//
// File layout (integers little-endian):
//   header   "ORVJRNL2", u32 file count, per file { u64 original size, u16 name length, name,
//            u32 header length H, H bytes: the file's first H bytes (its header page) as they
//            were on disk }, u32 CRC-32 of the header's bytes before it
//   entries  { u8 file, u64 offset, u32 length, length bytes, u32 CRC-32 of the entry before it }
//            An entry whose file byte has the top bit set is no original but an intent: the
//            header page as the transaction is about to write it.
//
// A journal whose header is cut off or fails its check was never made durable, so no table
// file was touched yet: it is simply removed. Otherwise it is played back only onto the files
// it belongs to: the same device and inode, and a header page whose every byte is one the
// journal knows for it (the original's or an intent's: a write cut short mixes the two). A
// table copied over the old one, or another file under the name, fails that and is left
// alone, journal and all. Played back, every entry up to the first one that fails its check
// is written back, each file is cut to its original size, the files are synced, and only then
// is the journal removed. Entries past a bad one were never synced, so the regions they
// describe were never changed.
class Journal {
public:
    struct TableFile {
        std::filesystem::path path;
        std::uint64_t originalSize;
        std::vector<std::uint8_t> header; // the header page as on disk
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
    // Notes the header page of `file` as it is about to be written (as on disk).
    void intend(int file, std::span<const std::uint8_t> header);
    const std::vector<TableFile>& files() const { return files_; }

    // Makes everything recorded so far durable. Nothing may be written to a table file before
    // the entry of the region it changes has passed through here.
    void sync();
    // Deletes the journal: the commit point of a transaction. Then makes the deletion durable;
    // when only that fails, the change stands but may not survive a power loss.
    void remove();

    // What lies at `path`, for a table being opened.
    struct Finding {
        enum State { None, Hot, Foreign } state = None;
        std::string reason; // Foreign: why it is not played back, in German, naming the journal
    };
    static Finding inspect(const std::filesystem::path& path);
    // Rolls back the table behind the journal at `path`, if one is there and it belongs to the
    // table's files, and deletes it. Returns what it found; a foreign journal stays untouched.
    // Throws EngineError when the files cannot be written.
    static Finding recover(const std::filesystem::path& path);

private:
    void append(std::uint8_t file, std::uint64_t offset, std::span<const std::uint8_t> bytes);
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
