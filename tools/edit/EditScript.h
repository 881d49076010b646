#pragma once

#include "engine/EngineError.h"
#include "engine/table/Table.h"
#include "engine/format/CodePage.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <istream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::edit {

// Why a line of the script cannot be carried out. `field` names the field concerned in UTF-8,
// empty when the reason is not tied to one field.
//
// A line that is no operation of the script's language (no JSON, an unknown operation or
// field) is a fault of the script; a line that is one, but whose value the field or whose
// change the table refuses, is refused. A script with a fault is rejected whole; a refused
// line may be skipped.
class ScriptError : public std::runtime_error {
public:
    enum class Cause { Script, Refused };
    ScriptError(std::string field, const std::string& reason, Cause cause = Cause::Script)
        : std::runtime_error(reason), field_(std::move(field)), cause_(cause) {}
    const std::string& field() const { return field_; }
    Cause cause() const { return cause_; }

private:
    std::string field_;
    Cause cause_;
};

// The longest line a script may have. BLOBs larger than fit in it in base64 are given as
// {"file":…}; the limit keeps an endless line (a device read by mistake) from taking the memory.
inline constexpr std::size_t MaxLineLength = 256u << 20;
// Reads the next line of a script into `line`, without its end (\n or \r\n); false at the end.
// Throws ScriptError for a line longer than MaxLineLength without reading the rest of it.
bool readLine(std::istream& in, std::string& line);

// A line of JSON, every object in it with each member once; throws ScriptError for a line that
// is no JSON or names a member twice.
nlohmann::ordered_json parseJsonLine(std::string_view line);

// One line of the script, its values already in the engine's form. An upsert (orvane-import's)
// updates the record with its key, or inserts one when there is none.
struct Operation {
    enum class Kind { Insert, Update, Delete, Upsert };
    Kind kind{};
    std::optional<std::int64_t> rec;              // position, as the table stands when the line runs
    std::optional<std::vector<engine::Value>> key; // key field values, in key order
    engine::FieldValues values;
};

// Reads an edit script, one JSON object per line, and carries it out on a table inside the
// caller's transaction. Text in the script is UTF-8; the table's text and field names are in
// `codePage`.
//
//   {"op":"insert","values":{FIELD:VALUE,…}}           {"op":"insert","rec":N,"values":{…}}
//   {"op":"update","rec":N,"values":{…}}               {"op":"update","key":[K1,…],"values":{…}}
//   {"op":"delete","rec":N}                            {"op":"delete","key":[K1,…]}
class EditScript {
public:
    EditScript(engine::Table& table, const engine::CodePage& codePage);

    // Throws ScriptError for a line that is no valid operation on this table.
    Operation parse(std::string_view line) const;
    // Throws ScriptError when the table refuses the operation, EngineError (ErrorKind::Io or
    // DiskFull) when the system fails it; the transaction is then as before the operation or
    // rolled back whole.
    void apply(const Operation& operation);
    // Runs what the commit will check of the operations applied so far (Table::prepareCommit());
    // throws as apply() does, the transaction then rolled back.
    void prepareCommit();

    // The value `json` gives `field`, by the script's rules; throws ScriptError (Refused) when
    // the field does not take it. Shared with orvane-import, whose rows carry values the same way.
    engine::Value value(const engine::Field& field, const nlohmann::ordered_json& json) const;
    // The field named so in UTF-8, its case ignored; throws ScriptError when there is none.
    int fieldIndex(const std::string& utf8Name) const;

    int inserted() const { return inserted_; }
    int updated() const { return updated_; }
    int deleted() const { return deleted_; }

private:
    engine::Value convert(const engine::Field& field, const nlohmann::ordered_json& json) const; // value() but for the engine's refusals
    std::int64_t position(const Operation& operation);
    [[noreturn]] void rethrow(const engine::EngineError& error) const;

    engine::Table& table_;
    const engine::CodePage& codePage_;
    int inserted_ = 0;
    int updated_ = 0;
    int deleted_ = 0;
};

} // namespace orvane::edit
