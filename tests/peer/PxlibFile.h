#pragma once

extern "C" {
#include <paradox.h>
}

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace orvane::peer {

// A Paradox data file (a table, or the data file of a secondary index) opened by pxlib, which
// reports its complaints on standard error. Reading goes through pxlib alone: its header, its
// fields and the raw (decrypted) bytes of its records in chain order.
class PxlibFile {
public:
    // Throws std::runtime_error when pxlib cannot open the file.
    explicit PxlibFile(const std::filesystem::path& file);
    ~PxlibFile();
    PxlibFile(const PxlibFile&) = delete;
    PxlibFile& operator=(const PxlibFile&) = delete;

    pxdoc_t* doc() const { return doc_; }
    const pxhead_t& head() const { return *doc_->px_head; }
    // Where each field starts in a record.
    std::vector<int> offsets() const;

    // Every record the header counts, in chain order. Each record pxlib cannot read adds a line
    // to `problems`, and so does a chain whose blocks hold more or fewer records than the
    // header counts.
    std::vector<std::vector<std::uint8_t>> records(std::vector<std::string>& problems) const;

private:
    pxdoc_t* doc_;
};

} // namespace orvane::peer
