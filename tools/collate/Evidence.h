#pragma once

// The evidence of the engines' sort orders: the keys of every keyed table and secondary index
// of a folder in the order the engines left them, and what their order proves about single
// characters.

#include "engine/format/Collation.h"

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace orvane::collate {

// The keys of one file in its key order (chain order).
struct KeySequence {
    std::filesystem::path file;
    std::string order; // sort-order ID
    int codePage = 0;
    std::vector<engine::Field> keyFields;
    std::vector<std::vector<std::uint8_t>> keys;
};

// Every keyed .DB and ascending .Xnn/.XGn below `folder` whose key has an Alpha field, each
// sequence of keys once however many files hold it, sorted by file name. Files that cannot be
// read (encrypted, damaged) go to `skipped` with the reason.
std::vector<KeySequence> scan(const std::filesystem::path& folder, std::vector<std::string>& skipped);

struct Learned {
    std::vector<engine::Collation::Fact> facts; // none implied by the others
    std::set<std::uint8_t> seen;                // characters of the Alpha key texts
    int prefixConflicts = 0;                    // texts that sorted after a longer text beginning with them
};

// The facts about order `order` that the sequences show: where two adjacent keys first differ
// in characters not known to be tied, the first key's character sorts before the second's.
Learned learn(const std::string& order, const std::vector<const KeySequence*>& sequences);

// One candidate model of an order, judged on every pair of adjacent keys as whole keys: field
// by field, Alpha texts under the model. A pair it puts the other way contradicts it; so does
// a pair it cannot tell apart in any field, since the keys of a file are unique.
struct ModelVerdict {
    engine::CollationModel model;
    std::int64_t contradictions = 0;
    std::string firstContradiction; // the file and the two texts, for the report
};
std::vector<ModelVerdict> judgeModels(const std::string& order, int codePage, const std::vector<const KeySequence*>& sequences);

// Adjacent keys whose first differing field is Alpha, judged by a collation.
struct Verdicts {
    std::int64_t pairs = 0;
    std::int64_t ordered = 0; // known to be in order
    std::int64_t failed = 0;  // known to be out of order
    std::int64_t open = 0;    // the collation leaves their order open
};
Verdicts check(const engine::Collation& collation, const std::vector<const KeySequence*>& sequences);

} // namespace orvane::collate
