#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace orvane::engine {

// How Orvane processes (and Table objects within one) share a table. Two locks of the system
// on the .DB, neither of them seen by other programs' engines, which use lock files:
//
//   EDIT  flock(LOCK_EX) on the .DB (TableLock), held by the one editor for the whole time the
//         table is open for editing. A second editor opens the table read-only; recovery of a
//         journal needs it too, so a live editor's journal is never played back by another.
//   DATA  an OFD lock on one byte far past the end of any table file (DataLock):
//         shared     while a reader reads: a snapshot (a dump, a check, an export) for its
//                    whole run, a single read (the grid, the Blob window) for that read; and
//                    the parent or child table an editor's check of referential integrity
//                    read, until that editor's transaction ends (Validity.h);
//         exclusive  while a writer writes into the table's files: from its first spilled page
//                    to the end of its transaction, from writing a commit's pages to removing
//                    its journal, during a rollback's playback and a recovery at open.
//
// So a reader holding the shared lock sees the files exactly as some commit left them, never
// in between. A reader notices a commit made since it last read by the .DB's change counter
// and file stamp, and then forgets what it had cached. The editor itself takes no shared lock:
// nobody else writes. Locks are waited for, with a limit, and a wait that runs out fails with a
// message that says who holds the table.

// An exclusive lock of the operating system on a table, held while one Orvane may change it.
// Other Orvane processes see it and leave the table alone (no edits, no rollback of its journal).
class TableLock {
public:
    // Takes the lock on `dbFile`, or returns nullptr when another process holds it.
    static std::unique_ptr<TableLock> tryTake(const std::filesystem::path& dbFile);
    ~TableLock();
    TableLock(const TableLock&) = delete;
    TableLock& operator=(const TableLock&) = delete;

private:
    explicit TableLock(int fd) : fd_(fd) {}
    int fd_;
};

// The DATA lock of the protocol above on the table `dbFile`, through a descriptor of its own.
class DataLock {
public:
    // `exclusive`: the writer's lock (opens the file for writing), else a reader's.
    DataLock(const std::filesystem::path& dbFile, bool exclusive);
    ~DataLock();
    DataLock(const DataLock&) = delete;
    DataLock& operator=(const DataLock&) = delete;

    bool held() const { return held_; }
    // Takes the lock if it is free now.
    bool tryAcquire();
    // Waits for the lock up to `patience`; then throws EngineError (Io) naming the table.
    void acquire();
    void release() noexcept;

    // How long acquire() waits; tests make it short.
    static void setPatience(std::chrono::milliseconds patience);

private:
    std::filesystem::path path_;
    bool exclusive_;
    int fd_ = -1;
    bool held_ = false;
};

// Why the table `dbFile` with the header `header` must not be changed, from what lies on
// disk: files that cannot be written, another program's lock files, the header's flags,
// indexes that Orvane does not maintain. Empty when nothing forbids it. `dbFile` may also be a
// secondary index's data file, which is then judged as a table of its own. (Validity checks
// are judged when the table is opened, see Validity.h.)
std::string fileReadOnlyReason(const std::filesystem::path& dbFile, std::span<const std::uint8_t> header);

} // namespace orvane::engine
