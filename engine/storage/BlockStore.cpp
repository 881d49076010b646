/*
 * Pages of a table's files are cached, changed in memory and written back here under a rollback
 * journal. page() looks in the dirty map, then in the clean cache, then calls load(), which
 * decrypts; read() builds on it. Between begin() and commit(), modify() has journalPage() save the
 * original before it hands out a copy. spillIfLarge() and commit() take the exclusive lock, sync
 * the journal and send the copies through writeDirty(). state_ tells rollback() whether to forget
 * memory or play the journal back. Each Attached carries two sizes: diskSize for the file itself,
 * size for the transaction's view.
 */
#include "engine/storage/BlockStore.h"

#include "engine/storage/Cipher.h"
#include "engine/EngineError.h"
#include "engine/storage/FileSystem.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace orvane::engine {
namespace {
// The cache is one pool for all attached files, and page() searches it entry by entry.
constexpr std::size_t CleanPages = 8;
}

std::uint64_t BlockStore::Attached::pageOffset(int number) const
{
    // With a header of 2048 and pages of 4096 bytes, page 3 starts at 2048 + 2 * 4096 = 10240. The
    // casts come before the multiplication, so large files do not overflow an int.
    return number == 0 ? 0 : static_cast<std::uint64_t>(spec.headerSize) + static_cast<std::uint64_t>(number - 1) * spec.pageSize;
}

std::size_t BlockStore::Attached::pageBytes(int number) const
{
    return static_cast<std::size_t>(number == 0 ? spec.headerSize : spec.pageSize);
}

BlockStore::BlockStore(std::filesystem::path table, std::uint32_t checksum)
    : table_(std::move(table)), journalPath_(Journal::pathFor(table_)), checksum_(checksum)
{
}

BlockStore::~BlockStore()
{
    if (inTransaction()) {
        try {
            rollback();
        } catch (...) {
            // The journal stays behind and rolls the table back when it is next opened.
        }
    }
    closeWriters();
}

int BlockStore::attach(const FileSpec& spec)
{
    // Held by pointer, so an Attached keeps its address when files_ grows.
    auto f = std::make_unique<Attached>(Attached{spec, File::open(spec.path), -1, 0, 0, {}});
    f->diskSize = f->size = f->file.size();
    files_.push_back(std::move(f));
    return static_cast<int>(files_.size()) - 1;
}

const File& BlockStore::file(int id) const { return files_.at(static_cast<std::size_t>(id))->file; }
std::uint64_t BlockStore::size(int id) const { return files_.at(static_cast<std::size_t>(id))->size; }

int BlockStore::pageCount(int id) const
{
    const Attached& f = *files_.at(static_cast<std::size_t>(id));
    // The header is not counted, so valid data pages run from 1 to the result. A header of 2048,
    // pages of 4096 and a size of 8192 leave 6144 bytes, which round up to 2.
    if (f.size <= static_cast<std::uint64_t>(f.spec.headerSize))
        return 0;
    const std::uint64_t data = f.size - static_cast<std::uint64_t>(f.spec.headerSize);
    return static_cast<int>((data + static_cast<std::uint64_t>(f.spec.pageSize) - 1) / static_cast<std::uint64_t>(f.spec.pageSize));
}

void BlockStore::load(const Attached& f, int number, std::uint8_t* out) const
{
    const std::size_t count = f.pageBytes(number);
    const std::uint64_t offset = f.pageOffset(number);
    std::size_t got = 0;
    // The read is clipped to diskSize; a page wholly past it never touches the file and starts out
    // as zeros.
    if (offset < f.diskSize)
        got = f.file.readAt(offset, out, static_cast<std::size_t>(std::min<std::uint64_t>(count, f.diskSize - offset)));
    std::memset(out + got, 0, count - got);
    if (checksum_ == 0)
        return;
    // The test on the number leaves page 0 plain for DataBlocks. BlobChunks has no such test, so
    // its page 0 is decrypted too.
    if (f.spec.cipher == Cipher::DataBlocks && number > 0)
        cipher::decryptDataBlock(std::span(out, count), checksum_, number);
    else if (f.spec.cipher == Cipher::BlobChunks)
        cipher::decryptBlobChunks(std::span(out, count), checksum_);
}

// Mirrors the decryption in load() and works in place. Callers pass a copy, because the dirty page
// itself must stay readable.
void BlockStore::encode(const Attached& f, int number, std::span<std::uint8_t> bytes) const
{
    if (checksum_ == 0)
        return;
    if (f.spec.cipher == Cipher::DataBlocks && number > 0)
        cipher::encryptDataBlock(bytes, checksum_, number);
    else if (f.spec.cipher == Cipher::BlobChunks)
        cipher::encryptBlobChunks(bytes, checksum_);
}

BlockStore::ReadHold::~ReadHold()
{
    // store_ is null for an unshared store and for a hold that was moved from; neither was
    // counted.
    if (store_ && --store_->holds_ == 0)
        store_->dataLock_->release();
}

BlockStore::ReadHold BlockStore::holdForReading()
{
    if (!shared_)
        return ReadHold(nullptr);
    requireUsable();
    // Nested holds just count up. The lock and the check for foreign commits belong to the first,
    // so sizes and cache are not renewed in the middle of an outer hold.
    if (holds_ == 0) {
        if (!dataLock_)
            dataLock_ = std::make_unique<DataLock>(files_.at(0)->spec.path, false);
        // A dead editor's journal means the files may be half written: it is played back (or
        // waited for, while another does so) before anything is read.
        for (;;) {
            dataLock_->acquire();
            try {
                if (Journal::inspect(table_).state != Journal::Finding::Hot)
                    break;
            } catch (...) {
                dataLock_->release();
                throw;
            }
            // The lock is not held through recovery. The loop takes it again and inspects afresh,
            // since what was found before the gap may no longer be true.
            dataLock_->release();
            recoverInterruptedChange(table_, nullptr);
        }
        try {
            noticeCommits();
        } catch (...) {
            // No ReadHold exists yet whose destructor could release the lock, and holds_ is still
            // 0.
            dataLock_->release();
            throw;
        }
    }
    ++holds_;
    return ReadHold(this);
}

// Under the shared lock: has another process committed since this store last read?
void BlockStore::noticeCommits()
{
    Attached& db = *files_.at(0);
    std::vector<std::uint8_t> head(static_cast<std::size_t>(db.spec.headerSize));
    // Cut to the bytes really read, so a file shorter than its header compares by what it has.
    head.resize(db.file.readAt(0, head.data(), head.size()));
    auto now = std::make_pair(FileSystem::current().stamp(db.file.descriptor()), std::move(head));
    // On the first call seen_ is empty, which counts as a change: generation_ becomes 1 and the
    // handler runs.
    if (seen_ && *seen_ == now)
        return;
    seen_ = std::move(now);
    // Cache and sizes are renewed before the handler is called, so what it reads through the store
    // is already the new state.
    dropCleanCache();
    refreshSizes();
    ++generation_;
    if (onChange_)
        onChange_();
}

void BlockStore::lockForWriting()
{
    if (!dataLock_)
        dataLock_ = std::make_unique<DataLock>(files_.at(0)->spec.path, true);
    // A transaction that spills and later commits comes here again without a release in between;
    // the one release() at its end lets the lock go.
    dataLock_->acquire();
}

void BlockStore::requireUsable() const
{
    // Nothing leads out of this state: inTransaction() is false in it, so commit() and rollback()
    // return at once.
    if (state_ == State::Error)
        throw EngineError(ErrorKind::Io, journalPath_.string() + ": die letzte Änderung konnte nicht zurückgenommen werden; "
                                                         "die Tabelle muß neu geöffnet werden");
}

const std::uint8_t* BlockStore::page(int id, int number)
{
    requireUsable();
    Attached& f = *files_.at(static_cast<std::size_t>(id));
    // Dirty pages must be looked up first. modify() fetches the original through this method, so
    // the clean cache may still hold the page as it was before the change.
    if (auto it = f.dirty.find(number); it != f.dirty.end())
        return it->second.data();
    ++clock_;
    for (CleanPage& c : clean_)
        if (c.id == id && c.number == number) {
            c.lastUse = clock_;
            return c.bytes.data();
        }
    if (clean_.size() < CleanPages)
        clean_.emplace_back();
    // The least recently used entry goes. clock_ is raised before its first use, so a fresh entry
    // with lastUse 0 is older than any filled one. If pages 0 to 7 got stamps 1 to 8 and page 0 is
    // then touched again, the next new page replaces page 1.
    CleanPage& victim = *std::min_element(clean_.begin(), clean_.end(),
                                          [](const CleanPage& a, const CleanPage& b) { return a.lastUse < b.lastUse; });
    victim.id = -1; // stays invalid if the read throws
    victim.bytes.resize(f.pageBytes(number));
    load(f, number, victim.bytes.data());
    victim.id = id;
    victim.number = number;
    victim.lastUse = clock_;
    return victim.bytes.data();
}

void BlockStore::read(int id, std::uint64_t offset, void* destination, std::size_t count)
{
    requireUsable();
    Attached& f = *files_.at(static_cast<std::size_t>(id));
    auto* out = static_cast<std::uint8_t*>(destination);
    // Written as a subtraction because offset + count could wrap around. The first test keeps the
    // subtraction from going below zero.
    if (offset > f.size || count > f.size - offset)
        throw EngineError(ErrorKind::Damaged, f.spec.path.string() + ": Lesen über das Dateiende");
    const auto headerSize = static_cast<std::uint64_t>(f.spec.headerSize);
    const auto pageSize = static_cast<std::uint64_t>(f.spec.pageSize);
    while (count > 0) {
        // With a header of 2048 and pages of 4096, offset 7000 lies in page (7000 - 2048) / 4096 +
        // 1 = 2. That page starts at 6144, so 856 bytes are skipped and at most 3240 taken.
        const int number = offset < headerSize ? 0 : static_cast<int>((offset - headerSize) / pageSize + 1);
        const std::uint64_t start = f.pageOffset(number);
        const std::size_t skip = static_cast<std::size_t>(offset - start);
        const std::size_t take = std::min(count, f.pageBytes(number) - skip);
        // Plain pages nobody changed are read straight from the file, many at a time.
        if (checksum_ == 0 && !f.dirty.contains(number) && offset + take <= f.diskSize) {
            std::size_t run = take;
            auto next = f.dirty.upper_bound(number);
            // The run ends at the request's end, the end of the disk file or the next dirty page,
            // whichever comes first. With the same sizes, 20480 bytes from offset 2048 with page 4
            // dirty stop at 14336: three pages in one read, then page 4 from memory.
            std::uint64_t limit = std::min<std::uint64_t>(f.diskSize, offset + count);
            if (next != f.dirty.end())
                limit = std::min(limit, f.pageOffset(next->first));
            run = static_cast<std::size_t>(std::max<std::uint64_t>(take, limit - offset));
            if (f.file.readAt(offset, out, run) != run)
                throw EngineError(ErrorKind::Io, f.spec.path.string() + ": Lesefehler");
            out += run;
            offset += run;
            count -= run;
            continue;
        }
        std::memcpy(out, page(id, number) + skip, take);
        out += take;
        offset += take;
        count -= take;
    }
}

void BlockStore::begin()
{
    requireUsable();
    if (inTransaction())
        throw EngineError(ErrorKind::Io, journalPath_.string() + ": eine Änderung läuft bereits");
    // The journal waits for the first change, so an empty transaction creates none and its
    // commit() takes no lock.
    state_ = State::Write;
}

void BlockStore::beginDryRun()
{
    // Must come first: if a transaction is already running this throws, and that one does not turn
    // into a dry run.
    begin();
    dryRun_ = true;
}

std::uint8_t* BlockStore::modify(int id, int number)
{
    requireUsable();
    if (!inTransaction())
        throw EngineError(ErrorKind::ReadOnly, journalPath_.string() + ": Änderung außerhalb einer Transaktion");
    Attached& f = *files_.at(static_cast<std::size_t>(id));
    if (auto it = f.dirty.find(number); it != f.dirty.end())
        return it->second.data();
    std::vector<std::uint8_t> bytes(f.pageBytes(number));
    const std::uint64_t offset = f.pageOffset(number);
    // A page at or past the transaction's size stays zero, even where the disk still holds bytes
    // that truncate() has cut away.
    if (offset < f.size)
        std::memcpy(bytes.data(), page(id, number), bytes.size());
    // Journaled before size, dirtyBytes_ or the dirty map change, so a failure here leaves the
    // transaction's view as it was.
    if (!dryRun_)
        journalPage(id, number);
    f.size = std::max<std::uint64_t>(f.size, offset + bytes.size());
    dirtyBytes_ += bytes.size();
    auto [it, _] = f.dirty.emplace(number, std::move(bytes));
    // Inserting into a std::map does not move its other nodes, so pointers from earlier modify()
    // calls survive this one.
    return it->second.data();
}

void BlockStore::truncate(int id, std::uint64_t size)
{
    requireUsable();
    Attached& f = *files_.at(static_cast<std::size_t>(id));
    if (!inTransaction())
        throw EngineError(ErrorKind::ReadOnly, f.spec.path.string() + ": Änderung außerhalb einer Transaktion");
    // What the cut takes away must come back on rollback.
    for (int number = 1; number <= pageCount(id) && !dryRun_; ++number)
        if (f.pageOffset(number) + f.pageBytes(number) > size)
            journalPage(id, number);
    // Were these kept, a page added again after the cut would show its old contents instead of
    // zeros.
    std::erase_if(f.dirty, [&](const auto& entry) {
        const bool cut = entry.first > 0 && f.pageOffset(entry.first) >= size;
        if (cut)
            dirtyBytes_ -= entry.second.size();
        return cut;
    });
    f.size = size;
}

void BlockStore::journalPage(int id, int number)
{
    Attached& f = *files_.at(static_cast<std::size_t>(id));
    // Created even if the page turns out to need no entry, because commit() writes only when there
    // is a journal.
    if (!journal_) {
        // What identifies each file: its header page as it is on disk now.
        std::vector<Journal::TableFile> tableFiles;
        for (const auto& a : files_) {
            std::vector<std::uint8_t> header(a->pageBytes(0));
            header.resize(a->file.readAt(0, header.data(), header.size()));
            tableFiles.push_back({a->spec.path, a->diskSize, std::move(header)});
        }
        journal_ = std::make_unique<Journal>(table_, std::move(tableFiles));
    }
    const std::uint64_t offset = f.pageOffset(number);
    // After a spill a page can be modified again while the disk already holds changed bytes. Those
    // must not be taken for the original.
    if (journal_->recorded(id, offset) || offset >= f.diskSize)
        return;
    // The journal keeps the bytes as they are on disk, encrypted or not.
    std::vector<std::uint8_t> original(f.pageBytes(number));
    const std::size_t got = f.file.readAt(offset, original.data(), original.size());
    // A last page the file holds only in part is recorded at its real length.
    journal_->record(id, offset, std::span(original).first(got));
}

void BlockStore::writeDirty()
{
    FileSystem& fs = FileSystem::current();
    for (auto& f : files_) {
        // A file that was merely cut has no dirty pages, but its sizes differ.
        if (f->dirty.empty() && f->size == f->diskSize)
            continue;
        if (f->writeFd < 0)
            f->writeFd = fs.open(f->spec.path, false);
        for (auto& [number, bytes] : f->dirty) {
            const std::uint64_t offset = f->pageOffset(number);
            if (offset >= f->size)
                continue;
            // A last page that overhangs a file cut short stays cut at the file's size.
            std::vector<std::uint8_t> out(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(
                std::min<std::uint64_t>(bytes.size(), f->size - offset)));
            if (out.size() == bytes.size())
                encode(*f, number, out);
            else {
                // The cipher needs whole 256-byte chunks, so the full page is encrypted first and
                // then clipped.
                std::vector<std::uint8_t> whole = bytes;
                encode(*f, number, whole);
                std::copy_n(whole.begin(), out.size(), out.begin());
            }
            fs.writeAt(f->writeFd, offset, out);
        }
        // Growth through modify() needs no call, as writing the new last page extends the file.
        if (f->size < f->diskSize)
            fs.truncate(f->writeFd, f->size);
        f->dirty.clear();
    }
    dirtyBytes_ = 0;
}

// Also discards what modify() and truncate() did to size, which a rollback relies on.
void BlockStore::refreshSizes()
{
    for (auto& f : files_) {
        try {
            f->diskSize = FileSystem::current().fileSize(f->file.descriptor());
        } catch (const EngineError&) {
            // keeps the size it knew; the next read through the file will fail by itself
        }
        f->size = f->diskSize;
    }
}

void BlockStore::dropCleanCache() { clean_.clear(); }

void BlockStore::closeWriters() noexcept
{
    for (auto& f : files_)
        if (f->writeFd >= 0)
            FileSystem::current().close(std::exchange(f->writeFd, -1));
}

// The header pages about to be written, as they will lie on disk, so that the journal knows
// them for the table's own when it is played back.
void BlockStore::intendHeaders()
{
    for (std::size_t id = 0; id < files_.size(); ++id) {
        const Attached& f = *files_[id];
        const auto it = f.dirty.find(0);
        if (it == f.dirty.end())
            continue;
        std::vector<std::uint8_t> onDisk = it->second;
        encode(f, 0, onDisk);
        // journal_ exists here: outside a dry run modify() creates it before a page becomes dirty,
        // and dry runs do not get this far.
        journal_->intend(static_cast<int>(id), onDisk);
    }
}

void BlockStore::spillIfLarge()
{
    if (!inTransaction() || dirtyBytes_ < SpillThreshold)
        return;
    // From 8 MiB up to and including 256 MiB a dry run simply carries on in memory.
    if (dryRun_) {
        if (dirtyBytes_ > DryRunLimit)
            throw EngineError(ErrorKind::InvalidValue, journalPath_.parent_path().string() + ": ein Probelauf dieser Größe braucht mehr als "
                                                           + std::to_string(DryRunLimit >> 20) + " MiB Speicher; ohne Probelauf ausführen");
        return;
    }
    // A reader holding the table is waited for, as at commit: piling the pages up in memory
    // instead would let a long read make a large transaction run out of it.
    lockForWriting();
    intendHeaders();
    journal_->sync();
    // Set before the first write, so that a failure halfway through makes rollback() play the
    // journal back.
    state_ = State::Spilled;
    writeDirty();
    // writeDirty() has emptied the dirty maps, so page() would now find outdated copies in the
    // clean cache.
    dropCleanCache();
    // Without this, load() would return zeros for pages the spill has just added to a file.
    for (auto& f : files_)
        f->diskSize = f->size;
}

void BlockStore::commit()
{
    if (!inTransaction())
        return;
    try {
        // Thrown inside the try so that the handler below rolls the dry run back.
        if (dryRun_)
            throw EngineError(ErrorKind::ReadOnly, journalPath_.parent_path().string() + ": ein Probelauf schreibt nichts");
        if (journal_) {
            lockForWriting();
            intendHeaders();
            journal_->sync();
            state_ = State::Spilled;
            writeDirty();
            // Descriptors stay open from a spill until the transaction ends, so files written only
            // by an earlier spill are synced as well.
            for (auto& f : files_)
                if (f->writeFd >= 0)
                    FileSystem::current().sync(f->writeFd);
            // Set before the removal, whose failure leaves open whether the journal is gone; the
            // handler then looks for the file.
            committing_ = true;
            journal_->remove();
            journal_.reset();
        }
    } catch (const EngineError& e) {
        std::error_code ec;
        if (!committing_ || std::filesystem::exists(journalPath_, ec)) {
            committing_ = false;
            rollback();
            throw;
        }
        // Past the commit point the change stands: only its durability is in doubt.
        journal_.reset();
        finishTransaction();
        throw EngineError(ErrorKind::NotDurable, std::string(e.what()) + "; die Änderung steht in der Tabelle, doch das Löschen ihres "
                                                                          "Journals ist nicht gesichert: ein Stromausfall kann sie noch zurücknehmen");
    }
    finishTransaction();
}

// Serves both outcomes of commit() in which the change stands. The dirty maps are empty by now,
// either written out or never filled.
void BlockStore::finishTransaction()
{
    committing_ = false;
    dryRun_ = false;
    if (dataLock_)
        dataLock_->release();
    closeWriters();
    dropCleanCache();
    refreshSizes();
    state_ = State::Read;
}

void BlockStore::rollback()
{
    if (!inTransaction())
        return;
    for (auto& f : files_)
        f->dirty.clear();
    dirtyBytes_ = 0;
    dryRun_ = false;
    dropCleanCache();
    closeWriters();
    const bool written = state_ == State::Spilled;
    std::unique_ptr<Journal> journal = std::move(journal_);
    if (written) {
        // The files are not what page() would read until the journal is played back; until
        // then the exclusive lock keeps readers out, failure included.
        state_ = State::Error;
        journal.reset(); // closes it; recovery reads it back from disk
        // No journal left means its removal, the commit point, was reached: the change stands.
        if (const Journal::Finding found = Journal::recover(table_); found.state == Journal::Finding::Foreign)
            throw EngineError(ErrorKind::Io, found.reason);
    }
    // Nothing was written, or it was played back: the files are as they were.
    state_ = State::Read;
    refreshSizes();
    if (dataLock_)
        dataLock_->release();
    // A journal is left here only if no table file was written, so it can be deleted without being
    // played back.
    if (journal)
        journal->remove();
}

} // namespace orvane::engine
