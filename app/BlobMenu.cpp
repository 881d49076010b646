/*
 * Drives the hex view's context menu and the actions behind it. A context menu event passes
 * eventFilter, which notes the line in menuLine_ and pops the menu up; UpdateActions then sets the
 * actions' states, and a queued call after the menu hides puts the line back. Saving and copying
 * read the memory the view borrows, while the field, its table and the code page are asked of the
 * window at each use. A replacement goes the other way: it is written to the table's record buffer
 * and posted, and never put into the view directly. The last folder chosen is shared by saving and
 * replacing.
 */
#include "app/BlobMenu.h"

#include "app/DireZudurezo.h"
#include "app/OffsetText.h"
#include "app/PictureExtension.h"
#include "app/PictureWindow.h"
#include "app/SaveBytes.h"

#include "hexdump/HexDump.h"

#include "platform/Application.h"
#include "platform/BlobField.h"
#include "platform/CodePage.h"
#include "platform/Dialogs.h"
#include "platform/OpenDialog.h"
#include "platform/Table.h"

#include "engine/table/BlobFile.h"
#include "engine/format/Format.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScopeGuard>
#include <QMenu>

#include <stdexcept>

namespace engine = orvane::engine;
namespace format = orvane::engine::format;

namespace {

// Ends the running action by throwing. As it never returns, the code after a failed check can rely
// on what was checked.
[[noreturn]] void refuse(const QString& message)
{
    throw std::runtime_error(message.toStdString());
}

// The lookup goes by the field's index, so the engine's field list and the data set's fields have
// to be in the same order.
engine::FieldType engineType(TBlobField* field)
{
    return field->DataSet()->EngineTable().fields().at(static_cast<std::size_t>(field->Index())).type;
}

// A part of a file name made of a table's or field's name: letters, digits, '-' and '_'.
QString namePart(const QString& name)
{
    QString part = name;
    // The underscore needs no exception, as it is replaced by itself. "Bild 1/a" becomes
    // "Bild_1_a"; the length never changes, so an empty name gives an empty part.
    for (QChar& c : part)
        if (!c.isLetterOrNumber() && c != u'-')
            c = u'_';
    return part;
}

// One line as the view shows it: the offset, then the bytes as digit pairs.
void appendHexLine(QByteArray& text, THexDump* view, int line)
{
    const std::string_view address = view->AddressText(line);
    text.append(address.data(), static_cast<qsizetype>(address.size()));
    text.append(' ');
    // Noted after the address and its space, so that only this line's digits have their tabs
    // turned into spaces and lines appended earlier are not gone through again.
    const qsizetype start = text.size();
    const std::string_view hex = view->HexText(line);
    text.append(hex.data(), static_cast<qsizetype>(hex.size()));
    std::replace(text.begin() + start, text.end(), '\t', ' ');
}

} // namespace

// Needs a window whose HexDump exists already. The menu, dialogs and picture window all get a
// parent, so Qt deletes them with it.
TBlobMenu::TBlobMenu(TDireZudurezoForm* window)
    : QObject(window)
    , Menu(new QMenu(window->HexDump))
    , SaveDialog(new TSaveDialog(this))
    , OpenDialog(new TOpenDialog(this))
    , PictureWindow(new TPictureWindow(window))
    , window_(window)
    , view_(window->HexDump)
{
    SaveAction = Menu->addAction(QStringLiteral("Save BLOB As…"));
    SavePictureAction = Menu->addAction(QStringLiteral("Save Picture As…"));
    ReplaceAction = Menu->addAction(QStringLiteral("Replace BLOB from File…"));
    Menu->addSeparator();
    PictureAction = Menu->addAction(QStringLiteral("Show as Picture"));
    Menu->addSeparator();
    CopyHexAction = Menu->addAction(QStringLiteral("Copy as Hex"));
    CopyLineHexAction = Menu->addAction(QStringLiteral("Copy Line as Hex"));
    CopyTextAction = Menu->addAction(QStringLiteral("Copy as Text"));
    Menu->addSeparator();
    GoToOffsetAction = Menu->addAction(QStringLiteral("Go to Offset…"));
    SaveAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    GoToOffsetAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_G));
    // Qt answers a shortcut only through a widget that holds the action and can be active, which a
    // hidden popup menu is not; so the window holds these two as well. They can therefore fire
    // without the menu ever opening, and blobChanged has to keep their state right.
    window->addActions({SaveAction, GoToOffsetAction});
    Menu->setToolTipsVisible(true);
    SaveDialog->Filter = OpenDialog->Filter = QStringLiteral("Alle Dateien|*");
    OpenDialog->Title = QStringLiteral("Replace BLOB from File");

    // A mouse's menu reaches the viewport, a keyboard's the view that has the focus.
    view_->installEventFilter(this);
    view_->viewport()->installEventFilter(this);
    connect(Menu, &QMenu::aboutToShow, this, TApplication::EventHandler(this, &TBlobMenu::UpdateActions));
    // The action chosen runs after the menu has hidden; only then is the line forgotten, and
    // Copy Line as Hex, which no line under the mouse disabled, is the cursor line's again.
    connect(Menu, &QMenu::aboutToHide, this, [this] {
        QMetaObject::invokeMethod(this, [this] {
            menuLine_ = CursorLine;
            blobChanged();
        }, Qt::QueuedConnection);
    });
    connect(SaveAction, &QAction::triggered, this, TApplication::EventHandler(this, &TBlobMenu::SaveClick));
    connect(SavePictureAction, &QAction::triggered, this, TApplication::EventHandler(this, &TBlobMenu::SavePictureClick));
    connect(ReplaceAction, &QAction::triggered, this, TApplication::EventHandler(this, &TBlobMenu::ReplaceClick));
    connect(PictureAction, &QAction::triggered, this, TApplication::EventHandler(this, &TBlobMenu::PictureClick));
    connect(CopyHexAction, &QAction::triggered, this, TApplication::EventHandler(this, &TBlobMenu::CopyHexClick));
    connect(CopyLineHexAction, &QAction::triggered, this, TApplication::EventHandler(this, &TBlobMenu::CopyLineHexClick));
    connect(CopyTextAction, &QAction::triggered, this, TApplication::EventHandler(this, &TBlobMenu::CopyTextClick));
    connect(GoToOffsetAction, &QAction::triggered, this, TApplication::EventHandler(this, &TBlobMenu::GoToOffsetClick));
    connect(window, &TDireZudurezoForm::BlobChanged, this, &TBlobMenu::blobChanged);
    // BlobChanged comes only with a call of ShowBlob; until then the actions need a state that
    // fits a window without a field.
    blobChanged();
}

// No copy is made: the span is good only as long as the view's buffer is, and must not be kept
// beyond the action. ShowBlob sets a size of 0 when there is nothing to show, which gives an empty
// span.
std::span<const std::uint8_t> TBlobMenu::bytes() const
{
    return {static_cast<const std::uint8_t*>(view_->Data()), static_cast<std::size_t>(view_->DataSize())};
}

// False without a field too, so callers need no null check of their own.
bool TBlobMenu::hasPrefix() const
{
    TBlobField* field = window_->BlobField();
    return field && engine::hasPrefix(engineType(field));
}

std::span<const std::uint8_t> TBlobMenu::picture() const
{
    const std::span<const std::uint8_t> all = bytes();
    // The smaller of the two sizes keeps the offset within the data, as subspan must not start
    // beyond the end. Content shorter than the prefix, say 3 bytes, is skipped by 3 and leaves an
    // empty span.
    return hasPrefix() ? all.subspan(std::min(all.size(), format::prefix::Size)) : all;
}

// Runs at every change of BLOB and around every opening of the menu, so it leaves out the
// read-only reason, which can be costly; UpdateActions adds that.
void TBlobMenu::blobChanged()
{
    TBlobField* field = window_->BlobField();
    const bool lines = view_->HasData();
    // Saving depends on the field alone, whereas copying and going to an offset need data in the
    // view.
    SaveAction->setEnabled(field);
    SavePictureAction->setVisible(hasPrefix());
    // Content of exactly the prefix's size has no picture after it, hence greater and not equal.
    SavePictureAction->setEnabled(hasPrefix() && bytes().size() > format::prefix::Size);
    // SavePictureClick takes the dialog's title from this text. Without a field the old text
    // stays, but the action is hidden then.
    if (field)
        SavePictureAction->setText(field->DataType() == ftGraphic ? QStringLiteral("Save Picture As…") : QStringLiteral("Save Object As…"));
    CopyHexAction->setEnabled(lines);
    CopyLineHexAction->setEnabled(lines);
    CopyTextAction->setEnabled(lines);
    GoToOffsetAction->setEnabled(lines);
    // A hidden picture window is left alone; PictureClick fills it before showing it.
    if (PictureWindow->isVisible())
        PictureWindow->ShowPicture(picture());
}

bool TBlobMenu::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::ContextMenu || (watched != view_ && watched != view_->viewport()))
        return QObject::eventFilter(watched, event);
    const auto* menu = static_cast<QContextMenuEvent*>(event);
    menuLine_ = CursorLine;
    // The line under the mouse can be worked out only when lines have a height; otherwise, and for
    // a menu opened by key, the cursor line set above stands.
    if (menu->reason() == QContextMenuEvent::Mouse && view_->Layout().LineHeight() > 0) {
        // The event may have come to the view or to its viewport, whose local coordinates differ,
        // so the global position is mapped to the viewport.
        const QPoint at = view_->viewport()->mapFromGlobal(menu->globalPos());
        const qint64 line = qint64(view_->TopLine()) + view_->Layout().SlotAt(at.y());
        menuLine_ = line < view_->LineCount() ? int(line) : NoLine;
    }
    // popup returns at once, before anything is chosen, which is why the line is kept in a member
    // and not in a local variable.
    Menu->popup(menu->globalPos());
    return true;
}

void TBlobMenu::UpdateActions()
{
    blobChanged();
    // blobChanged has just set the state anew, so this can only take the action away for this
    // opening.
    CopyLineHexAction->setEnabled(CopyLineHexAction->isEnabled() && menuLine_ != NoLine);
    TBlobField* field = window_->BlobField();
    // An empty reason means that the table can be changed. Without a field it is empty too, so the
    // field is tested as well.
    const QString reason = field ? field->DataSet()->ReadOnlyReason() : QString();
    ReplaceAction->setEnabled(field && reason.isEmpty());
    ReplaceAction->setToolTip(reason.isEmpty() ? ReplaceAction->text() : reason);
}

// The folder of the last file chosen goes before the table's own; the result is empty only when
// there is neither a choice yet nor a field.
QString TBlobMenu::folder() const
{
    if (!folder_.isEmpty())
        return folder_;
    TBlobField* field = window_->BlobField();
    return field ? QFileInfo(field->DataSet()->TableName()).absolutePath() : QString();
}

void TBlobMenu::saveAs(const QString& title, std::span<const std::uint8_t> content, const QString& extension)
{
    TBlobField* field = window_->BlobField();
    if (!field)
        return;
    TTable* table = field->DataSet();
    SaveDialog->Title = title;
    SaveDialog->DefaultExt = QStringLiteral("*.") + extension;
    SaveDialog->InitialDir = folder();
    // The record's number in the table, which a filter or a sort of the grid does not change.
    const qint64 record = table->TablePosition() >= 0 ? table->TablePosition() + 1 : table->RecNo();
    // Positions count from 0 and the number in the name from 1: table kunden.db, field Foto,
    // position 41 and extension bin give kunden_Foto_42.bin.
    SaveDialog->FileName = QStringLiteral("%1_%2_%3.%4").arg(namePart(QFileInfo(table->TableName()).completeBaseName()),
                                                             namePart(field->FieldName()), QString::number(record), extension);
    if (!SaveDialog->Execute())
        return;
    const QString path = SaveDialog->Files().first();
    // Remembered before writing, so the next dialog opens here even if the save fails; a cancelled
    // dialog leaves the folder as it was.
    folder_ = QFileInfo(path).absolutePath();
    SaveBytes(path, content, window_, ProgressDelay);
}

void TBlobMenu::SaveClick()
{
    // Writes the stored bytes with any prefix; ReplaceClick recognises such a file and takes the
    // prefix off again.
    saveAs(QStringLiteral("Save BLOB As"), bytes(), QStringLiteral("bin"));
}

void TBlobMenu::SavePictureClick()
{
    // text() returns a copy, so removing the ellipsis for the title leaves the menu's text whole.
    // The extension is found from the same bytes that are written.
    if (hasPrefix())
        saveAs(SavePictureAction->text().remove(u'…'), picture(), PictureExtension(picture()));
}

// Every check comes before SetFieldValue, so a file that is refused leaves the record's buffer
// untouched.
void TBlobMenu::ReplaceClick()
{
    TBlobField* field = window_->BlobField();
    if (!field)
        return;
    OpenDialog->InitialDir = folder();
    if (!OpenDialog->Execute())
        return;
    const QString path = OpenDialog->Files().first();
    folder_ = QFileInfo(path).absolutePath();

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        refuse(QStringLiteral("%1 ist nicht lesbar: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
    const engine::FieldType type = engineType(field);
    // The limit holds for the stored BLOB, so a field with a prefix leaves that much less room for
    // the file. It is tested before the memory for the content is allocated.
    const qint64 largest = qint64(format::mb::MaxBlobLength) - (engine::hasPrefix(type) ? qint64(format::prefix::Size) : 0);
    if (file.size() > largest)
        refuse(QStringLiteral("%1 ist mit %2 Bytes zu groß für ein BLOB; es fasst höchstens %3 Bytes.")
                   .arg(QDir::toNativeSeparators(path)).arg(file.size()).arg(largest));
    std::vector<std::uint8_t> content(static_cast<std::size_t>(file.size()));
    // A short read counts as a failure, so a part of a file never replaces a BLOB.
    if (file.read(reinterpret_cast<char*>(content.data()), file.size()) != file.size())
        refuse(QStringLiteral("%1 ist nicht lesbar: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
    // A file that Save BLOB As wrote from such a field has the prefix already.
    if (engine::storedPayload(type, content))
        content.erase(content.begin(), content.begin() + format::prefix::Size);

    // Posted at once, with whatever else the record's buffer holds; the table then moves to
    // the record again, and the view shows the new content. A refused post stays in the
    // buffer, as any other change does.
    TTable* table = field->DataSet();
    table->SetFieldValue(field->Index(), std::move(content));
    table->Post();
}

void TBlobMenu::PictureClick()
{
    // Filled before it is shown, because blobChanged feeds only a visible window. The calls after
    // show bring a window that is already open to the front.
    PictureWindow->ShowPicture(picture());
    PictureWindow->show();
    PictureWindow->raise();
    PictureWindow->activateWindow();
}

bool TBlobMenu::wholeConfirmed()
{
    // Exactly 16 MB is still copied without asking.
    if (view_->DataSize() <= CopyQuestionSize)
        return true;
    // The shift rounds down to whole megabytes: 40,000,000 bytes are given as 38 MB.
    const QString question = QStringLiteral("Der BLOB ist %1 MB groß. Trotzdem ganz in die Zwischenablage kopieren?").arg(view_->DataSize() >> 20);
    return MessageDlg(window_, QMessageBox::Question, question, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

void TBlobMenu::CopyHexClick()
{
    // The question is the last test, so the user is not asked when there is nothing to copy.
    if (!view_->HasData() || view_->LineCount() == 0 || !wholeConfirmed())
        return;
    // An offset, a space and three characters per byte on each line.
    QByteArray text;
    // Only a reservation to spare repeated growing: 1000 lines with 16,000 bytes reserve 59,000
    // characters. Longer text would still fit, as the array grows.
    text.reserve(qsizetype(view_->LineCount()) * 11 + qsizetype(view_->DataSize()) * 3);
    for (int line = 0; line < view_->LineCount(); ++line) {
        if (line > 0)
            text.append('\n');
        appendHexLine(text, view_, line);
    }
    QGuiApplication::clipboard()->setText(QString::fromLatin1(text));
}

void TBlobMenu::CopyLineHexClick()
{
    if (!view_->HasData() || view_->LineCount() == 0)
        return;
    const int line = menuLine_ == CursorLine ? view_->CurrentLine() : menuLine_;
    // NoLine is negative and ends here. The upper bound catches a line that the BLOB now on view
    // no longer has.
    if (line < 0 || line >= view_->LineCount())
        return;
    QByteArray text;
    appendHexLine(text, view_, line);
    QGuiApplication::clipboard()->setText(QString::fromLatin1(text));
}

void TBlobMenu::CopyTextClick()
{
    TBlobField* field = window_->BlobField();
    // The field is required here, unlike for the hex copies, because its table supplies the code
    // page.
    if (!field || !view_->HasData() || view_->LineCount() == 0 || !wholeConfirmed())
        return;
    // The whole content is decoded, with the prefix where the field has one.
    const std::span<const std::uint8_t> all = bytes();
    const CodePage& codePage = field->DataSet()->TextCodePage();
    QGuiApplication::clipboard()->setText(codePage.decode({reinterpret_cast<const char*>(all.data()), all.size()}));
}

void TBlobMenu::GoToOffsetClick()
{
    // Zero bytes per line would make the division at the end fail.
    if (!view_->HasData() || view_->BytesPerLine() == 0)
        return;
    // The dialog's window takes the keys from the view; the user goes on where he was.
    const bool keys = view_->hasFocus();
    // Runs on every way out, also on cancel and when refuse throws.
    const auto giveKeysBack = qScopeGuard([&] {
        if (keys)
            view_->setFocus(Qt::OtherFocusReason);
    });
    const std::optional<QString> typed = InputQuery(window_, QStringLiteral("Go to Offset"), QStringLiteral("Offset (hexadecimal, or decimal after #):"));
    if (!typed)
        return;
    const QString text = typed->trimmed();
    const std::optional<qint64> offset = ParseOffset(text);
    if (!offset)
        refuse(QStringLiteral("„%1“ ist kein Offset: hexadezimal, mit oder ohne 0x, oder dezimal nach #.").arg(text));
    // The last valid offset is one less than the size: of 100 bytes, 99 can be reached and 100 is
    // refused.
    if (*offset >= view_->DataSize())
        refuse(QStringLiteral("Offset %1 liegt hinter dem Ende der Daten (%2 Bytes).").arg(text).arg(view_->DataSize()));
    view_->SetCurrentLine(*offset / view_->BytesPerLine());
}
