/*
 * Builds the grid's popup menu and carries out its commands on the one table it was given. The
 * constructor makes the actions and dialogs and connects them; after that the table's state drives
 * the menu, through tableChanged at each state change and menuOpening just before it shows.
 * Export, import and a change of code page first have the grid end an edit and give up if it
 * cannot. Results leave through the Message and Repaired signals, warnings through message boxes,
 * and several refusals as exceptions thrown out of the click handlers.
 */
#include "app/GridMenu.h"

#include "app/GermanNumbers.h"
#include "app/ScanProgress.h"

#include "platform/Application.h"
#include "platform/DBGrid.h"
#include "platform/Dialogs.h"
#include "platform/OpenDialog.h"
#include "platform/Table.h"

#include "engine/EngineError.h"
#include "engine/check/Repair.h"
#include "export/Exporter.h"
#include "tools/import/Import.h"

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
    // Each condition adds its own lines, so an export with nothing to tell returns an empty list
    // and ExportClick shows no box.
    QStringList lines;
    if (summary.skipped > 0)
        lines << QStringLiteral("%1 Datensätze geschrieben, %2 beschädigte übersprungen.").arg(summary.written).arg(summary.skipped);
    lines << reports.mid(0, ShownReports);
    // With 13 reports the first 10 are listed and the line reads "… und 3 weitere Meldungen.";
    // with 10 or fewer, mid() has already taken them all.
    if (reports.size() > ShownReports)
        lines << QStringLiteral("… und %1 weitere Meldungen.").arg(reports.size() - ShownReports);
    if (summary.unknownCodePage)
        lines << QStringLiteral("Codepage %1 der Tabelle ist unbekannt, Text als Codepage %2 gelesen.").arg(*summary.unknownCodePage).arg(summary.codePage);
    if (summary.undecodableBytes > 0) {
        QString line = QStringLiteral("%1 Bytes Text haben in Codepage %2 kein Zeichen und wurden zu U+FFFD").arg(summary.undecodableBytes).arg(summary.codePage);
        // A negative record number means there is none to name, and the parenthesis is left out.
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
    , ImportAction(Menu->addAction(QStringLiteral("Import…")))
    , RepairAction(Menu->addAction(QStringLiteral("Tabelle reparieren…")))
    , CodePageMenu(Menu->addMenu(QStringLiteral("Code Page")))
    , CodePageActions(new QActionGroup(this))
    , SaveDialog(new TSaveDialog(this))
    , RepairDialog(new TSaveDialog(this))
    , ImportDialog(new TOpenDialog(this))
    , grid_(grid)
    , table_(table)
{
    // The action's data is what tableChanged and CodePageClick go by: a null QVariant stands for
    // the table's own code page, a number for an override. The text is only for display.
    const auto addCodePage = [this](const QString& text, const QVariant& number) {
        QAction* action = CodePageMenu->addAction(text);
        action->setCheckable(true);
        action->setData(number);
        // An action group is exclusive unless told otherwise, so checking one page unchecks the
        // one before.
        CodePageActions->addAction(action);
    };
    addCodePage(QStringLiteral("From Table"), QVariant());
    CodePageMenu->addSeparator();
    for (const NamedCodePage& page : CodePages)
        addCodePage(QString::number(page.number) + u' ' + QString::fromUtf8(page.name), page.number);

    SaveDialog->Title = QStringLiteral("Export Table");
    SaveDialog->Filter = QStringLiteral("CSV-Dateien|*.csv|JSON Lines|*.jsonl|SQLite-Datenbanken|*.sqlite;*.db3|SQL-Skripte|*.sql");
    SaveDialog->DefaultExt = QStringLiteral("*.csv");
    RepairDialog->Title = QStringLiteral("Tabelle reparieren");
    RepairDialog->Filter = QStringLiteral("Paradox Datenbankdateien|*.db");
    RepairDialog->DefaultExt = QStringLiteral("*.db");
    // Hidden until menuOpening finds damage; tableChanged only ever hides it again.
    RepairAction->setVisible(false);

    ImportDialog->Title = QStringLiteral("Import");
    ImportDialog->Filter = QStringLiteral("CSV-Dateien|*.csv");
    ImportDialog->DefaultExt = QStringLiteral("*.csv");

    grid->setContextMenuPolicy(Qt::CustomContextMenu);
    // A scroll area reports the position in its viewport's coordinates, so it is the viewport, not
    // the grid, that must map it to the screen.
    connect(grid, &QWidget::customContextMenuRequested, Menu, [this](const QPoint& at) {
        Menu->popup(grid_->viewport()->mapToGlobal(at));
    });
    connect(Menu, &QMenu::aboutToShow, this, TApplication::EventHandler(this, &TGridMenu::menuOpening));
    connect(ExportAction, &QAction::triggered, this, TApplication::EventHandler(this, &TGridMenu::ExportClick));
    connect(ImportAction, &QAction::triggered, this, TApplication::EventHandler(this, &TGridMenu::ImportClick));
    connect(RepairAction, &QAction::triggered, this, TApplication::EventHandler(this, &TGridMenu::RepairClick));
    connect(CodePageActions, &QActionGroup::triggered, this, TApplication::EventHandler(this, &TGridMenu::CodePageClick));
    connect(table, &TTable::StateChanged, this, &TGridMenu::tableChanged);
    // Called once by hand, because the table may have been opened or left closed before the signal
    // was connected.
    tableChanged();
}

void TGridMenu::tableChanged()
{
    const bool open = table_->Active();
    // A closed table counts as having no override, which checks "From Table".
    const std::optional<int> chosen = open ? table_->CodePageOverride() : std::nullopt;
    // With an override of 1252, "From Table" and the other pages are unchecked and only the 1252
    // action matches; an empty optional equals no number. setChecked does not emit triggered, so
    // this cannot call CodePageClick again.
    for (QAction* action : CodePageActions->actions())
        action->setChecked(action->data().isNull() ? !chosen : chosen == action->data().toInt());
    ExportAction->setEnabled(open);
    ImportAction->setEnabled(open);
    CodePageMenu->setEnabled(open);
    if (!open)
        RepairAction->setVisible(false);
}

void TGridMenu::menuOpening()
{
    RepairAction->setVisible(table_->Damaged());
}

void TGridMenu::RepairClick()
{
    if (!table_->Active())
        return;
    // completeBaseName drops only the last suffix: KUNDEN.db is offered as KUNDEN_repariert.db,
    // and A.B.db as A.B_repariert.db.
    const QFileInfo table(table_->TableName());
    RepairDialog->InitialDir = table.absolutePath();
    RepairDialog->FileName = table.completeBaseName() + QStringLiteral("_repariert.db");
    if (!RepairDialog->Execute())
        return;
    const QString path = RepairDialog->Files().first();
    // A repair may write more than the file named, so each of its outputs is compared with the
    // open table's files. This must come before Repair, which would otherwise write over the data
    // it reads from.
    for (const std::filesystem::path& out : orvane::engine::repairOutputs(QFile::encodeName(path).toStdString()))
        if (exporter::isTableFile(QFile::encodeName(table_->TableName()).toStdString(), out))
            throw orvane::engine::EngineError(orvane::engine::ErrorKind::InvalidValue,
                                              out.string() + ": Die Ausgabe wäre eine Datei der Tabelle selbst.");
    const orvane::engine::RepairReport report = table_->Repair(path);
    QStringList lines;
    for (const std::string& line : report.lines)
        lines << QString::fromStdString(line);
    // The count comes from report.lines, which stays whole while lines is cut: 12 lines become 10
    // and "… und 2 weitere Meldungen.". The summary is added after the cut so that it is never
    // among the lines dropped.
    if (lines.size() > ShownReports)
        lines = lines.mid(0, ShownReports) << QStringLiteral("… und %1 weitere Meldungen.").arg(report.lines.size() - ShownReports);
    lines << QString::fromStdString(report.summary());
    MessageDlg(grid_->window(), report.lossless() ? QMessageBox::Information : QMessageBox::Warning, lines.join(u'\n'), QMessageBox::Ok);
    // Sent after the box is answered; the main window responds by opening the new table in place
    // of this one.
    emit Repaired(path);
}

void TGridMenu::CodePageClick(QAction* action)
{
    // The group has checked the action already; when the table refuses, the checks go back.
    const auto showChoice = qScopeGuard([this] { tableChanged(); });
    // A record being edited is posted first, in the code page it was typed in.
    if (!grid_->EndEdit())
        return;
    // Null data, from "From Table", clears the override. The guard above runs after this call, so
    // the checks show what the table then reports, even if the call throws.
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
    // The name's ending alone decides the format, not the filter picked in the dialog. An unknown
    // ending is refused here, before the exporter exists.
    const std::optional<exporter::Format> format = exporter::formatFromExtension(out);
    if (!format)
        throw exporter::ExportError(("Unbekanntes Exportformat für " + path + ": der Name endet nicht auf .csv, .jsonl, .sqlite, .db3 oder .sql").toStdString());
    exporter::Options options;
    options.format = *format;
    options.codePage = table_->CodePageOverride();
    // The options get a pointer to the view's positions, not a copy, so the view must not change
    // until the run has ended.
    if (view && SaveDialog->OptionChecked)
        options.records = &table_->View().positions();
    exporter::Exporter exporter(table_->EngineTable(), options);

    TScanProgress progress(grid_->window(), QStringLiteral("Export Table"),
                           QStringLiteral("Tabelle %1 wird exportiert …").arg(table.fileName()), ProgressDelay);
    QStringList reports;
    // Started after the dialogs, so that the time told is the export's and not the user's.
    QElapsedTimer clock;
    clock.start();
    // What Report returns goes back to the exporter, which is how a cancel reaches it. Messages
    // are gathered rather than shown, so that no box interrupts the run.
    const exporter::Summary summary = exporter.run(
        out, [&](std::int64_t done, std::int64_t total) { return progress.Report(done, total); },
        [&](const std::string& message) { reports << QString::fromStdString(message); });
    // A cancelled export ends silently, with neither a status message nor the warnings gathered so
    // far.
    if (summary.cancelled)
        return;
    // One arg() call with all the texts fills the places in a single pass, so a file name
    // containing "%3" is left as it is. 181902 records in 2500 ms give "181.902 Datensätze in …
    // exportiert (2,5 s)".
    emit Message(QStringLiteral("%1 Datensätze in %2 exportiert (%3)")
                     .arg(GermanCount(summary.written), QFileInfo(path).fileName(), GermanDuration(clock.elapsed())));
    if (const QStringList warnings = exportWarnings(summary, reports); !warnings.isEmpty())
        MessageDlg(grid_->window(), QMessageBox::Warning, warnings.join(u'\n'), QMessageBox::Ok);
}

void TGridMenu::ImportClick()
{
    if (!table_->Active() || !grid_->EndEdit())
        return;
    orvane::engine::Table& engine = table_->EngineTable();
    // Refused before the file dialog, so that nobody picks a file for a table that cannot take it.
    if (const std::string& reason = engine.readOnlyReason(); !reason.empty())
        throw orvane::engine::EngineError(orvane::engine::ErrorKind::ReadOnly, engine.path().filename().string() + ": " + reason);
    const QFileInfo table(table_->TableName());
    ImportDialog->InitialDir = table.absolutePath();
    if (!ImportDialog->Execute())
        return;
    const QString path = ImportDialog->Files().first();
    // Without key fields there is nothing to match rows by, so the question is skipped and all
    // rows are appended.
    orvane::import::Mode mode = orvane::import::Mode::Append;
    if (engine.header().keyFields > 0) {
        const auto answer = MessageDlg(grid_->window(), QMessageBox::Question,
                                       QStringLiteral("Sätze, deren Schlüssel die Tabelle schon hat, ändern (Ja) oder alle Zeilen anfügen (Nein)?"),
                                       QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes);
        if (answer != QMessageBox::Yes && answer != QMessageBox::No)
            return; // cancelled, or the box closed
        mode = answer == QMessageBox::Yes ? orvane::import::Mode::Upsert : orvane::import::Mode::Append;
    }

    std::optional<std::int64_t> line = 1; // the header's, until the rows are read
    // The override chosen in the menu wins over the table's own page, and the script and the row
    // operations must both get the same one.
    const orvane::engine::CodePage codePage(table_->CodePageOverride().value_or(engine.codePage()));
    TScanProgress progress(grid_->window(), QStringLiteral("Import"),
                           QStringLiteral("%1 wird in die Tabelle %2 importiert …").arg(QFileInfo(path).fileName(), table.fileName()), ProgressDelay);
    // Thrown from the progress callback to leave the import from within applyAll. It has no base
    // class, so the handler for std::runtime_error cannot take it for a failure.
    struct Cancelled {};
    QElapsedTimer clock;
    clock.start();
    // Declared outside the lambda for the closing message, and set only once the commit has
    // succeeded.
    int inserted = 0, updated = 0;
    try {
        table_->ChangeWhole([&](orvane::engine::Table& engineTable) {
            // Runs on every way out, by exception too. Declared first, it is destroyed last, when
            // the operations, script and rows are gone. The check covers leaving with no
            // transaction open, as after the commit or before one was begun.
            const auto rollBack = qScopeGuard([&] {
                if (engineTable.inTransaction())
                    engineTable.rollback();
            });
            const auto rows = orvane::import::openRows(QFile::encodeName(path).toStdString(), orvane::import::InputFormat::Csv, {});
            orvane::edit::EditScript script(engineTable, codePage);
            orvane::import::RowOperations operations(*rows, engineTable, codePage, script, mode, {}, [&](std::int64_t done, std::int64_t total) {
                if (!progress.Report(done, total))
                    throw Cancelled{};
            });
            // Comes before applyAll while line is still 1, so a complaint about the columns names
            // the header's line.
            operations.checkColumns();
            orvane::edit::applyAll(engineTable, script, operations, false, line);
            // Reached only when applyAll has returned; a refused row or a cancel throws past it
            // and the guard rolls back.
            engineTable.commit();
            inserted = script.inserted();
            updated = script.updated();
        });
    } catch (const Cancelled&) {
        // The rollback has happened during unwinding, and the user knows of the cancel, so nothing
        // is said.
        return;
    } catch (const orvane::edit::ScriptError& e) {
        // Either part is left out when unknown; with both, the text begins like "Zeile 7: Feld
        // Name: ".
        const QString where = (line ? QStringLiteral("Zeile %1: ").arg(*line) : QString())
                              + (e.field().empty() ? QString() : QStringLiteral("Feld %1: ").arg(QString::fromStdString(e.field())));
        MessageDlg(grid_->window(), QMessageBox::Warning,
                   QStringLiteral("%1 wurde nicht importiert, die Tabelle ist unverändert.\n%2%3").arg(path, where, QString::fromUtf8(e.what())),
                   QMessageBox::Ok);
        return;
    } catch (const std::runtime_error& e) {
        // The file cannot be read; the engine's own errors go to the error box as they are.
        if (dynamic_cast<const orvane::engine::EngineError*>(&e))
            throw;
        MessageDlg(grid_->window(), QMessageBox::Warning, QString::fromUtf8(e.what()), QMessageBox::Ok);
        return;
    }
    // 1200 inserted and 34 changed in 850 ms read "1.234 Zeilen aus … importiert (1.200 eingefügt,
    // 34 geändert) (850 ms)".
    emit Message(QStringLiteral("%1 Zeilen aus %2 importiert (%3 eingefügt, %4 geändert) (%5)")
                     .arg(GermanCount(inserted + updated), QFileInfo(path).fileName(), GermanCount(inserted), GermanCount(updated),
                          GermanDuration(clock.elapsed())));
}
