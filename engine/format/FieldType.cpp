/*
 * Stateless lookups on a field descriptor's type code: whether it is known, whether it is a BLOB,
 * its letter and its width in a record. The first and the letter lookup take the raw byte, the
 * others the enum, so a caller casts a byte read from a header. A code outside the enum yields
 * false, '?' or 0 instead of an error.
 */
#include "engine/format/FieldType.h"

namespace orvane::engine {

bool isKnownFieldType(std::uint8_t code)
{
    // The codes are repeated by hand from the enum, so a new enumerator must be added here too;
    // gaps such as 0x07 or 0x11 to 0x13 are rejected.
    switch (code) {
    case 0x01: case 0x02: case 0x03: case 0x04: case 0x05: case 0x06: case 0x09:
    case 0x0C: case 0x0D: case 0x0E: case 0x0F: case 0x10:
    case 0x14: case 0x15: case 0x16: case 0x17: case 0x18:
        return true;
    default:
        return false;
    }
}

bool isBlob(FieldType type)
{
    switch (type) {
    case FieldType::Memo: case FieldType::Binary: case FieldType::FmtMemo:
    case FieldType::Ole: case FieldType::Graphic:
        return true;
    default:
        return false;
    }
}

char typeLetter(std::uint8_t code)
{
    switch (static_cast<FieldType>(code)) {
    case FieldType::Alpha: return 'A';
    case FieldType::Date: return 'D';
    case FieldType::Short: return 'S';
    case FieldType::Long: return 'I';
    case FieldType::Money: return '$';
    case FieldType::Number: return 'N';
    case FieldType::Logical: return 'L';
    case FieldType::Memo: return 'M';
    case FieldType::Binary: return 'B';
    case FieldType::FmtMemo: return 'F';
    case FieldType::Ole: return 'O';
    case FieldType::Graphic: return 'G';
    case FieldType::Time: return 'T';
    case FieldType::Timestamp: return '@';
    case FieldType::AutoInc: return '+';
    case FieldType::Bcd: return '#';
    case FieldType::Bytes: return 'Y';
    }
    // The enum has a fixed underlying type, so casting any byte is valid and unlisted codes end up
    // here.
    return '?';
}

int fieldByteSize(FieldType type, std::uint8_t descriptorSize)
{
    const int size = descriptorSize;
    switch (type) {
    case FieldType::Alpha:
    case FieldType::Bytes:
        return size >= 1 ? size : 0;
    case FieldType::Logical:
        return size == 1 ? 1 : 0;
    case FieldType::Short:
        return size == 2 ? 2 : 0;
    case FieldType::Date: case FieldType::Long: case FieldType::Time: case FieldType::AutoInc:
        return size == 4 ? 4 : 0;
    case FieldType::Money: case FieldType::Number: case FieldType::Timestamp:
        return size == 8 ? 8 : 0;
    case FieldType::Bcd:
        // Here the byte counts decimals, so 0 is valid: 2 gives 17, 33 gives 0.
        return size <= 32 ? 17 : 0;
    case FieldType::Memo:
        // A memo needs at least one leader byte before the 10-byte tail; the other BLOB types may
        // have an empty leader.
        return size >= 11 ? size : 0;
    case FieldType::Binary: case FieldType::FmtMemo: case FieldType::Ole: case FieldType::Graphic:
        return size >= 10 ? size : 0;
    }
    return 0;
}

} // namespace orvane::engine
