/*
 * Turns the stored key order of real tables and indexes into statements about how a sort order
 * ranks characters. scan() collects the key sequences, and learn(), judgeModels() and check() then
 * work on pointers to them, so the sequences must outlive those calls. All three walk over
 * adjacent keys and take the stored order as the truth. learn() derives relations between single
 * characters, judgeModels() tests complete candidate models, and check() counts how well a
 * finished collation fits. learn() and check() use only pairs that an Alpha field decides, while
 * judgeModels() weighs whole keys.
 */
#include "tools/collate/Evidence.h"

#include "engine/EngineError.h"
#include "engine/format/CodePage.h"
#include "engine/format/Format.h"
#include "engine/table/Table.h"

#include <algorithm>
#include <cstring>
#include <cctype>
#include <fstream>
#include <map>
#include <optional>
#include <string_view>
#include <tuple>

namespace orvane::collate {
namespace {

namespace fs = std::filesystem;
using engine::Collation;
using Relation = Collation::Relation;

std::string lower(std::string s)
{
    // The parameter is unsigned char because std::tolower is undefined for negative values, which
    // bytes above 0x7F become where char is signed.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// .Xnn (single field) and .XGn (composite or case-insensitive) are the sorted secondary indexes.
bool isSortedIndexName(const std::string& extension)
{
    // Expects the extension in lower case and with its dot: ".x05" and ".xg0" pass, ".px" fails on
    // its length.
    return extension.size() == 4 && extension[1] == 'x' && std::isalnum(static_cast<unsigned char>(extension[2]))
           && std::isalnum(static_cast<unsigned char>(extension[3]));
}

// A descending v7 index says so in its header; its keys run the other way.
bool descending(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    // The flag byte 0x55 is the last one in the buffer. The buffer starts zeroed, so a file too
    // short to reach that byte counts as ascending.
    char header[0x56] = {};
    in.read(header, sizeof header);
    return (static_cast<std::uint8_t>(header[0x55]) & 0x10) != 0;
}

// Gives nullopt for a file that can be read but proves nothing: no key, fewer than two records and
// so no adjacent pair, a descending index, or a key without an Alpha field. Engine errors pass
// through to scan().
std::optional<KeySequence> read(const fs::path& file, bool index)
{
    const std::unique_ptr<engine::Table> table = engine::Table::open(file);
    const engine::TableHeader& h = table->header();
    if (h.keyFields == 0 || table->recordCount() < 2 || (index && descending(file)))
        return std::nullopt;
    KeySequence s{file, Collation::idOf(h), table->codePage(), {h.fields.begin(), h.fields.begin() + h.keyFields}, {}};
    if (std::none_of(s.keyFields.begin(), s.keyFields.end(), [](const engine::Field& f) { return f.type == engine::FieldType::Alpha; }))
        return std::nullopt;
    // Held until the function returns, and the count is read again under it, so that the loop does
    // not rely on the count tested above.
    const auto hold = table->snapshot();
    // The key fields are the first fields of the record, so their sizes add up to the length of
    // the key: an Alpha field of 10 and a field of 4 bytes make the first 14 bytes. Field offsets
    // therefore hold in the cut key as they do in the record.
    int keySize = 0;
    for (const engine::Field& f : s.keyFields)
        keySize += f.size;
    const std::int64_t records = table->recordCount();
    for (std::int64_t i = 0; i < records; ++i) {
        const engine::Record record = table->record(i);
        const std::vector<std::uint8_t>& bytes = record.bytes();
        s.keys.emplace_back(bytes.begin(), bytes.begin() + keySize);
    }
    return s;
}

// Cuts the field at its first zero byte, so "AB" in a field of 5 gives two characters; a text that
// fills the field has no zero and is kept whole. The view points into the key and is valid only as
// long as the key is.
std::string_view text(const std::vector<std::uint8_t>& key, const engine::Field& f)
{
    const std::string_view field(reinterpret_cast<const char*>(key.data()) + f.offset, static_cast<std::size_t>(f.size));
    return field.substr(0, field.find('\0'));
}

// The Alpha texts where two adjacent keys first differ; nullopt when a field of another type
// decides between them.
std::optional<std::pair<std::string_view, std::string_view>> decidingTexts(const KeySequence& s, std::size_t i)
{
    for (const engine::Field& f : s.keyFields) {
        const auto begin = s.keys[i].begin() + f.offset;
        if (std::equal(begin, begin + f.size, s.keys[i + 1].begin() + f.offset))
            continue;
        // Later fields must not be looked at once one differs: with keys ("Ab", 3) and ("Ac", 1)
        // the text decides, with ("Ab", 3) and ("Ab", 5) the number does, which says nothing about
        // characters.
        if (f.type != engine::FieldType::Alpha)
            return std::nullopt;
        return std::pair{text(s.keys[i], f), text(s.keys[i + 1], f)};
    }
    return std::nullopt;
}

// The facts without those the others imply.
std::vector<Collation::Fact> reduced(const std::string& order, std::vector<Collation::Fact> facts)
{
    // Runs from the back so that an erased fact does not shift those still to be tested. Each fact
    // is tested against the ones still kept, so two facts that imply each other are not both
    // dropped. With a < b, a < c and b < c, the middle one goes once the other two prove it.
    for (std::size_t i = facts.size(); i-- > 0;) {
        std::vector<Collation::Fact> others = facts;
        others.erase(others.begin() + static_cast<std::ptrdiff_t>(i));
        const Collation without(order, others);
        const Collation::Fact f = facts[i];
        if (f.relation == Relation::Less ? without.knownLess(f.low, f.high) : without.knownTied(f.low, f.high))
            facts = std::move(others);
    }
    return facts;
}

} // namespace

std::vector<KeySequence> scan(const fs::path& folder, std::vector<std::string>& skipped)
{
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    // Directory iteration has no fixed order. Sorting makes the result repeatable and settles
    // which of several files with the same keys is kept.
    std::sort(files.begin(), files.end());
    std::vector<KeySequence> sequences;
    std::set<std::pair<std::string, std::vector<std::vector<std::uint8_t>>>> known;
    for (const fs::path& file : files) {
        const std::string extension = lower(file.extension().string());
        const bool index = isSortedIndexName(extension);
        if (extension != ".db" && !index)
            continue;
        try {
            std::optional<KeySequence> s = read(file, index);
            // The set takes its own copy of the order ID and keys before the sequence is moved
            // away, so the two steps cannot be swapped. The same keys under another sort order
            // count as new evidence.
            if (s && known.emplace(s->order, s->keys).second)
                sequences.push_back(std::move(*s));
        } catch (const engine::EngineError& e) {
            // An engine error costs only this one file. Errors from walking the folder are not
            // caught here and end the scan.
            skipped.push_back(e.what());
        }
    }
    return sequences;
}

Learned learn(const std::string& order, const std::vector<const KeySequence*>& sequences)
{
    Learned learned;
    std::vector<Collation::Fact> before; // the first characters that differ, in the order the keys put them
    // A tie found in one pass makes the characters after it the first that differ in the next.
    for (bool grew = true; grew;) {
        const std::size_t known = before.size();
        // Fixed for the whole pass: facts found during it take effect only in the next one. The
        // loop ends because each further pass needs a new fact, and there are only finitely many
        // pairs of bytes.
        const Collation sofar(order, before);
        // Every pass goes over all pairs again, so the count starts anew and the last pass, which
        // knows all facts, decides it.
        learned.prefixConflicts = 0;
        for (const KeySequence* s : sequences) {
            for (std::size_t i = 0; i + 1 < s->keys.size(); ++i) {
                const auto texts = decidingTexts(*s, i);
                if (!texts)
                    continue;
                const auto [a, b] = *texts;
                learned.seen.insert(a.begin(), a.end());
                learned.seen.insert(b.begin(), b.end());
                // Skips characters known to be tied. If "a1" stands before "A2" and elsewhere "A3"
                // before "a4", the first pass learns a < A and A < a, which is a tie; the next
                // pass gets past the letters and learns 1 < 2 and 3 < 4.
                const auto differ = std::mismatch(a.begin(), a.end(), b.begin(), b.end(), [&](char x, char y) {
                    return sofar.knownTied(static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y));
                });
                if (differ.first == a.end() || differ.second == b.end()) {
                    // One text has run out, so no pair of characters is left to learn from. "A"
                    // before "AB" is the expected order; "AB" before "A" adds one to the count.
                    learned.prefixConflicts += differ.second == b.end() && differ.first != a.end();
                    continue;
                }
                const Collation::Fact f{static_cast<std::uint8_t>(*differ.first), Relation::Less, static_cast<std::uint8_t>(*differ.second)};
                if (std::find(before.begin(), before.end(), f) == before.end())
                    before.push_back(f);
            }
        }
        grew = before.size() != known;
    }

    // Pairs seen in both directions become one Equal fact with the lower byte first: a < A and A <
    // a both turn into 0x41 = 0x61. Sorting then brings the copies together, as std::unique
    // removes only neighbours.
    const Collation all(order, before);
    std::vector<Collation::Fact> stated;
    for (const Collation::Fact& f : before)
        stated.push_back(all.knownTied(f.low, f.high) ? Collation::Fact{std::min(f.low, f.high), Relation::Equal, std::max(f.low, f.high)} : f);
    std::sort(stated.begin(), stated.end(), [](const Collation::Fact& p, const Collation::Fact& q) {
        return std::tie(p.low, p.high, p.relation) < std::tie(q.low, q.high, q.relation);
    });
    stated.erase(std::unique(stated.begin(), stated.end()), stated.end());
    learned.facts = reduced(order, stated);
    return learned;
}

std::vector<ModelVerdict> judgeModels(const std::string& order, int codePage, const std::vector<const KeySequence*>& sequences)
{
    std::vector<ModelVerdict> verdicts;
    for (const engine::CollationModel& model : engine::CollationModel::family(order, codePage)) {
        const engine::ModelOrder weights(model, order, codePage);
        ModelVerdict v{model, 0, {}};
        for (const KeySequence* s : sequences) {
            for (std::size_t i = 0; i + 1 < s->keys.size(); ++i) {
                // Stays false if no field tells the keys apart, so such a pair counts against the
                // model.
                bool inOrder = false;
                for (const engine::Field& f : s->keyFields) {
                    const auto begin = s->keys[i].begin() + f.offset;
                    // Hides the order ID of the same name inside this loop; it is negative when
                    // the first key sorts first.
                    int order = 0;
                    if (f.type == engine::FieldType::Alpha) {
                        const engine::ModelOrder::Result r = weights.compare(text(s->keys[i], f), text(s->keys[i + 1], f));
                        order = r == engine::ModelOrder::Result::Less ? -1 : r == engine::ModelOrder::Result::Greater ? 1 : 0;
                    } else {
                        // Other field types are compared as raw bytes, which relies on their
                        // stored form sorting bytewise.
                        order = std::memcmp(&*begin, s->keys[i + 1].data() + f.offset, static_cast<std::size_t>(f.size));
                    }
                    if (order != 0) {
                        inOrder = order < 0;
                        break;
                    }
                }
                if (inOrder)
                    continue;
                // Only the first contradiction builds a text; later ones are just counted.
                if (v.contradictions++ == 0) {
                    // The search result is used unchecked because read() keeps only sequences with
                    // an Alpha key field. The quoted field is the first Alpha one, which need not
                    // be the field that decided.
                    const engine::Field& f = *std::find_if(s->keyFields.begin(), s->keyFields.end(),
                                                           [](const engine::Field& k) { return k.type == engine::FieldType::Alpha; });
                    const engine::CodePage page(codePage);
                    v.firstContradiction = s->file.filename().string() + ": \"" + page.toUtf8(text(s->keys[i], f)) + "\" before \""
                                           + page.toUtf8(text(s->keys[i + 1], f)) + "\"";
                }
            }
        }
        verdicts.push_back(std::move(v));
    }
    return verdicts;
}

Verdicts check(const Collation& collation, const std::vector<const KeySequence*>& sequences)
{
    Verdicts v;
    for (const KeySequence* s : sequences) {
        const engine::KeyOrder keys(s->keyFields, collation);
        for (std::size_t i = 0; i + 1 < s->keys.size(); ++i) {
            // Skipped before counting, so pairs is the sum of ordered, failed and open.
            if (!decidingTexts(*s, i))
                continue;
            ++v.pairs;
            const std::partial_ordering order = keys.compare(s->keys[i], s->keys[i + 1]);
            // Must be tested first: an unordered result is not greater than 0 and would otherwise
            // fall through to the last branch.
            if (order == std::partial_ordering::unordered)
                ++v.open;
            else if (order > 0)
                ++v.failed;
            else
                ++v.ordered;
        }
    }
    return v;
}

} // namespace orvane::collate
