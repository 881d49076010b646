#pragma once

#include "engine/format/FieldType.h"
#include "engine/format/Value.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace orvane::engine {

// Describes a column of a table to create.
struct FieldSpec {
    std::string name;
    FieldType type{};
    // The descriptor size byte: length for Alpha and Bytes, in-record size for BLOB fields
    // (10..250, Memo 11..250), number of decimals for BCD; ignored for fixed-size types.
    int size{};
};

// Makes the file the data file of a secondary index (.Xnn/.XGn) rather than a table: its
// fields are the index's (format::secondary), keyFields its own key, and the tree written
// beside it is its .Ynn/.YGn.
struct IndexDataOptions {
    int fileType = 5;               // format::FileType: 3, 5, 6 or 8
    std::vector<unsigned> fieldIds; // one per field
    std::string name;               // the index's own name, may be empty
    int dataChangeCount = 1;        // the table's, which the index mirrors
};

// A table's language driver as its header names it: the sort-order byte and, from 4.x on, its ID.
struct LanguageDriver {
    std::uint8_t code{};
    std::string id;
};

struct WriterOptions {
    int versionByte = 12;       // 3..12; 12 = 7.x
    int blockSizeKiB = 4;       // 1..32
    int keyFields = 0;          // > 0 makes a keyed table with its .PX (records must come in key order)
    int codePage = 1252;        // stored for version 4+ tables; 0 is HP Roman-8
    std::optional<std::string> password; // encrypts .DB and .MB when set
    std::optional<IndexDataOptions> indexData; // 4.x and later only
    std::optional<LanguageDriver> languageDriver; // the code page's usual one when not given
    std::int32_t autoIncrement = 0; // the header's autoincrement value is at least this
};

// Writes a new table and, when it has BLOB fields, its .MB, streaming blocks to disk as they
// fill so that memory stays bounded. BLOB values are placed as Paradox places them: in the
// record's leader when they fit, else in a sub-allocated .MB block (up to 2048 bytes) or a
// single-BLOB block. Overwrites existing files.
class TableWriter {
public:
    TableWriter(const std::filesystem::path& dbFile, std::vector<FieldSpec> fields, WriterOptions options = {});
    ~TableWriter();

    // Appends one record. values.size() == number of fields; monostate is a blank value.
    // BLOB fields take std::vector<std::uint8_t> (or std::string) content; for Graphic and OLE
    // the content is the payload without the 8-byte prefix, which the writer adds.
    void append(const std::vector<Value>& values);
    // Appends one record given as the bytes a table holds (recordSize of them), copied as they
    // are but for the BLOB fields: their content is `blobs`, one for each BLOB field in field
    // order (Graphic and OLE without the prefix; empty is blank), placed as append() places it.
    void appendRecord(std::span<const std::uint8_t> bytes, const std::vector<std::span<const std::uint8_t>>& blobs);
    // Writes the header and closes the files. Called by the destructor if not called before.
    void finish();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace orvane::engine
