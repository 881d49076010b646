#pragma once

#include "engine/format/TableHeader.h"
#include "engine/format/ValFile.h"
#include "engine/table/Picture.h"
#include "engine/table/Table.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>

namespace orvane::engine {

class CodePage;

// Holds a table's edits to the checks of its .VAL: required fields, minimum and maximum,
// pictures, table lookups, and referential integrity both ways. The other tables it consults
// (lookup tables, parents, children) lie in the table's folder; each is opened read-only when
// first needed and read under a reader's snapshot. Every refusal is an EngineError
// (InvalidValue) with a German sentence naming the field or the other table; it comes before
// the edit changes anything.
//
// What referential integrity found must stay true until the edit is committed, though another
// Orvane may edit the other table meanwhile (a parent removed while a child is given to it):
// the snapshot of a parent or child table read by a check is held until the transaction ends
// (release()). An editor of that table cannot commit while it is held, and this editor cannot
// commit while that one holds this table; the wait of either is limited (EditAccess.h), and
// the one that gives up is rolled back.
class Validity {
public:
    // Reads `valFile` of the table `table`. Throws ValFile::Unknown for a .VAL it does not
    // understand, EngineError when it cannot be read.
    Validity(const std::filesystem::path& valFile, const std::filesystem::path& table, const TableHeader& header, int codePage);
    ~Validity();

    const ValFile& checks() const { return val_; }
    // Why these checks cannot be held to (one German sentence), empty when they can.
    const std::string& unenforceable() const { return unenforceable_; }

    // Fills the blank fields of `record`, a new record's bytes, with their defaults.
    void fillDefaults(std::span<std::uint8_t> record) const;
    // Checks the record about to be written: all fields of a new one (`old` empty), the
    // changed fields of a changed one, whose old bytes `old` holds. `blobBlank` says whether a
    // BLOB field will be blank. A changed key that children use is refused as well.
    void check(std::span<const std::uint8_t> record, std::span<const std::uint8_t> old,
               const std::function<bool(int field)>& blobBlank);
    // Refuses to remove `old` while children refer to it.
    void checkRemoval(std::span<const std::uint8_t> old);
    // Lets go of the parent and child tables the transaction's checks relied on: it ended.
    void release() noexcept;

private:
    Value valueOf(int field, std::span<const std::uint8_t> record) const;
    std::string fieldName(int field) const;
    std::string text(const Value& value) const;
    [[noreturn]] void refuse(int field, const std::string& why) const;
    void checkField(const ValFile::Check& check, std::span<const std::uint8_t> record, const std::function<bool(int)>& blobBlank);
    void checkParentExists(const ValFile::Reference& ref, std::span<const std::uint8_t> record);
    void checkNoChildren(std::span<const std::uint8_t> old, bool keyChange);
    Table& other(const std::string& name, const std::string& role, int field);
    Table& held(Table& table);
    std::filesystem::path otherPath(const std::string& name) const;

    ValFile val_;
    std::filesystem::path table_;
    const TableHeader& header_;
    std::unique_ptr<CodePage> codePage_;
    std::string unenforceable_;
    std::map<std::size_t, Picture> pictures_; // by index into the checks
    std::map<std::filesystem::path, std::unique_ptr<Table>> others_;
    // The tables of others_ whose state the transaction under way relies on, each held as one
    // commit left it; empty outside a transaction. Declared after others_, so that it lets go
    // of them before they close.
    std::map<const Table*, Snapshot> held_;
};

} // namespace orvane::engine
