/*
 * Holds a record against the rules in its table's validity file: required values, limits,
 * pictures, lookups, and references between tables. The constructor parses that file once and
 * notes the first rule that cannot be enforced; after that, raw record bytes are decoded field by
 * field, compared as typed values and, on a breach, refused by an EngineError with a German
 * message. Blank fields get their defaults in a separate step, which has to come before the check
 * if a default is to satisfy a required field. Other tables are opened on first use, stay cached,
 * and are searched record by record. Parent and child tables also stay under a snapshot from their
 * first check until release().
 */
#include "engine/table/Validity.h"

#include "engine/EngineError.h"
#include "engine/format/CodePage.h"
#include "engine/storage/File.h"
#include "engine/table/Table.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace orvane::engine {
namespace {

namespace fs = std::filesystem;

const std::string Open = "\u201E", Close = "\u201C"; // „…“

// Reads the whole file in one call into a buffer one byte larger than the limit. That extra byte
// tells a file of exactly 1048576 bytes, which is accepted, from a longer one, which is refused
// without reading the rest.
std::vector<std::uint8_t> readAll(const fs::path& path)
{
    const File file = File::open(path);
    constexpr std::size_t Limit = 1u << 20; // far above what 255 fields' checks take
    std::vector<std::uint8_t> bytes(Limit + 1);
    bytes.resize(file.readAt(0, bytes.data(), bytes.size()));
    if (bytes.size() > Limit)
        throw ValFile::Unknown("Datei: größer als jede Gültigkeitsdatei");
    return bytes;
}

// Orders two values of one kind; nullopt when they cannot be compared.
std::optional<int> compare(const Value& a, const Value& b)
{
    // Built on < alone, so it serves strings and byte vectors, compared element by element, as
    // well as numbers.
    const auto sign = [](auto x, auto y) { return x < y ? -1 : y < x ? 1 : 0; };
    // Integers and doubles are brought to double first, so a limit stored as one kind can be held
    // against a value of the other: 5 and 5.0 compare equal. Other kinds must match exactly.
    const auto number = [](const Value& v) -> std::optional<double> {
        if (const auto* i = std::get_if<std::int32_t>(&v))
            return *i;
        if (const auto* d = std::get_if<double>(&v))
            return *d;
        return std::nullopt;
    };
    if (const auto x = number(a), y = number(b); x && y)
        return sign(*x, *y);
    if (a.index() != b.index())
        return std::nullopt;
    return std::visit(
        [&](const auto& x) -> std::optional<int> {
            using T = std::decay_t<decltype(x)>;
            const T& y = std::get<T>(b);
            if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::vector<std::uint8_t>>)
                return sign(x, y);
            else if constexpr (std::is_same_v<T, Date>)
                return sign(x.day, y.day);
            else if constexpr (std::is_same_v<T, Time>)
                return sign(x.ms, y.ms);
            else if constexpr (std::is_same_v<T, Timestamp>)
                return sign(x.ms, y.ms);
            else if constexpr (std::is_same_v<T, Logical>)
                return sign(x.value, y.value);
            else if constexpr (std::is_same_v<T, Bcd>) {
                // Digits are compared by position below, which means something only when both
                // values have the decimal point in the same place.
                if (x.decimals != y.decimals)
                    return std::nullopt;
                // Minus zero and plus zero count as equal; otherwise differing signs decide
                // without a look at the digits.
                const auto zero = [](const Bcd& v) { return std::all_of(v.digits.begin(), v.digits.end(), [](auto d) { return d == 0; }); };
                if (x.negative != y.negative)
                    return zero(x) && zero(y) ? 0 : x.negative ? -1 : 1;
                const int magnitude = sign(x.digits, y.digits);
                // Between two negative values the larger magnitude is the smaller value: for -1,50
                // and -1,20 the digits give 1, which is turned into -1.
                return x.negative ? -magnitude : magnitude;
            } else
                return std::nullopt;
        },
        a);
}

// Whole values below 1e15 are written out without exponent or decimals, so 1200000.0 gives
// 1200000; others get up to 15 significant digits, so 0.1 gives 0.1 and not its binary tail.
// Pictures are matched against this text, so a change here also changes which numbers pass.
std::string number(double v)
{
    char text[64];
    if (std::abs(v) < 1e15 && v == std::floor(v))
        std::snprintf(text, sizeof text, "%.0f", v);
    else
        std::snprintf(text, sizeof text, "%.15g", v);
    return text;
}

// The types whose text() form a picture may be matched against. A picture on another type makes
// the constructor report the rules as unenforceable.
bool pictureFitsType(FieldType type)
{
    switch (type) {
    case FieldType::Alpha:
    case FieldType::Short:
    case FieldType::Long:
    case FieldType::AutoInc:
    case FieldType::Number:
    case FieldType::Money: return true;
    default: return false;
    }
}

} // namespace

// Does not throw for a rule it cannot enforce, but records the reason in unenforceable_; check()
// does not consult it. A validity file that cannot be read or parsed does throw, from the
// initialiser of val_.
Validity::Validity(const fs::path& valFile, const fs::path& table, const TableHeader& header, int codePage)
    : val_(ValFile::parse(readAll(valFile), header.fields)), table_(table), header_(header)
{
    try {
        codePage_ = std::make_unique<CodePage>(codePage);
    } catch (const std::invalid_argument&) {
        // names and texts are shown as their bytes
    }
    // Keeps the first reason found; later ones are dropped.
    const auto cannot = [&](const std::string& why) {
        if (unenforceable_.empty())
            unenforceable_ = why;
    };
    // Compares the files themselves, not their names, so another spelling of the path is still
    // recognised. With the error code, a file that cannot be examined counts as a different one
    // here; other() reports it when it is needed.
    const auto selfReference = [&](const std::string& name) {
        std::error_code ec;
        if (fs::equivalent(otherPath(name), table_, ec))
            cannot("Die Gültigkeitsprüfungen verweisen auf die Tabelle selbst; Orvane prüft das nicht.");
    };
    for (std::size_t i = 0; i < val_.checks.size(); ++i) {
        const ValFile::Check& c = val_.checks[i];
        const Field& f = header.fields[static_cast<std::size_t>(c.field)];
        if (!c.picture.empty()) {
            if (!pictureFitsType(f.type))
                cannot("Die Schablone von Feld " + Open + fieldName(c.field) + Close + " gilt einem Feldtyp, für den Orvane sie nicht prüft.");
            else
                try {
                    // Keyed by the check's position in val_.checks, which checkField() works out
                    // again from the check's address. The picture is converted as text() converts
                    // values, so both sides of a match are in the same encoding.
                    pictures_.emplace(i, Picture(codePage_ ? codePage_->toUtf8(c.picture) : c.picture));
                } catch (const std::invalid_argument& e) {
                    cannot("Die Schablone von Feld " + Open + fieldName(c.field) + Close + " ist nicht verstanden (" + e.what() + ").");
                }
        }
        // compare() orders strings by their bytes, so text limits are applied as they stand only
        // under sort order 0.
        if ((c.minimum || c.maximum) && f.type == FieldType::Alpha && header.sortOrder != 0)
            cannot("Die Grenzwerte von Feld " + Open + fieldName(c.field) + Close
                   + " folgen einer Sortierfolge, die nicht öffentlich ist; Orvane prüft sie nicht.");
        if (!c.lookupTable.empty()) {
            if (f.isBlob())
                cannot("Das BLOB-Feld " + Open + fieldName(c.field) + Close + " hat einen Tabellennachschlag, den Orvane nicht prüft.");
            selfReference(c.lookupTable);
        }
    }
    for (const ValFile::Reference& r : val_.references) {
        // A blob field decodes to a BlobInfo, which compare() never finds equal to anything, so no
        // parent record could ever match.
        for (int f : r.fields)
            if (header.fields[static_cast<std::size_t>(f)].isBlob())
                cannot("Der Verweis " + Open + r.name + Close + " nennt ein BLOB-Feld; Orvane prüft ihn nicht.");
        selfReference(r.parentTable);
    }
    for (const ValFile::Dependent& d : val_.dependents)
        selfReference(d.childTable);
}

Validity::~Validity() = default;

std::string Validity::fieldName(int field) const
{
    const std::string& raw = header_.fields[static_cast<std::size_t>(field)].name;
    return codePage_ ? codePage_->toUtf8(raw) : raw;
}

// The record must span at least the field's offset plus its size, in the layout of header_.
Value Validity::valueOf(int field, std::span<const std::uint8_t> record) const
{
    const Field& f = header_.fields[static_cast<std::size_t>(field)];
    return decodeValue(f, record.subspan(static_cast<std::size_t>(f.offset), static_cast<std::size_t>(f.size)));
}

// Serves both the messages and the picture match in checkField(), so its format is part of the
// checking and not just display.
std::string Validity::text(const Value& value) const
{
    return std::visit(
        [&](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            char buffer[64];
            if constexpr (std::is_same_v<T, std::string>)
                return codePage_ ? codePage_->toUtf8(v) : v;
            else if constexpr (std::is_same_v<T, std::int32_t>)
                return std::to_string(v);
            else if constexpr (std::is_same_v<T, double>)
                return number(v);
            else if constexpr (std::is_same_v<T, Date>) {
                const CivilDate d = civilFromDay(v.day);
                std::snprintf(buffer, sizeof buffer, "%02d.%02d.%04d", d.day, d.month, d.year);
                return buffer;
            } else if constexpr (std::is_same_v<T, Time>) {
                // Milliseconds since midnight, with the fraction of a second cut off: 45296000
                // gives 12:34:56.
                std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", v.ms / 3600000, v.ms / 60000 % 60, v.ms / 1000 % 60);
                return buffer;
            } else if constexpr (std::is_same_v<T, Timestamp>) {
                // Rounding down, not towards zero, keeps the time of day from going negative:
                // -1000 ms is day -1 and 86399000 ms, shown as 23:59:59.
                const auto day = static_cast<std::int32_t>(std::floor(v.ms / 86400000.0));
                const auto ms = static_cast<std::int32_t>(v.ms - day * 86400000.0);
                return text(Date{day}) + " " + text(Time{ms});
            } else if constexpr (std::is_same_v<T, Logical>)
                return v.value != 0 ? "wahr" : "falsch";
            else if constexpr (std::is_same_v<T, Bcd>) {
                std::string digits;
                for (std::size_t i = 0; i < v.digits.size(); ++i) {
                    // The comma goes in when exactly `decimals` digits remain: digits 0 0 1 2 5
                    // with 2 decimals become 001,25.
                    if (static_cast<int>(v.digits.size() - i) == v.decimals)
                        digits += ',';
                    digits += static_cast<char>('0' + v.digits[i]);
                }
                // Drops leading zeros but keeps one digit before the comma, or the last digit when
                // there is no comma. 001,25 starts at position 2 and gives 1,25; in 000,25 the
                // first character that is not a zero is the comma at 3, so the comma's position
                // less one wins and gives 0,25.
                const std::size_t lead = std::min(digits.find_first_not_of('0'), digits.find(',') == std::string::npos ? digits.size() - 1 : digits.find(',') - 1);
                return (v.negative ? "-" : "") + digits.substr(lead);
            } else
                return "(Wert)";
        },
        value);
}

// Does not return; callers rely on the throw to stop at the first breach.
void Validity::refuse(int field, const std::string& why) const
{
    throw EngineError(ErrorKind::InvalidValue, "Feld " + Open + fieldName(field) + Close + ": " + why);
}

// Drops any folder or drive from the stored name, adds .DB when there is no extension, and looks
// beside this table, ignoring case: C:\data\Kunden becomes Kunden.DB in this table's folder. When
// nothing matches, the path is returned all the same, for other() to report as missing.
fs::path Validity::otherPath(const std::string& name) const
{
    // The engines write the name as typed, sometimes with the folder it had then.
    std::string base = name.substr(name.find_last_of("\\/:") == std::string::npos ? 0 : name.find_last_of("\\/:") + 1);
    if (base.find('.') == std::string::npos)
        base += ".DB";
    const fs::path folder = table_.parent_path().empty() ? fs::path(".") : table_.parent_path();
    return findIgnoringCase(folder, base).value_or(folder / base);
}

// Opens the named table on first use and returns the cached one afterwards. A `field` of 0 or more
// makes a failure name that field; -1 makes it concern the record as a whole.
Table& Validity::other(const std::string& name, const std::string& role, int field)
{
    const fs::path path = otherPath(name);
    auto& slot = others_[path];
    if (!slot) {
        const std::string file = path.filename().string();
        std::string why;
        if (std::error_code ec; !fs::exists(path, ec))
            why = "die " + role + " " + file + " fehlt";
        else
            try {
                slot = Table::open(path);
            } catch (const EngineError& e) {
                why = "die " + role + " " + file + " ist nicht lesbar (" + e.what() + ")";
            }
        if (!slot) {
            // The empty slot made by the lookup above is removed, so a later call tries to open
            // the table again. `slot` is invalid from here on, and both ways out throw.
            others_.erase(path);
            if (field >= 0)
                refuse(field, why + "; der Wert kann nicht geprüft werden");
            throw EngineError(ErrorKind::InvalidValue, "Der Satz kann nicht geprüft werden: " + why + ".");
        }
    }
    return *slot;
}

// The table `table`, held as it is now until release(): a record found or missed in it stays so.
Table& Validity::held(Table& table)
{
    // One snapshot per table, taken at its first use; later checks before release() keep relying
    // on that one.
    if (!held_.contains(&table))
        held_.emplace(&table, table.snapshot());
    return table;
}

void Validity::release() noexcept { held_.clear(); }

namespace {

// Records of `table` whose `fields` hold `values`: whether there is one, or (`all`) how many.
std::int64_t findRecords(Table& table, const std::vector<int>& fields, const std::vector<Value>& values, bool all)
{
    // Keeps the record count and the records read in the loop consistent with each other, also for
    // lookup tables, which are not passed through held().
    const auto snapshot = table.snapshot();
    const std::vector<Field>& own = table.fields();
    // The field numbers come from this table's validity file, while the other table may have been
    // restructured since, so they are checked before use. They count from 0 here and from 1 in the
    // message.
    for (int f : fields)
        if (f < 0 || static_cast<std::size_t>(f) >= own.size())
            throw EngineError(ErrorKind::InvalidValue, table.path().filename().string() + " hat kein Feld " + std::to_string(f + 1));
    std::int64_t found = 0;
    const std::int64_t count = table.recordCount();
    for (std::int64_t i = 0; i < count; ++i) {
        const Record record = table.record(i);
        bool same = true;
        // `values` must have an entry for each of `fields`, in the same order. Values that cannot
        // be compared give nullopt, which is not equal to 0, so they count as different.
        for (std::size_t k = 0; k < fields.size() && same; ++k) {
            const Value v = record.value(fields[k]);
            same = compare(v, values[k]) == 0;
        }
        // Counts the match first, then stops unless all are wanted; without `all` the result is
        // therefore 0 or 1.
        if (same && (++found, !all))
            break;
    }
    return found;
}

} // namespace

void Validity::fillDefaults(std::span<std::uint8_t> record) const
{
    // Only null fields are filled, in place, so a value already entered is never overwritten.
    for (const ValFile::Check& c : val_.checks) {
        if (!c.defaultValue || !isNull(valueOf(c.field, record)))
            continue;
        const Field& f = header_.fields[static_cast<std::size_t>(c.field)];
        encodeValue(f, *c.defaultValue, record.subspan(static_cast<std::size_t>(f.offset), static_cast<std::size_t>(f.size)));
    }
}

// A blank value is judged by `required` alone; limits, picture and lookup apply only to a value
// that is there. Whether a blob is blank is asked of blobBlank, since the record does not yet hold
// its new content.
void Validity::checkField(const ValFile::Check& c, std::span<const std::uint8_t> record, const std::function<bool(int)>& blobBlank)
{
    const Field& f = header_.fields[static_cast<std::size_t>(c.field)];
    const Value value = f.isBlob() ? Value{} : valueOf(c.field, record);
    if (f.isBlob() ? blobBlank(c.field) : isNull(value)) {
        if (c.required)
            refuse(c.field, "ein Wert ist erforderlich");
        return;
    }
    if (f.isBlob())
        return;
    // A value that cannot be compared with its limit is refused: the fallback is -1 here and 1 for
    // the maximum, each on the failing side.
    if (c.minimum && compare(value, *c.minimum).value_or(-1) < 0)
        refuse(c.field, "Wert unter dem Minimum " + text(*c.minimum));
    if (c.maximum && compare(value, *c.maximum).value_or(1) > 0)
        refuse(c.field, "Wert über dem Maximum " + text(*c.maximum));
    // Works only while `c` is an element of val_.checks itself; a copy of the check would give a
    // meaningless index.
    const std::size_t index = static_cast<std::size_t>(&c - val_.checks.data());
    if (const auto picture = pictures_.find(index); picture != pictures_.end() && !picture->second.matches(text(value)))
        refuse(c.field, "Wert " + Open + text(value) + Close + " paßt nicht zur Schablone " + Open + text(Value{c.picture}) + Close);
    if (!c.lookupTable.empty()) {
        Table& lookup = other(c.lookupTable, "Nachschlagetabelle", c.field);
        // Lookups go against the first field of the lookup table.
        if (findRecords(lookup, {0}, {value}, false) == 0)
            refuse(c.field, "Wert " + Open + text(value) + Close + " fehlt in der Nachschlagetabelle " + lookup.path().filename().string());
    }
}

// Matches the foreign key as a whole against one parent record. A single blank part is enough to
// skip the check, even when the other parts are filled in.
void Validity::checkParentExists(const ValFile::Reference& ref, std::span<const std::uint8_t> record)
{
    std::vector<Value> values;
    std::string shown;
    for (int f : ref.fields) {
        values.push_back(valueOf(f, record));
        if (isNull(values.back()))
            return; // a blank foreign key refers to nothing
        shown += (shown.empty() ? "" : ", ") + text(values.back());
    }
    // Held, so that the parent found here stays until release(). Taking the front field is sound
    // because check() calls this only when one of ref.fields has changed, so the list is not
    // empty.
    Table& parent = held(other(ref.parentTable, "Elterntabelle", ref.fields.front()));
    if (findRecords(parent, ref.parentFields, values, false) == 0)
        refuse(ref.fields.front(), "Wert " + Open + shown + Close + " fehlt in der Elterntabelle " + parent.path().filename().string()
                                       + " (Verweis " + Open + text(Value{ref.name}) + Close + ")");
}

// Takes the key from the old record, since that is what the dependent records still refer to. The
// values stand in the order of val_.keyFields, and each dependent's childFields are paired with
// them by position.
void Validity::checkNoChildren(std::span<const std::uint8_t> old, bool keyChange)
{
    std::vector<Value> key;
    for (int f : val_.keyFields)
        key.push_back(valueOf(f, old));
    for (const ValFile::Dependent& d : val_.dependents) {
        Table& child = held(other(d.childTable, "abhängige Tabelle", -1));
        // Searches to the end instead of stopping at the first match, because the message gives
        // the number of records. A cascading reference is refused as well, with a sentence added
        // to say why.
        if (const std::int64_t users = findRecords(child, d.childFields, key, true); users > 0)
            throw EngineError(ErrorKind::InvalidValue,
                              "Der Satz wird von " + std::to_string(users) + (users == 1 ? " Satz" : " Sätzen") + " in "
                                  + child.path().filename().string() + " verwendet (Verweis " + Open + text(Value{d.name}) + Close
                                  + "); " + (keyChange ? "sein Schlüssel kann nicht geändert werden." : "er kann nicht gelöscht werden.")
                                  + (keyChange && d.cascade ? " Die Änderung an die abhängigen Sätze weiterzugeben (kaskadierend), führt Orvane nicht aus." : ""));
    }
}

// An empty `old` means a new record, for which everything is checked. On an edit only the rules
// touching changed fields apply, so a record that already breaks a rule elsewhere can still be
// edited. The first breach throws, and field checks come before references and dependents.
void Validity::check(std::span<const std::uint8_t> record, std::span<const std::uint8_t> old, const std::function<bool(int)>& blobBlank)
{
    const bool inserting = old.empty();
    const auto changed = [&](int field) {
        const Field& f = header_.fields[static_cast<std::size_t>(field)];
        if (inserting)
            return true;
        if (f.isBlob()) // its new content is not in the record yet; only becoming blank matters
            return blobBlank(field) && std::get<BlobInfo>(valueOf(field, old)).length != 0;
        // Compares the stored bytes, so both records must have the same layout; no decoding is
        // needed to see a change.
        return std::memcmp(record.data() + f.offset, old.data() + f.offset, static_cast<std::size_t>(f.size)) != 0;
    };
    for (const ValFile::Check& c : val_.checks)
        if (changed(c.field))
            checkField(c, record, blobBlank);
    for (const ValFile::Reference& r : val_.references)
        if (std::any_of(r.fields.begin(), r.fields.end(), changed))
            checkParentExists(r, record);
    // A new record has no old key that others could refer to, and an edit that leaves the key
    // alone does not affect its dependents, so the child tables are not searched in either case.
    if (!inserting && !val_.dependents.empty() && std::any_of(val_.keyFields.begin(), val_.keyFields.end(), changed))
        checkNoChildren(old, true);
}

void Validity::checkRemoval(std::span<const std::uint8_t> old)
{
    if (!val_.dependents.empty())
        checkNoChildren(old, false);
}

} // namespace orvane::engine
