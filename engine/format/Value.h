#pragma once

#include "engine/EngineError.h"
#include "engine/format/Field.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace orvane::engine {

struct Date {
    std::int32_t day{}; // 1 = 0001-01-01, proleptic Gregorian; may be out of the calendar's range
    bool operator==(const Date&) const = default;
};

struct Time {
    std::int32_t ms{}; // milliseconds since midnight
    bool operator==(const Time&) const = default;
};

struct Timestamp {
    double ms{}; // day * 86400000 + milliseconds of the day
    bool operator==(const Timestamp&) const = default;
};

struct Logical {
    std::int32_t value{}; // 0 false, 1 true; anything else is kept as found
    bool operator==(const Logical&) const = default;
};

// Packed decimal: 32 digits, the last `decimals` of them after the decimal point.
struct Bcd {
    bool negative{};
    int decimals{};
    std::array<std::uint8_t, 32> digits{}; // 0..9 each
    bool operator==(const Bcd&) const = default;
};

// The in-record part of a BLOB field.
struct BlobInfo {
    std::uint32_t pointer{}; // .MB block offset | slot (0xFF = single block); 0 when in the record
    std::uint32_t length{};  // whole BLOB length, Graphic/OLE prefix included
    std::uint16_t mod{};     // modification number
    bool operator==(const BlobInfo&) const = default;
};

// A decoded field value. monostate is a blank (NULL) value. Which alternative a field yields
// follows from its type:
//   Alpha -> std::string (raw bytes up to the first NUL, table code page)
//   Short, Long, AutoInc -> std::int32_t     Number, Money -> double
//   Date -> Date   Time -> Time   Timestamp -> Timestamp   Logical -> Logical   BCD -> Bcd
//   Bytes -> std::vector<std::uint8_t> (all `size` bytes)
//   Memo, Binary, FmtMemo, Ole, Graphic -> BlobInfo
using Value = std::variant<std::monostate, std::string, std::int32_t, double, Date, Time, Timestamp,
                           Logical, Bcd, std::vector<std::uint8_t>, BlobInfo>;

inline bool isNull(const Value& v) { return std::holds_alternative<std::monostate>(v); }

// Decodes one field's bytes (exactly field.size of them). A BCD value's digits end at its
// first non-decimal nibble: that nibble and all after it read as 0.
Value decodeValue(const Field& field, std::span<const std::uint8_t> bytes);

// The inverse, for writers: encodes `value` into `out` (field.size bytes). A BLOB field takes
// a BlobInfo here (its tail); the leader bytes are the BLOB writer's business. Throws
// EngineError (InvalidValue) when the value does not suit the field: the wrong alternative,
// Alpha text longer than the field or holding a NUL, a number out of its type's range or not
// finite, a time outside the day, a BCD value with other decimals than the field's. Blank is
// monostate, an empty Alpha text or empty Bytes.
void encodeValue(const Field& field, const Value& value, std::span<std::uint8_t> out);

// The error for a value `field` does not take (InvalidValue): `Feld "NAME": why`, NAME as the
// table stores it.
EngineError invalidValue(const Field& field, const std::string& why);

// Calendar helpers shared by readers and writers of dates.
struct CivilDate {
    int year{}, month{}, day{};
};
CivilDate civilFromDay(std::int32_t day); // day 1 = 0001-01-01
std::int32_t dayFromCivil(int year, int month, int day);

} // namespace orvane::engine
