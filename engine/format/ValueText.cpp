/*
 * Converts field values to text and back, in pairs of a writer and a reader that have to agree on
 * the form. The date and time readers consume their input from the front through takeChar and
 * takeDigits; dayOf and msOf build on these and report failure as nullopt, which the public
 * readers turn into an error naming the field. Timestamps reuse the date and time parts on either
 * side of a blank. BCD, hexadecimal and base64 work on digits and bits directly, and the functions
 * share nothing but constants.
 */
#include "engine/format/ValueText.h"

#include "engine/EngineError.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace orvane::engine {

namespace {

constexpr std::int64_t MsPerDay = 86400000;
constexpr std::string_view HexDigits = "0123456789abcdef";
constexpr std::string_view Base64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Taken from the array itself, so the split into integer and fraction digits follows the size of
// Bcd::digits.
constexpr std::size_t BcdDigits = std::tuple_size_v<decltype(Bcd::digits)>;

// Each byte's value in the base64 alphabet, -1 for the bytes outside it.
constexpr std::array<std::int8_t, 256> Base64Values = [] {
    std::array<std::int8_t, 256> values{};
    // 0 cannot mark a foreign byte, because it is the value of 'A'.
    values.fill(-1);
    for (std::size_t i = 0; i < Base64Alphabet.size(); ++i)
        values[static_cast<unsigned char>(Base64Alphabet[i])] = static_cast<std::int8_t>(i);
    return values;
}();

// Readers of the front of a text: each takes what it expects and tells whether it was there.
bool takeChar(std::string_view& s, char c)
{
    // On a mismatch the text stays untouched, so a caller can probe for an optional character such
    // as the sign of a year.
    if (s.empty() || s.front() != c)
        return false;
    s.remove_prefix(1);
    return true;
}

// Takes exactly `count` digits and changes neither `s` nor `out` on failure. Further digits stay
// in the text for the next step to trip over: in "12345-01-01" the year takes 1234, and the '-'
// expected next is missing.
bool takeDigits(std::string_view& s, std::size_t count, int& out)
{
    if (s.size() < count)
        return false;
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        value = value * 10 + (s[i] - '0');
    }
    out = value;
    s.remove_prefix(count);
    return true;
}

std::optional<std::int32_t> dayOf(std::string_view s)
{
    const bool negative = takeChar(s, '-');
    int year = 0, month = 0, day = 0;
    if (!takeDigits(s, 4, year) || !takeChar(s, '-') || !takeDigits(s, 2, month) || !takeChar(s, '-')
        || !takeDigits(s, 2, day) || !s.empty())
        return std::nullopt;
    if (negative)
        year = -year;
    // A day that does not come back as itself is none of the calendar's.
    const std::int32_t number = dayFromCivil(year, month, day);
    // This also covers months and days such as 00 or 13, which dayFromCivil does not check.
    // "2023-02-29" gets the same number as 2023-03-01, comes back as the latter and is refused.
    const CivilDate back = civilFromDay(number);
    if (back.year != year || back.month != month || back.day != day)
        return std::nullopt;
    return number;
}

std::optional<std::int32_t> msOf(std::string_view s)
{
    int hours = 0, minutes = 0, seconds = 0, millis = 0;
    if (!takeDigits(s, 2, hours) || !takeChar(s, ':') || !takeDigits(s, 2, minutes) || !takeChar(s, ':')
        || !takeDigits(s, 2, seconds))
        return std::nullopt;
    // The fraction may be missing, but after a point three digits are required: "12:00:00.5" is
    // refused, since a lone 5 is not taken for 500 ms.
    if (takeChar(s, '.') && !takeDigits(s, 3, millis))
        return std::nullopt;
    // Leftover text fails here, and so do 24:00:00 and a leap second. The largest result is
    // therefore 86399999.
    if (!s.empty() || hours > 23 || minutes > 59 || seconds > 59)
        return std::nullopt;
    return ((hours * 60 + minutes) * 60 + seconds) * 1000 + millis;
}

// `ms` lies inside the day.
void appendTime(std::string& out, std::int64_t ms, Milliseconds milliseconds)
{
    // Room for the 12 characters of "HH:MM:SS.mmm" and the terminator, which holds because the
    // hours of a time inside the day have two digits.
    char text[16];
    int length = std::snprintf(text, sizeof text, "%02d:%02d:%02d", static_cast<int>(ms / 3600000),
                               static_cast<int>(ms / 60000 % 60), static_cast<int>(ms / 1000 % 60));
    if (milliseconds == Milliseconds::Always || ms % 1000 != 0)
        length += std::snprintf(text + length, sizeof text - length, ".%03d", static_cast<int>(ms % 1000));
    out.append(text, static_cast<std::size_t>(length));
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::string isoDate(std::int32_t day)
{
    const CivilDate date = civilFromDay(day);
    char text[32];
    // The sign is written separately because %04d counts it as part of the width: year -43 would
    // give "-043" instead of "-0043". Years past four digits are written in full, but dateFromText
    // does not read them back.
    std::snprintf(text, sizeof text, date.year < 0 ? "-%04d-%02d-%02d" : "%04d-%02d-%02d",
                  date.year < 0 ? -date.year : date.year, date.month, date.day);
    return text;
}

Date dateFromText(std::string_view text, const Field& field)
{
    if (const std::optional<std::int32_t> day = dayOf(text))
        return Date{*day};
    throw invalidValue(field, "\"" + std::string(text) + "\" ist kein Datum der Form JJJJ-MM-TT.");
}

std::optional<std::string> isoTime(std::int32_t ms, Milliseconds milliseconds)
{
    if (ms < 0 || ms >= MsPerDay)
        return std::nullopt;
    std::string text;
    appendTime(text, ms, milliseconds);
    return text;
}

Time timeFromText(std::string_view text, const Field& field)
{
    if (const std::optional<std::int32_t> ms = msOf(text))
        return Time{*ms};
    throw invalidValue(field, "\"" + std::string(text) + "\" ist keine Uhrzeit der Form HH:MM:SS oder HH:MM:SS.mmm.");
}

std::optional<std::string> isoTimestamp(double ms, Milliseconds milliseconds)
{
    // The time of day has no form for a fraction of a millisecond, so such a value is reported
    // rather than rounded.
    if (!std::isfinite(ms) || ms != std::floor(ms))
        return std::nullopt;
    // Rounding down keeps the remainder at 0 or above for negative counts. For ms = -1 the day is
    // -1 and the remainder 86399999, which gives "0000-12-30 23:59:59.999".
    const double day = std::floor(ms / MsPerDay);
    // Compared as double before the cast, since converting a double that is out of range to an
    // integer is undefined.
    if (day < std::numeric_limits<std::int32_t>::min() || day > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    std::string text = isoDate(static_cast<std::int32_t>(day));
    text += ' ';
    appendTime(text, static_cast<std::int64_t>(ms - day * MsPerDay), milliseconds);
    return text;
}

Timestamp timestampFromText(std::string_view text, const Field& field)
{
    // Splits at the first blank. A second one ends up in the time part, where msOf refuses it.
    const std::size_t blank = text.find(' ');
    const auto day = blank == std::string_view::npos ? std::nullopt : dayOf(text.substr(0, blank));
    const auto ms = blank == std::string_view::npos ? std::nullopt : msOf(text.substr(blank + 1));
    if (!day || !ms)
        throw invalidValue(field, "\"" + std::string(text) + "\" ist kein Zeitstempel der Form JJJJ-MM-TT HH:MM:SS.mmm.");
    // With four-digit years the product stays well below 2^53, so the double holds the count
    // exactly.
    return Timestamp{static_cast<double>(*day) * MsPerDay + *ms};
}

std::optional<std::string> bcdText(const Bcd& bcd)
{
    if (bcd.decimals < 0 || bcd.decimals > static_cast<int>(BcdDigits))
        return std::nullopt;
    std::string text = bcd.negative ? "-" : "";
    const std::size_t integerDigits = BcdDigits - static_cast<std::size_t>(bcd.decimals);
    // True until a digit or the point has been written; while it holds, zeros are skipped. With
    // two decimals and digits ending in 1, 2, 5, 0, the 1 is the first one written and the point
    // comes before the 5, giving "12.50".
    bool leading = true;
    for (std::size_t i = 0; i < BcdDigits; ++i) {
        const std::uint8_t digit = bcd.digits[i];
        if (i == integerDigits) {
            // No integer digit was written, so a 0 goes before the point: "0.50" rather than
            // ".50".
            if (leading)
                text += '0';
            text += '.';
            leading = false;
        }
        if (leading && digit == 0)
            continue;
        leading = false;
        text += static_cast<char>('0' + digit);
    }
    // Still set when there are no decimals and the digits are all 0, as the loop then never
    // reaches the point.
    if (leading)
        text += '0';
    return text;
}

Bcd bcdFromText(std::string_view text, const Field& field)
{
    // Has to come before the subtraction below, which is unsigned and would wrap around.
    if (field.descriptorSize > BcdDigits)
        throw invalidValue(field, "BCD-Feld mit mehr als " + std::to_string(BcdDigits) + " Nachkommastellen");
    Bcd bcd;
    bcd.decimals = field.descriptorSize;
    const std::size_t integerDigits = BcdDigits - field.descriptorSize;
    std::string_view t = text;
    if (!t.empty() && (t[0] == '-' || t[0] == '+')) {
        bcd.negative = t[0] == '-';
        t.remove_prefix(1);
    }
    const std::size_t point = t.find('.');
    const std::string_view whole = t.substr(0, point);
    const std::string_view fraction = point == std::string_view::npos ? std::string_view() : t.substr(point + 1);
    auto digitsOnly = [](std::string_view s) { return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }); };
    // Refuses an empty text, a lone sign and a lone point. A second sign or point is left inside
    // `whole` or `fraction` and fails the digit test.
    if ((whole.empty() && fraction.empty()) || !digitsOnly(whole) || !digitsOnly(fraction))
        throw invalidValue(field, "\"" + std::string(text) + "\" ist keine Dezimalzahl");
    if (fraction.size() > field.descriptorSize)
        throw invalidValue(field, "mehr als " + std::to_string(bcd.decimals) + " Nachkommastellen");
    // Leading zeros are dropped before the size check, so they do not count against the integer
    // digits. For zeros alone find_first_not_of gives npos, and min turns that into an empty rest.
    const std::string_view integral = whole.substr(std::min(whole.find_first_not_of('0'), whole.size()));
    if (integral.size() > integerDigits)
        throw invalidValue(field, "Zahl zu groß für " + std::to_string(integerDigits) + " Vorkommastellen");
    // Integer digits are aligned right against the point and fraction digits left after it. With
    // two decimals "-12.5" fills digits 28 to 30 with 1, 2 and 5, and digit 31 keeps its initial
    // 0, the same value as "-12.50".
    const std::size_t first = integerDigits - integral.size();
    for (std::size_t i = 0; i < integral.size(); ++i)
        bcd.digits[first + i] = static_cast<std::uint8_t>(integral[i] - '0');
    for (std::size_t i = 0; i < fraction.size(); ++i)
        bcd.digits[integerDigits + i] = static_cast<std::uint8_t>(fraction[i] - '0');
    if (std::all_of(bcd.digits.begin(), bcd.digits.end(), [](std::uint8_t d) { return d == 0; }))
        bcd.negative = false; // zero has one form
    return bcd;
}

std::optional<std::string> shortestNumber(double value)
{
    // to_chars would write infinities and NaN as words, hence the test first. For finite values
    // the shortest form fits into the 32 characters.
    if (!std::isfinite(value))
        return std::nullopt;
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

void appendHex(std::string& out, std::span<const std::uint8_t> bytes)
{
    out.reserve(out.size() + bytes.size() * 2);
    for (const std::uint8_t byte : bytes) {
        out += HexDigits[byte >> 4];
        out += HexDigits[byte & 0x0f];
    }
}

// An empty text gives empty bytes. One digit that is not hexadecimal refuses the whole text.
std::vector<std::uint8_t> bytesFromHex(std::string_view text, const Field& field)
{
    const auto refused = [&] { return invalidValue(field, "\"hex\" braucht eine gerade Zahl von Hexadezimalziffern."); };
    if (text.size() % 2 != 0)
        throw refused();
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = hexDigit(text[i]), low = hexDigit(text[i + 1]);
        if (high < 0 || low < 0)
            throw refused();
        bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return bytes;
}

void appendBase64(std::string& out, std::span<const std::uint8_t> bytes)
{
    out.reserve(out.size() + (bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Three bytes make 24 bits, cut into four groups of six: 4D 61 6E becomes "TWFu".
        const std::uint32_t n = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
        out += Base64Alphabet[n >> 18];
        out += Base64Alphabet[n >> 12 & 63];
        out += Base64Alphabet[n >> 6 & 63];
        out += Base64Alphabet[n & 63];
    }
    // One or two bytes left over are filled up with zero bits, and '=' takes the place of the
    // groups without data: a single 4D becomes "TQ==".
    if (const std::size_t rest = bytes.size() - i) {
        const std::uint32_t n = bytes[i] << 16 | (rest == 2 ? bytes[i + 1] << 8 : 0);
        out += Base64Alphabet[n >> 18];
        out += Base64Alphabet[n >> 12 & 63];
        out += rest == 2 ? Base64Alphabet[n >> 6 & 63] : '=';
        out += '=';
    }
}

std::vector<std::uint8_t> bytesFromBase64(std::string_view text, const Field& field)
{
    const auto refused = [&] { return invalidValue(field, "\"base64\" ist kein gültiges Base64."); };
    if (text.size() % 4 != 0)
        throw refused();
    std::size_t padding = 0;
    // Counts two '=' at most. Any other '=' stays in the data, where the table gives -1 for it and
    // the text is refused.
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=')
        ++padding;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 4 * 3);
    std::uint32_t bits = 0;
    int count = 0;
    for (const char c : text.substr(0, text.size() - padding)) {
        const int v = Base64Values[static_cast<unsigned char>(c)];
        if (v < 0)
            throw refused();
        // Old bits are not cleared; they drift upwards and the cast to a byte below cuts them off.
        // Just the lowest `count` bits are still pending. For "TQ==" the values 19 and 16 give
        // 0x4D0 with 12 bits, from which 0x4D is taken and four bits remain.
        bits = bits << 6 | static_cast<std::uint32_t>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            bytes.push_back(static_cast<std::uint8_t>(bits >> count));
        }
    }
    // The remaining bits must be the zeros the writer filled in. "TR==" would give the same byte
    // as "TQ==" but leaves a 1 behind, so it is refused and a byte sequence has one accepted text.
    if ((bits & ((1u << count) - 1)) != 0)
        throw refused(); // bits left over that no byte holds
    return bytes;
}

} // namespace orvane::engine
