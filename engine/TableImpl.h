#pragma once

// The inside of Table, shared by its reading (Table.cpp) and editing (TableEdit.cpp) halves.

#include "engine/BlobFile.h"
#include "engine/BlockStore.h"
#include "engine/EditAccess.h"
#include "engine/File.h"
#include "engine/Table.h"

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
    std::filesystem::path blobPath;
    std::filesystem::path indexPath;
    std::shared_ptr<BlobFile> blobFile;
    std::vector<std::string> warnings;
    std::unique_ptr<TableLock> lock;
    std::string fileReason;                 // why the files forbid editing, found at open
    std::optional<std::string> readOnly;    // the whole reason, once the chain was walked
    std::optional<std::string> refusal;     // why inserts and key changes are refused

    int capacity = 0; // records that fit a block
    int keySize = 0;  // bytes of the key at the start of a record
    std::optional<FileWindow> headerWindow;
    std::vector<ChainBlock> chain;
    std::vector<bool> visited;
    int blocksInFile = 0;
    int nextBlock = 0; // the next block of the chain to index; 0 once the walk is complete
    std::int64_t indexedRecords = 0;
    std::size_t lastHit = 0;
    bool keysKnown = false;  // chain[].firstKey filled
    bool changed = false;    // the transaction changed records

    std::string name() const { return path.string(); }
    void warn(std::string text) { warnings.push_back(name() + ": " + std::move(text)); }

    // Reading
    void resetChain();
    void walkOne();
    void walkAll();
    std::size_t chainIndexOf(std::int64_t position);
    const std::uint8_t* recordBytes(std::int64_t position);

    // Editing
    template <typename Operation>
    auto guarded(Table& table, Operation operation);
    const std::string& readOnlyReason();
    void requireWritable();
    void loadKeys();
    void reload();
    std::vector<std::uint8_t> buildRecord(const std::vector<std::uint8_t>* old, const FieldValues& values, bool inserting);
    void releaseBlobs(std::span<const std::uint8_t> record);
    std::int64_t insertRecord(const std::vector<std::uint8_t>& record, std::optional<std::int64_t> before);
    std::int64_t placeInBlock(std::size_t k, int at, const std::vector<std::uint8_t>& record);
    void removeRecord(std::int64_t position);
    std::optional<std::int64_t> locateKey(std::span<const std::uint8_t> key, std::size_t& k, int& at);
    int allocateBlock();
    void freeBlock(std::size_t k);
    void renumber(std::size_t from);
    void writeHeaderCounts();
    void stampUpdateTime();
    void rebuildIndex();
};

} // namespace orvane::engine
