// Reading a table: opening it, walking its chain of data blocks lazily, and handing out
// records and BLOBs. Editing (TableEdit.cpp) works on the same in-memory state.
//
// The in-memory state of an open table, and who may change it:
//
//   header       The parsed page 0. Outside a transaction it equals the bytes on disk. In a
//                transaction its counts (records, blocks, first/last/free block, autoincrement)
//                lead, and every operation writes them into page 0 (writeHeaderCounts); after
//                rollback() it is parsed again from the restored page 0 (reload). If that
//                fails, the chain is emptied and readOnly says the table must be reopened.
//   walk         Partial: chain holds the blocks from header.firstBlock up to, not including,
//                nextBlock, and nothing is known of the rest. Complete: chain holds every block
//                of the chain that has records, in chain order. "Not walked yet" is never read
//                as "empty": only a Complete walk may conclude that a block is the last or that
//                the table has no records. open() and reload() start a Partial walk (Complete at
//                once when the table has no block); walkOne() advances it; a transaction
//                requires Complete (startTransaction walks the rest).
//   chain        Records of block chain[i] are positions firstRecord .. firstRecord+records-1;
//                the firstRecords are the running sum of the records. In a transaction a block
//                may stand in it with no records: an emptied table keeps its only block, and an
//                operation may leave one for a moment; commit() drops such entries again.
//   visited      visited[n] is true exactly for the blocks linked into the chain as far as it
//                was walked, with records or without. allocateBlock/freeBlock keep it so.
//   indexedRecords  the sum of chain[].records; equals header.numRecords once Complete.
//   keysKnown    chain[].firstKey holds each block's first key; reset with the chain, set by
//                loadKeys(), kept by every operation that changes a block's first record.
//   lastHit      a hint into chain, any value is safe.
//   touched, recordsAtBegin, inserted, removed, changed
//                describe the transaction under way since startTransaction(); meaningless
//                outside one. touched holds each data block the transaction changed, as it
//                was before (modifyBlock is the only way to change a data block).
//   blobFile     its knowledge of free .MB space is valid for the files as the store sees them;
//                reload() makes it forget.
//   readOnly, fileReason, lock
//                fixed once found: they depend on the files' kind, not on their records.
//
// The .PX has no in-memory state: commit() writes it anew from the chain.

#include "engine/table/Table.h"

#include "engine/storage/Cipher.h"
#include "engine/EngineError.h"
#include "engine/format/Format.h"
#include "engine/format/HeaderView.h"
#include "engine/format/SortOrder.h"
#include "engine/storage/Journal.h"
#include "engine/table/SecondaryIndex.h"
#include "engine/table/TableImpl.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace orvane::engine {
namespace {

namespace h = format::header;

// Reads enough of the file for any header: the fixed part says how long the whole header is.
std::vector<std::uint8_t> readHeaderBytes(const File& file)
{
    std::vector<std::uint8_t> bytes(h::SizeUnit);
    bytes.resize(file.readAt(0, bytes.data(), bytes.size()));
    if (const format::HeaderView view(bytes); view.covers(h::HeaderSize)) {
        const auto headerSize = static_cast<std::size_t>(view.headerSize());
        if (headerSize > bytes.size() && file.size() > bytes.size()) {
            bytes.resize(headerSize);
            bytes.resize(file.readAt(0, bytes.data(), bytes.size()));
        }
    }
    return bytes;
}

void wipe(std::string& secret)
{
    std::fill(secret.begin(), secret.end(), '\0');
    secret.clear();
}

// Rolls back a change that was interrupted (EditAccess.h). Returns why the table must stay
// unchanged when the journal beside it is not its own.
std::string recoverOnOpening(const std::filesystem::path& path, const TableLock* lock)
{
    try {
        const Journal::Finding found = orvane::engine::recoverInterruptedChange(path, lock);
        return found.state == Journal::Finding::Foreign ? found.reason : std::string();
    } catch (const EngineError& e) {
        throw EngineError(e.kind(), path.string() + ": die Tabelle wurde während einer Änderung unterbrochen und "
                                    "kann nicht wiederhergestellt werden (" + e.what() + ")");
    }
}

} // namespace

std::span<const std::uint8_t> Record::fieldBytes(int field) const
{
    const Field& f = fields_->at(static_cast<std::size_t>(field));
    return std::span(bytes_).subspan(static_cast<std::size_t>(f.offset), static_cast<std::size_t>(f.size));
}

Value Record::value(int field) const
{
    return decodeValue(fields_->at(static_cast<std::size_t>(field)), fieldBytes(field));
}

void Table::Impl::resetChain()
{
    const std::uint64_t size = store->size(db);
    const std::uint64_t dataBytes = size > static_cast<std::uint64_t>(header.headerSize) ? size - static_cast<std::uint64_t>(header.headerSize) : 0;
    const auto bs = static_cast<std::uint64_t>(header.blockSize);
    blocksInFile = static_cast<int>(std::min<std::uint64_t>((dataBytes + bs - 1) / bs, format::block::MaxNumber));
    capacity = format::block::capacity(header.blockSize, header.recordSize);
    visited.assign(static_cast<std::size_t>(blocksInFile) + 1, false);
    chain.clear();
    chain.reserve(static_cast<std::size_t>(std::clamp(header.usedBlocks, 0, blocksInFile)));
    nextBlock = header.firstBlock;
    walk = nextBlock == 0 ? Walk::Complete : Walk::Partial;
    indexedRecords = 0;
    lastHit = 0;
    keysKnown = false;
    walkedBlocks = 0;
    lastWalked = 0;
    chainDamage.clear();
    headerWindow.emplace(store->file(db));
}

// Indexes one more block of the chain.
void Table::Impl::walkOne()
{
    const int number = nextBlock;
    walk = Walk::Complete; // unless the block names a successor below
    nextBlock = 0;
    if (number < 1 || number > blocksInFile) {
        warn("Block " + std::to_string(number) + " liegt außerhalb der Datei; Kette abgebrochen");
        return;
    }
    if (visited[static_cast<std::size_t>(number)]) {
        warn("Blockkette enthält einen Zyklus bei Block " + std::to_string(number));
        return;
    }
    visited[static_cast<std::size_t>(number)] = true;

    // Plain headers are read in place through the mapped window; encrypted ones, and those of
    // a cut-off last block, come whole through the store.
    const std::uint8_t* head = header.encrypted() ? nullptr
                                                  : headerWindow->bytes(format::block::offset(header.headerSize, header.blockSize, number),
                                                                        format::block::HeaderSize);
    if (!head)
        head = store->page(db, number);
    const int next = format::get2(head + format::block::Next);
    noteChainDamage(number, format::get2(head + format::block::Prev), next);
    const auto addDataSize = static_cast<std::int16_t>(format::get2(head + format::block::AddDataSize));
    int records = 0;
    if (addDataSize >= 0) {
        if (addDataSize % header.recordSize != 0 || addDataSize / header.recordSize >= capacity)
            warn("Block " + std::to_string(number) + " hat eine ungültige Satzanzahl; übersprungen");
        else
            records = format::block::recordCount(addDataSize, header.recordSize);
    }
    if (records > 0) {
        chain.push_back({number, indexedRecords, records, {}});
        indexedRecords += records;
    }
    if (next != 0) {
        nextBlock = next;
        walk = Walk::Partial;
    } else if (indexedRecords != header.numRecords) {
        warn("Satzanzahl im Kopf (" + std::to_string(header.numRecords) + ") weicht von den Blöcken ab (" +
             std::to_string(indexedRecords) + ")");
    }
}

// Damage the walk sees for free, which reading survives but an edit would build on: links
// that do not agree both ways, a header whose last block or block count is not the chain's.
void Table::Impl::noteChainDamage(int number, int prev, int next)
{
    ++walkedBlocks;
    std::string damage;
    if (prev != lastWalked)
        damage = "Block " + std::to_string(number) + " verweist zurück auf Block " + std::to_string(prev) + " statt auf " + std::to_string(lastWalked);
    else if (next == 0 && number != header.lastBlock)
        damage = "die Kette endet bei Block " + std::to_string(number) + ", der Kopf nennt Block " + std::to_string(header.lastBlock);
    else if (next == 0 && walkedBlocks != header.usedBlocks)
        damage = "die Kette hat " + std::to_string(walkedBlocks) + " Blöcke, der Kopf nennt " + std::to_string(header.usedBlocks);
    lastWalked = number;
    if (chainDamage.empty())
        chainDamage = damage;
}

void Table::Impl::walkAll()
{
    while (!walked())
        walkOne();
}

std::size_t Table::Impl::chainIndexOf(std::int64_t position)
{
    if (lastHit < chain.size()) {
        const ChainBlock& hit = chain[lastHit];
        if (position >= hit.firstRecord && position < hit.firstRecord + hit.records)
            return lastHit;
    }
    const auto it = std::upper_bound(chain.begin(), chain.end(), position,
                                     [](std::int64_t pos, const ChainBlock& b) { return pos < b.firstRecord; });
    lastHit = static_cast<std::size_t>(it - chain.begin()) - 1;
    return lastHit;
}

const Table::Impl::ChainBlock& Table::Impl::blockOf(std::int64_t position)
{
    while (!walked() && indexedRecords <= position)
        walkOne();
    if (position < 0 || position >= indexedRecords)
        throw EngineError(ErrorKind::InvalidValue, name() + ": Satz " + std::to_string(position + 1) + " existiert nicht");
    return chain[chainIndexOf(position)];
}

const std::uint8_t* Table::Impl::recordBytes(std::int64_t position)
{
    const ChainBlock& where = blockOf(position);
    return store->page(db, where.number) + format::block::HeaderSize
           + static_cast<std::size_t>(position - where.firstRecord) * static_cast<std::size_t>(header.recordSize);
}

struct Snapshot::Hold {
    BlockStore::ReadHold hold;
};
Snapshot::Snapshot(std::unique_ptr<Hold> hold) : hold_(std::move(hold)) {}
Snapshot::Snapshot(Snapshot&& other) noexcept = default;
Snapshot::~Snapshot() = default;

Snapshot Table::snapshot()
{
    return Snapshot(std::make_unique<Snapshot::Hold>(Snapshot::Hold{impl_->store->holdForReading()}));
}

std::uint64_t Table::generation() const { return impl_->store->generation(); }

Table::Table(std::unique_ptr<Impl> impl)
    : impl_(std::move(impl))
{
}

// The checks of the table's .VAL, which every edit must pass; why the table cannot be changed
// when they cannot be held to.
std::string Table::Impl::loadValidity(const std::filesystem::path& valPath, std::uint8_t changeCount)
{
    const std::string name = valPath.filename().string();
    const TableHeader& hd = header;
    try {
        validity = std::make_unique<Validity>(valPath, path, hd, hd.versionByte >= 5 ? hd.codePage : format::codePageOfSortOrder(static_cast<std::uint8_t>(hd.sortOrder)));
    } catch (const ValFile::Unknown& e) {
        return "Die Gültigkeitsdatei " + name + " ist nicht verstanden (" + e.what() + "); die Tabelle wird nicht verändert.";
    } catch (const EngineError& e) {
        return "Die Gültigkeitsdatei " + name + " ist nicht lesbar; die Tabelle wird nicht verändert.";
    }
    if (validity->checks().changeCount != changeCount)
        return "Die Gültigkeitsdatei " + name + " gehört nicht zum Stand der Tabelle (ihr Zähler weicht ab); die Tabelle wird nicht verändert.";
    return validity->unenforceable();
}

// Attaches the tree beside a keyed data file: a table's .PX, or an index data file's .Ynn.
void Table::Impl::attachTree()
{
    if (!format::isKeyed(header.fileType) || !std::filesystem::exists(format::treePath(path)))
        return;
    indexPath = format::treePath(path);
    try {
        // The tree's own header says its size and block size; its blocks are keyed like data blocks.
        const File file = File::open(indexPath);
        const std::vector<std::uint8_t> bytes = readHeaderBytes(file);
        const format::HeaderView tree(bytes);
        if (bytes.size() >= h::FixedPartSize && tree.fileType() == format::treeTypeOf(header.fileType) && tree.blockSizeKiB() >= 1
            && tree.blockSizeKiB() <= 32 && static_cast<std::size_t>(tree.headerSize()) >= h::FixedPartSize)
        {
            px = store->attach({indexPath, tree.headerSize(), tree.blockSize(),
                                tree.encryption1() != 0 ? BlockStore::Cipher::DataBlocks : BlockStore::Cipher::None});
            // A tree cut short lost blocks its header still counts: an edit would build on them.
            // (Real trees end inside their last block now and then, as the checker notes.)
            if (tree.totalBlocks() > 0
                && store->size(px) <= format::block::offset(tree.headerSize(), tree.blockSize(), tree.totalBlocks())) {
                fileDamage = true;
                fileReason = "Die Indexdatei " + indexPath.filename().string() + " ist kürzer, als ihr Kopf sagt; sie ist beschädigt "
                             "und wird nicht verändert (orvane-check nennt den Schaden).";
            }
        } else {
            fileReason = "Die Indexdatei " + indexPath.filename().string() + " ist beschädigt.";
            fileDamage = true;
        }
    } catch (const EngineError&) {
        fileReason = "Die Indexdatei " + indexPath.filename().string() + " ist nicht lesbar.";
        fileDamage = true;
    }
}

Table::~Table() = default;

std::unique_ptr<Table> Table::open(const std::filesystem::path& dbFile, const PasswordPrompt& prompt, bool forEditing)
{
    return open(dbFile, prompt, forEditing, false);
}

std::unique_ptr<Table> Table::open(const std::filesystem::path& dbFile, const PasswordPrompt& prompt, bool forEditing,
                                   bool ownIndexData)
{
    std::filesystem::path path = dbFile;
    if (auto found = findIgnoringCase(dbFile.parent_path(), dbFile.filename().string()))
        path = *found;
    // Journal, locks and companion files belong to the real file, whatever link led to it.
    std::error_code ec;
    if (auto real = std::filesystem::weakly_canonical(path, ec); !ec)
        path = real;
    auto impl = std::make_unique<Impl>();
    if (forEditing)
        impl->lock = TableLock::tryTake(path);
    const std::string foreignJournal = recoverOnOpening(path, impl->lock.get());

    std::vector<std::uint8_t> headerBytes;
    {
        const File file = File::open(path);
        headerBytes = readHeaderBytes(file);
    }
    TableHeader header = TableHeader::parse(headerBytes, path.string());
    if (header.encrypted()) {
        if (!prompt)
            throw EngineError(ErrorKind::Password, path.string() + ": Tabelle ist durch ein Paßwort geschützt");
        std::optional<std::string> password = prompt();
        if (!password)
            throw EngineError(ErrorKind::Password, path.string() + ": Paßworteingabe abgebrochen");
        const std::uint32_t checksum = cipher::passwordChecksum(*password);
        wipe(*password);
        if (checksum != header.checksum)
            throw EngineError(ErrorKind::Password, path.string() + ": falsches Paßwort");
    }

    Impl& d = *impl;
    d.path = path;
    d.header = std::move(header);
    d.store = std::make_shared<BlockStore>(path, d.header.checksum);
    d.db = d.store->attach({path, d.header.headerSize, d.header.blockSize, BlockStore::Cipher::DataBlocks});
    const TableHeader& hd = d.header;
    for (int i = 0; i < hd.keyFields; ++i)
        d.keySize += hd.fields[static_cast<std::size_t>(i)].size;
    if (hd.keyFields > 0)
        d.keyOrder.emplace(std::vector<Field>(hd.fields.begin(), hd.fields.begin() + hd.keyFields), Collation::of(hd));
    if (format::isIndexData(hd.fileType) && !ownIndexData) // it follows its table, never a change of its own
        d.fileReason = "Ein Sekundärindex wird nur gelesen.";

    d.attachTree();
    if (std::any_of(hd.fields.begin(), hd.fields.end(), [](const Field& f) { return f.isBlob(); })) {
        d.blobPath = format::companionPath(path, ".MB");
        if (format::companionExists(path, ".MB")) {
            try {
                d.mbFile = d.store->attach({d.blobPath, static_cast<int>(format::mb::Unit), static_cast<int>(format::mb::Unit),
                                            BlockStore::Cipher::BlobChunks});
                d.blobFile = std::make_shared<BlobFile>(d.store, d.mbFile);
            } catch (const EngineError& e) {
                d.warn(e.what());
            }
        }
        if (!d.blobFile && d.fileReason.empty()) {
            d.fileReason = "Die BLOB-Datei " + d.blobPath.filename().string() + " fehlt oder ist nicht lesbar.";
            d.fileDamage = true;
        }
        // Its blocks are whole units: a file cut anywhere else lost the end of one, and new
        // BLOBs appended there would land between the lines.
        if (d.blobFile && d.fileReason.empty() && d.store->size(d.mbFile) % format::mb::Unit != 0) {
            d.fileDamage = true;
            d.fileReason = "Die BLOB-Datei " + d.blobPath.filename().string() + " ist abgeschnitten; sie ist beschädigt und wird "
                           "nicht verändert (orvane-check nennt den Schaden).";
        }
    }
    if (!format::isIndexData(hd.fileType) && format::companionExists(path, ".VAL")) {
        const std::filesystem::path valPath = format::companionPath(path, ".VAL");
        d.val = d.store->attach({valPath, 1, 4096}); // its first byte follows the table's change counter
        if (forEditing && d.fileReason.empty())
            d.fileReason = d.loadValidity(valPath, static_cast<std::uint8_t>(format::HeaderView(headerBytes).dataChangeCount()));
    }
    if (!foreignJournal.empty()) { // the files may be an edit cut short whose journal was lost
        d.warn(foreignJournal);
        if (d.fileReason.empty())
            d.fileReason = foreignJournal;
    }
    if (d.fileReason.empty())
        d.fileReason = fileReadOnlyReason(path, headerBytes);
    if (!format::isIndexData(hd.fileType))
        d.secondaryIndexes = SecondaryIndex::find(path);
    if (d.fileReason.empty() && !forEditing)
        d.fileReason = "Die Tabelle ist nur zum Lesen geöffnet.";
    if (d.fileReason.empty() && !d.lock)
        d.fileReason = "Die Tabelle wird in einem anderen Orvane-Fenster bearbeitet.";
    d.resetChain();
    // The holder of the editing lock is the only writer and reads without the shared lock;
    // any other table learns of commits when it next reads.
    d.store->setShared(d.lock == nullptr);
    d.store->onExternalChange([&d] { d.reload(); });
    return std::unique_ptr<Table>(new Table(std::move(impl)));
}

const std::filesystem::path& Table::path() const { return impl_->path; }
const TableHeader& Table::header() const { return impl_->header; }
const std::vector<Field>& Table::fields() const { return impl_->header.fields; }
bool Table::blobFilePresent() const { return impl_->blobFile != nullptr; }
std::filesystem::path Table::blobFilePath() const { return impl_->blobPath; }
std::filesystem::path Table::indexFilePath() const { return impl_->indexPath; }
const std::vector<std::string>& Table::warnings() const { return impl_->warnings; }

bool Table::damaged()
{
    const auto hold = impl_->store->holdForReading();
    impl_->readOnlyReason();
    return impl_->damaged;
}

int Table::codePage() const { return impl_->codePage(); }

int Table::Impl::codePage() const
{
    return header.versionByte >= 5 ? header.codePage : format::codePageOfSortOrder(static_cast<std::uint8_t>(header.sortOrder));
}

std::int64_t Table::recordCount()
{
    const auto hold = impl_->store->holdForReading();
    impl_->walkAll();
    return impl_->indexedRecords;
}

Record Table::record(std::int64_t position)
{
    const auto hold = impl_->store->holdForReading();
    const std::uint8_t* bytes = impl_->recordBytes(position);
    return Record(std::vector<std::uint8_t>(bytes, bytes + impl_->header.recordSize), &impl_->header.fields);
}

bool Table::recordInFile(std::int64_t position)
{
    const auto hold = impl_->store->holdForReading();
    const Impl::ChainBlock& where = impl_->blockOf(position);
    const auto recordSize = static_cast<std::uint64_t>(impl_->header.recordSize);
    const std::uint64_t end = format::block::offset(impl_->header.headerSize, impl_->header.blockSize, where.number)
                              + format::block::HeaderSize + static_cast<std::uint64_t>(position - where.firstRecord + 1) * recordSize;
    return end <= impl_->store->size(impl_->db);
}

std::unique_ptr<BlobStream> Table::openBlob(const Record& record, int field)
{
    const auto hold = impl_->store->holdForReading();
    const std::vector<Field>& fields = impl_->header.fields;
    if (field < 0 || static_cast<std::size_t>(field) >= fields.size() || !fields[static_cast<std::size_t>(field)].isBlob())
        throw EngineError(ErrorKind::InvalidValue, impl_->name() + ": Feld " + std::to_string(field + 1) + " ist kein BLOB-Feld");
    const Field& f = fields[static_cast<std::size_t>(field)];
    BlobSource source = blobSource(f, record.fieldBytes(field));
    if (!source.inFile)
        return std::make_unique<BlobStream>(std::move(source.inRecord));
    if (!impl_->blobFile)
        throw EngineError(ErrorKind::Damaged, impl_->blobPath.string() + ": BLOB-Datei fehlt");
    const BlobLocation at = impl_->blobFile->resolve(*source.inFile, f.name);
    return std::make_unique<BlobStream>(impl_->blobFile, at.offset, at.length);
}

} // namespace orvane::engine
