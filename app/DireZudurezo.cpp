/*
 * Passes the bytes given to ShowBlob to the hex view and remembers their field by table and index,
 * from which BlobField looks it up anew at each call. ShowBlob sets all of this before it emits
 * BlobChanged, because the menu reads the field and the view's bytes at once. The copy's memory
 * has to last as long as the view shows it.
 */
#include "app/DireZudurezo.h"

#include "app/BlobMenu.h"

#include "hexdump/HexDump.h"

#include "platform/Application.h"
#include "platform/BlobField.h"
#include "platform/MemoryStream.h"
#include "platform/Table.h"

#include <QCloseEvent>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QScreen>

TDireZudurezoForm* DireZudurezoForm = nullptr;

namespace {

// Fixedsys at 12 pixels; where it is not installed, the system's fixed-pitch font at that size.
QFont hexFont()
{
    QFont font(QStringLiteral("Fixedsys"));
    // QFontInfo names the font really used, which differs from the one asked for when that is
    // missing.
    if (QFontInfo(font).family() != font.family())
        font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(12);
    return font;
}

} // namespace

TDireZudurezoForm::TDireZudurezoForm(QWidget* parent)
    : QWidget(parent)
{
    setupUi(this);
    setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint);
    HexDump->setFont(hexFont());
    // Must follow setupUi, as the menu's constructor uses HexDump.
    BlobMenu = new TBlobMenu(this);
}

void TDireZudurezoForm::ShowBlob(TBlobField* field, const TMemoryStream* copy)
{
    TTable* table = field ? field->DataSet() : nullptr;
    if (table != table_) {
        if (table_)
            disconnect(table_.data(), &TTable::StateChanged, this, &TDireZudurezoForm::showCodePage);
        table_ = table;
        // Opening the table and choosing another code page for it both make its fields anew.
        if (table_)
            connect(table_.data(), &TTable::StateChanged, this, &TDireZudurezoForm::showCodePage);
        showCodePage();
    }
    field_ = field ? field->Index() : -1;
    HexDump->SetData(field && copy ? copy->Memory() : nullptr);
    HexDump->SetDataSize(field && copy ? static_cast<int>(copy->Size()) : 0);
    emit BlobChanged();
}

void TDireZudurezoForm::showCodePage()
{
    if (table_ && table_->Active())
        HexDump->SetCharacters(table_->TextCodePage().ByteCharacters());
}

TBlobField* TDireZudurezoForm::BlobField() const
{
    // The table may have been closed, deleted or given fewer fields since ShowBlob.
    if (!table_ || !table_->Active() || field_ >= table_->FieldCount())
        return nullptr;
    // A field of another kind at this index gives nullptr.
    return qobject_cast<TBlobField*>(table_->Fields(field_));
}

void TDireZudurezoForm::FormClose()
{
    QCoreApplication::postEvent(MainWindowHandle, new QEvent(WM_BLOBWINDOWCLOSED));
}

void TDireZudurezoForm::closeEvent(QCloseEvent* event)
{
    if (MainWindowHandle)
        TApplication::Guarded([this] { FormClose(); });
    QWidget::closeEvent(event); // accepted: the window hides and lives on
}

void TDireZudurezoForm::showEvent(QShowEvent* event)
{
    // Centred only the first time, so that a position the user chose survives closing.
    if (!shownBefore_) {
        shownBefore_ = true;
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            move(screen->availableGeometry().center() - frameGeometry().center() + pos());
    }
    QWidget::showEvent(event);
}
