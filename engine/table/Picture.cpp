/*
 * Turns a picture pattern into a tree of nodes and decides whether a whole text fits it. The
 * constructor decodes the pattern to code points and hands them to a recursive-descent parser,
 * whose two reading methods call each other and share one reading position. matches() decodes the
 * text as well and sends a set of positions through the tree with the two step() functions, which
 * also call each other. Position i in such a set means that the first i characters are used up.
 * Pattern errors surface while parsing, so matching reports none.
 */
#include "engine/table/Picture.h"

#include <clocale>
#include <cwctype>
#include <locale.h>

namespace orvane::engine {

struct Picture::Node {
    enum class Kind { Digit, Letter, UpperLetter, LowerLetter, Any, UpperAny, Literal, Optional, Group, Repeat };
    Kind kind{};
    char32_t literal = 0;
    int count = -1;                                // Repeat: times, -1 for any number
    std::vector<std::vector<Node>> alternatives;   // Optional, Group; Repeat: its one node
};

namespace {

using Node = Picture::Node;
using Kind = Node::Kind;
using Positions = std::vector<bool>;

// The lead byte tells how many bytes follow, and 0x3F >> extra keeps its payload bits: C3 BC has
// extra 1, so 3 << 6 | 0x3C gives U+00FC. A sequence cut off at the end of the text is built from
// the bytes that are there.
std::u32string decode(std::string_view utf8)
{
    std::u32string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        const int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
        char32_t cp = extra == 0 ? c : c & (0x3F >> extra);
        for (int k = 1; k <= extra && i + static_cast<std::size_t>(k) < utf8.size(); ++k)
            cp = cp << 6 | (static_cast<unsigned char>(utf8[i + static_cast<std::size_t>(k)]) & 0x3F);
        out.push_back(cp);
        i += static_cast<std::size_t>(extra) + 1;
    }
    return out;
}

// Letters and their case beyond ASCII, from the C library's Unicode tables, without touching
// the program's locale.
locale_t unicode()
{
    // Created on first use and kept for the life of the process. When the C library cannot supply
    // the locale this is null, and the three tests below fall back to ASCII rules.
    static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    return loc;
}
bool isLetter(char32_t c)
{
    return unicode() ? iswalpha_l(static_cast<wint_t>(c), unicode()) != 0 : (c < 0x80 && std::iswalpha(static_cast<wint_t>(c)));
}
// True for whatever upper-casing leaves unchanged, so digits and punctuation count too. That is
// how ! accepts them, while & asks isLetter() as well.
bool isUpper(char32_t c)
{
    return unicode() ? towupper_l(static_cast<wint_t>(c), unicode()) == static_cast<wint_t>(c) : !(c >= 'a' && c <= 'z');
}
bool isLower(char32_t c)
{
    return unicode() ? towlower_l(static_cast<wint_t>(c), unicode()) == static_cast<wint_t>(c) : !(c >= 'A' && c <= 'Z');
}

Node leaf(Kind kind, char32_t literal = 0)
{
    Node node;
    node.kind = kind;
    node.literal = literal;
    return node;
}

Node nested(Kind kind, std::vector<std::vector<Node>> alternatives, int count = -1)
{
    Node node;
    node.kind = kind;
    node.count = count;
    node.alternatives = std::move(alternatives);
    return node;
}

class Parser {
public:
    explicit Parser(std::u32string text) : text_(std::move(text)) {}

    // Alternatives separated by commas, up to `close` (0: the end).
    std::vector<std::vector<Node>> alternatives(char32_t close)
    {
        // Begins with one empty sequence, so an empty pattern fits just the empty text, and "a,"
        // fits either a or nothing.
        std::vector<std::vector<Node>> result(1);
        while (true) {
            if (at_ == text_.size()) {
                if (close != 0)
                    fail(std::string("fehlendes ") + static_cast<char>(close));
                return result;
            }
            const char32_t c = text_[at_];
            if (c == close) {
                ++at_;
                return result;
            }
            if (c == ',') {
                ++at_;
                result.emplace_back();
                continue;
            }
            // The awaited closer was handled above, so this one belongs to no open bracket, as the
            // ] in "{a]".
            if (c == ']' || c == '}')
                fail(std::string("überzähliges ") + static_cast<char>(c));
            result.back().push_back(node());
        }
    }

private:
    [[noreturn]] void fail(const std::string& what) const { throw std::invalid_argument("Schablone: " + what); }

    // Reads one node and needs at least one character left, which both callers check beforehand.
    Node node()
    {
        const char32_t c = text_[at_++];
        switch (c) {
        case '#': return leaf(Kind::Digit);
        case '?': return leaf(Kind::Letter);
        case '&': return leaf(Kind::UpperLetter);
        case '~': return leaf(Kind::LowerLetter);
        case '@': return leaf(Kind::Any);
        case '!': return leaf(Kind::UpperAny);
        case ';':
            if (at_ == text_.size())
                fail("; am Ende");
            return leaf(Kind::Literal, text_[at_++]);
        case '[': return nested(Kind::Optional, alternatives(']'));
        case '{': return nested(Kind::Group, alternatives('}'));
        case '*': {
            int count = -1;
            // Digits right after * belong to the count, so a digit to be repeated needs the
            // escape: "*3;5" stops counting at the semicolon and repeats the literal 5 three
            // times.
            while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
                count = (count < 0 ? 0 : count) * 10 + static_cast<int>(text_[at_++] - '0');
                // Tested after each digit, so count cannot overflow an int. The limit also bounds
                // the rounds a counted repeat costs in step().
                if (count > 1000)
                    fail("zu viele Wiederholungen");
            }
            if (at_ == text_.size() || text_[at_] == ',' || text_[at_] == ']' || text_[at_] == '}')
                fail("* ohne etwas, das sich wiederholt");
            return nested(Kind::Repeat, {{node()}}, count);
        }
        default: return leaf(Kind::Literal, c);
        }
    }

    std::u32string text_;
    std::size_t at_ = 0;
};

bool fits(const Node& node, char32_t c)
{
    switch (node.kind) {
    case Kind::Digit: return c >= '0' && c <= '9';
    case Kind::Letter: return isLetter(c);
    case Kind::UpperLetter: return isLetter(c) && isUpper(c);
    case Kind::LowerLetter: return isLetter(c) && isLower(c);
    case Kind::Any: return true;
    case Kind::UpperAny: return isUpper(c);
    case Kind::Literal: return c == node.literal;
    default: return false;
    }
}

Positions step(const std::vector<std::vector<Node>>& alternatives, const Positions& from, const std::u32string& text);

// Where the text can stand after `node`, from any of the positions `from`. Sets of positions
// instead of backtracking keep the work polynomial whatever the nesting.
Positions step(const Node& node, const Positions& from, const std::u32string& text)
{
    Positions to(from.size(), false);
    switch (node.kind) {
    case Kind::Optional: {
        to = step(node.alternatives, from, text);
        for (std::size_t i = 0; i < from.size(); ++i)
            to[i] = to[i] || from[i];
        return to;
    }
    case Kind::Group: return step(node.alternatives, from, text);
    case Kind::Repeat: {
        if (node.count >= 0) {
            Positions at = from;
            for (int k = 0; k < node.count; ++k)
                at = step(node.alternatives, at, text);
            return at;
        }
        to = from;
        // Runs until a round adds no new position. This ends even when the repeated part can match
        // nothing, as in "*[a]", because the set can grow at most once per position.
        for (Positions frontier = from;;) {
            const Positions next = step(node.alternatives, frontier, text);
            bool grew = false;
            for (std::size_t i = 0; i < next.size(); ++i)
                if (next[i] && !to[i])
                    to[i] = grew = true;
            if (!grew)
                return to;
            frontier = next;
        }
    }
    default:
        // A leaf uses up one character. The sets are one longer than the text, so stopping before
        // the last position keeps text[i] in range.
        for (std::size_t i = 0; i + 1 < from.size(); ++i)
            if (from[i] && fits(node, text[i]))
                to[i + 1] = true;
        return to;
    }
}

Positions step(const std::vector<std::vector<Node>>& alternatives, const Positions& from, const std::u32string& text)
{
    Positions to(from.size(), false);
    for (const auto& sequence : alternatives) {
        // Each alternative starts from the same positions, and the results are united, so the
        // order of alternatives does not matter.
        Positions at = from;
        for (const Node& node : sequence)
            at = step(node, at, text);
        for (std::size_t i = 0; i < at.size(); ++i)
            to[i] = to[i] || at[i];
    }
    return to;
}

} // namespace

Picture::Picture(std::string_view pattern) : alternatives_(Parser(decode(pattern)).alternatives(0)) {}
// The destructor and the moves are defined here because the header declares Node without its
// definition, which the vectors need to destroy their elements.
Picture::~Picture() = default;
Picture::Picture(Picture&&) noexcept = default;
Picture& Picture::operator=(Picture&&) noexcept = default;

// For "#[#]" and "42" the set goes from {0} to {1} after the first digit and to {1, 2} after the
// optional one. The last position is in it, so the whole text fits.
bool Picture::matches(std::string_view text) const
{
    const std::u32string chars = decode(text);
    Positions start(chars.size() + 1, false);
    start[0] = true;
    return step(alternatives_, start, chars).back();
}

} // namespace orvane::engine
