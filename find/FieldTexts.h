#pragma once

#include "platform/Field.h"

#include "engine/table/Table.h"

#include <QString>

#include <optional>

class TTable;

// The texts a search looks at in a record: for each field the text the grid shows for it,
// made by the same field formatter, and a memo's own text in place of its "(MEMO)". Other
// BLOBs have no text to find.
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

private:
    TTable& table_;
    TField::FormatHold sameLocale_;
};
