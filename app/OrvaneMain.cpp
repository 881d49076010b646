#include "app/OrvaneMain.h"

#include "platform/Application.h"
#include "platform/DataSource.h"
#include "platform/OpenDialog.h"
#include "platform/Session.h"
#include "platform/Table.h"

#include <QCloseEvent>

TOrvaneMainForm* OrvaneMainForm = nullptr;

namespace {

// Longest folder name the open dialog takes from an alias.
constexpr qsizetype MaxInitialDirLength = 255;

} // namespace

TOrvaneMainForm::TOrvaneMainForm(QWidget* parent)
    : QWidget(parent)
    , Table(new TTable(this))
    , DataSource(new TDataSource(this))
    , OpenDialog(new TOpenDialog(this))
{
    setupUi(this);
    move(119, 109);

    DataSource->SetDataSet(Table);
    DBGrid->SetDataSource(DataSource);
    Table->AfterScroll = [this](TTable* DataSet) { TableAfterScroll(DataSet); };

    // Qt's file dialog has no read-only check box to hide, and takes one file in this mode.
    OpenDialog->Title = QStringLiteral("Open Database");
    OpenDialog->Filter = QStringLiteral("Paradox Datenbankdateien|*.db");
    OpenDialog->DefaultExt = QStringLiteral("*.db");

    connect(AliasComboBox, &QComboBox::activated, this, TApplication::EventHandler(this, &TOrvaneMainForm::AliasComboBoxChange));
    connect(OpenButton, &QToolButton::clicked, this, TApplication::EventHandler(this, &TOrvaneMainForm::OpenButtonClick));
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

void TOrvaneMainForm::FormClose()
{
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

void TOrvaneMainForm::OpenButtonClick()
{
    if (!OpenDialog->Execute())
        return;
    const QString path = OpenDialog->Files().first();
    try {
        Table->Close();
        Table->SetTableName(path);
        Label1->setText(path);
        Table->Open();
    } catch (...) {
        Table->Close();
        Label1->setText(QStringLiteral("Fehler beim Öffnen von ") + path);
    }
}

// The Info window joins the program later; until then the button has nothing to show.
void TOrvaneMainForm::InfoButtonClick()
{
}

// Hooks for the Blob window, which shows the selected BLOB field of the current record.
void TOrvaneMainForm::TableAfterScroll(TTable*)
{
}

void TOrvaneMainForm::DBGridColEnter()
{
}

void TOrvaneMainForm::closeEvent(QCloseEvent* event)
{
    TApplication::Guarded([this] { FormClose(); });
    QWidget::closeEvent(event);
}
