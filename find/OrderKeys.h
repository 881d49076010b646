#pragma once

#include "engine/table/Table.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

class TTable;

// Byte strings that order the values of a table's fields in their natural order when
// compared byte by byte, the shorter first: numbers, dates and times by value, Logical false
// before true, Bytes by their bytes, and Alpha text as QCollator orders it for the user's
// locale. One comparison of keys stands for one of values, so a sort or a filter compares
// keys alone and never decodes a value twice.
//
// An Alpha key is the text's characters by their letter alone (a, A, ä the same), a 0, by
// letter and accent (a, A the same), a 0, and by their full weight (case too), each character
// one byte ranked among the 255 characters of the table's code page with QCollator: a text
// orders first as its letters do, then by its accents, then by case, as a collation's levels
// do, each level character by character. A collation that treats one character as two (ß as
// ss) is ordered by the character's own place; multi-byte code pages order by the bytes.
class OrderKeys {
public:
    // For the fields of `table`, which must be open, in the code page it reads its text in.
    explicit OrderKeys(TTable& table);

    // The key of field `field` in `record`; nothing for a blank value or a BLOB. Throws
    // EngineError when the value cannot be read.
    std::optional<std::string> key(const orvane::engine::Record& record, int field) const;
    std::optional<std::string> key(const orvane::engine::Value& value) const;

private:
    std::string alphaKey(const std::string& text) const;

    // Collation weights of each byte of the code page: by letter, by letter and accent, in full.
    std::array<std::uint8_t, 256> primary_{}, secondary_{}, full_{};
};
