#pragma once

// What the table-check tests share: whole files as bytes, and a check report searched for a line.

#include "engine/check/TableCheck.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace checktest {

using Bytes = std::vector<std::uint8_t>;

Bytes load(const std::filesystem::path& file);
void save(const std::filesystem::path& file, const Bytes& bytes);

// Every problem line, one a line, for failure messages.
std::string lines(const orvane::engine::CheckReport& report);
// Whether a problem line contains `text`.
bool mentions(const orvane::engine::CheckReport& report, const std::string& text);

// Where the corpus lives, and whether a test without it must fail (CI) rather than skip.
std::filesystem::path corpusDir();
bool corpusRequired();

} // namespace checktest
