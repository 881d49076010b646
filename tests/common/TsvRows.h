#pragma once

// The lists beside the tests (corpus passwords, known damage, peer faults) are tab-separated
// text; lines that are empty or start with # are comments.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace testsupport {

// The rows of `file`, each split at its tabs. Throws when the file cannot be read.
inline std::vector<std::vector<std::string>> readTsvRows(const std::filesystem::path& file)
{
    std::ifstream in(file);
    if (!in)
        throw std::runtime_error("cannot read " + file.string());
    std::vector<std::vector<std::string>> rows;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> columns;
        std::istringstream split(line);
        for (std::string column; std::getline(split, column, '\t');)
            columns.push_back(column);
        rows.push_back(std::move(columns));
    }
    return rows;
}

} // namespace testsupport
