/*
 * Builds the lines of a table dump as strings and writes nothing itself. The caller puts the
 * header section first, then for each record a start, its values and a line break, and the end
 * line last. Values outside a form's range keep their number behind a '#', so that damaged data
 * still shows up and can be compared.
 */
#include "tools/dump/DumpFormat.h"

#include "engine/format/ValueText.h"

#include <cstdio>

namespace orvane::dump {

namespace {

constexpr std::int32_t LastDay = 3652059;        // 9999-12-31
constexpr std::int64_t MsPerDay = 86400000;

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
    // Fields are numbered from 0, and decimals appear only where they are set. A field "Name" with
    // code 1, letter A and size 10 gives "field 0 name=Name type=0x01 A size=10".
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
    // Without a value the line is left out altogether, which differs from "missing".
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

// Only the name is escaped here. The value must arrive ready to print, since a raw tab or line
// break in it would split the line.
void appendValue(std::string& line, std::string_view rawName, std::string_view valueText)
{
    line += '\t';
    line += escaped(rawName);
    line += '=';
    line += valueText;
}

std::string escaped(std::string_view raw)
{
    std::string text;
    text.reserve(raw.size());
    for (const char c : raw) {
        const auto byte = static_cast<std::uint8_t>(c);
        // Escaping '=' in names keeps the first '=' of a column as the separator, and escaping '\'
        // keeps a literal "\x" distinct from an escape. A tab becomes "\x09"; spaces stay.
        if (byte >= 0x20 && byte <= 0x7e && byte != '\\' && byte != '=') {
            text += c;
        } else {
            text += "\\x";
            engine::appendHex(text, {&byte, 1});
        }
    }
    return text;
}

std::string number(double value)
{
    // snprintf's %g follows LC_NUMERIC; nothing in the dump tools changes it from "C".
    char text[40];
    // 17 significant digits are enough to tell any two different doubles apart, at the price of
    // forms like 0.10000000000000001 for 0.1.
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

std::string date(std::int32_t day)
{
    // Day 0 gives "#0" and day 3652060 "#3652060".
    if (day < 1 || day > LastDay)
        return "#" + std::to_string(day);
    return engine::isoDate(day);
}

std::string timeOfDay(std::int32_t ms)
{
    if (const auto text = engine::isoTime(ms, engine::Milliseconds::Always))
        return *text;
    return "#" + std::to_string(ms);
}

std::string timestamp(double ms)
{
    // Day 1 starts at 86400000 ms, so 86399999 is still too early and becomes "#86399999". The
    // upper bound is the first millisecond after the last day. NaN fails both comparisons and
    // takes the '#' form too.
    const bool inDates = ms >= double(MsPerDay) && ms < double(MsPerDay) * (LastDay + 1);
    if (const auto text = inDates ? engine::isoTimestamp(ms, engine::Milliseconds::Always) : std::nullopt)
        return *text;
    return "#" + number(ms);
}

std::string logical(std::int32_t value)
{
    if (value == 0)
        return "false";
    if (value == 1)
        return "true";
    // Any other stored number stays visible, such as "#2", instead of passing for true.
    return "#" + std::to_string(value);
}

// Shared by the short form of a BLOB and by BlobDigest::text(), so both begin alike.
std::string blobLength(std::uint64_t length)
{
    return "len=" + std::to_string(length);
}

} // namespace orvane::dump
