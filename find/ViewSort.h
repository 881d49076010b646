#pragma once

#include "find/RecordScan.h"

#include <cstdint>
#include <optional>
#include <vector>

class RecordView;
class TTable;

// Sorts the records of a view by one column, in the natural order OrderKeys gives, blanks
// first (last when descending); records of equal values keep their order in the table.
//
// A record takes 12 bytes while sorting: its position and 8 bytes of its key. Records are read
// once for the first 8 bytes; only those whose 8 bytes tie with another's are read again for
// the next 8, and so on, so a table's values are never all held at once. With the 4 bytes a
// record the sorted list takes, that is 16 bytes a record at the peak, besides the view being
// sorted (none for the whole table).
class ViewSort {
public:
    // The positions of `view`'s records in sorted order; nothing when cancelled. Throws
    // EngineError when a record cannot be read.
    static std::optional<std::vector<std::uint32_t>> sort(TTable& table, const RecordView& view, int column,
                                                          bool descending, const ScanProgress& progress);
};
