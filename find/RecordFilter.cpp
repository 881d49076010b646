/*
 * Tests records against filter conditions that are prepared once, so that a scan parses no typed
 * value again. The constructor gives each condition a text matcher and, where values are compared,
 * an order key. matches() then puts a record through meets() for one condition after another, and
 * positions() does so for the whole table and collects the hits.
 */
#include "find/RecordFilter.h"

#include "platform/Table.h"

#include "engine/EngineError.h"

namespace engine = orvane::engine;

namespace {

// A BLOB is judged by its length alone and a text by being empty; other values are blank when the
// engine calls them null.
bool blank(const engine::Value& value)
{
    if (const auto* blob = std::get_if<engine::BlobInfo>(&value))
        return blob->length == 0;
    if (const auto* text = std::get_if<std::string>(&value))
        return text->empty();
    return engine::isNull(value);
}

} // namespace

RecordFilter::RecordFilter(TTable& table, std::vector<FilterCondition> conditions)
    : table_(table)
    , texts_(table)
    , keys_(table)
{
    for (FilterCondition& given : conditions) {
        // Moves `given` away, so the lines below read condition.given instead.
        Condition condition{std::move(given), std::nullopt, {}};
        condition.contained = QStringMatcher(FieldTexts::typedSpaces(condition.given.value), Qt::CaseInsensitive);
        condition.holdable = texts_.mayHold(condition.given.column, condition.given.value);
        const Comparison c = condition.given.comparison;
        // The five comparisons by value get a key here or the constructor throws; meets() relies
        // on that when it dereferences condition.key unchecked.
        if (c != Comparison::Contains && c != Comparison::Blank && c != Comparison::NotBlank) {
            condition.key = keys_.key(table.Fields(condition.given.column)->ParseText(condition.given.value));
            if (!condition.key)
                throw engine::EngineError(engine::ErrorKind::InvalidValue,
                                          QStringLiteral("Feld \"%1\": ein leerer Wert lässt sich nicht vergleichen; dafür gibt es leer und nicht leer")
                                              .arg(table.Fields(condition.given.column)->FieldName())
                                              .toStdString());
        }
        conditions_.push_back(std::move(condition));
    }
}

bool RecordFilter::matches(const engine::Record& record) const
{
    // The first failure ends the test; with no conditions at all, a record passes.
    for (const Condition& condition : conditions_)
        if (!meets(record, condition))
            return false;
    return true;
}

// A value that cannot be read meets no condition but "not blank".
bool RecordFilter::meets(const engine::Record& record, const Condition& condition) const
{
    const int column = condition.given.column;
    const Comparison comparison = condition.given.comparison;
    try {
        switch (comparison) {
        case Comparison::Contains: {
            if (!condition.holdable)
                return false;
            const std::optional<QString> text = texts_.text(record, column);
            return text && condition.contained.indexIn(*text) >= 0;
        }
        case Comparison::Blank: return blank(record.value(column));
        case Comparison::NotBlank: return !blank(record.value(column));
        default: break;
        }
        const std::optional<std::string> key = keys_.key(record, column);
        // A blank field fails even Less, although a sort puts blanks first.
        if (!key)
            return false;
        // Compares bytes as unsigned, a prefix before the longer string, as the keys need: "ab"
        // against a condition key "abc" gives a negative order, so Less and LessOrEqual hold.
        const int order = key->compare(*condition.key);
        switch (comparison) {
        case Comparison::Equal: return order == 0;
        case Comparison::Less: return order < 0;
        case Comparison::Greater: return order > 0;
        case Comparison::LessOrEqual: return order <= 0;
        default: return order >= 0;
        }
    } catch (const engine::EngineError&) {
        return comparison == Comparison::NotBlank;
    }
}

// Room for every record at first, so that a filter all records pass never holds its list
// twice while it grows; what is left over is given back at the end.
std::optional<std::vector<std::uint32_t>> RecordFilter::positions(const ScanProgress& progress) const
{
    engine::Table& table = table_.EngineTable();
    const auto snapshot = table.snapshot(); // one state of the table for the whole scan
    const qint64 count = table_.TableRecordCount();

    std::vector<std::uint32_t> found;
    found.reserve(static_cast<std::size_t>(count));
    bool cancelled = false;
    scanRecords(count, [&](qint64 position) {
        if (matches(table.record(position)))
            found.push_back(static_cast<std::uint32_t>(position));
        // True would end the scan after this record.
        return false;
    }, progress, cancelled);
    // Hits found before the cancel are dropped, so a partial list never passes for the full
    // result.
    if (cancelled)
        return std::nullopt;
    found.shrink_to_fit();
    return found;
}
