/*
 * Turns days, milliseconds, doubles and raw bytes into text. A timestamp is split into a whole day
 * and the milliseconds within it, which then take the same paths as a plain date and a plain time.
 * Values without a valid form come back as nullopt, so the caller decides what to do with them,
 * while the append functions write onto the end of the caller's string.
 */
#include "export/ValueText.h"

#include "engine/format/Value.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace orvane::exporter {

namespace {

constexpr std::int64_t MsPerDay = 86400000;

// `ms` must lie within one day, 0 to 86399999. 3723004 gives 01:02:03.004 and 3723000 gives
// 01:02:03; the longer form takes 12 characters and the terminator.
void appendTime(std::string& out, std::int64_t ms)
{
    char text[16];
    int length = std::snprintf(text, sizeof text, "%02d:%02d:%02d", static_cast<int>(ms / 3600000),
                               static_cast<int>(ms / 60000 % 60), static_cast<int>(ms / 1000 % 60));
    if (ms % 1000 != 0)
        length += std::snprintf(text + length, sizeof text - length, ".%03d", static_cast<int>(ms % 1000));
    out.append(text, static_cast<std::size_t>(length));
}

} // namespace

std::string isoDate(std::int32_t day)
{
    const engine::CivilDate date = engine::civilFromDay(day);
    char text[32];
    // Four year digits after the sign, as ISO 8601 writes years before 1 and after 9999.
    std::snprintf(text, sizeof text, date.year < 0 ? "-%04d-%02d-%02d" : "%04d-%02d-%02d",
                  date.year < 0 ? -date.year : date.year, date.month, date.day);
    return text;
}

std::optional<std::string> isoTime(std::int32_t ms)
{
    if (ms < 0 || ms >= MsPerDay)
        return std::nullopt;
    std::string text;
    appendTime(text, ms);
    return text;
}

std::optional<std::string> isoTimestamp(double ms)
{
    if (!std::isfinite(ms) || ms != std::floor(ms))
        return std::nullopt;
    // Rounding down, not towards zero, keeps the rest within the day for negative counts too: -1
    // gives day -1 and the rest 86399999, which is 23:59:59.999.
    const double day = std::floor(ms / MsPerDay);
    // Checked before the cast below, which is undefined for a double outside the target's range.
    if (day < INT32_MIN || day > INT32_MAX)
        return std::nullopt;
    std::string text = isoDate(static_cast<std::int32_t>(day));
    text += ' ';
    appendTime(text, static_cast<std::int64_t>(ms - day * MsPerDay));
    return text;
}

std::optional<std::string> shortestNumber(double value)
{
    if (!std::isfinite(value))
        return std::nullopt;
    char text[32];
    // to_chars ignores the locale, so the decimal separator is a point. A whole value gets none:
    // 5.0 becomes 5.
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

void appendBase64(std::string& out, std::span<const std::uint8_t> bytes)
{
    static constexpr char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    out.reserve(out.size() + (bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t n = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
        out += Alphabet[n >> 18];
        out += Alphabet[n >> 12 & 63];
        out += Alphabet[n >> 6 & 63];
        out += Alphabet[n & 63];
    }
    // One or two bytes are left, padded with zero bits and then with = to four characters: "M"
    // gives TQ== and "Ma" gives TWE=.
    if (const std::size_t rest = bytes.size() - i) {
        const std::uint32_t n = bytes[i] << 16 | (rest == 2 ? bytes[i + 1] << 8 : 0);
        out += Alphabet[n >> 18];
        out += Alphabet[n >> 12 & 63];
        out += rest == 2 ? Alphabet[n >> 6 & 63] : '=';
        out += '=';
    }
}

void appendQuoted(std::string& out, std::string_view text, char quote)
{
    out += quote;
    for (const char c : text) {
        if (c == quote)
            out += quote;
        out += c;
    }
    out += quote;
}

} // namespace orvane::exporter
