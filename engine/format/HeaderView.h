/*
 * Turns raw header bytes into numbers and back. The named getters end in get() and the named
 * setters in set(), so byte order and the range assertion live in those two places. HeaderBytes
 * adds a writable span to the read-only one of its base, both over the same buffer, so a value
 * just set is what the next getter returns. Neither class judges values: ranges, versions and file
 * types are the caller's to check, and a buffer that may be short is to be measured before a
 * getter is used.
 */
#pragma once

// Typed access to the fields of a file header (.DB, .PX, .Xnn, .Ynn) in the bytes of page 0.
// The bytes are the header: a view keeps no copy of any value, it names a field of the table in
// format::header and decodes or encodes its bytes there, so reading, writing and checking cannot
// disagree about where a field lives or how wide it is.

#include "engine/format/Format.h"

#include <cassert>
#include <cstdint>
#include <span>

namespace orvane::engine::format {

// The view does not own the buffer, which must outlive it. Copying a view copies only the span, so
// both copies see later changes to the bytes.
class HeaderView {
public:
    // Accepts a buffer of any length, even one shorter than a header; covers() tells afterwards
    // which fields can be read.
    explicit HeaderView(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    // Whether the bytes reach to the end of `field`; reading a field they do not cover is a
    // caller's error.
    bool covers(HeaderField field) const { return field.end() <= bytes_.size(); }
    // The field's little-endian value.
    std::uint32_t get(HeaderField field) const
    {
        // An assertion is gone in builds with NDEBUG, so it does not replace a length check on
        // file input. TableHeader::parse compares the size with the fixed part first.
        assert(covers(field));
        // Starting at zero extends narrow fields without a sign: a one-byte field holding 0xFF
        // reads as 255, not -1.
        std::uint32_t value = 0;
        // Goes from the last byte to the first, since the last is the most significant. Bytes 34
        // 12 in a two-byte field give 0x12, then 0x1234. The decrement inside the condition lets
        // the unsigned index stop after 0 instead of wrapping.
        for (std::size_t i = field.width; i-- > 0;)
            value = value << 8 | bytes_[field.offset + i];
        return value;
    }

    int recordSize() const { return field(header::RecordSize); }
    int headerSize() const { return field(header::HeaderSize); }
    int fileType() const { return field(header::FileType); }
    int blockSizeKiB() const { return field(header::BlockSizeKiB); }
    // Bytes, not KiB: a stored 2 gives 2048 and 32 gives 32768. The stored value is not
    // range-checked here; TableHeader::parse accepts 1 to 32.
    int blockSize() const { return blockSizeKiB() * 1024; }
    std::uint32_t records() const { return get(header::Records); }
    int usedBlocks() const { return field(header::UsedBlocks); }
    int totalBlocks() const { return field(header::TotalBlocks); }
    int firstBlock() const { return field(header::FirstBlock); }
    int lastBlock() const { return field(header::LastBlock); }
    int rebuildFlag1() const { return field(header::RebuildFlag1); }
    int indexFieldNumber() const { return field(header::IndexFieldNumber); }
    int indexRoot() const { return field(header::IndexRoot); }
    int indexLevels() const { return field(header::IndexLevels); }
    int numFields() const { return field(header::NumFields); }
    int keyFields() const { return field(header::KeyFields); }
    std::uint32_t encryption1() const { return get(header::Encryption1); }
    int sortOrder() const { return field(header::SortOrder); }
    int rebuildFlag2() const { return field(header::RebuildFlag2); }
    int indexChangeCount() const { return field(header::IndexChangeCount); }
    int headerChangeCount() const { return field(header::HeaderChangeCount); }
    int dataChangeCount() const { return field(header::DataChangeCount); }
    int writeProtected() const { return field(header::WriteProtected); }
    int version() const { return field(header::Version); }
    int maxBlocks() const { return field(header::MaxBlocks); }
    int auxPasswords() const { return field(header::AuxPasswords); }
    int tableMark() const { return field(header::TableMark); }
    // The one getter that restores a sign: a stored 0xFFFFFFFF comes back as -1.
    std::int32_t autoIncrement() const { return static_cast<std::int32_t>(get(header::AutoIncrement)); }
    int firstFreeBlock() const { return field(header::FirstFreeBlock); }
    int indexRebuildFlag() const { return field(header::IndexRebuildFlag); }
    int realHeaderSize() const { return field(header::RealHeaderSize); }
    int indexDirection() const { return field(header::IndexDirection); }
    int extensionFlag() const { return field(header::ExtensionFlag); }

    // The data extension: only where hasDataExtension(version()) and the file is not a tree.
    int versionWord() const { return field(header::VersionWord); }
    int versionWordCopy() const { return field(header::VersionWordCopy); }
    std::uint32_t encryption2() const { return get(header::Encryption2); }
    std::uint32_t updateTime() const { return get(header::UpdateTime); }
    int nextFieldId() const { return field(header::NextFieldId); }
    // The file stores a distance from ExtensionBase, while the result counts from the start of the
    // header bytes. It is taken from the file unchecked, so compare it with the header's size
    // before using it as an index.
    std::size_t fieldIdsAt() const { return header::ExtensionBase + get(header::FieldIds); }
    int codePage() const { return field(header::CodePage); }
    int extensionMark() const { return field(header::ExtensionMark); }
    // Converted like fieldIdsAt(). TableHeader::parse bounds the result by headerSize while it
    // collects the name.
    std::size_t sortOrderIdAt() const { return header::ExtensionBase + get(header::SortOrderId); }

    // The password checksum, wherever the file keeps it; 0 when it is not encrypted.
    std::uint32_t passwordChecksum() const
    {
        // The marker says that the first slot holds no checksum and that the second one does. With
        // anything else in the first slot, that value is the checksum and the extension is not
        // touched.
        return encryption1() == header::EncryptionMarker ? encryption2() : encryption1();
    }

private:
    // For fields whose values fit an int. Getters for values that may need all 32 bits, such as
    // records() and the checksums, call get() instead, because the cast would turn values above
    // 0x7FFFFFFF negative.
    int field(HeaderField f) const { return static_cast<int>(get(f)); }

    std::span<const std::uint8_t> bytes_;
};

// A view that also writes. Each setter writes exactly its field's bytes; values wider than the
// field lose their high bytes.
class HeaderBytes : public HeaderView {
public:
    // The same span goes to the base as read-only and stays here as writable. The two must keep
    // describing the same range, because set() checks one and writes through the other.
    explicit HeaderBytes(std::span<std::uint8_t> bytes) : HeaderView(bytes), out_(bytes) {}

    void set(HeaderField field, std::uint32_t value)
    {
        // covers() measures the base's span, which has the same length as out_, so it bounds the
        // write too.
        assert(covers(field));
        // Lowest byte first, the mirror of get(). 0x1234 in a two-byte field becomes 34 12;
        // 0x12345 becomes 45 23, with the 1 dropped silently.
        for (std::size_t i = 0; i < field.width; ++i, value >>= 8)
            out_[field.offset + i] = static_cast<std::uint8_t>(value);
    }

    // The int setters below pass a negative value on as its two's complement bits: -1 in a
    // two-byte field is stored as FF FF and reads back as 65535. Each setter changes its own field
    // and adjusts no related one, so the caller keeps sizes, counts and block numbers consistent.
    void setRecordSize(int v) { set(header::RecordSize, static_cast<std::uint32_t>(v)); }
    void setHeaderSize(int v) { set(header::HeaderSize, static_cast<std::uint32_t>(v)); }
    void setFileType(int v) { set(header::FileType, static_cast<std::uint32_t>(v)); }
    // Takes KiB, not the byte count that blockSize() returns: pass 4 for blocks of 4096 bytes.
    void setBlockSizeKiB(int v) { set(header::BlockSizeKiB, static_cast<std::uint32_t>(v)); }
    void setRecords(std::uint32_t v) { set(header::Records, v); }
    void setUsedBlocks(int v) { set(header::UsedBlocks, static_cast<std::uint32_t>(v)); }
    void setTotalBlocks(int v) { set(header::TotalBlocks, static_cast<std::uint32_t>(v)); }
    void setFirstBlock(int v) { set(header::FirstBlock, static_cast<std::uint32_t>(v)); }
    void setLastBlock(int v) { set(header::LastBlock, static_cast<std::uint32_t>(v)); }
    void setRebuildFlag1(int v) { set(header::RebuildFlag1, static_cast<std::uint32_t>(v)); }
    void setIndexFieldNumber(int v) { set(header::IndexFieldNumber, static_cast<std::uint32_t>(v)); }
    void setIndexRoot(int v) { set(header::IndexRoot, static_cast<std::uint32_t>(v)); }
    void setIndexLevels(int v) { set(header::IndexLevels, static_cast<std::uint32_t>(v)); }
    void setNumFields(int v) { set(header::NumFields, static_cast<std::uint32_t>(v)); }
    void setKeyFields(int v) { set(header::KeyFields, static_cast<std::uint32_t>(v)); }
    void setEncryption1(std::uint32_t v) { set(header::Encryption1, v); }
    void setSortOrder(int v) { set(header::SortOrder, static_cast<std::uint32_t>(v)); }
    void setRebuildFlag2(int v) { set(header::RebuildFlag2, static_cast<std::uint32_t>(v)); }
    // The change counts are stored as given; counting up is left to the caller.
    void setIndexChangeCount(int v) { set(header::IndexChangeCount, static_cast<std::uint32_t>(v)); }
    void setHeaderChangeCount(int v) { set(header::HeaderChangeCount, static_cast<std::uint32_t>(v)); }
    void setDataChangeCount(int v) { set(header::DataChangeCount, static_cast<std::uint32_t>(v)); }
    void setWriteProtected(int v) { set(header::WriteProtected, static_cast<std::uint32_t>(v)); }
    void setVersion(int v) { set(header::Version, static_cast<std::uint32_t>(v)); }
    void setMaxBlocks(int v) { set(header::MaxBlocks, static_cast<std::uint32_t>(v)); }
    void setAuxPasswords(int v) { set(header::AuxPasswords, static_cast<std::uint32_t>(v)); }
    void setTableMark(int v) { set(header::TableMark, static_cast<std::uint32_t>(v)); }
    // The unsigned cast keeps the bit pattern, so autoIncrement() returns the same number,
    // negative ones included.
    void setAutoIncrement(std::int32_t v) { set(header::AutoIncrement, static_cast<std::uint32_t>(v)); }
    void setFirstFreeBlock(int v) { set(header::FirstFreeBlock, static_cast<std::uint32_t>(v)); }
    void setIndexRebuildFlag(int v) { set(header::IndexRebuildFlag, static_cast<std::uint32_t>(v)); }
    void setRealHeaderSize(int v) { set(header::RealHeaderSize, static_cast<std::uint32_t>(v)); }
    void setIndexDirection(int v) { set(header::IndexDirection, static_cast<std::uint32_t>(v)); }
    void setExtensionFlag(int v) { set(header::ExtensionFlag, static_cast<std::uint32_t>(v)); }

    // The setters from here to setSortOrderIdAt() write into the data extension. set() looks at
    // the buffer's length and not at the version, so the caller must know that the file has an
    // extension.
    void setVersionWord(int v) { set(header::VersionWord, static_cast<std::uint32_t>(v)); }
    void setVersionWordCopy(int v) { set(header::VersionWordCopy, static_cast<std::uint32_t>(v)); }
    void setEncryption2(std::uint32_t v) { set(header::Encryption2, v); }
    void setUpdateTime(std::uint32_t v) { set(header::UpdateTime, v); }
    void setNextFieldId(int v) { set(header::NextFieldId, static_cast<std::uint32_t>(v)); }
    // Takes a position from the start of the header and stores its distance from ExtensionBase.
    // `at` must not lie below that base, or the unsigned subtraction wraps.
    void setFieldIdsAt(std::size_t at) { set(header::FieldIds, static_cast<std::uint32_t>(at - header::ExtensionBase)); }
    void setCodePage(int v) { set(header::CodePage, static_cast<std::uint32_t>(v)); }
    void setExtensionMark(int v) { set(header::ExtensionMark, static_cast<std::uint32_t>(v)); }
    // Stores only where the name is, with the same lower limit for `at` as setFieldIdsAt(); the
    // name's own bytes are written elsewhere.
    void setSortOrderIdAt(std::size_t at) { set(header::SortOrderId, static_cast<std::uint32_t>(at - header::ExtensionBase)); }

    // Where a file with the data extension keeps the checksum behind the marker; trees and 3.x
    // tables keep it in place of the marker.
    void setPasswordChecksum(std::uint32_t checksum, bool dataExtension)
    {
        // The marker is written even for a checksum of 0. passwordChecksum() then follows it to
        // the second slot and returns 0, which still reads as not encrypted.
        if (dataExtension) {
            setEncryption1(header::EncryptionMarker);
            setEncryption2(checksum);
        } else {
            // The second slot is left alone, since without a data extension those bytes do not
            // belong to a checksum.
            setEncryption1(checksum);
        }
    }

private:
    std::span<std::uint8_t> out_;
};

} // namespace orvane::engine::format
