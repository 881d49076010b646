#pragma once

#include "platform/FieldType.h"

#include "engine/Field.h"
#include "engine/Table.h"

#include <QObject>
#include <QString>

class CodePage;
class TTable;

// One column of an open table. Fields are made by the table when it opens and die when it
// closes; the BLOB types get the TBlobField branch of the family, so that a class test tells
// them apart from all others.
class TField : public QObject {
    Q_OBJECT
public:
    TField(TTable* table, int index, const orvane::engine::Field& field, const CodePage& codePage);

    TTable* DataSet() const { return table_; }
    QString FieldName() const { return name_; }
    int FieldNo() const { return index_ + 1; }
    int Index() const { return index_; }
    TFieldType DataType() const { return type_; }

    // The text shown for this field of `record` in the user's locale; empty for a blank value.
    // Throws EngineError when the stored bytes are no value of the field's type.
    QString DisplayText(const orvane::engine::Record& record) const;

protected:
    virtual QString displayText(const orvane::engine::Value& value) const;

private:
    const CodePage& codePage_;
    TTable* table_;
    int index_;
    TFieldType type_;
    QString name_;
};
