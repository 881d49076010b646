#pragma once

// The language drivers the engine knows: the sort-order byte at header 0x29 with, in 4.x and
// later tables, the driver's name (header 0x6E), and the code page its text is written in.
// The byte alone is not unique; the name is (Collation.h orders text by the name).

#include <cstdint>
#include <string_view>

namespace orvane::engine::format {

struct SortOrder {
    std::uint8_t code;
    std::string_view id;
    int codePage;
};

// The driver a new table of `codePage` gets: the one real tables of that code page carry,
// else ascii.
const SortOrder& sortOrderForCodePage(int codePage);

// 3.x tables store no code page: the DOS code page their sort order implies, else 437.
int codePageOfSortOrder(std::uint8_t code);

} // namespace orvane::engine::format
