#pragma once

#include "platform/Field.h"

// A field whose content lives outside the record's fixed part: binary, memo, formatted memo,
// graphic and OLE fields. Its grid text names the kind, in capitals when the BLOB has content.
class TBlobField : public TField {
    Q_OBJECT
public:
    using TField::TField;

    // BLOBs are replaced as a whole, not typed into a cell.
    bool CanEditText() const override { return false; }

protected:
    QString displayText(const orvane::engine::Value& value) const override;
};
