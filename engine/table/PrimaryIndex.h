#pragma once

// The primary index (.PX) of a keyed table: a tree over the table's chain of data blocks, laid
// out as the engines lay it out, and written anew from the chain whenever a transaction
// changed the table. A secondary index's tree (.Ynn) has the same layout over its data file.

#include <cstdint>
#include <filesystem>
#include <span>

namespace orvane::engine {

class BlockStore;

// One entry of the lowest level: the first key of a data block that holds records, the
// block's number and how many records it holds. Upper levels sum the records below them.
struct IndexLeaf {
    std::span<const std::uint8_t> key;
    int block;
    std::int64_t records;
};

// Writes the tree of the file attached to `store` as `px` (whose header says its entry and
// block sizes) from `leaves`, in chain order: index blocks filled to one below capacity as the
// engines fill them, levels added until one block remains, the root. Only blocks whose bytes
// change are written, so a small edit touches few of them; the file is cut to the blocks
// used. `indexPath` names the file in errors.
void writePrimaryIndex(BlockStore& store, int px, const std::filesystem::path& indexPath, int keySize,
                       std::span<const IndexLeaf> leaves);

} // namespace orvane::engine
