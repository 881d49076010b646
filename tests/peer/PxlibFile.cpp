/*
 * Owns one pxlib document from constructor to destructor and copies its records out as raw bytes.
 * While it reads, it gathers which data blocks the records came from, and checks that evidence
 * against the header's record count at the end.
 */
#include "tests/peer/PxlibFile.h"

#include <cstdio>
#include <set>
#include <stdexcept>

namespace orvane::peer {
namespace {

void reportPxlibError(pxdoc_t*, int level, const char* message, void*)
{
    std::fprintf(stderr, "pxlib (%d): %s\n", level, message);
}

} // namespace

PxlibFile::PxlibFile(const std::filesystem::path& file)
{
    PX_boot();
    doc_ = PX_new3(reportPxlibError, nullptr, nullptr, nullptr, nullptr);
    // A constructor that throws gets no destructor call, so the document is released here.
    if (PX_open_file(doc_, file.c_str()) < 0) {
        PX_delete(doc_);
        throw std::runtime_error(file.string() + ": pxlib cannot open it");
    }
}

PxlibFile::~PxlibFile()
{
    PX_delete(doc_);
}

// Fields lie back to back: lengths 4, 20 and 10 give the offsets 0, 4 and 24.
std::vector<int> PxlibFile::offsets() const
{
    std::vector<int> offsets;
    int offset = 0;
    for (int i = 0; i < head().px_numfields; ++i) {
        offsets.push_back(offset);
        offset += head().px_fields[i].px_flen;
    }
    return offsets;
}

std::vector<std::vector<std::uint8_t>> PxlibFile::records(std::vector<std::string>& problems) const
{
    const int count = head().px_numrecords;
    std::vector<std::vector<std::uint8_t>> records;
    std::vector<char> record(static_cast<std::size_t>(head().px_recordsize));
    // The blocks the records were found in, with the records each holds: together they must be
    // the whole chain, holding just the records the header counts.
    std::set<int> blocks;
    long inBlocks = 0;
    pxdatablockinfo_t last{};
    for (int recno = 0; recno < count; ++recno) {
        int deleted = 0;
        pxdatablockinfo_t block{};
        if (!PX_get_record2(doc_, recno, record.data(), &deleted, &block)) {
            problems.push_back("pxlib cannot read record " + std::to_string(recno + 1) + " of " + std::to_string(count));
            continue;
        }
        // A block turns up once for each of its records but is counted once: blocks of 3 and 2
        // records add up to 5.
        if (blocks.insert(block.number).second)
            inBlocks += block.numrecords;
        last = block;
        records.emplace_back(record.begin(), record.end());
    }
    // `last` is the block of the last record read; a nonzero `next` means another block follows
    // it.
    if (!records.empty() && (inBlocks != count || last.next != 0))
        problems.push_back("the header counts " + std::to_string(count) + " records, the blocks holding them " +
                           std::to_string(inBlocks) + (last.next != 0 ? ", and the chain goes on past them" : ""));
    return records;
}

} // namespace orvane::peer
