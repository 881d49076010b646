// Opens a table made by makeUnkeyedTable() and commits one long transaction of edits chosen by
// a seed, for the kill test to interrupt: orvane-fault-edit TABLE SEED EDITS MAXBLOB

#include "Tables.h"

#include <cstdlib>
#include <iostream>

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::cerr << "usage: orvane-fault-edit TABLE SEED EDITS MAXBLOB\n";
        return 2;
    }
    try {
        auto table = orvane::engine::Table::open(argv[1], {}, true);
        fault::editRandomly(*table, static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10)), std::atoi(argv[3]),
                            std::strtoull(argv[4], nullptr, 10));
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
    return 0;
}
