/*
 * Turns field values into byte strings that sort, compared as unsigned bytes, in the order of the
 * values themselves. The constructor ranks the single bytes of the table's code page once, using
 * the collator of the current locale. key() then picks an encoding by the value's type, and for
 * text alphaKey() looks the ranks up, so that no collator is needed per comparison. A key carries
 * no mark of its type, so only keys of the same kind of value can be compared.
 */
#include "find/OrderKeys.h"

#include "platform/Table.h"

#include "engine/format/Format.h"

#include <QCollator>

#include <algorithm>
#include <numeric>
#include <type_traits>

namespace engine = orvane::engine;

namespace {

// The file's own sortable form of numbers orders as unsigned bytes do.
void appendInt(std::string& key, std::int32_t value)
{
    std::uint8_t bytes[4];
    engine::format::putFlipped(bytes, value);
    key.append(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

void appendDouble(std::string& key, double value)
{
    std::uint8_t bytes[8];
    engine::format::putFlippedDouble(bytes, value == 0.0 ? 0.0 : value); // -0 is 0
    key.append(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

// Negative numbers first, their digits inverted, so that -12 comes before -3.
void appendBcd(std::string& key, const engine::Bcd& bcd)
{
    // A negative zero counts as zero and gets the same key as a positive one.
    const bool zero = std::all_of(bcd.digits.begin(), bcd.digits.end(), [](std::uint8_t d) { return d == 0; });
    const bool negative = bcd.negative && !zero;
    key.push_back(negative ? '\0' : '\1');
    // Two digits go into one byte, so their count must be even. With the digits lined up, -12
    // becomes 0x87 and -03 becomes 0x96, which puts -12 first.
    for (std::size_t i = 0; i < bcd.digits.size(); i += 2) {
        auto digit = [&](std::size_t at) { return static_cast<std::uint8_t>(negative ? 9 - bcd.digits[at] : bcd.digits[at]); };
        key.push_back(static_cast<char>(digit(i) << 4 | digit(i + 1)));
    }
}

} // namespace

OrderKeys::OrderKeys(TTable& table)
{
    std::array<std::uint8_t, 255> bytes{};
    // The byte values 1 to 255, put into collation order further down. NUL is left out.
    std::iota(bytes.begin(), bytes.end(), std::uint8_t{1});
    const int codePageNumber = table.CodePageOverride().value_or(table.EngineTable().codePage());
    if (codePageNumber == 932 || codePageNumber == 936 || codePageNumber == 949 || codePageNumber == 950) {
        // A multi-byte code page: its characters are no single bytes to rank.
        for (const std::uint8_t b : bytes)
            primary_[b] = secondary_[b] = full_[b] = b;
        // All three ranks are then the byte itself, so text sorts by its encoded bytes, without
        // regard to the locale.
        return;
    }
    const CodePage& codePage = table.TextCodePage();
    std::array<QString, 256> characters;
    for (const std::uint8_t b : bytes)
        characters[b] = codePage.decode(std::string(1, static_cast<char>(b)));
    const QCollator collator;
    QCollator caseBlind;
    caseBlind.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(bytes.begin(), bytes.end(), [&](std::uint8_t a, std::uint8_t b) { return collator.compare(characters[a], characters[b]) < 0; });
    // Letters that differ only in accent or case are neighbours in full order; the letter
    // after them decides between two texts that differ in nothing else.
    const auto sameLetter = [&](const QString& a, const QString& b) {
        // True when the appended letters decide both comparisons, so the characters themselves
        // differ at most in accent or case. For e and é, "eb" follows "éa" and "éb" follows "ea";
        // for a and c, "ab" comes before "ca", so they are different letters.
        return collator.compare(a + u'b', b + u'a') > 0 && collator.compare(b + u'b', a + u'a') > 0;
    };
    // Each rank rises only where a character differs from its predecessor at that level. If the
    // collator orders a, A, á, Á, b, then full is 1 2 3 4 5, secondary 1 1 2 2 3 and primary 1 1 1
    // 1 2. Ranks start at 1 and 255 characters cannot overflow them, which keeps 0 free for
    // alphaKey().
    std::uint8_t primary = 0, secondary = 0, full = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const QString& c = characters[bytes[i]];
        const QString* previous = i > 0 ? &characters[bytes[i - 1]] : nullptr;
        if (!previous || collator.compare(*previous, c) != 0)
            ++full;
        if (!previous || caseBlind.compare(*previous, c) != 0)
            ++secondary;
        if (!previous || !sameLetter(*previous, c))
            ++primary;
        full_[bytes[i]] = full;
        secondary_[bytes[i]] = secondary;
        primary_[bytes[i]] = primary;
    }
}

std::optional<std::string> OrderKeys::key(const engine::Record& record, int field) const
{
    return key(record.value(field));
}

std::optional<std::string> OrderKeys::key(const engine::Value& value) const
{
    std::string key;
    // The visitor returns false for values that have no place in the order; they get no key at all
    // rather than an empty one.
    const bool shown = std::visit(
        [&](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::string>) {
                if (v.empty())
                    return false; // a blank Alpha value
                key = alphaKey(v);
            }
            else if constexpr (std::is_same_v<V, std::int32_t>)
                appendInt(key, v);
            else if constexpr (std::is_same_v<V, double>)
                appendDouble(key, v);
            else if constexpr (std::is_same_v<V, engine::Date>)
                appendInt(key, v.day);
            else if constexpr (std::is_same_v<V, engine::Time>)
                appendInt(key, v.ms);
            else if constexpr (std::is_same_v<V, engine::Timestamp>)
                appendDouble(key, v.ms);
            else if constexpr (std::is_same_v<V, engine::Logical>)
                appendInt(key, v.value);
            else if constexpr (std::is_same_v<V, engine::Bcd>)
                appendBcd(key, v);
            else if constexpr (std::is_same_v<V, std::vector<std::uint8_t>>)
                key.assign(v.begin(), v.end());
            else
                return false; // blank, or a BLOB
            return true;
        },
        value);
    // An empty byte field passes the visitor but leaves the key empty, and so counts as having no
    // value too.
    return shown && !key.empty() ? std::optional(std::move(key)) : std::nullopt;
}

// Writes the ranks of the whole text level by level: all primary, then all secondary, then all
// full. A difference in accent or case therefore counts only when the letters of both texts are
// the same throughout.
std::string OrderKeys::alphaKey(const std::string& text) const
{
    const std::size_t n = text.size();
    // The two extra bytes stay 0 as separators. They are lower than the ranks from 1 up, so "ab"
    // sorts before "abc". For two characters the key has 8 bytes: primary at 0 and 1, secondary at
    // 3 and 4, full at 6 and 7.
    std::string key(3 * n + 2, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        const auto b = static_cast<std::uint8_t>(text[i]);
        key[i] = static_cast<char>(primary_[b]);
        key[n + 1 + i] = static_cast<char>(secondary_[b]);
        key[2 * n + 2 + i] = static_cast<char>(full_[b]);
    }
    return key;
}
