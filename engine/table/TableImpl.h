#pragma once

// The inside of Table, shared by its reading (Table.cpp) and editing (TableEdit.cpp) halves.

#include "engine/format/Collation.h"
#include "engine/table/BlobFile.h"
#include "engine/storage/BlockStore.h"
#include "engine/table/EditAccess.h"
#include "engine/storage/File.h"
#include "engine/table/SecondaryIndex.h"
#include "engine/table/Table.h"
#include "engine/table/Validity.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvane::engine {

struct Table::Impl {
    // A data block of the chain that holds records, in chain order.
    struct ChainBlock {
        int number;
        std::int64_t firstRecord;
        int records;
        std::string firstKey; // key bytes of its first record; kept for keyed tables while editing
    };

    std::filesystem::path path;
    TableHeader header;
    std::shared_ptr<BlockStore> store;
    int db = -1;
    int mbFile = -1;
    int px = -1;
    int val = -1;
    std::filesystem::path blobPath;
    std::filesystem::path indexPath;
    std::shared_ptr<BlobFile> blobFile;
    std::unique_ptr<Validity> validity; // the .VAL's checks, for a table open for editing
    std::vector<std::string> warnings;
    std::unique_ptr<TableLock> lock;
    std::string fileReason;                 // why the files forbid editing, found at open
    bool fileDamage = false;                // fileReason is damage of a companion (.PX, .MB)
    std::vector<std::filesystem::path> secondaryIndexes; // their data files, found at open
    std::optional<std::string> readOnly;    // the whole reason, once the chain was walked
    bool damaged = false;                   // with readOnly: the reason is damage the files hold

    int capacity = 0; // records that fit a block
    int keySize = 0;  // bytes of the key at the start of a record
    std::optional<KeyOrder> keyOrder; // keyed tables

    // The chain as far as it has been walked (see the invariants in Table.cpp).
    enum class Walk { Partial, Complete };
    Walk walk = Walk::Complete;
    std::optional<FileWindow> headerWindow;
    std::vector<ChainBlock> chain;
    std::vector<bool> visited; // by block number: in the chain (as far as walked)
    int blocksInFile = 0;
    int nextBlock = 0; // while Partial: the next block of the chain to index
    std::int64_t indexedRecords = 0;
    std::size_t lastHit = 0;
    bool keysKnown = false;  // chain[].firstKey filled
    int walkedBlocks = 0;    // blocks of the chain walked so far, empty ones included
    int lastWalked = 0;      // the last of them, 0 before the first
    std::string chainDamage; // what the walk saw that an edit would build on, first of it only

    // The transaction under way, for the check before its commit point.
    // A data block's header as its bytes say.
    struct BlockHead {
        int next, prev, records;
        bool valid;
    };
    struct Touched { // a data block as it was when the transaction first changed it
        bool inChain;
        int records, prev, next;
        // As the last spill wrote it, kept so that the check before the commit need not read
        // it back; stands only while the block is not changed again.
        std::optional<BlockHead> spilled;
    };
    std::map<int, Touched> touched;
    std::int64_t recordsAtBegin = 0;
    std::int64_t inserted = 0;
    std::int64_t removed = 0;
    bool changed = false; // the transaction changed records
    bool counted = false;  // its change is counted in the header (once per transaction)
    bool prepared = false; // prepareCommit() ran after its last operation
    bool keepAutoIncrement = false; // inserts keep given autoincrement values (keepGivenAutoIncrement())

    // The secondary indexes an editor keeps up to date (TableIndexes.cpp): each with its data
    // file and tree, open as a keyed table in this table's store, so that they change in the
    // same transactions under the same journal.
    struct KeptIndex {
        SecondaryIndex index;
        std::unique_ptr<Impl> data;
        // Blk Num hints of the records the transaction moved, by the entry's other bytes.
        std::map<std::string, int> hints;
    };
    std::vector<KeptIndex> keptIndexes;
    // Each data block the operation under way changed, with its records as they were before it.
    std::map<int, std::vector<std::uint8_t>> blocksBefore;
    std::string name() const { return path.string(); }
    void warn(std::string text) { warnings.push_back(name() + ": " + std::move(text)); }

    // Reading
    std::string loadValidity(const std::filesystem::path& valPath, std::uint8_t changeCount);
    void resetChain();
    bool walked() const { return walk == Walk::Complete; }
    void walkOne();
    void noteChainDamage(int number, int prev, int next);
    void walkAll();
    std::size_t chainIndexOf(std::int64_t position);
    // The chain block holding the record at `position`, walking as far as needed; throws when
    // there is no such record.
    const ChainBlock& blockOf(std::int64_t position);
    const std::uint8_t* recordBytes(std::int64_t position);

    // Editing
    template <typename Operation>
    auto guarded(Table& table, Operation operation);
    const std::string& readOnlyReason();
    std::string secondaryIndexReason();
    void requireWritable();
    void loadKeys();
    void reload();
    void startTransaction();
    std::uint8_t* modifyBlock(int number, std::optional<std::size_t> inChainAt = {});
    std::uint8_t* modifyChainBlock(std::size_t k); // chain[k], judged against its neighbours in the chain
    [[noreturn]] void refuseDamage(const std::string& what);
    void checkKeyOrder(int number, const Touched& was, std::optional<std::size_t> inChainAt);
    void checkBlobReferences(std::span<const std::uint8_t> record);
    int codePage() const;
    // The order of the key being placed, `placing`, against one already there; an order the
    // collation leaves open refuses the edit that needs it, naming the character of `placing`
    // and the neighbour.
    std::weak_ordering orderKeys(std::span<const std::uint8_t> placing, std::span<const std::uint8_t> other) const;
    void requirePlaceable(std::span<const std::uint8_t> record) const;
    std::string shown(std::string_view text) const;
    [[noreturn]] void refuseUnplaceable(std::uint8_t character, std::string_view neighbour = {}) const;
    void checkBeforeCommit();
    void prepareCommit();
    BlockHead blockHead(int number);
    void noteBeforeSpill();
    void spillWhenDue();
    std::vector<std::uint8_t> buildRecord(const std::vector<std::uint8_t>* old, const FieldValues& values, bool inserting);
    void releaseBlobs(std::span<const std::uint8_t> record);
    std::int64_t insertRecord(const std::vector<std::uint8_t>& record, std::optional<std::int64_t> before);
    std::int64_t placeInBlock(std::size_t k, int at, const std::vector<std::uint8_t>& record);
    void removeRecord(std::int64_t position);
    // Where a new key goes (refusing where the sort order leaves its place open), and whether a
    // record with an equal key is there.
    std::optional<std::int64_t> locateKey(std::span<const std::uint8_t> key, std::size_t& k, int& at);
    // The record whose leading bytes are exactly `key`, found without placing it.
    std::optional<std::int64_t> findExisting(std::span<const std::uint8_t> key, std::size_t& k, int& at);
    int allocateBlock();
    void freeBlock(std::size_t k);
    void renumber(std::size_t from);
    void writeHeaderCounts();
    void stampUpdateTime();
    void countChange();
    void rebuildIndex();
    void dropEmptyBlocks();

    // Secondary indexes
    void attachTree();
    std::string openIndexes();
    void noteBlockBefore(int number);
    void updateIndexes();
    struct PlacedRecord { // a record's bytes, and the data block that holds or held it
        std::vector<std::uint8_t> record;
        int block;
    };
    void applyToIndex(KeptIndex& kept, const std::vector<PlacedRecord>& gone, const std::vector<PlacedRecord>& come);
    void writeHints(KeptIndex& kept);
    void requireFoldable(const KeptIndex& kept, std::span<const std::uint8_t> entry) const;
    [[noreturn]] void refuseMissingEntry(const KeptIndex& kept, std::span<const std::uint8_t> entry, const std::string& whose) const;
    void rewriteIndex(KeptIndex& kept);
    void replaceRecords(std::vector<std::vector<std::uint8_t>> records);
    void finishIndexes();
};

} // namespace orvane::engine
