#include "engine/format/SortOrder.h"

#include <algorithm>
#include <iterator>

namespace orvane::engine::format {
namespace {

struct Driver {
    SortOrder order;
    bool forNewTables;     // what a new table of its code page gets
    bool impliedBy3x;      // what a 3.x table with its byte is read as
};

constexpr SortOrder Ascii{0x00, "ascii", 437};

// Seen in real tables or named by the public format sources (see the format reference).
constexpr Driver Drivers[] = {
    {Ascii, true, false},
    {{0x54, "intl850", 850}, true, true},
    {{0x0D, "czech", 852}, true, true},
    {{0x82, "nordan", 865}, true, true},
    {{0xE6, "nordan40", 865}, false, true},
    {{0xC0, "cyrr", 866}, true, true},
    {{0x03, "china", 936}, true, false},
    {{0xDC, "anczech", 1250}, true, false},
    {{0x8F, "ancyrr", 1251}, true, false},
    {{0x4C, "DBWINUS0", 1252}, true, false},
    {{0xD5, "ANTURK", 1254}, true, false},
    {{0x14, "BLROM800", 0}, true, true}, // HP Roman-8
};

} // namespace

const SortOrder& sortOrderForCodePage(int codePage)
{
    const auto it = std::find_if(std::begin(Drivers), std::end(Drivers),
                                 [&](const Driver& d) { return d.forNewTables && d.order.codePage == codePage; });
    return it != std::end(Drivers) ? it->order : Ascii;
}

int codePageOfSortOrder(std::uint8_t code)
{
    const auto it = std::find_if(std::begin(Drivers), std::end(Drivers),
                                 [&](const Driver& d) { return d.impliedBy3x && d.order.code == code; });
    return it != std::end(Drivers) ? it->order.codePage : 437;
}

} // namespace orvane::engine::format
