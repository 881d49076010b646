#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace orvane::fuzz {

// One fuzzer input: a table's .DB bytes, optionally its .MB bytes, and which of a few known
// passwords to answer when the table asks for one. Laid out as
//   u32 (little endian) length of the .DB part, u8 password choice, .DB bytes, .MB bytes.
// A length beyond the input takes everything that is there; an empty .MB part means no .MB.
struct FuzzInput {
    std::vector<std::uint8_t> db;
    std::vector<std::uint8_t> mb;
    std::uint8_t passwordChoice{};

    static FuzzInput decode(std::span<const std::uint8_t> bytes);
    std::vector<std::uint8_t> encode() const;

    // The passwords of the encrypted tables the seeds come from.
    static const std::vector<std::string>& knownPasswords();
    std::string password() const;
};

// Writes the input as `table.db` (and `table.mb`) into `folder`, opens it with the engine and
// reads every record, every value and every BLOB. Errors the engine reports are expected;
// anything else (a crash, a hang, a sanitizer report) is a finding.
void exerciseTable(const FuzzInput& input, const std::filesystem::path& folder);

} // namespace orvane::fuzz
