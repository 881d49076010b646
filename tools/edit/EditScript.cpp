/*
 * Turns one line of JSON into an Operation and carries it out on a table, giving what the engine
 * refuses as a ScriptError. parse() checks the shape of the line and converts its values through
 * value(), so the Operation it returns already holds field indexes and engine values. apply()
 * finds the record where one is needed, calls the table and counts the change once that call has
 * returned. Neither begins or ends a transaction: the caller must have begun one before apply().
 * Engine errors from both halves pass through rethrow(), which leaves I/O and full-disk errors as
 * EngineError.
 */
#include "tools/edit/EditScript.h"

#include "engine/format/Format.h"
#include "engine/format/ValueText.h"

#include "tools/common/Numbers.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <fstream>
#include <filesystem>
#include <set>
#include <iterator>
#include <limits>
#include <map>

namespace orvane::edit {

// Members in the order the line gives them, so that messages name them as the line has them.
using json = nlohmann::ordered_json;
using engine::FieldType;

namespace {

const char* const BlobForms = "{\"hex\": …}, {\"base64\": …} oder {\"file\": …}";

// Names a JSON type for messages. The library tells signed, unsigned and floating numbers apart;
// all three take the default.
std::string typeName(const json& j)
{
    switch (j.type()) {
    case json::value_t::string: return "Text";
    case json::value_t::boolean: return "Wahrheitswert";
    case json::value_t::object: return "Objekt";
    case json::value_t::array: return "Liste";
    case json::value_t::null: return "null";
    default: return "Zahl";
    }
}

// Folds A to Z only, so bytes outside ASCII must match exactly: in a single-byte code page Ä and ä
// stay different. The sizes are compared first because std::equal reads b as far as a reaches.
bool asciiEqualIgnoringCase(std::string_view a, std::string_view b)
{
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

} // namespace

EditScript::EditScript(engine::Table& table, const engine::CodePage& codePage) : table_(table), codePage_(codePage) {}

// Converts the wanted name to the table's code page once instead of every field name to UTF-8. A
// name the code page cannot express cannot match a field, so it ends in the same error. That error
// has the cause Script and so rejects the whole script.
int EditScript::fieldIndex(const std::string& utf8Name) const
{
    if (const std::optional<std::string> name = codePage_.fromUtf8(utf8Name)) {
        const std::vector<engine::Field>& fields = table_.fields();
        for (std::size_t i = 0; i < fields.size(); ++i)
            if (asciiEqualIgnoringCase(fields[i].name, *name))
                return static_cast<int>(i);
    }
    throw ScriptError(utf8Name, "Dieses Feld hat die Tabelle nicht.");
}

// convert() fails in two ways: with its own ScriptError, which passes through here untouched, and
// with an EngineError from the engine's text converters, which is turned into a refusal.
engine::Value EditScript::value(const engine::Field& field, const json& j) const
{
    try {
        return convert(field, j);
    } catch (const engine::EngineError& e) {
        rethrow(e);
    }
}

engine::Value EditScript::convert(const engine::Field& field, const json& j) const
{
    // The name in UTF-8 only for a refusal: converting it for every value would cost more than the value.
    auto fail = [&](const std::string& reason) { return ScriptError(codePage_.toUtf8(field.name), reason, ScriptError::Cause::Refused); };
    auto wrongType = [&](const std::string& expected) { return fail("erwartet " + expected + ", nicht " + typeName(j) + "."); };

    // Tested before the field type is looked at, so null gives a blank value for a field of
    // whatever type.
    if (j.is_null())
        return std::monostate{};

    // An empty string gives the same blank value as null.
    auto text = [&]() -> engine::Value {
        const auto& utf8 = j.get_ref<const std::string&>();
        if (utf8.empty())
            return std::monostate{};
        std::optional<std::string> bytes = codePage_.fromUtf8(utf8);
        // The text is refused as a whole; no character is replaced by a similar one or dropped.
        if (!bytes)
            throw fail("Der Text enthält Zeichen, die Codepage " + std::to_string(codePage_.number()) + " nicht kennt.");
        return std::move(*bytes);
    };
    auto bytes = [&]() -> engine::Value {
        // Exactly one member with a text value: {} and {"hex":"00","file":"x"} are both refused.
        // The tests run in this order because begin() may only be dereferenced once the size is
        // known to be 1.
        if (!j.is_object() || j.size() != 1 || !j.begin().value().is_string())
            throw wrongType(BlobForms);
        const std::string& form = j.begin().key();
        const auto& argument = j.begin().value().get_ref<const std::string&>();
        std::optional<std::vector<std::uint8_t>> content;
        if (form == "hex") {
            content = engine::bytesFromHex(argument, field);
        } else if (form == "base64") {
            content = engine::bytesFromBase64(argument, field);
        } else if (form == "file") {
            // Only a regular file; one its size shows too large is refused before a byte is read.
            std::error_code ec;
            const auto status = std::filesystem::status(argument, ec);
            if (ec || !std::filesystem::exists(status))
                throw fail("Die Datei " + argument + " gibt es nicht.");
            if (!std::filesystem::is_regular_file(status))
                throw fail(argument + " ist keine Datei.");
            const auto tooLarge = [&] {
                return fail("BLOB zu groß: " + argument + " hat mehr als " + std::to_string(engine::format::mb::MaxBlobLength) + " Bytes.");
            };
            if (std::filesystem::file_size(argument, ec) > engine::format::mb::MaxBlobLength)
                throw tooLarge();
            // Files under /proc claim no size and may then give more, or fail to be read: read in
            // pieces through the stream, which reports a failure as its bad state rather than
            // throwing the library's own message, and never more than a BLOB holds.
            std::ifstream in(argument, std::ios::binary);
            content.emplace();
            std::vector<char> piece(1 << 16);
            // A short last piece sets the stream's fail state but still has a gcount, hence the
            // second condition. A file of 100,000 bytes gives 65,536, then 34,464, then 0, which
            // ends the loop. A file that is too long is read at most one piece past the limit,
            // enough for the size test below to see it.
            while (content->size() <= engine::format::mb::MaxBlobLength
                   && (in.read(piece.data(), static_cast<std::streamsize>(piece.size())) || in.gcount() > 0))
                content->insert(content->end(), piece.begin(), piece.begin() + in.gcount());
            // fail() would not do here: it is also set after the normal end of a file.
            if (!in.is_open() || in.bad())
                throw fail("Die Datei " + argument + " kann nicht gelesen werden.");
            if (content->size() > engine::format::mb::MaxBlobLength)
                throw tooLarge();
        } else {
            throw wrongType(BlobForms);
        }
        // An empty file is a blank value, as empty text is.
        if (content->empty())
            return std::monostate{};
        return std::move(*content);
    };
    auto integer = [&]() -> engine::Value {
        std::int64_t v = 0;
        // Unsigned comes first because is_number_integer() is true for it as well. The cap keeps a
        // huge number from turning negative in the cast: 18446744073709551615 would become -1 and
        // pass the range check, whereas the capped value fails it.
        if (j.is_number_unsigned())
            v = static_cast<std::int64_t>(std::min<std::uint64_t>(j.get<std::uint64_t>(), std::numeric_limits<std::int64_t>::max()));
        else if (j.is_number_integer())
            v = j.get<std::int64_t>();
        else if (const auto parsed = j.is_string() ? tools::parseNumber<std::int64_t>(j.get_ref<const std::string&>()) : std::nullopt)
            v = *parsed;
        else
            throw wrongType("eine ganze Zahl");
        // One 32-bit range serves Short, Long and AutoInc, so 40000 passes this test for a Short
        // field too.
        if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
            throw fail("Zahl außerhalb des Bereichs.");
        return static_cast<std::int32_t>(v);
    };
    // Takes JSON numbers, whole ones included, and text that holds a number.
    auto real = [&]() -> engine::Value {
        if (j.is_number())
            return j.get<double>();
        const auto parsed = j.is_string() ? tools::parseNumber<double>(j.get_ref<const std::string&>()) : std::nullopt;
        if (!parsed) {
            if (j.is_string()) { // a number, but too large for one
                const std::string& text = j.get_ref<const std::string&>();
                double ignored = 0;
                // Parsed a second time only to choose the message: "1e999" is out of range, "abc"
                // is not a number at all.
                if (std::from_chars(text.data(), text.data() + text.size(), ignored).ec == std::errc::result_out_of_range)
                    throw fail("Zahl außerhalb des Bereichs.");
            }
            throw wrongType("eine Zahl");
        }
        return *parsed;
    };

    switch (field.type) {
    case FieldType::Alpha:
        if (!j.is_string())
            throw wrongType("Text");
        return text();
    // Text goes through the code page; an object gives the raw bytes. The types in the next case
    // take only the object.
    case FieldType::Memo:
        return j.is_string() ? text() : bytes();
    case FieldType::FmtMemo: case FieldType::Binary: case FieldType::Graphic: case FieldType::Ole: case FieldType::Bytes:
        return bytes();
    case FieldType::Short: case FieldType::Long: case FieldType::AutoInc:
        return integer();
    case FieldType::Money: case FieldType::Number:
        return real();
    case FieldType::Bcd: {
        if (j.is_string())
            return engine::bcdFromText(j.get_ref<const std::string&>(), field);
        // The digits go over as text and not through a double, which would lose some:
        // 9007199254740993 would become 9007199254740992.
        if (j.is_number_integer() || j.is_number_unsigned())
            return engine::bcdFromText(j.dump(), field);
        if (!j.is_number_float())
            throw wrongType("eine Zahl");
        // The shortest text that reads back as the same double, without an exponent.
        std::array<char, 400> buffer{};
        // The buffer holds any finite double in fixed form: 5e-324, among the longest, is "0.",
        // 323 zeros and a 5. So the result's error code needs no test. 0.1 gives "0.1", and 1e21
        // gives a 1 with 21 zeros.
        const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), j.get<double>(), std::chars_format::fixed);
        return engine::bcdFromText(std::string_view(buffer.data(), static_cast<std::size_t>(result.ptr - buffer.data())), field);
    }
    case FieldType::Logical:
        // Only JSON's own true and false count; 0, 1 and "true" are refused.
        if (!j.is_boolean())
            throw wrongType("true oder false");
        return engine::Logical{j.get<bool>() ? 1 : 0};
    case FieldType::Date:
        if (!j.is_string())
            throw wrongType("ein Datum \"JJJJ-MM-TT\"");
        return engine::dateFromText(j.get_ref<const std::string&>(), field);
    case FieldType::Time:
        if (!j.is_string())
            throw wrongType("eine Uhrzeit \"HH:MM:SS.mmm\"");
        return engine::timeFromText(j.get_ref<const std::string&>(), field);
    case FieldType::Timestamp:
        if (!j.is_string())
            throw wrongType("einen Zeitstempel \"JJJJ-MM-TT HH:MM:SS.mmm\"");
        return engine::timestampFromText(j.get_ref<const std::string&>(), field);
    }
    // Reached only for a type that no case above lists, since each case returns or throws.
    throw fail("Feldtyp wird nicht unterstützt.");
}

// Reads in chunks so that the length limit is tested while the line grows. A line of 100,000
// characters fills the first chunk with 65,535, which sets the fail state; that is cleared, and
// the second chunk brings the other 34,465 and the line's end.
bool readLine(std::istream& in, std::string& line)
{
    line.clear();
    std::array<char, 64 * 1024> chunk;
    for (;;) {
        in.getline(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        const bool ended = !in.fail() && !in.eof(); // by '\n', which gcount counts
        line.append(chunk.data(), ended ? got - 1 : got);
        // The line may pass the limit by less than one chunk before this stops it. The rest of it
        // stays unread, so the stream is then in the middle of a line.
        if (line.size() > MaxLineLength)
            throw ScriptError({}, "Zeile länger als " + std::to_string(MaxLineLength >> 20) + " MiB.");
        if (ended)
            break;
        // "a\nb" gives a, then b, then false. A read failure after part of a line also returns
        // true with that part, so a caller has to test bad() before using the line.
        if (in.eof() || in.bad()) {
            if (line.empty() && got == 0)
                return false;
            break; // the last line, without its end
        }
        in.clear(); // the chunk was full: the line goes on
    }
    // Removes one \r only, also from a last line that has no \n.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}

// Accepts any JSON value, not only an object; parse() tests for that. Repeated names have to be
// caught during the parse, because the finished object no longer shows them.
json parseJsonLine(std::string_view line)
{
    // A member named twice would leave one of them unseen: the last would win unnoticed.
    std::vector<std::set<std::string>> members;
    std::optional<std::string> twice;
    // The stack holds one set of names for each object still open, so {"a":{"a":1}} passes and
    // {"a":1,"a":2} does not. The first repeated name is only noted here and thrown after the
    // parse, so a syntax error further on is reported in its place.
    const json::parser_callback_t once = [&](int, json::parse_event_t event, json& parsed) {
        if (event == json::parse_event_t::object_start)
            members.emplace_back();
        else if (event == json::parse_event_t::object_end)
            members.pop_back();
        else if (event == json::parse_event_t::key && !members.back().insert(parsed.get<std::string>()).second && !twice)
            twice = parsed.get<std::string>();
        // False would drop the parsed part from the result.
        return true;
    };
    json object;
    try {
        object = json::parse(line, once);
    } catch (const json::parse_error& e) {
        throw ScriptError({}, "Kein gültiges JSON (Fehler bei Zeichen " + std::to_string(e.byte) + ").");
    } catch (const json::out_of_range&) {
        // Such a line is valid JSON with a number too large to hold, for example 1e999. Being
        // Refused, it can be skipped without rejecting the script.
        throw ScriptError({}, "Zahl außerhalb des Bereichs.", ScriptError::Cause::Refused);
    }
    if (twice)
        throw ScriptError({}, "Eintrag \"" + *twice + "\" steht mehrmals in der Zeile.");
    return object;
}

// The first problem found is the one reported. {"op":"update","rec":3,"values":{"NAME":"x"}} gives
// the kind Update, rec 3 and one value under the index of NAME. Upsert never comes from here; its
// name is refused as an unknown operation.
Operation EditScript::parse(std::string_view line) const
{
    const json object = parseJsonLine(line);
    if (!object.is_object())
        throw ScriptError({}, "Jede Zeile muß ein JSON-Objekt sein, nicht " + typeName(object) + ".");

    Operation op;
    // Runs before the members are looked up, so a misspelt "value" is named itself instead of
    // being reported as missing "values".
    for (const auto& [key, _] : object.items())
        if (key != "op" && key != "rec" && key != "key" && key != "values")
            throw ScriptError({}, "Unbekannter Eintrag \"" + key + "\".");
    const auto kind = object.find("op");
    if (kind == object.end() || !kind->is_string())
        throw ScriptError({}, "\"op\" fehlt: \"insert\", \"update\" oder \"delete\".");
    if (*kind == "insert")
        op.kind = Operation::Kind::Insert;
    else if (*kind == "update")
        op.kind = Operation::Kind::Update;
    else if (*kind == "delete")
        op.kind = Operation::Kind::Delete;
    else
        throw ScriptError({}, "Unbekannte Operation \"" + kind->get<std::string>() + "\".");

    try {
        if (const auto rec = object.find("rec"); rec != object.end()) {
            // The library stores a whole number from 0 up as unsigned, so -1, 1.0 and "1" all fail
            // here.
            if (!rec->is_number_unsigned())
                throw ScriptError({}, "\"rec\" muß eine Satznummer ab 0 sein.");
            // Capped for the same reason as in convert(): a number beyond 64 signed bits must stay
            // past the end of the table and not become negative.
            op.rec = static_cast<std::int64_t>(std::min<std::uint64_t>(rec->get<std::uint64_t>(), std::numeric_limits<std::int64_t>::max()));
        }
        if (const auto key = object.find("key"); key != object.end()) {
            const int keyFields = table_.header().keyFields;
            if (op.kind == Operation::Kind::Insert)
                throw ScriptError({}, "Beim Einfügen bestimmen die Werte den Schlüssel; \"key\" gehört zu update und delete.");
            if (keyFields == 0)
                throw ScriptError({}, "Die Tabelle hat keinen Schlüssel; Sätze werden mit \"rec\" angegeben.");
            // A part of the key is not enough. The key fields are the table's first fields, so
            // entry i of the list is converted for field i.
            if (!key->is_array() || key->size() != static_cast<std::size_t>(keyFields))
                throw ScriptError({}, "\"key\" muß eine Liste der " + std::to_string(keyFields) + " Schlüsselfelder sein.");
            op.key.emplace();
            for (std::size_t i = 0; i < key->size(); ++i)
                op.key->push_back(value(table_.fields()[i], (*key)[i]));
        }
        // Equal means both are given or neither is; either way the record is not named exactly
        // once.
        if (op.kind != Operation::Kind::Insert && op.rec.has_value() == op.key.has_value())
            throw ScriptError({}, "Entweder \"rec\" oder \"key\" gibt den Satz an.");
        // An insert may leave "values" out and then sets no field. An update must have it, though
        // an empty object is accepted.
        const auto values = object.find("values");
        if (op.kind == Operation::Kind::Delete && values != object.end())
            throw ScriptError({}, "Beim Löschen gibt es keine \"values\".");
        if (op.kind == Operation::Kind::Update && values == object.end())
            throw ScriptError({}, "\"values\" fehlt.");
        if (values != object.end()) {
            if (!values->is_object())
                throw ScriptError({}, "\"values\" muß ein Objekt sein, nicht " + typeName(*values) + ".");
            // Field names do not tell case apart: a field named twice would leave one value unseen.
            std::map<int, std::string> named;
            for (const auto& [name, v] : values->items()) {
                const int index = fieldIndex(name);
                // Catches {"Name":1,"NAME":2}, which parseJsonLine() lets through as two different
                // names. The map keeps the first spelling for the message.
                if (const auto [first, fresh] = named.emplace(index, name); !fresh)
                    throw ScriptError(name, "Das Feld steht schon als \"" + first->second + "\" in der Zeile.");
                op.values.push_back({index, value(table_.fields()[static_cast<std::size_t>(index)], v)});
            }
        }
    } catch (const engine::EngineError& e) {
        rethrow(e);
    }
    return op;
}

// Relies on parse() having set exactly one of key and rec; rec is read without a test. Both are
// resolved against the table as it stands now, with the effects of earlier lines, which is why a
// miss is a refusal and not a fault of the script.
std::int64_t EditScript::position(const Operation& op)
{
    if (op.key) {
        const std::optional<std::int64_t> found = table_.find(*op.key);
        if (!found)
            throw ScriptError({}, "Kein Satz hat diesen Schlüssel.", ScriptError::Cause::Refused);
        return *found;
    }
    const std::int64_t count = table_.recordCount();
    // With 10 records, 9 is the last position accepted.
    if (*op.rec >= count)
        throw ScriptError({}, "Satz " + std::to_string(*op.rec) + " gibt es nicht; die Tabelle hat " + std::to_string(count)
                                  + " Sätze (0 bis " + std::to_string(count - 1) + ").", ScriptError::Cause::Refused);
    return *op.rec;
}

// The counters rise only after the table's call has returned, so a refused operation is not
// counted. A rollback does not lower them, which is why applyEachLine() keeps counts of its own.
void EditScript::apply(const Operation& op)
{
    try {
        switch (op.kind) {
        case Operation::Kind::Insert:
            // A keyed table refuses a position itself; an unkeyed one takes any up to the end.
            if (op.rec && table_.header().keyFields == 0 && *op.rec > table_.recordCount())
                throw ScriptError({}, "Satz " + std::to_string(*op.rec) + " gibt es nicht; eingefügt werden kann vor Satz 0 bis "
                                          + std::to_string(table_.recordCount()) + ".", ScriptError::Cause::Refused);
            // In an unkeyed table of 10 records, rec 10 appends and 11 was refused above.
            table_.insert(op.values, op.rec);
            ++inserted_;
            break;
        case Operation::Kind::Update:
            // The record is located before its values change, so "key" means the key it has now,
            // even if the update sets a new one.
            table_.update(position(op), op.values);
            ++updated_;
            break;
        case Operation::Kind::Delete:
            table_.remove(position(op));
            ++deleted_;
            break;
        case Operation::Kind::Upsert:
            // Needs op.key; it is dereferenced without a test.
            if (const std::optional<std::int64_t> found = table_.find(*op.key)) {
                // The key fields hold what found the record; only the others change.
                engine::FieldValues rest;
                // The key fields have the lowest indexes. With two of them, values for fields 0, 1
                // and 4 leave only field 4. If nothing is left, the update still runs and is
                // counted.
                for (const engine::FieldValue& v : op.values)
                    if (v.field >= table_.header().keyFields)
                        rest.push_back(v);
                table_.update(*found, rest);
                ++updated_;
            } else {
                table_.insert(op.values);
                ++inserted_;
            }
            break;
        }
    } catch (const engine::EngineError& e) {
        rethrow(e);
    }
}

// Belongs after apply() and before the commit: applyAll() calls it once after the last operation,
// applyEachLine() after each line.
void EditScript::prepareCommit()
{
    try {
        table_.prepareCommit();
    } catch (const engine::EngineError& e) {
        rethrow(e);
    }
}

// The engine names a field as `Feld "NAME": ` in front of its reason; the script's frame names
// it in UTF-8 instead. What the system refuses (a write, a lock) is no fault of the line.
void EditScript::rethrow(const engine::EngineError& error) const
{
    // Has to stay an EngineError: as a ScriptError, applyEachLine() would report it as a refused
    // line and carry on with the next.
    if (error.kind() == engine::ErrorKind::Io || error.kind() == engine::ErrorKind::DiskFull)
        throw error;
    const std::string_view message = error.what();
    static constexpr std::string_view Lead = "Feld \"";
    // Compares with the table's real field names instead of cutting at the next quote, so a name
    // that itself contains a quote is still recognised. The prefix is then cut off, since the
    // ScriptError carries the name separately.
    for (const engine::Field& f : table_.fields()) {
        const std::string prefix = std::string(Lead) + f.name + "\": ";
        if (message.starts_with(prefix))
            throw ScriptError(codePage_.toUtf8(f.name), std::string(message.substr(prefix.size())), ScriptError::Cause::Refused);
    }
    // No field's prefix fits, so the message is passed on whole with an empty field name.
    throw ScriptError({}, std::string(message), ScriptError::Cause::Refused);
}

} // namespace orvane::edit
