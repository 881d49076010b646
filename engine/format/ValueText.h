#pragma once

#include "engine/format/Field.h"
#include "engine/format/Value.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Field values as text and back: the forms the dump prints, exports write and edit scripts
// read. Each form is written and read side by side here, so that what one tool writes the
// others read as the same value.
//
// Writing gives the text, or nullopt for a value the form cannot show. Reading takes the whole
// text in exactly its form (no blanks around it, no other notation) and throws EngineError
// (InvalidValue) for anything else, its message `Feld "NAME": …` naming the field.
namespace orvane::engine {

// Dates: YYYY-MM-DD, proleptic Gregorian, years astronomical (0000 is 1 BC, -0043 is 44 BC)
// with at least four digits after the sign. Day 1 = 0001-01-01.
std::string isoDate(std::int32_t day);
// Four year digits, an optional '-' before them: -9999-01-01 to 9999-12-31, days the calendar
// has only ("2023-02-29" is refused).
Date dateFromText(std::string_view text, const Field& field);

// Times of day: HH:MM:SS.mmm, or HH:MM:SS when Milliseconds::WhenAny and they are 0. nullopt
// outside the day (0 to 86399999 ms).
enum class Milliseconds { Always, WhenAny };
std::optional<std::string> isoTime(std::int32_t ms, Milliseconds milliseconds);
// HH:MM:SS or HH:MM:SS.mmm, 00:00:00 to 23:59:59.999.
Time timeFromText(std::string_view text, const Field& field);

// Timestamps: the date, a blank and the time of day, "2000-02-29 12:34:56.789". nullopt for a
// count that is no whole number of milliseconds or whose day no day number holds. Before year 1
// the time of day still counts forward from its midnight.
std::optional<std::string> isoTimestamp(double ms, Milliseconds milliseconds);
Timestamp timestampFromText(std::string_view text, const Field& field);

// BCD: the exact decimal text, "-" when negative, the integer digits without leading zeros ("0"
// when there are none), then "." and every one of the `decimals` fraction digits ("-12.50").
// A negative zero keeps its sign ("-0.00"). nullopt for more than 32 decimals.
std::optional<std::string> bcdText(const Bcd& bcd);
// An optional sign, digits, an optional point with digits after it ("-12.5", "+7", ".5"), as a
// value of `field`: refused with more fraction digits than its decimals or more integer digits
// than fit in front of them. Zero is never negative.
Bcd bcdFromText(std::string_view text, const Field& field);

// Number and Money: the shortest text std::from_chars reads back as the very same double
// ("0.1", "1e+300"); nullopt for infinities and NaN, which no text format holds as a number.
std::optional<std::string> shortestNumber(double value);

// Bytes as hexadecimal: two lowercase digits a byte, appended to `out`. Reading takes either
// case and an even number of digits.
void appendHex(std::string& out, std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> bytesFromHex(std::string_view text, const Field& field);

// Bytes as base64 (RFC 4648, standard alphabet, padded with '='), appended to `out`. Reading
// refuses rather than skips whatever else: blanks, line breaks, missing padding, bits left over.
void appendBase64(std::string& out, std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> bytesFromBase64(std::string_view text, const Field& field);

} // namespace orvane::engine
