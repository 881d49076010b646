#pragma once

#include <cstdint>
#include <string_view>

namespace orvane::engine {

// Field type codes as stored in a table's field descriptors.
enum class FieldType : std::uint8_t {
    Alpha = 0x01,
    Date = 0x02,
    Short = 0x03,
    Long = 0x04,
    Money = 0x05,
    Number = 0x06,
    Logical = 0x09,
    Memo = 0x0C,
    Binary = 0x0D,
    FmtMemo = 0x0E,
    Ole = 0x0F,
    Graphic = 0x10,
    Time = 0x14,
    Timestamp = 0x15,
    AutoInc = 0x16,
    Bcd = 0x17,
    Bytes = 0x18,
};

// True for the 17 codes above.
bool isKnownFieldType(std::uint8_t code);

// True for the five BLOB types (Memo, Formatted memo, Graphic, OLE, Binary), whose content
// lives in the record's leader or in the table's .MB file.
bool isBlob(FieldType type);

// The one-character type letter used by Paradox itself: A D S I $ N L M B F O G T @ + # Y,
// '?' for an unknown code.
char typeLetter(std::uint8_t code);

// Bytes a field of this type takes in a record, from its descriptor size byte
// (BCD fields always take 17 bytes; their descriptor byte is the number of decimals).
// Returns 0 when the descriptor is impossible for the type.
int fieldByteSize(FieldType type, std::uint8_t descriptorSize);

} // namespace orvane::engine
