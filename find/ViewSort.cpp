#include "find/ViewSort.h"

#include "find/OrderKeys.h"

#include "platform/RecordView.h"
#include "platform/Table.h"

#include <algorithm>
#include <string>

namespace {

// One record while sorting: 8 bytes of its key, big-endian in two halves so that the entry
// packs into 12 bytes, and its position.
struct Entry {
    std::uint32_t high, low, position;
};
static_assert(sizeof(Entry) == 12);

constexpr std::size_t SliceBytes = 8;

// Bytes `slice` * 8 .. + 8 of a key, zeros past its end; a blank has no key and so comes
// before every value (whose keys never start with eight zeros, except a Bytes value of zeros).
void setSlice(Entry& entry, const std::optional<std::string>& key, std::size_t slice)
{
    std::uint64_t bytes = 0;
    for (std::size_t i = 0; i < SliceBytes; ++i) {
        const std::size_t at = slice * SliceBytes + i;
        bytes = bytes << 8 | (key && at < key->size() ? static_cast<std::uint8_t>((*key)[at]) : 0);
    }
    entry.high = static_cast<std::uint32_t>(bytes >> 32);
    entry.low = static_cast<std::uint32_t>(bytes);
}

bool sameSlice(const Entry& a, const Entry& b)
{
    return a.high == b.high && a.low == b.low;
}

struct Range {
    std::size_t begin, end, slice;
};

} // namespace

std::optional<std::vector<std::uint32_t>> ViewSort::sort(TTable& table, const RecordView& view, int column,
                                                         bool descending, const ScanProgress& progress)
{
    orvane::engine::Table& engineTable = table.EngineTable();
    const auto snapshot = engineTable.snapshot(); // one state of the table for the whole scan
    const OrderKeys keys(table);
    const auto count = static_cast<std::size_t>(view.size(table.TableRecordCount()));
    std::vector<Entry> entries(count);
    for (std::size_t i = 0; i < count; ++i)
        entries[i].position = static_cast<std::uint32_t>(view.position(static_cast<qint64>(i)));

    const auto byPosition = [](const Entry& a, const Entry& b) { return a.position < b.position; };
    const auto byKey = [descending](const Entry& a, const Entry& b) {
        if (!sameSlice(a, b)) {
            const bool less = a.high != b.high ? a.high < b.high : a.low < b.low;
            return descending ? !less : less;
        }
        return a.position < b.position;
    };

    // Each range of records whose keys tied so far is read again, in table order, for its
    // next slice, and sorted by it; its ties become the next ranges.
    std::vector<Range> ranges{{0, count, 0}};
    while (!ranges.empty()) {
        const Range range = ranges.back();
        ranges.pop_back();
        const auto first = entries.begin() + static_cast<std::ptrdiff_t>(range.begin);
        const auto last = entries.begin() + static_cast<std::ptrdiff_t>(range.end);
        std::sort(first, last, byPosition);
        std::size_t longest = 0;
        bool cancelled = false;
        scanRecords(
            static_cast<qint64>(range.end - range.begin),
            [&](qint64 i) {
                Entry& entry = *(first + i);
                const std::optional<std::string> key = keys.key(engineTable.record(entry.position), column);
                longest = std::max(longest, key ? key->size() : 0);
                setSlice(entry, key, range.slice);
                return false;
            },
            progress, cancelled);
        if (cancelled)
            return std::nullopt;
        std::sort(first, last, byKey);
        if (longest <= (range.slice + 1) * SliceBytes)
            continue; // every key ended within this slice: ties are equal values
        for (auto run = first; run != last;) {
            const auto end = std::find_if_not(run, last, [&](const Entry& e) { return sameSlice(e, *run); });
            if (end - run > 1)
                ranges.push_back({static_cast<std::size_t>(run - entries.begin()), static_cast<std::size_t>(end - entries.begin()), range.slice + 1});
            run = end;
        }
    }

    std::vector<std::uint32_t> positions(count);
    for (std::size_t i = 0; i < count; ++i)
        positions[i] = entries[i].position;
    return positions;
}
