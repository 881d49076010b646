#pragma once

#include "engine/table/Table.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace orvane::dump {

struct DumpOptions {
    bool blobs = false;                 // summarise BLOB contents, not only their lengths
    bool headerOnly = false;
    std::optional<std::int64_t> record; // only this record
};

// The dump's text of a value that is not a BLOB reference. Throws EngineError for a value
// the dump cannot write.
std::string scalarText(const engine::Value& value);

// Writes the canonical dump of an open table as the engine reads it. Values and records
// that cannot be read are written as ERR, with the reason on the error stream.
class TableDump {
public:
    TableDump(engine::Table& table, std::FILE* out, std::FILE* errors);

    // Returns the number of values and records that could not be read.
    std::int64_t write(const DumpOptions& options);

private:
    std::string valueText(const engine::Record& record, std::int64_t recno, int field, bool blobs);
    std::string blobText(const engine::Record& record, int field, std::uint32_t mod);
    void report(std::int64_t recno, int field, const std::string& reason);
    void put(const std::string& text);

    engine::Table& table_;
    std::FILE* out_;
    std::FILE* errors_;
    std::int64_t errorCount_{};
};

} // namespace orvane::dump
