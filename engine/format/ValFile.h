#pragma once

#include "engine/format/Field.h"
#include "engine/format/Value.h"

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvane::engine {

// A table's validity checks and referential integrity, as its .VAL file keeps them (the layout
// is in Format.h). Names and texts are bytes in the table's code page.
struct ValFile {
    // The checks of one field. A field may have several records; each of them applies.
    struct Check {
        int field{};                   // 0-based, table order
        bool required{};
        std::optional<Value> minimum;  // decoded as the field's values are
        std::optional<Value> maximum;
        std::optional<Value> defaultValue;
        std::string picture;           // empty: none
        std::string lookupTable;       // file name as written, empty: none
        bool lookupFillsAll{};
        bool lookupHelp{};
    };
    // This table is the child: its `fields` must name a record of `parentTable` by `parentFields`.
    struct Reference {
        std::string name;
        std::string parentTable;
        bool cascade{};                // parent key changes are carried into the children
        std::vector<int> fields;       // 0-based, in this table
        std::vector<int> parentFields; // 0-based, in the parent
    };
    // This table is the parent: `childFields` of `childTable` refer to its `keyFields`.
    struct Dependent {
        std::string name;
        std::string childTable;
        bool cascade{};
        std::vector<int> childFields;  // 0-based, in the child, one per key field
    };

    int version{};
    std::uint8_t changeCount{};
    std::vector<Check> checks;
    std::vector<Reference> references;
    std::vector<int> keyFields; // 0-based; the fields dependents refer to
    std::vector<Dependent> dependents;

    bool empty() const { return checks.empty() && references.empty() && dependents.empty(); }

    // Reads the bytes of a .VAL that belongs to a table with `fields`. Throws ValFile::Unknown
    // naming the part that is not understood (the checks cannot then be honoured).
    static ValFile parse(std::span<const std::uint8_t> bytes, const std::vector<Field>& fields);

    class Unknown : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };
};

} // namespace orvane::engine
