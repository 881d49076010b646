#pragma once

// Models of how a national sort order may compare text. The engines' orders are not public;
// what is sure of every Latin one is little: A to Z and a to z in alphabetical order, 0 to 9 in
// numeric order. The rest is open and becomes parameters: how case counts, where accented and
// national letters stand, where the symbols go, whether ligatures count as two letters, and
// whether an order compares character by character or letters first and accents and case
// only on a tie (levels). Each choice of parameters is one candidate order; orvane-collate
// keeps the candidates that agree with every sorted file it has seen (CollationTables.inc),
// and the engine places a key only where all of them agree.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::engine {

struct CollationModel {
    enum class Case : std::uint8_t { Bytes, UpperFirst, LowerFirst, Folded };
    enum class Accents : std::uint8_t { Secondary, AfterBase, CodePage };
    enum class National : std::uint8_t { AsAccents, AfterZ };
    enum class Symbols : std::uint8_t { ByteOrder, BeforeLetters };
    enum class Levels : std::uint8_t { Character, WholeText };

    Case letterCase = Case::Bytes;
    Accents accents = Accents::Secondary;
    National national = National::AsAccents;
    Symbols symbols = Symbols::ByteOrder;
    bool expansions = false; // æ as "ae", ß as "ss" …
    Levels levels = Levels::Character;

    friend bool operator==(const CollationModel&, const CollationModel&) = default;

    // Every model of the family for the order `id`: the national letters exist only for the
    // orders of a language that has them. Empty for orders the family does not describe
    // (scripts other than Latin, languages with contracted letters such as Czech "ch").
    static std::vector<CollationModel> family(std::string_view id, int codePage);
    // As "case=upper-first accents=secondary …", and back (nullopt for a text it did not write).
    std::string text() const;
    static std::optional<CollationModel> parse(std::string_view text);
    // One parameter's name and the value it has in this model, by the parameter's number
    // (0 … Parameters-1): for reports of which parameters the evidence settles.
    static constexpr int Parameters = 6;
    static std::string_view parameterName(int parameter);
    std::string parameterValue(int parameter) const;
};

// A model made concrete for one code page: a weight for each of its characters.
class ModelOrder {
public:
    ModelOrder(const CollationModel& model, std::string_view orderId, int codePage);

    enum class Result : std::uint8_t { Less, Equal, Greater, Tie }; // Tie: other bytes, same weights
    // Texts end at their first NUL (callers pass them cut).
    Result compare(std::string_view a, std::string_view b) const;
    // The primary weight of a character's first element: what decides where two texts first
    // differ, unless both weigh the same there.
    std::uint16_t primary(std::uint8_t c) const { return weights_[c].element[0].primary; }
    bool expands(std::uint8_t c) const { return weights_[c].count > 1; }
    const CollationModel& model() const { return model_; }

private:
    struct Element {
        std::uint16_t primary = 0;
        std::uint16_t secondary = 0; // the accent, 0 for none
        std::uint8_t tertiary = 0;   // the case, where case is a level of its own
    };
    struct Weight {
        std::array<Element, 2> element;
        std::uint8_t count = 1;
    };
    std::vector<Element> elements(std::string_view text) const;

    CollationModel model_;
    std::array<Weight, 256> weights_{};
};

} // namespace orvane::engine
