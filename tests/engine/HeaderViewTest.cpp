// The header accessors against the documented layout: each setter writes its value at the
// documented offset, little-endian, in exactly the documented bytes, and its getter reads it back.
// The offsets below are written out on purpose rather than taken from format::header, so that
// a wrong entry in that table shows here.
#include "engine/format/HeaderView.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

using namespace orvane::engine::format;
using Bytes = std::vector<std::uint8_t>;

namespace {

// One accessor pair under test. The setters and getters take and return different types, so set
// and get wrap them and the value is widened to 64 bits, which holds both the unsigned 0x89ABCDEF
// and the signed -2 unchanged.
struct Case {
    std::string name;
    std::size_t offset;
    Bytes stored; // the value's bytes at offset
    std::function<void(HeaderBytes&)> set;
    std::function<std::int64_t(const HeaderView&)> get;
    std::int64_t value;
};

// Builds a Case from a setter and getter pair. type_identity_t keeps value out of template
// deduction, so T comes from the setter alone and a plain literal such as 0x1234 converts to it;
// otherwise the two could deduce different types and the call would not compile.
template <typename T, typename R>
Case field(std::string name, std::size_t offset, Bytes stored, void (HeaderBytes::*set)(T), R (HeaderView::*get)() const,
           std::type_identity_t<T> value)
{
    return {std::move(name), offset, std::move(stored), [set, value](HeaderBytes& h) { (h.*set)(value); },
            [get](const HeaderView& h) { return static_cast<std::int64_t>((h.*get)()); }, static_cast<std::int64_t>(value)};
}

// A whole fixed part and data extension, each byte different from its neighbours so that a
// stray write shows.
Bytes background()
{
    // The eight bytes past the extension are there to catch a write beyond its end. The pattern
    // starts at 0x80 and wraps to 0 at offset 0x80, so the byte at 0x5C, for example, is 0xDC.
    Bytes b(header::ExtensionEnd + 8);
    for (std::size_t i = 0; i < b.size(); ++i)
        b[i] = static_cast<std::uint8_t>(0x80 + i);
    return b;
}

using H = HeaderBytes;
using V = HeaderView;
// The stored bytes are spelled out low byte first, so 0x1234 appears as 34 12, and multi-byte
// values use differing bytes where a swap should show. Large values such as 0xFFFE check that a
// field is read unsigned, and -2 that autoIncrement is read signed. fieldIdsAt and sortOrderIdAt
// are stored relative to 0x58 but passed and returned as absolute offsets: 3B 01 stands for 0x58 +
// 0x013B. The two version words get different versions, 12 and 11, so that mixing up their offsets
// is noticed.
const std::vector<Case> cases = {
    field("recordSize", 0x00, {0x34, 0x12}, &H::setRecordSize, &V::recordSize, 0x1234),
    field("headerSize", 0x02, {0x00, 0x08}, &H::setHeaderSize, &V::headerSize, 0x0800),
    field("fileType", 0x04, {0x05}, &H::setFileType, &V::fileType, 5),
    field("blockSizeKiB", 0x05, {0x20}, &H::setBlockSizeKiB, &V::blockSizeKiB, 32),
    field("records", 0x06, {0xEF, 0xCD, 0xAB, 0x89}, &H::setRecords, &V::records, 0x89ABCDEFu),
    field("usedBlocks", 0x0A, {0xFE, 0xFF}, &H::setUsedBlocks, &V::usedBlocks, 0xFFFE),
    field("totalBlocks", 0x0C, {0x01, 0x02}, &H::setTotalBlocks, &V::totalBlocks, 0x0201),
    field("firstBlock", 0x0E, {0x03, 0x04}, &H::setFirstBlock, &V::firstBlock, 0x0403),
    field("lastBlock", 0x10, {0x05, 0x06}, &H::setLastBlock, &V::lastBlock, 0x0605),
    field("rebuildFlag1", 0x14, {0x01}, &H::setRebuildFlag1, &V::rebuildFlag1, 1),
    field("indexFieldNumber", 0x15, {0xFF}, &H::setIndexFieldNumber, &V::indexFieldNumber, 255),
    field("indexRoot", 0x1E, {0x07, 0x08}, &H::setIndexRoot, &V::indexRoot, 0x0807),
    field("indexLevels", 0x20, {0x03}, &H::setIndexLevels, &V::indexLevels, 3),
    field("numFields", 0x21, {0xFF, 0x00}, &H::setNumFields, &V::numFields, 255),
    field("keyFields", 0x23, {0x10, 0x00}, &H::setKeyFields, &V::keyFields, 16),
    field("encryption1", 0x25, {0x00, 0xFF, 0x00, 0xFF}, &H::setEncryption1, &V::encryption1, 0xFF00FF00u),
    field("sortOrder", 0x29, {0x4C}, &H::setSortOrder, &V::sortOrder, 0x4C),
    field("rebuildFlag2", 0x2A, {0x02}, &H::setRebuildFlag2, &V::rebuildFlag2, 2),
    field("indexChangeCount", 0x2C, {0xFE}, &H::setIndexChangeCount, &V::indexChangeCount, 0xFE),
    field("headerChangeCount", 0x2D, {0x7F}, &H::setHeaderChangeCount, &V::headerChangeCount, 0x7F),
    field("dataChangeCount", 0x2E, {0xC8}, &H::setDataChangeCount, &V::dataChangeCount, 200),
    field("writeProtected", 0x38, {0x01}, &H::setWriteProtected, &V::writeProtected, 1),
    field("version", 0x39, {0x0C}, &H::setVersion, &V::version, 12),
    field("maxBlocks", 0x3A, {0x09, 0x0A}, &H::setMaxBlocks, &V::maxBlocks, 0x0A09),
    field("auxPasswords", 0x3D, {0x04}, &H::setAuxPasswords, &V::auxPasswords, 4),
    field("tableMark", 0x3E, {0x1F, 0x0F}, &H::setTableMark, &V::tableMark, header::TableMarkValue),
    field("autoIncrement", 0x49, {0xFE, 0xFF, 0xFF, 0xFF}, &H::setAutoIncrement, &V::autoIncrement, -2),
    field("firstFreeBlock", 0x4D, {0x0B, 0x0C}, &H::setFirstFreeBlock, &V::firstFreeBlock, 0x0C0B),
    field("indexRebuildFlag", 0x4F, {0x01}, &H::setIndexRebuildFlag, &V::indexRebuildFlag, 1),
    field("realHeaderSize", 0x51, {0x93, 0x01}, &H::setRealHeaderSize, &V::realHeaderSize, 0x0193),
    field("indexDirection", 0x55, {0x11}, &H::setIndexDirection, &V::indexDirection, secondary::Descending),
    field("extensionFlag", 0x56, {0x20}, &H::setExtensionFlag, &V::extensionFlag, header::ExtensionFlagValue),
    field("versionWord", 0x58, {0x0C, 0x01}, &H::setVersionWord, &V::versionWord, header::versionWord(12)),
    field("versionWordCopy", 0x5A, {0x0B, 0x01}, &H::setVersionWordCopy, &V::versionWordCopy, header::versionWord(11)),
    field("encryption2", 0x5C, {0x78, 0x56, 0x34, 0x12}, &H::setEncryption2, &V::encryption2, 0x12345678u),
    field("updateTime", 0x60, {0x00, 0x5E, 0x38, 0x66}, &H::setUpdateTime, &V::updateTime, 0x66385E00u),
    field("nextFieldId", 0x64, {0x82, 0x00}, &H::setNextFieldId, &V::nextFieldId, 130),
    field("fieldIdsAt", 0x66, {0x3B, 0x01}, &H::setFieldIdsAt, &V::fieldIdsAt, 0x58 + 0x013B),
    field("codePage", 0x6A, {0xE4, 0x04}, &H::setCodePage, &V::codePage, 1252),
    field("extensionMark", 0x6C, {0x01, 0x01}, &H::setExtensionMark, &V::extensionMark, header::ExtensionMarkValue),
    field("sortOrderIdAt", 0x6E, {0x5B, 0x01}, &H::setSortOrderIdAt, &V::sortOrderIdAt, 0x58 + 0x015B),
};

// Starts from a fresh background for each case, so one case cannot hide a stray write of another.
// The expectations do not stop the loop, and the trace names the field that failed.
TEST(HeaderView, EachSetterWritesExactlyItsDocumentedBytesAndReadsBack)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = background();
        // h works on bytes itself rather than on a copy, which is why the vector can be compared
        // after the setter has run.
        HeaderBytes h(bytes);
        c.set(h);
        EXPECT_EQ(c.get(h), c.value);
        Bytes expected = background();
        std::copy(c.stored.begin(), c.stored.end(), expected.begin() + static_cast<std::ptrdiff_t>(c.offset));
        // Comparing the whole buffer proves both halves of the claim: the value's bytes are at the
        // offset, and nothing around them changed.
        EXPECT_EQ(bytes, expected);
    }
}

// 256 is 0x100 and leaves 0 in the one-byte counter; 0x12345 leaves 0x2345 in the two-byte header
// size. The final comparison shows that the lost high bytes did not spill into the next field, so
// 0x2F keeps its background value 0xAF and 0x04 keeps 0x84.
TEST(HeaderView, AValueWiderThanItsFieldLosesItsHighBytesOnly)
{
    // The change counters wrap at 255, as the engines count them.
    Bytes bytes = background();
    HeaderBytes h(bytes);
    h.setDataChangeCount(256);
    h.setHeaderSize(0x12345);
    EXPECT_EQ(h.dataChangeCount(), 0);
    EXPECT_EQ(h.headerSize(), 0x2345);
    Bytes expected = background();
    expected[0x2E] = 0x00;
    expected[0x02] = 0x45;
    expected[0x03] = 0x23;
    EXPECT_EQ(bytes, expected);
}

// With the extension, 0x25 receives the marker 0xFF00FF00 and the checksum goes to 0x5C. Without
// it the checksum itself goes to 0x25 and 0x5C must stay as it was.
TEST(HeaderView, PasswordChecksumLivesBehindTheMarkerOnlyWithTheDataExtension)
{
    struct Where {
        bool extension;
        Bytes at25;
        Bytes at5C;
    };
    // Taken from the background, DC DD DE DF, so that the case without the extension notices any
    // write at 0x5C.
    const Bytes untouched5C = {background()[0x5C], background()[0x5D], background()[0x5E], background()[0x5F]};
    for (const Where& w : {Where{true, {0x00, 0xFF, 0x00, 0xFF}, {0x78, 0x56, 0x34, 0x12}},
                           Where{false, {0x78, 0x56, 0x34, 0x12}, untouched5C}}) {
        SCOPED_TRACE(w.extension);
        Bytes bytes = background();
        HeaderBytes h(bytes);
        h.setPasswordChecksum(0x12345678, w.extension);
        // The getter is not told about the extension; it has to find the right place from the
        // header bytes alone.
        EXPECT_EQ(h.passwordChecksum(), 0x12345678u);
        EXPECT_EQ(Bytes(bytes.begin() + 0x25, bytes.begin() + 0x29), w.at25);
        EXPECT_EQ(Bytes(bytes.begin() + 0x5C, bytes.begin() + 0x60), w.at5C);
    }
}

TEST(HeaderView, ReadsValuesDerivedFromTheirFields)
{
    Bytes bytes = background();
    HeaderBytes h(bytes);
    h.setBlockSizeKiB(4);
    EXPECT_EQ(h.blockSize(), 4096);
    // The background leaves nonzero bytes at 0x5C, so a getter that looked there without checking
    // 0x25 first would fail here.
    h.setEncryption1(0);
    EXPECT_EQ(h.passwordChecksum(), 0u); // not encrypted, whatever 0x5C holds
}

// A view may be laid over fewer bytes than a full header, and covers() tells whether a field lies
// within them. Only the length matters here, so the buffers are left zero.
TEST(HeaderView, CoversOnlyFieldsInsideItsBytes)
{
    const Bytes fixed(header::FixedPartSize);
    const HeaderView view(fixed);
    EXPECT_TRUE(view.covers(header::RecordSize));
    EXPECT_TRUE(view.covers(header::ExtensionFlag));
    EXPECT_FALSE(view.covers(header::VersionWord));
    EXPECT_FALSE(view.covers(header::SortOrderId));
    // Five bytes are offsets 0 to 4: the file type at 4 is the last one inside, the block size at
    // 5 the first one outside.
    const Bytes five(5);
    EXPECT_TRUE(HeaderView(five).covers(header::FileType));
    EXPECT_FALSE(HeaderView(five).covers(header::BlockSizeKiB));
}

// Where the variable part puts the table name, against header lengths seen in real trees
// (0x58 + 2n + 4 + T) and the layout of a table.
TEST(HeaderLayout, TableNameFollowsDescriptorsAndPointers)
{
    // nameEnd is the offset just past the table name area. Trees have descriptors and one
    // four-byte pointer, while tables add four more bytes per field.
    struct Layout {
        int version;
        std::size_t fields;
        bool tree;
        std::size_t nameEnd;
    };
    // For the first entry that is 88 + 2 + 4 + 79 = 173. Version 12 has a name area of 261 bytes
    // instead of 79, and its tables start their descriptors at 0x78 rather than 0x58.
    for (const Layout& l : {Layout{9, 1, true, 173}, Layout{9, 2, true, 175}, Layout{12, 1, true, 355},
                            Layout{12, 2, true, 357}, Layout{12, 3, false, 0x78 + 6 + 4 + 12 + 261},
                            Layout{3, 2, false, 0x58 + 4 + 4 + 8 + 79}}) {
        SCOPED_TRACE(std::to_string(l.version) + (l.tree ? " tree" : " table"));
        const std::size_t descriptors = l.tree ? header::FixedPartSize : header::descriptorsAt(l.version);
        EXPECT_EQ(header::tableNameAt(descriptors, l.fields, l.tree) + header::tableNameLength(l.version), l.nameEnd);
    }
    // Sizes go up to the next multiple of 0x800; an exact multiple stays as it is, and one byte
    // more takes a whole further step.
    EXPECT_EQ(header::roundedSize(1), 0x800u);
    EXPECT_EQ(header::roundedSize(0x800), 0x800u);
    EXPECT_EQ(header::roundedSize(0x801), 0x1000u);
}

} // namespace
