// Editing a table in place: records are inserted into, changed in and removed from the
// blocks of the chain, blocks are split, allocated and freed as the engines do it, the
// header's counts follow, and the primary index is rebuilt from the chain at commit.
// Everything is written through the block store, whose journal makes a transaction whole.

#include "engine/table/EditFault.h"
#include "engine/table/PrimaryIndex.h"
#include "engine/EngineError.h"
#include "engine/format/CodePage.h"
#include "engine/format/Format.h"
#include "engine/format/HeaderView.h"
#include "engine/table/SecondaryIndex.h"
#include "engine/table/TableImpl.h"

#include <algorithm>
#include <cstring>
#include <ctime>

namespace orvane::engine {
namespace {

namespace hdr = format::header;
namespace blk = format::block;

EditFault injected = EditFault::None;

std::span<const std::uint8_t> keyOf(const std::string& key)
{
    return {reinterpret_cast<const std::uint8_t*>(key.data()), key.size()};
}

// The last-update time in the encoding the file already uses: DOS-era engines packed a DOS
// date and time (whose high word stays below 0x2800 until the year 2000), later ones count
// seconds since 1970.
std::uint32_t updateTime(std::uint32_t old)
{
    const std::time_t now = std::time(nullptr);
    if (old == 0 || old >= 0x28000000u)
        return static_cast<std::uint32_t>(now);
    std::tm t{};
    localtime_r(&now, &t);
    const auto date = static_cast<std::uint32_t>((t.tm_year - 80) << 9 | (t.tm_mon + 1) << 5 | t.tm_mday);
    const auto time = static_cast<std::uint32_t>(t.tm_hour << 11 | t.tm_min << 5 | t.tm_sec / 2);
    return date << 16 | time;
}

} // namespace

void injectEditFault(EditFault fault) { injected = fault; }

// ---- Whether the table may be changed ---------------------------------------------------------

const std::string& Table::Impl::readOnlyReason()
{
    if (!readOnly) {
        std::string reason = fileReason;
        damaged = fileDamage;
        if (reason.empty()) {
            walkAll();
            if (!warnings.empty())
                reason = "Die Tabelle ist beschädigt und wurde nur teilweise gelesen; sie wird nicht verändert.";
            else if (!chainDamage.empty())
                reason = "Die Tabelle ist beschädigt (" + chainDamage + "); sie wird nicht verändert. orvane-check nennt den Schaden.";
            damaged = !reason.empty();
        }
        if (reason.empty())
            damaged = !(reason = secondaryIndexReason()).empty();
        readOnly = reason;
    }
    return *readOnly;
}

// An index that does not match the records keeps the table as it is: editing would build on
// it. Those that match are kept up to date from then on (TableIndexes.cpp).
std::string Table::Impl::secondaryIndexReason()
{
    std::vector<KeptIndex> kept;
    for (const std::filesystem::path& file : secondaryIndexes) {
        try {
            SecondaryIndex index = SecondaryIndex::describe(file, header);
            if (index.maintained && header.keyFields == 0)
                return "Der Sekundärindex " + file.filename().string() + " wird gepflegt, obwohl die Tabelle keinen Schlüssel hat; sie wird nicht verändert.";
            // A digest says whether the index agrees; only one that does not is matched in full,
            // to name what is wrong.
            const auto match = [&](IndexMatcher::Detail detail) {
                IndexMatcher matcher(index, detail);
                for (const ChainBlock& b : chain) {
                    const std::uint8_t* page = store->page(db, b.number) + blk::HeaderSize;
                    for (int i = 0; i < b.records; ++i)
                        matcher.tableRecord(std::span(page + static_cast<std::size_t>(i) * static_cast<std::size_t>(header.recordSize),
                                                      static_cast<std::size_t>(header.recordSize)),
                                            RecordPlace{b.firstRecord + i, b.number, i});
                }
                index.readEntries(header.checksum, [&](std::span<const std::uint8_t> entry) { matcher.indexEntry(entry); });
                return matcher.finish().staleReason(index);
            };
            if (std::string stale = match(IndexMatcher::Detail::Digest); !stale.empty())
                return match(IndexMatcher::Detail::Full);
            kept.push_back({std::move(index), nullptr, {}});
        } catch (const EngineError& e) {
            std::string what = e.what();
            if (const std::string prefix = file.filename().string() + ": "; what.starts_with(prefix))
                what.erase(0, prefix.size());
            if (e.kind() == ErrorKind::ReadOnly)
                return "Der Sekundärindex " + file.filename().string() + " ist veraltet: er gehört zu einem früheren Aufbau der Tabelle (" + what + ").";
            return "Der Sekundärindex " + file.filename().string() + " ist nicht lesbar (" + what + ").";
        }
    }
    keptIndexes = std::move(kept);
    std::string reason = openIndexes();
    if (!reason.empty())
        keptIndexes.clear();
    return reason;
}

void Table::Impl::requireWritable()
{
    if (!readOnlyReason().empty())
        throw EngineError(ErrorKind::ReadOnly, path.filename().string() + ": " + *readOnly);
}

const std::string& Table::readOnlyReason()
{
    const auto hold = impl_->store->holdForReading();
    return impl_->readOnlyReason();
}

// ---- Chain bookkeeping --------------------------------------------------------------------------

// The first key of every block, read once for the first operation that places a key. Blocks
// whose first keys are out of order would place it in the wrong block: the table takes no more
// changes. (A secondary index's data file is left to its index, which knows its order; keys
// the sort order cannot compare, to the checker.)
void Table::Impl::loadKeys()
{
    if (keysKnown || keySize == 0)
        return;
    for (ChainBlock& b : chain) {
        const std::uint8_t* first = store->page(db, b.number) + blk::HeaderSize;
        b.firstKey.assign(reinterpret_cast<const char*>(first), static_cast<std::size_t>(keySize));
    }
    for (std::size_t k = 1; k < chain.size() && !format::isIndexData(header.fileType); ++k)
        if (keyOrder->compare(keyOf(chain[k - 1].firstKey), keyOf(chain[k].firstKey)) > 0)
            refuseDamage("der erste Schlüssel von Block " + std::to_string(chain[k].number) + " ist kleiner als der von Block "
                         + std::to_string(chain[k - 1].number) + ", die Blöcke sind nicht in Reihenfolge");
    keysKnown = true;
}

// Record numbers of chain blocks from `from` on, after a block's count changed.
void Table::Impl::renumber(std::size_t from)
{
    std::int64_t next = from == 0 ? 0 : chain[from - 1].firstRecord + chain[from - 1].records;
    for (std::size_t i = from; i < chain.size(); ++i) {
        chain[i].firstRecord = next;
        next += chain[i].records;
    }
    indexedRecords = next;
    header.numRecords = static_cast<std::uint32_t>(next);
    lastHit = 0;
}

void Table::Impl::reload()
{
    try {
        const std::uint8_t* bytes = store->page(db, 0);
        header = TableHeader::parse(std::span(bytes, static_cast<std::size_t>(header.headerSize)), path.string());
        resetChain();
        if (blobFile)
            blobFile->reset();
    } catch (const EngineError& e) {
        // Nothing known of the table can be trusted any more: it shows no records and takes
        // no edit until it is opened anew.
        chain.clear();
        walk = Walk::Complete;
        indexedRecords = 0;
        readOnly = "Die Tabelle konnte nach einer abgebrochenen Änderung nicht neu gelesen werden und muß neu geöffnet werden ("
                   + std::string(e.what()) + ").";
        throw;
    }
}

void Table::Impl::writeHeaderCounts()
{
    format::HeaderBytes h({store->modify(db, 0), static_cast<std::size_t>(header.headerSize)});
    if (injected != EditFault::HeaderCountKept)
        h.setRecords(header.numRecords);
    h.setUsedBlocks(header.usedBlocks);
    h.setTotalBlocks(header.totalBlocks);
    h.setMaxBlocks(header.totalBlocks);
    h.setFirstBlock(header.firstBlock);
    h.setLastBlock(header.lastBlock);
    h.setFirstFreeBlock(header.firstFreeBlock);
    h.setAutoIncrement(header.autoIncrement);
}

void Table::Impl::stampUpdateTime()
{
    if (!hdr::hasDataExtension(header.versionByte))
        return;
    format::HeaderBytes h({store->modify(db, 0), static_cast<std::size_t>(header.headerSize)});
    h.setUpdateTime(updateTime(h.updateTime()));
}

// The data change counter tells other sessions that the records changed, as the engines keep
// it; the .VAL's first byte mirrors it.
void Table::Impl::countChange()
{
    format::HeaderBytes h({store->modify(db, 0), static_cast<std::size_t>(header.headerSize)});
    h.setDataChangeCount(h.dataChangeCount() + 1);
    if (val >= 0)
        store->modify(val, 0)[format::val::ChangeCount] = static_cast<std::uint8_t>(h.dataChangeCount());
}

// A block for the chain: the head of the free list, else a new one at the end of the file.
int Table::Impl::allocateBlock()
{
    int number = header.firstFreeBlock;
    if (number != 0) {
        if (number > header.totalBlocks || (static_cast<std::size_t>(number) < visited.size() && visited[static_cast<std::size_t>(number)]))
            throw EngineError(ErrorKind::Damaged, name() + ": Liste freier Blöcke zeigt auf Block " + std::to_string(number));
        header.firstFreeBlock = format::get2(store->page(db, number) + blk::Next);
    } else {
        if (header.totalBlocks >= blk::MaxNumber)
            throw EngineError(ErrorKind::InvalidValue, name() + ": die Tabelle hat keinen Platz für weitere Blöcke");
        number = ++header.totalBlocks;
    }
    ++header.usedBlocks;
    std::memset(modifyBlock(number), 0, static_cast<std::size_t>(header.blockSize)); // first, while not yet in the chain
    if (static_cast<std::size_t>(number) >= visited.size())
        visited.resize(static_cast<std::size_t>(number) + 1, false);
    visited[static_cast<std::size_t>(number)] = true;
    return number;
}

// Unlinks the empty block chain[k] and puts it on the free list.
void Table::Impl::freeBlock(std::size_t k)
{
    const int number = chain[k].number;
    std::uint8_t* p = modifyBlock(number);
    const int prev = format::get2(p + blk::Prev);
    const int next = format::get2(p + blk::Next);
    if (prev != 0)
        format::put2(modifyBlock(prev) + blk::Next, static_cast<unsigned>(next));
    else
        header.firstBlock = next;
    if (next == 0)
        header.lastBlock = prev;
    else if (injected != EditFault::FreedBlockStaysLinked)
        format::put2(modifyBlock(next) + blk::Prev, static_cast<unsigned>(prev));
    format::put2(p + blk::Next, static_cast<unsigned>(header.firstFreeBlock));
    format::put2(p + blk::AddDataSize, static_cast<std::uint16_t>(-header.recordSize));
    header.firstFreeBlock = number;
    --header.usedBlocks;
    visited[static_cast<std::size_t>(number)] = false;
    chain.erase(chain.begin() + static_cast<std::ptrdiff_t>(k));
    renumber(k);
}

// ---- Records --------------------------------------------------------------------------------------

std::vector<std::uint8_t> Table::Impl::buildRecord(const std::vector<std::uint8_t>* old, const FieldValues& values, bool inserting)
{
    std::vector<std::uint8_t> record = old ? *old : std::vector<std::uint8_t>(static_cast<std::size_t>(header.recordSize), 0);
    auto bytesOf = [&](const Field& f) { return std::span(record).subspan(static_cast<std::size_t>(f.offset), static_cast<std::size_t>(f.size)); };
    std::vector<const FieldValue*> blobs;
    std::vector<int> numbered; // autoincrement fields given a value to keep
    for (const FieldValue& v : values) {
        if (v.field < 0 || static_cast<std::size_t>(v.field) >= header.fields.size())
            throw EngineError(ErrorKind::InvalidValue, name() + ": Feld " + std::to_string(v.field + 1) + " gibt es nicht");
        const Field& f = header.fields[static_cast<std::size_t>(v.field)];
        if (f.type == FieldType::AutoInc) {
            if (!inserting || !keepAutoIncrement)
                throw EngineError(ErrorKind::InvalidValue, "Feld \"" + f.name + "\": Autoinkrement-Werte vergibt die Tabelle selbst");
            if (isNull(v.value))
                continue;
            encodeValue(f, v.value, bytesOf(f)); // takes only a number
            header.autoIncrement = std::max(header.autoIncrement, std::get<std::int32_t>(v.value));
            numbered.push_back(v.field);
            continue;
        }
        if (f.isBlob()) {
            blobContent(f, v.value); // checked before any BLOB is written
            blobs.push_back(&v);
        } else {
            encodeValue(f, v.value, bytesOf(f));
        }
    }
    if (inserting)
        for (std::size_t i = 0; i < header.fields.size(); ++i)
            if (header.fields[i].type == FieldType::AutoInc && std::find(numbered.begin(), numbered.end(), static_cast<int>(i)) == numbered.end())
                encodeValue(header.fields[i], Value{++header.autoIncrement}, bytesOf(header.fields[i]));
    if (validity) {
        if (inserting)
            validity->fillDefaults(record);
        const auto blobBlank = [&](int field) {
            const Field& f = header.fields[static_cast<std::size_t>(field)];
            for (const FieldValue* v : blobs)
                if (v->field == field)
                    return blobContent(f, v->value).empty();
            return std::get<BlobInfo>(decodeValue(f, bytesOf(f))).length == 0;
        };
        validity->check(record, old ? std::span<const std::uint8_t>(*old) : std::span<const std::uint8_t>(), blobBlank);
    }
    // BLOBs reach the .MB only once every other value was found good; a BLOB that no longer
    // fits its leader is written to new space before the old space is freed.
    for (const FieldValue* v : blobs) {
        const Field& f = header.fields[static_cast<std::size_t>(v->field)];
        if (!blobFile)
            throw EngineError(ErrorKind::ReadOnly, blobPath.string() + ": BLOB-Datei fehlt");
        const std::vector<std::uint8_t> previous(bytesOf(f).begin(), bytesOf(f).end());
        blobFile->write(f, blobContent(f, v->value), bytesOf(f));
        if (old)
            blobFile->release(f, previous);
    }
    return record;
}

void Table::Impl::releaseBlobs(std::span<const std::uint8_t> record)
{
    if (!blobFile)
        return;
    for (const Field& f : header.fields)
        if (f.isBlob())
            blobFile->release(f, record.subspan(static_cast<std::size_t>(f.offset), static_cast<std::size_t>(f.size)));
}

// Finds where `key` belongs: the chain block `k` and the slot `at` in it. Returns the record's
// position when a record with that key is already there.
std::optional<std::int64_t> Table::Impl::locateKey(std::span<const std::uint8_t> key, std::size_t& k, int& at)
{
    loadKeys();
    k = 0;
    at = 0;
    if (chain.empty())
        return std::nullopt;
    const auto it = std::upper_bound(chain.begin(), chain.end(), key,
                                     [&](std::span<const std::uint8_t> x, const ChainBlock& b) { return orderKeys(x, keyOf(b.firstKey)) < 0; });
    k = it == chain.begin() ? 0 : static_cast<std::size_t>(it - chain.begin()) - 1;
    const std::uint8_t* records = store->page(db, chain[k].number) + blk::HeaderSize;
    int lo = 0, hi = chain[k].records;
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (orderKeys(key, std::span(records + static_cast<std::size_t>(mid) * static_cast<std::size_t>(header.recordSize), static_cast<std::size_t>(keySize))) > 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    at = lo;
    if (at < chain[k].records
        && orderKeys(key, std::span(records + static_cast<std::size_t>(at) * static_cast<std::size_t>(header.recordSize), static_cast<std::size_t>(keySize))) == 0)
        return chain[k].firstRecord + at;
    return std::nullopt;
}

// An existing record is looked for by its bytes: the sort order only narrows the search, and
// where it leaves the key's order against a record open, both sides of that record are
// searched. Deleting or moving a record therefore never depends on how well its characters
// are known; the search stays logarithmic except among keys the order cannot tell apart.
std::optional<std::int64_t> Table::Impl::findExisting(std::span<const std::uint8_t> key, std::size_t& k, int& at)
{
    loadKeys();
    const auto rs = static_cast<std::size_t>(header.recordSize);
    const auto ks = static_cast<std::size_t>(keySize);
    // Equivalent only for the very bytes: keys the order ties (text after a NUL), and a block's
    // first key that agrees with only the start of `key`, may stand either side.
    const auto order = [&](std::span<const std::uint8_t> other) {
        if (std::memcmp(other.data(), key.data(), std::min(key.size(), other.size())) == 0)
            return other.size() >= key.size() ? std::partial_ordering::equivalent : std::partial_ordering::unordered;
        const std::partial_ordering o = keyOrder->compare(key, other.first(ks));
        return o == 0 ? std::partial_ordering::unordered : o;
    };
    std::optional<std::int64_t> found;
    const auto inBlock = [&](const auto& self, std::size_t block, int lo, int hi) -> void {
        if (found || lo >= hi)
            return;
        const int mid = lo + (hi - lo) / 2;
        const std::span<const std::uint8_t> record(store->page(db, chain[block].number) + blk::HeaderSize + static_cast<std::size_t>(mid) * rs, rs);
        const std::partial_ordering o = order(record);
        if (o == 0) {
            k = block;
            at = mid;
            found = chain[block].firstRecord + mid;
            return;
        }
        if (!(o > 0))
            self(self, block, lo, mid);
        if (!(o < 0))
            self(self, block, mid + 1, hi);
    };
    // Blocks [lo, hi) of the chain; the records of a block sort from its first key on.
    const auto inBlocks = [&](const auto& self, std::size_t lo, std::size_t hi) -> void {
        if (found || lo >= hi)
            return;
        if (hi - lo == 1) {
            inBlock(inBlock, lo, 0, chain[lo].records);
            return;
        }
        const std::size_t mid = lo + (hi - lo) / 2;
        const std::partial_ordering o = order(keyOf(chain[mid].firstKey));
        if (!(o >= 0))
            self(self, lo, mid);
        if (!(o < 0))
            self(self, mid, hi);
    };
    inBlocks(inBlocks, 0, chain.size());
    return found;
}

// Puts `record` at slot `at` of chain block `k`: shifted in when there is room, in a new last
// block when it goes past the end of a full last block, else by splitting the block in two.
std::int64_t Table::Impl::placeInBlock(std::size_t k, int at, const std::vector<std::uint8_t>& record)
{
    const auto rs = static_cast<std::size_t>(header.recordSize);
    const int number = chain[k].number;
    const int count = chain[k].records;
    const bool keyed = keySize > 0 && keysKnown;
    auto keyAt = [&](const std::uint8_t* r) { return std::string(reinterpret_cast<const char*>(r), static_cast<std::size_t>(keySize)); };

    if (count < capacity) {
        std::uint8_t* p = modifyChainBlock(k);
        std::uint8_t* slot = p + blk::HeaderSize + static_cast<std::size_t>(at) * rs;
        std::memmove(slot + rs, slot, static_cast<std::size_t>(count - at) * rs);
        std::memcpy(slot, record.data(), rs);
        if (injected != EditFault::BlockCountKept)
            format::put2(p + blk::AddDataSize, static_cast<std::uint16_t>(blk::addDataSizeFor(count + 1, header.recordSize)));
        ++chain[k].records;
        if (at == 0 && keyed)
            chain[k].firstKey = keyAt(record.data());
        renumber(k);
        return chain[k].firstRecord + at;
    }

    const int fresh = allocateBlock();
    std::uint8_t* p = modifyChainBlock(k);
    std::uint8_t* q = modifyBlock(fresh);
    const int next = format::get2(p + blk::Next);
    format::put2(q + blk::Prev, static_cast<unsigned>(number));
    format::put2(q + blk::Next, static_cast<unsigned>(next));
    format::put2(p + blk::Next, static_cast<unsigned>(fresh));
    if (next != 0)
        format::put2(modifyChainBlock(k + 1) + blk::Prev, static_cast<unsigned>(fresh));
    else
        header.lastBlock = fresh;

    // The block's records with the new one in place, then cut: all stay when the new record
    // goes past the end of the last block, else half move to the new block.
    std::vector<std::uint8_t> all(p + blk::HeaderSize, p + blk::HeaderSize + static_cast<std::size_t>(count) * rs);
    all.insert(all.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(at) * rs), record.begin(), record.end());
    const int total = count + 1;
    const int keep = (next == 0 && at == count) ? count : (total + 1) / 2;
    std::memcpy(p + blk::HeaderSize, all.data(), static_cast<std::size_t>(keep) * rs);
    std::memcpy(q + blk::HeaderSize, all.data() + static_cast<std::size_t>(keep) * rs, static_cast<std::size_t>(total - keep) * rs);
    format::put2(p + blk::AddDataSize, static_cast<std::uint16_t>(blk::addDataSizeFor(keep, header.recordSize)));
    format::put2(q + blk::AddDataSize, static_cast<std::uint16_t>(blk::addDataSizeFor(total - keep, header.recordSize)));
    chain[k].records = keep;
    if (keyed && at == 0)
        chain[k].firstKey = keyAt(all.data());
    chain.insert(chain.begin() + static_cast<std::ptrdiff_t>(k) + 1,
                 ChainBlock{fresh, 0, total - keep, keyed ? keyAt(all.data() + static_cast<std::size_t>(keep) * rs) : std::string()});
    renumber(k);
    return chain[k].firstRecord + at;
}

std::int64_t Table::Impl::insertRecord(const std::vector<std::uint8_t>& record, std::optional<std::int64_t> before)
{
    ++inserted; // a failure takes the whole transaction back, counts included
    if (before && (*before < 0 || *before > indexedRecords))
        throw EngineError(ErrorKind::InvalidValue, name() + ": Satz " + std::to_string(*before + 1) + " existiert nicht");
    if (chain.empty()) {
        if (header.firstBlock != 0)
            throw EngineError(ErrorKind::Damaged, name() + ": die Blockkette enthält nur leere Blöcke");
        const int number = allocateBlock();
        header.firstBlock = header.lastBlock = number;
        chain.push_back({number, 0, 0, {}});
        return placeInBlock(0, 0, record);
    }
    if (keySize > 0) {
        std::size_t k;
        int at;
        if (locateKey(std::span(record).first(static_cast<std::size_t>(keySize)), k, at))
            throw EngineError(ErrorKind::KeyViolation, "Schlüsselverletzung.");
        return placeInBlock(k, at, record);
    }
    if (!before || *before == indexedRecords)
        return placeInBlock(chain.size() - 1, chain.back().records, record);
    const std::size_t k = chainIndexOf(*before);
    return placeInBlock(k, static_cast<int>(*before - chain[k].firstRecord), record);
}

void Table::Impl::removeRecord(std::int64_t position)
{
    ++removed;
    recordBytes(position); // checks the position
    const std::size_t k = chainIndexOf(position);
    const int at = static_cast<int>(position - chain[k].firstRecord);
    const int count = chain[k].records;
    const auto rs = static_cast<std::size_t>(header.recordSize);
    std::uint8_t* p = modifyChainBlock(k);
    std::uint8_t* slot = p + blk::HeaderSize + static_cast<std::size_t>(at) * rs;
    std::memmove(slot, slot + rs, static_cast<std::size_t>(count - at - 1) * rs);
    std::memset(p + blk::HeaderSize + static_cast<std::size_t>(count - 1) * rs, 0, rs);
    format::put2(p + blk::AddDataSize, static_cast<std::uint16_t>(blk::addDataSizeFor(count - 1, header.recordSize)));
    --chain[k].records;
    if (chain[k].records == 0 && chain.size() > 1) {
        freeBlock(k);
        return;
    }
    // The table's last record: its block stays in the chain without records, as the engines keep it.
    if (at == 0 && keysKnown && keySize > 0)
        chain[k].firstKey.assign(reinterpret_cast<const char*>(p + blk::HeaderSize), static_cast<std::size_t>(keySize));
    renumber(k);
}

// ---- The primary index ---------------------------------------------------------------------------

void Table::Impl::rebuildIndex()
{
    if (px < 0)
        return;
    loadKeys();
    std::vector<IndexLeaf> leaves;
    leaves.reserve(chain.size());
    for (const ChainBlock& b : chain)
        if (b.records > 0)
            leaves.push_back({keyOf(b.firstKey), b.number, b.records});
    writePrimaryIndex(*store, px, indexPath, keySize, leaves);
}

// ---- Transactions and operations -------------------------------------------------------------

void Table::begin()
{
    Impl& d = *impl_;
    d.requireWritable();
    d.store->begin();
    try {
        d.startTransaction();
    } catch (...) {
        rollback();
        throw;
    }
}

void Table::beginDryRun()
{
    Impl& d = *impl_;
    d.requireWritable();
    d.store->beginDryRun();
    try {
        d.startTransaction();
    } catch (...) {
        rollback();
        throw;
    }
}

void Table::Impl::startTransaction()
{
    walkAll(); // operations place records by the whole chain, never by a part of it
    if (chain.empty() && header.firstBlock != 0) {
        // An emptied table: its only block stays in the chain without records.
        const std::uint8_t* p = store->page(db, header.firstBlock);
        if (format::get2(p + blk::Next) == 0)
            chain.push_back({header.firstBlock, 0, 0, {}});
    }
    loadKeys();
    touched.clear();
    recordsAtBegin = header.numRecords;
    inserted = removed = 0;
    changed = counted = prepared = false;
    blocksBefore.clear();
    for (KeptIndex& kept : keptIndexes) {
        kept.hints.clear();
        kept.data->startTransaction();
    }
}

// The only way a data block is changed: the first time in a transaction, what the block was
// is noted for the check before the commit point.
std::uint8_t* Table::Impl::modifyBlock(int number, std::optional<std::size_t> inChainAt)
{
    if (!touched.contains(number)) {
        Touched was{static_cast<std::size_t>(number) < visited.size() && visited[static_cast<std::size_t>(number)], 0, 0, 0, {}};
        if (was.inChain) {
            const std::uint8_t* p = store->page(db, number);
            const auto addDataSize = static_cast<std::int16_t>(format::get2(p + blk::AddDataSize));
            was.records = blk::recordCount(addDataSize, header.recordSize);
            was.prev = format::get2(p + blk::Prev);
            was.next = format::get2(p + blk::Next);
            if (addDataSize != -header.recordSize && (addDataSize < 0 || addDataSize % header.recordSize != 0 || was.records > capacity))
                refuseDamage("Block " + std::to_string(number) + " hat eine ungültige Satzanzahl");
            checkKeyOrder(number, was, inChainAt);
        }
        touched.emplace(number, was);
    }
    noteBlockBefore(number);
    return store->modify(db, number);
}

std::uint8_t* Table::Impl::modifyChainBlock(std::size_t k)
{
    return modifyBlock(chain[k].number, k);
}

Table::Impl::BlockHead Table::Impl::blockHead(int number)
{
    const std::uint8_t* p = store->page(db, number);
    const auto addDataSize = static_cast<std::int16_t>(format::get2(p + blk::AddDataSize));
    const bool valid = addDataSize == -header.recordSize
                       || (addDataSize >= 0 && addDataSize % header.recordSize == 0 && addDataSize / header.recordSize < capacity);
    return {format::get2(p + blk::Next), format::get2(p + blk::Prev), blk::recordCount(addDataSize, header.recordSize), valid};
}

// Writes changed pages out early when they take too much memory, noting first what the check
// before the commit needs of them.
void Table::Impl::spillWhenDue()
{
    if (store->dueToSpill()) {
        noteBeforeSpill();
        for (KeptIndex& kept : keptIndexes)
            kept.data->noteBeforeSpill();
    }
    store->spillIfLarge();
}

// The changed blocks' headers while they are still in memory, before a spill writes them out.
void Table::Impl::noteBeforeSpill()
{
    for (auto& [number, was] : touched)
        if (store->isDirty(db, number))
            was.spilled = blockHead(number);
}

// A part of the table that an operation would change is damaged: nothing is written into it,
// and the table takes no more changes while it is open.
void Table::Impl::refuseDamage(const std::string& what)
{
    readOnly = "Die Tabelle ist beschädigt (" + what + "); sie wird nicht verändert.";
    damaged = true;
    throw EngineError(ErrorKind::Damaged, name() + ": " + what + "; nichts wurde geschrieben");
}

// The keys of block `number` (as it was) in order, and in order with its neighbours', as far
// as the collation knows their order. A chain block's neighbours are judged by the first keys
// the chain keeps, so that no neighbour is read for it: their own order and their other
// boundary are judged when they are changed themselves.
void Table::Impl::checkKeyOrder(int number, const Touched& was, std::optional<std::size_t> inChainAt)
{
    if (keySize == 0 || was.records == 0)
        return;
    const auto rs = static_cast<std::size_t>(header.recordSize);
    const auto ks = static_cast<std::size_t>(keySize);
    const auto outOfOrder = [&](std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) { return keyOrder->compare(a, b) >= 0; };
    const std::uint8_t* records = store->page(db, number) + blk::HeaderSize;
    for (int i = 1; i < was.records; ++i) {
        const std::uint8_t* key = records + static_cast<std::size_t>(i) * rs;
        if (outOfOrder({key - rs, ks}, {key, ks}))
            refuseDamage("die Schlüssel in Block " + std::to_string(number) + " sind nicht in Reihenfolge");
    }
    const std::span<const std::uint8_t> first(records, ks), last(records + static_cast<std::size_t>(was.records - 1) * rs, ks);
    const auto disorder = [&](int left, int right) {
        refuseDamage("die Schlüssel von Block " + std::to_string(left) + " und " + std::to_string(right) + " sind nicht in Reihenfolge");
    };
    if (inChainAt && keysKnown) {
        const std::size_t k = *inChainAt;
        if (k > 0 && chain[k - 1].records > 0 && outOfOrder(keyOf(chain[k - 1].firstKey), first))
            disorder(was.prev, number);
        if (k + 1 < chain.size() && chain[k + 1].records > 0 && outOfOrder(last, keyOf(chain[k + 1].firstKey)))
            disorder(number, was.next);
        return;
    }
    const auto recordsIn = [&](int block) {
        return blk::recordCount(static_cast<std::int16_t>(format::get2(store->page(db, block) + blk::AddDataSize)), header.recordSize);
    };
    const auto keyAt = [&](int block, int slot) {
        return std::span<const std::uint8_t>(store->page(db, block) + blk::HeaderSize + static_cast<std::size_t>(slot) * rs, ks);
    };
    if (was.prev != 0 && recordsIn(was.prev) > 0 && outOfOrder(keyAt(was.prev, recordsIn(was.prev) - 1), first))
        disorder(was.prev, number);
    if (was.next != 0 && recordsIn(was.next) > 0 && outOfOrder(last, keyAt(was.next, 0)))
        disorder(number, was.next);
}

// The BLOB references of a record about to be changed or removed point into the .MB as they
// must: a bad one is never followed to free or overwrite space.
void Table::Impl::checkBlobReferences(std::span<const std::uint8_t> record)
{
    if (!blobFile)
        return;
    for (const Field& f : header.fields) {
        if (!f.isBlob())
            continue;
        try {
            if (const BlobSource source = blobSource(f, record.subspan(static_cast<std::size_t>(f.offset), static_cast<std::size_t>(f.size))); source.inFile)
                blobFile->resolve(*source.inFile, f.name);
        } catch (const EngineError& e) {
            refuseDamage(e.what());
        }
    }
}

std::weak_ordering Table::Impl::orderKeys(std::span<const std::uint8_t> placing, std::span<const std::uint8_t> other) const
{
    KeyOrder::Open open;
    const std::partial_ordering order = keyOrder->compare(placing, other, &open);
    if (order == std::partial_ordering::unordered)
        refuseUnplaceable(open.character, keyOrder->fieldText(other, open.field));
    return order < 0 ? std::weak_ordering::less : order > 0 ? std::weak_ordering::greater : std::weak_ordering::equivalent;
}

void Table::Impl::requirePlaceable(std::span<const std::uint8_t> record) const
{
    if (const std::optional<std::uint8_t> c = keyOrder->unplaceable(record.first(static_cast<std::size_t>(keySize))))
        refuseUnplaceable(*c);
}

// The table's text as a message shows it: in UTF-8, or as it is where the code page does not
// know it.
std::string Table::Impl::shown(std::string_view text) const
{
    try {
        return CodePage(codePage()).toUtf8(text);
    } catch (const std::invalid_argument&) {
        return std::string(text);
    }
}

void Table::Impl::refuseUnplaceable(std::uint8_t character, std::string_view neighbour) const
{
    throw EngineError(ErrorKind::InvalidValue, path.filename().string() + ": Das Zeichen „" + shown(std::string(1, static_cast<char>(character)))
                                                   + "\" kann in der Sortierfolge " + keyOrder->collation().id() + " nicht eingeordnet werden"
                                                   + (neighbour.empty() ? "" : " (neben „" + shown(neighbour) + "\")"));
}

// Checks what the transaction is about to make durable against what its operations claim,
// reading the bytes they wrote: the counts in the header and in the changed blocks, the links
// around the blocks whose links changed, and the primary index's root. Costs O(blocks changed).
void Table::Impl::checkBeforeCommit()
{
    const auto fail = [&](const std::string& what) {
        throw EngineError(ErrorKind::Damaged, name() + ": interner Fehler: " + what + "; nichts wurde geschrieben");
    };
    const auto str = [](std::int64_t n) { return std::to_string(n); };
    const auto linked = [&](int number) { return number > 0 && static_cast<std::size_t>(number) < visited.size() && visited[static_cast<std::size_t>(number)]; };
    const auto links = [&](int number) {
        if (const auto it = touched.find(number); it != touched.end() && it->second.spilled && !store->isDirty(db, number))
            return *it->second.spilled;
        return blockHead(number);
    };

    const std::uint8_t* head = store->page(db, 0);
    const std::int64_t stored = format::get4(head + hdr::Records);
    const int firstBlock = format::get2(head + hdr::FirstBlock);
    const int lastBlock = format::get2(head + hdr::LastBlock);
    if (stored != recordsAtBegin + inserted - removed)
        fail("der Kopf nennt " + str(stored) + " Sätze statt " + str(recordsAtBegin + inserted - removed));

    std::vector<int> around; // chain blocks whose links must agree with their neighbours'
    std::int64_t inBlocks = recordsAtBegin;
    for (const auto& [number, was] : touched) {
        const BlockHead now = links(number);
        if (!now.valid)
            fail("Block " + str(number) + " hat eine ungültige Satzanzahl");
        const bool inChain = linked(number);
        inBlocks += (inChain ? now.records : 0) - was.records;
        if (!inChain && (number == firstBlock || number == lastBlock))
            fail("der freigegebene Block " + str(number) + " steht noch im Kopf");
        // Links were sound before: only where they changed can they disagree now, with the
        // block's new neighbours or with its old ones.
        if (inChain == was.inChain && now.prev == was.prev && now.next == was.next)
            continue;
        if (inChain)
            around.insert(around.end(), {number, now.prev, now.next});
        if (was.inChain)
            around.insert(around.end(), {was.prev, was.next});
    }
    if (inBlocks != stored)
        fail("die Blöcke halten " + str(inBlocks) + " Sätze, der Kopf nennt " + str(stored));
    if (firstBlock != 0)
        around.push_back(firstBlock);
    if (lastBlock != 0)
        around.push_back(lastBlock);
    std::sort(around.begin(), around.end());
    around.erase(std::unique(around.begin(), around.end()), around.end());
    for (const int number : around) {
        if (number == 0 || !linked(number))
            continue;
        const BlockHead at = links(number);
        if (at.prev == 0 ? firstBlock != number : !linked(at.prev) || links(at.prev).next != number)
            fail("Block " + str(number) + " und sein Vorgänger " + str(at.prev) + " sind nicht verkettet");
        if (at.next == 0 ? lastBlock != number : !linked(at.next) || links(at.next).prev != number)
            fail("Block " + str(number) + " und sein Nachfolger " + str(at.next) + " sind nicht verkettet");
    }

    if (px < 0)
        return;
    // The root's entries count every record below them (modulo 65536, as the format keeps them).
    const std::uint8_t* index = store->page(px, 0);
    const int levels = index[hdr::IndexLevels];
    const int root = format::get2(index + hdr::IndexRoot);
    const int entrySize = format::get2(index + hdr::RecordSize);
    std::uint16_t sum = 0;
    if (levels > 0) {
        const std::uint8_t* p = store->page(px, root);
        const int entries = blk::recordCount(static_cast<std::int16_t>(format::get2(p + blk::AddDataSize)), entrySize);
        for (int i = 0; i < entries; ++i)
            sum = static_cast<std::uint16_t>(sum + format::index::getFlipped2(p + blk::HeaderSize + static_cast<std::size_t>(i * entrySize + keySize + 2)));
    }
    if (sum != static_cast<std::uint16_t>(stored))
        fail("der Index zählt " + str(sum) + " Sätze, der Kopf " + str(stored));
}

bool Table::inTransaction() const { return impl_->store->inTransaction(); }

void Table::keepGivenAutoIncrement(bool keep) { impl_->keepAutoIncrement = keep; }

void Table::rollback()
{
    Impl& d = *impl_;
    d.store->rollback();
    if (d.validity)
        d.validity->release();
    d.blocksBefore.clear();
    d.reload();
    for (Impl::KeptIndex& kept : d.keptIndexes) {
        kept.hints.clear();
        try {
            kept.data->reload();
        } catch (const EngineError& e) {
            d.readOnly = kept.data->readOnly;
            throw;
        }
    }
}

// Everything up to writing, as often as it is asked for: the change is counted once, the rest
// follows the operations made since.
void Table::Impl::prepareCommit()
{
    stampUpdateTime();
    if (!counted)
        countChange();
    counted = true;
    rebuildIndex();
    finishIndexes();
    checkBeforeCommit();
    prepared = true;
}

void Table::prepareCommit()
{
    Impl& d = *impl_;
    if (!d.store->inTransaction() || !d.changed || d.prepared)
        return;
    try {
        d.prepareCommit();
    } catch (...) {
        rollback();
        throw;
    }
}

void Table::commit()
{
    Impl& d = *impl_;
    if (!d.store->inTransaction())
        return;
    const auto committed = [&] {
        if (d.validity)
            d.validity->release();
        d.dropEmptyBlocks();
        for (Impl::KeptIndex& kept : d.keptIndexes)
            kept.data->dropEmptyBlocks();
    };
    try {
        if (d.changed && !d.prepared)
            d.prepareCommit();
        d.store->commit();
    } catch (const EngineError& e) {
        if (e.kind() == ErrorKind::NotDurable)
            committed(); // the change stands
        else
            rollback();
        throw;
    } catch (...) {
        rollback();
        throw;
    }
    committed();
}

// Blocks an operation left in the chain without records are not part of it between transactions.
void Table::Impl::dropEmptyBlocks()
{
    chain.erase(std::remove_if(chain.begin(), chain.end(), [](const ChainBlock& b) { return b.records == 0; }), chain.end());
}

// Runs one operation of a transaction; a failure takes the whole transaction back.
template <typename Operation>
auto Table::Impl::guarded(Table& table, Operation operation)
{
    if (!store->inTransaction())
        throw EngineError(ErrorKind::ReadOnly, name() + ": Änderung außerhalb einer Transaktion");
    try {
        auto result = operation();
        changed = true;
        prepared = false;
        updateIndexes();
        writeHeaderCounts();
        spillWhenDue();
        return result;
    } catch (...) {
        table.rollback();
        throw;
    }
}

std::int64_t Table::insert(const FieldValues& values, std::optional<std::int64_t> before)
{
    Impl& d = *impl_;
    return d.guarded(*this, [&] {
        if (d.keySize > 0 && before)
            throw EngineError(ErrorKind::InvalidValue, d.name() + ": in einer Tabelle mit Schlüssel bestimmt der Schlüssel die Stelle");
        const std::vector<std::uint8_t> record = d.buildRecord(nullptr, values, true);
        if (d.keySize > 0)
            d.requirePlaceable(record);
        return d.insertRecord(record, before);
    });
}

std::int64_t Table::update(std::int64_t position, const FieldValues& values)
{
    Impl& d = *impl_;
    return d.guarded(*this, [&] {
        const std::uint8_t* bytes = d.recordBytes(position);
        const std::vector<std::uint8_t> old(bytes, bytes + d.header.recordSize);
        d.checkBlobReferences(old);
        const std::vector<std::uint8_t> record = d.buildRecord(&old, values, false);
        const auto key = static_cast<std::size_t>(d.keySize);
        if (key > 0 && std::memcmp(old.data(), record.data(), key) != 0) {
            d.requirePlaceable(record);
            d.removeRecord(position);
            return d.insertRecord(record, std::nullopt);
        }
        const std::size_t k = d.chainIndexOf(position);
        std::uint8_t* p = d.modifyChainBlock(k);
        std::memcpy(p + format::block::HeaderSize + static_cast<std::size_t>(position - d.chain[k].firstRecord) * record.size(),
                    record.data(), record.size());
        return position;
    });
}

void Table::remove(std::int64_t position)
{
    Impl& d = *impl_;
    d.guarded(*this, [&] {
        const std::uint8_t* bytes = d.recordBytes(position);
        const std::vector<std::uint8_t> old(bytes, bytes + d.header.recordSize);
        d.checkBlobReferences(old);
        if (d.validity)
            d.validity->checkRemoval(old);
        d.releaseBlobs(old);
        d.removeRecord(position);
        return 0;
    });
}

void Table::rebuildIndex()
{
    Impl& d = *impl_;
    d.guarded(*this, [&] {
        d.rebuildIndex();
        return 0;
    });
}

Record Table::newRecord() const
{
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(impl_->header.recordSize), 0);
    if (impl_->validity)
        impl_->validity->fillDefaults(bytes);
    return Record(std::move(bytes), &impl_->header.fields);
}

std::optional<std::int64_t> Table::find(const std::vector<Value>& key)
{
    Impl& d = *impl_;
    const auto hold = d.store->holdForReading();
    const TableHeader& h = d.header;
    if (h.keyFields == 0)
        throw EngineError(ErrorKind::InvalidValue, d.name() + ": die Tabelle hat keinen Schlüssel");
    if (key.size() != static_cast<std::size_t>(h.keyFields))
        throw EngineError(ErrorKind::InvalidValue, d.name() + ": der Schlüssel hat " + std::to_string(h.keyFields) + " Felder");
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(d.keySize));
    for (int i = 0; i < h.keyFields; ++i) {
        const Field& f = h.fields[static_cast<std::size_t>(i)];
        encodeValue(f, key[static_cast<std::size_t>(i)], std::span(bytes).subspan(static_cast<std::size_t>(f.offset), static_cast<std::size_t>(f.size)));
    }
    d.walkAll();
    std::size_t k;
    int at;
    return d.findExisting(bytes, k, at);
}

} // namespace orvane::engine
