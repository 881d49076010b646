#pragma once

#include "engine/storage/Journal.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace orvane::engine {

// How Orvane processes (and Table objects within one) share a table. Three locks of the system,
// none of them seen by other programs' engines, which use lock files:
//
//   EDIT     flock(LOCK_EX) on the .DB (TableLock): one process at a time may change the table.
//   DATA     an OFD lock on one byte far past the end of any table file (DataLock), shared or
//            exclusive.
//   JOURNAL  an OFD lock on the first byte of the journal (Journal.h), held by the editor that
//            created the journal for as long as the journal exists. Nobody else ever takes it:
//            a probe only asks whether it is held (FileSystem::lockHeld).
//
//   who                          EDIT                DATA                          JOURNAL
//   editor (open for editing)    whole time open     exclusive from its first      from creating to
//                                                    write into a table file (a    removing its
//                                                    spill, or a commit's pages)   journal
//                                                    to the end of the transaction
//   recovery of a dead editor's  while it plays the  exclusive while it plays      never
//   journal (any process)        journal back        the journal back
//   reader (dump, check,         never               shared for one read (grid,    never; asks
//   export, the grid)                                Blob window) or a whole run   whether held
//                                                    (dump, check, export)
//   editor checking referential  never               shared on the parent or       never
//   integrity (Validity.h)                            child table it read, until
//                                                    its own transaction ends
//
// A reader holding the shared DATA lock knows that no writer is writing. It then asks about the
// journal: none, or one whose editor is alive (JOURNAL held), means the files are as some
// commit left them, since a live editor writes only under the exclusive DATA lock. A journal
// nobody owns (Hot) is a dead editor's, and the files may be half written: the reader lets go,
// recovers it under EDIT and exclusive DATA (or waits while another does), and looks again. It
// never reads past such a journal. A foreign journal is left alone; the table is read as it is
// and reported for it. Because the JOURNAL lock is taken by nothing but an editor, no probe
// and no other reader can be mistaken for a live editor.
//
// A reader notices a commit made since it last read by the .DB's change counter and file stamp,
// and then forgets what it had cached. The editor itself takes no shared lock: nobody else
// writes. Locks are waited for, with a limit, and a wait that runs out fails with a message
// that says who holds the table.
//
// The journal lies beside the name the table was opened by (its real path, links resolved), so
// an editor changes only a table whose files have one name each: a hard link elsewhere would
// not find the journal of an edit cut short there.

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

    // How long acquire() waits: a minute, or the seconds in the environment's ORVANE_LOCK_WAIT.
    static void setPatience(std::chrono::milliseconds patience);

private:
    std::filesystem::path path_;
    bool exclusive_;
    int fd_ = -1;
    bool held_ = false;
};

// Plays back the journal of a dead editor beside the table `dbFile`, when inspect() finds one
// (Journal.h), under the EDIT lock (`held`, when the caller has it, or taken here for the
// purpose) and the exclusive DATA lock. When another process holds EDIT meanwhile (another
// recovery, an editor opening), waits for it within the patience of DataLock. Returns what it
// found. Throws EngineError when the files cannot be written or the wait runs out.
Journal::Finding recoverInterruptedChange(const std::filesystem::path& dbFile, const TableLock* held);

// Why the table `dbFile` with the header `header` must not be changed, from what lies on
// disk: files that cannot be written, another program's lock files, the header's flags,
// indexes that Orvane does not maintain. Empty when nothing forbids it. `dbFile` may also be a
// secondary index's data file, which is then judged as a table of its own. (Validity checks
// are judged when the table is opened, see Validity.h.)
std::string fileReadOnlyReason(const std::filesystem::path& dbFile, std::span<const std::uint8_t> header);

} // namespace orvane::engine
