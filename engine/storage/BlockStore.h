#pragma once

#include "engine/table/EditAccess.h"
#include "engine/storage/File.h"
#include "engine/storage/FileSystem.h"
#include "engine/storage/Journal.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace orvane::engine {

// The page layer under every table: all bytes of a table's .DB, .MB and .PX are read and
// written through one BlockStore, which owns the rollback journal that makes a transaction's
// changes durable together or not at all.
//
// Pages. Each attached file is a header region followed by equal pages: page 0 is the header
// (headerSize bytes), page n >= 1 starts at headerSize + (n - 1) * pageSize. A .DB or .PX uses
// its own header and block size, so a page is a data block; a .MB uses 4096 for both, so page n
// is the 4 KiB unit at n * 4096. Pages are held decrypted; the cipher is applied on the way to
// and from the disk (data blocks keyed by their number, .MB chunks by the key alone; headers of
// .DB and .PX are never encrypted). Bytes missing at the end of a cut-off file read as zeros.
//
// States:
//   READ      No transaction. page() reads through a small cache of clean pages. Nothing may
//             be changed.
//   WRITE     begin() was called. modify() hands out a writable copy of a page: the first time
//             a page is modified in the transaction its original bytes go to the journal
//             (created on the first modification) and the copy is kept dirty in memory. Reads
//             see dirty pages. Nothing has been written to a table file yet.
//   SPILLED   Too many dirty pages were held, so spillIfLarge() synced the journal and wrote
//             the dirty pages to their files (waiting, as a commit does, for readers to let go). Table files now differ from their original
//             bytes, but every changed region is in the durable journal.
//   ERROR     A rollback had to play the journal back and that failed: the files may be half
//             restored. Every read and change is refused until the table is opened anew, which
//             plays the journal back again (it stays on disk until that succeeds).
//
//   commit()  syncs the journal, writes all dirty pages, applies new file sizes, syncs the
//             files, then deletes the journal and syncs the folder. Deleting the journal is the
//             commit point: a crash before it rolls back when the table is next opened. A
//             failure after it (only the folder sync) is reported as ErrorKind::NotDurable,
//             but the change stands.
//   rollback() drops the dirty pages; from SPILLED, or when commit() failed after writing,
//             the journal is played back first. The store returns to READ only once the files
//             are back as they were; if playing back fails it stays in ERROR.
//
// Sharing. The lock protocol between Orvane processes is stated in EditAccess.h. A writing
// store holds the exclusive DATA lock from its first write into a table file (a spill, or a
// commit's pages) to the end of the transaction; a dry run writes nothing and so never takes
// it. A shared store reads only under holdForReading(): the first hold takes the shared lock
// and compares the .DB's stamp and header page with what the store last saw; when another
// process committed in between, every cached page and size is dropped, generation() counts up
// and the change handler runs, before anything is read.
//
// Invariants:
//   - No byte of a table file is written before the journal entry that holds its original
//     value is durable; a region beyond a file's original size needs no entry.
//   - A page pointer stays valid until the next call of spillIfLarge(), commit() or
//     rollback() for modify(), and until the next call of any page-returning function for
//     page().
//   - In READ the files on disk are exactly what page() returns, and no journal of this
//     store exists; in WRITE the files on disk are exactly as at begin().
//   - dirtyBytes_ is the sum of the sizes of all dirty pages.
class BlockStore {
public:
    enum class Cipher { None, DataBlocks, BlobChunks };
    struct FileSpec {
        std::filesystem::path path;
        int headerSize;
        int pageSize;
        Cipher cipher = Cipher::None;
    };

    // The store of the table `table` (its .DB, whose journal it keeps); `checksum` keys the
    // cipher (0: none). Every file it changes must be one of that table's own.
    BlockStore(std::filesystem::path table, std::uint32_t checksum);
    ~BlockStore();
    BlockStore(const BlockStore&) = delete;
    BlockStore& operator=(const BlockStore&) = delete;

    // Opens `spec.path` for reading and returns its number in this store.
    int attach(const FileSpec& spec);
    const File& file(int id) const;
    // The file's size as it will be after the transaction (its size on disk outside one).
    std::uint64_t size(int id) const;
    // Pages the file holds whole or in part.
    int pageCount(int id) const;

    // A page's decrypted bytes.
    const std::uint8_t* page(int id, int number);
    // Copies `count` bytes at byte `offset` of the file, as the transaction sees them.
    void read(int id, std::uint64_t offset, void* destination, std::size_t count);

    // Sharing (see above): a store whose reads must hold the shared lock, because another
    // process may write the files. Not so for the editor's store (it is the only writer) or a
    // private one. The first attached file is the .DB, whose lock stands for all.
    void setShared(bool shared) { shared_ = shared; }
    class ReadHold {
    public:
        explicit ReadHold(BlockStore* store) : store_(store) {}
        ReadHold(ReadHold&& other) noexcept : store_(std::exchange(other.store_, nullptr)) {}
        ReadHold& operator=(ReadHold&&) = delete;
        ~ReadHold();

    private:
        BlockStore* store_;
    };
    [[nodiscard]] ReadHold holdForReading();
    void onExternalChange(std::function<void()> handler) { onChange_ = std::move(handler); }
    // Counts the commits of other processes this store has noticed.
    std::uint64_t generation() const { return generation_; }

    void begin();
    // A transaction that can only be rolled back: nothing is journaled or written, every
    // change stays in memory, and past DryRunLimit bytes of changed pages it fails.
    void beginDryRun();
    static constexpr std::size_t DryRunLimit = 256u << 20;
    bool inTransaction() const { return state_ == State::Write || state_ == State::Spilled; }
    // True after a failed rollback: the files may be half restored, and nothing more may be
    // read or changed through this store.
    bool failed() const { return state_ == State::Error; }
    // A writable page; a page past the end of the file starts as zeros and grows the file.
    std::uint8_t* modify(int id, int number);
    // Cuts the file to `size` at commit (it must end on a page boundary).
    void truncate(int id, std::uint64_t size);
    // Writes dirty pages out early when they take more memory than allowed.
    void spillIfLarge();
    // Whether spillIfLarge() would try to write pages out now.
    bool dueToSpill() const { return inTransaction() && !dryRun_ && dirtyBytes_ >= SpillThreshold; }
    // Whether the page is held changed in memory: never written, or changed again since.
    bool isDirty(int id, int number) const { return files_.at(static_cast<std::size_t>(id))->dirty.contains(number); }
    void commit();
    void rollback();

    // Bytes of dirty pages that make spillIfLarge() spill.
    static constexpr std::size_t SpillThreshold = 8u << 20;

private:
    enum class State { Read, Write, Spilled, Error };
    struct Attached {
        FileSpec spec;
        File file;
        int writeFd = -1;
        std::uint64_t diskSize = 0;
        std::uint64_t size = 0; // as the transaction sees it
        std::map<int, std::vector<std::uint8_t>> dirty;
        std::uint64_t pageOffset(int number) const;
        std::size_t pageBytes(int number) const;
    };
    struct CleanPage {
        int id = -1;
        int number = 0;
        std::uint64_t lastUse = 0;
        std::vector<std::uint8_t> bytes;
    };

    void load(const Attached& f, int number, std::uint8_t* out) const;
    void encode(const Attached& f, int number, std::span<std::uint8_t> bytes) const;
    void journalPage(int id, int number);
    void finishTransaction();
    void writeDirty();
    void dropCleanCache();
    void refreshSizes();
    void closeWriters() noexcept;
    void requireUsable() const;
    void lockForWriting();
    void noticeCommits();
    void intendHeaders();

    std::filesystem::path table_;       // the .DB whose journal this store keeps
    std::filesystem::path journalPath_; // Journal::pathFor(table_)
    std::uint32_t checksum_;
    std::vector<std::unique_ptr<Attached>> files_;
    std::vector<CleanPage> clean_;
    std::uint64_t clock_ = 0;
    std::size_t dirtyBytes_ = 0; // held by the dirty pages of all files
    State state_ = State::Read;
    std::unique_ptr<Journal> journal_;
    bool committing_ = false; // the journal is being deleted: the commit point is reached
    bool dryRun_ = false;

    bool shared_ = false;
    std::unique_ptr<DataLock> dataLock_; // exclusive for an editor, shared for a reader
    int holds_ = 0;                      // nested ReadHolds
    std::optional<std::pair<FileSystem::Stamp, std::vector<std::uint8_t>>> seen_; // the .DB as last read
    std::uint64_t generation_ = 0;
    std::function<void()> onChange_;
};

} // namespace orvane::engine
