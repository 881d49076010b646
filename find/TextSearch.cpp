/*
 * Looks through a table view for the next record whose field texts hold a text or fit a regular
 * expression. The constructor prepares the matcher or the expression and notes which fields are
 * worth reading. nextRow() goes once round the view, turns each row into a table position and
 * hands the record to matches(), which tests its fields with matchesText().
 */
#include "find/TextSearch.h"

#include "platform/Table.h"

#include "engine/EngineError.h"

namespace engine = orvane::engine;

TextSearch::TextSearch(TTable& table, const FindOptions& options)
    : table_(table)
    , texts_(table)
    , options_(options)
    , matcher_(FieldTexts::typedSpaces(options.text), options.matchCase ? Qt::CaseSensitive : Qt::CaseInsensitive)
{
    // The matcher was built from the converted text already; the whole-field comparison and the
    // expression read options_.text, so it is converted too.
    options_.text = FieldTexts::typedSpaces(options_.text);
    for (int field = 0; field < texts_.count(); ++field)
        looked_.push_back(options_.regularExpression || texts_.mayHold(field, options_.text));
    if (!options_.regularExpression)
        return;
    // Anchoring covers the pattern as a whole: a|b then fits the field "b" but not "ab".
    const QString pattern = options_.wholeField ? QRegularExpression::anchoredPattern(options_.text) : options_.text;
    expression_.setPattern(pattern);
    expression_.setPatternOptions(options_.matchCase ? QRegularExpression::NoPatternOption : QRegularExpression::CaseInsensitiveOption);
    if (!expression_.isValid())
        throw engine::EngineError(engine::ErrorKind::InvalidValue,
                                  QStringLiteral("Ungültiger regulärer Ausdruck \"%1\": %2")
                                      .arg(options_.text, expression_.errorString())
                                      .toStdString());
    expression_.optimize();
}

bool TextSearch::matchesText(const QString& text) const
{
    if (options_.regularExpression)
        return expression_.match(text).hasMatch();
    const Qt::CaseSensitivity cs = options_.matchCase ? Qt::CaseSensitive : Qt::CaseInsensitive;
    return options_.wholeField ? text.compare(options_.text, cs) == 0 : matcher_.indexIn(text) >= 0;
}

// A value that cannot be read is no match: the search goes on past a damaged record.
bool TextSearch::matches(const engine::Record& record) const
{
    const auto matchesField = [&](int field) {
        if (!looked_[static_cast<std::size_t>(field)])
            return false;
        // Caught per field, so the record's other fields are still tested.
        try {
            const std::optional<QString> text = texts_.text(record, field);
            return text && matchesText(*text);
        } catch (const engine::EngineError&) {
            return false;
        }
    };
    if (options_.column >= 0)
        return matchesField(options_.column);
    for (int field = 0; field < texts_.count(); ++field)
        if (matchesField(field))
            return true;
    return false;
}

std::optional<qint64> TextSearch::nextRow(qint64 from, bool forward, const ScanProgress& progress, bool& cancelled) const
{
    engine::Table& table = table_.EngineTable();
    const auto snapshot = table.snapshot(); // one state of the table for the whole scan
    const RecordView& view = table_.View();
    const qint64 rows = table_.RecordCount();
    cancelled = false;
    // Also keeps rowAt from dividing by zero.
    if (rows == 0)
        return std::nullopt;
    // Step 0 is the neighbour of `from`, the last step `from` itself. With 5 rows and `from` 2,
    // going forward visits 3, 4, 0, 1, 2 and going back 1, 0, 4, 3, 2; adding `rows` keeps the
    // remainder from turning negative.
    const auto rowAt = [&](qint64 step) {
        const qint64 offset = (step + 1) % rows;
        return forward ? (from + offset) % rows : (from - offset + rows) % rows;
    };
    const qint64 step = scanRecords(rows, [&](qint64 i) { return matches(table.record(view.position(rowAt(i)))); }, progress, cancelled);
    // No match and a cancel both give -1; only `cancelled` tells them apart.
    return step >= 0 ? std::optional(rowAt(step)) : std::nullopt;
}
