#pragma once

#include "engine/table/BlobStream.h"
#include "engine/format/TableHeader.h"
#include "engine/format/Value.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvane::engine {

// One record's bytes, decoded field by field on demand.
class Record {
public:
    Record() = default;
    Record(std::vector<std::uint8_t> bytes, const std::vector<Field>* fields)
        : bytes_(std::move(bytes)), fields_(fields) {}

    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    std::span<const std::uint8_t> fieldBytes(int field) const;
    // Throws EngineError when the bytes are no valid value of the field's type.
    Value value(int field) const;

private:
    std::vector<std::uint8_t> bytes_;
    const std::vector<Field>* fields_{};
};

// One field's new value for insert() and update(). Values take the alternatives decodeValue()
// yields, except that BLOB fields take their content as std::vector<std::uint8_t> or
// std::string (Graphic and OLE without their 8-byte prefix), and Alpha text is given in the
// table's code page. monostate, an empty string and an empty BLOB are blank.
struct FieldValue {
    int field;
    Value value;
};
using FieldValues = std::vector<FieldValue>;

// A reader's view of a table as of one commit, held while the object lives: see
// Table::snapshot().
class Snapshot {
public:
    Snapshot(Snapshot&& other) noexcept;
    ~Snapshot();

private:
    friend class Table;
    struct Hold;
    explicit Snapshot(std::unique_ptr<Hold> hold);
    std::unique_ptr<Hold> hold_;
};

// An open Paradox table (.DB, with its .MB and .PX beside it). Opening reads the header only;
// records are found by walking the chain of data blocks as far as needed, through the block
// store's small cache. Memory stays bounded whatever the table's size. Not thread-safe.
//
// Editing happens in transactions: begin(), any number of insert(), update() and remove(),
// then commit() makes them durable together, or rollback() makes them vanish. Positions are
// 0-based in table order and always mean the table as the transaction sees it. When an
// operation fails, the whole transaction is rolled back before the error is thrown, so the
// table is exactly as it was before begin(); so it is when commit() fails, except in the one
// case where only making the journal's deletion durable failed: then the change stands, and
// the error is ErrorKind::NotDurable. A table that cannot be changed safely says why in
// readOnlyReason(), and every edit then fails with ErrorKind::ReadOnly and that reason.
class Table {
public:
    // Asked once when the table is encrypted; nullopt means the user cancelled.
    using PasswordPrompt = std::function<std::optional<std::string>()>;

    // Opens `dbFile` (any case of name and extension). Throws EngineError with a German message
    // naming the file when it is no readable table, or when the password is wrong or not given.
    // A table whose last change was interrupted is rolled back first (which needs write access).
    // Only a table opened `forEditing` can be changed; it is then locked against other Orvane
    // editors while it is open.
    static std::unique_ptr<Table> open(const std::filesystem::path& dbFile, const PasswordPrompt& prompt = {},
                                       bool forEditing = false);
    ~Table();

    const std::filesystem::path& path() const;
    const TableHeader& header() const;
    const std::vector<Field>& fields() const;
    // The code page of the table's text; for 3.x tables, which store none, a default from the sort order.
    int codePage() const;
    bool blobFilePresent() const;
    std::filesystem::path blobFilePath() const;  // the .MB beside the table, empty when it has no BLOB fields
    std::filesystem::path indexFilePath() const; // the .PX beside a keyed table, empty when there is none

    // Holds the table as of one commit (the lock protocol is in EditAccess.h): another Orvane's
    // commit waits until it ends, and whatever this table cached from before a commit made
    // since it last read is dropped first. Every read takes one for its own duration; a reader
    // that must see one state across many reads (a dump, a check, an export) holds one around
    // them. Snapshots nest, and on a table open for editing they cost nothing. Throws
    // EngineError when the table stays locked by a writer for too long.
    [[nodiscard]] Snapshot snapshot();
    // Counts the commits of other processes this table has noticed while reading; a caller
    // that keeps records of its own drops them when it changes.
    std::uint64_t generation() const;

    // Records found in the block chain (walks the whole chain once).
    std::int64_t recordCount();
    // The record at `position` (0-based, table order). Throws EngineError when out of range.
    Record record(std::int64_t position);
    // Whether the record at `position` lies wholly within the .DB. In a file cut short, the
    // bytes past its end read as zeros, which record() gives as blank values that no one wrote.
    // Throws EngineError when out of range.
    bool recordInFile(std::int64_t position);
    // A stream over the BLOB in `field` of `record`. Throws EngineError for a bad reference or a missing .MB.
    std::unique_ptr<BlobStream> openBlob(const Record& record, int field);

    // Problems met while walking the chain (a cycle, a block out of range, a bogus record count)
    // that were salvaged by stopping or skipping; empty for a sound table.
    const std::vector<std::string>& warnings() const;

    // Why the table cannot be edited, in one German sentence; empty when it can. Walks the
    // whole chain the first time, since a table salvaged on reading is never written.
    const std::string& readOnlyReason();
    // Whether that reason is damage the files hold (a broken chain or counts, a damaged or cut
    // .PX, a missing or cut .MB, a secondary index that does not match), which a repair
    // (check/Repair.h) mends; not a lock, a permission or a flag.
    bool damaged();

    void begin();
    // A transaction to try changes in: it can only be rolled back, and nothing reaches the
    // disk, not even a journal; it fails when its changes outgrow the memory allowed for it.
    void beginDryRun();
    bool inTransaction() const;
    // Does what commit() does before it writes, in the transaction: brings the indexes up to
    // date and runs every check the commit runs, so that a dry run finds what a commit would
    // refuse, and a caller of many operations can learn which one it is. A refusal rolls the
    // transaction back, as a failed operation does. Operations may follow; commit() then
    // prepares again, else it only writes.
    void prepareCommit();
    void commit();
    void rollback();
    // A record as insert() starts one: blank, but for the defaults of the table's validity checks.
    Record newRecord() const;
    // Inserts a record and returns its position. Fields left out are blank, or their default
    // where the validity checks give one; an autoincrement field gets the next number. An
    // unkeyed table appends, or inserts before `before`; a keyed table puts the record at its
    // key's place (`before` must be empty). A key whose place the table's sort order does not
    // know (Collation.h) is refused with ErrorKind::InvalidValue.
    std::int64_t insert(const FieldValues& values, std::optional<std::int64_t> before = std::nullopt);
    // Makes inserts keep a value given for an autoincrement field instead of refusing it, the
    // table's counter moving past the largest kept, as a new table's writer keeps them: for
    // filling a new table with records that bring their numbers along. A blank value is still
    // numbered; the numbers kept are not checked to be unique. Updates always refuse them.
    void keepGivenAutoIncrement(bool keep);
    // Changes fields of the record at `position` and returns where it is afterwards (a key
    // change moves it, and is refused as insert() refuses a key).
    std::int64_t update(std::int64_t position, const FieldValues& values);
    void remove(std::int64_t position);
    // insert(), update() and remove() hold the table's validity checks and referential
    // integrity (Validity.h): a change they refuse fails with ErrorKind::InvalidValue.
    // Writes the primary index anew from the records, as part of the transaction (a keyed
    // table with a .PX only). Commits do this by themselves after changes.
    void rebuildIndex();
    // The position of the record with these key field values (keyed tables), if there is one.
    std::optional<std::int64_t> find(const std::vector<Value>& key);

private:
    friend class TableWriter; // builds a new secondary index's tree through the table it writes
    struct Impl;
    explicit Table(std::unique_ptr<Impl> impl);
    // `ownIndexData`: a secondary index's data file opened by its writer, which may change it.
    static std::unique_ptr<Table> open(const std::filesystem::path& dbFile, const PasswordPrompt& prompt, bool forEditing,
                                       bool ownIndexData);
    std::unique_ptr<Impl> impl_;
};

} // namespace orvane::engine
