// The collation of Alpha keys: byte order for ascii; for the Latin orders what every candidate
// model that fits the evidence says, open where they disagree; for others the learned facts,
// open where they say nothing.

#include "engine/format/Collation.h"

#include <gtest/gtest.h>

using namespace orvane::engine;

namespace {

TableHeader header(int sortOrder, std::string id, int codePage = 1252)
{
    TableHeader h;
    h.sortOrder = sortOrder;
    h.sortOrderId = std::move(id);
    h.codePage = codePage;
    return h;
}

const Collation& learned(const char* id, int codePage = 1252) { return Collation::of(header(1, id, codePage)); }

constexpr auto Less = std::partial_ordering::less;
constexpr auto Greater = std::partial_ordering::greater;
constexpr auto Same = std::partial_ordering::equivalent;
constexpr auto Open = std::partial_ordering::unordered;

} // namespace

TEST(Collation, OrderIsNamedByTheIdOrElseTheByte)
{
    EXPECT_EQ(Collation::idOf(header(0x4C, "DBWINUS0")), "DBWINUS0");
    EXPECT_EQ(Collation::idOf(header(0, "")), "ascii"); // a 3.x table
    EXPECT_EQ(Collation::idOf(header(0xB7, "")), "0xB7");
    EXPECT_TRUE(Collation::of(header(0, "")).isByteOrder());
    EXPECT_FALSE(learned("DBWINUS0").isByteOrder());
    EXPECT_TRUE(Collation::of(header(0xB7, "")).facts().empty());
}

TEST(Collation, ComparesAsTheFactsSay)
{
    // Facts of our own: a and A tied, A before B, B before C; D in no relation.
    using R = Collation::Relation;
    const Collation::Fact facts[] = {{'A', R::Equal, 'a'}, {'A', R::Less, 'B'}, {'B', R::Less, 'C'}};
    const Collation own("own", facts);
    const Collation& ascii = Collation::of(header(0, "ascii"));
    const Collation& windows = learned("DBWINUS0");
    const Collation& nordic = learned("nordan40", 865);
    ASSERT_FALSE(windows.candidates().empty());
    ASSERT_FALSE(nordic.candidates().empty());
    const struct {
        const Collation& collation;
        std::string a, b;
        std::partial_ordering order;
        char open; // the character named when the order is open
    } cases[] = {
        {ascii, "a", "B", Greater, 0},
        {ascii, "AB", std::string("AB\0\0", 4), Same, 0}, // the text ends at the first NUL
        {own, "AC", "BA", Less, 0},
        {own, "A", "C", Less, 0},             // by way of B
        {own, "aC", "AB", Greater, 0},        // tied a and A leave it to the next character
        {own, "aB", "AB", Open, 'a'},         // tied throughout, yet other bytes: a lower level decides
        {own, "AB", "ABC", Less, 0},          // a text before every longer text that starts with it
        {own, "D", "D", Same, 0},
        {own, "AD", "BD", Less, 0},           // D never decides here
        {own, "DA", "AD", Open, 'D'},
        {own, "AB", "AD", Open, 'D'},         // the character without a place is named, whichever text holds it
        // Under candidate models: the alphabet and the digits are sure in every one, and so is
        // whatever all models that fit the evidence agree on.
        {windows, "CB1", "KB1", Less, 0},
        {windows, "IB1", "JB1", Less, 0},     // no table ordered I against J; every model does
        {windows, "1AB", "ACB", Less, 0},     // digits before letters, whether symbols go by bytes or first
        {windows, "--", "AB", Less, 0},
        {windows, "Muller", "M\xFCller", Less, 0}, // ü after u, wherever accents go
        {windows, "M\xFCller", "Mvx", Open, '\xFC'}, // with u, or at its byte after all letters
        {windows, "a", "B", Open, 'a'},       // case as bytes, or as a level below the letters
        {windows, "abc", "ABC", Open, 'a'},   // the same letters, case only: some models tie them
        {windows, "AB", "AB[", Less, 0},
        {windows, "A[", "AB", Open, 'A' + 26}, // [ after Z in bytes, or before every letter
        {nordic, "WYCLF", "\x8FPNED", Less, 0}, // Å (0x8F in code page 865) after W, as the tables show
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.collation.id() + ": " + c.a + " vs " + c.b);
        std::uint8_t open = 0;
        EXPECT_EQ(c.collation.compare(c.a, c.b, &open), c.order);
        EXPECT_EQ(open, static_cast<std::uint8_t>(c.open));
        // The other way round, the order is reversed.
        const std::partial_ordering back = c.collation.compare(c.b, c.a);
        EXPECT_TRUE(c.order == Open ? back == Open : c.order == Less ? back == Greater : c.order == Greater ? back == Less : back == Same);
    }
}

TEST(Collation, CharactersWithoutFactsHaveNoPlace)
{
    using R = Collation::Relation;
    const Collation::Fact facts[] = {{'A', R::Less, 'B'}};
    const Collation own("own", facts);
    EXPECT_EQ(own.firstUnplaceable("ABBA"), std::string_view::npos);
    EXPECT_EQ(own.firstUnplaceable("ABa"), 2u);
    EXPECT_EQ(own.firstUnplaceable(std::string_view("A\0a", 3)), std::string_view::npos); // past the end of the text
    EXPECT_EQ(Collation::of(header(0, "ascii")).firstUnplaceable("\xFF"), std::string_view::npos);
    // Under models every character has a weight: where it stands is decided pair by pair.
    EXPECT_EQ(learned("DBWINUS0").firstUnplaceable("ABa\xC4"), std::string_view::npos);
    // Orders the models do not describe keep their facts: Cyrillic, and Czech with its "ch".
    EXPECT_TRUE(CollationModel::family("cyrr", 866).empty());
    EXPECT_TRUE(CollationModel::family("czech", 852).empty());
    EXPECT_TRUE(Collation::of(header(0xC0, "cyrr", 866)).candidates().empty());
}

TEST(Collation, KeysCompareFieldByField)
{
    // Code (A3), then a Long: text by the collation, the number by its bytes.
    const std::vector<Field> fields = {{"Code", FieldType::Alpha, 3, 3, 0}, {"Nr", FieldType::Long, 4, 4, 3}};
    const KeyOrder keys(fields, learned("DBWINUS0"));
    EXPECT_FALSE(keys.isByteOrder());
    using Key = std::vector<std::uint8_t>;
    const Key ab1{'A', 'B', 0, 0x80, 0, 0, 1}, ab2{'A', 'B', 0, 0x80, 0, 0, 2}, b1{'B', 0, 0, 0x80, 0, 0, 1};
    const Key lower{'a', 0, 0, 0x80, 0, 0, 1}, digit{'1', 0, 0, 0x80, 0, 0, 1};
    EXPECT_EQ(keys.compare(ab1, ab2), Less);
    EXPECT_EQ(keys.compare(ab2, b1), Less);
    EXPECT_EQ(keys.compare(ab1, ab1), Same);
    EXPECT_EQ(keys.compare(digit, b1), Less);
    KeyOrder::Open open;
    EXPECT_EQ(keys.compare(ab1, lower, &open), Open);
    EXPECT_EQ(open.character, 'A');
    EXPECT_EQ(open.field, 0u);
    EXPECT_EQ(keys.fieldText(lower, 0), "a");
    // Without an Alpha key field every order is byte order.
    EXPECT_TRUE(KeyOrder({fields[1]}, learned("DBWINUS0")).isByteOrder());
}

// The models themselves: each parameter changes the order where it should, and a model reads
// back from its text.
TEST(Collation, ModelsOrderAsTheirParametersSay)
{
    using M = CollationModel;
    const auto model = [](M::Case c, M::Accents a, M::Symbols s, bool expansions, M::Levels l, M::National n = M::National::AsAccents) {
        M m;
        m.letterCase = c;
        m.accents = a;
        m.symbols = s;
        m.expansions = expansions;
        m.levels = l;
        m.national = n;
        return m;
    };
    using C = M::Case;
    using A = M::Accents;
    using S = M::Symbols;
    using L = M::Levels;
    using Res = ModelOrder::Result;
    const M base = model(C::UpperFirst, A::Secondary, S::ByteOrder, false, L::WholeText);
    const struct {
        M model;
        const char* id;
        int codePage;
        std::string a, b;
        Res result;
    } cases[] = {
        {base, "DBWINUS0", 1252, "Ab", "aa", Res::Greater},                                            // letters first, case on a tie
        {model(C::UpperFirst, A::Secondary, S::ByteOrder, false, L::Character), "DBWINUS0", 1252, "Ab", "aa", Res::Less}, // case at once
        {model(C::LowerFirst, A::Secondary, S::ByteOrder, false, L::Character), "DBWINUS0", 1252, "Ab", "aa", Res::Greater},
        {model(C::Bytes, A::Secondary, S::ByteOrder, false, L::Character), "DBWINUS0", 1252, "a", "B", Res::Greater},
        {model(C::Folded, A::Secondary, S::ByteOrder, false, L::WholeText), "DBWINUS0", 1252, "abc", "ABC", Res::Tie},
        {base, "DBWINUS0", 1252, "\xE9t\xE9", "etz", Res::Less},                                     // é with e, the accent on a tie
        {model(C::UpperFirst, A::CodePage, S::ByteOrder, false, L::WholeText), "DBWINUS0", 1252, "\xE9", "z", Res::Greater},
        {model(C::UpperFirst, A::AfterBase, S::ByteOrder, false, L::WholeText), "DBWINUS0", 1252, "\xE9" "a", "eb", Res::Greater},
        {base, "DBWINUS0", 1252, "[", "A", Res::Greater},
        {model(C::UpperFirst, A::Secondary, S::BeforeLetters, false, L::WholeText), "DBWINUS0", 1252, "[", "0", Res::Greater},
        {model(C::UpperFirst, A::Secondary, S::BeforeLetters, false, L::WholeText), "DBWINUS0", 1252, "[", "A", Res::Less},
        {model(C::UpperFirst, A::Secondary, S::ByteOrder, true, L::WholeText), "DBWINUS0", 1252, "Stra\xDF" "e", "Strasse", Res::Greater},
        {model(C::UpperFirst, A::Secondary, S::ByteOrder, true, L::WholeText), "DBWINUS0", 1252, "Stra\xDF" "e", "Strast", Res::Less},
        {base, "nordan40", 865, "\x92", "Z", Res::Greater},                                          // Æ without expansions at its byte
        {model(C::UpperFirst, A::Secondary, S::ByteOrder, false, L::WholeText, M::National::AfterZ), "nordan40", 865, "\x8F", "\x9D", Res::Greater}, // Å after Ø
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model.text() + ": " + c.a + " vs " + c.b);
        const ModelOrder order(c.model, c.id, c.codePage);
        EXPECT_EQ(order.compare(c.a, c.b), c.result);
        EXPECT_EQ(CollationModel::parse(c.model.text()), std::optional<M>(c.model));
    }
    EXPECT_EQ(CollationModel::parse("case=bytes"), std::nullopt);
    EXPECT_EQ(CollationModel::parse("case=sideways accents=secondary national=as-accents symbols=byte-order expansions=off levels=character"),
              std::nullopt);
    EXPECT_EQ(CollationModel::family("DBWINUS0", 1252).size(), 96u);
    EXPECT_EQ(CollationModel::family("nordan40", 865).size(), 192u);
}

// Alpha text ends at its first NUL, whatever lies behind it and in every order: ascii compares
// such keys as the others do, and both find them equal.
TEST(Collation, TextAfterTheNulIsNoPartOfAKey)
{
    const std::vector<Field> fields = {{"Code", FieldType::Alpha, 4, 4, 0}};
    const std::vector<std::uint8_t> garbage{'A', 'B', 0, 'x'}, clean{'A', 'B', 0, 0}, longer{'A', 'B', 'C', 0};
    for (const Collation* order : {&Collation::of(header(0, "ascii")), &learned("DBWINUS0")}) {
        const KeyOrder keys(fields, *order);
        EXPECT_EQ(keys.compare(garbage, clean), Same) << order->id();
        EXPECT_EQ(keys.compare(clean, garbage), Same) << order->id();
        EXPECT_EQ(keys.compare(garbage, longer), Less) << order->id();
    }
}
