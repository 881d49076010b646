// The collation of Alpha keys: byte order for ascii, and for the other orders what the learned
// facts say, open where they say nothing.

#include "engine/format/Collation.h"

#include <gtest/gtest.h>

using namespace orvane::engine;

namespace {

TableHeader header(int sortOrder, std::string id)
{
    TableHeader h;
    h.sortOrder = sortOrder;
    h.sortOrderId = std::move(id);
    return h;
}

const Collation& learned(const char* id) { return Collation::of(header(1, id)); }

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
    const Collation& nordic = learned("nordan40");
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
        {windows, "CB1", "KB1", Less, 0},     // C < K through the letters in between
        {windows, "KB1", "KB3", Less, 0},
        {windows, "--", "AB", Less, 0},
        {windows, "IB1", "JB1", Open, 'I'},   // the tables never ordered I against J
        {windows, "1AB", "ACB", Open, '1'},   // nor digits against letters
        {nordic, "WYCLF", "\x8FPNED", Less, 0}, // Å (0x8F in code page 865) after W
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
    const Collation& windows = learned("DBWINUS0");
    EXPECT_EQ(windows.firstUnplaceable("ABC-09"), std::string_view::npos);
    EXPECT_EQ(windows.firstUnplaceable("ABa"), 2u);         // lower case: no DBWINUS0 table had any in its key
    EXPECT_EQ(windows.firstUnplaceable("A\xC4"), 1u);       // Ä
    EXPECT_EQ(windows.firstUnplaceable(std::string_view("A\0a", 3)), std::string_view::npos); // past the end of the text
    EXPECT_EQ(learned("nordan40").firstUnplaceable("L\x92RER"), 1u); // Æ stood where no pair compared it
    EXPECT_EQ(Collation::of(header(0, "ascii")).firstUnplaceable("\xFF"), std::string_view::npos);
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
    std::uint8_t open = 0;
    EXPECT_EQ(keys.compare(digit, b1, &open), Open);
    EXPECT_EQ(open, '1');
    EXPECT_EQ(keys.unplaceable(lower), std::optional<std::uint8_t>('a'));
    EXPECT_EQ(keys.unplaceable(ab1), std::nullopt);
    // Without an Alpha key field every order is byte order.
    EXPECT_TRUE(KeyOrder({fields[1]}, learned("DBWINUS0")).isByteOrder());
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
