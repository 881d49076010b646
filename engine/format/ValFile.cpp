/*
 * Reads the validity checks and referential integrity of a table into a ValFile, and refuses with
 * ValFile::Unknown whatever does not fit the layout. parse() takes the section positions from the
 * head, matches the footer against the table's fields, then reads the check records and the
 * integrity section. A running position `at` passes through the records, and each section must end
 * exactly where the next begins, so bytes nobody understood are noticed.
 */
#include "engine/format/ValFile.h"

#include "engine/EngineError.h"
#include "engine/format/Format.h"

#include <algorithm>

namespace orvane::engine {
namespace {

namespace v = format::val;

// Reads inside one part of the file; anything outside it, or not as the layout has it, is a
// part not understood, named in the error.
class Part {
public:
    // Callers shorten `bytes` at the end only, so offsets remain positions in the file while reads
    // past the part's end fail.
    Part(std::span<const std::uint8_t> bytes, std::string name) : bytes_(bytes), name_(std::move(name)) {}

    [[noreturn]] void fail(const std::string& what) const { throw ValFile::Unknown(name_ + ": " + what); }
    void need(std::size_t at, std::size_t size) const
    {
        // Subtracts instead of adding so that a huge offset cannot overflow. The first test keeps
        // the subtraction from wrapping. With 10 bytes, 4 bytes at 8 fail because only 2 are left.
        if (at > bytes_.size() || size > bytes_.size() - at)
            fail("reicht über das Dateiende hinaus");
    }
    // The comma runs need() before the byte is touched; the readers below rely on the same order.
    std::uint8_t u8(std::size_t at) const { return need(at, 1), bytes_[at]; }
    std::uint16_t u16(std::size_t at) const { return need(at, 2), format::get2(&bytes_[at]); }
    std::uint32_t u32(std::size_t at) const { return need(at, 4), format::get4(&bytes_[at]); }
    std::span<const std::uint8_t> span(std::size_t at, std::size_t size) const { return need(at, size), bytes_.subspan(at, size); }
    // A name in a buffer of `size` bytes, up to its NUL, which must be there.
    std::string name(std::size_t at, std::size_t size, const char* what) const
    {
        // The whole buffer must lie inside the part, even if the name is short. Bytes after the
        // NUL are ignored.
        const auto buffer = span(at, size);
        const auto end = std::find(buffer.begin(), buffer.end(), 0);
        if (end == buffer.end())
            fail(std::string(what) + " ohne Ende");
        return {buffer.begin(), end};
    }
    // A 1-based field number below `fields`, made 0-based.
    int field(std::size_t at, std::size_t fields, const char* what) const
    {
        // For a table of 5 fields, 1 to 5 become 0 to 4, while 0 and 6 fail. Callers that do not
        // know the other table's field count pass 0xFFFF, which rules out just 0.
        const int number = u16(at);
        if (number < 1 || static_cast<std::size_t>(number) > fields)
            fail(std::string(what) + " nennt Feld " + std::to_string(number));
        return number - 1;
    }
    // `count` field numbers from `at` on, as by field().
    std::vector<int> fieldList(std::size_t at, int count, std::size_t fields, const char* what) const
    {
        std::vector<int> list;
        for (int k = 0; k < count; ++k)
            list.push_back(field(at + 2 * static_cast<std::size_t>(k), fields, what));
        return list;
    }
    // Turns a stored 1 into cascade and 0 into no cascade; other values are refused rather than
    // guessed.
    bool rule(std::uint32_t value) const
    {
        if (value > 1)
            fail("unbekannte Änderungsregel " + std::to_string(value));
        return value == 1;
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::string name_;
};

// The footer describes the table the checks were made for; it must be the table they guard.
void readFooter(std::span<const std::uint8_t> bytes, std::size_t at, int version, const std::vector<Field>& fields)
{
    const Part footer(bytes, "Fußteil");
    const std::size_t count = footer.u16(at + v::footer::Fields);
    if (count != fields.size())
        footer.fail("nennt " + std::to_string(count) + " Felder, die Tabelle hat " + std::to_string(fields.size()));
    // Steps over the field ids, two bytes each, without comparing them.
    std::size_t p = at + v::footer::FieldIds + 2 * count;
    for (const Field& f : fields) {
        if (footer.u8(p) != static_cast<std::uint8_t>(f.type) || footer.u8(p + 1) != f.descriptorSize)
            footer.fail("Feld \"" + f.name + "\" hat dort einen anderen Typ");
        p += 2;
    }
    p += format::header::tableNameLength(version);
    // The names are the fields' names when the checks were made; a field renamed since keeps
    // its checks, so only type and size must agree.
    for (std::size_t i = 0; i < count; ++i) {
        // `p` was advanced by skipping, so it may lie past the end, where subspan() would be
        // undefined. Exactly at the end is allowed: the tail is then empty and the missing NUL is
        // reported.
        footer.need(p, 0);
        const auto tail = bytes.subspan(p);
        const auto end = std::find(tail.begin(), tail.end(), 0);
        if (end == tail.end())
            footer.fail("Feldname ohne Ende");
        p += static_cast<std::size_t>(end - tail.begin()) + 1;
    }
    if (p != bytes.size())
        footer.fail("unbekannte Bytes nach den Feldnamen");
}

// Reads the record at `at` and leaves `at` behind it. Records vary in length: after the fixed part
// come the lookup table, minimum, maximum, default and picture, in this order, each stored only if
// its slot in the fixed part is not zero. Skipping or reordering one would shift everything after
// it.
ValFile::Check readCheck(const Part& part, std::size_t& at, int version, const std::vector<Field>& fields)
{
    namespace c = v::check;
    ValFile::Check check;
    const std::size_t start = at;
    // Counted from 0 here, unlike the numbers Part::field() reads; the message adds 1.
    check.field = part.u8(start + c::Field);
    if (static_cast<std::size_t>(check.field) >= fields.size())
        part.fail("Feld " + std::to_string(check.field + 1) + " gibt es nicht");
    const Field& field = fields[static_cast<std::size_t>(check.field)];
    const std::uint8_t required = part.u8(start + c::Required);
    if (required > 1)
        part.fail("unbekannte Pflichtangabe " + std::to_string(required));
    check.required = required == 1;
    const std::uint8_t lookupFlags = part.u8(start + c::LookupFlags);
    if ((lookupFlags & ~(c::LookupFillsAll | c::LookupHelp)) != 0)
        part.fail("unbekannte Nachschlageart " + std::to_string(lookupFlags));

    at = start + c::FixedSize;
    // The slot serves only as a sign that a name follows; the name is read from `at`, not from the
    // slot's value.
    if (part.u32(start + c::Lookup) != 0) {
        if (version == format::header::MaxVersion)
            part.fail("Tabellennachschlag in einer Tabelle der Version 7");
        check.lookupTable = part.name(at, c::LookupNameSize, "Name der Nachschlagetabelle");
        if (check.lookupTable.empty())
            part.fail("Nachschlagetabelle ohne Namen");
        check.lookupFillsAll = (lookupFlags & c::LookupFillsAll) != 0;
        check.lookupHelp = (lookupFlags & c::LookupHelp) != 0;
        at += c::LookupNameSize;
    } else if (lookupFlags != 0) {
        part.fail("Nachschlageart ohne Nachschlagetabelle");
    }
    // The list has the order of storage. A 4-byte field with a minimum and a default but no
    // maximum has them at `at` and `at` + 4, because an absent value takes no space.
    for (auto [offset, value] : {std::pair{c::Minimum, &check.minimum}, {c::Maximum, &check.maximum}, {c::Default, &check.defaultValue}}) {
        if (part.u32(start + offset) == 0)
            continue;
        if (field.isBlob())
            part.fail("Grenz- oder Vorgabewert für das BLOB-Feld \"" + field.name + "\"");
        // A decoding error is rethrown through fail(), so that it names the check record it came
        // from.
        try {
            *value = decodeValue(field, part.span(at, static_cast<std::size_t>(field.size)));
        } catch (const EngineError& e) {
            part.fail(std::string("Wert nicht lesbar: ") + e.what());
        }
        at += static_cast<std::size_t>(field.size);
    }
    const std::size_t pictureLength = part.u8(start + c::PictureLength);
    // Slot and length must both be set or both be zero; otherwise it would be unclear whether
    // picture bytes follow.
    if ((part.u32(start + c::Picture) != 0) != (pictureLength != 0))
        part.fail("Schablone und ihre Länge passen nicht zusammen");
    if (pictureLength != 0) {
        check.picture = part.name(at, pictureLength, "Schablone");
        // The length includes the NUL: a picture of 2 characters has length 3. An earlier NUL
        // would leave bytes unexplained, so it is refused.
        if (check.picture.size() + 1 != pictureLength)
            part.fail("Schablone kürzer als ihre Länge");
        at += pictureLength;
    }
    return check;
}

// Reads the references to parent tables, then the optional key with the tables depending on it,
// and adds them to `val`. Cutting the bytes at `end` keeps a wrong count from reading into the
// footer.
void readIntegrity(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t end, const std::vector<Field>& fields, ValFile& val)
{
    const Part part(bytes.first(end), "Abschnitt referentielle Integrität");
    const int references = part.u16(at);
    at += 2;
    for (int i = 0; i < references; ++i, at += v::reference::Size) {
        namespace r = v::reference;
        part.need(at, r::Size);
        ValFile::Reference ref;
        ref.name = part.name(at + r::Name, r::NameSize, "Name");
        ref.parentTable = part.name(at + r::Parent, r::ParentSize, "Elterntabelle");
        ref.cascade = part.rule(part.u32(at + r::Rule));
        const int count = part.u16(at + r::Fields);
        // The count is limited before fieldList() uses it, so a list cannot run past the places
        // the record has for it.
        if (count < 1 || count > v::MaxRelationFields || ref.parentTable.empty())
            part.fail("Verweis \"" + ref.name + "\" mit " + std::to_string(count) + " Feldern");
        ref.fields = part.fieldList(at + r::OwnFields, count, fields.size(), "Verweis");
        ref.parentFields = part.fieldList(at + r::ParentFields, count, 0xFFFF, "Verweis"); // checked against the parent when it is read
        val.references.push_back(std::move(ref));
    }
    const int parents = part.u16(at);
    at += 2;
    if (parents > 1)
        part.fail("unbekannte Angabe " + std::to_string(parents) + " vor den abhängigen Tabellen");
    if (parents == 1) {
        // This one count applies twice: to the table's own key fields and to the child fields of
        // every dependent below.
        const int keys = part.u16(at + v::parent::KeyFields);
        if (keys < 1 || keys > v::MaxRelationFields)
            part.fail("Schlüssel mit " + std::to_string(keys) + " Feldern");
        val.keyFields = part.fieldList(at + v::parent::KeyFields + 2, keys, fields.size(), "Schlüssel");
        const int dependents = part.u16(at + v::parent::Dependents);
        at += v::parent::Dependents + 2;
        for (int i = 0; i < dependents; ++i, at += v::dependent::Size) {
            namespace d = v::dependent;
            part.need(at, d::Size);
            ValFile::Dependent dep;
            dep.name = part.name(at + d::Name, d::NameSize, "Name");
            dep.childTable = part.name(at + d::Child, d::ChildSize, "abhängige Tabelle");
            if (dep.childTable.empty())
                part.fail("abhängige Tabelle ohne Namen");
            dep.cascade = part.rule(part.u16(at + d::Rule));
            dep.childFields = part.fieldList(at + d::ChildFields, keys, 0xFFFF, "abhängige Tabelle");
            val.dependents.push_back(std::move(dep));
        }
    }
    // Catches counts too small for the section, which leave records unread.
    if (at != end)
        part.fail("endet nicht vor dem Fußteil");
}

} // namespace

ValFile ValFile::parse(std::span<const std::uint8_t> bytes, const std::vector<Field>& fields)
{
    const Part head(bytes, "Kopf");
    head.need(0, v::FirstCheck);
    ValFile val;
    val.changeCount = head.u8(v::ChangeCount);
    val.version = head.u8(v::Version);
    if (val.version != v::OldVersion && (val.version < v::MinVersion || val.version > format::header::MaxVersion))
        head.fail("unbekannte Version " + std::to_string(val.version));

    // Version 1 has checks only, up to the end of the file.
    std::size_t checksEnd = bytes.size();
    std::size_t footer = 0, integrity = 0;
    if (val.version != v::OldVersion) {
        footer = head.u32(v::Footer);
        integrity = head.u32(v::Integrity);
        // With the next test this fixes the order of head, integrity section, footer and end of
        // file, which the later bytes.first() calls depend on.
        if (footer < v::FirstCheck || footer > bytes.size())
            head.fail("Fußteil außerhalb der Datei");
        if (integrity != 0 && (integrity < v::FirstCheck || integrity > footer))
            head.fail("Abschnitt referentielle Integrität außerhalb der Datei");
        if (integrity != 0 && val.version == format::header::MaxVersion)
            head.fail("referentielle Integrität in einer Tabelle der Version 7");
        // Done before the checks are decoded, because their values are read with the type and size
        // of the table's fields.
        readFooter(bytes, footer, val.version, fields);
        // An integrity position of 0 means there is no such section, and the checks then reach up
        // to the footer.
        checksEnd = integrity != 0 ? integrity : footer;
    }

    std::size_t at = v::FirstCheck;
    const int checks = head.u8(v::Checks);
    for (int i = 0; i < checks; ++i) {
        // Each record gets its own Part so that an error tells its number, counted from 1.
        const Part part(bytes.first(checksEnd), "Prüfsatz " + std::to_string(i + 1));
        val.checks.push_back(readCheck(part, at, val.version, fields));
    }
    // Both directions fail here: bytes left over after the last record, or a record count that
    // does not match the section.
    if (at != checksEnd)
        Part(bytes, "Prüfsätze").fail("enden nicht, wo der nächste Abschnitt beginnt");
    if (integrity != 0)
        readIntegrity(bytes, integrity, footer, fields, val);
    return val;
}

} // namespace orvane::engine
