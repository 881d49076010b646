/*
 * Builds a fixed set of small database tables in one directory. Each table's function declares its
 * field list and options, opens a TableWriter, appends the records in field order and ends with
 * finish. The helpers before them turn literals into stored values: text in the table's code page,
 * dates, times, decimals and filler. Values come from constants and loop counters, so repeated
 * runs feed the writer the same data. The last keyed table also re-sorts its rows in memory to
 * write two index files, whose block numbers must agree with how the table itself was laid out.
 */
#include "tools/gen/SampleTables.h"

#include "engine/format/Format.h"
#include "engine/writer/TableWriter.h"
#include "tools/gen/Emblem.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <tuple>

namespace orvane::gen {
namespace {

using engine::Bcd;
using engine::FieldSpec;
using engine::FieldType;
using engine::IndexDataOptions;
using engine::TableWriter;
using engine::Value;
using engine::WriterOptions;
using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;
namespace format = engine::format;

// The sample texts are written here in UTF-8 and stored in the table's code page. Only ASCII
// and the Latin-1 letters that German needs occur.
std::string text(std::string_view utf8, int codePage)
{
    // Code page 437 keeps these letters at places unrelated to their Unicode values, so they need
    // a table. Code page 1252 agrees with Latin-1 from 0xA0 to 0xFF and gets by with a cast.
    static constexpr std::array<std::pair<char32_t, char>, 8> cp437{{
        {U'ä', '\x84'}, {U'ö', '\x94'}, {U'ü', '\x81'}, {U'Ä', '\x8E'},
        {U'Ö', '\x99'}, {U'Ü', '\x9A'}, {U'ß', '\xE1'}, {U'é', '\x82'},
    }};
    std::string out;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            continue;
        }
        char32_t cp = U'?';
        // Only two-byte sequences are decoded, and ++i consumes the second byte. For ü, C3 BC
        // gives 0x03 << 6 | 0x3C = 0xFC, stored as 0xFC in 1252 and as 0x81 in 437. A byte of a
        // longer sequence falls through and becomes one question mark.
        if ((c & 0xE0) == 0xC0 && i + 1 < utf8.size())
            cp = static_cast<char32_t>((c & 0x1F) << 6 | (static_cast<unsigned char>(utf8[++i]) & 0x3F));
        char stored = '?';
        if (codePage == 1252 && cp >= 0xA0 && cp <= 0xFF)
            stored = static_cast<char>(cp);
        for (const auto& [from, to] : cp437)
            if (codePage == 437 && from == cp)
                stored = to;
        out += stored;
    }
    return out;
}

Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Reproducible filler bytes.
Bytes pattern(std::size_t size, std::uint32_t seed)
{
    Bytes out(size);
    // The + 1 lets seed 0 start at 1: from zero the shifts and xors below could not get away, and
    // the filler would be all zeros. With the same seed, a shorter pattern is the beginning of a
    // longer one.
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<std::uint8_t>(x);
    }
    return out;
}

// Readable filler text of exactly `size` bytes.
std::string prose(std::size_t size, std::string_view topic)
{
    const std::string sentence = std::string(topic) + " - Lorem ipsum dolor sit amet, consectetur adipiscing elit. ";
    std::string out;
    // Whole sentences are added until the size is reached or passed, then the surplus is cut,
    // possibly inside a word. Size 0 gives an empty text. The size counts UTF-8 bytes, so a topic
    // with umlauts gets shorter once text() has converted it.
    while (out.size() < size)
        out += sentence;
    out.resize(size);
    return out;
}

WriterOptions options(int versionByte, int blockSizeKiB, int codePage, int keyFields = 0)
{
    WriterOptions o;
    o.versionByte = versionByte;
    o.blockSizeKiB = blockSizeKiB;
    o.codePage = codePage;
    o.keyFields = keyFields;
    return o;
}

// Works on its own copy of the options, so it can wrap a call of options() directly.
WriterOptions encrypted(WriterOptions o)
{
    o.password = SamplePassword;
    return o;
}

engine::Date date(int year, int month, int day) { return {engine::dayFromCivil(year, month, day)}; }
// Milliseconds since midnight: 23:59:59.999 gives 86399 * 1000 + 999 = 86399999, which fits an int
// easily.
engine::Time clock(int h, int m, int s, int ms = 0) { return {((h * 60 + m) * 60 + s) * 1000 + ms}; }
engine::Timestamp stamp(int year, int month, int day, int h, int m, int s, int ms = 0)
{
    // The factor is a double on purpose: the milliseconds of a late year such as 9999 are far
    // beyond the range of an int.
    return {engine::dayFromCivil(year, month, day) * 86400000.0 + clock(h, m, s, ms).ms};
}

// A BCD value from its decimal notation ("-1.23") with `decimals` fraction digits.
Bcd bcd(std::string_view decimal, int decimals)
{
    Bcd v;
    v.decimals = decimals;
    v.negative = decimal.starts_with('-');
    if (v.negative)
        decimal.remove_prefix(1);
    const auto point = decimal.find('.');
    const std::string_view whole = decimal.substr(0, point);
    const std::string_view fraction = point == std::string_view::npos ? "" : decimal.substr(point + 1);
    // The 32 digits have a fixed decimal point, so the whole part is set flush right against it
    // and the fraction starts directly behind it. With two decimals, "1.23" puts 1 at index 29 and
    // 2 and 3 at 30 and 31. The caller must keep the fraction within `decimals` digits and the
    // whole part within the rest.
    const int integerDigits = 32 - decimals;
    for (std::size_t i = 0; i < whole.size(); ++i)
        v.digits[integerDigits - whole.size() + i] = static_cast<std::uint8_t>(whole[i] - '0');
    for (std::size_t i = 0; i < fraction.size(); ++i)
        v.digits[integerDigits + i] = static_cast<std::uint8_t>(fraction[i] - '0');
    return v;
}

// Stand-in content for a formatted memo: the application's rich-text structure is not
// documented, so this is a small record of our own that starts like the real ones.
Bytes formattedMemo(std::string_view body)
{
    // The body follows eight bytes of prefix: these four and its length, low byte first. Callers
    // aiming at an exact BLOB size must subtract them.
    Bytes out{0x07, 0x00, 0x00, 0x00};
    const auto n = static_cast<std::uint32_t>(body.size());
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes oleObject(std::size_t size)
{
    Bytes out = bytes("OrvaneOLE");
    // The condition keeps the unsigned subtraction from wrapping when the size is below the nine
    // bytes of the marker. The resize then cuts the marker itself, so size 2 leaves just "Or".
    const Bytes filler = pattern(size > out.size() ? size - out.size() : 0, 7);
    out.insert(out.end(), filler.begin(), filler.end());
    out.resize(size);
    return out;
}

// CUSTOMER.DB: a keyed 7.x table (key: the autoincrement customer number) with a memo.
void writeCustomers(const fs::path& dir)
{
    constexpr int cp = 1252;
    TableWriter w(dir / "CUSTOMER.DB",
                  {{"Kundennr", FieldType::AutoInc, 0}, {"Firma", FieldType::Alpha, 40},
                   {"Name", FieldType::Alpha, 30}, {"Vorname", FieldType::Alpha, 20},
                   {"Strasse", FieldType::Alpha, 40}, {"PLZ", FieldType::Alpha, 5},
                   {"Ort", FieldType::Alpha, 30}, {"Land", FieldType::Alpha, 20},
                   {"Kunde seit", FieldType::Date, 0}, {"Kreditlimit", FieldType::Money, 0},
                   {"Aktiv", FieldType::Logical, 0}, {"Bemerkung", FieldType::Memo, 40}},
                  options(12, 2, cp, 1));
    struct Customer {
        const char* firm;
        const char* name;
        const char* first;
        const char* street;
        const char* zip;
        const char* city;
        const char* country;
    };
    static constexpr Customer customers[] = {
        {"Bergmann Feinkost GmbH", "Bergmann", "Ilse", "Lindenallee 12", "20095", "Hamburg", "Deutschland"},
        {"Quint & Söhne KG", "Quint", "Jasper", "Mühlenweg 3", "50667", "Köln", "Deutschland"},
        {"Harbour Lane Traders Ltd", "Ashcombe", "Mildred", "14 Harbour Lane", "", "Bristol", "England"},
        {"Zeltwerk Alpin", "Oberhuber", "Vroni", "Talstraße 88", "6020", "Innsbruck", "Österreich"},
        {"Bäckerei Kornblum", "Kornblum", "Ottmar", "Am Markt 1", "04109", "Leipzig", "Deutschland"},
        {"Northgate Office Supply", "Pemberton", "Clive", "2 Northgate", "", "York", "England"},
        {"Fahrradladen Speiche", "Wendling", "Greta", "Uferstraße 5", "79098", "Freiburg", "Deutschland"},
        {"Edelweiß Reisen AG", "Gschwend", "Urs", "Bahnhofplatz 9", "3011", "Bern", "Schweiz"},
        {"Tinkerbox Toys", "Hollis", "Maggie", "77 Canal Street", "", "Manchester", "England"},
        {"Druckerei Letternmann", "Letternmann", "Friedhelm", "Setzerweg 21", "80331", "München", "Deutschland"},
        {"Gärtnerei Sonnenhang", "Blümel", "Hertha", "Hangweg 2", "01067", "Dresden", "Deutschland"},
        {"Copperfield Instruments", "Farrow", "Nigel", "5 Bell Yard", "", "London", "England"},
    };
    // Runs from 1 and serves both as the customer number and as the source of the varying dates,
    // limits and flags below.
    int number = 0;
    for (const Customer& c : customers) {
        ++number;
        // Left as constructed, a Value is blank, so nine of the twelve customers have no remark.
        // The other three get a short, a medium and a long memo. The 600 bytes for number 4 hold
        // seven ü and shrink to 593 in the code page.
        Value remark;
        if (number == 2)
            remark = text("Zahlt pünktlich.", cp);
        else if (number == 4)
            remark = text(prose(600, "Lieferung nur nach Rücksprache"), cp);
        else if (number == 9)
            remark = prose(2500, "Long-standing customer, see the visit notes");
        // The day is at most 24, so it exists in whatever month the formula picks. Customer 3 gets
        // year 1993, month 15 % 12 + 1 = 4, day 6 and a limit of 5000 * 4 = 20000. Numbers 5 and
        // 10 are the inactive ones.
        w.append({number, text(c.firm, cp), text(c.name, cp), text(c.first, cp), text(c.street, cp),
                  std::string(c.zip), text(c.city, cp), text(c.country, cp),
                  date(1990 + number, (number * 5) % 12 + 1, number * 2), 5000.0 * (number % 4 + 1),
                  engine::Logical{number % 5 != 0}, remark});
    }
    w.finish();
}

// alltypes.db: one field of each of the 17 types, with ordinary, negative, blank, largest and
// smallest values.
void writeAllTypes(const fs::path& dir)
{
    constexpr int cp = 1252;
    TableWriter w(dir / "alltypes.db",
                  {{"Alpha", FieldType::Alpha, 24}, {"Datum", FieldType::Date, 0},
                   {"Kurz", FieldType::Short, 0}, {"Lang", FieldType::Long, 0},
                   {"Geld", FieldType::Money, 0}, {"Zahl", FieldType::Number, 0},
                   {"Logisch", FieldType::Logical, 0}, {"Memo", FieldType::Memo, 20},
                   {"Binaer", FieldType::Binary, 16}, {"FMemo", FieldType::FmtMemo, 14},
                   {"OLE", FieldType::Ole, 20}, {"Grafik", FieldType::Graphic, 10},
                   {"Zeit", FieldType::Time, 0}, {"Zeitstempel", FieldType::Timestamp, 0},
                   {"Zaehler", FieldType::AutoInc, 0}, {"BCD", FieldType::Bcd, 2},
                   {"Bytes", FieldType::Bytes, 8}},
                  options(12, 4, cp));
    // One default Value serves as the blank of every field type.
    const Value blank;
    w.append({text("Grüße aus Köln", cp), date(2024, 5, 17), 42, 123456, 1234.56, 3.14159,
              engine::Logical{1}, std::string("kurz"), Bytes{1, 2, 3}, formattedMemo("Hallo"),
              oleObject(2), emblemBitmap(2), clock(10, 0, 0), stamp(2020, 2, 1, 1, 0, 1), 1,
              bcd("1.23", 2), Bytes{0xDE, 0xAD, 0xBE, 0xEF}});
    // Midnight is 0 ms and the logical here is 0, so this record shows zeros that are values, in
    // contrast to the blanks of the next one. The three bytes at the end are shorter than their
    // field of eight.
    w.append({std::string("Negativ & v. Chr."), date(-43, 3, 15), -1, -2, -0.01, -200.0,
              engine::Logical{0}, blank, pattern(100, 1), blank, oleObject(300), blank, clock(0, 0, 0),
              stamp(1, 1, 1, 0, 0, 0), 2, bcd("-1.23", 2), Bytes{0x00, 0x01, 0x02}});
    // The counter is given even here, so that it runs on without a gap while the other 16 fields
    // are blank.
    w.append({blank, blank, blank, blank, blank, blank, blank, blank, blank, blank, blank, blank,
              blank, blank, 3, blank, blank});
    // The text fills its 24 characters exactly. The binary value has 2048 bytes, the formatted
    // memo 2041 + 8 = 2049, so the two lie on either side of the limit between a shared block and
    // a block of their own.
    w.append({std::string("ABCDEFGHIJKLMNOPQRSTUVWX"), date(9999, 12, 31), 32767, 2147483647, 1e15,
              1e300, engine::Logical{1}, prose(3000, "Memo im Einzelblock"), pattern(2048, 2),
              formattedMemo(prose(2041, "Formatiert")), blank, emblemBitmap(64),
              clock(23, 59, 59, 999), stamp(9999, 12, 31, 23, 59, 59, 999), 4,
              bcd("999999999999999999999999999999.99", 2), Bytes(8, 0xFF)});
    // The integers stop one above the minimum of their C++ types. 5e-324 is the smallest positive
    // double. The memo is the single byte 0xE4, already ä in code page 1252, and so does not go
    // through text().
    w.append({std::string("Kleinstwerte"), date(1, 1, 1), -32767, -2147483647, -0.0, 5e-324,
              engine::Logical{0}, std::string("\xE4", 1), Bytes{0}, blank, blank, blank,
              clock(0, 0, 0, 1), stamp(1970, 1, 1, 0, 0, 0), 5, bcd("0", 2), Bytes{0, 0, 0, 0, 0, 0, 0, 1}});
    w.finish();
}

// BLOBS.DB: every placement of a BLOB, one record each, and enough small memos to need more
// than one sub-allocated block.
void writeBlobs(const fs::path& dir)
{
    constexpr int cp = 1252;
    TableWriter w(dir / "BLOBS.DB",
                  {{"Nr", FieldType::Long, 0}, {"Beschreibung", FieldType::Alpha, 48},
                   {"Text", FieldType::Memo, 20}, {"Daten", FieldType::Binary, 10},
                   {"Format", FieldType::FmtMemo, 10}, {"Objekt", FieldType::Ole, 10},
                   {"Bild", FieldType::Graphic, 10}},
                  options(12, 4, cp));
    const Value blank;
    static constexpr char controlText[] = "Zeile 1\r\nZeile 2\tTabulator \x01\x02 Escape \x1b[0m Glocke \x07"
                                          " Seitenvorschub \x0c NUL \x00 in der Mitte \x7f Ende\r\n";
    // The length is passed explicitly because the text has a NUL in its middle, where a
    // construction from the bare pointer would stop. The - 1 leaves out the terminator of the
    // literal.
    const std::string controls(controlText, sizeof controlText - 1);
    struct Row {
        const char* description;
        Value memo, binary, formatted, ole, graphic;
    };
    // Ten bytes of a BLOB field's size are not available for content. The memo field of size 20
    // therefore holds ten bytes in the record, and the eleven of the third row go to the .MB side,
    // while the fields of size 10 keep nothing in the record. Bytes{} is a value of length zero,
    // unlike blank.
    const Row rows[] = {
        {"Memo im Datensatz (8 Bytes)", std::string("Kurztext"), blank, blank, blank, blank},
        {"Memo füllt den Datensatzteil (10 Bytes)", std::string("Zehn Bytes"), blank, blank, blank, blank},
        {"Memo unterverteilt (11 Bytes)", std::string("Elf Zeichen"), blank, blank, blank, blank},
        {"Memo unterverteilt (555 Bytes)", prose(555, "Unterverteilt"), blank, blank, blank, blank},
        {"Memo im Einzelblock (20000 Bytes)", prose(20000, "Einzelblock"), blank, blank, blank, blank},
        {"Leerer BLOB", blank, Bytes{}, blank, blank, blank},
        {"BLOB mit 40 Bytes", blank, pattern(40, 40), blank, blank, blank},
        {"Memo mit Steuerzeichen", controls, blank, blank, blank, blank},
        {"Binär unterverteilt, 2048 Bytes (Grenze)", blank, pattern(2048, 3), blank, blank, blank},
        {"Binär im Einzelblock, 2049 Bytes", blank, pattern(2049, 4), blank, blank, blank},
        {"Formatierter Memo", blank, blank, formattedMemo(text("Überschrift: Fett und kursiv", cp)), blank, blank},
        {"OLE-Objekt (500 Bytes)", blank, blank, blank, oleObject(500), blank},
        {"Grafik 16x16 unterverteilt", blank, blank, blank, blank, emblemBitmap(16)},
        {"Grafik 64x64 im Einzelblock", blank, blank, blank, blank, emblemBitmap(64)},
        {"Binär, 300 KB im Einzelblock", blank, pattern(300 * 1024, 5), blank, blank, blank},
    };
    int number = 0;
    for (const Row& r : rows) {
        ++number;
        w.append({number, text(r.description, cp), r.memo, r.binary, r.formatted, r.ole, r.graphic});
    }
    // The numbers run on from the 15 rows above to 85. The memos grow from 21 to 90 bytes, so even
    // the smallest is too long for the ten bytes in the record. Description and memo are plain
    // ASCII and need no conversion.
    for (int i = 1; i <= 70; ++i) {
        ++number;
        w.append({number, "Kleine Notiz " + std::to_string(i), prose(20 + i, "Notiz " + std::to_string(i)),
                  blank, blank, blank, blank});
    }
    w.finish();
}

// BILDER.DB: a 4.x table of pictures in every placement (the 2x2 picture fits the record).
void writeBilder(const fs::path& dir)
{
    TableWriter w(dir / "BILDER.DB",
                  {{"Titel", FieldType::Alpha, 30}, {"Bild", FieldType::Graphic, 90},
                   {"Breite", FieldType::Short, 0}, {"Hoehe", FieldType::Short, 0}},
                  options(9, 2, 1252));
    // The files have 70, 822, 3126 and 12342 bytes. The field size of 90 leaves 80 in the record,
    // enough for the first. The second is below the 2048 bytes up to which a block is shared, and
    // the last two are above it.
    for (int size : {2, 16, 32, 64})
        w.append({"Emblem " + std::to_string(size) + "x" + std::to_string(size), emblemBitmap(size), size, size});
    // Picture, width and height are blank here, so the table also has a record without a BLOB.
    w.append({std::string("Ohne Bild"), Value{}, Value{}, Value{}});
    w.finish();
}

// GEHEIM.DB: an encrypted 5.x table over several data blocks, with BLOBs in every placement.
void writeGeheim(const fs::path& dir)
{
    TableWriter w(dir / "GEHEIM.DB",
                  {{"Nr", FieldType::Long, 0}, {"Titel", FieldType::Alpha, 30},
                   {"Inhalt", FieldType::Memo, 30}, {"Anhang", FieldType::Binary, 10}},
                  encrypted(options(11, 1, 1252)));
    // The attachment is blank except in record 3, where its 3000 bytes need their own block, and
    // in records 10, 20, 30 and 40, where 110 to 140 bytes share one.
    for (int i = 1; i <= 40; ++i) {
        Value attachment;
        if (i == 3)
            attachment = pattern(3000, 30);
        else if (i % 10 == 0)
            attachment = pattern(100 + i, static_cast<std::uint32_t>(i));
        // Memo lengths grow in steps of seven. Records 1 and 2, with 7 and 14 bytes, fit the 20
        // bytes kept in the record, and record 3 with 21 is the first that does not. Record 5 gets
        // 5000 bytes, too many for a shared block.
        const std::size_t length = i == 5 ? 5000 : static_cast<std::size_t>(i * 7);
        w.append({i, "Geheimsache " + std::to_string(i), prose(length, "Vertraulich"), attachment});
    }
    w.finish();
}

// ARTIKEL.DB: a 3.0 table (code page 437, exact header size) over several 1 KiB blocks.
void writeArtikel(const fs::path& dir)
{
    constexpr int cp = 437;
    TableWriter w(dir / "ARTIKEL.DB",
                  {{"Artikel", FieldType::Alpha, 30}, {"Preis", FieldType::Money, 0},
                   {"Bestand", FieldType::Number, 0}, {"Eingang", FieldType::Date, 0},
                   {"Lager", FieldType::Short, 0}},
                  options(3, 1, cp));
    static constexpr const char* parts[] = {"Schraube", "Mutter", "Dübel", "Winkel", "Scharnier", "Haken"};
    static constexpr const char* sizes[] = {"M3", "M4", "M5", "M6", "M8"};
    static constexpr const char* materials[] = {"verzinkt", "Messing", "Edelstahl", "schwarz", "geölt"};
    for (int i = 0; i < 150; ++i) {
        // The three indexes count like digits, parts fastest, so the 6 * 5 * 5 = 150 names are all
        // different. For i = 37 they are 1, 1 and 1: "Mutter M4 Messing". More than 150 records
        // would read past the end of materials.
        const std::string name = std::string(parts[i % 6]) + " " + sizes[i / 6 % 5] + " " + materials[i / 30];
        // Prices repeat every 40 records from 0.05 to 2.00. Days stop at 28, so that they are
        // valid in February too.
        w.append({text(name, cp), 0.05 * (i % 40 + 1), static_cast<double>((i * 37) % 1000),
                  date(2023, i % 12 + 1, i % 28 + 1), static_cast<std::int32_t>(i % 7 + 1)});
    }
    w.finish();
}

// LAGER.DB: a keyed 7.x table (code page 437, whose sort order is byte order) with two
// maintained secondary indexes as the engines keep them: LAGER.X02 on Artikel, and LAGER.XG0
// ("Platz") on Lager without case, then Menge descending; each with its tree. Blk Num names the
// block the writer put the record in, 20 records to a 1 KiB block.
void writeLager(const fs::path& dir)
{
    // A record takes 4 + 30 + 12 + 4 = 50 bytes, so 20 of them fill a 1 KiB block. Whoever changes
    // the field list or the block size must adapt perBlock, or the indexes will name wrong blocks.
    constexpr int cp = 437, perBlock = 20, records = 400;
    struct Row {
        std::int32_t nr;
        std::string artikel, lager;
        std::int32_t menge, block;
    };
    static constexpr const char* parts[] = {"Schraube", "Mutter", "Scheibe", "Winkel", "Haken"};
    static constexpr const char* places[] = {"Halle a", "Halle B", "keller", "Hof"};
    // Keeps what was written after the table is finished, since both indexes are built from it.
    std::vector<Row> rows;
    {
        TableWriter w(dir / "LAGER.DB",
                      {{"Nr", FieldType::Long, 0}, {"Artikel", FieldType::Alpha, 30}, {"Lager", FieldType::Alpha, 12}, {"Menge", FieldType::Long, 0}},
                      options(12, 1, cp, 1));
        for (int i = 0; i < records; ++i) {
            // Nr rises by ten, so the records arrive in key order. The block is fixed now, while i
            // is still the position in the table: records 0 to 19 get block 1, record 20 gets 2.
            // Record 3 becomes 30, "Mutter 10", "Hof", 159, block 1.
            rows.push_back({i * 10, std::string(parts[(i * 7) % 5]) + " " + std::to_string((i * 37) % 101), places[i % 4], (i * 53) % 250, 1 + i / perBlock});
            w.append({rows.back().nr, rows.back().artikel, rows.back().lager, rows.back().menge});
        }
        w.finish();
    }
    // Writes one index as a table of its own: sorts the shared rows with `less`, then appends what
    // `values` makes of each. The sort changes `rows` for the next call too, which does no harm
    // because both orders end in the unique Nr and the block numbers travel with the rows.
    const auto index = [&](const char* name, int type, std::vector<unsigned> ids, const std::string& title, std::vector<FieldSpec> fields,
                           auto less, auto values) {
        // All fields but the last, the block number, form the key: two of three for X02, three of
        // four for XG0.
        WriterOptions o = options(12, 1, cp, static_cast<int>(fields.size()) - 1);
        o.indexData = IndexDataOptions{type, std::move(ids), title, 1};
        std::stable_sort(rows.begin(), rows.end(), less);
        TableWriter w(dir / name, std::move(fields), o);
        for (const Row& r : rows)
            w.append(values(r));
        w.finish();
    };
    // The ids give each index field's position in LAGER.DB counted from 1: Artikel 2, Nr 1. Blk
    // Num is not a field of the table and takes 5, one past its four.
    index("LAGER.X02", format::MaintainedIndexData, {2, 1, 5}, "",
          {{"Artikel", FieldType::Alpha, 30}, {"Nr", FieldType::Long, 0}, {"Blk Num", FieldType::Short, 0}},
          [](const Row& a, const Row& b) { return std::tie(a.artikel, a.nr) < std::tie(b.artikel, b.nr); },
          [](const Row& r) { return std::vector<Value>{r.artikel, r.nr, r.block}; });
    // The cast to unsigned char is needed because std::toupper is undefined for negative values
    // other than EOF.
    const auto upper = [](std::string t) {
        std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        return t;
    };
    // Sorted by bytes, "Halle B" would come before "Halle a"; in capitals the order is HALLE A,
    // HALLE B. The negated Menge turns the ascending comparison into a descending one and cannot
    // overflow, as it lies between 0 and 249. std::tuple holds these temporaries by value, where
    // std::tie would need variables. The capitals are also what is stored, so values and order
    // agree.
    index("LAGER.XG0", format::MaintainedGroupIndexData, {3, 4 | format::secondary::DescendingField, 1, 5}, "Platz",
          {{"Lager", FieldType::Alpha, 12}, {"Menge", FieldType::Long, 0}, {"Nr", FieldType::Long, 0}, {"Blk Num", FieldType::Short, 0}},
          [&](const Row& a, const Row& b) { return std::tuple(upper(a.lager), -a.menge, a.nr) < std::tuple(upper(b.lager), -b.menge, b.nr); },
          [&](const Row& r) { return std::vector<Value>{upper(r.lager), r.menge, r.nr, r.block}; });
}

// LEER.DB: a table without records.
void writeLeer(const fs::path& dir)
{
    // No options are passed, so the defaults of the writer apply. finish is called without any
    // append before it.
    TableWriter w(dir / "LEER.DB", {{"Name", FieldType::Alpha, 20}, {"Wert", FieldType::Number, 0}});
    w.finish();
}

} // namespace

void writeSampleTables(const fs::path& directory)
{
    // An existing directory is accepted. The tables do not depend on each other, but an exception
    // from one leaves those after it unwritten.
    fs::create_directories(directory);
    writeCustomers(directory);
    writeAllTypes(directory);
    writeBlobs(directory);
    writeBilder(directory);
    writeGeheim(directory);
    writeArtikel(directory);
    writeLager(directory);
    writeLeer(directory);
}

} // namespace orvane::gen
