// Salvaging a damaged table into a new one.
//
// The damaged table is read as raw blocks, never through Table (whose walk stops where the
// chain breaks, and whose opening may play back a journal into the files): first every block's
// link words, then the chain as far as it holds, the free list, and where the chain broke the
// blocks that carry on from it. The records of those blocks stream, in that order, into a
// TableWriter; a keyed table's records go through a sorter first unless they already come in
// key order. The new files grow in a hidden folder beside OUT and are moved into place at the
// end, so that OUT is either the old file or the whole repaired table.

#include "engine/check/Repair.h"

#include "engine/EngineError.h"
#include "engine/format/Collation.h"
#include "engine/format/Format.h"
#include "engine/format/HeaderView.h"
#include "engine/format/SortOrder.h"
#include "engine/storage/BlockStore.h"
#include "engine/storage/Cipher.h"
#include "engine/storage/File.h"
#include "engine/storage/Journal.h"
#include "engine/table/BlobFile.h"
#include "engine/table/SecondaryIndex.h"
#include "engine/writer/TableWriter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <numeric>
#include <map>
#include <queue>
#include <variant>
#include <unistd.h>

namespace orvane::engine {
namespace {

namespace fs = std::filesystem;
namespace blk = format::block;
namespace hdr = format::header;
using Bytes = std::vector<std::uint8_t>;
using ByteSpan = std::span<const std::uint8_t>;

std::string str(std::int64_t v) { return std::to_string(v); }
std::string fileName(const fs::path& path) { return path.filename().string(); }

// ---- Sorting in bounded memory ---------------------------------------------------------------

// Sorts items of one size, stably: runs of up to `budget` bytes are sorted in memory and, once
// a second run begins, written to files in `folder`, which finish() merges. Equal items come out
// in the order they were added.
class RunSorter {
public:
    using Less = std::function<bool(ByteSpan, ByteSpan)>;

    RunSorter(std::size_t itemSize, Less less, fs::path folder, std::size_t budget)
        : itemSize_(itemSize), budget_(std::max(budget, itemSize)), less_(std::move(less)), folder_(std::move(folder))
    {
    }

    void add(ByteSpan item)
    {
        if (run_.size() + itemSize_ > budget_)
            spill();
        run_.insert(run_.end(), item.begin(), item.end());
    }

    void finish(const std::function<void(ByteSpan)>& visit)
    {
        if (runs_.empty()) {
            for (const std::uint32_t i : sortedRun())
                visit(item(i));
            return;
        }
        spill();
        run_.shrink_to_fit(); // the merge needs only an item per run
        struct Source {
            std::ifstream in;
            Bytes item;
        };
        std::vector<Source> sources;
        for (const fs::path& run : runs_)
            sources.push_back({std::ifstream(run, std::ios::binary), Bytes(itemSize_)});
        const auto next = [&](std::size_t s) {
            return static_cast<bool>(sources[s].in.read(reinterpret_cast<char*>(sources[s].item.data()), static_cast<std::streamsize>(itemSize_)));
        };
        // The earlier run wins a tie, which keeps the sort stable.
        const auto later = [&](std::size_t a, std::size_t b) {
            return less_(sources[b].item, sources[a].item) || (!less_(sources[a].item, sources[b].item) && a > b);
        };
        std::priority_queue<std::size_t, std::vector<std::size_t>, decltype(later)> heads(later);
        for (std::size_t s = 0; s < sources.size(); ++s)
            if (next(s))
                heads.push(s);
        while (!heads.empty()) {
            const std::size_t s = heads.top();
            heads.pop();
            visit(sources[s].item);
            if (next(s))
                heads.push(s);
        }
        for (const fs::path& run : runs_)
            fs::remove(run);
    }

private:
    ByteSpan item(std::uint32_t i) const { return ByteSpan(run_).subspan(static_cast<std::size_t>(i) * itemSize_, itemSize_); }

    std::vector<std::uint32_t> sortedRun() const
    {
        std::vector<std::uint32_t> order(run_.size() / itemSize_);
        std::iota(order.begin(), order.end(), 0u);
        std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return less_(item(a), item(b)); });
        return order;
    }

    void spill()
    {
        if (run_.empty())
            return;
        const fs::path file = folder_ / ("run" + std::to_string(runs_.size()));
        std::ofstream out(file, std::ios::binary);
        for (const std::uint32_t i : sortedRun())
            out.write(reinterpret_cast<const char*>(item(i).data()), static_cast<std::streamsize>(itemSize_));
        if (!out.flush())
            throw EngineError(ErrorKind::Io, file.string() + ": kann nicht geschrieben werden");
        runs_.push_back(file);
        run_.clear();
    }

    std::size_t itemSize_;
    std::size_t budget_;
    Less less_;
    fs::path folder_;
    Bytes run_;                // the run being gathered: whole items
    std::vector<fs::path> runs_; // sorted runs on disk, in the order they were gathered
};

// Orders keys as the table does; keys the sort order leaves open go by their bytes, so that
// the order stays total.
RunSorter::Less keyLess(const KeyOrder& order, std::size_t keyBytes)
{
    return [&order, keyBytes](ByteSpan a, ByteSpan b) {
        const std::partial_ordering c = order.compare(a.first(keyBytes), b.first(keyBytes));
        if (c == std::partial_ordering::unordered)
            return std::lexicographical_compare(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(keyBytes), b.begin(),
                                                b.begin() + static_cast<std::ptrdiff_t>(keyBytes));
        return c < 0;
    };
}

// ---- The damaged table ---------------------------------------------------------------------------

// The header bytes of a table file: the fixed part says how long the whole header is.
Bytes readHeader(const File& file)
{
    Bytes bytes(hdr::SizeUnit);
    bytes.resize(file.readAt(0, bytes.data(), bytes.size()));
    if (const format::HeaderView view(bytes); view.covers(hdr::HeaderSize)) {
        const auto size = static_cast<std::size_t>(view.headerSize());
        if (size > bytes.size()) {
            bytes.resize(size);
            bytes.resize(file.readAt(0, bytes.data(), bytes.size()));
        }
    }
    return bytes;
}

// The damaged .DB seen as numbered blocks, whatever its header says of them.
//
// Invariants: heads_ holds the link words of every block 1..blocks() as read once at the
// start; state_[n] says whether block n's records were taken into the table order (Chain) or
// n is on the free list (Free); order_ lists the Chain blocks in table order, each once.
class DamagedFile {
public:
    DamagedFile(const fs::path& path, const TableHeader& header, bool headerTrusted, RepairReport& report)
        : file_(File::open(path)), h_(header), trusted_(headerTrusted), report_(report),
          capacity_(blk::capacity(header.blockSize, header.recordSize))
    {
        const std::uint64_t size = file_.size();
        const auto bs = static_cast<std::uint64_t>(h_.blockSize);
        const std::uint64_t data = size > static_cast<std::uint64_t>(h_.headerSize) ? size - static_cast<std::uint64_t>(h_.headerSize) : 0;
        blocks_ = static_cast<int>(std::min<std::uint64_t>((data + bs - 1) / bs, blk::MaxNumber));
        heads_.resize(static_cast<std::size_t>(blocks_) + 1);
        state_.assign(static_cast<std::size_t>(blocks_) + 1, State::Unseen);
        blank_.assign(static_cast<std::size_t>(blocks_) + 1, Blank::Unknown);
        Bytes head(blk::HeaderSize);
        for (int n = 1; n <= blocks_; ++n) {
            const Bytes* bytes = &head;
            Bytes whole;
            if (h_.encrypted()) {
                whole = read(n);
                bytes = &whole;
            } else {
                std::fill(head.begin(), head.end(), std::uint8_t{0});
                file_.readAt(offset(n), head.data(), head.size());
            }
            const std::uint8_t* b = bytes->data();
            heads_[static_cast<std::size_t>(n)] = {static_cast<int>(format::get2(b + blk::Next)), static_cast<int>(format::get2(b + blk::Prev)),
                                                   blk::recordsIn(static_cast<std::int16_t>(format::get2(b + blk::AddDataSize)), h_.recordSize, capacity_),
                                                   std::all_of(b, b + blk::HeaderSize, [](std::uint8_t c) { return c == 0; })};
            byPrev_.emplace_back(heads_[static_cast<std::size_t>(n)].prev, n);
        }
        std::sort(byPrev_.begin(), byPrev_.end());
    }

    int blocks() const { return blocks_; }
    int capacity() const { return capacity_; }
    const std::vector<int>& order() const { return order_; }
    std::uint64_t size() const { return file_.size(); }

    // Block `number` whole and decrypted; bytes past the end of the file read as zeros.
    Bytes read(int number) const
    {
        Bytes data(static_cast<std::size_t>(h_.blockSize));
        file_.readAt(offset(number), data.data(), data.size());
        if (h_.encrypted())
            cipher::decryptDataBlock(data, h_.checksum, number);
        return data;
    }
    std::uint64_t offset(int number) const { return blk::offset(h_.headerSize, h_.blockSize, number); }
    int recordsOf(int number) const { return heads_[static_cast<std::size_t>(number)].records.value_or(0); }

    // Walks the chain and the free list, and carries on past a break through the blocks that
    // plausibly belonged to the chain. Reports each break.
    void walk()
    {
        walkFreeList();
        bool damaged = !trusted_;
        if (trusted_ && h_.firstBlock != 0) {
            if (const std::string stop = follow(h_.firstBlock, 0); !stop.empty()) {
                line("Kette: " + stop);
                damaged = broken_ = true;
            }
        }
        if (trusted_ && !damaged && (last() != h_.lastBlock || static_cast<int>(order_.size()) != h_.usedBlocks)) {
            line("Kopf: die Kette endet bei Block " + str(last()) + " nach " + str(static_cast<std::int64_t>(order_.size())) +
                 " Blöcken, der Kopf nennt Block " + str(h_.lastBlock) + " und " + str(h_.usedBlocks) + " Blöcke");
            damaged = true;
        }
        if (!damaged)
            return;
        while (const std::optional<int> next = nextCandidate()) {
            line("Kette bei Block " + str(*next) + " fortgesetzt" + (order_.empty() ? "" : " (nach Block " + str(last()) + ")"));
            if (const std::string stop = follow(*next, last()); !stop.empty()) {
                line("Kette: " + stop);
                broken_ = true;
            }
        }
    }

    // Whether the walk met blocks it could not take (outside the file, unreadable, zeroed), so
    // that records the header counts may be lost with them; links that merely disagree with the
    // header are no such loss.
    bool chainBroken() const { return broken_; }

    // Blocks whose records the user deleted: on the free list, or reached by no link while
    // the chain is whole. Each holds records by its count.
    std::vector<int> orphans()
    {
        std::vector<int> found;
        for (int n = 1; n <= blocks_; ++n)
            if (state_[static_cast<std::size_t>(n)] != State::Chain && recordsOf(n) > 0 && !blank(n))
                found.push_back(n);
        return found;
    }
    bool isFree(int number) const { return state_[static_cast<std::size_t>(number)] == State::Free; }

private:
    enum class State : std::uint8_t { Unseen, Chain, Free };
    enum class Blank : std::uint8_t { Unknown, Yes, No };
    struct Head {
        int next{}, prev{};
        std::optional<int> records; // nullopt: a count no block can hold
        bool zero{};                // all six bytes zero
    };

    void line(std::string text) { report_.lines.push_back(std::move(text)); }
    int last() const { return order_.empty() ? 0 : order_.back(); }
    bool inRange(int n) const { return n >= 1 && n <= blocks_; }

    // Whether block `n` holds nothing: zeroed, or (past the end of a file cut short) not even
    // its first record is there.
    bool blank(int n)
    {
        Blank& b = blank_[static_cast<std::size_t>(n)];
        if (b == Blank::Unknown) {
            bool empty = offset(n) + blk::HeaderSize + static_cast<std::uint64_t>(h_.recordSize) > file_.size();
            if (!empty && heads_[static_cast<std::size_t>(n)].zero && !h_.encrypted()) {
                Bytes data(static_cast<std::size_t>(h_.blockSize));
                file_.readAt(offset(n), data.data(), data.size());
                empty = std::all_of(data.begin(), data.end(), [](std::uint8_t c) { return c == 0; });
            }
            b = empty ? Blank::Yes : Blank::No;
        }
        return b == Blank::Yes;
    }

    void walkFreeList()
    {
        if (!trusted_)
            return;
        for (int n = h_.firstFreeBlock; n != 0; n = heads_[static_cast<std::size_t>(n)].next) {
            if (!inRange(n)) {
                line("Freiliste: Block " + str(n) + " liegt außerhalb der Datei; der Rest der Freiliste bleibt unbeachtet");
                return;
            }
            if (state_[static_cast<std::size_t>(n)] == State::Free) {
                line("Freiliste: Zyklus bei Block " + str(n) + "; der Rest der Freiliste bleibt unbeachtet");
                return;
            }
            state_[static_cast<std::size_t>(n)] = State::Free;
        }
    }

    // Follows the links from `start`, whose predecessor in table order is `previous`, taking
    // each block. Returns why it stopped, or nothing at a block that ends the chain.
    std::string follow(int start, int previous)
    {
        for (int n = start;;) {
            if (!inRange(n))
                return "Block " + str(n) + " liegt außerhalb der " + str(blocks_) + " Blöcke der Datei";
            const Head& head = heads_[static_cast<std::size_t>(n)];
            State& state = state_[static_cast<std::size_t>(n)];
            if (state == State::Chain)
                return "Zyklus bei Block " + str(n);
            if (!head.records)
                return "Block " + str(n) + " hat eine ungültige Satzanzahl; er wird übergangen";
            if (blank(n))
                return "Block " + str(n) + " ist leer oder liegt hinter dem Dateiende";
            if (state == State::Free)
                line("Block " + str(n) + " ist frei und zugleich in der Kette; seine " + str(*head.records) + " Sätze wurden übernommen");
            if (head.prev != previous)
                line("Block " + str(n) + " verweist zurück auf Block " + str(head.prev) + " statt auf " + str(previous) + "; neu verkettet");
            state = State::Chain;
            order_.push_back(n);
            previous = n;
            if (head.next == 0)
                return {};
            n = head.next;
        }
    }

    bool plausible(int n)
    {
        return state_[static_cast<std::size_t>(n)] == State::Unseen && recordsOf(n) > 0 && !blank(n);
    }

    // Where a broken chain goes on: the block that names the last one taken as its
    // predecessor, else the first block of a run of links that no untaken block leads into,
    // else any untaken block with records (of a run that loops).
    std::optional<int> nextCandidate()
    {
        if (const int after = last(); after != 0) {
            const auto [from, to] = std::equal_range(byPrev_.begin(), byPrev_.end(), std::pair(after, 0),
                                                     [](const auto& a, const auto& b) { return a.first < b.first; });
            for (auto it = from; it != to; ++it)
                if (plausible(it->second))
                    return it->second;
        }
        for (; headCursor_ <= blocks_; ++headCursor_) {
            const int n = headCursor_;
            if (!plausible(n))
                continue;
            const int prev = heads_[static_cast<std::size_t>(n)].prev;
            if (!inRange(prev) || !plausible(prev) || heads_[static_cast<std::size_t>(prev)].next != n)
                return n;
        }
        for (; anyCursor_ <= blocks_; ++anyCursor_)
            if (plausible(anyCursor_))
                return anyCursor_;
        return std::nullopt;
    }

    File file_;
    const TableHeader& h_;
    bool trusted_;
    RepairReport& report_;
    int capacity_;
    int blocks_ = 0;
    std::vector<Head> heads_;
    std::vector<State> state_;
    std::vector<Blank> blank_;
    std::vector<int> order_;
    bool broken_ = false;
    int headCursor_ = 1, anyCursor_ = 1; // nextCandidate's scans, which never need to look back
    std::vector<std::pair<int, int>> byPrev_; // (prev link, block) of every block, sorted
};

// ---- Output --------------------------------------------------------------------------------

// What sorting may hold in memory: the records' sorter, and the index entries' sorters together.
constexpr std::size_t SortMemory = 16u << 20;

fs::path companionOf(const fs::path& out, const std::string& suffix)
{
    return out.parent_path() / (out.stem().string() + suffix + out.extension().string());
}

// The hidden folder the new files grow in, removed unless its files were moved into place.
class Scratch {
public:
    explicit Scratch(const fs::path& out)
    {
        const fs::path folder = out.parent_path().empty() ? fs::path(".") : out.parent_path();
        std::string name = (folder / ("." + out.filename().string() + ".repair-XXXXXX")).string();
        if (!::mkdtemp(name.data()))
            throw EngineError(ErrorKind::Io, out.string() + ": " + std::strerror(errno));
        path_ = name;
        fs::create_directory(path_ / "runs");
    }
    ~Scratch()
    {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }
    fs::path runs() const { return path_ / "runs"; }

    // Moves every file made into `folder`, after removing the companions of the same names
    // that an older table left there, which readers would take for the new table's.
    void moveInto(const fs::path& folder, const std::vector<fs::path>& tables)
    {
        std::vector<fs::path> made;
        for (const auto& entry : fs::directory_iterator(path_))
            if (entry.is_regular_file())
                made.push_back(entry.path().filename());
        for (const fs::path& table : tables) {
            const std::string stem = table.stem().string();
            for (const auto& entry : fs::directory_iterator(folder)) {
                const fs::path name = entry.path().filename();
                std::string ext = name.extension().string();
                std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
                const bool companion = ext == ".MB" || ext == ".PX" || ext == ".VAL" || format::secondary::isIndexExtension(ext);
                if (companion && equalIgnoringCase(name.stem().string(), stem) && std::find(made.begin(), made.end(), name) == made.end())
                    fs::remove(entry.path());
            }
        }
        for (const fs::path& name : made)
            fs::rename(path_ / name, folder / name);
    }

private:
    static bool equalIgnoringCase(const std::string& a, const std::string& b)
    {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
                   return std::tolower(x) == std::tolower(y);
               });
    }
    fs::path path_;
};

// A secondary index of the damaged table, to be written anew over the new table's records.
struct IndexPlan {
    SecondaryIndex index;
    std::vector<unsigned> fieldIds; // of its data file, as they were
    std::optional<IndexMatcher> matcher; // settles the case of its text from the old files, then goes
    std::unique_ptr<RunSorter> entries;   // of the new table's records
};

std::vector<FieldSpec> specsOf(const std::vector<Field>& fields)
{
    std::vector<FieldSpec> specs;
    for (const Field& f : fields)
        specs.push_back({f.name, f.type, f.descriptorSize});
    return specs;
}

// The header a repair goes by, and whether its counts and links may be believed.
struct SourceHeader {
    TableHeader header;
    bool trusted = false;
};

// How many blocks of the .DB would hold a valid record count and links inside the file if data
// began at `headerSize` with blocks of `blockSize` and records of `recordSize`: the test a
// guessed layout must pass. Blocks whose header is all zeros tell nothing and are not sampled.
int plausibleBlocks(const File& file, int headerSize, int blockSize, int recordSize, int& sampled)
{
    const int capacity = blk::capacity(blockSize, recordSize);
    const std::uint64_t size = file.size();
    if (size <= static_cast<std::uint64_t>(headerSize) || capacity < 1)
        return 0;
    const auto blocks = static_cast<int>((size - static_cast<std::uint64_t>(headerSize) + static_cast<std::uint64_t>(blockSize) - 1) / static_cast<std::uint64_t>(blockSize));
    int good = 0;
    sampled = 0;
    for (int n = 1; n <= std::min(blocks, 64); ++n) {
        std::uint8_t head[blk::HeaderSize] = {};
        file.readAt(blk::offset(headerSize, blockSize, n), head, sizeof head);
        if (std::all_of(std::begin(head), std::end(head), [](std::uint8_t c) { return c == 0; }))
            continue;
        ++sampled;
        const int next = static_cast<int>(format::get2(head + blk::Next)), prev = static_cast<int>(format::get2(head + blk::Prev));
        const bool links = next <= blocks && prev <= blocks && next != n && prev != n;
        good += links && blk::recordsIn(static_cast<std::int16_t>(format::get2(head + blk::AddDataSize)), recordSize, capacity) ? 1 : 0;
    }
    return good;
}

// A header put together from the field descriptions of the companions: the .PX describes the
// key fields, each secondary index its indexed fields (with names) and the key's names. It
// stands only when every field up to the last one described is known, and a header size and
// block size are found at which the blocks hold valid record counts; the file's own header
// size cannot be known otherwise. Returns why not when it does not.
std::variant<TableHeader, std::string> headerFromCompanions(const fs::path& db, const File& file)
{
    std::map<int, Field> known; // by 0-based table field
    std::vector<std::string> sources;
    std::optional<TableHeader> like; // a companion's header, for version, code page and sort order
    int keyFields = 0;
    std::uint32_t checksum = 0;
    if (format::companionExists(db, ".PX")) {
        const fs::path px = format::companionPath(db, ".PX");
        const File tree = File::open(px);
        const Bytes bytes = readHeader(tree);
        const format::HeaderView head(bytes);
        const std::size_t descriptors = hdr::FixedPartSize + hdr::descriptor::Bytes * static_cast<std::size_t>(head.numFields());
        if (head.fileType() == format::PrimaryIndex && head.numFields() > 0 && bytes.size() >= descriptors) {
            keyFields = head.numFields();
            checksum = head.encryption1();
            int offset = 0;
            for (int i = 0; i < keyFields; ++i) {
                const std::uint8_t* d = bytes.data() + hdr::FixedPartSize + hdr::descriptor::Bytes * static_cast<std::size_t>(i);
                const auto type = static_cast<FieldType>(d[hdr::descriptor::Type]);
                const int size = isKnownFieldType(d[hdr::descriptor::Type]) ? fieldByteSize(type, d[hdr::descriptor::Size]) : 0;
                if (size == 0)
                    return fileName(px) + ": Schlüsselfeld " + str(i + 1) + " unbekannter Art";
                known[i] = Field{"Feld " + str(i + 1), type, d[hdr::descriptor::Size], size, offset};
                offset += size;
            }
            sources.push_back(fileName(px));
        }
    }
    for (const fs::path& dataFile : SecondaryIndex::find(db)) {
        try {
            const File index = File::open(dataFile);
            const Bytes bytes = readHeader(index);
            const TableHeader h = TableHeader::parse(bytes, dataFile.string());
            const int count = h.numFields - (format::secondary::isMaintained(h.fileType) ? keyFields + 1 : format::secondary::TupleFields);
            if (!format::isIndexData(h.fileType) || !hdr::hasDataExtension(h.versionByte) || count < 1)
                continue;
            const std::size_t ids = format::HeaderView(bytes).fieldIdsAt();
            for (int i = 0; i < count && ids + 2 * static_cast<std::size_t>(i) + 2 <= bytes.size(); ++i) {
                const int field = static_cast<int>(format::get2(bytes.data() + ids + 2 * static_cast<std::size_t>(i)) & ~format::secondary::DescendingField) - 1;
                if (field >= 0 && field < 255)
                    known[field] = h.fields[static_cast<std::size_t>(i)];
            }
            if (format::secondary::isMaintained(h.fileType))
                for (int k = 0; k < keyFields; ++k)
                    known[k].name = h.fields[static_cast<std::size_t>(count + k)].name;
            like = h;
            sources.push_back(fileName(dataFile));
        } catch (const EngineError&) {
            // An unreadable index describes nothing.
        }
    }
    if (known.empty())
        return "keine Begleitdatei (.PX, .Xnn) beschreibt Felder der Tabelle";
    TableHeader h;
    for (int i = 0; i <= known.rbegin()->first; ++i) {
        const auto field = known.find(i);
        if (field == known.end())
            return "Feld " + str(i + 1) + " ist in keiner Begleitdatei beschrieben";
        Field f = field->second;
        f.offset = h.recordSize;
        h.recordSize += f.size;
        h.fields.push_back(std::move(f));
    }
    h.numFields = static_cast<int>(h.fields.size());
    h.keyFields = keyFields;
    h.fileType = keyFields > 0 ? format::KeyedTable : format::UnkeyedTable;
    h.versionByte = like ? like->versionByte : 12;
    h.codePage = like ? like->codePage : 1252;
    h.sortOrder = like ? like->sortOrder : format::sortOrderForCodePage(h.codePage).code;
    h.sortOrderId = like ? like->sortOrderId : std::string(format::sortOrderForCodePage(h.codePage).id);
    h.checksum = checksum;
    // The header is whole 2 KiB units from 4.x on; the block size is the one that makes the
    // most blocks hold valid counts, all of them (or every one but a block cut short).
    int best = 0, bestSampled = 0;
    for (int blockKiB : {1, 2, 4, 8, 16, 32})
        for (int units = 1; units <= 8; ++units) {
            int sampled = 0;
            const int good = plausibleBlocks(file, units * static_cast<int>(hdr::SizeUnit), blockKiB * 1024, h.recordSize, sampled);
            if (good > best || (good == best && good > 0 && sampled < bestSampled)) {
                best = good;
                bestSampled = sampled;
                h.headerSize = units * static_cast<int>(hdr::SizeUnit);
                h.blockSize = blockKiB * 1024;
            }
        }
    if (best == 0 || best < bestSampled - 1)
    {
        std::string from;
        for (const std::string& source : sources)
            from += (from.empty() ? "" : ", ") + source;
        return "die " + str(h.numFields) + " Felder aus " + from + " (" + str(h.recordSize) +
               " Bytes je Satz) passen zu keiner Blockaufteilung der Datei; die Tabelle hat wohl weitere";
    }
    return h;
}

SourceHeader readSourceHeader(const fs::path& db, const File& file, const RepairOptions& options, RepairReport& report)
{
    try {
        return {TableHeader::parse(readHeader(file), db.string()), true};
    } catch (const EngineError& e) {
        if (options.like) {
            const File other = File::open(*options.like);
            SourceHeader source{TableHeader::parse(readHeader(other), options.like->string()), false};
            report.lines.push_back(std::string(e.what()) + "; der Aufbau wurde aus " + fileName(*options.like) + " übernommen");
            return source;
        }
        std::variant<TableHeader, std::string> rebuilt = headerFromCompanions(db, file);
        if (auto* why = std::get_if<std::string>(&rebuilt))
            throw EngineError(ErrorKind::Damaged, std::string(e.what()) + "; aus den Begleitdateien nicht wiederherzustellen (" + *why +
                                                  "); --like ANDERE.db nennt eine Tabelle gleichen Aufbaus");
        report.lines.push_back(std::string(e.what()) + "; der Aufbau wurde aus den Feldbeschreibungen der Begleitdateien wiederhergestellt "
                               "(Felder ohne Namen heißen \"Feld N\")");
        return {std::get<TableHeader>(std::move(rebuilt)), false};
    }
}

class Repairer {
public:
    Repairer(const fs::path& db, const fs::path& out, const RepairOptions& options, const Table::PasswordPrompt& prompt, RepairReport& report)
        : db_(db), out_(out), options_(options), report_(report), scratch_(out)
    {
        {
            const File file = File::open(db_);
            source_ = readSourceHeader(db_, file, options, report);
        }
        const TableHeader& h = source_.header;
        if (format::isIndexData(h.fileType))
            throw EngineError(ErrorKind::InvalidValue, db_.string() + ": ein Sekundärindex, keine Tabelle; repariert wird die Tabelle, "
                                                       "deren Index neu geschrieben wird");
        if (h.encrypted()) {
            if (!prompt)
                throw EngineError(ErrorKind::Password, db_.string() + ": Tabelle ist durch ein Paßwort geschützt");
            password_ = prompt();
            if (!password_)
                throw EngineError(ErrorKind::Password, db_.string() + ": Paßworteingabe abgebrochen");
            if (cipher::passwordChecksum(*password_) != h.checksum)
                throw EngineError(ErrorKind::Password, db_.string() + ": falsches Paßwort");
        }
        store_ = std::make_shared<BlockStore>(db_, h.checksum);
        store_->attach({db_, h.headerSize, h.blockSize, BlockStore::Cipher::DataBlocks});
        store_->setShared(true);
        for (int i = 0; i < h.keyFields; ++i)
            keyBytes_ += h.fields[static_cast<std::size_t>(i)].size;
        if (format::isKeyed(h.fileType) && keyBytes_ > 0)
        {
            keyOrder_.emplace(std::vector<Field>(h.fields.begin(), h.fields.begin() + h.keyFields), Collation::of(h));
            less_ = keyLess(*keyOrder_, static_cast<std::size_t>(keyBytes_));
        }
        blobFields_ = static_cast<int>(std::count_if(h.fields.begin(), h.fields.end(), [](const Field& f) { return f.isBlob(); }));
    }

    ~Repairer()
    {
        if (password_)
            std::fill(password_->begin(), password_->end(), '\0');
    }

    void run()
    {
        const BlockStore::ReadHold hold = store_->holdForReading(); // no commit lands while the files are read
        if (const Journal::Finding journal = Journal::inspect(db_); journal.state == Journal::Finding::Hot)
            throw EngineError(ErrorKind::Damaged, db_.string() + ": eine unterbrochene Änderung liegt noch im Journal; "
                                                  "orvane-check TABELLE.db rollt sie zurück, danach kann repariert werden");
        else if (journal.state == Journal::Finding::Foreign)
            line(journal.reason + "; die Dateien werden gelesen, wie sie sind");
        const TableHeader& h = source_.header;
        attachBlobs();
        DamagedFile file(db_, h, source_.trusted, report_);
        file.walk();
        planIndexes();

        const fs::path newDb = scratch_.path() / out_.filename();
        main_ = std::make_unique<TableWriter>(newDb, specsOf(h.fields), writerOptions(h.keyFields));
        tables_.push_back(out_);

        std::int64_t found = 0;
        if (keyOrder_) {
            // Already in key order, as a healthy chain is: straight through; else sorted on disk.
            bool ordered = true;
            Bytes previous;
            eachRecord(file, file.order(), [&](ByteSpan record, const RecordPlace& place) {
                const ByteSpan key = record.first(static_cast<std::size_t>(keyBytes_));
                ordered = ordered && (previous.empty() || !less_(key, previous));
                previous.assign(key.begin(), key.end());
                for (const auto& plan : indexes_)
                    if (plan->matcher)
                        plan->matcher->tableRecord(record, place);
            });
            settleTextCases();
            if (ordered) {
                found = eachRecord(file, file.order(), [&](ByteSpan record, const RecordPlace& place) { keyed(record, place); });
            } else {
                line("Schlüssel außer der Reihe; die Sätze wurden nach dem Schlüssel sortiert");
                const std::size_t size = static_cast<std::size_t>(h.recordSize) + 12;
                RunSorter sorter(size, less_, scratch_.runs(), SortMemory);
                Bytes item(size);
                found = eachRecord(file, file.order(), [&](ByteSpan record, const RecordPlace& place) {
                    std::copy(record.begin(), record.end(), item.begin());
                    std::uint8_t* tail = item.data() + record.size();
                    format::put4(tail, static_cast<std::uint32_t>(place.position));
                    format::put4(tail + 4, static_cast<std::uint32_t>(place.position >> 32));
                    format::put2(tail + 8, static_cast<unsigned>(place.block));
                    format::put2(tail + 10, static_cast<unsigned>(place.slot));
                    sorter.add(item);
                });
                sorter.finish([&](ByteSpan it) {
                    const std::uint8_t* tail = it.data() + h.recordSize;
                    keyed(it.first(static_cast<std::size_t>(h.recordSize)),
                          RecordPlace{static_cast<std::int64_t>(format::get4(tail)) | static_cast<std::int64_t>(format::get4(tail + 4)) << 32,
                                      static_cast<int>(format::get2(tail + 8)), static_cast<int>(format::get2(tail + 10))});
                });
            }
        } else {
            found = eachRecord(file, file.order(), [&](ByteSpan record, const RecordPlace& place) { write(record, place); });
        }
        main_->finish();
        if (cut_ > 0) {
            line(str(cut_) + " Sätze reichen über das Ende der " + fileName(db_) + " hinaus; verworfen");
            report_.dropped += cut_;
        }
        if (const std::int64_t counted = h.numRecords; source_.trusted && counted != found + cut_) {
            line("Kopf: " + str(counted) + " Sätze eingetragen, " + str(found + cut_) + " gefunden");
            if (file.chainBroken() && counted > found + cut_) {
                report_.dropped += counted - found - cut_;
                line(str(counted - found - cut_) + " Sätze laut Kopf in keinem lesbaren Block; verloren");
            }
        }
        orphans(file);
        if (duplicates_)
            duplicates_->finish();
        writeIndexes();
        copyValidity();
        scratch_.moveInto(out_.parent_path().empty() ? fs::path(".") : out_.parent_path(), tables_);
    }

private:
    void line(std::string text) { report_.lines.push_back(std::move(text)); }

    WriterOptions writerOptions(int keyFields) const
    {
        const TableHeader& h = source_.header;
        WriterOptions o;
        o.versionByte = h.versionByte;
        o.blockSizeKiB = h.blockSize / 1024;
        o.keyFields = keyFields;
        o.codePage = h.versionByte >= 5 ? h.codePage : format::codePageOfSortOrder(static_cast<std::uint8_t>(h.sortOrder));
        o.languageDriver = LanguageDriver{static_cast<std::uint8_t>(h.sortOrder), h.sortOrderId};
        o.autoIncrement = source_.trusted ? h.autoIncrement : 0;
        o.password = password_;
        return o;
    }

    void attachBlobs()
    {
        if (blobFields_ == 0)
            return;
        mbPath_ = format::companionPath(db_, ".MB");
        if (!format::companionExists(db_, ".MB")) {
            line(fileName(mbPath_) + " fehlt; BLOBs, die dort lagen, bleiben leer");
            return;
        }
        try {
            const int mb = store_->attach({mbPath_, static_cast<int>(format::mb::Unit), static_cast<int>(format::mb::Unit),
                                           BlockStore::Cipher::BlobChunks});
            blobs_ = std::make_shared<BlobFile>(store_, mb);
            if (store_->size(mb) % format::mb::Unit != 0)
                line(fileName(mbPath_) + " ist abgeschnitten; BLOBs, die im fehlenden Teil lagen, bleiben leer");
        } catch (const EngineError& e) {
            line(std::string(e.what()) + "; BLOBs, die dort lagen, bleiben leer");
        }
    }

    // Calls `visit` with every record of `blocks` in their order that lies wholly in the file,
    // and where it is: its position among them, its block and slot. Returns how many there were.
    std::int64_t eachRecord(DamagedFile& file, const std::vector<int>& blocks, const std::function<void(ByteSpan, const RecordPlace&)>& visit)
    {
        const auto rs = static_cast<std::size_t>(source_.header.recordSize);
        std::int64_t position = 0, cut = 0;
        for (const int n : blocks) {
            const Bytes block = file.read(n);
            const int records = file.recordsOf(n);
            for (int i = 0; i < records; ++i) {
                const std::uint64_t end = file.offset(n) + blk::HeaderSize + (static_cast<std::uint64_t>(i) + 1) * rs;
                if (end > file.size()) {
                    cut += records - i;
                    break;
                }
                visit(ByteSpan(block).subspan(blk::HeaderSize + static_cast<std::size_t>(i) * rs, rs), RecordPlace{position++, n, i});
            }
        }
        cut_ = cut;
        return position;
    }

    static std::string where(const RecordPlace& place)
    {
        return "Satz " + str(place.position + 1) + " (Block " + str(place.block) + ")";
    }

    // A record of a keyed table, in key order: the first of its key goes to OUT, the others
    // and those whose key cannot be read to OUT_duplicates.db.
    void keyed(ByteSpan record, const RecordPlace& place)
    {
        const TableHeader& h = source_.header;
        const ByteSpan key = record.first(static_cast<std::size_t>(keyBytes_));
        for (int i = 0; i < h.keyFields; ++i) {
            const Field& f = h.fields[static_cast<std::size_t>(i)];
            try {
                decodeValue(f, record.subspan(static_cast<std::size_t>(f.offset), static_cast<std::size_t>(f.size)));
            } catch (const EngineError& e) {
                line(where(place) + ": Schlüssel nicht lesbar (" + e.what() + "); nach " + fileName(duplicatesPath()));
                toDuplicates(record, place);
                return;
            }
        }
        if (!lastKey_.empty() && !less_(lastKey_, key)) {
            line(where(place) + ": Schlüssel schon vergeben; nach " + fileName(duplicatesPath()));
            toDuplicates(record, place);
            return;
        }
        lastKey_.assign(key.begin(), key.end());
        write(record, place);
    }

    fs::path duplicatesPath() const { return companionOf(out_, "_duplicates"); }

    void toDuplicates(ByteSpan record, const RecordPlace& place)
    {
        ++report_.dropped;
        if (!duplicates_) {
            duplicates_ = std::make_unique<TableWriter>(scratch_.path() / duplicatesPath().filename(), specsOf(source_.header.fields), writerOptions(0));
            tables_.push_back(duplicatesPath());
        }
        copy(*duplicates_, record, place, false);
    }

    // A record into OUT, counted, and into the entries of every index to be written.
    void write(ByteSpan record, const RecordPlace& place)
    {
        copy(*main_, record, place, true);
        // Where the writer puts it: blocks 1, 2, … filled in turn.
        const std::int64_t at = report_.kept++;
        const int capacity = blk::capacity(source_.header.blockSize, source_.header.recordSize);
        const RecordPlace placed{at, static_cast<int>(1 + at / capacity), static_cast<int>(at % capacity)};
        for (const auto& plan : indexes_)
            plan->entries->add(plan->index.entryFor(record, placed));
    }

    // Copies a record with its BLOBs; a BLOB that cannot be read is left blank and, in OUT,
    // counted as lost.
    void copy(TableWriter& writer, ByteSpan record, const RecordPlace& place, bool counted)
    {
        std::vector<Bytes> contents;
        for (const Field& f : source_.header.fields) {
            if (!f.isBlob())
                continue;
            contents.emplace_back();
            try {
                contents.back() = blobOf(f, record.subspan(static_cast<std::size_t>(f.offset), static_cast<std::size_t>(f.size)));
            } catch (const EngineError& e) {
                if (counted) {
                    ++report_.blobsLost;
                    line(where(place) + ", Feld \"" + f.name + "\": BLOB verloren (" + e.what() + "); leer gelassen");
                }
            }
        }
        const std::vector<ByteSpan> spans(contents.begin(), contents.end());
        writer.appendRecord(record, spans);
    }

    // A BLOB field's content (Graphic and OLE without their prefix), read where the field says.
    Bytes blobOf(const Field& f, ByteSpan bytes) const
    {
        const BlobSource source = blobSource(f, bytes);
        Bytes stored = source.inRecord;
        if (source.inFile) {
            if (!blobs_)
                throw EngineError(ErrorKind::Damaged, fileName(mbPath_) + " fehlt oder ist nicht lesbar");
            const BlobLocation at = blobs_->resolve(*source.inFile, f.name);
            stored.resize(at.length);
            blobs_->read(at.offset, stored.data(), stored.size());
        }
        if (stored.empty() || !hasPrefix(f.type))
            return stored;
        const std::optional<ByteSpan> payload = storedPayload(f.type, stored);
        if (!payload)
            throw EngineError(ErrorKind::Damaged, "Feld \"" + f.name + "\": der Vorspann paßt nicht zur Länge");
        return Bytes(payload->begin(), payload->end());
    }

    void orphans(DamagedFile& file)
    {
        const std::vector<int> blocks = file.orphans();
        if (blocks.empty())
            return;
        int unreachable = 0;
        for (const int n : blocks)
            unreachable += file.isFree(n) ? 0 : 1;
        if (unreachable > 0)
            line(str(unreachable) + " Blöcke mit Sätzen sind weder in der Kette noch frei; ihre Sätze gelten als gelöscht" +
                 (options_.orphans ? "" : " (--orphans bringt sie in eine eigene Tabelle)"));
        if (!options_.orphans)
            return;
        const fs::path path = companionOf(out_, "_orphans");
        TableWriter writer(scratch_.path() / path.filename(), specsOf(source_.header.fields), writerOptions(0));
        const std::int64_t count = eachRecord(file, blocks, [&](ByteSpan record, const RecordPlace& place) { copy(writer, record, place, false); });
        writer.finish();
        tables_.push_back(path);
        line(str(count) + " Sätze aus freien und unerreichbaren Blöcken nach " + fileName(path));
    }

    // ---- Secondary indexes

    void planIndexes()
    {
        if (!source_.trusted)
            return;
        const TableHeader& h = source_.header;
        const std::vector<fs::path> dataFiles = SecondaryIndex::find(db_);
        const std::size_t indexCount = std::max<std::size_t>(dataFiles.size(), 1);
        for (const fs::path& dataFile : dataFiles) {
            try {
                auto plan = std::make_unique<IndexPlan>();
                plan->index = SecondaryIndex::describe(dataFile, h);
                if (!hdr::hasDataExtension(plan->index.header.versionByte))
                    throw EngineError(ErrorKind::Damaged, fileName(dataFile) + ": Index einer 3.x-Tabelle");
                const File file = File::open(dataFile);
                const Bytes head = readHeader(file);
                const format::HeaderView view(head);
                for (int i = 0; i < plan->index.header.numFields; ++i)
                    plan->fieldIds.push_back(format::get2(head.data() + view.fieldIdsAt() + 2 * static_cast<std::size_t>(i)));
                if (plan->index.textCase == SecondaryIndex::TextCase::Undecided)
                    plan->matcher.emplace(plan->index, IndexMatcher::Detail::Digest);
                const fs::path runs = scratch_.runs() / fileName(dataFile);
                fs::create_directory(runs);
                plan->entries = std::make_unique<RunSorter>(static_cast<std::size_t>(plan->index.header.recordSize),
                                                            keyLess(plan->index.order(), static_cast<std::size_t>(plan->index.keyBytes())), runs,
                                                            SortMemory / indexCount);
                indexes_.push_back(std::move(plan));
            } catch (const EngineError& e) {
                line(std::string(e.what()) + "; dieser Index wird nicht neu geschrieben");
            }
        }
    }

    // Whether a group index stores its text upper-cased shows only in its entries against
    // the records (fed to its matcher); an index that tells nothing is taken as case-sensitive.
    void settleTextCases()
    {
        for (const auto& plan : indexes_) {
            if (!plan->matcher)
                continue;
            try {
                plan->index.readEntries(source_.header.checksum, [&](ByteSpan entry) { plan->matcher->indexEntry(entry); });
            } catch (const EngineError&) {
                // A damaged index shows what it can.
            }
            plan->matcher->finish();
            plan->matcher.reset();
            if (plan->index.textCase == SecondaryIndex::TextCase::Undecided)
                plan->index.textCase = SecondaryIndex::TextCase::Sensitive;
        }
    }

    void writeIndexes()
    {
        for (const auto& plan : indexes_) {
            const TableHeader& ih = plan->index.header;
            WriterOptions o = writerOptions(ih.keyFields);
            o.versionByte = ih.versionByte;
            o.blockSizeKiB = ih.blockSize / 1024;
            o.codePage = ih.codePage;
            o.languageDriver = LanguageDriver{static_cast<std::uint8_t>(ih.sortOrder), ih.sortOrderId};
            o.indexData = IndexDataOptions{ih.fileType, plan->fieldIds, plan->index.name, 1};
            const fs::path target = scratch_.path() / (out_.stem().string() + plan->index.dataFile.extension().string());
            try {
                TableWriter writer(target, specsOf(ih.fields), o);
                plan->entries->finish([&](ByteSpan entry) { writer.appendRecord(entry, {}); });
                writer.finish();
            } catch (const EngineError& e) {
                // The table stands without it; its engines build a missing index anew.
                line(std::string(e.what()) + "; " + fileName(plan->index.dataFile) + " wird nicht neu geschrieben");
                fs::remove(target);
                fs::remove(format::treePath(target));
            }
        }
    }

    // The validity checks apply to the same fields; the file's first byte follows the
    // table's change counter, which starts anew.
    void copyValidity()
    {
        if (!format::companionExists(db_, ".VAL"))
            return;
        const fs::path from = format::companionPath(db_, ".VAL");
        const File file = File::open(from);
        Bytes bytes(file.size());
        bytes.resize(file.readAt(0, bytes.data(), bytes.size()));
        if (!bytes.empty())
            bytes[0] = 1;
        const fs::path to = scratch_.path() / (out_.stem().string() + from.extension().string());
        std::ofstream outFile(to, std::ios::binary);
        outFile.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!outFile.flush())
            throw EngineError(ErrorKind::Io, to.string() + ": kann nicht geschrieben werden");
    }

    fs::path db_, out_;
    RepairOptions options_;
    RepairReport& report_;
    Scratch scratch_;
    SourceHeader source_;
    std::optional<std::string> password_; // for the new tables; wiped when done
    std::shared_ptr<BlockStore> store_;   // the damaged files, read under the shared lock
    fs::path mbPath_;
    std::shared_ptr<BlobFile> blobs_;     // null when the .MB is missing or unreadable
    int keyBytes_ = 0;
    int blobFields_ = 0;
    std::optional<KeyOrder> keyOrder_;    // keyed tables
    RunSorter::Less less_;                // keyed tables: keyOrder_ as a total order
    Bytes lastKey_;                       // of the last record written to OUT
    std::int64_t cut_ = 0;                // records the last eachRecord() found cut off by the end of the file
    std::unique_ptr<TableWriter> main_, duplicates_;
    std::vector<std::unique_ptr<IndexPlan>> indexes_; // each apart: its matcher holds on to its index
    std::vector<fs::path> tables_;        // the tables written: OUT, and its _duplicates and _orphans
};

} // namespace

std::string RepairReport::summary() const
{
    return str(kept) + " Datensätze übernommen, " + str(dropped) + " verworfen, " + str(blobsLost) + " BLOBs verloren";
}

std::vector<fs::path> repairOutputs(const fs::path& out)
{
    return {out, companionOf(out, "_duplicates"), companionOf(out, "_orphans")};
}

RepairReport repairTable(const fs::path& db, const fs::path& out, const RepairOptions& options, const Table::PasswordPrompt& prompt)
{
    fs::path path = db;
    if (auto found = findIgnoringCase(db.parent_path(), db.filename().string()))
        path = *found;
    std::error_code ec;
    if (auto real = fs::weakly_canonical(path, ec); !ec)
        path = real;
    RepairReport report;
    try {
        Repairer(path, out, options, prompt, report).run();
    } catch (const fs::filesystem_error& e) {
        throw EngineError(ErrorKind::Io, out.string() + ": " + e.code().message());
    }
    return report;
}

} // namespace orvane::engine
