#pragma once

#include "engine/format/Field.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace orvane::engine {

// The parsed header of a Paradox data file: a .DB, or the data file of a secondary index
// (.Xnn/.XGn), which is laid out as a keyed table. Only what reading needs is kept; the raw
// bytes stay available for writers that must preserve unknown fields.
struct TableHeader {
    int recordSize{};
    int headerSize{};
    int fileType{};          // 0 keyed, 2 unkeyed, 3/5/6/8 secondary index data (format::FileType)
    int blockSize{};         // bytes
    std::uint32_t numRecords{}; // as stored; the block chain decides the real count
    int usedBlocks{};
    int totalBlocks{};
    int firstBlock{};
    int lastBlock{};
    int numFields{};
    int keyFields{};
    int versionByte{};       // 3..12
    int sortOrder{};
    int codePage{};          // 0 for version 3.x tables, which store none
    std::string sortOrderId; // the language driver's name ("ascii", "intl" …); empty in 3.x tables
    std::uint32_t checksum{}; // password checksum, 0 when not encrypted
    int autoIncrement{};
    int firstFreeBlock{};
    std::vector<Field> fields;

    bool encrypted() const { return checksum != 0; }
    // 30, 35, 40, 50 or 70.
    int fileVersion() const;

    // Parses the header bytes of `fileName` (used only in messages). `bytes` holds at least the
    // first headerSize bytes of the file, or the whole file when it is shorter. Throws
    // EngineError for anything that is not a readable Paradox table or secondary index data file.
    static TableHeader parse(std::span<const std::uint8_t> bytes, const std::string& fileName);
};

} // namespace orvane::engine
