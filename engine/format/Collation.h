#pragma once

#include "engine/format/CollationModel.h"
#include "engine/format/TableHeader.h"

#include <array>
#include <bitset>
#include <compare>
#include <optional>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::engine {

// How the Alpha texts of one sort order compare, as far as it is known. Only the `ascii` order
// is public: it is byte order. Every other order is known by what the engines' own sorted output
// shows (CollationTables.inc, made by orvane-collate from real tables):
// - for the Latin orders, the candidate models (CollationModel.h) that agree with all of it
//   (every model, for an order no file showed): two texts compare as every candidate compares
//   them, and where candidates disagree, or one ties different bytes, their order is open;
// - for the others, and any order no candidate fits, single facts: which character came before
//   which, and which came before each other both ways, which makes them tied (a level of the
//   order below the first, such as accents or case, decided between them). Characters the
//   output never compared have no known place.
// Where the order of two texts is open, comparing says so instead of guessing.
//
// Texts are raw bytes in the table's code page and end at the first NUL. A text sorts before
// every longer text that begins with it, in every order.
class Collation {
public:
    enum class Relation : std::uint8_t { Less, Equal };
    // `low` sorts before `high`, or is tied with it (bytes of the order's code page). Facts that
    // put two characters before each other both ways tie them.
    struct Fact {
        std::uint8_t low;
        Relation relation;
        std::uint8_t high;
        friend bool operator==(const Fact&, const Fact&) = default;
    };

    // The order named `id` with the facts known of it; byte order when `id` is "ascii". With
    // candidates, they decide and the facts are not used.
    Collation(std::string id, std::span<const Fact> facts, std::vector<ModelOrder> candidates = {});
    // The order a table's header names: its sort-order ID, or for a 3.x table (which stores
    // none) its sort-order byte, 0 being ascii. Orders nothing is known of have no facts.
    static const Collation& of(const TableHeader& header);
    // The name of the sort order a table's header names.
    static std::string idOf(const TableHeader& header);

    const std::string& id() const { return id_; }
    bool isByteOrder() const { return byteOrder_; }
    const std::vector<Fact>& facts() const { return facts_; }
    const std::vector<ModelOrder>& candidates() const { return candidates_; }

    // Whether `c` can have a place at all: every character can under candidates, which give
    // each one a weight; with facts only the characters they relate to other ones.
    bool places(std::uint8_t c) const { return byteOrder_ || !candidates_.empty() || placed_[c]; }
    // The position of the first character of `text` that has no known place; npos when all have.
    std::size_t firstUnplaceable(std::string_view text) const;
    // How `a` sorts against `b`; unordered when the known facts leave it open, and then
    // `*open`, when given, is the character of `a` (or, if that one has a place, of `b`) where
    // the order becomes open. Equivalent only for the same text.
    std::partial_ordering compare(std::string_view a, std::string_view b, std::uint8_t* open = nullptr) const;

    // Whether `low` is known to sort before `high`; whether the two are known to be tied (by
    // the facts).
    bool knownLess(std::uint8_t low, std::uint8_t high) const { return before_[low][high] && !before_[high][low]; }
    bool knownTied(std::uint8_t a, std::uint8_t b) const { return a == b || (before_[a][b] && before_[b][a]); }

private:
    std::partial_ordering compareByCandidates(std::string_view a, std::string_view b, std::uint8_t* open) const;

    std::string id_;
    bool byteOrder_;
    std::vector<Fact> facts_;
    std::bitset<256> placed_;
    std::array<std::bitset<256>, 256> before_{}; // transitive closure of the facts
    std::vector<ModelOrder> candidates_;
    // settled_[x * 256 + y]: -1 or 1 where every candidate puts the first weight of x before
    // or after that of y, so that texts first differing there are ordered by it; 0 otherwise.
    std::vector<std::int8_t> settled_;
};

// Orders whole keys (the key fields at the start of a record) as a table's engine did: field
// by field, Alpha fields by the collation, all others by their bytes (which sort as values).
// A secondary index may run backwards in some of its fields.
class KeyOrder {
public:
    // `descending[i]` turns field i's order round; fields past its end ascend.
    KeyOrder(const std::vector<Field>& keyFields, const Collation& collation, std::vector<bool> descending = {});

    const Collation& collation() const { return *collation_; }
    // Whether every two keys compare, as their bytes do (Alpha text up to its NUL): ascending,
    // and in the ascii order or with no Alpha field.
    bool isByteOrder() const { return byteOrder_; }
    // Where the order of two keys became open: the character Collation::compare names, and the
    // key field (0-based) it stands in.
    struct Open {
        std::uint8_t character = 0;
        std::size_t field = 0;
    };
    // As Collation::compare, for keys of the table's key size.
    std::partial_ordering compare(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b, Open* open = nullptr) const;
    // The Alpha text of key field `field` of `key`, up to its NUL.
    std::string_view fieldText(std::span<const std::uint8_t> key, std::size_t field) const;
    // The first character of an Alpha key field of `key` that has no known place, if any.
    std::optional<std::uint8_t> unplaceable(std::span<const std::uint8_t> key) const;

private:
    std::vector<Field> fields_;
    std::vector<bool> descending_; // one per field
    const Collation* collation_;
    bool byteOrder_;
    bool hasText_; // an Alpha field among the key's
};

} // namespace orvane::engine
