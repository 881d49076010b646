// The checker against tables other programs wrote: every real table of the shared corpus and
// every generated sample table must check sound, except the corpus tables listed as damaged,
// which must show their damage. Damaged copies of a real .PX show the index checks at work.
#include "CheckTestSupport.h"

#include "../engine/Fixture.h"

#include "engine/EngineError.h"
#include "engine/format/Format.h"
#include "tests/common/TsvRows.h"

#include <gtest/gtest.h>

#include <fnmatch.h>

#include <functional>
#include <map>

using namespace orvane::engine;
using checktest::Bytes;
namespace fs = std::filesystem;
namespace hdr = format::header;
namespace blk = format::block;

namespace {

bool isTable(const fs::path& file)
{
    std::string extension = file.extension().string();
    for (char& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension == ".db";
}

// The problems of a table, or the reason it could not be read at all as the only line.
CheckReport checkOrReason(const fs::path& table, const Table::PasswordPrompt& prompt)
{
    try {
        return checkTable(table, prompt);
    } catch (const EngineError& e) {
        // Only EngineError becomes a line, so an entry in the damaged list may quote the reason a
        // table cannot be opened; another exception ends the test.
        return {{e.what()}, {}};
    }
}

TEST(Corpus, RealTablesCheckSoundExceptTheDamagedOnes)
{
    const fs::path corpus = checktest::corpusDir();
    if (!fs::is_directory(corpus)) {
        // FAIL returns from the test, so the skip below is reached only where CI does not require
        // the corpus.
        if (checktest::corpusRequired())
            FAIL() << "the corpus " << corpus << " is missing, and CI requires it";
        GTEST_SKIP() << "the corpus " << corpus << " is missing";
    }
    std::vector<std::pair<std::string, std::string>> passwords;
    for (const auto& row : testsupport::readTsvRows(ORVANE_CORPUS_PASSWORDS))
        passwords.emplace_back(row.at(0), row.at(1));
    std::map<std::string, std::string> damaged; // table -> text of its problem
    for (const auto& row : testsupport::readTsvRows(ORVANE_CORPUS_DAMAGED)) {
        ASSERT_EQ(row.size(), 3u) << "table, reason and problem expected in every row";
        // The reason in row[1] is not used here; a table listed twice keeps the later row's
        // problem.
        damaged[row[0]] = row[2];
    }

    int tables = 0;
    for (const auto& entry : fs::recursive_directory_iterator(corpus)) {
        if (!entry.is_regular_file() || !isTable(entry.path()))
            continue;
        ++tables;
        // The path below the corpus with forward slashes, the form in which both lists must name a
        // table.
        const std::string name = fs::relative(entry.path(), corpus).generic_string();
        std::optional<std::string> password;
        for (const auto& [pattern, word] : passwords)
            if (!password && fnmatch(pattern.c_str(), name.c_str(), 0) == 0)
                password = word;
        const CheckReport report = checkOrReason(entry.path(), [&] { return password; });
        if (const auto listed = damaged.find(name); listed != damaged.end()) {
            EXPECT_TRUE(checktest::mentions(report, listed->second))
                << name << " is listed as damaged (\"" << listed->second << "\") but shows:\n" << checktest::lines(report);
            // Entries met are struck off, after the message above has used them, so what is left
            // at the end was not found on disk.
            damaged.erase(listed);
        } else {
            EXPECT_TRUE(report.sound()) << name << ":\n" << checktest::lines(report);
        }
    }
    // Without this an empty corpus folder would pass.
    EXPECT_GT(tables, 0);
    for (const auto& [name, problem] : damaged)
        ADD_FAILURE() << name << " is listed as damaged but is not in the corpus";
}

TEST(Samples, GeneratedTablesCheckSound)
{
    const fs::path samples = ORVANE_SAMPLES_DIR;
    ASSERT_TRUE(fs::is_directory(samples)) << samples << " is written by every build";
    int tables = 0;
    for (const auto& entry : fs::directory_iterator(samples)) {
        if (!isTable(entry.path()))
            continue;
        ++tables;
        // Not through checkOrReason: a generated table that cannot be read ends the test with the
        // exception. The same password is offered for every sample.
        const CheckReport report = checkTable(entry.path(), [] { return std::optional<std::string>("orvane"); });
        EXPECT_TRUE(report.sound()) << entry.path().filename() << ":\n" << checktest::lines(report);
        EXPECT_TRUE(report.notes.empty()) << entry.path().filename();
    }
    EXPECT_GE(tables, 5);
}

// ---- A real two-level .PX, damaged ------------------------------------------------------------

// ZIPCODES: 43 185 records keyed by a 5-byte zip code, a .PX with a root over four leaf blocks.
constexpr int KeyBytes = 5;
// Key, block number at KeyBytes, record count at KeyBytes + 2, and two more bytes that no accessor
// below reads: 5 + 6 = 11.
constexpr int EntrySize = KeyBytes + 6;

// The .PX of one copy, edited in memory.
struct Index {
    // The accessors below point into this buffer and work out offsets from its header on each
    // call, so resizing it invalidates their pointers and a changed header field can move what
    // they return.
    Bytes px;

    std::uint8_t* header(std::size_t field) { return px.data() + field; }
    int root() const { return format::get2(px.data() + hdr::IndexRoot); }
    // `index` counts from 0, while the expected lines count entries from 1: entry(root(), 1) is
    // reported as "Eintrag 2".
    std::uint8_t* entry(int block, int index)
    {
        const int headerSize = format::get2(px.data() + hdr::HeaderSize);
        return px.data() + blk::offset(headerSize, px[hdr::BlockSizeKiB] * 1024, block) + blk::HeaderSize + index * EntrySize;
    }
    // Two bytes, high one first, with the top bit inverted: 0x80 0x3E reads as 0 << 8 | 0x3E = 62,
    // and setFlipped writes 62 back as the same bytes.
    static int flipped(const std::uint8_t* p) { return (p[0] ^ 0x80) << 8 | p[1]; }
    static void setFlipped(std::uint8_t* p, int v)
    {
        p[0] = static_cast<std::uint8_t>((v >> 8) ^ 0x80);
        p[1] = static_cast<std::uint8_t>(v);
    }
    // The leaf block the root's first entry names.
    int firstLeaf() { return flipped(entry(root(), 0) + KeyBytes); }
    std::uint8_t* leafBlockNumber(int index) { return entry(firstLeaf(), index) + KeyBytes; }
    std::uint8_t* leafCount(int index) { return entry(firstLeaf(), index) + KeyBytes + 2; }
};

struct IndexDamage {
    const char* name;
    std::function<void(Index&)> apply;
    const char* expected;
};

class IndexCopy : public ::testing::Test {
protected:
    // A failure or skip raised here keeps the test body from running, so check() and original()
    // can rely on ZIPCODES.PX being there.
    void SetUp() override
    {
        source_ = checktest::corpusDir() / "paradoxdriver" / "areas";
        if (!fs::is_regular_file(source_ / "ZIPCODES.PX")) {
            if (checktest::corpusRequired())
                FAIL() << "the corpus " << checktest::corpusDir() << " is missing, and CI requires it";
            GTEST_SKIP() << "the corpus " << checktest::corpusDir() << " is missing";
        }
    }

    CheckReport check(const Index& index) const
    {
        // copy_file throws if the target exists, and dir_ lasts for the whole test, so check() can
        // be called once per test.
        fs::copy_file(source_ / "ZIPCODES.DB", dir_.path() / "ZIPCODES.DB");
        checktest::save(dir_.path() / "ZIPCODES.PX", index.px);
        return checkTable(dir_.path() / "ZIPCODES.DB");
    }
    Index original() const { return {checktest::load(source_ / "ZIPCODES.PX")}; }

    fs::path source_;
    fixture::TempDir dir_;
};

class DamagedIndex : public IndexCopy, public ::testing::WithParamInterface<IndexDamage> {};

TEST_F(IndexCopy, UndamagedIndexIsSound)
{
    const CheckReport report = check(original());
    EXPECT_TRUE(report.sound()) << checktest::lines(report);
}

TEST_P(DamagedIndex, ShowsTheDamage)
{
    Index index = original();
    // The edits take the root's entries as naming leaf blocks, which holds only for a tree of two
    // levels.
    ASSERT_EQ(index.px[hdr::IndexLevels], 2);
    GetParam().apply(index);
    const CheckReport report = check(index);
    EXPECT_TRUE(checktest::mentions(report, GetParam().expected))
        << "expected a line with \"" << GetParam().expected << "\", got:\n" << checktest::lines(report);
}

// gtest finds this through the argument's namespace and prints the case name where it would
// otherwise dump the struct's bytes.
void PrintTo(const IndexDamage& d, std::ostream* out) { *out << d.name; }

// The expected numbers belong to this one file: entry 4 of the leaf level counts 63 records, so 63
// - 1 gives "62 statt 63", and 690 entries plus one give 691. SubtreeTwiceInTree copies root entry
// 1 over entry 4, so both name the same leaf. RootOutsideChain changes the header field alone;
// root() returns 200 afterwards. ChangeCounter adds one to a single byte, which differs from
// before even when 255 wraps to 0.
const IndexDamage indexDamages[] = {
    {"LeafCount", [](Index& x) { Index::setFlipped(x.leafCount(3), Index::flipped(x.leafCount(3)) - 1); },
     "ZIPCODES.PX: Eintrag 4 der untersten Ebene: Anzahl 62 statt 63 Sätze in Block 4"},
    {"RootCount", [](Index& x) { Index::setFlipped(x.entry(x.root(), 0) + KeyBytes + 2, 7); }, "(Ebene 2), Eintrag 1: Anzahl 7 statt 11592"},
    {"RootKey", [](Index& x) { x.entry(x.root(), 1)[KeyBytes - 1] ^= 1; }, "(Ebene 2), Eintrag 2: Schlüssel ist nicht der erste von Block"},
    {"LeafNamesAnotherBlock", [](Index& x) { Index::setFlipped(x.leafBlockNumber(1), Index::flipped(x.leafBlockNumber(1)) + 1); },
     "ZIPCODES.PX: Eintrag 2 der untersten Ebene: Block 3 statt 2"},
    {"LeafKeyAboveItsBlock", [](Index& x) { std::copy_n(x.entry(x.firstLeaf(), 2), KeyBytes, x.entry(x.firstLeaf(), 1)); },
     "ZIPCODES.PX: Eintrag 2 der untersten Ebene: Schlüssel passt nicht zu den Sätzen von Block 2"},
    {"SubtreeTwiceInTree", [](Index& x) { std::copy_n(x.entry(x.root(), 0), EntrySize, x.entry(x.root(), 3)); },
     "kommt im Indexbaum mehrfach vor"},
    {"RootOutsideChain", [](Index& x) { format::put2(x.header(hdr::IndexRoot), 200); },
     "ZIPCODES.PX: Block 200 (Ebene 2): nicht in der Kette der Indexblöcke"},
    {"EntryCount", [](Index& x) { format::put4(x.header(hdr::Records), format::get4(x.header(hdr::Records)) + 1); },
     "ZIPCODES.PX: Kopf: 691 Sätze eingetragen, die Kette hat 690"},
    {"ChangeCounter", [](Index& x) { ++*x.header(hdr::IndexChangeCount); }, "ZIPCODES.PX: Kopf: Änderungszähler"},
    {"EntrySize", [](Index& x) { format::put2(x.header(hdr::RecordSize), EntrySize + 1); }, "ZIPCODES.PX: Kopf: Eintragslänge 12 statt 11"},
    {"KeyFieldDescriptor", [](Index& x) { ++*x.header(hdr::FixedPartSize + 1); }, "ZIPCODES.PX: Kopf: Feld 1 passt nicht zum Schlüsselfeld \"Zip\""},
    {"NotAnIndex", [](Index& x) { *x.header(hdr::FileType) = format::KeyedTable; }, "ZIPCODES.PX: keine Primärindexdatei"},
};

// gtest accepts only letters, digits and underscores here, and each name once, so a new case needs
// a `name` of that kind.
INSTANTIATE_TEST_SUITE_P(Cases, DamagedIndex, ::testing::ValuesIn(indexDamages),
                         [](const ::testing::TestParamInfo<IndexDamage>& info) { return std::string(info.param.name); });

} // namespace
