#pragma once

#include "engine/format/FieldType.h"

#include <cstdint>
#include <string>

namespace orvane::engine {

// One column of a table, as its header describes it.
struct Field {
    std::string name;              // raw bytes in the table's code page
    FieldType type{};
    std::uint8_t descriptorSize{}; // the descriptor's size byte (decimals for BCD)
    int size{};                    // bytes taken in a record
    int offset{};                  // start of the field inside a record

    bool isBlob() const { return engine::isBlob(type); }
    // Bytes of a BLOB field's leader kept in the record (size - 10).
    int blobLeaderSize() const { return size - 10; }
};

} // namespace orvane::engine
