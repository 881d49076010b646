#include "app/OrvaneMain.h"

#include "app/Contact.h"
#include "app/DireZudurezo.h"
#include "app/GermanNumbers.h"
#include "app/GridMenu.h"
#include "app/HeaderSort.h"
#include "app/Info.h"

#include "platform/Application.h"
#include "platform/BlobField.h"
#include "platform/BlobStream.h"
#include "platform/DataSource.h"
#include "platform/Dialogs.h"
#include "platform/OpenDialog.h"
#include "platform/Session.h"
#include "platform/Table.h"

#include "engine/EngineError.h"

#include <QAction>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QResizeEvent>

#include <algorithm>

TOrvaneMainForm* OrvaneMainForm = nullptr;

namespace {

// Longest folder name the open dialog takes from an alias.
constexpr qsizetype MaxInitialDirLength = 255;

QAction* shortcutAction(QWidget* window, const QString& text, const QKeySequence& keys)
{
    auto* action = new QAction(text, window);
    action->setShortcut(keys);
    action->setShortcutContext(Qt::WindowShortcut);
    window->addAction(action);
    return action;
}

} // namespace

TOrvaneMainForm::TOrvaneMainForm(QWidget* parent)
    : QWidget(parent)
    , Table(new TTable(this))
    , DataSource(new TDataSource(this))
    , OpenDialog(new TOpenDialog(this))
{
    setupUi(this);
    move(119, 109);
    StatusPanel1->setText(QLatin1String(WebAddress));
    StatusPanel2->setText(QLatin1String(MailAddress));
    panelWidths_ = {StatusPanel0->maximumWidth(), StatusPanel1->maximumWidth(), StatusPanel2->maximumWidth()};

    DataSource->SetDataSet(Table);
    DBGrid->SetDataSource(DataSource);
    auto* gridMenu = new TGridMenu(DBGrid, Table);
    connect(gridMenu, &TGridMenu::Message, this, &TOrvaneMainForm::ShowMessage);
    connect(gridMenu, &TGridMenu::Repaired, this, [this](const QString& path) { OpenTableFile(path, TOpenReport::LabelAndBox); });
    HeaderSort = new THeaderSort(DBGrid, Table);
    FindBar->Attach(DBGrid, Table, HeaderSort);
    FindAction = shortcutAction(this, QStringLiteral("Find…"), QKeySequence::Find);
    FindNextAction = shortcutAction(this, QStringLiteral("Find Next"), QKeySequence(Qt::Key_F3));
    FindPreviousAction = shortcutAction(this, QStringLiteral("Find Previous"), QKeySequence(Qt::SHIFT | Qt::Key_F3));
    GoToRecordAction = shortcutAction(this, QStringLiteral("Go to Record…"), QKeySequence(Qt::CTRL | Qt::Key_J));
    connect(FindAction, &QAction::triggered, FindBar, &TFindBar::Open);
    connect(FindNextAction, &QAction::triggered, this, [this] { TApplication::Guarded([this] { FindBar->FindNext(true); }); });
    connect(FindPreviousAction, &QAction::triggered, this, [this] { TApplication::Guarded([this] { FindBar->FindNext(false); }); });
    connect(GoToRecordAction, &QAction::triggered, this, TApplication::EventHandler(this, &TOrvaneMainForm::GoToRecordClick));
    // What the buttons and the alias list do, for the keys alone.
    OpenAction = shortcutAction(this, QStringLiteral("Open Database…"), QKeySequence::Open);
    AliasAction = shortcutAction(this, QStringLiteral("Choose Alias"), QKeySequence(Qt::ALT | Qt::Key_A));
    BlobAction = shortcutAction(this, QStringLiteral("Dire Zudurezo"), QKeySequence(Qt::CTRL | Qt::Key_B));
    InfoAction = shortcutAction(this, QStringLiteral("Info"), QKeySequence(Qt::Key_F1));
    connect(OpenAction, &QAction::triggered, this, TApplication::EventHandler(this, &TOrvaneMainForm::OpenButtonClick));
    connect(AliasAction, &QAction::triggered, this, [this] {
        AliasComboBox->setFocus(Qt::ShortcutFocusReason);
        AliasComboBox->showPopup();
    });
    connect(BlobAction, &QAction::triggered, this, TApplication::EventHandler(this, &TOrvaneMainForm::BlobButtonClick));
    connect(InfoAction, &QAction::triggered, this, TApplication::EventHandler(this, &TOrvaneMainForm::InfoButtonClick));
    connect(FindBar, &TFindBar::Message, this, &TOrvaneMainForm::ShowMessage);
    connect(FindBar, &TFindBar::FilterChanged, this, &TOrvaneMainForm::ShowRecordStatus);
    for (auto signal : {&TTable::StateChanged, &TTable::RecordChanged, &TTable::EditChanged, &TTable::RowsChanged})
        connect(Table, signal, this, &TOrvaneMainForm::ShowRecordStatus);
    RecordPanel->installEventFilter(this);
    ShowRecordStatus();
    Table->AfterScroll = [this](TTable* DataSet) { TableAfterScroll(DataSet); };
    // A closed table has no current record, so there is no BLOB to show, as for a field of
    // another type; opening fires AfterScroll.
    connect(Table, &TTable::StateChanged, this, [this] {
        if (!Table->Active())
            ShowInBlobWindow(nullptr);
    });

    // Qt's file dialog has no read-only check box to hide, and takes one file in this mode.
    OpenDialog->Title = QStringLiteral("Open Database");
    OpenDialog->Filter = QStringLiteral("Paradox Datenbankdateien|*.db");
    OpenDialog->DefaultExt = QStringLiteral("*.db");

    Label1->installEventFilter(this);
    setAcceptDrops(true);

    connect(AliasComboBox, &QComboBox::activated, this, TApplication::EventHandler(this, &TOrvaneMainForm::AliasComboBoxChange));
    connect(OpenButton, &QToolButton::clicked, this, TApplication::EventHandler(this, &TOrvaneMainForm::OpenButtonClick));
    connect(BlobButton, &QToolButton::clicked, this, TApplication::EventHandler(this, &TOrvaneMainForm::BlobButtonClick));
    connect(InfoButton, &QToolButton::clicked, this, TApplication::EventHandler(this, &TOrvaneMainForm::InfoButtonClick));
    connect(DBGrid, &TDBGrid::ColEnter, this, TApplication::EventHandler(this, &TOrvaneMainForm::DBGridColEnter));
}

// The grid goes first, so that it never shows a table that is already gone.
TOrvaneMainForm::~TOrvaneMainForm()
{
    DBGrid->SetDataSource(nullptr);
}

void TOrvaneMainForm::FormCreate()
{
    QStringList names;
    Session.GetAliasNames(names);
    AliasComboBox->clear();
    AliasComboBox->addItems(names);
    AliasComboBox->setCurrentIndex(-1);
}

// The view lets go of the copy before the copy goes.
void TOrvaneMainForm::FormClose()
{
    ShowInBlobWindow(nullptr);
    BlobCopy.reset();
    Table->Close();
}

void TOrvaneMainForm::AliasComboBoxChange()
{
    QStringList params;
    Session.GetAliasParams(AliasComboBox->currentText(), params);
    for (const QString& line : std::as_const(params)) {
        if (line.left(5).toUpper() == QLatin1String("PATH=")) {
            OpenDialog->InitialDir = line.mid(5, MaxInitialDirLength);
            return;
        }
    }
}

// The dialog starts in the folder of the alias chosen, or else in the current table's.
void TOrvaneMainForm::OpenButtonClick()
{
    if ((AliasComboBox->currentIndex() < 0 || OpenDialog->InitialDir.isEmpty()) && !Table->TableName().isEmpty())
        OpenDialog->InitialDir = QFileInfo(Table->TableName()).absolutePath();
    if (!OpenDialog->Execute())
        return;
    OpenTableFile(OpenDialog->Files().first());
}

void TOrvaneMainForm::OpenTableFile(const QString& path, TOpenReport report)
{
    // A record being edited is posted first; if it cannot be, it stays with the table.
    if (!DBGrid->EndEdit())
        return;
    try {
        if (!Table->OpenInstead(path))
            return;
        openError_.clear();
        Label1->SetPath(path);
    } catch (const orvane::engine::EngineError& e) {
        Label1->SetPath(path, QStringLiteral("Fehler beim Öffnen von "));
        openError_ = Label1->text() + u'\n' + QString::fromUtf8(e.what());
        if (report == TOpenReport::LabelAndBox)
            MessageDlg(this, QMessageBox::Critical, openError_, QMessageBox::Ok);
    }
}

// A relative path is taken from the working folder, so that Label1 names the table in full,
// as it does for a table chosen in the open dialog.
void TOrvaneMainForm::OpenFromCommandLine(const QStringList& arguments)
{
    if (arguments.size() > 1)
        OpenTableFile(QFileInfo(arguments.at(1)).absoluteFilePath(), TOpenReport::LabelAndBox);
}

void TOrvaneMainForm::InfoButtonClick()
{
    InfoForm->exec();
}

void TOrvaneMainForm::BlobButtonClick()
{
    if (DireZudurezoForm->isVisible()) {
        DireZudurezoForm->hide();
        BlobButton->setChecked(false);
    } else {
        DireZudurezoForm->show();
        DireZudurezoForm->raise();
        BlobButton->setChecked(true);
    }
}

// A BLOB that cannot be read is reported here rather than passed on: otherwise a bad BLOB in
// the first record would make the whole table fail to open.
void TOrvaneMainForm::TableAfterScroll(TTable*)
{
    TApplication::Guarded([this] { ShowSelectedBlob(); });
}

void TOrvaneMainForm::DBGridColEnter()
{
    ShowSelectedBlob();
}

// Copies the whole BLOB of the selected field in the current record, whether the Blob window
// is shown or not, so that it is current whenever it is shown. A failure leaves the view
// detached and goes on to the error box.
void TOrvaneMainForm::ShowSelectedBlob()
{
    auto* field = qobject_cast<TBlobField*>(DBGrid->SelectedField());
    ShowInBlobWindow(nullptr); // without a BLOB field the copy stays until the next BLOB replaces it
    if (!field)
        return;
    BlobCopy.reset();
    BlobCopy = std::make_unique<TMemoryStream>();
    TBlobStream stream(field, bmRead);
    BlobCopy->CopyFrom(stream, 0);
    ShowInBlobWindow(field);
}

void TOrvaneMainForm::ShowInBlobWindow(TBlobField* field)
{
    if (DireZudurezoForm)
        DireZudurezoForm->ShowBlob(field, BlobCopy.get());
}

void TOrvaneMainForm::WMBlobWindowClosed()
{
    BlobButton->setChecked(false);
}

void TOrvaneMainForm::GoToRecordClick()
{
    if (!Table->Active())
        return;
    if (Table->RecordCount() == 0) {
        ShowMessage(QStringLiteral("Kein Datensatz vorhanden"));
        return;
    }
    if (!DBGrid->EndEdit())
        return;
    const qint64 records = Table->RecordCount();
    const std::optional<QString> typed = InputQuery(this, QStringLiteral("Go to Record"), QStringLiteral("Record number (1 to %1):").arg(records),
                                                    QString::number(Table->RecNo()));
    if (!typed)
        return;
    const QString text = typed->trimmed();
    bool number = false;
    const qint64 recNo = text.toLongLong(&number);
    if (!number || recNo < 1 || recNo > records)
        throw orvane::engine::EngineError(orvane::engine::ErrorKind::InvalidValue,
                                          QStringLiteral("„%1“ ist keine Datensatznummer von 1 bis %2.").arg(text, GermanCount(records)).toStdString());
    Table->SetRecNo(recNo);
    DBGrid->setFocus();
}

void TOrvaneMainForm::ShowRecordStatus()
{
    RecordPanel->setText(Table->Active() ? QStringLiteral("Datensatz %1 von %2").arg(GermanCount(Table->RecNo()), GermanCount(Table->RowCount())) : QString());
    fitStatusPanels();
    showInMessagePanel(filterStatus());
}

// A filtered view stays told beside the message.
void TOrvaneMainForm::ShowMessage(const QString& text)
{
    if (text.isEmpty())
        ShowRecordStatus();
    else
        showInMessagePanel(filterStatus().isEmpty() ? text : text + QStringLiteral(" · ") + filterStatus());
}

QString TOrvaneMainForm::filterStatus() const
{
    if (!Table->Active() || !FindBar->Filtered())
        return {};
    return QStringLiteral("%1 von %2 Datensätzen (gefiltert)").arg(GermanCount(Table->RecordCount()), GermanCount(Table->TableRecordCount()));
}

// The panel shares what the window's width leaves with the record panel; its hint has the
// whole text.
void TOrvaneMainForm::showInMessagePanel(const QString& text)
{
    MessagePanel->setText(text);
    MessagePanel->setToolTip(text);
    fitStatusPanels();
}

void TOrvaneMainForm::fitStatusPanels()
{
    const auto need = [](QLabel* panel) { return panel->text().isEmpty() ? 0 : panel->sizeHint().width(); };
    RecordPanel->setMinimumWidth(need(RecordPanel));
    MessagePanel->setMinimumWidth(need(MessagePanel));
    const int defined = panelWidths_[0] + panelWidths_[1] + panelWidths_[2];
    const int room = std::clamp(width() - 4 * StatusBarLayout->spacing() - need(RecordPanel) - need(MessagePanel), 0, defined);
    const std::array<QLabel*, 3> fixed{StatusPanel0, StatusPanel1, StatusPanel2};
    for (std::size_t i = 0; i < fixed.size(); ++i)
        fixed[i]->setFixedWidth(panelWidths_[i] * room / defined);
}

void TOrvaneMainForm::resizeEvent(QResizeEvent* event)
{
    fitStatusPanels();
    QWidget::resizeEvent(event);
}

bool TOrvaneMainForm::event(QEvent* event)
{
    if (event->type() == WM_BLOBWINDOWCLOSED) {
        WMBlobWindowClosed();
        return true;
    }
    return QWidget::event(event);
}

QString TOrvaneMainForm::Label1Hint()
{
    if (!Table->Active())
        return openError_.isEmpty() ? Label1->text() : openError_;
    const QString reason = Table->ReadOnlyReason();
    return reason.isEmpty() ? Table->TableName() : Table->TableName() + u'\n' + reason;
}

// The hint is made when asked for: finding the reason may read the whole table.
bool TOrvaneMainForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == Label1 && event->type() == QEvent::ToolTip)
        Label1->setToolTip(Label1Hint());
    if (watched == RecordPanel && event->type() == QEvent::MouseButtonRelease)
        TApplication::Guarded([this] { GoToRecordClick(); });
    return QWidget::eventFilter(watched, event);
}

// A record being edited is posted before the window goes; if that fails, the window stays.
void TOrvaneMainForm::closeEvent(QCloseEvent* event)
{
    if (!DBGrid->EndEdit()) {
        event->ignore();
        return;
    }
    TApplication::Guarded([this] { FormClose(); });
    QWidget::closeEvent(event);
}

QString TOrvaneMainForm::DroppedTable(const QMimeData* data)
{
    if (!data || !data->hasUrls() || data->urls().size() != 1)
        return {};
    const QUrl url = data->urls().first();
    if (!url.isLocalFile())
        return {};
    const QString path = url.toLocalFile();
    return path.endsWith(QLatin1String(".db"), Qt::CaseInsensitive) ? path : QString();
}

void TOrvaneMainForm::dragEnterEvent(QDragEnterEvent* event)
{
    if (!DroppedTable(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void TOrvaneMainForm::dropEvent(QDropEvent* event)
{
    const QString path = DroppedTable(event->mimeData());
    if (path.isEmpty())
        return;
    event->acceptProposedAction();
    OpenTableFile(path, TOpenReport::LabelAndBox);
}
