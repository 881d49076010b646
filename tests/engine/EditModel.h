#pragma once

// The model that editing tests check tables against: the records a table must hold, as field
// bytes (BLOB fields: their content as stored), and random values that know what they must
// read back as.

#include "engine/table/Table.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace editmodel {

using Bytes = std::vector<std::uint8_t>;
// What a record must read as: each field's bytes, except BLOB fields, which are their content.
using Row = std::vector<Bytes>;

// A fresh temporary folder, removed when the object goes.
struct TempDir {
    std::filesystem::path path;
    TempDir();
    ~TempDir();
};

// The bytes a BLOB of `type` is stored with, for a payload given to the engine.
Bytes stored(orvane::engine::FieldType type, const Bytes& payload);

// Random values of every writable type, and the bytes or content they must read back as.
class Values {
public:
    explicit Values(std::uint32_t seed) : rng_(seed) {}

    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    orvane::engine::Value value(const orvane::engine::Field& f, std::size_t blobLimit);
    // What `v` reads back as in the model.
    static Bytes expected(const orvane::engine::Field& f, const orvane::engine::Value& v);

private:
    std::mt19937 rng_;
};

// Rows in key order, as a keyed table holds them (ties keep their order).
std::vector<Row> sortedByKey(std::vector<Row> rows, int keyFields);
// Where a row with `key` (its first `keyFields` fields) belongs among `rows` in key order.
std::size_t keyPlace(const std::vector<Row>& rows, const Row& key, int keyFields);
bool sameKey(const Row& a, const Row& b, int keyFields);
// Whether the table's keys sort as the model sorts them, by their bytes: only then do random
// keys go in (a partly known order refuses most of them).
bool keysSortAsBytes(const orvane::engine::Table& table);

// Fields a random run leaves blank in new records and unchanged in old ones: Alpha fields of a
// secondary index whose text order is only partly known or that may fold case, where most
// random texts are refused (a blank text has its place in every order).
std::vector<bool> heldFields(const orvane::engine::Table& table);

// The records of a table as the model holds them, read through the engine.
Row readRow(orvane::engine::Table& table, std::int64_t position);
std::vector<Row> readAll(orvane::engine::Table& table);

// Copies the files of `db`'s family (any letter case) into `to`, writable.
void copyFamily(const std::filesystem::path& db, const std::filesystem::path& to);

// Whether `db` has a .VAL, whose checks random values would break: the random runs leave such
// tables to the validity tests.
bool hasValidityChecks(const std::filesystem::path& db);

// A table of the shared corpus, with the password of an encrypted one.
struct CorpusTable {
    std::filesystem::path path;
    std::string relative; // to the corpus folder
    std::optional<std::string> password;
};
// Every table of the corpus at `folder`, passwords from the list at `passwords`
// (fnmatch pattern, tab, password per line).
std::vector<CorpusTable> corpusTables(const std::filesystem::path& folder, const std::filesystem::path& passwords);

} // namespace editmodel
