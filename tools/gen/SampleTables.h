#pragma once

#include <filesystem>

namespace orvane::gen {

// Writes the project's sample tables into `directory` (created when missing): every field
// type, every BLOB placement, a picture, an encrypted table, a 3.x and a 4.x table, a keyed
// one with secondary indexes, and an empty one. The data is invented. Throws EngineError when
// a file cannot be written.
void writeSampleTables(const std::filesystem::path& directory);

// The password of the encrypted sample table GEHEIM.DB.
inline constexpr const char* SamplePassword = "orvane";

} // namespace orvane::gen
