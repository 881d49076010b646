#pragma once

// Builds .VAL files byte by byte from the layout, independently of the engine's parser.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fixture::val {

using Bytes = std::vector<std::uint8_t>;

struct Field {
    std::uint8_t type;
    std::uint8_t descriptor; // the table's descriptor size byte
    std::string name;
};

struct Check {
    int field;                  // 0-based
    bool required = false;
    std::optional<Bytes> minimum{}, maximum{}, defaultValue{}; // record bytes of the field
    std::string picture{};
    std::string lookup{};
    std::uint8_t lookupFlags = 0;
};

struct Reference {
    std::string name, parent;
    bool cascade = false;
    std::vector<int> fields, parentFields; // 1-based
};

struct Dependent {
    std::string name, child;
    bool cascade = false;
    std::vector<int> childFields; // 1-based
};

struct Spec {
    std::uint8_t changeCount = 1;
    std::uint8_t version = 11;
    std::vector<Field> fields{};
    int keyFields = 0;
    std::vector<Check> checks{};
    std::vector<Reference> references{};
    std::vector<int> parentKey{}; // 1-based; with dependents
    std::vector<Dependent> dependents{};
};

// A Number field's record bytes.
Bytes number(double value);

// The whole file. Version 1 files have the checks only, as the 3.x engines wrote them.
Bytes file(const Spec& spec);

} // namespace fixture::val
