/*
 * Sorts texts and whole keys by a table's sort order, and answers unordered where the evidence
 * does not settle it. Collation::of() turns a header into one shared Collation per order name and
 * code page, filled with candidate models where some apply and with single facts. Its compare()
 * cuts both texts at their NUL and then goes by plain bytes, by the candidates or by the facts.
 * KeyOrder walks the key fields, hands Alpha text to that compare() unless the order is byte
 * order, and turns results round for descending fields.
 */
#include "engine/format/Collation.h"

#include "engine/format/SortOrder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace orvane::engine {
namespace {

struct LearnedFact {
    const char* order;
    Collation::Fact fact;
};

// A candidate model of an order that agrees with all evidence (CollationModel::text()).
struct LearnedModel {
    const char* order;
    const char* model;
};

using enum Collation::Relation;
#include "engine/format/CollationTables.inc"

std::string_view text(std::string_view bytes) { return bytes.substr(0, bytes.find('\0')); }

std::string_view text(std::span<const std::uint8_t> bytes)
{
    return text(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

} // namespace

// byteOrder_ reads the member id_, not the parameter, which has been moved from by then; this
// relies on id_ being declared first.
Collation::Collation(std::string id, std::span<const Fact> facts, std::vector<ModelOrder> candidates)
    : id_(std::move(id)), byteOrder_(id_ == "ascii"), facts_(facts.begin(), facts.end()), candidates_(std::move(candidates))
{
    if (!candidates_.empty()) {
        // Row and column 0 stay 0, since texts end at NUL. Only compareByCandidates() reads the
        // table, so it stays empty without candidates.
        settled_.assign(256 * 256, 0);
        for (int x = 1; x < 256; ++x)
            for (int y = 1; y < 256; ++y) {
                int sign = 0;
                for (const ModelOrder& m : candidates_) {
                    const int here = m.primary(static_cast<std::uint8_t>(x)) < m.primary(static_cast<std::uint8_t>(y)) ? -1
                                     : m.primary(static_cast<std::uint8_t>(x)) > m.primary(static_cast<std::uint8_t>(y)) ? 1 : 0;
                    // One candidate that ties the two, or contradicts those before it, unsettles
                    // the pair: signs -1, -1, 1 give 0, and such texts are then compared by the
                    // candidates in full.
                    if (here == 0 || (sign != 0 && here != sign)) {
                        sign = 0;
                        break;
                    }
                    sign = here;
                }
                settled_[static_cast<std::size_t>(x * 256 + y)] = static_cast<std::int8_t>(sign);
            }
    }
    // A tie is stored as two facts, each character before the other, so that the closure below
    // carries it on like the rest.
    for (const Fact& f : facts_) {
        placed_.set(f.low);
        placed_.set(f.high);
        before_[f.low].set(f.high);
        if (f.relation == Relation::Equal)
            before_[f.high].set(f.low);
    }
    // Closes the facts transitively; k must be the outer loop for one pass to suffice. From a < b
    // and b < c, row a takes over row b and gains c. A loop such as a < b, b < a leaves both bits
    // set, which knownTied() reads as a tie.
    for (std::size_t k = 0; k < 256; ++k)
        for (auto& row : before_)
            if (row[k])
                row |= before_[k];
}

std::string Collation::idOf(const TableHeader& header)
{
    if (!header.sortOrderId.empty())
        return header.sortOrderId;
    if (header.sortOrder == 0)
        return "ascii";
    char byte[16];
    std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned>(header.sortOrder));
    return byte;
}

const Collation& Collation::of(const TableHeader& header)
{
    // The lock covers lookup and building, so two threads cannot build the same entry. Entries are
    // held by pointer and not removed, which keeps returned references valid while the map grows.
    static std::mutex mutex;
    static std::map<std::pair<std::string, int>, std::unique_ptr<Collation>> known;
    const std::string id = idOf(header);
    // A header with code page 0 takes the page its sort order implies. The page is part of the key
    // because a model's weights depend on it.
    const int codePage = header.codePage != 0 ? header.codePage : format::codePageOfSortOrder(static_cast<std::uint8_t>(header.sortOrder));
    const std::lock_guard lock(mutex);
    std::unique_ptr<Collation>& collation = known[{id, codePage}];
    if (!collation) {
        std::vector<Fact> facts;
        for (const LearnedFact& learned : Learned)
            if (id == learned.order)
                facts.push_back(learned.fact);
        // The models that fit the evidence; for an order no sorted file showed, every model of
        // the family, which the evidence has not narrowed.
        std::vector<ModelOrder> candidates;
        const std::vector<CollationModel> family = CollationModel::family(id, codePage);
        // With evidence but no fitting model the candidates stay empty, and compare() falls back
        // to the facts. Without evidence the whole family is taken, which is empty too for orders
        // the models do not describe.
        const bool seen = !facts.empty() || std::any_of(Models.begin(), Models.end(), [&](const LearnedModel& m) { return id == m.order; });
        for (const CollationModel& model : family)
            if (!seen || std::any_of(Models.begin(), Models.end(), [&](const LearnedModel& m) { return id == m.order && CollationModel::parse(m.model) == model; }))
                candidates.emplace_back(model, id, codePage);
        collation = std::make_unique<Collation>(id, facts, std::move(candidates));
    }
    return *collation;
}

std::size_t Collation::firstUnplaceable(std::string_view bytes) const
{
    const std::string_view t = text(bytes);
    for (std::size_t i = 0; i < t.size(); ++i)
        if (!places(static_cast<std::uint8_t>(t[i])))
            return i;
    return std::string_view::npos;
}

// Texts that first differ where every candidate weighs the two characters apart compare by
// those weights at once; all others are compared by each candidate in full.
std::partial_ordering Collation::compareByCandidates(std::string_view a, std::string_view b, std::uint8_t* open) const
{
    const auto [x, y] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    if (x == a.end() || y == b.end())
        return a.size() <=> b.size(); // the same text, or one beginning the other
    const auto cx = static_cast<std::uint8_t>(*x), cy = static_cast<std::uint8_t>(*y);
    // The characters before this one are identical and weigh the same, so a first weight all
    // candidates agree on decides the whole comparison.
    if (const std::int8_t sign = settled_[static_cast<std::size_t>(cx * 256 + cy)])
        return sign < 0 ? std::partial_ordering::less : std::partial_ordering::greater;
    // The texts differ here, so Equal cannot come back; a Tie from the first candidate, or another
    // answer from a later one, leaves the order open.
    const ModelOrder::Result first = candidates_.front().compare(a, b);
    const bool agreed = first != ModelOrder::Result::Tie
                        && std::all_of(candidates_.begin() + 1, candidates_.end(), [&](const ModelOrder& m) { return m.compare(a, b) == first; });
    if (agreed)
        return first == ModelOrder::Result::Less ? std::partial_ordering::less : std::partial_ordering::greater;
    if (open)
        *open = cx;
    return std::partial_ordering::unordered;
}

std::partial_ordering Collation::compare(std::string_view aBytes, std::string_view bBytes, std::uint8_t* open) const
{
    const std::string_view a = text(aBytes), b = text(bBytes);
    if (byteOrder_)
        return a.compare(b) <=> 0;
    if (!candidates_.empty())
        return compareByCandidates(a, b, open);
    // Which outcomes the known facts leave possible, position by position until one cannot be
    // a tie.
    bool less = false, greater = false, tiedSoFar = true;
    std::size_t openAt = std::string_view::npos, firstDifference = std::string_view::npos;
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common && tiedSoFar; ++i) {
        const auto x = static_cast<std::uint8_t>(a[i]), y = static_cast<std::uint8_t>(b[i]);
        if (x == y)
            continue;
        if (firstDifference == std::string_view::npos)
            firstDifference = i;
        // For an unknown pair all three outcomes stay possible and the loop goes on. A known x < y
        // leaves only canLess and ends it; a known tie leaves only canTie and moves to the next
        // character.
        const bool tied = knownTied(x, y), canLess = !tied && !knownLess(y, x), canGreater = !tied && !knownLess(x, y);
        const bool canTie = tied || (canLess && canGreater);
        if (openAt == std::string_view::npos && canLess + canGreater + canTie > 1)
            openAt = i;
        less = less || canLess;
        greater = greater || canGreater;
        tiedSoFar = canTie;
    }
    bool equal = false;
    if (tiedSoFar) {
        // Tied all along, the shorter text comes first, even if tied characters differ in their
        // bytes.
        if (a.size() != b.size()) {
            (a.size() < b.size() ? less : greater) = true;
        } else if (firstDifference == std::string_view::npos) {
            equal = true;
        } else {
            // Tied characters, yet other bytes: what orders them is not known.
            less = greater = true;
            if (openAt == std::string_view::npos)
                openAt = firstDifference;
        }
    }
    if (less + greater + equal == 1)
        return less ? std::partial_ordering::less : greater ? std::partial_ordering::greater : std::partial_ordering::equivalent;
    // openAt is set whenever this is reached: two outcomes come only from a position that left
    // several possible, or from the tied bytes above.
    if (open) {
        const auto x = static_cast<std::uint8_t>(a[openAt]), y = static_cast<std::uint8_t>(b[openAt]);
        *open = places(x) && !places(y) ? y : x;
    }
    return std::partial_ordering::unordered;
}

// Keeps only a pointer to the collation, which must outlive this object; those from
// Collation::of() last until the program ends.
KeyOrder::KeyOrder(const std::vector<Field>& keyFields, const Collation& collation, std::vector<bool> descending)
    : fields_(keyFields), descending_(std::move(descending)), collation_(&collation)
{
    descending_.resize(fields_.size(), false);
    const bool ascending = std::none_of(descending_.begin(), descending_.end(), [](bool d) { return d; });
    hasText_ = std::any_of(fields_.begin(), fields_.end(), [](const Field& f) { return f.type == FieldType::Alpha; });
    byteOrder_ = ascending && (collation.isByteOrder() || !hasText_);
}

// Alpha text ends at its first NUL, in byte order too (as strncmp reads it): what lies behind
// it is no part of the key.
std::string_view KeyOrder::fieldText(std::span<const std::uint8_t> key, std::size_t field) const
{
    const Field& f = fields_[field];
    return text(key.subspan(static_cast<std::size_t>(f.offset), static_cast<std::size_t>(f.size)));
}

std::partial_ordering KeyOrder::compare(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b, Open* open) const
{
    // Compares the spans whole, not field by field, so bytes passed beyond the key would count.
    if (byteOrder_ && !hasText_)
        return std::memcmp(a.data(), b.data(), std::min(a.size(), b.size())) <=> 0;
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        const Field& f = fields_[i];
        const auto at = static_cast<std::size_t>(f.offset), size = static_cast<std::size_t>(f.size);
        std::partial_ordering order = std::partial_ordering::equivalent;
        if (f.type != FieldType::Alpha)
            order = std::memcmp(a.data() + at, b.data() + at, size) <=> 0;
        else if (collation_->isByteOrder())
            order = std::strncmp(reinterpret_cast<const char*>(a.data() + at), reinterpret_cast<const char*>(b.data() + at), size) <=> 0;
        else
            order = collation_->compare(text(a.subspan(at, size)), text(b.subspan(at, size)), open ? &open->character : nullptr);
        if (order == std::partial_ordering::unordered && open)
            open->field = i;
        // An unordered result also differs from 0 and ends the walk, since later fields count only
        // when this one is equal. Turning it round leaves it unordered, while less becomes
        // greater.
        if (order != 0)
            return descending_[i] ? 0 <=> order : order;
    }
    return std::partial_ordering::equivalent;
}

std::optional<std::uint8_t> KeyOrder::unplaceable(std::span<const std::uint8_t> key) const
{
    for (const Field& f : fields_) {
        if (f.type != FieldType::Alpha)
            continue;
        const std::string_view t = text(key.subspan(static_cast<std::size_t>(f.offset), static_cast<std::size_t>(f.size)));
        if (const std::size_t at = collation_->firstUnplaceable(t); at != std::string_view::npos)
            return static_cast<std::uint8_t>(t[at]);
    }
    return std::nullopt;
}

} // namespace orvane::engine
