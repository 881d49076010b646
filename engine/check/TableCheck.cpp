/*
 * Walks the blocks of a table, its .MB, its index tree and its secondary indexes, and turns what
 * does not fit together into German problem and note lines in one shared CheckReport. checkTable
 * opens the table and holds a snapshot, then checkWithSecondaryIndexes runs a TableChecker over
 * the data blocks. That one pass checks keys and BLOB references, collects the first and last key
 * of each block for the later tree comparison, and hands each record to the index matchers. A
 * second TableChecker per index then feeds the index entries to the same matcher. The order
 * matters: table records first, index entries next, and the matcher's result last.
 */
#include "engine/check/TableCheck.h"

#include "engine/table/BlobFile.h"
#include "engine/storage/BlockStore.h"
#include "engine/storage/Journal.h"
#include "engine/storage/Cipher.h"
#include "engine/EngineError.h"
#include "engine/storage/File.h"
#include "engine/format/Collation.h"
#include "engine/format/Format.h"
#include "engine/format/HeaderView.h"
#include "engine/table/SecondaryIndex.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>

namespace orvane::engine {
namespace {

namespace hdr = format::header;
namespace blk = format::block;
namespace mb = format::mb;
using format::get2;
using format::get4;
using Bytes = std::vector<std::uint8_t>;

std::string str(std::uint64_t v) { return std::to_string(v); }

std::string hex(std::uint64_t v)
{
    // "0x", at most 16 digits for 64 bits and the closing zero make 19 characters, so 24 are
    // enough. 4096 comes out as "0x1000".
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(v));
    return text;
}

// Where the lines of one file go; companions' lines start with their file name.
class Lines {
public:
    // Keeps a reference to the report, so several Lines with different prefixes can write into the
    // same one; the report must outlive them all.
    Lines(CheckReport& report, std::string prefix) : report_(report), prefix_(std::move(prefix)) {}
    void problem(const std::string& text) { report_.problems.push_back(prefix_ + text); }
    void note(const std::string& text) { report_.notes.push_back(prefix_ + text); }

private:
    CheckReport& report_;
    std::string prefix_;
};

std::string fileName(const std::filesystem::path& path) { return path.filename().string(); }

// A file of numbered blocks behind a header, as a .DB and a .PX are, with the header fields
// both kinds share.
struct BlockFile {
    // Only a reference: the File must stay open as long as this view of it is used.
    const File& file;
    int headerSize{}, blockSize{}, recordSize{};
    int totalBlocks{}, usedBlocks{}, firstBlock{}, lastBlock{}, maxBlocks{}, firstFree{};
    std::uint32_t records{};
    // The decryption key of the blocks; 0 means they are stored in the clear.
    std::uint32_t checksum{};

    // The key is passed separately from the header view because the two kinds of file get it from
    // different places: the table from its TableHeader, the tree from its own header.
    BlockFile(const File& f, const format::HeaderView& h, std::uint32_t key)
        : file(f), headerSize(h.headerSize()), blockSize(h.blockSize()), recordSize(h.recordSize()),
          totalBlocks(h.totalBlocks()), usedBlocks(h.usedBlocks()), firstBlock(h.firstBlock()),
          lastBlock(h.lastBlock()), maxBlocks(h.maxBlocks()), firstFree(h.firstFreeBlock()), records(h.records()),
          checksum(key)
    {
    }

    int capacity() const { return blk::capacity(blockSize, recordSize); }

    // Block `number` whole and decrypted; bytes past the end of the file read as zeros.
    Bytes read(int number) const
    {
        Bytes data(static_cast<std::size_t>(blockSize));
        file.readAt(blk::offset(headerSize, blockSize, number), data.data(), data.size());
        // The block number goes into the decryption along with the key, so a block can only be
        // decrypted under the number it has in the file.
        if (checksum != 0)
            cipher::decryptDataBlock(data, checksum, number);
        return data;
    }

    // Records the block's addDataSize stands for, or nullopt for a value no block can hold.
    std::optional<int> recordsIn(const Bytes& block) const
    {
        // The field is taken as signed: a stored 0xFFE2 has to arrive as −30, not as 65506.
        // Callers must tell nullopt (invalid) from 0 (a valid empty block).
        return blk::recordsIn(static_cast<std::int16_t>(get2(block.data() + blk::AddDataSize)), recordSize, capacity());
    }
};

// Every block starts Unseen and gets at most one other state, which is how cycles, blocks both
// used and free, and orphaned blocks are all recognised.
enum class BlockState : std::uint8_t { Unseen, InChain, Free };

// "Blöcke 4–7" or "Block 4".
std::string blockRange(int first, int last)
{
    return first == last ? "Block " + str(first) : "Blöcke " + str(first) + "–" + str(last);
}

// Checks a file's geometry, its block chain and its free list, and calls `visit` with every
// block of the chain in chain order and the records it holds. Returns the state of every block.
std::vector<BlockState> checkBlocks(const BlockFile& f, Lines& out,
                                    const std::function<void(int number, const Bytes& block, int records)>& visit)
{
    const std::uint64_t size = f.file.size();
    // The offset of the block after the last one is the length the file should have. With a header
    // of 2048 bytes and three blocks of 4096 that is 14336: a file of 14000 bytes gets a note
    // about 336 bytes, one of 10240 lacks a whole block and is a problem.
    const std::uint64_t expected = blk::offset(f.headerSize, f.blockSize, f.totalBlocks + 1);
    // Real tables end inside their last block now and then; only more than that is damage.
    if (size < expected && f.totalBlocks > 0 && expected - size < static_cast<std::uint64_t>(f.blockSize))
        out.note("letzter Block um " + str(expected - size) + " Bytes gekürzt");
    else if (size != expected)
        out.problem("Datei ist " + str(size) + " Bytes lang statt " + str(expected) + " (" + str(f.totalBlocks) + " Blöcke)");
    if (f.maxBlocks != f.totalBlocks)
        out.problem("Kopf: Blockobergrenze " + str(f.maxBlocks) + " statt " + str(f.totalBlocks));

    // One element more than there are blocks, so that block numbers index it directly. Element 0
    // stands for no block, as 0 ends both lists.
    std::vector<BlockState> state(static_cast<std::size_t>(f.totalBlocks) + 1, BlockState::Unseen);
    // previous starts at 0 because the first block must point back to 0. It also stays 0 for an
    // empty chain, for which the header must then name 0 as its last block.
    int chainLength = 0, previous = 0, firstEmpty = 0;
    std::uint64_t records = 0;
    for (int number = f.firstBlock; number != 0;) {
        // This test has to come before the number is used as an index into state.
        if (number > f.totalBlocks) {
            out.problem("Kette: Block " + str(number) + " liegt hinter den " + str(f.totalBlocks) + " Blöcken der Datei");
            break;
        }
        // Ends the walk on a damaged chain: 1→2→3→2 stops at the second visit to block 2, with a
        // chain length of 3 and block 3 as its end. Since each block is entered once, the loop
        // takes at most totalBlocks steps.
        if (state[static_cast<std::size_t>(number)] != BlockState::Unseen) {
            out.problem("Kette: Zyklus bei Block " + str(number));
            break;
        }
        state[static_cast<std::size_t>(number)] = BlockState::InChain;
        ++chainLength;
        const Bytes block = f.read(number);
        const int back = get2(block.data() + blk::Prev);
        // Only the forward links steer the walk, so a wrong back link costs one line and does not
        // cut the chain short.
        if (back != previous)
            out.problem("Block " + str(number) + ": Rückverweis " + str(back) + " statt " + str(previous));
        const std::optional<int> count = f.recordsIn(block);
        // A block with an invalid fill value counts as holding no records, but its forward link is
        // still followed, so the blocks behind it are checked too.
        if (!count) {
            out.problem("Block " + str(number) + ": ungültige Belegung " +
                        str(static_cast<std::int16_t>(get2(block.data() + blk::AddDataSize))));
        } else if (*count == 0) {
            // Whether an empty block is acceptable depends on the length of the chain, which is
            // known only after the loop; until then the first one is remembered.
            firstEmpty = firstEmpty == 0 ? number : firstEmpty;
        } else if (blk::offset(f.headerSize, f.blockSize, number) + blk::HeaderSize +
                       static_cast<std::uint64_t>(*count) * static_cast<std::uint64_t>(f.recordSize) > size) {
            // Only the space the records take up is measured, so a last block cut off within its
            // unused rest does not get here.
            out.problem("Block " + str(number) + ": Sätze reichen über das Dateiende");
        }
        records += count.value_or(0);
        // The block lives only for this step of the loop; a visitor that needs bytes of it later
        // must copy them. Empty and invalid blocks are visited too, with 0 records.
        visit(number, block, count.value_or(0));
        previous = number;
        number = get2(block.data() + blk::Next);
    }
    // A single empty block may stand for a table without records; in a longer chain an empty block
    // is out of place.
    if (firstEmpty != 0 && chainLength > 1)
        out.problem("Block " + str(firstEmpty) + ": leer, aber nicht der einzige Block der Kette");
    // If the walk broke off, previous is the last block it reached, so one break in the chain
    // usually brings further lines here and in the two counts below.
    if (f.lastBlock != previous)
        out.problem("Kopf: letzter Block " + str(f.lastBlock) + ", die Kette endet bei Block " + str(previous));
    if (f.usedBlocks != chainLength)
        out.problem("Kopf: " + str(f.usedBlocks) + " Blöcke in Gebrauch eingetragen, die Kette hat " + str(chainLength));
    if (f.records != records)
        out.problem("Kopf: " + str(f.records) + " Sätze eingetragen, die Kette hat " + str(records));

    // Runs after the chain walk, because a block in both lists is recognised by the InChain state
    // set there. Back links are not looked at in this list.
    for (int number = f.firstFree; number != 0;) {
        if (number > f.totalBlocks) {
            out.problem("Freiliste: Block " + str(number) + " liegt hinter den " + str(f.totalBlocks) + " Blöcken der Datei");
            break;
        }
        BlockState& s = state[static_cast<std::size_t>(number)];
        // Going on from here would follow the links of the data chain and report its blocks one
        // after another, so the walk stops at the first overlap.
        if (s == BlockState::InChain) {
            out.problem("Block " + str(number) + " ist frei und zugleich in der Kette");
            break;
        }
        if (s == BlockState::Free) {
            out.problem("Freiliste: Zyklus bei Block " + str(number));
            break;
        }
        s = BlockState::Free;
        // The temporary block lives until the end of this statement, long enough for the link to
        // be read from it.
        number = get2(f.read(number).data() + blk::Next);
    }

    for (int number = 1; number <= f.totalBlocks; ++number) {
        if (state[static_cast<std::size_t>(number)] != BlockState::Unseen)
            continue;
        // Joins neighbouring blocks into one line: if 4 to 7 are unseen, last runs to 7, "Blöcke
        // 4–7" is reported and the outer loop goes on at 8. Blocks behind a break in either list
        // also turn up here.
        int last = number;
        while (last < f.totalBlocks && state[static_cast<std::size_t>(last) + 1] == BlockState::Unseen)
            ++last;
        out.problem(blockRange(number, last) + (number == last ? " ist" : " sind") + " weder in der Kette noch frei");
        number = last;
    }
    // The states go back to the caller so that checkIndex can compare the tree with the chain of
    // its file.
    return state;
}

// ---- .MB --------------------------------------------------------------------------------------

// The .MB's blocks, every BLOB reference of the table against them, and its free-space hints.
class BlobCheck {
public:
    // Problems of a record's reference go to table_ without a prefix, those of the .MB itself to
    // out_ under its file name. The walk at the end fills blocks_, which reference() needs, so the
    // object is ready for use once constructed.
    BlobCheck(const std::filesystem::path& table, std::uint32_t checksum, CheckReport& report)
        : path_(format::companionPath(table, ".MB")), table_(report, ""), out_(report, fileName(path_) + ": ")
    {
        if (!format::companionExists(table, ".MB"))
            return;
        // Read through a block store of its own: nothing is ever changed through it.
        auto store = std::make_shared<BlockStore>(table, checksum);
        const int id = store->attach({path_, static_cast<int>(format::mb::Unit), static_cast<int>(format::mb::Unit),
                                      BlockStore::Cipher::BlobChunks});
        // The size must be taken before the store is moved into the BlobFile in the next line.
        size_ = store->size(id);
        file_.emplace(std::move(store), id);
        walk();
    }

    // Checks the BLOB of `field` in a record; `where` names the record.
    void reference(const std::string& where, const Field& field, const std::uint8_t* record)
    {
        // Pointer, length and modification number sit in the last bytes of the field, behind the
        // part of the BLOB kept in the record.
        const std::uint8_t* tail = record + field.offset + field.size - format::blobtail::Size;
        const BlobInfo info{get4(tail + format::blobtail::Pointer), get4(tail + format::blobtail::Length),
                            get2(tail + format::blobtail::Mod)};
        // How many bytes of the stated length can do without the .MB. For a plain BLOB with a
        // leader of 10 bytes, length 10 ends here and length 11 needs a block in the .MB. A
        // graphic's length also counts its prefix, so that is added.
        const std::uint64_t leader = static_cast<std::uint64_t>(field.blobLeaderSize()) +
                                     (field.type == FieldType::Graphic ? format::prefix::Size : 0);
        if (info.length <= leader)
            return; // blank, or kept in the record
        const std::string who = where + ", Feld \"" + field.name + "\"";
        if (!file_) {
            if (!missingReported_)
                table_.problem(who + ": BLOB liegt in der " + fileName(path_) + ", die fehlt");
            // A missing .MB would otherwise bring a line for each BLOB of the table; only the
            // first one is reported.
            missingReported_ = true;
            return;
        }
        try {
            // Called only to test the reference; its exception is turned into a line so that one
            // bad BLOB does not end the check.
            file_->resolve(info, field.name);
        } catch (const EngineError& e) {
            table_.problem(where + ", " + e.what());
            return;
        }
        // The pointer packs a block offset and a slot: 0x00013005 is slot 5 of the block at
        // 0x13000.
        const std::uint64_t offset = info.pointer & 0xFFFFFF00u;
        const unsigned slot = info.pointer & 0xFFu;
        const auto block = blocks_.find(offset);
        // The offset must be the start of a block that walk() met, not merely a place within the
        // file.
        if (block == blocks_.end()) {
            table_.problem(who + ": BLOB-Verweis " + hex(offset) + " trifft keinen Blockanfang der " + fileName(path_));
            return;
        }
        // emplace leaves an existing entry alone, so owner names the first field that claimed this
        // place. The slot is part of the key because several BLOBs may share one sub-allocated
        // block.
        const auto [owner, fresh] = owners_.emplace(std::pair(offset, slot), who);
        if (!fresh)
            table_.problem(who + ": BLOB-Platz " + hex(info.pointer) + " gehört schon " + owner->second);
        // Slot 0xFF marks a reference to a whole block, which is noted in bit 0.
        block->second.referenced.set(slot == 0xFF ? 0 : slot);
    }

    // Space of the .MB that no record refers to. The engines leave such space behind in healthy
    // tables (old copies of rewritten BLOBs), so it is worth a note only.
    void noteLeaks()
    {
        if (!file_)
            return;
        // Gives a true answer only after all records have gone through reference(), which sets the
        // referenced bits.
        for (const auto& [offset, block] : blocks_) {
            if (block.type == mb::SingleBlob && !block.referenced.any())
                out_.note("Block " + hex(offset) + ": belegt, aber kein Satz verweist darauf");
            if (block.type == mb::SubAllocated)
                for (std::size_t slot = 0; slot < mb::Slots; ++slot)
                    if (block.used.test(slot) && !block.referenced.test(slot))
                        out_.note("Block " + hex(offset) + ", Platz " + str(slot) + ": belegt, aber kein Satz verweist darauf");
        }
    }

private:
    struct Block {
        std::uint8_t type{};
        // Length in units of 4096 bytes, at least 1 once walk() has stored the block.
        std::uint64_t units{};
        std::bitset<mb::Slots> used;       // slots in use (sub-allocated blocks)
        std::bitset<mb::Slots> referenced; // slots (or, at 0, the single BLOB) records refer to
    };

    void walk()
    {
        if (size_ % mb::Unit != 0)
            out_.problem("Länge " + str(size_) + " ist kein Vielfaches von 4096");
        if (size_ < mb::Unit) {
            out_.problem("Kopfblock fehlt");
            return;
        }
        Bytes head(mb::Unit);
        file_->read(0, head.data(), head.size());
        if (head[mb::Type] != mb::HeaderBlock || get2(head.data() + mb::Units) != 1)
            out_.problem("Kopfblock: Typ " + str(head[mb::Type]) + ", Länge " + str(get2(head.data() + mb::Units)));

        // Rounds down to full units: of a file of 10000 bytes, 8192 are walked, so no block start
        // is looked for in the incomplete rest.
        const std::uint64_t whole = size_ - size_ % mb::Unit;
        for (std::uint64_t offset = mb::Unit; offset < whole;) {
            // Only the start of the block is read, up to the end of the slot table. That suffices
            // for all block types, as the BLOB contents are not examined here.
            std::array<std::uint8_t, mb::SlotTable + mb::SlotSize * mb::Slots> b{};
            file_->read(offset, b.data(), b.size());
            Block block;
            block.type = b[mb::Type];
            block.units = get2(b.data() + mb::Units);
            const std::string name = "Block " + hex(offset);
            // A length of 0 would keep the loop at the same offset forever, so the block is taken
            // as one unit long and the walk goes on behind it.
            if (block.units == 0) {
                out_.problem(name + ": Länge 0");
                block.units = 1;
            }
            // Such a block is still recorded below, and its length then carries the offset past
            // the end and finishes the loop.
            if (offset + block.units * mb::Unit > whole)
                out_.problem(name + ": reicht über das Dateiende");
            if (block.type == mb::SingleBlob) {
                if (mb::SingleHeaderSize + get4(b.data() + mb::SingleLength) > block.units * mb::Unit)
                    out_.problem(name + ": BLOB länger als sein Block");
            } else if (block.type == mb::SubAllocated) {
                if (block.units != 1)
                    out_.problem(name + ": Teilblock mit Länge " + str(block.units));
                // Fills block.used, so it must run before the block is copied into the map.
                checkSlots(name, b.data(), block);
            } else if (block.type != mb::FreeBlock) {
                out_.problem(name + ": unbekannter Blocktyp " + str(block.type));
            }
            blocks_.emplace(offset, block);
            offset += block.units * mb::Unit;
        }
        // The hints are looked up in blocks_, so they can be judged only when the whole file has
        // been walked.
        checkHints(head);
    }

    void checkSlots(const std::string& name, const std::uint8_t* b, Block& block)
    {
        // One bit for each chunk already claimed by an earlier slot of this block.
        std::bitset<mb::ChunksPerBlock> taken;
        for (int i = 0; i < mb::Slots; ++i) {
            const std::uint8_t* slot = b + mb::SlotTable + mb::SlotSize * static_cast<std::size_t>(i);
            const unsigned start = slot[mb::SlotStart], chunks = slot[mb::SlotChunks], last = slot[mb::SlotLastBytes];
            // A start of 0 marks an unused slot.
            if (start == 0)
                continue;
            // Set before the slot is validated, so an invalid slot still counts as in use when
            // noteLeaks() looks for unreferenced space.
            block.used.set(static_cast<std::size_t>(i));
            const std::string where = name + ", Platz " + str(static_cast<unsigned>(i));
            // Besides judging the slot, these limits keep the loop below inside the bitset, whose
            // test and set throw on an index past its end.
            if (start < mb::FirstDataChunk || chunks == 0 || start + chunks > mb::ChunksPerBlock || last == 0 || last > mb::ChunkBytes) {
                out_.problem(where + ": ungültig (Anfang " + str(start) + ", " + str(chunks) + " Stücke, " + str(last) + " Bytes im letzten)");
                continue;
            }
            // A slot starting at chunk 30 with 2 chunks claims 30 and 31; another one starting at
            // 31 overlaps it. One line per slot is enough, so the loop stops at the first shared
            // chunk.
            for (unsigned c = start; c < start + chunks; ++c) {
                if (taken.test(c)) {
                    out_.problem(where + ": überlappt einen anderen Platz");
                    break;
                }
                taken.set(c);
            }
        }
    }

    // A hint names a block of the kind it describes: tag 2 a sub-allocated block, tag 3 free space.
    void checkHints(const Bytes& head)
    {
        // The list ends at the first tag of 0 or where no full hint fits into the header block.
        // The length is tested before the tag is read.
        for (std::size_t at = mb::FreeHints; at + mb::FreeHintSize <= head.size() && head[at] != 0; at += mb::FreeHintSize) {
            const std::uint8_t tag = head[at];
            // Three bytes, low one first, count in steps of 256: 30 01 00 in hex is 0x130 and
            // gives offset 0x13000.
            const std::uint64_t offset = (head[at + 1] | head[at + 2] << 8 | static_cast<std::uint64_t>(head[at + 3]) << 16) * 256;
            const std::string hint = "Kopf: Hinweis " + str(tag) + " auf " + hex(offset);
            if (tag == 2) {
                // This kind of hint must name the exact start of the block.
                const auto block = blocks_.find(offset);
                if (block == blocks_.end() || block->second.type != mb::SubAllocated)
                    out_.problem(hint + " nennt keinen Teilblock");
            } else if (tag == 3) {
                // A free-space hint may point inside a free block. upper_bound gives the first
                // block behind the offset, so the one before it is the candidate: a free block at
                // 0x3000 of 4 units ends at 0x7000 and covers a hint to 0x5000. The test against
                // begin() keeps the step back legal.
                auto block = blocks_.upper_bound(offset);
                const bool inFree = block != blocks_.begin() && (--block)->second.type == mb::FreeBlock &&
                                    offset < block->first + block->second.units * mb::Unit;
                if (!inFree)
                    out_.problem(hint + " nennt keinen freien Block");
            }
        }
    }

    // Must stay declared before out_, whose prefix is built from it in the constructor.
    std::filesystem::path path_;
    Lines table_, out_;
    std::optional<BlobFile> file_;
    std::uint64_t size_ = 0;
    // By offset; checkHints() depends on the order.
    std::map<std::uint64_t, Block> blocks_;
    // For each block offset and slot, the record and field that referred to it first, as text for
    // the line about a second claim.
    std::map<std::pair<std::uint64_t, unsigned>, std::string> owners_;
    bool missingReported_ = false;
};

// ---- .DB and .PX ------------------------------------------------------------------------------

// A data block of the chain that holds records, with its lowest and highest key.
struct DataBlock {
    int number;
    int records;
    // Copies, since the block they come from is gone when the tree is compared.
    Bytes firstKey, lastKey;
};

struct IndexEntry {
    Bytes key;
    int block;
    // Number of records below this entry, modulo 65536.
    std::uint16_t count;
};

// Flipped 16-bit words follow the key in .PX entries.
// Index counts are compared modulo 65536, so they are taken unsigned.
std::uint16_t flipped16(const std::uint8_t* p) { return static_cast<std::uint16_t>(format::index::getFlipped2(p)); }

// A table, or the data file of a secondary index, with the tree beside it.
class TableChecker {
public:
    using RecordVisitor = std::function<void(std::span<const std::uint8_t> record, const RecordPlace& place)>;

    // `prefix` starts the lines about the file itself; `visitor` sees every record in chain order.
    TableChecker(const std::filesystem::path& path, const TableHeader& header, CheckReport& report, const std::string& prefix = "",
                 RecordVisitor visitor = {})
        : path_(path), h_(header), report_(report), out_(report, prefix), visitor_(std::move(visitor)),
          keyOrder_({h_.fields.begin(), h_.fields.begin() + h_.keyFields}, Collation::of(h_)),
          // A secondary index's order may run backwards in a field: its matching judges it.
          judgeOrder_(!format::isIndexData(h_.fileType))
    {
        // The key is the start of the record, as long as the key fields together: with fields of 4
        // and 10 bytes, the first 14 bytes. For a table without key fields this stays 0 and turns
        // off the key and tree checks.
        for (int i = 0; i < h_.keyFields; ++i)
            keyBytes_ += h_.fields[static_cast<std::size_t>(i)].size;
    }

    void run()
    {
        const File db = File::open(path_);
        Bytes raw(hdr::FixedPartSize);
        db.readAt(0, raw.data(), raw.size());
        const format::HeaderView head(raw);
        // Kept for checkCounter(), which compares it with the counter of the tree file.
        changeCount_ = head.headerChangeCount();
        if (format::isKeyed(h_.fileType) && h_.keyFields == 0)
            out_.problem("Kopf: Tabelle mit Schlüssel, aber ohne Schlüsselfelder");
        if (h_.fileType == format::UnkeyedTable && h_.keyFields != 0)
            out_.problem("Kopf: Tabelle ohne Schlüssel, aber mit " + str(h_.keyFields) + " Schlüsselfeldern");

        // The .MB is walked here, before the data blocks, because the visitor below checks each
        // BLOB reference against the blocks found.
        const bool hasBlobs = std::any_of(h_.fields.begin(), h_.fields.end(), [](const Field& f) { return f.isBlob(); });
        std::optional<BlobCheck> blobs;
        if (hasBlobs)
            blobs.emplace(path_, h_.checksum, report_);

        const BlockFile f(db, head, h_.checksum);
        // Counts from 0 across all blocks, while the lines name records from 1.
        std::int64_t position = 0;
        checkBlocks(f, out_, [&](int number, const Bytes& block, int records) {
            for (int i = 0; i < records; ++i, ++position) {
                const std::uint8_t* record = block.data() + blk::HeaderSize + static_cast<std::size_t>(i) * static_cast<std::size_t>(h_.recordSize);
                const std::string where = "Satz " + str(static_cast<std::uint64_t>(position + 1)) + " (Block " + str(number) + ")";
                // The previous key is carried over from block to block, so the first record of a
                // block is also compared with the last one of the block before.
                if (keyBytes_ > 0)
                    checkKeyOrder(where, Bytes(record, record + keyBytes_));
                if (blobs)
                    for (const Field& field : h_.fields)
                        if (field.isBlob())
                            blobs->reference(where, field, record);
                // The span points into the current block and is valid only during the call.
                if (visitor_)
                    visitor_(std::span(record, static_cast<std::size_t>(h_.recordSize)), RecordPlace{position, number, i});
            }
            // Empty blocks are left out, because the leaf entries of the tree are compared with
            // the blocks that hold records.
            if (records > 0 && keyBytes_ > 0) {
                const std::uint8_t* last = block.data() + blk::HeaderSize + static_cast<std::size_t>(records - 1) * static_cast<std::size_t>(h_.recordSize);
                data_.push_back({number, records, Bytes(block.data() + blk::HeaderSize, block.data() + blk::HeaderSize + keyBytes_),
                                 Bytes(last, last + keyBytes_)});
            }
        });
        // Only now have all references been seen.
        if (blobs)
            blobs->noteLeaks();
        // Comes after the chain walk, which has filled data_ with what the leaves must match.
        if (format::isKeyed(h_.fileType) && keyBytes_ > 0 && std::filesystem::exists(format::treePath(path_)))
            checkIndex(format::treePath(path_));
    }

private:
    void checkKeyOrder(const std::string& where, Bytes key)
    {
        // Keys whose order the sort order leaves open are not judged.
        if (judgeOrder_ && !previousKey_.empty() && keyOrder_.compare(previousKey_, key) >= 0)
            out_.problem(where + ": Schlüssel nicht größer als der des vorigen Satzes");
        // The current key becomes the measure even if it was out of order. In 5, 9, 3, 4 only the
        // 3 is reported, as 4 is again greater than its predecessor. Equal keys are reported as
        // well.
        previousKey_ = std::move(key);
    }

    // The .PX: its header against the table's, its own chain, and the tree against the data blocks.
    void checkIndex(const std::filesystem::path& pxPath)
    {
        Lines px(report_, fileName(pxPath) + ": ");
        const File file = File::open(pxPath);
        namespace d = hdr::descriptor;
        // Room for the fixed header and one descriptor per key field of the table. The size
        // follows the table's header, not the tree's, so the descriptor loop below stays within
        // raw whatever the tree file claims.
        const std::size_t descriptors = hdr::FixedPartSize + d::Bytes * static_cast<std::size_t>(h_.keyFields);
        Bytes raw(descriptors);
        if (file.readAt(0, raw.data(), raw.size()) < raw.size()) {
            px.problem("Dateikopf unvollständig");
            return;
        }
        const format::HeaderView head(raw);
        // Block size, header size and entry length are checked before a BlockFile is built on
        // them; a file that fails here is not read further.
        const int kib = head.blockSizeKiB();
        if (head.fileType() != format::treeTypeOf(h_.fileType) || kib < 1 || kib > 32 ||
            static_cast<std::size_t>(head.headerSize()) < descriptors || head.recordSize() == 0) {
            px.problem(format::isIndexData(h_.fileType) ? "keine Baumdatei eines Sekundärindex" : "keine Primärindexdatei");
            return;
        }
        // Entries are cut into key and trailer by the table's key length. With another entry
        // length each cut would fall in the wrong place, so the tree is not walked.
        if (head.recordSize() != keyBytes_ + format::index::TrailerSize) {
            px.problem("Kopf: Eintragslänge " + str(head.recordSize()) + " statt " + str(keyBytes_ + format::index::TrailerSize));
            return;
        }
        if (head.numFields() != h_.keyFields)
            px.problem("Kopf: " + str(head.numFields()) + " Felder statt " + str(h_.keyFields) + " Schlüsselfeldern");
        for (int i = 0; i < h_.keyFields; ++i) {
            const Field& f = h_.fields[static_cast<std::size_t>(i)];
            const std::uint8_t* descriptor = raw.data() + hdr::FixedPartSize + d::Bytes * static_cast<std::size_t>(i);
            if (descriptor[d::Type] != static_cast<std::uint8_t>(f.type) || descriptor[d::Size] != f.descriptorSize)
                px.problem("Kopf: Feld " + str(static_cast<unsigned>(i + 1)) + " passt nicht zum Schlüsselfeld \"" + f.name + "\"");
        }
        // The sort order is the one in the tree's own header, as the expected counter is
        // calculated from it.
        checkCounter(px, head.indexChangeCount(), head.sortOrder());

        const BlockFile f(file, head, head.encryption1());
        // Chain and free list are checked on their own first; the entries are read later along the
        // tree, so the visitor has nothing to do.
        const std::vector<BlockState> state = checkBlocks(f, px, [](int, const Bytes&, int) {});
        const int levels = head.indexLevels();
        // A tree without levels has no root to start from, which fits only a table whose blocks
        // hold no records.
        if (levels == 0) {
            if (!data_.empty())
                px.problem("Index ohne Ebenen, die Tabelle hat aber " + str(data_.size()) + " Blöcke mit Sätzen");
            return;
        }
        TreeWalk walk{*this, f, px, state, std::vector<bool>(state.size(), false), {}};
        walk.subtree(head.indexRoot(), levels);
        // Blocks below a subtree that was given up are not marked as seen, so they appear here in
        // addition to the line about its cause.
        for (std::size_t number = 1; number < state.size(); ++number)
            if (state[number] == BlockState::InChain && !walk.seen[number])
                px.problem("Block " + str(number) + " ist in der Kette, aber nicht im Indexbaum");
        compareLeaves(px, walk.leaves);
    }

    void checkCounter(Lines& px, int indexCount, int sortOrder) const
    {
        // The tree's counter is tied to the table's, so a difference shows that the two headers do
        // not belong to the same state.
        const int expected = format::index::changeCount(changeCount_, sortOrder);
        if (indexCount != expected)
            px.problem("Kopf: Änderungszähler " + str(static_cast<unsigned>(indexCount)) + " passt nicht zu " + str(static_cast<unsigned>(expected)) +
                       " der Tabelle");
    }

    struct TreeWalk {
        const TableChecker& table;
        const BlockFile& px;
        Lines& out;
        const std::vector<BlockState>& state;
        // Indexed by block number like state; keeps each block from being walked twice.
        std::vector<bool> seen;
        // Collected from left to right across the whole tree, the order in which compareLeaves()
        // expects the data blocks.
        std::vector<IndexEntry> leaves;

        struct Summary {
            // What the entry in the block above has to say about this one: its first key and the
            // sum of its counts.
            Bytes firstKey;
            std::uint16_t count;
        };

        // Checks the index block `number` at `level` and everything below it.
        std::optional<Summary> subtree(int number, int level)
        {
            const std::string name = "Block " + str(number) + " (Ebene " + str(level) + ")";
            // The range test comes first, as an entry may hold a number beyond the states. nullopt
            // tells the caller that the fault has been reported and there is nothing to compare.
            if (number < 1 || static_cast<std::size_t>(number) >= state.size() || state[static_cast<std::size_t>(number)] != BlockState::InChain) {
                out.problem(name + ": nicht in der Kette der Indexblöcke");
                return std::nullopt;
            }
            // Two entries leading to the same block, or one leading back up, end here instead of
            // being followed again.
            if (seen[static_cast<std::size_t>(number)]) {
                out.problem(name + ": kommt im Indexbaum mehrfach vor");
                return std::nullopt;
            }
            seen[static_cast<std::size_t>(number)] = true;
            const Bytes block = px.read(number);
            const int count = px.recordsIn(block).value_or(0);
            if (count == 0) {
                out.problem(name + ": ohne Einträge");
                return std::nullopt;
            }
            const std::size_t keyBytes = static_cast<std::size_t>(table.keyBytes_);
            // Wraps at 65536 just as the stored counts do: leaves of 40000 and 30000 records add
            // up to 4464, and an entry above them must show 4464.
            std::uint16_t sum = 0;
            Bytes firstKey;
            for (int i = 0; i < count; ++i) {
                const std::uint8_t* e = block.data() + blk::HeaderSize + static_cast<std::size_t>(i) * static_cast<std::size_t>(px.recordSize);
                IndexEntry entry{Bytes(e, e + keyBytes), flipped16(e + keyBytes), flipped16(e + keyBytes + 2)};
                if (i == 0)
                    firstKey = entry.key;
                // Adds what the entry states, not what was found below it, so a wrong or
                // unreadable child is reported once and does not make the levels above look wrong.
                sum = static_cast<std::uint16_t>(sum + entry.count);
                // On the lowest level the block number belongs to the table, not to the tree, so
                // it is kept for compareLeaves() and not followed.
                if (level == 1) {
                    leaves.push_back(std::move(entry));
                    continue;
                }
                const std::optional<Summary> child = subtree(entry.block, level - 1);
                if (!child)
                    continue;
                const std::string where = name + ", Eintrag " + str(static_cast<unsigned>(i + 1));
                // Both values are compared with the child's own entries, so each level is measured
                // against the one directly below it.
                if (child->count != entry.count)
                    out.problem(where + ": Anzahl " + str(entry.count) + " statt " + str(child->count) + " aus Block " + str(entry.block));
                if (child->firstKey != entry.key)
                    out.problem(where + ": Schlüssel ist nicht der erste von Block " + str(entry.block));
            }
            return Summary{std::move(firstKey), sum};
        }
    };

    // The leaf entries name the data blocks with records in chain order, with their counts and keys.
    void compareLeaves(Lines& px, const std::vector<IndexEntry>& leaves) const
    {
        if (leaves.size() != data_.size())
            px.problem(str(leaves.size()) + " Einträge der untersten Ebene für " + str(data_.size()) + " Datenblöcke mit Sätzen");
        // With unequal numbers the common beginning is still compared, which shows where the two
        // lists part.
        for (std::size_t i = 0; i < std::min(leaves.size(), data_.size()); ++i) {
            const IndexEntry& leaf = leaves[i];
            const DataBlock& data = data_[i];
            const std::string where = "Eintrag " + str(i + 1) + " der untersten Ebene";
            if (leaf.block != data.number) {
                px.problem(where + ": Block " + str(leaf.block) + " statt " + str(data.number));
                return; // the rest would only repeat the shift
            }
            // The record count is cut to 16 bits to match the form of the stored count.
            if (leaf.count != static_cast<std::uint16_t>(data.records))
                px.problem(where + ": Anzahl " + str(leaf.count) + " statt " + str(data.records) + " Sätze in Block " + str(data.number));
            // The first key, or one that still separates the block from its predecessor.
            const bool bound = judgeOrder_ && keyOrder_.compare(leaf.key, data.firstKey) <= 0 && (i == 0 || keyOrder_.compare(data_[i - 1].lastKey, leaf.key) < 0);
            // If the previous block ends with key 20 and this one starts with 30, a leaf key of 30
            // or 25 leads searches to the right block, while 20 or 31 does not. Where order is not
            // judged, only the exact first key is accepted.
            if (leaf.key != data.firstKey && !bound)
                px.problem(where + ": Schlüssel passt nicht zu den Sätzen von Block " + str(data.number));
        }
    }

    std::filesystem::path path_;
    // A reference, so the header must outlive the checker. It is declared before keyOrder_ and
    // judgeOrder_, which are initialised from it.
    const TableHeader& h_;
    CheckReport& report_;
    Lines out_;
    RecordVisitor visitor_;
    KeyOrder keyOrder_;
    bool judgeOrder_;
    int keyBytes_ = 0;
    int changeCount_ = 0;
    // Empty until the first record, which therefore has nothing to be compared with.
    Bytes previousKey_;
    std::vector<DataBlock> data_;
};

// ---- Secondary indexes ---------------------------------------------------------------------------

std::uint8_t dataChangeCount(const std::filesystem::path& file)
{
    // Reads the file's header afresh. The counter is cut to one byte for table and index alike, so
    // the two can be compared directly.
    Bytes fixed(hdr::FixedPartSize);
    File::open(file).readAt(0, fixed.data(), fixed.size());
    return static_cast<std::uint8_t>(format::HeaderView(fixed).dataChangeCount());
}

std::string positions(const std::vector<std::int64_t>& some, std::int64_t all)
{
    std::string text;
    for (std::int64_t p : some)
        text += (text.empty() ? "" : ", ") + str(static_cast<std::uint64_t>(p));
    // The list may be only a sample of the total: 3 and 8 out of five give "3, 8, …".
    return text + (all > static_cast<std::int64_t>(some.size()) ? ", …" : "");
}

// What matching found, as lines about the index's data file. A maintained index that does not
// match is damage; a non-maintained one is merely out of date, which the engines mend by
// rebuilding it when they use it.
void reportMatch(const SecondaryIndex& index, const IndexMatch& match, std::uint8_t tableCount, CheckReport& report)
{
    Lines out(report, fileName(index.dataFile) + ": ");
    // Sends the same finding to problems or notes, depending on whether the index is maintained.
    const auto say = [&](const std::string& text) {
        if (index.maintained)
            out.problem(text);
        else
            out.note("nicht gepflegter Index ist veraltet: " + text);
    };
    // If letter case could not be judged, missing and extra entries may be mere differences in
    // case, so they are not listed. If the entries match all the same, there is nothing to doubt
    // and the second branch finds nothing to say.
    if (!match.foldingJudged && !match.entriesMatch())
        out.note("Einträge nicht beurteilt: Text mit Buchstaben außerhalb von ASCII in einem Index ohne Groß-/Kleinschreibung");
    else {
        if (match.missing > 0)
            say(str(static_cast<std::uint64_t>(match.missing)) + " Sätze der Tabelle ohne Eintrag (Satz " +
                positions(match.missingRecords, match.missing) + ")");
        if (match.extra > 0)
            say(str(static_cast<std::uint64_t>(match.extra)) + " Einträge ohne Satz der Tabelle (Eintrag " +
                positions(match.extraEntries, match.extra) + ")");
    }
    if (match.outOfOrder > 0)
        say("Eintrag " + str(static_cast<std::uint64_t>(match.firstOutOfOrder)) + " steht nicht hinter dem vorigen (" +
            str(static_cast<std::uint64_t>(match.outOfOrder)) + " Einträge außer der Reihe)");
    if (!match.orderJudged)
        out.note("Reihenfolge nicht beurteilt: Text unter Sortierfolge " + hex(static_cast<unsigned>(index.header.sortOrder)));
    // Outdated block hints and a differing data counter are notes even for a maintained index.
    if (match.staleHints > 0)
        out.note(str(static_cast<std::uint64_t>(match.staleHints)) + " von " + str(static_cast<std::uint64_t>(match.entries)) +
                 " Blockhinweisen nennen nicht den Block des Satzes");
    if (const std::uint8_t own = dataChangeCount(index.dataFile); own != tableCount)
        out.note("Kopf: Datenzähler " + str(own) + " weicht von " + str(tableCount) + " der Tabelle ab");
}

// Checks every secondary index of the table: its files as a keyed table with its tree, and its
// entries against the table's records, which `checkTable` hands to the visitor it gets.
void checkWithSecondaryIndexes(const Table& table, CheckReport& report)
{
    std::vector<SecondaryIndex> indexes;
    for (const std::filesystem::path& file : SecondaryIndex::find(table.path())) {
        try {
            indexes.push_back(SecondaryIndex::describe(file, table.header()));
        } catch (const EngineError& e) {
            // An index that cannot be described is reported and left out; the others are still
            // checked.
            report.problems.push_back(e.what());
        }
    }
    // Built in the order of indexes, so matchers[i] belongs to indexes[i] in the loop below.
    std::vector<IndexMatcher> matchers(indexes.begin(), indexes.end());
    // One pass over the table serves all indexes: each record goes to every matcher. It must be
    // finished before the first index entry is handed over.
    TableChecker(table.path(), table.header(), report, "", [&](std::span<const std::uint8_t> record, const RecordPlace& place) {
        for (IndexMatcher& m : matchers)
            m.tableRecord(record, place);
    }).run();
    const std::uint8_t tableCount = dataChangeCount(table.path());
    for (std::size_t i = 0; i < indexes.size(); ++i) {
        IndexMatcher& matcher = matchers[i];
        // An index's data file goes through the same checks as a table, including its own tree.
        // The prefix tells its lines from those of the table, which have none.
        TableChecker(indexes[i].dataFile, indexes[i].header, report, fileName(indexes[i].dataFile) + ": ",
                     [&](std::span<const std::uint8_t> entry, const RecordPlace&) { matcher.indexEntry(entry); })
            .run();
        reportMatch(indexes[i], matcher.finish(), tableCount, report);
    }
}

} // namespace

// What opening throws, such as for a wrong password, goes on to the caller and leaves no report;
// damage found by the checks becomes lines in the returned report.
CheckReport checkTable(const std::filesystem::path& db, const Table::PasswordPrompt& prompt)
{
    // Opening finds the file in any case, reads the header and checks the password.
    const std::unique_ptr<Table> table = Table::open(db, prompt);
    // Needs a name although nothing uses it: as a temporary it would end with this statement
    // instead of lasting until the report is complete.
    const Snapshot snapshot = table->snapshot(); // no commit lands while the files are read
    CheckReport report;
    // Looked at before the blocks, so a journal that does not belong to this table heads the list
    // of problems.
    if (const Journal::Finding journal = Journal::inspect(table->path()); journal.state == Journal::Finding::Foreign)
        report.problems.push_back(journal.reason);
    checkWithSecondaryIndexes(*table, report);
    return report;
}

} // namespace orvane::engine
