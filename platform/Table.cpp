#include "platform/Table.h"

#include "platform/BlobField.h"
#include "platform/GraphicField.h"
#include "platform/MemoField.h"
#include "platform/PasswordDialog.h"

#include "engine/EngineError.h"

#include <QFile>

namespace engine = orvane::engine;

namespace {

std::unique_ptr<TField> makeField(TTable* table, int index, const engine::Field& field, const CodePage& codePage)
{
    switch (fieldTypeOf(field.type)) {
    case ftMemo: return std::make_unique<TMemoField>(table, index, field, codePage);
    case ftGraphic: return std::make_unique<TGraphicField>(table, index, field, codePage);
    case ftBlob:
    case ftFmtMemo:
    case ftParadoxOle: return std::make_unique<TBlobField>(table, index, field, codePage);
    default: return std::make_unique<TField>(table, index, field, codePage);
    }
}

} // namespace

TTable::TTable(QObject* parent)
    : QObject(parent)
{
}

TTable::~TTable() = default;

void TTable::SetTableName(const QString& path)
{
    if (Active())
        throw engine::EngineError(engine::ErrorKind::InvalidValue, ("Tabelle " + tableName_ + " ist geöffnet; ihr Name ist nicht änderbar").toStdString());
    tableName_ = path;
}

void TTable::Open()
{
    if (Active())
        return;
    const QString name = tableName_;
    auto table = engine::Table::open(QFile::encodeName(name).toStdString(), [&name]() -> std::optional<std::string> {
        // Passwords are typed in the ANSI code page the tables of that time were made in.
        if (const auto password = TPasswordDialog::Ask(name))
            return CodePage().encode(*password).toStdString();
        return std::nullopt;
    });
    codePage_ = CodePage(table->codePage());
    std::vector<std::unique_ptr<TField>> fields;
    const auto& engineFields = table->fields();
    for (std::size_t i = 0; i < engineFields.size(); ++i)
        fields.push_back(makeField(this, static_cast<int>(i), engineFields[i], codePage_));
    const qint64 count = table->recordCount();
    engine::Record first = count > 0 ? table->record(0) : engine::Record();

    table_ = std::move(table);
    fields_ = std::move(fields);
    recordCount_ = count;
    recNo_ = count > 0 ? 1 : 0;
    current_ = std::move(first);
    state_ = dsBrowse;
    emit StateChanged();
    if (AfterOpen)
        AfterOpen(this);
    if (AfterScroll)
        AfterScroll(this);
}

void TTable::Close()
{
    if (!Active())
        return;
    state_ = dsInactive;
    fields_.clear();
    table_.reset();
    recordCount_ = 0;
    recNo_ = 0;
    current_ = engine::Record();
    emit StateChanged();
}

void TTable::SetRecNo(qint64 recNo)
{
    if (!Active() || recNo == recNo_ || recNo < 1 || recNo > recordCount_)
        return;
    current_ = table_->record(recNo - 1);
    recNo_ = recNo;
    emit RecordChanged();
    if (AfterScroll)
        AfterScroll(this);
}

engine::Record TTable::RecordAt(qint64 position)
{
    if (!Active())
        throw engine::EngineError(engine::ErrorKind::Io, "Keine Tabelle geöffnet");
    return table_->record(position);
}

std::unique_ptr<engine::BlobStream> TTable::OpenBlob(int index)
{
    if (!Active())
        throw engine::EngineError(engine::ErrorKind::Io, "Keine Tabelle geöffnet");
    if (recNo_ == 0)
        return std::make_unique<engine::BlobStream>(std::vector<std::uint8_t>{});
    return table_->openBlob(current_, index);
}
