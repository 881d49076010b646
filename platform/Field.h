#pragma once

#include "platform/FieldType.h"

#include "engine/format/Field.h"
#include "engine/table/Table.h"

#include <QObject>
#include <QString>
#include <QValidator>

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

    // Keeps the locale that display texts are written in as it is while it lives, so that a
    // pass over many records does not look the user's locale up again for every value.
    class FormatHold {
    public:
        FormatHold();
        ~FormatHold();
        FormatHold(const FormatHold&) = delete;
        FormatHold& operator=(const FormatHold&) = delete;
    };

    // The text shown for this field of `record` in the user's locale; empty for a blank value.
    // Throws EngineError when the stored bytes are no value of the field's type.
    QString DisplayText(const orvane::engine::Record& record) const;
    // A text as wide as the field's values usually are, for the width of its grid column:
    // an Alpha field's size in characters up to 40, the full date and time formats, the
    // numbers of their type's common range, a BLOB's kind.
    QString WidthSample() const;
    // Every character a display text of this field can hold, in the locale display texts are
    // written in now; empty when that is not known (texts, money, BCD, timestamps, bytes),
    // as for any character. A search skips a field whose texts cannot hold what it looks for.
    QString Characters() const;
    // The text a cell editor starts with: the display text, but money without its currency.
    QString EditText(const orvane::engine::Record& record) const;

    // Whether a cell editor may change the field: not an autoincrement number, which the
    // table assigns, nor a BLOB.
    virtual bool CanEditText() const;
    // Sets the field in the current record from text in the user's locale, as the display
    // texts are written; an empty text makes it blank. Throws EngineError naming the field
    // when the text is no value of its type or does not fit.
    void SetText(const QString& text);
    // The value `text` stands for, read as SetText reads it, in any field with a text of its
    // own (an autoincrement number too): what a filter compares with. Throws EngineError as
    // SetText does.
    orvane::engine::Value ParseText(const QString& text) const;
    // How a cell editor's text stands while being typed: a value, on its way to one, or not.
    QValidator::State CheckText(const QString& text) const;

protected:
    virtual QString displayText(const orvane::engine::Value& value) const;
    virtual orvane::engine::Value valueOf(const QString& text) const;
    orvane::engine::Value parse(const QString& text) const;

private:
    [[noreturn]] void refuse(const QString& text, const char* why) const;
    bool mayBecomeValue(const QString& text) const;

    const CodePage& codePage_;
    orvane::engine::Field field_;
    TTable* table_;
    int index_;
    TFieldType type_;
    QString name_;
};
