#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// The text forms values take in exported files: ISO 8601 dates and times as SQLite and
// PostgreSQL read them, and numbers that read back to the very same double.
namespace orvane::exporter {

// YYYY-MM-DD in astronomical year numbering (-0043-03-15 is 44 BC); day 1 = 0001-01-01.
std::string isoDate(std::int32_t day);
// HH:MM:SS, with .mmm only when the milliseconds are not 0. nullopt outside the day.
std::optional<std::string> isoTime(std::int32_t ms);
// YYYY-MM-DD HH:MM:SS[.mmm]. nullopt for a count that is no whole number of milliseconds.
std::optional<std::string> isoTimestamp(double ms);
// The shortest text that reads back to `value`; nullopt for infinities and NaN, which no
// target format can hold as a number.
std::optional<std::string> shortestNumber(double value);
void appendBase64(std::string& out, std::span<const std::uint8_t> bytes);
// `text` between two `quote`s, each `quote` in it doubled: a CSV field, an SQL name or string.
void appendQuoted(std::string& out, std::string_view text, char quote);

} // namespace orvane::exporter
