/*
 * Translates the engine's field type codes one to one into the enum that the window layer switches
 * on.
 */
#pragma once

#include "engine/format/FieldType.h"

// The data types of a table's fields, by the names the window layer uses.
enum TFieldType {
    ftString,
    ftSmallint,
    ftInteger,
    ftAutoInc,
    ftFloat,
    ftCurrency,
    ftBCD,
    ftDate,
    ftTime,
    ftDateTime,
    ftBoolean,
    ftBytes,
    ftBlob,
    ftMemo,
    ftGraphic,
    ftFmtMemo,
    ftParadoxOle,
};

constexpr TFieldType fieldTypeOf(orvane::engine::FieldType type)
{
    using orvane::engine::FieldType;
    // The switch has no default, so a compiler that warns of unhandled enumerators points here
    // when the engine's enum grows.
    switch (type) {
    case FieldType::Alpha: return ftString;
    case FieldType::Short: return ftSmallint;
    case FieldType::Long: return ftInteger;
    case FieldType::AutoInc: return ftAutoInc;
    case FieldType::Number: return ftFloat;
    case FieldType::Money: return ftCurrency;
    case FieldType::Bcd: return ftBCD;
    case FieldType::Date: return ftDate;
    case FieldType::Time: return ftTime;
    case FieldType::Timestamp: return ftDateTime;
    case FieldType::Logical: return ftBoolean;
    case FieldType::Bytes: return ftBytes;
    // This type and the four after it are those for which makeField in Table.cpp builds a
    // TBlobField or a class derived from it; a new BLOB type needs a case in both places.
    case FieldType::Binary: return ftBlob;
    case FieldType::Memo: return ftMemo;
    case FieldType::Graphic: return ftGraphic;
    case FieldType::FmtMemo: return ftFmtMemo;
    case FieldType::Ole: return ftParadoxOle;
    }
    return ftBytes; // the engine opens no table with another type code
}
