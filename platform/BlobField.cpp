/*
 * Builds a BLOB cell's grid text from the field's type and the length in its value.
 */
#include "platform/BlobField.h"

namespace {

QString kindName(TFieldType type)
{
    switch (type) {
    case ftMemo: return QStringLiteral("memo");
    case ftGraphic: return QStringLiteral("graphic");
    case ftFmtMemo: return QStringLiteral("fmtmemo");
    case ftParadoxOle: return QStringLiteral("ole");
    default: return QStringLiteral("blob");
    }
}

} // namespace

QString TBlobField::displayText(const orvane::engine::Value& value) const
{
    const auto* info = std::get_if<orvane::engine::BlobInfo>(&value);
    const QString kind = kindName(DataType());
    // A value holding no BlobInfo counts as empty: a memo then shows "(memo)", with length 5
    // "(MEMO)".
    return u'(' + (info && info->length > 0 ? kind.toUpper() : kind) + u')';
}
