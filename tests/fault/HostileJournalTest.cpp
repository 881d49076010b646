// Journals a stranger left beside a table: a folder from a zip or a share may carry any file
// under the journal's name. Whatever it says, no byte outside the table changes, the table reads
// as before, and a journal that cannot be the table's own is left alone and named.

#include "Tables.h"

#include "../engine/Fixture.h"

#include "engine/EngineError.h"
#include "engine/storage/Journal.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <zlib.h>

using namespace orvane::engine;
using namespace fault;
namespace fs = std::filesystem;

namespace {

// A journal written byte by byte, as the format in Journal.h lays it out.
class JournalBytes {
public:
    // The four zero bytes after the magic hold the place of the file count, which file() fills in.
    // Cases using ORVJRNL2 record file names or paths, while most with the default magic record
    // just an ending such as ".DB".
    explicit JournalBytes(const char* magic = "ORVJRNL3") : bytes_(magic, magic + 8) { put4(0); }

    JournalBytes& file(const std::string& name, std::uint64_t originalSize, const Bytes& header)
    {
        put(originalSize, 8);
        put(name.size(), 2);
        bytes_.insert(bytes_.end(), name.begin(), name.end());
        put4(static_cast<std::uint32_t>(header.size()));
        bytes_.insert(bytes_.end(), header.begin(), header.end());
        // Overwrites the count at byte 8, right behind the magic. Calls must therefore come before
        // seal(), whose check covers the count. An entry refers to a file by the order of these
        // calls, starting at 0.
        put(++files_, 4, 8);
        return *this;
    }
    // Ends the header with its check; entries follow.
    JournalBytes& seal()
    {
        // The check is computed before it is appended, so it covers everything from the magic to
        // the last file record but not itself.
        put4(crc(0));
        return *this;
    }
    JournalBytes& entry(std::uint8_t file, std::uint64_t offset, const Bytes& content)
    {
        // An entry's check starts at its own file number and ends with its content, independent of
        // the header's check.
        const std::size_t start = bytes_.size();
        bytes_.push_back(file);
        put(offset, 8);
        put4(static_cast<std::uint32_t>(content.size()));
        bytes_.insert(bytes_.end(), content.begin(), content.end());
        put4(crc(start));
        return *this;
    }
    Bytes bytes() const { return bytes_; }

private:
    // Writes the n low bytes of v, lowest first: 2048 in four bytes becomes 00 08 00 00. Without
    // `at` they are appended; with it they replace bytes that must already exist.
    void put(std::uint64_t v, int n, std::size_t at = std::string::npos)
    {
        for (int i = 0; i < n; ++i) {
            const auto b = static_cast<std::uint8_t>(v >> (8 * i));
            if (at == std::string::npos)
                bytes_.push_back(b);
            else
                bytes_[at + static_cast<std::size_t>(i)] = b;
        }
    }
    void put4(std::uint32_t v) { put(v, 4); }
    std::uint32_t crc(std::size_t from) const
    {
        return static_cast<std::uint32_t>(::crc32(0, bytes_.data() + from, static_cast<uInt>(bytes_.size() - from)));
    }

    Bytes bytes_;
    std::uint32_t files_ = 0;
};

// A file that cannot be opened reads as empty, so a missing victim fails the comparison at the end
// of the test.
Bytes read(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write(const fs::path& path, const Bytes& bytes)
{
    // The stream is a temporary, so the file is flushed and closed when the statement ends and can
    // be opened right afterwards.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The victim holds only 'v', so a single byte of this written there shows. Several cases also
// record its length, 18, as the original size.
const Bytes Payload(18, 'X');

// A table, a victim file outside it, and a hostile journal beside the table.
struct Scene {
    // Must stay the first member: the initialisers of tables and victim below read it, and members
    // are initialised in the order they are declared.
    fixture::TempDir root;
    fs::path tables = root.path() / "tables";
    fs::path victim = root.path() / "victim" / "secret.txt";
    fs::path db;
    Bytes dbHeader;   // the .DB's first 2048 bytes
    Bytes victimWas;

    Scene()
    {
        fs::create_directories(tables);
        fs::create_directories(victim.parent_path());
        db = makeUnkeyedTable(tables);
        dbHeader = read(db);
        dbHeader.resize(2048);
        // The size matters to the link cases, which record 4096 and the first 2048 of these bytes
        // as the .MB's own.
        victimWas = Bytes(4096, 'v');
        write(victim, victimWas);
    }
    fs::path journal() const { return Journal::pathFor(db); }
    fs::path mb() const { return tables / "UNKEYED.MB"; }
};

struct HostileCase {
    const char* name;
    // Lays the journal (and whatever else the stranger brought) into the scene.
    std::function<void(Scene&)> lay;
    bool foreign; // false: the journal is harmless and simply removed
};

// googletest finds this by the argument's namespace and prints the case's name instead of its raw
// bytes.
void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.name; }

// Journals built with JournalBytes carry matching checks, except the one cut short, so what is
// wrong lies in what they claim or where they lie, not in a damaged byte.
const std::vector<HostileCase> hostileCases = {
    {"ParentPath", [](Scene& s) {
         // Seen from the table's folder, this name leads to the victim. Playing the entry back and
         // restoring the size would leave it with 18 bytes of 'X'.
         write(s.journal(), JournalBytes("ORVJRNL2").file("../victim/secret.txt", 18, {}).seal().entry(0, 0, Payload).bytes());
     }, true},
    {"AbsolutePath", [](Scene& s) {
         // Joining an absolute path to a folder with operator/ drops the folder, so prefixing the
         // table's folder would not keep this name inside it.
         write(s.journal(), JournalBytes("ORVJRNL2").file(s.victim.string(), 18, {}).seal().entry(0, 0, Payload).bytes());
     }, true},
    {"RoleThatIsAPath", [](Scene& s) {
         write(s.journal(), JournalBytes().file("/../victim/secret.txt", 18, {}).seal().entry(0, 0, Payload).bytes());
     }, true},
    {"AnotherTablesName", [](Scene& s) {
         makeKeyedTable(s.root.path() / "victim"); // a table of its own beside the victim
         write(s.journal(), JournalBytes("ORVJRNL2").file("KEYED.DB", 18, {}).seal().entry(0, 0, Payload).bytes());
     }, true},
    {"EmptyRecordedHeader", [](Scene& s) {
         // The ending is the table's own, but there are no header bytes to compare with the file,
         // and the recorded size would cut the .DB down to 18 bytes.
         write(s.journal(), JournalBytes().file(".DB", 18, {}).seal().entry(0, 0, Payload).bytes());
     }, true},
    {"EntryFarPastTheEnd", [](Scene& s) {
         // Size and header are the .DB's real ones; only the entry's offset, 2^40, is out of
         // place.
         write(s.journal(), JournalBytes().file(".DB", fs::file_size(s.db), s.dbHeader).seal()
                                .entry(0, std::uint64_t{1} << 40, Payload).bytes());
     }, true},
    {"OriginalSizeItCannotRestore", [](Scene& s) { // would grow the .DB to a terabyte of zeros
         write(s.journal(), JournalBytes().file(".DB", std::uint64_t{1} << 40, s.dbHeader).seal().bytes());
     }, true},
    {"OneFileTwice", [](Scene& s) {
         // Two spellings of one ending, each record correct by itself. The entry uses number 1,
         // the second of them.
         write(s.journal(), JournalBytes().file(".DB", fs::file_size(s.db), s.dbHeader).file(".db", fs::file_size(s.db), s.dbHeader)
                                .seal().entry(1, 2048, Payload).bytes());
     }, true},
    {"FileThatDoesNotExist", [](Scene& s) {
         write(s.journal(), JournalBytes().file(".X07", 4096, Bytes(2048, 0)).seal().entry(0, 2048, Payload).bytes());
     }, true},
    {"CompanionLinkedToTheVictim", [](Scene& s) { // the header it records is the victim's own
         fs::remove(s.mb());
         fs::create_symlink(s.victim, s.mb());
         write(s.journal(), JournalBytes().file(".MB", 4096, Bytes(s.victimWas.begin(), s.victimWas.begin() + 2048)).seal()
                                .entry(0, 0, Payload).bytes());
     }, true},
    {"CompanionHardLinkedToTheVictim", [](Scene& s) {
         // Unlike a symbolic link, a hard link has no target to look at: both names are the same
         // file, and only its link count tells.
         fs::remove(s.mb());
         fs::create_hard_link(s.victim, s.mb());
         write(s.journal(), JournalBytes().file(".MB", 4096, Bytes(s.victimWas.begin(), s.victimWas.begin() + 2048)).seal()
                                .entry(0, 0, Payload).bytes());
     }, true},
    {"SymlinkToAJournal", [](Scene& s) {
         const fs::path elsewhere = s.root.path() / "victim" / "journal";
         // The content fits the table in name, size and header, so what sets this case apart is
         // that the journal's name is a link leading out of the folder.
         write(elsewhere, JournalBytes().file(".DB", fs::file_size(s.db), s.dbHeader).seal().entry(0, 2048, Payload).bytes());
         fs::create_symlink(elsewhere, s.journal());
     }, true},
    {"Folder", [](Scene& s) { fs::create_directory(s.journal()); }, true},
    {"NotAJournal", [](Scene& s) { write(s.journal(), Bytes(100, 'n')); }, true},
    {"HeaderCutShort", [](Scene& s) { // never made durable: nothing was written, it goes
         Bytes bytes = JournalBytes().file(".DB", fs::file_size(s.db), s.dbHeader).seal().bytes();
         // Takes off the 4-byte check and the last byte of the recorded header.
         bytes.resize(bytes.size() - 5);
         write(s.journal(), bytes);
     }, false},
};

class HostileJournal : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileJournal, ChangesNothingOutsideTheTableWhichReadsAsBefore)
{
    Scene s;
    // Read before the journal is laid, since any later opening already meets it. The table is
    // closed again when the lambda returns.
    const std::vector<std::string> recordsWere = [&] {
        std::vector<std::string> out;
        auto table = Table::open(s.db);
        for (std::int64_t i = 0; i < table->recordCount(); ++i) {
            const auto bytes = table->record(i).bytes();
            out.emplace_back(bytes.begin(), bytes.end());
        }
        return out;
    }();
    GetParam().lay(s);
    // Taken after laying, so it includes the journal and any link that replaced the .MB.
    const Folder before = snapshot(s.tables);

    // The second opening meets the folder as the first left it, so a foreign journal must survive
    // the first to be named again.
    for (const bool editing : {false, true}) {
        auto table = Table::open(s.db, {}, editing);
        // Ends the test on a mismatch, because the loop below indexes recordsWere by record number
        // and a larger count would run past its end.
        ASSERT_EQ(table->recordCount(), static_cast<std::int64_t>(recordsWere.size()));
        for (std::int64_t i = 0; i < table->recordCount(); ++i) {
            const auto bytes = table->record(i).bytes();
            EXPECT_EQ(std::string(bytes.begin(), bytes.end()), recordsWere[static_cast<std::size_t>(i)]) << "record " << i;
        }
        // The table must still open and read; the refusal shows in a read-only reason containing
        // the journal's file name, even when opened for editing.
        if (GetParam().foreign) {
            EXPECT_NE(table->readOnlyReason().find(s.journal().filename().string()), std::string::npos) << table->readOnlyReason();
            EXPECT_FALSE(table->warnings().empty());
        } else {
            EXPECT_EQ(table->readOnlyReason(), editing ? "" : "Die Tabelle ist nur zum Lesen geöffnet.");
        }
    }
    EXPECT_EQ(read(s.victim), s.victimWas) << "a byte outside the table changed";
    Folder expected = before;
    if (!GetParam().foreign)
        expected.erase(s.journal().filename().string());
    EXPECT_TRUE(snapshot(s.tables) == expected) << "the table's folder changed";
    // The conversion to std::string makes this compare the text; two char pointers would compare
    // addresses. A journal that is gone counts as no directory.
    EXPECT_EQ(fs::is_directory(s.journal()), GetParam().name == std::string("Folder"));
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileJournal, ::testing::ValuesIn(hostileCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
