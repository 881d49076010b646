#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The text of the canonical table dump, version 1: how already-decoded header facts and field
// values are written. It knows nothing about how a table's bytes are read, so that readers
// which decode a table independently can print dumps that compare byte for byte. The values'
// own forms (ISO dates and times, BCD digits, bytes in hex) are engine/format/ValueText.h's;
// here is what the dump adds: escaping, its number form and `#…` for values no form shows.
namespace orvane::dump {

inline constexpr std::string_view NullText = "NULL";
inline constexpr std::string_view ErrorText = "ERR";

struct HeaderFacts {
    int fileType{};
    int fileVersion{};       // 30, 35, 40, 50 or 70
    int recordSize{};
    int blockSize{};         // bytes
    std::uint32_t numRecords{}; // as stored in the header
    int numFields{};
    int keyFields{};
    int codePage{};          // 0 when the table stores none
    bool encrypted{};
};

struct FieldFacts {
    std::string name;        // raw bytes
    std::uint8_t typeCode{};
    char letter{};
    int size{};              // bytes in a record
    std::optional<int> decimals; // BCD only
};

// The header section, one line per fact and field. `blobFilePresent` is given only for dumps
// made with --blobs.
std::string headerText(const HeaderFacts& header, const std::vector<FieldFacts>& fields,
                       std::optional<bool> blobFilePresent);
std::string endLine(std::int64_t recordsPrinted, std::int64_t errors);

// Starts the line of record `recno`; appendValue adds one "\t<NAME>=<VALUE>"; the caller ends
// the line with '\n'.
std::string recordLineStart(std::int64_t recno);
void appendValue(std::string& line, std::string_view rawName, std::string_view valueText);

// Bytes 0x20..0x7e other than '\' and '=' as themselves, every other byte as \xHH.
std::string escaped(std::string_view raw);

std::string number(double value);           // %.17g, independent of the locale
std::string date(std::int32_t day);         // ISO for 0001-01-01 (day 1) to 9999-12-31, else #<day>
std::string timeOfDay(std::int32_t ms);     // HH:MM:SS.mmm inside the day, else #<ms>
std::string timestamp(double ms);           // date and time of day inside the dates' range, else #<number>
std::string logical(std::int32_t value);
std::string blobLength(std::uint64_t length);

} // namespace orvane::dump
