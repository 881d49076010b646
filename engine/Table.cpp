/*
 * Opens a table and reads its records and BLOBs on demand. open() parses the header, checks the
 * password of an encrypted table and looks for the companion files; everything it learns lives in
 * one Impl. record() walks the linked block chain only as far as the wanted position, finds the
 * block in the list built so far and copies the record out of a small block cache. openBlob()
 * starts from such a record and takes the data from the record itself when it fits there,
 * otherwise from the BLOB file. Damage in the chain becomes a warning and shortens or thins the
 * result, while bad positions and field numbers throw.
 */
#include "engine/Table.h"

#include "engine/BlobFile.h"
#include "engine/Cipher.h"
#include "engine/EngineError.h"
#include "engine/File.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace orvane::engine {
namespace {

// Bytes 0-1 link to the next block and bytes 4-5 give the offset of the last record, counted from
// the end of this header, where the records begin.
constexpr int BlockHeaderSize = 6;
constexpr int MaxBlocks = 0xFFFF; // block numbers are 16-bit

// Reads enough of the file for any header: the fixed part says how long the whole header is.
std::vector<std::uint8_t> readHeaderBytes(const File& file)
{
    // A first read of 2048 bytes; a shorter file just shrinks the buffer.
    std::vector<std::uint8_t> bytes(0x800);
    bytes.resize(file.readAt(0, bytes.data(), bytes.size()));
    if (bytes.size() >= 4) {
        const std::size_t headerSize = bytes[2] | bytes[3] << 8;
        // Reads again from the start when the header is longer than the first read and the file
        // has more to give: a headerSize of 0x1000 leads to a second read of up to 4096 bytes.
        if (headerSize > bytes.size() && file.size() > bytes.size()) {
            bytes.resize(headerSize);
            bytes.resize(file.readAt(0, bytes.data(), bytes.size()));
        }
    }
    return bytes;
}

// Tables of the 3.x engines store no code page; their sort order tells which DOS code page
// the text was most likely written in.
int defaultCodePage(int sortOrder)
{
    switch (sortOrder) {
    case 0x82: case 0xE6: return 865; // Norwegian/Danish
    case 0xC0: return 866;            // Cyrillic
    case 0x0D: return 852;            // Czech
    case 0x54: return 850;            // international 850
    default: return 437;
    }
}

void wipe(std::string& secret)
{
    std::fill(secret.begin(), secret.end(), '\0');
    secret.clear();
}

} // namespace

// A view into this Record's own bytes, valid only as long as the Record is. at() throws
// std::out_of_range for a bad index, including a negative one, which turns into a huge number. A
// default-constructed Record has no field list, so it must not be asked for fields.
std::span<const std::uint8_t> Record::fieldBytes(int field) const
{
    const Field& f = fields_->at(static_cast<std::size_t>(field));
    return std::span(bytes_).subspan(static_cast<std::size_t>(f.offset), static_cast<std::size_t>(f.size));
}

Value Record::value(int field) const
{
    return decodeValue(fields_->at(static_cast<std::size_t>(field)), fieldBytes(field));
}

// The state behind a Table. It stays at one heap address for the table's whole life, which matters
// because each Record handed out points at header.fields in here.
struct Table::Impl {
    // A data block of the chain that holds records, in chain order.
    struct ChainBlock {
        int number;
        std::int64_t firstRecord;
        int records;
    };
    // Number 0 marks an unused slot, which works because block numbers start at 1.
    struct CachedBlock {
        int number = 0;
        std::uint64_t lastUse = 0;
        std::vector<std::uint8_t> data;
    };

    std::filesystem::path path;
    File db;
    TableHeader header;
    std::filesystem::path blobPath;
    std::filesystem::path indexPath;
    std::shared_ptr<BlobFile> blobFile;
    std::vector<std::string> warnings;

    int blocksInFile = 0;
    int capacity = 0; // records that fit a block
    // Built from db, so db must stay declared before it.
    FileWindow headerWindow;
    std::vector<ChainBlock> chain;
    // Indexed by block number; element 0 is unused.
    std::vector<bool> visited;
    int nextBlock = 0; // the next block of the chain to index; 0 once the walk is complete
    std::int64_t indexedRecords = 0;
    // Index in chain of the block found last, tried first on the next lookup.
    std::size_t lastHit = 0;

    std::array<CachedBlock, 4> cache;
    std::uint64_t useClock = 0;

    Impl(std::filesystem::path p, File f, TableHeader h)
        : path(std::move(p)), db(std::move(f)), header(std::move(h)), headerWindow(db)
    {
        const std::uint64_t dataBytes = db.size() > static_cast<std::uint64_t>(header.headerSize)
                                            ? db.size() - static_cast<std::uint64_t>(header.headerSize)
                                            : 0;
        const std::uint64_t bs = static_cast<std::uint64_t>(header.blockSize);
        // Rounds up so that a cut-off last block still counts: a 10000-byte file with a 2048-byte
        // header and 4096-byte blocks has 7952 data bytes and thus 2 blocks, the second
        // incomplete. The divisions here and below need a non-zero blockSize and recordSize.
        blocksInFile = static_cast<int>(std::min<std::uint64_t>((dataBytes + bs - 1) / bs, MaxBlocks));
        // With 4096-byte blocks and 100-byte records, 4090 / 100 gives 40.
        capacity = (header.blockSize - BlockHeaderSize) / header.recordSize;
        visited.assign(static_cast<std::size_t>(blocksInFile) + 1, false);
        // usedBlocks comes from the file, so it is clamped before it decides how much memory to
        // reserve.
        chain.reserve(static_cast<std::size_t>(std::clamp(header.usedBlocks, 0, blocksInFile)));
        nextBlock = header.firstBlock;
    }

    std::string name() const { return path.string(); }

    std::uint64_t blockOffset(int number) const
    {
        // Block 1 follows the header directly: with a 2048-byte header and 4096-byte blocks, block
        // 3 starts at 2048 + 2 * 4096 = 10240.
        return static_cast<std::uint64_t>(header.headerSize) + static_cast<std::uint64_t>(number - 1) * header.blockSize;
    }

    // Reads `count` bytes from the start of block `number`; bytes missing at the end of a
    // cut-off file read as zeros. Encrypted blocks are decrypted in whole 256-byte chunks.
    void readBlockStart(int number, std::uint8_t* out, std::size_t count) const
    {
        const std::size_t got = db.readAt(blockOffset(number), out, count);
        // Runs before decryption, so in an encrypted table the missing tail ends up as decrypted
        // zeros, not as zeros.
        std::memset(out + got, 0, count - got);
        if (header.encrypted())
            cipher::decryptDataBlock(std::span(out, count), header.checksum, number);
    }

    void warn(std::string text) { warnings.push_back(name() + ": " + std::move(text)); }

    // Indexes one more block of the chain.
    void walkOne()
    {
        const int number = nextBlock;
        // Cleared up front so that each early return below ends the walk. A call either stops here
        // or marks a block not seen before, so the callers' loops end after at most blocksInFile
        // blocks and one more call.
        nextBlock = 0;
        if (number < 1 || number > blocksInFile) {
            warn("Block " + std::to_string(number) + " liegt außerhalb der Datei; Kette abgebrochen");
            return;
        }
        if (visited[static_cast<std::size_t>(number)]) {
            warn("Blockkette enthält einen Zyklus bei Block " + std::to_string(number));
            return;
        }
        visited[static_cast<std::size_t>(number)] = true;

        // Plain headers are read in place; encrypted ones need their whole first chunk decrypted.
        std::array<std::uint8_t, cipher::ChunkSize> chunk;
        const std::size_t needed = header.encrypted() ? chunk.size() : BlockHeaderSize;
        const std::uint8_t* head = headerWindow.bytes(blockOffset(number), needed);
        if (!head) {
            readBlockStart(number, chunk.data(), needed); // a cut-off block: zeros, decrypted
            head = chunk.data();
        } else if (header.encrypted()) {
            // Decryption works in place, so it runs on a copy and leaves the window's bytes as
            // they were read.
            std::memcpy(chunk.data(), head, needed);
            cipher::decryptDataBlock(chunk, header.checksum, number);
            head = chunk.data();
        }
        const int next = head[0] | head[1] << 8;
        // Signed on purpose: a negative value means an empty block. Otherwise it is the offset of
        // the last record, so with 100-byte records 0 means one record and 300 means four.
        const int addDataSize = static_cast<std::int16_t>(head[4] | head[5] << 8);
        int records = 0;
        if (addDataSize >= 0) {
            // The last record's index must be below capacity: with 40 records of 100 bytes, 3900
            // passes and 4000 does not. A rejected block loses its records, but its link is still
            // followed.
            if (addDataSize % header.recordSize != 0 || addDataSize / header.recordSize >= capacity)
                warn("Block " + std::to_string(number) + " hat eine ungültige Satzanzahl; übersprungen");
            else
                records = addDataSize / header.recordSize + 1;
        }
        // Empty blocks get no entry, so every entry covers at least one position and firstRecord
        // rises strictly, as the search in chainBlockOf() expects.
        if (records > 0) {
            chain.push_back({number, indexedRecords, records});
            indexedRecords += records;
        }
        nextBlock = next;
        // Compared only when the chain ends with a 0 link; a chain broken off above has its own
        // warning. The header's count is never used as the result.
        if (next == 0 && indexedRecords != header.numRecords)
            warn("Satzanzahl im Kopf (" + std::to_string(header.numRecords) + ") weicht von den Blöcken ab (" +
                 std::to_string(indexedRecords) + ")");
    }

    // Returns the block's bytes from the cache, reading them over the least recently used slot on
    // a miss. The pointer holds only until a later call reuses that slot, and number must be at
    // least 1, since 0 would match an unused slot.
    const std::uint8_t* block(int number)
    {
        ++useClock;
        CachedBlock* victim = &cache[0];
        for (CachedBlock& c : cache) {
            if (c.number == number) {
                c.lastUse = useClock;
                return c.data.data();
            }
            // Unused slots have lastUse 0, below any clock value given out, so they are filled
            // before a cached block is dropped. With uses at 5, 8, 6 and 7, the slot with 5 goes.
            if (c.lastUse < victim->lastUse)
                victim = &c;
        }
        victim->data.resize(static_cast<std::size_t>(header.blockSize));
        victim->number = 0; // stays invalid if the read throws
        readBlockStart(number, victim->data.data(), victim->data.size());
        victim->number = number;
        victim->lastUse = useClock;
        return victim->data.data();
    }

    // Needs 0 <= position < indexedRecords, which record() checks first. The reference points into
    // chain, so it must not be kept across a walkOne(), whose push_back may move the entries.
    const ChainBlock& chainBlockOf(std::int64_t position)
    {
        if (lastHit < chain.size()) {
            const ChainBlock& hit = chain[lastHit];
            if (position >= hit.firstRecord && position < hit.firstRecord + hit.records)
                return hit;
        }
        // Finds the first block that starts after position and steps back one: with blocks
        // starting at 0, 40 and 65, position 50 stops at index 2 and yields index 1.
        const auto it = std::upper_bound(chain.begin(), chain.end(), position,
                                         [](std::int64_t pos, const ChainBlock& b) { return pos < b.firstRecord; });
        lastHit = static_cast<std::size_t>(it - chain.begin()) - 1;
        return chain[lastHit];
    }
};

Table::Table(std::unique_ptr<Impl> impl)
    : impl_(std::move(impl))
{
}

// Defined here because destroying the unique_ptr needs the complete Impl, which the header only
// declares.
Table::~Table() = default;

std::unique_ptr<Table> Table::open(const std::filesystem::path& dbFile, const PasswordPrompt& prompt)
{
    std::filesystem::path path = dbFile;
    // Without a match the given path is kept, so the error from File::open names what the caller
    // asked for.
    if (auto found = findIgnoringCase(dbFile.parent_path(), dbFile.filename().string()))
        path = *found;
    File file = File::open(path);
    TableHeader header = TableHeader::parse(readHeaderBytes(file), path.string());

    if (header.encrypted()) {
        if (!prompt)
            throw EngineError(ErrorKind::Password, path.string() + ": Tabelle ist durch ein Paßwort geschützt");
        std::optional<std::string> password = prompt();
        if (!password)
            throw EngineError(ErrorKind::Password, path.string() + ": Paßworteingabe abgebrochen");
        const std::uint32_t checksum = cipher::passwordChecksum(*password);
        wipe(*password);
        // Data blocks are decrypted with the checksum from the header, so the password is needed
        // for this comparison only.
        if (checksum != header.checksum)
            throw EngineError(ErrorKind::Password, path.string() + ": falsches Paßwort");
    }

    // file and header are moved from here on; the rest of the function reads the header through h.
    auto impl = std::make_unique<Impl>(path, std::move(file), std::move(header));
    const TableHeader& h = impl->header;
    // Companions share the table's base name; their extension usually shares its case.
    const std::string extension = path.extension().string();
    // Judged by the last character of the extension: CUSTOMER.DB leads to CUSTOMER.MB, customer.db
    // to customer.mb. The search ignores case anyway, so the choice shows only in the path kept
    // for a missing BLOB file.
    const bool upper = !extension.empty() && extension.back() >= 'A' && extension.back() <= 'Z';
    auto companion = [&](const char* ext) { return path.stem().string() + ext; };
    // For other file types indexPath stays empty, even if a matching file lies beside the table.
    if (h.fileType == 0) {
        if (auto found = findIgnoringCase(path.parent_path(), companion(upper ? ".PX" : ".px")))
            impl->indexPath = *found;
    }
    if (std::any_of(h.fields.begin(), h.fields.end(), [](const Field& f) { return f.isBlob(); })) {
        const std::string blobName = companion(upper ? ".MB" : ".mb");
        // Set before the search so that openBlob() can name the expected file when none is found.
        impl->blobPath = path.parent_path() / blobName;
        if (auto found = findIgnoringCase(path.parent_path(), blobName)) {
            impl->blobPath = *found;
            try {
                impl->blobFile = std::make_shared<BlobFile>(File::open(*found), h.checksum);
            } catch (const EngineError& e) {
                // A BLOB file that cannot be opened does not stop the table from opening: other
                // fields and BLOBs held whole in the record stay readable, and openBlob() throws
                // only when it needs the file.
                impl->warn(e.what());
            }
        }
    }
    return std::unique_ptr<Table>(new Table(std::move(impl)));
}

const std::filesystem::path& Table::path() const { return impl_->path; }
const TableHeader& Table::header() const { return impl_->header; }
const std::vector<Field>& Table::fields() const { return impl_->header.fields; }
bool Table::blobFilePresent() const { return impl_->blobFile != nullptr; }
std::filesystem::path Table::blobFilePath() const { return impl_->blobPath; }
std::filesystem::path Table::indexFilePath() const { return impl_->indexPath; }
const std::vector<std::string>& Table::warnings() const { return impl_->warnings; }

int Table::codePage() const
{
    const TableHeader& h = impl_->header;
    // A table with versionByte 4 and sort order 0xC0, for example, gets 866.
    return h.versionByte >= 5 ? h.codePage : defaultCodePage(h.sortOrder);
}

std::int64_t Table::recordCount()
{
    // Picks up where earlier record() calls left the walk; once it is complete, the count is
    // returned at once.
    while (impl_->nextBlock != 0)
        impl_->walkOne();
    return impl_->indexedRecords;
}

Record Table::record(std::int64_t position)
{
    Impl& d = *impl_;
    // Stops as soon as the position is indexed, so reading early records does not touch the rest
    // of the chain. A negative position walks nothing and fails the check below.
    while (d.nextBlock != 0 && d.indexedRecords <= position)
        d.walkOne();
    if (position < 0 || position >= d.indexedRecords)
        throw EngineError(ErrorKind::InvalidValue, d.name() + ": Satz " + std::to_string(position + 1) + " existiert nicht");
    const Impl::ChainBlock& where = d.chainBlockOf(position);
    const std::uint8_t* data = d.block(where.number);
    // With firstRecord 40 and 100-byte records, position 42 lies at 6 + 2 * 100 = 206.
    const std::size_t offset = BlockHeaderSize + static_cast<std::size_t>(position - where.firstRecord) * d.header.recordSize;
    // The bytes are copied, so the Record outlives the cache slot; its field list still belongs to
    // this Table, which must therefore live longer than the Record.
    return Record(std::vector<std::uint8_t>(data + offset, data + offset + d.header.recordSize), &d.header.fields);
}

std::unique_ptr<BlobStream> Table::openBlob(const Record& record, int field)
{
    const std::vector<Field>& fields = impl_->header.fields;
    if (field < 0 || static_cast<std::size_t>(field) >= fields.size() || !fields[static_cast<std::size_t>(field)].isBlob())
        throw EngineError(ErrorKind::InvalidValue, impl_->name() + ": Feld " + std::to_string(field + 1) + " ist kein BLOB-Feld");
    const Field& f = fields[static_cast<std::size_t>(field)];
    const Value value = record.value(field);
    // A value that holds no BlobInfo gives an empty stream, not an error.
    const auto* info = std::get_if<BlobInfo>(&value);
    if (!info)
        return std::make_unique<BlobStream>(std::vector<std::uint8_t>{});

    // Graphic values keep their 8-byte prefix in the .MB only; in the record the leader holds the image.
    const bool graphic = f.type == FieldType::Graphic;
    constexpr std::uint32_t PrefixSize = 8;
    // Keeps the unsigned subtraction below from wrapping: a length of 5 would otherwise become
    // 4294967293.
    if (graphic && info->length < PrefixSize)
        throw EngineError(ErrorKind::Damaged, "Feld \"" + f.name + "\": ungültiger BLOB-Verweis (Länge " + std::to_string(info->length) + ")");
    const std::uint32_t payload = graphic ? info->length - PrefixSize : info->length;
    const auto leader = record.fieldBytes(field).first(static_cast<std::size_t>(f.blobLeaderSize()));
    // The data fits in the record's leader, so the BLOB file is not needed and may even be
    // missing.
    if (payload <= leader.size()) {
        std::vector<std::uint8_t> bytes;
        bytes.reserve(info->length);
        if (graphic) {
            // Rebuilds the prefix the record leaves out, so a graphic's stream begins with one
            // here too. Bytes 4-5 carry the low 16 bits of the payload size: a payload of 100
            // gives 0x64, 0x00 and a stream of 108 bytes.
            const std::uint8_t prefix[PrefixSize] = {1, 0, 0, 1, static_cast<std::uint8_t>(payload),
                                                    static_cast<std::uint8_t>(payload >> 8), 0, 0};
            bytes.insert(bytes.end(), prefix, prefix + PrefixSize);
        }
        bytes.insert(bytes.end(), leader.begin(), leader.begin() + payload);
        return std::make_unique<BlobStream>(std::move(bytes));
    }

    // Null when the file was not found and also when opening it failed in open().
    if (!impl_->blobFile)
        throw EngineError(ErrorKind::Damaged, impl_->blobPath.string() + ": BLOB-Datei fehlt");
    const BlobLocation at = impl_->blobFile->resolve(*info, f.name);
    return std::make_unique<BlobStream>(impl_->blobFile, at.offset, at.length);
}

} // namespace orvane::engine
