#pragma once

#include "engine/BlobStream.h"
#include "engine/TableHeader.h"
#include "engine/Value.h"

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

// An open Paradox table (.DB, with its .MB beside it). Opening reads the header only; records
// are found by walking the chain of data blocks as far as needed, and a small cache of
// blocks keeps neighbouring reads cheap. Memory stays bounded whatever the table's size.
// Not thread-safe.
class Table {
public:
    // Asked once when the table is encrypted; nullopt means the user cancelled.
    using PasswordPrompt = std::function<std::optional<std::string>()>;

    // Opens `dbFile` (any case of name and extension). Throws EngineError with a German message
    // naming the file when it is no readable table, or when the password is wrong or not given.
    static std::unique_ptr<Table> open(const std::filesystem::path& dbFile, const PasswordPrompt& prompt = {});
    ~Table();

    const std::filesystem::path& path() const;
    const TableHeader& header() const;
    const std::vector<Field>& fields() const;
    // The code page of the table's text; for 3.x tables, which store none, a default from the sort order.
    int codePage() const;
    bool blobFilePresent() const;
    std::filesystem::path blobFilePath() const;  // the .MB beside the table, empty when it has no BLOB fields
    std::filesystem::path indexFilePath() const; // the .PX beside a keyed table, empty when there is none

    // Records found in the block chain (walks the whole chain once).
    std::int64_t recordCount();
    // The record at `position` (0-based, table order). Throws EngineError when out of range.
    Record record(std::int64_t position);
    // A stream over the BLOB in `field` of `record`. Throws EngineError for a bad reference or a missing .MB.
    std::unique_ptr<BlobStream> openBlob(const Record& record, int field);

    // Problems met while walking the chain (a cycle, a block out of range, a bogus record count)
    // that were salvaged by stopping or skipping; empty for a sound table.
    const std::vector<std::string>& warnings() const;

private:
    struct Impl;
    explicit Table(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace orvane::engine
