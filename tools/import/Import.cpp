/*
 * Turns rows from a RowSource into edits of a table, and works out the field lists for new tables.
 * RowOperations ties columns to fields, converts the cells and hands out one operation per row;
 * applyEachRow pulls these and passes them to Batches, which commits them in groups and singles
 * out refused rows. readSchema and schemaText read and write a field list as text, while
 * inferSchema goes through the rows once to find types and then rewinds them for the import. In
 * applyEachRow a ScriptError costs one row, and any other exception ends the run.
 */
#include "tools/import/Import.h"

#include "engine/EngineError.h"
#include "engine/format/ValueText.h"
#include "tools/common/Numbers.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <limits>
#include <span>
#include <stdexcept>
#include <type_traits>
#include <variant>

namespace orvane::import {

using edit::ScriptError;
using engine::FieldType;

namespace {

struct TypeName {
    const char* name;
    FieldType type;
};
// Shared by readSchema and schemaText, so that a written type name can be read back.
constexpr std::array<TypeName, 17> TypeNames{{
    {"Alpha", FieldType::Alpha}, {"Date", FieldType::Date}, {"Short", FieldType::Short}, {"Long", FieldType::Long},
    {"Money", FieldType::Money}, {"Number", FieldType::Number}, {"Logical", FieldType::Logical}, {"Memo", FieldType::Memo},
    {"Binary", FieldType::Binary}, {"FmtMemo", FieldType::FmtMemo}, {"OLE", FieldType::Ole}, {"Graphic", FieldType::Graphic},
    {"Time", FieldType::Time}, {"Timestamp", FieldType::Timestamp}, {"AutoInc", FieldType::AutoInc}, {"BCD", FieldType::Bcd},
    {"Bytes", FieldType::Bytes},
}};

const char* nameOf(FieldType type)
{
    for (const TypeName& t : TypeNames)
        if (t.type == type)
            return t.name;
    return "?";
}

// Folds only A to Z, independent of the locale. Other bytes must match exactly.
bool equalIgnoringCase(std::string_view a, std::string_view b)
{
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// Fields whose value export writes as base64 text.
bool takesBytes(FieldType type)
{
    return type == FieldType::FmtMemo || type == FieldType::Binary || type == FieldType::Graphic || type == FieldType::Ole
           || type == FieldType::Bytes;
}

// A cell as a script line would give it to `field`.
json scripted(const engine::Field& field, json cell)
{
    // Text for a byte field is wrapped in the object form that marks base64 in a script. A cell
    // that is already an object, or null, passes unchanged.
    if (cell.is_string() && takesBytes(field.type))
        return json{{"base64", std::move(cell)}};
    // Sources without a boolean type deliver "true", "false", 0 or 1. Anything else, such as 2 or
    // "yes", goes on as it is and is judged by script_.value.
    if (field.type == FieldType::Logical) {
        if (cell.is_string() && (cell == "true" || cell == "false"))
            return cell == "true";
        if (cell.is_number_integer() && (cell == 0 || cell == 1))
            return cell == 1;
    }
    return cell;
}

std::string columnName(const Mapping& mapping, const std::string& column)
{
    const auto renamed = mapping.renames.find(column);
    return renamed == mapping.renames.end() ? column : renamed->second;
}

} // namespace

RowOperations::RowOperations(RowSource& rows, engine::Table& table, const engine::CodePage& codePage, const edit::EditScript& script,
                             Mode mode, Mapping mapping, Progress progress)
    : rows_(rows), table_(table), codePage_(codePage), script_(script), mode_(mode), mapping_(std::move(mapping)),
      progress_(std::move(progress))
{
}

int RowOperations::field(std::size_t column)
{
    // Columns are resolved in order and once, up to the one asked for, because a source may
    // discover columns while it reads. With two resolved, asking for column 4 resolves 2, 3 and 4.
    // An ignored column is remembered as -1. After a throw nothing is stored for the column, so
    // the next row that needs it or a later one fails in the same way.
    while (fields_.size() <= column) {
        const std::string& name = rows_.columns()[fields_.size()];
        int index = -1;
        try {
            index = script_.fieldIndex(columnName(mapping_, name));
        } catch (const ScriptError&) {
            if (!mapping_.ignoreExtra)
                throw ScriptError(name, "Diese Spalte hat kein Feld in der Tabelle; --map SPALTE=FELD ordnet sie einem zu, "
                                        "--ignore-extra übergeht sie.");
        }
        if (index >= 0) {
            // emplace keeps the earlier entry when the field is already taken, which is how the
            // message can name the first column.
            if (const auto [first, fresh] = taken_.emplace(index, fields_.size()); !fresh)
                throw ScriptError(name, "Das Feld bekommt schon die Spalte " + rows_.columns()[first->second] + ".");
        }
        fields_.push_back(index);
    }
    return fields_[column];
}

void RowOperations::checkColumns()
{
    // Resolving the columns known in advance brings out a wrong heading before any row is carried
    // out.
    for (std::size_t i = 0; i < rows_.columns().size(); ++i)
        field(i);
    if (mode_ == Mode::Append)
        return;
    // Only a keyed table's records are found by their values.
    if (table_.header().keyFields == 0)
        throw ScriptError({}, "Die Tabelle hat keinen Schlüssel; --mode update und upsert finden Sätze über ihn.");
    // JSON Lines name their columns line by line; a line without a key field is refused alone.
    if (!rows_.columns().empty())
        for (int k = 0; k < table_.header().keyFields; ++k)
            if (!taken_.contains(k))
                throw ScriptError(codePage_.toUtf8(table_.fields()[static_cast<std::size_t>(k)].name),
                                  "Keine Spalte gibt dieses Schlüsselfeld.");
}

bool RowOperations::next(edit::Operation& op)
{
    if (progress_)
        progress_(rows_.done(), rows_.total());
    if (!rows_.next(row_))
        return false;
    const int keyFields = table_.header().keyFields;
    op.kind = mode_ == Mode::Append ? edit::Operation::Kind::Insert
              : mode_ == Mode::Update ? edit::Operation::Kind::Update : edit::Operation::Kind::Upsert;
    // The caller may pass the same operation again, so what the previous row left in it is
    // cleared.
    op.rec.reset();
    op.key.reset();
    op.values.clear();
    // Stays empty when appending. The key tests below then match nothing, and key fields are
    // treated as ordinary values.
    std::vector<engine::Value> key(mode_ == Mode::Append ? 0 : static_cast<std::size_t>(keyFields));
    std::vector<bool> keyGiven(key.size());
    for (auto& [column, cell] : row_.cells) {
        const int index = field(column);
        if (index < 0)
            continue;
        const engine::Field& f = table_.fields()[static_cast<std::size_t>(index)];
        engine::Value value = script_.value(f, scripted(f, std::move(cell)));
        // Key fields are the first fields of a table, so the index alone tells them apart. An
        // upsert needs the value twice, in the key to look for the record and among the values in
        // case it has to insert one.
        if (index < static_cast<int>(key.size())) {
            key[static_cast<std::size_t>(index)] = value;
            keyGiven[static_cast<std::size_t>(index)] = true;
            if (mode_ == Mode::Update)
                continue; // it finds the record; its value stays
        }
        op.values.push_back({index, std::move(value)});
    }
    if (!key.empty()) {
        // keyGiven records whether the row had a cell for the field, which the value in `key`
        // alone would not show. Without the check a missing cell would look like a blank key.
        for (std::size_t k = 0; k < key.size(); ++k)
            if (!keyGiven[k])
                throw ScriptError(codePage_.toUtf8(table_.fields()[k].name), "Der Wert des Schlüsselfelds fehlt.", ScriptError::Cause::Refused);
        op.key = std::move(key);
    }
    return true;
}

namespace {

// --keep-going's transactions: rows carried out in batches, each committed whole, so that a
// run does not pay a commit for every row. A row the table refuses is reported and left out:
// as the engine takes back the whole transaction with it, the rows of the batch before it are
// carried out again. When the commit's checks refuse a batch, which names no row, its rows go
// one transaction each, so that the refusal is charged to its row.
class Batches {
public:
    Batches(engine::Table& table, edit::EditScript& script) : table_(table), script_(script) {}

    // Carries out the row `line` in the batch; a refusal is noted.
    void add(std::int64_t line, edit::Operation operation)
    {
        // The transaction opens with the first row of a batch, so commit() can tell from
        // inTransaction whether there is anything to write.
        if (!table_.inTransaction())
            table_.begin();
        Row row{line, std::move(operation)};
        try {
            apply(row);
        } catch (const ScriptError& e) {
            refuse(line, e);
            // Refused before the table was touched, the transaction stands; else it is gone.
            if (!table_.inTransaction())
                replay();
            return;
        }
        // Text and byte values count by length, others by the size of their type. Only rows that
        // were applied get this far, so rows_ mirrors what the open transaction holds.
        for (const engine::FieldValue& v : row.operation.values)
            bytes_ += std::visit([](const auto& value) -> std::size_t {
                using T = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::vector<std::uint8_t>>)
                    return value.size();
                return sizeof value;
            }, v.value);
        rows_.push_back(std::move(row));
        // Tested after the row was added, so a batch can exceed the byte limit by its last row.
        // One row of 70 MiB is committed at once.
        if (rows_.size() >= MaxRows || bytes_ >= MaxBytes)
            commit();
    }
    void refuse(std::int64_t line, const ScriptError& e)
    {
        // Kept instead of printed, because a later replay may still refuse an earlier line.
        reports_.emplace_back(line, e);
        ++refused_;
    }
    // Commits the batch; its refusals are reported, in the order of their lines.
    void commit()
    {
        if (table_.inTransaction()) {
            try {
                // The checks run before the commit and report by ScriptError. An EngineError is
                // not caught here and ends the run in applyEachRow.
                script_.prepareCommit();
                commitRows(rows_);
            } catch (const ScriptError&) {
                if (table_.inTransaction())
                    table_.rollback();
                // The rows keep their order, so one that builds on an earlier row still finds it.
                // Applying them again also renews their counts. A batch of 1000 rows costs up to
                // 1000 commits here, but the next batch starts out as a group again.
                for (Row& row : rows_) {
                    try {
                        table_.begin();
                        apply(row);
                        script_.prepareCommit();
                        commitRows(std::span(&row, 1));
                    } catch (const ScriptError& e) {
                        refuse(row.line, e);
                        if (table_.inTransaction())
                            table_.rollback();
                    }
                }
            }
        }
        // Emptied on both ways out: after the single transactions too, each row has been either
        // committed or refused.
        rows_.clear();
        bytes_ = 0;
        report();
    }
    // Reports the refusals not yet reported (before a failure of the system ends the run).
    void report()
    {
        std::stable_sort(reports_.begin(), reports_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [line, e] : reports_)
            edit::report(line, e);
        reports_.clear();
    }

    int inserted = 0, updated = 0, deleted = 0; // by rows committed
    int refused() const { return refused_; }

private:
    static constexpr std::size_t MaxRows = 1000;
    static constexpr std::size_t MaxBytes = 64u << 20; // of text and bytes in the rows held

    struct Row {
        std::int64_t line;
        edit::Operation operation;
        int inserted = 0, updated = 0, deleted = 0; // what carrying it out counted
    };

    void apply(Row& row)
    {
        // The counters of the script run on even when its work is rolled back. Taking the
        // difference for each row lets commitRows add up just the rows that were really committed.
        const int i = script_.inserted(), u = script_.updated(), d = script_.deleted();
        script_.apply(row.operation);
        row.inserted = script_.inserted() - i;
        row.updated = script_.updated() - u;
        row.deleted = script_.deleted() - d;
    }
    // The rows of the batch so far in a new transaction. They went in before, in the same
    // state; one refused now is reported and left out as well.
    void replay()
    {
        table_.begin();
        // k moves on only after a success. With rows A, B, C and B refused, B is erased and the
        // loop starts again from A, since the rollback took A back as well. Each restart has one
        // row fewer, so the loop ends, at worst with an empty transaction open.
        for (std::size_t k = 0; k < rows_.size();) {
            try {
                apply(rows_[k]);
                ++k;
            } catch (const ScriptError& e) {
                refuse(rows_[k].line, e);
                rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(k));
                // The engine may already have ended the transaction along with the refusal. Either
                // way none is open when the next one begins.
                if (table_.inTransaction())
                    table_.rollback();
                table_.begin();
                k = 0;
            }
        }
    }
    void commitRows(std::span<const Row> rows)
    {
        // Called on two paths: after a normal commit, and when the commit fails as NotDurable. Any
        // other error leaves the totals untouched, as nothing of the batch was kept.
        const auto count = [&] {
            for (const Row& row : rows) {
                inserted += row.inserted;
                updated += row.updated;
                deleted += row.deleted;
            }
        };
        try {
            table_.commit();
        } catch (const engine::EngineError& e) {
            if (e.kind() == engine::ErrorKind::NotDurable)
                count(); // past its commit point the batch stands
            throw;
        }
        count();
    }

    engine::Table& table_;
    edit::EditScript& script_;
    std::vector<Row> rows_;  // carried out in the open transaction, in the order read
    std::size_t bytes_ = 0;  // their values' text and bytes, roughly
    std::vector<std::pair<std::int64_t, ScriptError>> reports_; // refusals not yet reported
    int refused_ = 0;
};

} // namespace

int applyEachRow(engine::Table& table, edit::EditScript& script, RowOperations& operations)
{
    Batches batches(table, script);
    try {
        for (;;) {
            // Made anew for each row because add() moves it into the batch.
            edit::Operation operation;
            try {
                if (!operations.next(operation))
                    break;
            } catch (const ScriptError& e) {
                // Here the row failed before it became an operation, for instance through a value
                // its field does not take. The batch and its transaction are not affected.
                batches.refuse(operations.line(), e);
                continue;
            }
            batches.add(operations.line(), std::move(operation));
        }
        batches.commit();
        std::printf("%s\n", edit::summary(batches.inserted, batches.updated, batches.deleted, table.recordCount(), false).c_str());
        std::fflush(stdout);
    } catch (const std::exception& e) {
        // Only the open batch is lost; those committed before it stay and are counted in the
        // tally. The noted refusals are printed before the failure itself.
        if (table.inTransaction())
            table.rollback();
        batches.report();
        const auto* failure = dynamic_cast<const engine::EngineError*>(&e);
        std::fprintf(stderr, "%s\n", e.what());
        edit::tally(batches.inserted + batches.updated + batches.deleted, batches.refused(), false);
        return failure && failure->kind() == engine::ErrorKind::NotDurable ? edit::ExitNotDurable : edit::ExitNotWritten;
    }
    edit::tally(batches.inserted + batches.updated + batches.deleted, batches.refused(), false);
    // A single refused row changes the exit code, though the accepted rows are committed.
    return batches.refused() == 0 ? edit::ExitApplied : edit::ExitCannotOpen;
}

std::vector<engine::FieldSpec> readSchema(const std::string& file, const engine::CodePage& codePage)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw std::runtime_error(file + ": kann nicht gelesen werden.");
    std::vector<engine::FieldSpec> fields;
    std::string line;
    for (int number = 1; edit::readLine(in, line); ++number) {
        const auto fail = [&](const std::string& reason) {
            return std::runtime_error(file + ": Zeile " + std::to_string(number) + ": " + reason);
        };
        if (line.find_first_not_of(" \t") == std::string::npos)
            continue;
        // NAME,TYPE or NAME,TYPE,SIZE: the name may hold commas, the type and size do not.
        std::vector<std::string> parts;
        std::string_view rest = line;
        // Splits from the right, at most twice, and leaves the rest as the name. "Preis,
        // netto,BCD,2" gives "Preis, netto", "BCD" and "2".
        for (int i = 0; i < 2; ++i) {
            const std::size_t comma = rest.rfind(',');
            if (comma == std::string_view::npos)
                break;
            parts.insert(parts.begin(), std::string(rest.substr(comma + 1)));
            rest = rest.substr(0, comma);
        }
        parts.insert(parts.begin(), std::string(rest));
        // A type without size: the last comma ended the type, the one before it belongs to the name.
        if (parts.size() == 3 && !tools::parseNumber<int>(parts[2])) {
            parts[0] += ',' + parts[1];
            parts.erase(parts.begin() + 1);
        }
        if (parts.size() < 2)
            throw fail("erwartet NAME,TYP oder NAME,TYP,GRÖSSE.");
        engine::FieldSpec spec;
        // Empty when the code page lacks one of the characters. The field name is stored in the
        // bytes of the code page, not in UTF-8.
        const std::optional<std::string> name = codePage.fromUtf8(parts[0]);
        if (!name || name->empty())
            throw fail("der Name \"" + parts[0] + "\" ist leer oder hat Zeichen, die Codepage " + std::to_string(codePage.number()) + " nicht kennt.");
        spec.name = *name;
        // A type may be given by its name in any case or by its single type letter, whose case
        // must match.
        const auto type = std::find_if(TypeNames.begin(), TypeNames.end(), [&](const TypeName& t) {
            return equalIgnoringCase(t.name, parts[1])
                   || (parts[1].size() == 1 && engine::typeLetter(static_cast<std::uint8_t>(t.type)) == parts[1][0]);
        });
        if (type == TypeNames.end())
            throw fail("unbekannter Feldtyp \"" + parts[1] + "\".");
        spec.type = type->type;
        const bool sized = spec.type == FieldType::Alpha || spec.type == FieldType::Bytes || spec.type == FieldType::Bcd || engine::isBlob(spec.type);
        if (parts.size() == 3) {
            if (!sized)
                throw fail(std::string(type->name) + " hat keine Größe.");
            // The dereference relies on the joining above, which leaves three parts only when the
            // last one parses.
            spec.size = *tools::parseNumber<int>(parts[2]);
        } else if (spec.type == FieldType::Alpha || spec.type == FieldType::Bytes) {
            throw fail(std::string(type->name) + " braucht eine Größe (NAME," + type->name + ",GRÖSSE).");
        } else if (engine::isBlob(spec.type)) {
            // Ten bytes of the size are not available for content: a memo keeps one byte in the
            // record by default, the other BLOB types none. A BCD field without a size reaches
            // none of these branches and keeps the initial size of FieldSpec.
            spec.size = spec.type == FieldType::Memo ? 11 : 10;
        }
        fields.push_back(std::move(spec));
    }
    // The loop ends in the same way at the end of the file and on a read error. Without this test
    // a half-read schema would pass as complete.
    if (in.bad())
        throw std::runtime_error(file + ": kann nicht weiter gelesen werden.");
    if (fields.empty())
        throw std::runtime_error(file + ": das Schema nennt kein Feld.");
    return fields;
}

std::string schemaText(const std::vector<engine::Field>& fields, const engine::CodePage& codePage)
{
    std::string text;
    for (const engine::Field& f : fields) {
        text += codePage.toUtf8(f.name) + ',' + nameOf(f.type);
        // The same types for which readSchema accepts a size, so its output can be read back.
        // Names with commas survive too, because the reader splits from the right.
        if (f.type == FieldType::Alpha || f.type == FieldType::Bytes || f.type == FieldType::Bcd || f.isBlob())
            text += ',' + std::to_string(f.descriptorSize);
        text += '\n';
    }
    return text;
}

namespace {

// What the values of one column could all be, narrowed value by value.
struct ColumnKind {
    // The kinds start out possible and a value can only rule them out, so one that is cleared
    // stays cleared. `bytes` works the other way round: one such value settles the column.
    bool any = false;    // a value that is not null was seen
    bool logical = true, integer = true, number = true, decimal = true, date = true, time = true, timestamp = true;
    bool bytes = false;  // a value of bytes ({"base64": …}) was seen
    std::int64_t smallest = 0, largest = 0; // of the integers
    std::size_t integerDigits = 0, fractionDigits = 0; // most of either among the decimals
    std::size_t length = 0; // longest text, in the code page's bytes

    void see(const json& cell, const engine::CodePage& codePage)
    {
        // A null says nothing about the type, as a field of any type can be blank. Numbers with
        // gaps between them still make a number column.
        if (cell.is_null())
            return;
        // The first integer replaces the initial zeros of smallest and largest instead of being
        // compared with them.
        const bool first = !any;
        any = true;
        // spec() tests bytes before everything else, so the column becomes Binary whatever its
        // other values are.
        if (cell.is_object()) {
            bytes = true;
            logical = integer = number = decimal = date = time = timestamp = false;
            return;
        }
        std::string text;
        if (cell.is_boolean()) {
            integer = number = decimal = date = time = timestamp = false;
            text = cell.get<bool>() ? "true" : "false";
        } else if (cell.is_number_float()) {
            // A double is exact as a Number; as a decimal only when its shortest text is.
            text = engine::shortestNumber(cell.get<double>()).value_or("");
            // A JSON float rules out an integer column even when its value is whole, as with 2.0.
            // It stays possible as a Number, and as a decimal if seeDecimal accepts its text; one
            // with an exponent is not accepted.
            integer = date = time = timestamp = logical = false;
            seeDecimal(text);
            return;
        } else if (cell.is_number()) {
            text = cell.dump();
        } else {
            text = cell.get<std::string>();
        }
        // ü counts as one byte in a single-byte code page though UTF-8 needs two. Text the code
        // page cannot hold is measured in UTF-8 instead.
        length = std::max(length, codePage.fromUtf8(text).value_or(text).size());
        logical = logical && (text == "true" || text == "false");
        const std::string_view digits = text.starts_with('-') ? std::string_view(text).substr(1) : std::string_view(text);
        // Leading zeros ("007", a postcode) are text that a number would lose.
        const bool plain = !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })
                           && (digits.size() == 1 || digits[0] != '0');
        const std::optional<std::int64_t> whole = plain ? tools::parseNumber<std::int64_t>(text) : std::nullopt;
        // The lower bound is the negated maximum, so -2147483648 is not taken for a Long. Like
        // 2147483648 it rules out integer and leaves the column a Number.
        if (integer && whole && *whole >= -std::numeric_limits<std::int32_t>::max() && *whole <= std::numeric_limits<std::int32_t>::max()) {
            smallest = first ? *whole : std::min(smallest, *whole);
            largest = first ? *whole : std::max(largest, *whole);
        } else {
            integer = false;
        }
        // Number is allowed only if the double gives the text back. "0.10" would return as "0.1"
        // and so remains a decimal with two places. Whole numbers below 2^53 are exact in a double
        // and pass however shortestNumber writes them.
        if (number) {
            const std::optional<double> real = tools::parseNumber<double>(text);
            number = real && (engine::shortestNumber(*real) == text || (whole && std::abs(*real) < 9007199254740992.0));
        }
        seeDecimal(text);
        // Once a kind is ruled out, && skips its parser for the remaining rows, which also saves
        // the cost of an exception per value.
        date = date && dateText(text, &engine::dateFromText);
        time = time && dateText(text, &engine::timeFromText);
        timestamp = timestamp && dateText(text, &engine::timestampFromText);
    }

    void seeDecimal(std::string_view text)
    {
        if (!decimal)
            return;
        const std::string_view unsigned_ = text.starts_with('-') ? text.substr(1) : text;
        const std::size_t point = unsigned_.find('.');
        const std::string_view whole = unsigned_.substr(0, point);
        const std::string_view fraction = point == std::string_view::npos ? std::string_view() : unsigned_.substr(point + 1);
        const auto isDigits = [](std::string_view s) { return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }); };
        // Digits are needed on both sides of a point, so ".5" and "5." are refused, as are "1e5"
        // and "007". "0.5" passes, since a single zero may stand before the point.
        if (whole.empty() || !isDigits(whole) || !isDigits(fraction) || (point != std::string_view::npos && fraction.empty())
            || (whole.size() > 1 && whole[0] == '0')) {
            decimal = false;
            return;
        }
        // The two maxima may come from different values: 123.4 and 1.2345 together need 3 + 4 = 7
        // digits. A BCD field has 32 for both sides of the point, so a column can fail here
        // although each value alone would fit.
        integerDigits = std::max(integerDigits, whole.size());
        fractionDigits = std::max(fractionDigits, fraction.size());
        decimal = integerDigits + fractionDigits <= 32;
    }

    template <typename Reader>
    static bool dateText(const std::string& text, Reader reader)
    {
        // The readers take a field as well as the text. This one only fills that parameter, and
        // one instance serves all calls.
        static const engine::Field probe{"", FieldType::Alpha, 0, 0, 0};
        try {
            reader(text, probe);
            return true;
        } catch (const engine::EngineError&) {
            return false;
        }
    }

    engine::FieldSpec spec(std::string name) const
    {
        engine::FieldSpec s{std::move(name), FieldType::Alpha, 0};
        // The first kind that fits wins, from narrow to wide. 1 and 40000 give Long, 1 and 2.5
        // Number, 1 and 0.10 a BCD with two decimals. 0 and 1 give Short, since logical takes only
        // true and false. A column of nulls becomes Alpha 1, and text beyond 255 bytes, too long
        // for Alpha, becomes a memo.
        if (bytes)
            s.type = FieldType::Binary, s.size = 10;
        else if (!any)
            s.size = 1;
        else if (logical)
            s.type = FieldType::Logical;
        else if (integer)
            s.type = smallest >= -32767 && largest <= 32767 ? FieldType::Short : FieldType::Long;
        else if (number)
            s.type = FieldType::Number;
        else if (decimal)
            s.type = FieldType::Bcd, s.size = static_cast<int>(fractionDigits);
        else if (date)
            s.type = FieldType::Date;
        else if (time)
            s.type = FieldType::Time;
        else if (timestamp)
            s.type = FieldType::Timestamp;
        else if (length > 255)
            s.type = FieldType::Memo, s.size = 11;
        else
            s.size = static_cast<int>(std::max<std::size_t>(length, 1));
        return s;
    }
};

} // namespace

std::vector<engine::FieldSpec> inferSchema(RowSource& rows, const Mapping& mapping, const engine::CodePage& codePage)
{
    std::vector<ColumnKind> kinds;
    for (Row row; rows.next(row);)
        for (const auto& [column, cell] : row.cells) {
            // Columns can turn up in later rows. A new entry starts with everything possible, just
            // as if the rows before had held null.
            if (kinds.size() <= column)
                kinds.resize(column + 1);
            kinds[column].see(cell, codePage);
        }
    // Adds the columns that got no value in any row, and makes the indexes below match those of
    // rows.columns().
    kinds.resize(rows.columns().size());
    std::vector<engine::FieldSpec> fields;
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        const std::string utf8 = columnName(mapping, rows.columns()[i]);
        const std::optional<std::string> name = codePage.fromUtf8(utf8);
        if (!name)
            throw std::runtime_error("Der Spaltenname \"" + utf8 + "\" hat Zeichen, die Codepage " + std::to_string(codePage.number())
                                     + " nicht kennt.");
        fields.push_back(kinds[i].spec(*name));
    }
    // Reading has used up the source; without this the import that follows would find no rows.
    rows.rewind();
    return fields;
}

} // namespace orvane::import
