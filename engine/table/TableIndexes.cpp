// Keeping a table's secondary indexes up to date while it is edited.
//
// Each index's data file is open as a keyed table of its own (an Impl in this table's block
// store), so that it changes in the same transaction, under the same journal, and is checked
// before the same commit point as the table.
//
// A maintained index follows every operation. The data blocks the operation changed are
// compared as they were before it and as they are after it, entry by entry: entries of records
// that went away are deleted from the index, those of new records are inserted in the index's
// order, and entries whose record moved to another block (a split, a key change) get that
// block as their Blk Num hint. Its tree is written anew at commit, as the table's .PX is.
//
// A non-maintained index is written anew at commit whenever the records changed. The files the
// engines left show no mark of an index being out of date that they would recognise: stale
// indexes among them keep the table's data counter like current ones. So an index left as it
// was could be used as it stands by another program, and only a current one is safe.
//
// Invariants (outside an operation, for a table found editable):
//   - keptIndexes holds every secondary index of the table, each matched with the table when
//     its read-only reason was found and opened then, and its data Impl is in a transaction
//     exactly when the table is.
//   - A maintained index holds exactly the entries entryFor() gives for the table's records,
//     but for the hints in its `hints`: every record an operation placed has its block as the
//     entry's hint, every record it moved has it in `hints`, which commit writes.
//   - blocksBefore is empty.
// finishIndexes() holds each index, before the commit point, to the checks of its own chain,
// counts and tree, and to the table's record count.

#include "engine/EngineError.h"
#include "engine/format/Format.h"
#include "engine/table/TableImpl.h"

#include <algorithm>
#include <cstring>

namespace orvane::engine {
namespace {

namespace hdr = format::header;
namespace blk = format::block;
using Entry = std::vector<std::uint8_t>;

// Records of a data block as the store now holds it.
std::span<const std::uint8_t> recordsOf(BlockStore& store, int file, int number, int recordSize)
{
    const std::uint8_t* p = store.page(file, number);
    const int records = blk::recordCount(static_cast<std::int16_t>(format::get2(p + blk::AddDataSize)), recordSize);
    return {p + blk::HeaderSize, static_cast<std::size_t>(records) * static_cast<std::size_t>(recordSize)};
}

// Walks two ranges sorted by `less` side by side, handing on what only the first holds, what
// only the second holds, and the pairs that `less` finds equal.
template <typename T, typename Less, typename OnlyFirst, typename OnlySecond, typename Both>
void walkSorted(const std::vector<T>& first, const std::vector<T>& second, Less less, OnlyFirst onlyFirst, OnlySecond onlySecond, Both both)
{
    for (auto a = first.begin(), b = second.begin(); a != first.end() || b != second.end();) {
        if (b == second.end() || (a != first.end() && less(*a, *b)))
            onlyFirst(*a++);
        else if (a == first.end() || less(*b, *a))
            onlySecond(*b++);
        else
            both(*a++, *b++);
    }
}

} // namespace

// Opens the data file and tree of every kept index in this table's store; returns why the
// table cannot be changed when one of them cannot be kept.
std::string Table::Impl::openIndexes()
{
    for (KeptIndex& kept : keptIndexes) {
        auto data = std::make_unique<Impl>();
        const TableHeader& h = kept.index.header;
        data->path = kept.index.dataFile;
        data->header = h;
        data->store = store;
        try {
            data->db = store->attach({data->path, h.headerSize, h.blockSize, BlockStore::Cipher::DataBlocks});
            data->attachTree();
            for (int i = 0; i < h.keyFields; ++i)
                data->keySize += h.fields[static_cast<std::size_t>(i)].size;
            data->keyOrder.emplace(kept.index.order());
            data->resetChain();
            data->walkAll();
        } catch (const EngineError& e) {
            return "Der Sekundärindex " + data->path.filename().string() + " ist nicht lesbar (" + e.what() + ").";
        }
        if (!data->fileReason.empty())
            return data->fileReason;
        if (!data->warnings.empty()) // each says the file's whole name first
            return "Der Sekundärindex " + data->path.filename().string() + " ist beschädigt (" + data->warnings.front().substr(data->name().size() + 2) + ").";
        kept.data = std::move(data);
    }
    return {};
}

// Called by modifyBlock before a data block changes: what it held before the operation.
void Table::Impl::noteBlockBefore(int number)
{
    if (blocksBefore.contains(number)
        || std::none_of(keptIndexes.begin(), keptIndexes.end(), [](const KeptIndex& k) { return k.index.maintained; }))
        return;
    std::vector<std::uint8_t>& was = blocksBefore[number];
    if (static_cast<std::size_t>(number) < visited.size() && visited[static_cast<std::size_t>(number)]) {
        const std::span<const std::uint8_t> records = recordsOf(*store, db, number, header.recordSize);
        was.assign(records.begin(), records.end());
    }
}

// The records of the blocks the operation changed that do not stand, byte for byte, in the same
// block before and after it: only theirs can call for a change in an index.
void Table::Impl::updateIndexes()
{
    if (blocksBefore.empty())
        return;
    const auto rs = static_cast<std::size_t>(header.recordSize);
    const auto less = [rs](const std::uint8_t* a, const std::uint8_t* b) { return std::memcmp(a, b, rs) < 0; };
    std::vector<PlacedRecord> gone, come;
    for (const auto& [number, was] : blocksBefore) {
        std::vector<const std::uint8_t*> before, after;
        for (std::size_t at = 0; at < was.size(); at += rs)
            before.push_back(was.data() + at);
        if (static_cast<std::size_t>(number) < visited.size() && visited[static_cast<std::size_t>(number)]) {
            const std::span<const std::uint8_t> now = recordsOf(*store, db, number, header.recordSize);
            for (std::size_t at = 0; at < now.size(); at += rs)
                after.push_back(now.data() + at);
        }
        std::sort(before.begin(), before.end(), less);
        std::sort(after.begin(), after.end(), less);
        const auto keep = [&](std::vector<PlacedRecord>& into) {
            return [&into, rs, block = number](const std::uint8_t* record) { into.push_back({Entry(record, record + rs), block}); };
        };
        walkSorted(before, after, less, keep(gone), keep(come), [](const std::uint8_t*, const std::uint8_t*) {});
    }
    for (KeptIndex& kept : keptIndexes)
        if (kept.index.maintained)
            applyToIndex(kept, gone, come);
    blocksBefore.clear();
}

// Refuses an entry whose text the index would fold in a way not known here.
void Table::Impl::requireFoldable(const KeptIndex& kept, std::span<const std::uint8_t> entry) const
{
    const std::optional<std::uint8_t> c = kept.index.unfoldable(entry);
    if (!c)
        return;
    const std::string file = kept.index.dataFile.filename().string(), character = shown(std::string(1, static_cast<char>(*c)));
    if (kept.index.textCase == SecondaryIndex::TextCase::Undecided)
        throw EngineError(ErrorKind::InvalidValue, file + ": Das Zeichen „" + character +
                                                       "\" kann nicht eingeordnet werden: ob der Index Groß- und Kleinschreibung unterscheidet, zeigt er nicht");
    throw EngineError(ErrorKind::InvalidValue, file + ": Das Zeichen „" + character +
                                                   "\" kann im Index ohne Unterscheidung von Groß- und Kleinschreibung nicht eingeordnet werden");
}

// An entry the index should hold is not there: its text may be folded otherwise than known
// here, else the index does not match its table.
void Table::Impl::refuseMissingEntry(const KeptIndex& kept, std::span<const std::uint8_t> entry, const std::string& whose) const
{
    requireFoldable(kept, entry);
    throw EngineError(ErrorKind::Damaged, kept.data->name() + ": der Eintrag eines " + whose + " Satzes fehlt im Index; nichts wurde geschrieben");
}

// The difference the operation made to the blocks it changed, applied to one maintained index.
void Table::Impl::applyToIndex(KeptIndex& kept, const std::vector<PlacedRecord>& gone, const std::vector<PlacedRecord>& come)
{
    const SecondaryIndex& index = kept.index;
    Impl& data = *kept.data;
    std::vector<Entry> before, after;
    for (const PlacedRecord& r : gone)
        before.push_back(index.entryFor(r.record, {0, r.block, 0}));
    for (const PlacedRecord& r : come)
        after.push_back(index.entryFor(r.record, {0, r.block, 0}));
    // Entries are the same record's when they agree in all but the hint.
    const std::size_t exact = index.exactBytes();
    const auto less = [exact](const Entry& a, const Entry& b) { return std::memcmp(a.data(), b.data(), exact) < 0; };
    std::sort(before.begin(), before.end(), less);
    std::sort(after.begin(), after.end(), less);
    std::vector<const Entry*> dropped, added, moved;
    walkSorted(
        before, after, less, [&](const Entry& e) { dropped.push_back(&e); }, [&](const Entry& e) { added.push_back(&e); },
        [&](const Entry& was, const Entry& now) {
            if (was != now)
                moved.push_back(&now);
        });
    if (dropped.empty() && added.empty() && moved.empty())
        return;

    // A record that only moved keeps its entry; its new hint waits for the commit, where all
    // of them are written in one pass in order (a split moves half a block, whose entries lie
    // all over the index), and where a record moved again needs only its last.
    const auto identity = [exact](const Entry& e) { return std::string(reinterpret_cast<const char*>(e.data()), exact); };
    for (const Entry* e : moved)
        kept.hints[identity(*e)] = format::index::getFlipped2(e->data() + exact);
    if (dropped.empty() && added.empty())
        return;
    std::size_t k;
    int at;
    for (const Entry* e : dropped) {
        kept.hints.erase(identity(*e));
        const std::optional<std::int64_t> position = data.findExisting(std::span(*e).first(exact), k, at);
        if (!position)
            refuseMissingEntry(kept, *e, "geänderten");
        data.removeRecord(*position);
    }
    for (const Entry* e : added) {
        kept.hints.erase(identity(*e));
        requireFoldable(kept, *e);
        if (data.locateKey(std::span(*e).first(exact), k, at))
            throw EngineError(ErrorKind::Damaged, data.name() + ": der Index hat schon einen Eintrag für einen neuen Satz; nichts wurde geschrieben");
        data.insertRecord(*e, std::nullopt);
    }
    data.changed = true;
    data.writeHeaderCounts();
}

// The hints of the records the transaction moved, written in the order of their entries.
void Table::Impl::writeHints(KeptIndex& kept)
{
    if (kept.hints.empty())
        return;
    Impl& data = *kept.data;
    const std::size_t exact = kept.index.exactBytes();
    const auto es = static_cast<std::size_t>(data.header.recordSize);
    std::size_t k;
    int at;
    for (const auto& [identity, block] : kept.hints) {
        const std::span<const std::uint8_t> key(reinterpret_cast<const std::uint8_t*>(identity.data()), exact);
        if (!data.findExisting(key, k, at))
            refuseMissingEntry(kept, key, "verschobenen");
        std::uint8_t* slot = data.modifyChainBlock(k) + blk::HeaderSize + static_cast<std::size_t>(at) * es;
        format::index::putFlipped2(slot + exact, block);
        spillWhenDue();
    }
    kept.hints.clear();
    data.changed = true;
}

// A non-maintained index anew from the table's records, when they no longer give its entries.
void Table::Impl::rewriteIndex(KeptIndex& kept)
{
    const SecondaryIndex& index = kept.index;
    Impl& data = *kept.data;
    const auto rs = static_cast<std::size_t>(header.recordSize);
    std::vector<Entry> entries;
    entries.reserve(static_cast<std::size_t>(indexedRecords));
    for (const ChainBlock& b : chain) {
        const std::span<const std::uint8_t> records = recordsOf(*store, db, b.number, header.recordSize);
        for (int i = 0; i < b.records; ++i) {
            entries.push_back(index.entryFor(records.subspan(static_cast<std::size_t>(i) * rs, rs), {b.firstRecord + i, b.number, i}));
            requireFoldable(kept, entries.back());
        }
    }
    const auto key = static_cast<std::size_t>(data.keySize);
    std::sort(entries.begin(), entries.end(),
              [&](const Entry& a, const Entry& b) { return data.orderKeys(std::span(a).first(key), std::span(b).first(key)) < 0; });

    const auto es = static_cast<std::size_t>(data.header.recordSize);
    bool differs = static_cast<std::int64_t>(entries.size()) != data.indexedRecords;
    std::size_t held = 0;
    for (std::size_t k = 0; k < data.chain.size() && !differs; ++k) {
        const std::span<const std::uint8_t> bytes = recordsOf(*store, data.db, data.chain[k].number, data.header.recordSize);
        for (std::size_t i = 0; i * es < bytes.size() && !differs; ++i, ++held)
            differs = !std::equal(entries[held].begin(), entries[held].end(), bytes.begin() + static_cast<std::ptrdiff_t>(i * es));
    }
    if (differs)
        data.replaceRecords(std::move(entries));
}

// Writes `records` (in key order) as the whole content of this keyed file: the blocks of the
// chain in their order, full as the table writer fills them, more blocks as needed, and those
// left over on the free list.
void Table::Impl::replaceRecords(std::vector<std::vector<std::uint8_t>> records)
{
    const auto rs = static_cast<std::size_t>(header.recordSize);
    const auto count = static_cast<std::int64_t>(records.size());
    std::vector<int> blocks;
    for (std::size_t k = 0; k < chain.size(); ++k) {
        modifyChainBlock(k); // each judged as it was, before any is written
        blocks.push_back(chain[k].number);
    }
    // An emptied file keeps its first block in the chain, as an emptied table does.
    const std::size_t needed = count == 0 ? std::min<std::size_t>(blocks.size(), 1)
                                          : static_cast<std::size_t>((count + capacity - 1) / capacity);
    while (blocks.size() < needed)
        blocks.push_back(allocateBlock());
    removed += indexedRecords;
    inserted += count;

    chain.clear();
    std::int64_t next = 0;
    for (std::size_t i = 0; i < needed; ++i) {
        const int n = static_cast<int>(std::min<std::int64_t>(capacity, count - next));
        std::uint8_t* p = modifyBlock(blocks[i]);
        std::memset(p, 0, static_cast<std::size_t>(header.blockSize));
        format::put2(p + blk::Prev, i == 0 ? 0u : static_cast<unsigned>(blocks[i - 1]));
        format::put2(p + blk::Next, i + 1 == needed ? 0u : static_cast<unsigned>(blocks[i + 1]));
        format::put2(p + blk::AddDataSize, static_cast<std::uint16_t>(blk::addDataSizeFor(n, header.recordSize)));
        for (int r = 0; r < n; ++r)
            std::memcpy(p + blk::HeaderSize + static_cast<std::size_t>(r) * rs, records[static_cast<std::size_t>(next + r)].data(), rs);
        chain.push_back({blocks[i], next, n, n > 0 ? std::string(reinterpret_cast<const char*>(p + blk::HeaderSize), static_cast<std::size_t>(keySize)) : std::string()});
        next += n;
    }
    for (std::size_t i = needed; i < blocks.size(); ++i) {
        std::uint8_t* p = modifyBlock(blocks[i]);
        format::put2(p + blk::Next, static_cast<unsigned>(header.firstFreeBlock));
        format::put2(p + blk::AddDataSize, static_cast<std::uint16_t>(-header.recordSize));
        header.firstFreeBlock = blocks[i];
        --header.usedBlocks;
        visited[static_cast<std::size_t>(blocks[i])] = false;
    }
    header.firstBlock = needed == 0 ? 0 : blocks.front();
    header.lastBlock = needed == 0 ? 0 : blocks[needed - 1];
    renumber(0);
    keysKnown = true;
    changed = true;
    writeHeaderCounts();
}

// At commit, after the table's counter moved: non-maintained indexes written anew, every
// index's data counter following the table's, trees of changed indexes written anew, and each
// index checked as the table is, and against the table's record count.
void Table::Impl::finishIndexes()
{
    const std::uint8_t count = store->page(db, 0)[hdr::DataChangeCount];
    for (KeptIndex& kept : keptIndexes) {
        Impl& data = *kept.data;
        if (kept.index.maintained)
            writeHints(kept);
        else
            rewriteIndex(kept);
        if (data.changed) {
            data.stampUpdateTime();
            data.rebuildIndex();
        }
        store->modify(data.db, 0)[hdr::DataChangeCount] = count;
        data.checkBeforeCommit();
        if (data.header.numRecords != header.numRecords)
            throw EngineError(ErrorKind::Damaged, data.name() + ": interner Fehler: der Index zählt " + std::to_string(data.header.numRecords) +
                                                      " Einträge, die Tabelle " + std::to_string(header.numRecords) + " Sätze; nichts wurde geschrieben");
    }
}

} // namespace orvane::engine
