/*
 * Describes possible sort orders for Latin text by six parameters and turns each choice into
 * character weights that can be compared. family() lists the parameter combinations for an order,
 * and text() and parse() carry a model to and from one line of text. The ModelOrder constructor
 * decodes each byte of the code page to Unicode, classifies it with latinLetter(), gives it a
 * position and ranks the positions into weights. compare() expands both texts into those weights
 * and compares them either character by character or level by level across the text.
 */
#include "engine/format/CollationModel.h"

#include "engine/format/CodePage.h"

#include <algorithm>
#include <map>
#include <stdexcept>

namespace orvane::engine {
namespace {

using Model = CollationModel;

// A letter of the Latin alphabets the Western code pages hold: its base letter (lower case),
// a second letter where it is a ligature (æ, œ, þ, ß), and its case.
struct Letter {
    char base;
    char second; // 0 unless a ligature
    bool upper;
};

std::optional<Letter> latinLetter(char32_t u)
{
    if (u >= 'A' && u <= 'Z')
        return Letter{static_cast<char>(u - 'A' + 'a'), 0, true};
    if (u >= 'a' && u <= 'z')
        return Letter{static_cast<char>(u), 0, false};
    // U+00C0 to U+00FF: upper case, then the same letters in lower case 0x20 above.
    static constexpr std::string_view Latin1 = "aaaaaaAceeeeiiiidnooooo*ouuuuyTs";
    if (u >= 0xC0 && u <= 0xFF && u != 0xD7 && u != 0xF7) {
        const bool upper = u < 0xE0;
        // Both cases share the table: é (0xE9) lies 0x29 above 0xC0, which modulo 0x20 gives entry
        // 9, an e.
        const char c = Latin1[(u - 0xC0) % 0x20];
        // ß and ÿ both fall on the table's last entry and must be taken first: ß lies in the
        // upper-case half though it is lower case, and ÿ would come out as an s.
        if (u == 0xDF)
            return Letter{'s', 's', false};
        if (u == 0xFF)
            return Letter{'y', 0, false};
        // Capitals in the table mark the ligatures Æ and Þ, whose two letters do not fit in one
        // entry.
        if (c == 'A')
            return Letter{'a', 'e', upper};
        if (c == 'T')
            return Letter{'t', 'h', upper};
        return Letter{c, 0, upper};
    }
    switch (u) {
    case 0x152: return Letter{'o', 'e', true};
    case 0x153: return Letter{'o', 'e', false};
    case 0x160: return Letter{'s', 0, true};
    case 0x161: return Letter{'s', 0, false};
    case 0x17D: return Letter{'z', 0, true};
    case 0x17E: return Letter{'z', 0, false};
    case 0x178: return Letter{'y', 0, true};
    case 0x192: return Letter{'f', 0, false};
    default: return std::nullopt;
    }
}

// Expects the UTF-8 of a single character. é is C3 A9: 3 shifted left by 6, with 0x29 below it, is
// 0xE9. Other lengths give U+FFFD, which the constructor takes as undecodable.
char32_t codePoint(const std::string& utf8)
{
    const auto b = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(utf8[i])); };
    if (utf8.size() == 1)
        return b(0);
    if (utf8.size() == 2)
        return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    if (utf8.size() == 3)
        return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    return 0xFFFD;
}

// The letters a language sorts as letters of their own after Z, in its order (upper case).
std::u32string nationalLetters(std::string_view id)
{
    const auto startsWith = [&](std::string_view prefix) {
        // b | 0x20 lowers the ID's letters, so the prefix must be given in lower case.
        return id.size() >= prefix.size()
               && std::equal(prefix.begin(), prefix.end(), id.begin(), [](char a, char b) { return a == (b | 0x20); });
    };
    if (startsWith("nordan"))
        return U"\u00C6\u00D8\u00C5"; // Æ Ø Å
    if (startsWith("swedfin"))
        return U"\u00C5\u00C4\u00D6"; // Å Ä Ö
    return {};
}

bool describedByFamily(std::string_view id, int codePage)
{
    static constexpr int Latin[] = {437, 850, 860, 863, 865, 1252};
    static constexpr std::string_view Other[] = {"czech", "anczech", "ANTURK", "cyrr", "ancyrr", "china"};
    return std::find(std::begin(Latin), std::end(Latin), codePage) != std::end(Latin)
           && std::find(std::begin(Other), std::end(Other), id) == std::end(Other) && id != "ascii";
}

// Enum values index these arrays and lookUp() turns a name back into such a value, so each array
// must keep the order of its enum.
constexpr std::string_view CaseNames[] = {"bytes", "upper-first", "lower-first", "folded"};
constexpr std::string_view AccentNames[] = {"secondary", "after-base", "code-page"};
constexpr std::string_view NationalNames[] = {"as-accents", "after-z"};
constexpr std::string_view SymbolNames[] = {"byte-order", "before-letters"};
constexpr std::string_view ExpansionNames[] = {"off", "on"};
constexpr std::string_view LevelNames[] = {"character", "whole-text"};
// Same order as the cases in parameterValue(), since text() pairs the two by number.
constexpr std::string_view ParameterNames[] = {"case", "accents", "national", "symbols", "expansions", "levels"};

template <std::size_t N>
std::optional<std::uint8_t> lookUp(const std::string_view (&names)[N], std::string_view value)
{
    for (std::size_t i = 0; i < N; ++i)
        if (names[i] == value)
            return static_cast<std::uint8_t>(i);
    return std::nullopt;
}

} // namespace

std::vector<CollationModel> CollationModel::family(std::string_view id, int codePage)
{
    std::vector<CollationModel> models;
    if (!describedByFamily(id, codePage))
        return models;
    // Without national letters both settings would weigh alike, so only one is listed: 96 models,
    // or 192 with them.
    const bool national = !nationalLetters(id).empty();
    for (int c = 0; c < 4; ++c)
        for (int a = 0; a < 3; ++a)
            for (int n = 0; n < (national ? 2 : 1); ++n)
                for (int s = 0; s < 2; ++s)
                    for (int e = 0; e < 2; ++e)
                        for (int l = 0; l < 2; ++l)
                            models.push_back({static_cast<Case>(c), static_cast<Accents>(a), static_cast<National>(n), static_cast<Symbols>(s),
                                              e == 1, static_cast<Levels>(l)});
    return models;
}

std::string_view CollationModel::parameterName(int parameter) { return ParameterNames[parameter]; }

std::string CollationModel::parameterValue(int parameter) const
{
    switch (parameter) {
    case 0: return std::string(CaseNames[static_cast<int>(letterCase)]);
    case 1: return std::string(AccentNames[static_cast<int>(accents)]);
    case 2: return std::string(NationalNames[static_cast<int>(national)]);
    case 3: return std::string(SymbolNames[static_cast<int>(symbols)]);
    case 4: return std::string(ExpansionNames[expansions ? 1 : 0]);
    default: return std::string(LevelNames[static_cast<int>(levels)]);
    }
}

std::string CollationModel::text() const
{
    std::string out;
    for (int p = 0; p < Parameters; ++p)
        out += (p ? " " : "") + std::string(ParameterNames[p]) + "=" + parameterValue(p);
    return out;
}

std::optional<CollationModel> CollationModel::parse(std::string_view text)
{
    CollationModel m;
    int seen = 0;
    while (!text.empty()) {
        // The last item has no space after it; the two min() calls then end both the item and the
        // remaining text at its end.
        const std::size_t end = std::min(text.find(' '), text.size());
        const std::string_view item = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        const std::size_t eq = item.find('=');
        if (eq == std::string_view::npos)
            return std::nullopt;
        const std::string_view name = item.substr(0, eq), value = item.substr(eq + 1);
        std::optional<std::uint8_t> v;
        // A known name with an unknown value fails the assignment and runs on to the last else,
        // which refuses the text.
        if (name == "case" && (v = lookUp(CaseNames, value)))
            m.letterCase = static_cast<Case>(*v);
        else if (name == "accents" && (v = lookUp(AccentNames, value)))
            m.accents = static_cast<Accents>(*v);
        else if (name == "national" && (v = lookUp(NationalNames, value)))
            m.national = static_cast<National>(*v);
        else if (name == "symbols" && (v = lookUp(SymbolNames, value)))
            m.symbols = static_cast<Symbols>(*v);
        else if (name == "expansions" && (v = lookUp(ExpansionNames, value)))
            m.expansions = *v == 1;
        else if (name == "levels" && (v = lookUp(LevelNames, value)))
            m.levels = static_cast<Levels>(*v);
        else
            return std::nullopt;
        ++seen;
    }
    if (seen != Parameters)
        return std::nullopt;
    return m;
}

// Each character gets a place on one line of positions (a number) for its primary weight,
// as the model says: ASCII letters at their own byte or, where case is not primary, at their
// upper-case byte; digits and symbols at their byte or, before the letters, below them all; accented
// letters with their base, just after it or at their own byte. The positions, ranked, are the
// primary weights; equal positions weigh the same.
ModelOrder::ModelOrder(const CollationModel& model, std::string_view orderId, int codePage) : model_(model)
{
    const CodePage page(codePage);
    const std::u32string national = nationalLetters(orderId);
    const bool casePrimary = model.letterCase == Model::Case::Bytes;
    std::array<char32_t, 256> unicode{};
    std::map<char32_t, std::uint8_t> byteOf;
    for (int b = 1; b < 256; ++b) {
        const std::string utf8 = page.toUtf8(std::string(1, static_cast<char>(b)));
        unicode[b] = codePoint(utf8);
        // Undecodable bytes get no entry; where two bytes mean the same character, emplace() keeps
        // the first.
        if (unicode[b] != 0xFFFD)
            byteOf.emplace(unicode[b], static_cast<std::uint8_t>(b));
    }
    // The base passed in is always lower case. Where case is not primary, both e and E stand at
    // 69; otherwise e stands at 101.
    const auto baseAt = [&](char base, bool upper) { return static_cast<double>(casePrimary && !upper ? base : base - 'a' + 'A'); };
    // Where a letter without a base stands: at its own byte, or where case is no primary
    // difference, at the byte of its upper-case form when the code page has one.
    const auto ownPlace = [&](int b, const Letter& l) {
        // In code page 1252 é (0xE9) thus stands at É, 201. Letters outside this range, such as œ,
        // keep their own byte.
        if (!casePrimary && !l.upper && unicode[b] >= 0xE0 && unicode[b] <= 0xFE)
            if (const auto it = byteOf.find(unicode[b] - 0x20); it != byteOf.end())
                return static_cast<double>(it->second);
        return static_cast<double>(b);
    };
    // Bytes tells case apart in the primary weight and Folded ignores it, so both give 0 here;
    // under Folded, a and A then tie.
    const auto tertiary = [&](bool upper) -> std::uint8_t {
        switch (model.letterCase) {
        case Model::Case::UpperFirst: return upper ? 0 : 1;
        case Model::Case::LowerFirst: return upper ? 1 : 0;
        default: return 0;
        }
    };

    struct Placed {
        std::array<double, 2> at{};
        std::uint8_t count = 1;
        std::uint16_t secondary = 0;
        std::uint8_t tertiary = 0;
    };
    std::array<Placed, 256> placed{};
    for (int b = 1; b < 256; ++b) {
        Placed& p = placed[b];
        const char32_t u = unicode[b];
        const std::optional<Letter> letter = u == 0xFFFD ? std::nullopt : latinLetter(u);
        if (!letter) {
            // b - 1000 runs from -999 to -745, below each letter, and keeps the symbols in byte
            // order. Undecodable bytes land here too.
            p.at[0] = model.symbols == Model::Symbols::BeforeLetters ? b - 1000.0 : b;
            continue;
        }
        p.tertiary = tertiary(letter->upper);
        // ÿ is left out, as 0xFF - 0x20 would be ß; ß itself stays as it is.
        const char32_t upperForm = letter->upper || u < 0xE0 || u > 0xFE ? u : u - 0x20;
        if (const std::size_t n = national.find(upperForm); model.national == Model::National::AfterZ && n != std::u32string::npos) {
            // Æ, Ø and Å follow Z (90) at 90.01, 90.02 and 90.03, still before byte 91. Lower case
            // under Bytes follows z (122) the same way.
            p.at[0] = baseAt('z', letter->upper) + 0.01 * static_cast<double>(n + 1);
            continue;
        }
        const bool plain = u < 0x80;
        if (letter->second) {
            if (model.expansions) {
                // æ weighs as a and e. Its own code point as secondary weight keeps it apart from
                // the plain two letters, and æ from Æ as well.
                p.at = {baseAt(letter->base, letter->upper), baseAt(letter->second, letter->upper)};
                p.count = 2;
                p.secondary = static_cast<std::uint16_t>(u);
            } else {
                p.at[0] = ownPlace(b, *letter);
            }
            continue;
        }
        if (plain) {
            p.at[0] = baseAt(letter->base, letter->upper);
            continue;
        }
        switch (model.accents) {
        case Model::Accents::Secondary:
            p.at[0] = baseAt(letter->base, letter->upper);
            // é and É share the secondary weight 0xC9, so only case separates them, while a plain
            // e has 0 and sorts before both at that level.
            p.secondary = static_cast<std::uint16_t>(upperForm);
            break;
        // É adds 201 / 65536, about 0.003, to the 69 of E, far short of F at 70.
        case Model::Accents::AfterBase:
            // Accented forms after their base in the order of their code points, all within
            // the gap to the next letter.
            p.at[0] = baseAt(letter->base, letter->upper) + static_cast<double>(upperForm) / 0x10000;
            break;
        case Model::Accents::CodePage:
            p.at[0] = ownPlace(b, *letter);
            break;
        }
    }
    std::vector<double> positions;
    for (int b = 1; b < 256; ++b)
        for (int i = 0; i < placed[b].count; ++i)
            positions.push_back(placed[b].at[i]);
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    const auto rank = [&](double at) {
        // Each position asked for is in the list, so the search hits it exactly. Positions 65,
        // 65.003 and 66 become 1, 2 and 3, and the at most 510 ranks fit 16 bits.
        return static_cast<std::uint16_t>(1 + (std::lower_bound(positions.begin(), positions.end(), at) - positions.begin()));
    };
    for (int b = 1; b < 256; ++b) {
        Weight& w = weights_[b];
        w.count = placed[b].count;
        // The second letter of a ligature carries no secondary weight, only the case of the whole.
        for (int i = 0; i < w.count; ++i)
            w.element[i] = {rank(placed[b].at[i]), i == 0 ? placed[b].secondary : std::uint16_t{0}, placed[b].tertiary};
    }
}

std::vector<ModelOrder::Element> ModelOrder::elements(std::string_view text) const
{
    std::vector<Element> out;
    out.reserve(text.size() + 2);
    for (const char c : text) {
        const Weight& w = weights_[static_cast<std::uint8_t>(c)];
        out.insert(out.end(), w.element.begin(), w.element.begin() + w.count);
    }
    return out;
}

ModelOrder::Result ModelOrder::compare(std::string_view a, std::string_view b) const
{
    // Equal means the same bytes; different bytes whose weights all agree give Tie, which
    // Collation treats as open.
    if (a == b)
        return Result::Equal;
    const std::vector<Element> x = elements(a), y = elements(b);
    const auto result = [](auto order) { return order < 0 ? Result::Less : order > 0 ? Result::Greater : Result::Tie; };
    const auto byLevel = [&](auto weight) {
        return std::lexicographical_compare_three_way(x.begin(), x.end(), y.begin(), y.end(),
                                                      [&](const Element& p, const Element& q) { return weight(p) <=> weight(q); });
    };
    // The two settings part on éa against eb with accents as secondary: here é against e already
    // decides and gives Greater, while the level-by-level path below first sees a before b and
    // gives Less.
    if (model_.levels == Model::Levels::Character)
        return result(byLevel([](const Element& e) { return std::tuple(e.primary, e.secondary, e.tertiary); }));
    if (const auto o = byLevel([](const Element& e) { return e.primary; }); o != 0)
        return result(o);
    if (const auto o = byLevel([](const Element& e) { return e.secondary; }); o != 0)
        return result(o);
    return result(byLevel([](const Element& e) { return e.tertiary; }));
}

} // namespace orvane::engine
