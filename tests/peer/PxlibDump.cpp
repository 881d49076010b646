// pxlib-dump: the canonical table dump made through pxlib, as an independent reader to compare
// orvane-dump with. It shares only the text formatting of already-decoded values with
// orvane-dump (the dump format and the engine's value texts); every byte is read and decoded
// through pxlib or by this file. It dumps the data file of a secondary index (.Xnn/.XGn) as well,
// which is laid out as a table.
//
//   pxlib-dump TABLE.db|INDEX.Xnn [--blobs]
//
// Exit status as orvane-dump: 0 clean, 1 not opened, 2 some value could not be read, 64 usage.

#include "engine/format/ValueText.h"
#include "tests/peer/PxlibBlobFile.h"
#include "tests/peer/PxlibFile.h"
#include "tools/dump/BlobDigest.h"
#include "tools/dump/DumpFormat.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
namespace dump = orvane::dump;

namespace {

char typeLetter(int code)
{
    switch (code) {
    case pxfAlpha: return 'A';
    case pxfDate: return 'D';
    case pxfShort: return 'S';
    case pxfLong: return 'I';
    case pxfCurrency: return '$';
    case pxfNumber: return 'N';
    case pxfLogical: return 'L';
    case pxfMemoBLOb: return 'M';
    case pxfBLOb: return 'B';
    case pxfFmtMemoBLOb: return 'F';
    case pxfOLE: return 'O';
    case pxfGraphic: return 'G';
    case pxfTime: return 'T';
    case pxfTimestamp: return '@';
    case pxfAutoInc: return '+';
    case pxfBCD: return '#';
    case pxfBytes: return 'Y';
    default: return '?';
    }
}

bool isBlobType(int code)
{
    return code == pxfMemoBLOb || code == pxfBLOb || code == pxfFmtMemoBLOb || code == pxfOLE || code == pxfGraphic;
}

bool allZero(const char* bytes, int length)
{
    return std::all_of(bytes, bytes + length, [](char c) { return c == 0; });
}

std::uint32_t littleEndian32(const char* bytes)
{
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    return b[0] | b[1] << 8 | b[2] << 16 | std::uint32_t(b[3]) << 24;
}

// The companion file with `extension` beside `table`, whatever the case of its name.
std::optional<fs::path> companion(const fs::path& table, const std::string& extension)
{
    auto lower = [](std::string s) {
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
        return s;
    };
    const std::string wanted = lower(table.stem().string() + extension);
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(table.parent_path().empty() ? "." : table.parent_path(), error))
        if (lower(entry.path().filename().string()) == wanted)
            return entry.path();
    return std::nullopt;
}

// Decodes one field value at a time through pxlib and writes it as the dump shows it,
// counting the values it cannot read.
class Peer {
public:
    Peer(pxdoc_t* doc, bool blobs) : doc_(doc), blobs_(blobs) {}

    int errors() const { return errors_; }
    void recordUnreadable(int recno)
    {
        std::fprintf(stderr, "record %d: pxlib cannot read it\n", recno);
        ++errors_;
    }

    std::string valueText(const pxfield_t& field, char* data, int recno)
    {
        const int type = static_cast<unsigned char>(field.px_ftype);
        const int size = field.px_flen;
        switch (type) {
        case pxfAlpha: {
            char* value = nullptr;
            if (PX_get_data_alpha(doc_, data, size, &value) <= 0 || !value)
                return std::string(dump::NullText);
            std::string text = dump::escaped(value); // stops at the first NUL
            doc_->free(doc_, value);
            return text;
        }
        case pxfShort: {
            short value = 0;
            if (PX_get_data_short(doc_, data, size, &value) <= 0)
                return std::string(dump::NullText);
            return std::to_string(value);
        }
        case pxfLong:
        case pxfAutoInc:
        case pxfDate:
        case pxfTime: {
            // PX_get_data_long tests eight bytes of a four-byte buffer for blank on 64-bit.
            if (allZero(data, 4))
                return std::string(dump::NullText);
            long value = 0;
            PX_get_data_long(doc_, data, size, &value);
            const auto v = static_cast<std::int32_t>(value);
            if (type == pxfDate)
                return dump::date(v);
            if (type == pxfTime)
                return dump::timeOfDay(v);
            return std::to_string(v);
        }
        case pxfNumber:
        case pxfCurrency:
        case pxfTimestamp: {
            double value = 0;
            if (PX_get_data_double(doc_, data, size, &value) <= 0)
                return std::string(dump::NullText);
            return type == pxfTimestamp ? dump::timestamp(value) : dump::number(value);
        }
        case pxfLogical: {
            char value = 0;
            if (PX_get_data_byte(doc_, data, size, &value) <= 0)
                return std::string(dump::NullText);
            return dump::logical(static_cast<signed char>(value));
        }
        case pxfBCD:
            return bcdText(field, data, recno);
        case pxfBytes: {
            // The raw bytes are the value. pxlib's getter calls a value blank (and copies nothing)
            // when its first byte is 0; only all zero bytes are blank.
            if (allZero(data, size))
                return std::string(dump::NullText);
            std::string text;
            orvane::engine::appendHex(text, {reinterpret_cast<const std::uint8_t*>(data), static_cast<std::size_t>(size)});
            return text;
        }
        default:
            if (isBlobType(type))
                return blobText(field, data, recno);
            return fail(field, recno, "unknown field type");
        }
    }

private:
    std::string fail(const pxfield_t& field, int recno, const std::string& reason)
    {
        std::fprintf(stderr, "record %d, field %s: %s\n", recno, field.px_fname, reason.c_str());
        ++errors_;
        return std::string(dump::ErrorText);
    }

    std::string bcdText(const pxfield_t& field, char* data, int recno)
    {
        char* value = nullptr;
        const int result = PX_get_data_bcd(doc_, reinterpret_cast<unsigned char*>(data), field.px_fdc, &value);
        if (result == 0)
            return std::string(dump::NullText);
        if (result < 0 || !value)
            return fail(field, recno, "pxlib cannot read the BCD value");
        // pxlib writes [-]integer-digits.all-fraction-digits, each digit as '0' + its nibble
        // (complement undone), so a non-decimal nibble shows as one of ":;<=>?".
        std::string text = value;
        doc_->free(doc_, value);
        const bool negative = !text.empty() && text[0] == '-';
        if (negative)
            text.erase(0, 1);
        const auto point = text.find('.');
        // Leading zeros hold no place: pxlib writes "0." before a value of 32 decimals.
        std::string integerPart = text.substr(0, point);
        integerPart.erase(0, integerPart.find_first_not_of('0'));
        const std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
        const int decimals = field.px_fdc;
        if (static_cast<int>(fraction.size()) != decimals || static_cast<int>(integerPart.size()) > 32 - decimals)
            return fail(field, recno, "pxlib's BCD text does not fit the field's decimals");
        const std::string places = std::string(32 - decimals - integerPart.size(), '0') + integerPart + fraction;
        if (!std::all_of(places.begin(), places.end(), [](char c) { return c >= '0' && c <= '?'; }))
            return fail(field, recno, "pxlib's BCD text holds a character that is no nibble");
        // The format's reading: the digits end at the first non-decimal nibble, the rest are 0.
        orvane::engine::Bcd bcd{negative, decimals, {}};
        for (std::size_t i = 0; i < places.size() && places[i] <= '9'; ++i)
            bcd.digits[i] = static_cast<std::uint8_t>(places[i] - '0');
        return *orvane::engine::bcdText(bcd); // decimals <= 32, checked above
    }

    std::string blobText(const pxfield_t& field, char* data, int recno)
    {
        const int leader = field.px_flen - 10;
        const std::uint32_t length = littleEndian32(data + leader + 4);
        const unsigned mod = static_cast<unsigned char>(data[leader + 8]) | static_cast<unsigned char>(data[leader + 9]) << 8;
        if (length == 0)
            return std::string(dump::NullText);
        if (!blobs_)
            return dump::blobLength(length);

        dump::BlobDigest digest;
        // A Graphic keeps its image in the record when the image without its 8-byte prefix
        // fits; the record's length counts the prefix, which the dump shows as for any Graphic.
        const bool graphic = static_cast<unsigned char>(field.px_ftype) == pxfGraphic;
        const std::uint32_t imageLength = graphic ? (length > 8 ? length - 8 : 0) : length;
        if (imageLength <= static_cast<std::uint32_t>(leader)) {
            if (graphic) {
                const std::uint8_t prefix[8] = {1, 0, 0, 1, std::uint8_t(imageLength), std::uint8_t(imageLength >> 8),
                                                std::uint8_t(imageLength >> 16), std::uint8_t(imageLength >> 24)};
                digest.add(prefix);
            }
            digest.add({reinterpret_cast<const std::uint8_t*>(data), imageLength});
            return digest.text(mod);
        }
        if (!doc_->px_blob)
            return fail(field, recno, "the BLOB lives in the .MB file, which is missing");
        int readMod = 0;
        int readSize = 0;
        char* bytes = PX_read_blobdata(doc_->px_blob, data, field.px_flen, &readMod, &readSize);
        if (!bytes)
            return fail(field, recno, "pxlib cannot read the BLOB");
        digest.add({reinterpret_cast<const std::uint8_t*>(bytes), static_cast<std::size_t>(readSize)});
        doc_->free(doc_, bytes);
        return digest.text(mod);
    }

    pxdoc_t* doc_;
    bool blobs_;
    int errors_ = 0;
};

int usage()
{
    std::fprintf(stderr, "usage: pxlib-dump TABLE.db|INDEX.Xnn [--blobs]\n");
    return 64;
}

} // namespace

int main(int argc, char** argv)
{
    std::optional<fs::path> table;
    bool blobs = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--blobs")
            blobs = true;
        else if (argument.starts_with("-") || table)
            return usage();
        else
            table = argument;
    }
    if (!table)
        return usage();

    std::optional<orvane::peer::PxlibFile> file;
    try {
        file.emplace(*table);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    pxdoc_t* doc = file->doc();
    const pxhead_t& head = file->head();
    // Primary and secondary index trees (.PX, .Ynn) hold entries that pxlib does not read as records.
    if (head.px_filetype == pxfFileTypPrimIndex || head.px_filetype == pxfFileTypSecIndex || head.px_filetype == pxfFileTypSecIndexG) {
        std::fprintf(stderr, "%s: not a table (file type %d)\n", table->c_str(), head.px_filetype);
        return 1;
    }

    const auto blobFile = companion(*table, ".mb");
    const bool blobFilePresent = blobFile && orvane::peer::attachBlobFile(doc, *blobFile);

    dump::HeaderFacts facts;
    facts.fileType = head.px_filetype;
    facts.fileVersion = head.px_fileversion;
    facts.recordSize = head.px_recordsize;
    facts.blockSize = head.px_maxtablesize * 1024;
    facts.numRecords = static_cast<std::uint32_t>(head.px_numrecords);
    facts.numFields = head.px_numfields;
    facts.keyFields = head.px_primarykeyfields;
    facts.codePage = head.px_fileversion >= 40 ? head.px_doscodepage : 0;
    facts.encrypted = head.px_encryption != 0;
    std::vector<dump::FieldFacts> fields;
    for (int i = 0; i < head.px_numfields; ++i) {
        const pxfield_t& field = head.px_fields[i];
        const int type = static_cast<unsigned char>(field.px_ftype);
        dump::FieldFacts f{field.px_fname ? field.px_fname : "", static_cast<std::uint8_t>(type), typeLetter(type),
                           field.px_flen, std::nullopt};
        if (type == pxfBCD)
            f.decimals = field.px_fdc;
        fields.push_back(std::move(f));
    }
    std::string out = dump::headerText(facts, fields, blobs ? std::optional<bool>(blobFilePresent) : std::nullopt);
    std::fwrite(out.data(), 1, out.size(), stdout);

    Peer peer(doc, blobs);
    std::vector<char> record(head.px_recordsize);
    std::int64_t printed = 0;
    for (int recno = 0; recno < head.px_numrecords; ++recno) {
        if (!PX_get_record(doc, recno, record.data())) {
            peer.recordUnreadable(recno);
            continue;
        }
        std::string line = dump::recordLineStart(recno);
        int offset = 0;
        for (int i = 0; i < head.px_numfields; ++i) {
            const pxfield_t& field = head.px_fields[i];
            dump::appendValue(line, fields[i].name, peer.valueText(field, record.data() + offset, recno));
            offset += field.px_flen;
        }
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), stdout);
        ++printed;
    }
    out = dump::endLine(printed, peer.errors());
    std::fwrite(out.data(), 1, out.size(), stdout);
    return peer.errors() > 0 ? 2 : 0;
}
