// The real .VAL files: every one is read, and the tables they guard can be edited. A no-op
// update on a copy leaves a table that the checker finds sound, that pxlib reads as before,
// and whose .VAL differs in its first byte at most, which follows the table's counter.

#include "engine/check/TableCheck.h"
#include "engine/format/Format.h"
#include "engine/format/ValFile.h"
#include "engine/storage/File.h"
#include "engine/table/Table.h"

#include "Fixture.h"

#include <gtest/gtest.h>
extern "C" {
#include <paradox.h>
}

#include <algorithm>
#include <fstream>
#include <iostream>
#include <iterator>

namespace {

namespace fs = std::filesystem;
using namespace orvane::engine;
using Bytes = std::vector<std::uint8_t>;

// The whole file is read byte by byte, with nothing skipped as whitespace. A file that cannot be
// opened gives an empty vector, not an error.
Bytes readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string lower(std::string s)
{
    // The cast through unsigned char matters: std::tolower is undefined for the negative values a
    // plain char can hold for non-ASCII bytes.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::vector<fs::path> corpusValFiles()
{
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(ORVANE_CORPUS_DIR))
        if (entry.is_regular_file() && lower(entry.path().extension().string()) == ".val")
            found.push_back(entry.path());
    // Directory iteration has no fixed order; sorting keeps the traces and failures in the same
    // order from run to run.
    std::sort(found.begin(), found.end());
    return found;
}

fs::path tableOf(const fs::path& val)
{
    // The name is looked up without regard to case, so ORDERS.VAL finds Orders.db on a
    // case-sensitive file system too. value() throws when there is no match, which fails the
    // calling test.
    return findIgnoringCase(val.parent_path(), val.stem().string() + ".db").value();
}

// All records as pxlib reads them.
std::vector<Bytes> pxlibRecords(const fs::path& db)
{
    // The deleter closes and frees the document on every way out, the early return included.
    std::unique_ptr<pxdoc_t, void (*)(pxdoc_t*)> doc(PX_new(), [](pxdoc_t* d) {
        PX_close(d);
        PX_delete(d);
    });
    if (PX_open_file(doc.get(), db.c_str()) != 0)
        return {};
    std::vector<Bytes> records;
    Bytes record(static_cast<std::size_t>(PX_get_recordsize(doc.get())));
    // One buffer is reused for each record and push_back copies it. A record that pxlib does not
    // deliver is left out, so the list can be shorter than the record count.
    for (int i = 0; i < PX_get_num_records(doc.get()); ++i)
        if (PX_get_record(doc.get(), i, reinterpret_cast<char*>(record.data())))
            records.push_back(record);
    return records;
}

class ValCorpus : public ::testing::Test {
protected:
    // pxlib is booted once before the first test of the suite and shut down after the last.
    static void SetUpTestSuite() { PX_boot(); }
    static void TearDownTestSuite() { PX_shutdown(); }
};

TEST_F(ValCorpus, EveryValFileIsUnderstood)
{
    const std::vector<fs::path> files = corpusValFiles();
    // Without this an empty corpus directory would pass, as the loop below would have nothing to
    // test.
    ASSERT_FALSE(files.empty());
    int read = 0;
    for (const fs::path& val : files) {
        SCOPED_TRACE(val.string());
        // The table is opened first because the parser needs its fields to make sense of the .VAL
        // bytes.
        const auto table = Table::open(tableOf(val));
        const Bytes bytes = readFile(val);
        try {
            const ValFile parsed = ValFile::parse(bytes, table->fields());
            EXPECT_FALSE(parsed.empty());
            EXPECT_EQ(parsed.changeCount, readFile(table->path())[format::header::DataChangeCount]);
            ++read;
        } catch (const ValFile::Unknown& e) {
            ADD_FAILURE() << e.what();
        }
    }
    std::cout << read << " of " << files.size() << " .VAL files read\n";
}

TEST_F(ValCorpus, GuardedTablesAreEditable)
{
    int editable = 0;
    for (const fs::path& val : corpusValFiles()) {
        SCOPED_TRACE(val.string());
        fixture::TempDir temp;
        for (const auto& entry : fs::directory_iterator(val.parent_path())) // lookups and relatives too
        {
            fs::copy_file(entry.path(), temp.path() / entry.path().filename());
            // copy_file takes over the attributes of the source, so copies of a write-protected
            // corpus would refuse the update.
            fs::permissions(temp.path() / entry.path().filename(), fs::perms::owner_write, fs::perm_options::add);
        }
        const fs::path db = temp.path() / tableOf(val).filename();
        const fs::path copyVal = temp.path() / val.filename();
        const std::vector<Bytes> before = pxlibRecords(db);
        {
            // The table lives only in this block, so it is gone before the checks below read the
            // files again.
            const auto table = Table::open(db, {}, true);
            const std::string reason = table->readOnlyReason();
            if (reason.find("Sekundärindex") != std::string::npos || reason.find("Sekundärindizes") != std::string::npos)
                continue; // an index the engines left out of date, not the checks
            // A failure here ends the whole test, not just this file.
            ASSERT_EQ(reason, "");
            ++editable;
            // Record 0 must exist for the update; an empty table has already been counted as
            // editable.
            if (table->recordCount() == 0)
                continue;
            table->begin();
            table->update(0, {});
            table->commit();
        }
        EXPECT_TRUE(checkTable(db).sound());
        EXPECT_EQ(pxlibRecords(db), before);
        const Bytes original = readFile(val), now = readFile(copyVal);
        ASSERT_EQ(now.size(), original.size());
        // Byte 0 is the change count, which moves with the commit. It is left out here and held
        // against the table header below.
        EXPECT_TRUE(std::equal(now.begin() + 1, now.end(), original.begin() + 1));
        EXPECT_EQ(now[0], readFile(db)[format::header::DataChangeCount]);
    }
    std::cout << editable << " tables with a .VAL are editable\n";
    // Fails if every table was skipped for its secondary indexes.
    EXPECT_GT(editable, 0);
}

} // namespace
