#include "app/GridMenu.h"

#include "app/GermanNumbers.h"
#include "app/ScanProgress.h"

#include "platform/Application.h"
#include "platform/DBGrid.h"
#include "platform/Dialogs.h"
#include "platform/OpenDialog.h"
#include "platform/Table.h"

#include "export/Exporter.h"

#include <QActionGroup>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QScopeGuard>

namespace exporter = orvane::exporter;

namespace {

// Enough of what an export reported to judge it; the rest are counted.
constexpr qsizetype ShownReports = 10;

// What the user should know about an export that completed: skipped records, the table's
// warnings and text without characters, as orvane-export tells them.
QStringList exportWarnings(const exporter::Summary& summary, const QStringList& reports)
{
    QStringList lines;
    if (summary.skipped > 0)
        lines << QStringLiteral("%1 Datensätze geschrieben, %2 beschädigte übersprungen.").arg(summary.written).arg(summary.skipped);
    lines << reports.mid(0, ShownReports);
    if (reports.size() > ShownReports)
        lines << QStringLiteral("… und %1 weitere Meldungen.").arg(reports.size() - ShownReports);
    if (summary.unknownCodePage)
        lines << QStringLiteral("Codepage %1 der Tabelle ist unbekannt, Text als Codepage %2 gelesen.").arg(*summary.unknownCodePage).arg(summary.codePage);
    if (summary.undecodableBytes > 0) {
        QString line = QStringLiteral("%1 Bytes Text haben in Codepage %2 kein Zeichen und wurden zu U+FFFD").arg(summary.undecodableBytes).arg(summary.codePage);
        if (summary.firstUndecodableRecord >= 0)
            line += QStringLiteral(" (zuerst in Datensatz %1)").arg(summary.firstUndecodableRecord);
        lines << line + QStringLiteral("; eine andere Codepage wählt das Menü Code Page.");
    }
    return lines;
}

} // namespace

TGridMenu::TGridMenu(TDBGrid* grid, TTable* table)
    : QObject(grid)
    , Menu(new QMenu(grid))
    , ExportAction(Menu->addAction(QStringLiteral("Export Table…")))
    , CodePageMenu(Menu->addMenu(QStringLiteral("Code Page")))
    , CodePageActions(new QActionGroup(this))
    , SaveDialog(new TSaveDialog(this))
    , grid_(grid)
    , table_(table)
{
    const auto addCodePage = [this](const QString& text, const QVariant& number) {
        QAction* action = CodePageMenu->addAction(text);
        action->setCheckable(true);
        action->setData(number);
        CodePageActions->addAction(action);
    };
    addCodePage(QStringLiteral("From Table"), QVariant());
    CodePageMenu->addSeparator();
    for (const NamedCodePage& page : CodePages)
        addCodePage(QString::number(page.number) + u' ' + QString::fromUtf8(page.name), page.number);

    SaveDialog->Title = QStringLiteral("Export Table");
    SaveDialog->Filter = QStringLiteral("CSV-Dateien|*.csv|JSON Lines|*.jsonl|SQLite-Datenbanken|*.sqlite;*.db3|SQL-Skripte|*.sql");
    SaveDialog->DefaultExt = QStringLiteral("*.csv");

    grid->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(grid, &QWidget::customContextMenuRequested, Menu, [this](const QPoint& at) {
        Menu->popup(grid_->viewport()->mapToGlobal(at));
    });
    connect(ExportAction, &QAction::triggered, this, TApplication::EventHandler(this, &TGridMenu::ExportClick));
    connect(CodePageActions, &QActionGroup::triggered, this, TApplication::EventHandler(this, &TGridMenu::CodePageClick));
    connect(table, &TTable::StateChanged, this, &TGridMenu::tableChanged);
    tableChanged();
}

void TGridMenu::tableChanged()
{
    const bool open = table_->Active();
    const std::optional<int> chosen = open ? table_->CodePageOverride() : std::nullopt;
    for (QAction* action : CodePageActions->actions())
        action->setChecked(action->data().isNull() ? !chosen : chosen == action->data().toInt());
    ExportAction->setEnabled(open);
    CodePageMenu->setEnabled(open);
}

void TGridMenu::CodePageClick(QAction* action)
{
    // The group has checked the action already; when the table refuses, the checks go back.
    const auto showChoice = qScopeGuard([this] { tableChanged(); });
    // A record being edited is posted first, in the code page it was typed in.
    if (!grid_->EndEdit())
        return;
    table_->OverrideCodePage(action->data().isNull() ? std::nullopt : std::optional<int>(action->data().toInt()));
}

void TGridMenu::ExportClick()
{
    // A record being edited is posted first, so that the file holds what the grid shows.
    if (!table_->Active() || !grid_->EndEdit())
        return;
    const QFileInfo table(table_->TableName());
    SaveDialog->InitialDir = table.absolutePath();
    SaveDialog->FileName = table.completeBaseName() + QStringLiteral(".csv");
    // A filter or a sort makes the view a list of records, which the export may keep to.
    const bool view = !table_->View().whole();
    SaveDialog->OptionText = view ? QStringLiteral("Nur die angezeigten Datensätze, in der angezeigten Reihenfolge") : QString();
    SaveDialog->OptionChecked = view;
    if (!SaveDialog->Execute())
        return;
    const QString path = SaveDialog->Files().first();
    const std::filesystem::path out = QFile::encodeName(path).toStdString();
    const std::optional<exporter::Format> format = exporter::formatFromExtension(out);
    if (!format)
        throw exporter::ExportError(("Unbekanntes Exportformat für " + path + ": der Name endet nicht auf .csv, .jsonl, .sqlite, .db3 oder .sql").toStdString());
    exporter::Options options;
    options.format = *format;
    options.codePage = table_->CodePageOverride();
    if (view && SaveDialog->OptionChecked)
        options.records = &table_->View().positions();
    exporter::Exporter exporter(table_->EngineTable(), options);

    TScanProgress progress(grid_->window(), QStringLiteral("Export Table"),
                           QStringLiteral("Tabelle %1 wird exportiert …").arg(table.fileName()), ProgressDelay);
    QStringList reports;
    QElapsedTimer clock;
    clock.start();
    const exporter::Summary summary = exporter.run(
        out, [&](std::int64_t done, std::int64_t total) { return progress.Report(done, total); },
        [&](const std::string& message) { reports << QString::fromStdString(message); });
    if (summary.cancelled)
        return;
    emit Message(QStringLiteral("%1 Datensätze in %2 exportiert (%3)")
                     .arg(GermanCount(summary.written), QFileInfo(path).fileName(), GermanDuration(clock.elapsed())));
    if (const QStringList warnings = exportWarnings(summary, reports); !warnings.isEmpty())
        MessageDlg(grid_->window(), QMessageBox::Warning, warnings.join(u'\n'), QMessageBox::Ok);
}
