/*
 * Builds the index tree bottom-up in memory and then brings the attached file in line with it. The
 * first pass groups each level's entries into blocks and derives the parent entries, which settles
 * the block numbers. The second pass walks the levels in the same order with the same fill, so it
 * arrives at the same numbers while it lays out the pages. The header and the file's length follow
 * last, from the totals of the first pass.
 */
#include "engine/table/PrimaryIndex.h"

#include "engine/EngineError.h"
#include "engine/format/Format.h"
#include "engine/format/HeaderView.h"
#include "engine/storage/BlockStore.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace orvane::engine {

namespace hdr = format::header;
namespace blk = format::block;

void writePrimaryIndex(BlockStore& store, int px, const std::filesystem::path& indexPath, int keySize,
                       std::span<const IndexLeaf> leaves)
{
    const format::HeaderView h({store.page(px, 0), hdr::FixedPartSize});
    const int entrySize = h.recordSize();
    const int headerSize = h.headerSize();
    const int blockSize = h.blockSize();
    const int oldBlocks = h.totalBlocks();
    if (entrySize != keySize + format::index::TrailerSize)
        throw EngineError(ErrorKind::Damaged, indexPath.string() + ": Indexeinträge passen nicht zum Schlüssel der Tabelle");
    // At least two entries go into a block, since with one a level would be as long as the one
    // below it and the loop would not end.
    const auto fill = static_cast<std::size_t>(std::max(2, blk::capacity(blockSize, entrySize) - 1));

    // The entries of each level, leaves first; index blocks are numbered in that order.
    std::vector<std::vector<IndexLeaf>> levels(1, std::vector<IndexLeaf>(leaves.begin(), leaves.end()));
    int blocks = 0;
    std::int64_t entries = 0;
    // With fill 4, ten leaves give blocks 1 to 3, and their three parent entries fit into block 4,
    // the root. That makes two levels and 13 entries in all.
    while (!levels.back().empty()) {
        const std::vector<IndexLeaf>& level = levels.back();
        entries += static_cast<std::int64_t>(level.size());
        std::vector<IndexLeaf> parents;
        for (std::size_t i = 0; i < level.size(); i += fill) {
            std::int64_t sum = 0;
            for (std::size_t j = i; j < std::min(level.size(), i + fill); ++j)
                sum += level[j].records;
            parents.push_back({level[i].key, ++blocks, sum});
        }
        // A single parent means this level fits into one block, which is the root; the entry
        // describing it is not stored.
        if (parents.size() == 1)
            break;
        // `level` refers into `levels`, which may reallocate here, so it must not be used after
        // this line.
        levels.push_back(std::move(parents));
    }
    // Checked before the first page is modified, so an index that is too large leaves the file as
    // it was.
    if (blocks > blk::MaxNumber)
        throw EngineError(ErrorKind::InvalidValue, indexPath.string() + ": der Index wird zu groß");
    if (levels.back().empty())
        levels.pop_back();

    std::vector<std::uint8_t> page(static_cast<std::size_t>(blockSize));
    int number = 0;
    for (const std::vector<IndexLeaf>& level : levels) {
        for (std::size_t i = 0; i < level.size(); i += fill) {
            const std::size_t n = std::min(level.size() - i, fill);
            ++number;
            std::fill(page.begin(), page.end(), std::uint8_t{0});
            // The chain runs through all levels, from the first leaf block to the root, with 0 at
            // both ends.
            format::put2(page.data() + blk::Next, static_cast<unsigned>(number < blocks ? number + 1 : 0));
            format::put2(page.data() + blk::Prev, static_cast<unsigned>(number - 1));
            format::put2(page.data() + blk::AddDataSize, static_cast<std::uint16_t>(blk::addDataSizeFor(static_cast<int>(n), entrySize)));
            for (std::size_t j = 0; j < n; ++j) {
                const IndexLeaf& e = level[i + j];
                std::uint8_t* out = page.data() + blk::HeaderSize + j * static_cast<std::size_t>(entrySize);
                std::memcpy(out, e.key.data(), static_cast<std::size_t>(keySize));
                format::index::putFlipped2(out + keySize, e.block);
                format::index::putFlipped2(out + keySize + 2, e.records);
                format::index::putFlipped2(out + keySize + 4, 0);
            }
            // The comparison with oldBlocks comes first, so no old content is asked for beyond the
            // blocks the header counted.
            if (number > oldBlocks || std::memcmp(store.page(px, number), page.data(), page.size()) != 0)
                std::memcpy(store.modify(px, number), page.data(), page.size());
        }
    }

    // The header's fields all lie in its fixed part; it is written only when one of them changes.
    std::vector<std::uint8_t> fixed(store.page(px, 0), store.page(px, 0) + hdr::FixedPartSize);
    format::HeaderBytes head(fixed);
    // The maximum follows the new count only if it equalled the old one; a differing value is
    // kept.
    if (head.maxBlocks() == oldBlocks)
        head.setMaxBlocks(blocks);
    head.setUsedBlocks(blocks);
    head.setTotalBlocks(blocks);
    head.setFirstBlock(blocks > 0 ? 1 : 0);
    head.setLastBlock(blocks);
    head.setFirstFreeBlock(0);
    // An empty tree has first and last block 0, yet its root field is 1.
    head.setIndexRoot(blocks > 0 ? blocks : 1);
    head.setRecords(static_cast<std::uint32_t>(entries));
    head.setIndexLevels(static_cast<int>(levels.size()));
    if (!std::equal(fixed.begin(), fixed.end(), store.page(px, 0)))
        std::memcpy(store.modify(px, 0), fixed.data(), fixed.size());
    // The offset of the block after the last one is where the file has to end.
    if (store.size(px) != blk::offset(headerSize, blockSize, blocks + 1))
        store.truncate(px, blk::offset(headerSize, blockSize, blocks + 1));
}

} // namespace orvane::engine
