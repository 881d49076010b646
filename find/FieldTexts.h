#pragma once

#include "platform/Field.h"

#include "engine/table/Table.h"

#include <QString>

#include <optional>
#include <vector>

class TTable;

// The texts a search looks at in a record: for each field the text the grid shows for it,
// made by the same field formatter, and a memo's own text in place of its "(MEMO)". Other
// BLOBs have no text to find. Every space the grid writes (the no-break space before „€", a
// thousands separator) is given as the typed space, so that what the user types matches what
// the grid shows.
class FieldTexts {
public:
    // For the fields of `table`, which must be open; it must outlive this.
    explicit FieldTexts(TTable& table);

    int count() const;
    // Whether field `field` has a text at all.
    bool searchable(int field) const;
    // The text of field `field` in `record`; nothing for a BLOB that is no memo. Throws
    // EngineError when the value or the memo cannot be read.
    std::optional<QString> text(const orvane::engine::Record& record, int field) const;
    // Whether field `field`'s texts can hold `text` at all, by the characters they are made
    // of; a field that cannot need not be read.
    // Any case of a letter counts as one the texts hold.
    bool mayHold(int field, const QString& text) const;
    // `text` with each space the grid may write turned into the typed one; the typed text a
    // search compares goes through it too.
    static QString typedSpaces(QString text);

private:
    TTable& table_;
    TField::FormatHold sameLocale_;
    // For each field the characters of its texts as typedSpaces gives them, case-folded;
    // empty for any character.
    std::vector<QString> characters_;
    // For each field whether its texts may hold a space typedSpaces replaces.
    std::vector<bool> spaced_;
};
