#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

namespace orvane::engine {

// The rollback journal of one table: a hidden file beside its .DB that holds the original bytes
// of every region a transaction is about to change, and what identifies the table's files.
//
// File layout (integers little-endian):
//   header   "ORVJRNL3", u32 file count, per file { u64 original size, u16 role length, role,
//            u32 header length H, H bytes: the file's first H bytes (its header page) as they
//            were on disk }, u32 CRC-32 of the header's bytes before it
//   entries  { u8 file, u64 offset, u32 length, length bytes, u32 CRC-32 of the entry before it }
//            An entry whose file byte has the top bit set is no original but an intent: the
//            header page as the transaction is about to write it.
// A file is named by its role, the extension of one of the table's own files (".DB", ".MB",
// ".PX", ".VAL", ".X01", ".YG0" ...), never by a path: it is found beside the table under the
// table's name, whatever the case. A journal of the previous version ("ORVJRNL2") names files
// by name; it is read only where each name is the table's name with such an extension.
//
// A journal is a stranger's input like every other file in a table's folder: it is played back
// only when everything it says is plausible for this table. It must be a regular file; each
// file it names must have a role, appear once, lie beside the table as a regular file of one
// link, and have had a real header page recorded (never an empty one); every entry must lie
// inside its file's original size, and the entries must restore whatever lay past the file's
// present end. Then the file's header page as it is now must be one the journal knows for it
// (the original's or an intent's: a write cut short mixes the two), so that a table copied over
// the old one is not "restored". A journal failing any of this is foreign: it stays untouched,
// and the table is read as it is, read-only, naming the journal.
//
// Its editor owns a journal from creating to removing it: it holds an OFD lock on the
// journal's first byte, which nobody else ever takes. Whether that editor is alive is asked
// without taking the lock (owned()), so that no probe can be mistaken for an editor.
//
// A journal whose header is cut off or fails its check was never made durable, so no table
// file was touched yet: it is simply removed. Otherwise it is played back: every entry up to
// the first one that fails its check is written back, each file is cut to its original size,
// the files are synced, and only then is the journal removed. Entries past a bad one were never
// synced, so the regions they describe were never changed.
class Journal {
public:
    struct TableFile {
        std::filesystem::path path;
        std::uint64_t originalSize;
        std::vector<std::uint8_t> header; // the header page as on disk
    };

    // Where the journal of the table `dbFile` lives.
    static std::filesystem::path pathFor(const std::filesystem::path& dbFile);

    // Creates the journal of the table `dbFile`, takes its owner's lock and writes its header
    // (not yet synced). `files` are the table's files, each beside `dbFile` under its name.
    Journal(const std::filesystem::path& dbFile, std::vector<TableFile> files);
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

    // What lies beside the table `dbFile`:
    //   None     no journal;
    //   Live     a journal whose editor is alive (it holds the owner's lock);
    //   Hot      a dead editor's journal of this table: the files may be half written, and must
    //            not be read before recover() (or, never made durable, they were not touched);
    //   Foreign  anything else by that name; `reason` says why, in German, naming it.
    struct Finding {
        enum State { None, Live, Hot, Foreign } state = None;
        std::string reason;
    };
    static Finding inspect(const std::filesystem::path& dbFile);
    // Rolls back the table `dbFile` from its journal and deletes it, when inspect() finds it
    // Hot; returns what it found, and leaves anything else untouched. The caller holds the
    // table's EDIT lock and the exclusive DATA lock (EditAccess.h), or owns the journal and
    // has closed it. Throws EngineError when the files cannot be written.
    static Finding recover(const std::filesystem::path& dbFile);

private:
    void append(std::uint8_t file, std::uint64_t offset, std::span<const std::uint8_t> bytes);
    void flush();

    std::filesystem::path path_;
    std::vector<TableFile> files_;
    int fd_ = -1;                         // open, and holding the owner's lock, until remove()
    std::uint64_t end_ = 0;               // bytes written to the file
    std::vector<std::uint8_t> pending_;  // entries not yet written
    std::unordered_set<std::uint64_t> recorded_; // file index << 56 | offset
    bool synced_ = false;                 // the header is durable, and so is the file's name
};

} // namespace orvane::engine
