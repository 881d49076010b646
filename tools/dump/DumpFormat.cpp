#include "tools/dump/DumpFormat.h"

#include <chrono>
#include <cmath>
#include <cstdio>

namespace orvane::dump {

namespace {

constexpr std::int32_t LastDay = 3652059;        // 9999-12-31
constexpr std::int32_t UnixEpochDay = 719163;    // 1970-01-01
constexpr std::int64_t MsPerDay = 86400000;

std::string dateText(std::int32_t day)
{
    using namespace std::chrono;
    const year_month_day ymd{sys_days{days{day - UnixEpochDay}}};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    return text;
}

std::string timeText(std::int64_t ms)
{
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", static_cast<int>(ms / 3600000),
                  static_cast<int>(ms / 60000 % 60), static_cast<int>(ms / 1000 % 60), static_cast<int>(ms % 1000));
    return text;
}

} // namespace

std::string headerText(const HeaderFacts& header, const std::vector<FieldFacts>& fields,
                       std::optional<bool> blobFilePresent)
{
    std::string text = "# orvane-dump 1\n";
    text += "file_type=" + std::to_string(header.fileType) + '\n';
    text += "file_version=" + std::to_string(header.fileVersion) + '\n';
    text += "record_size=" + std::to_string(header.recordSize) + '\n';
    text += "block_size=" + std::to_string(header.blockSize) + '\n';
    text += "num_records=" + std::to_string(header.numRecords) + '\n';
    text += "num_fields=" + std::to_string(header.numFields) + '\n';
    text += "key_fields=" + std::to_string(header.keyFields) + '\n';
    text += "code_page=" + std::to_string(header.codePage) + '\n';
    text += std::string("encrypted=") + (header.encrypted ? "yes" : "no") + '\n';
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const FieldFacts& field = fields[i];
        char type[8];
        std::snprintf(type, sizeof type, "0x%02x", field.typeCode);
        text += "field " + std::to_string(i) + " name=" + escaped(field.name) + " type=" + type + ' ' +
                field.letter + " size=" + std::to_string(field.size);
        if (field.decimals)
            text += " decimals=" + std::to_string(*field.decimals);
        text += '\n';
    }
    if (blobFilePresent)
        text += std::string("blob_file=") + (*blobFilePresent ? "present" : "missing") + '\n';
    return text;
}

std::string endLine(std::int64_t recordsPrinted, std::int64_t errors)
{
    return "# end records=" + std::to_string(recordsPrinted) + " errors=" + std::to_string(errors) + '\n';
}

std::string recordLineStart(std::int64_t recno)
{
    return "R " + std::to_string(recno);
}

void appendValue(std::string& line, std::string_view rawName, std::string_view valueText)
{
    line += '\t';
    line += escaped(rawName);
    line += '=';
    line += valueText;
}

std::string escaped(std::string_view raw)
{
    static constexpr char Digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(raw.size());
    for (const char c : raw) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte <= 0x7e && byte != '\\' && byte != '=') {
            text += c;
        } else {
            text += "\\x";
            text += Digits[byte >> 4];
            text += Digits[byte & 0x0f];
        }
    }
    return text;
}

std::string hex(std::span<const std::uint8_t> bytes)
{
    static constexpr char Digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes) {
        text += Digits[byte >> 4];
        text += Digits[byte & 0x0f];
    }
    return text;
}

std::string number(double value)
{
    // snprintf's %g follows LC_NUMERIC; nothing in the dump tools changes it from "C".
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

std::string date(std::int32_t day)
{
    if (day < 1 || day > LastDay)
        return "#" + std::to_string(day);
    return dateText(day);
}

std::string timeOfDay(std::int32_t ms)
{
    if (ms < 0 || ms >= MsPerDay)
        return "#" + std::to_string(ms);
    return timeText(ms);
}

std::string timestamp(double ms)
{
    const bool representable = std::isfinite(ms) && ms == std::floor(ms) && ms >= double(MsPerDay) &&
                               ms < double(MsPerDay) * (LastDay + 1);
    if (!representable)
        return "#" + number(ms);
    const auto total = static_cast<std::int64_t>(ms);
    return dateText(static_cast<std::int32_t>(total / MsPerDay)) + ' ' + timeText(total % MsPerDay);
}

std::string logical(std::int32_t value)
{
    if (value == 0)
        return "false";
    if (value == 1)
        return "true";
    return "#" + std::to_string(value);
}

std::optional<std::string> bcd(bool negative, int decimals, std::span<const std::uint8_t, 32> digits)
{
    if (decimals < 0 || decimals > 32)
        return std::nullopt;
    std::string text = negative ? "-" : "";
    const int integerDigits = 32 - decimals;
    bool leading = true;
    for (int i = 0; i < 32; ++i) {
        const std::uint8_t digit = digits[i];
        if (i == integerDigits) {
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
    if (leading)
        text += '0';
    return text;
}

std::string blobLength(std::uint64_t length)
{
    return "len=" + std::to_string(length);
}

} // namespace orvane::dump
