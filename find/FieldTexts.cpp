/*
 * Supplies the searchable text of a record's fields and a cheap test that rules fields out
 * beforehand. The constructor notes once per field which characters its texts can consist of and
 * whether they need their spaces replaced; mayHold() and text() then rely on those notes, indexed
 * by field number.
 */
#include "find/FieldTexts.h"

#include "platform/Table.h"

#include <algorithm>
#include <string>

namespace engine = orvane::engine;

FieldTexts::FieldTexts(TTable& table)
    : table_(table)
{
    for (int field = 0; field < table.FieldCount(); ++field) {
        const QString characters = table.Fields(field)->Characters();
        characters_.push_back(typedSpaces(characters).toCaseFolded());
        // An empty set means any character may occur, so the special spaces must be expected as
        // well.
        spaced_.push_back(characters.isEmpty() || typedSpaces(characters) != characters);
    }
}

// True only means that a match is possible, since the order of the characters is not looked at. An
// empty `text` passes for every field.
bool FieldTexts::mayHold(int field, const QString& text) const
{
    const QString& characters = characters_[static_cast<std::size_t>(field)];
    const QString typed = typedSpaces(text).toCaseFolded();
    return characters.isEmpty() || std::all_of(typed.begin(), typed.end(), [&](QChar c) { return characters.contains(c); });
}

int FieldTexts::count() const
{
    return table_.FieldCount();
}

bool FieldTexts::searchable(int field) const
{
    const TFieldType type = table_.Fields(field)->DataType();
    // Relies on the order of the TFieldType values: types from ftBlob on have no text, ftMemo
    // excepted.
    return type == ftMemo || type < ftBlob;
}

std::optional<QString> FieldTexts::text(const engine::Record& record, int field) const
{
    const TField* f = table_.Fields(field);
    if (f->DataType() != ftMemo && !searchable(field))
        return std::nullopt;
    if (f->DataType() != ftMemo) {
        QString text = f->DisplayText(record);
        return spaced_[static_cast<std::size_t>(field)] ? typedSpaces(std::move(text)) : text;
    }
    const auto stream = table_.EngineTable().openBlob(record, field);
    std::string bytes(static_cast<std::size_t>(stream->size()), '\0');
    // Cuts the buffer to what was really read, so that no padding NULs reach the decoder.
    bytes.resize(stream->read(bytes.data(), bytes.size()));
    return typedSpaces(table_.TextCodePage().decode(bytes));
}

// Most texts hold no such space and are given back without a copy.
QString FieldTexts::typedSpaces(QString text)
{
    // at() reads without detaching the shared string; only the assignment below does.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c == u'\u00A0' || c == u'\u2007' || c == u'\u202F')
            text[i] = u' ';
    }
    return text;
}
