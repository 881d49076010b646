#pragma once

// A table's secondary indexes (.Xnn/.XGn data files with their .Ynn/.YGn trees, laid out as in
// format::secondary): which there are, what each holds, and whether an index holds exactly the
// entries its table's records call for, in its order.
//
// The contract for code that keeps an index up to date: the entry of a record is entryFor(),
// entries are kept sorted by order() (the index's own key: indexed fields, some of them
// descending, then key fields or Tup No and Blk Num, in the sort order of the index's text),
// and the data file's header and its tree follow the rules of a keyed table with its .PX. A
// maintained index's Blk Num is a hint: a writer sets it to the block that holds the record,
// for the entries it writes and for records it moves; hints of records the engines moved
// without updating them are tolerated.

#include "engine/format/Collation.h"
#include "engine/format/TableHeader.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace orvane::engine {

// Where a record of a table is: its position in table order, the data block holding it and
// its slot in that block (all 0-based except the block number).
struct RecordPlace {
    std::int64_t position;
    int block;
    int slot;
};

struct SecondaryIndex {
    struct Column {
        int tableField;  // 0-based field of the table
        bool descending; // a descending field of a 7.x index
    };
    // Whether text is stored upper-cased. No header byte says so: an .XGn over one field does
    // (were it case-sensitive, it would be an .Xnn); for one over several fields matching decides
    // it from the data (see IndexMatcher).
    enum class TextCase { Sensitive, Insensitive, Undecided };

    std::filesystem::path dataFile; // .Xnn / .XGn
    std::filesystem::path treeFile; // .Ynn / .YGn, when it exists
    std::string name;               // the index's own name; empty for most single-field indexes
    TableHeader header;             // of the data file
    bool maintained = false;
    std::vector<Column> indexed;
    TextCase textCase = TextCase::Sensitive; // Undecided for an .XGn over text until matched
    int tableRecordSize = 0;
    std::vector<int> tableOffsets; // where each table field starts in a record

    // The data files of the secondary indexes beside the table `db`, sorted by name.
    static std::vector<std::filesystem::path> find(const std::filesystem::path& db);
    // Reads the data file's header and relates its fields to the table's. Throws EngineError
    // naming the file when it is no index of this table: ReadOnly when its fields are those of
    // another structure of the table (an index left out of date), else Damaged.
    static SecondaryIndex describe(const std::filesystem::path& dataFile, const TableHeader& table);

    // Calls `visit` with every entry of the data file in chain order; `checksum` is the
    // table's password checksum (0 when not encrypted). Throws EngineError (Damaged) for a
    // chain that leaves the file or runs in a circle.
    void readEntries(std::uint32_t checksum, const std::function<void(std::span<const std::uint8_t>)>& visit) const;

    // The index entry a table record calls for. Text is upper-cased when the index is
    // case-insensitive; only ASCII letters are, since how the engines fold others is not known.
    std::vector<std::uint8_t> entryFor(std::span<const std::uint8_t> record, const RecordPlace& place) const;
    // The first character of an entry's text that the index may hold otherwise than entryFor()
    // gives it: a letter outside ASCII in a case-insensitive index, any letter where matching
    // could not tell whether the index folds case.
    std::optional<std::uint8_t> unfoldable(std::span<const std::uint8_t> entry) const;
    // The order of the index's keys (the leading keyBytes() of an entry) as the engines keep
    // it, as far as the sort order is known (Collation.h).
    const KeyOrder& order() const { return *order_; }
    // The leading bytes of an entry that must equal those entryFor() gives: all of them except
    // a maintained index's Blk Num hint.
    std::size_t exactBytes() const;
    int keyBytes() const;

private:
    friend class IndexMatcher;
    void foldText(std::vector<std::uint8_t>& entry) const; // ASCII letters of indexed Alpha fields
    std::optional<KeyOrder> order_;
};

// What comparing an index with its table found.
struct IndexMatch {
    std::int64_t records = 0;      // of the table
    std::int64_t entries = 0;      // of the index
    std::int64_t missing = 0;      // records without their entry
    std::int64_t extra = 0;        // entries without their record
    std::vector<std::int64_t> missingRecords; // the first few, 1-based table positions
    std::vector<std::int64_t> extraEntries;   // the first few, 1-based index positions
    std::int64_t outOfOrder = 0;   // entries not after their predecessor
    std::int64_t firstOutOfOrder = 0; // 1-based
    std::int64_t staleHints = 0;   // matched entries whose Blk Num is not the record's block
    // False when the sort order left the order of some neighbouring entries open.
    bool orderJudged = true;
    // False when text of a case-insensitive index holds letters outside ASCII, whose folding
    // is not known here: then missing and extra entries may be folding differences.
    bool foldingJudged = true;
    SecondaryIndex::TextCase textCase = SecondaryIndex::TextCase::Sensitive;

    bool entriesMatch() const { return missing == 0 && extra == 0; }
    bool matches() const { return entriesMatch() && outOfOrder == 0; }
    // One German sentence saying why the table must not be changed with this index as it is:
    // it does not match (a non-maintained one is out of date); empty when it matches.
    std::string staleReason(const SecondaryIndex& index) const;
};

// Compares one index with its table: feed every table record in table order and every index
// entry in index order, then finish().
//
// In full detail it keeps every entry, to name the missing and extra ones and count the stale
// hints. A digest only tells whether the entries agree: it sums a 128-bit hash of each entry's
// exact bytes on either side, in constant memory and without sorting, which is what an editor
// needs on opening a large table; a mismatch then shows as one missing and one extra entry,
// to be named by matching again in full.
class IndexMatcher {
public:
    enum class Detail { Full, Digest };
    explicit IndexMatcher(SecondaryIndex& index, Detail detail = Detail::Full);
    void tableRecord(std::span<const std::uint8_t> record, const RecordPlace& place);
    void indexEntry(std::span<const std::uint8_t> entry);
    // Also settles index.textCase from what the files hold.
    IndexMatch finish();

private:
    struct Row {
        std::vector<std::uint8_t> bytes;
        std::int64_t position;
    };
    struct Digest {
        std::uint64_t a = 0, b = 0;
        void add(std::span<const std::uint8_t> bytes);
        bool operator==(const Digest&) const = default;
    };
    SecondaryIndex& index_;
    Detail detail_;
    Digest tableAsIs_, tableFolded_, indexEntries_;
    std::vector<Row> records_; // the table's records, reduced to their indexed fields
    std::vector<Row> entries_;
    std::vector<std::uint8_t> previous_;
    IndexMatch match_;
    bool indexHasLower_ = false, tableHasLower_ = false, nonAscii_ = false;
};

} // namespace orvane::engine
