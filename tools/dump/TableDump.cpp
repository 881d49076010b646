/*
 * Writes a whole table, or one record of it, as a text dump and keeps going past damage. write()
 * puts out the header section, settles which records to print, and builds each line through
 * valueText(), which turns a field's value into text or into ERR. Problems go through report() to
 * the error stream and are counted; the count ends up in the dump's last line and in the result.
 * Only EngineError is treated as damage to the table; other exceptions end the dump.
 */
#include "tools/dump/TableDump.h"

#include "engine/EngineError.h"
#include "engine/format/FieldType.h"
#include "engine/format/ValueText.h"
#include "tools/dump/BlobDigest.h"
#include "tools/dump/DumpFormat.h"

#include <array>
#include <stdexcept>
#include <type_traits>
#include <variant>

namespace orvane::dump {

TableDump::TableDump(engine::Table& table, std::FILE* out, std::FILE* errors)
    : table_(table), out_(out), errors_(errors)
{
}

std::int64_t TableDump::write(const DumpOptions& options)
{
    // Held until write() returns, so the header, the count and the records are all read under it.
    const engine::Snapshot snapshot = table_.snapshot(); // one commit's state, from the header on
    const engine::TableHeader& header = table_.header();
    HeaderFacts facts;
    facts.fileType = header.fileType;
    facts.fileVersion = header.fileVersion();
    facts.recordSize = header.recordSize;
    facts.blockSize = header.blockSize;
    facts.numRecords = header.numRecords;
    facts.numFields = header.numFields;
    facts.keyFields = header.keyFields;
    facts.codePage = header.codePage;
    facts.encrypted = header.encrypted();
    std::vector<FieldFacts> fields;
    for (const engine::Field& field : table_.fields()) {
        const auto code = static_cast<std::uint8_t>(field.type);
        FieldFacts described{field.name, code, engine::typeLetter(code), field.size, std::nullopt};
        // For BCD the descriptor's size is written as the decimals, while `size` keeps the bytes
        // in the record.
        if (field.type == engine::FieldType::Bcd)
            described.decimals = field.descriptorSize;
        fields.push_back(std::move(described));
    }
    put(headerText(facts, fields, options.blobs ? std::optional<bool>(table_.blobFilePresent()) : std::nullopt));
    // A dump of the header alone has no end line.
    if (options.headerOnly)
        return 0;

    std::int64_t first = 0;
    std::int64_t end = 0;
    try {
        end = table_.recordCount();
    } catch (const engine::EngineError& error) {
        // `end` stays 0, so the dump still gets its end line but no records.
        report(-1, -1, error.what());
    }
    // A salvaged chain was read only in part: each problem counts, and so do the records lost.
    for (const std::string& warning : table_.warnings()) {
        std::fprintf(errors_, "%s\n", warning.c_str());
        ++errorCount_;
    }
    // One error however many records are lost: 100 in the header and 90 found reports 10 missing
    // and adds 1. The comparison also keeps the difference from going negative.
    if (!table_.warnings().empty() && header.numRecords > end)
        report(-1, -1, std::to_string(header.numRecords - end) + " der " + std::to_string(header.numRecords)
                           + " Datensätze laut Kopf fehlen");
    if (options.record) {
        first = *options.record;
        // Records count from 0, so with 5 records the last is 4. If the count failed above, `end`
        // is 0 and asking for record 0 adds a second error here.
        if (first >= end) {
            report(-1, -1, "Datensatz " + std::to_string(first) + " gibt es nicht; die Tabelle hat " +
                                  std::to_string(end) + " Datensätze.");
            put(endLine(0, errorCount_));
            return errorCount_;
        }
        end = first + 1;
    }

    std::int64_t printed = 0;
    for (std::int64_t recno = first; recno < end; ++recno) {
        engine::Record record;
        try {
            record = table_.record(recno);
        } catch (const engine::EngineError& error) {
            report(recno, -1, error.what());
            // An unreadable record gets no line and is not counted as printed, whereas one with a
            // bad field is printed with ERR in that place. Of three records, one unreadable and
            // one with a single bad field, the end line says records=2 errors=2.
            continue;
        }
        std::string line = recordLineStart(recno);
        for (int i = 0; i < static_cast<int>(fields.size()); ++i)
            appendValue(line, fields[i].name, valueText(record, recno, i, options.blobs));
        line += '\n';
        put(line);
        ++printed;
    }
    put(endLine(printed, errorCount_));
    return errorCount_;
}

// Picks the text form by the type the value holds. Dates, times and logicals have types of their
// own, so they are not mistaken for plain integers or doubles.
std::string scalarText(const engine::Value& value)
{
    return std::visit(
        [&](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                return std::string(NullText);
            } else if constexpr (std::is_same_v<T, std::string>) {
                return escaped(v);
            } else if constexpr (std::is_same_v<T, std::int32_t>) {
                return std::to_string(v);
            } else if constexpr (std::is_same_v<T, double>) {
                return number(v);
            } else if constexpr (std::is_same_v<T, engine::Date>) {
                return date(v.day);
            } else if constexpr (std::is_same_v<T, engine::Time>) {
                return timeOfDay(v.ms);
            } else if constexpr (std::is_same_v<T, engine::Timestamp>) {
                return timestamp(v.ms);
            } else if constexpr (std::is_same_v<T, engine::Logical>) {
                return logical(v.value);
            } else if constexpr (std::is_same_v<T, engine::Bcd>) {
                const auto text = engine::bcdText(v);
                if (!text)
                    throw engine::EngineError(engine::ErrorKind::Damaged, "BCD-Wert mit mehr als 32 Nachkommastellen");
                return *text;
            } else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
                std::string text;
                engine::appendHex(text, v);
                return text;
            } else {
                // Makes a type newly added to Value fail to compile until it gets a branch. The
                // exception below is for callers passing a BLOB; valueText() handles those before
                // calling.
                static_assert(std::is_same_v<T, engine::BlobInfo>);
                throw std::logic_error("scalarText: a BLOB reference has no text of its own");
            }
        },
        value);
}

std::string TableDump::valueText(const engine::Record& record, std::int64_t recno, int field, bool blobs)
{
    // The try also covers reading the BLOB: if that fails halfway, the field is ERR and no digest
    // of the part already read appears.
    try {
        const engine::Value value = record.value(field);
        // Without `blobs` the length comes from the reference in the record, and the BLOB is not
        // opened.
        if (const auto* blob = std::get_if<engine::BlobInfo>(&value))
            return blobs ? blobText(record, field, blob->mod) : blobLength(blob->length);
        return scalarText(value);
    } catch (const engine::EngineError& error) {
        report(recno, field, error.what());
        return std::string(ErrorText);
    }
}

std::string TableDump::blobText(const engine::Record& record, int field, std::uint32_t mod)
{
    const auto stream = table_.openBlob(record, field);
    BlobDigest digest;
    std::array<std::uint8_t, 64 * 1024> buffer;
    // A count of 0 ends the loop, so an empty BLOB gets the digest of no bytes. Only one buffer of
    // 64 KiB is held, whatever the BLOB's size.
    while (const std::size_t count = stream->read(buffer.data(), buffer.size()))
        digest.add({buffer.data(), count});
    return digest.text(mod);
}

// A negative `recno` or `field` leaves that part out of the message: record 7 and field "Name"
// give ": Datensatz 7, Feld Name" after the path, -1 and -1 the path alone.
void TableDump::report(std::int64_t recno, int field, const std::string& reason)
{
    ++errorCount_;
    std::string where = table_.path().string();
    if (recno >= 0)
        where += ": Datensatz " + std::to_string(recno);
    if (field >= 0)
        where += ", Feld " + table_.fields()[field].name;
    std::fprintf(errors_, "%s: %s\n", where.c_str(), reason.c_str());
}

void TableDump::put(const std::string& text)
{
    // A failed write is not reported here but leaves the stream's error flag set, which is what
    // outputWritten() checks for standard output.
    std::fwrite(text.data(), 1, text.size(), out_);
}

} // namespace orvane::dump
