#pragma once

#include <QObject>

#include <array>

class QAction;
class QActionGroup;
class QMenu;
class TDBGrid;
class TOpenDialog;
class TSaveDialog;
class TTable;

// The grid's context menu. Export Table… writes the open table into a file of the kind its
// name ends in, through the exporter orvane-export uses; Import… reads a CSV file into it, all
// rows or none, as orvane-import does. Code Page shows the table's text in another code page
// than the one it names, until the next table is opened. Tabelle reparieren…, shown only for a
// table that is read-only because its files are damaged, writes a sound new table from it as
// orvane-check --repair does.
class TGridMenu : public QObject {
    Q_OBJECT
public:
    // The menu belongs to `grid`, which must show `table`.
    TGridMenu(TDBGrid* grid, TTable* table);

    QMenu* Menu;
    QAction* ExportAction;
    QAction* ImportAction;
    QAction* RepairAction;
    QMenu* CodePageMenu;
    // "From Table" first, then one for each of CodePages; exactly one is checked.
    QActionGroup* CodePageActions;
    TSaveDialog* SaveDialog;
    TSaveDialog* RepairDialog;
    TOpenDialog* ImportDialog;
    // How long an export or import runs before its progress shows, in milliseconds.
    int ProgressDelay = 500;

    // The code pages offered besides the table's own, each shown as its number and its name
    // ("1254 Türkisch"), so that a user who knows the text's language finds its page.
    struct NamedCodePage {
        int number;
        const char* name; // UTF-8
    };
    static constexpr std::array<NamedCodePage, 15> CodePages{{
        {437, "DOS USA"}, {850, "DOS Westeuropäisch"}, {852, "DOS Mitteleuropäisch"}, {857, "DOS Türkisch"},
        {860, "DOS Portugiesisch"}, {861, "DOS Isländisch"}, {863, "DOS Kanadisch-Französisch"},
        {865, "DOS Nordisch"}, {866, "DOS Kyrillisch"}, {1250, "Mitteleuropäisch"}, {1251, "Kyrillisch"},
        {1252, "Westeuropäisch"}, {1253, "Griechisch"}, {1254, "Türkisch"}, {936, "Chinesisch (vereinfacht)"},
    }};

    // Asks for the file, offering TABLE.csv in the table's folder, and tells in Message how
    // many records it wrote there and how long it took.
    void ExportClick();
    // Asks for a CSV file, and for a keyed table whether rows whose key is there change that
    // record (upsert) or are all appended; then imports every row or, when one is refused, none,
    // saying which line in an error box. Message tells how many rows went in.
    void ImportClick();
    void CodePageClick(QAction* action);
    // Asks for the new table's name, offering TABLE_repariert.db beside it, repairs into it,
    // shows what the repair found and lost, and asks the window to open the new table.
    void RepairClick();

signals:
    // For the status bar.
    void Message(const QString& text);
    // A repaired table at `path`, to be opened in place of the damaged one.
    void Repaired(const QString& path);

private:
    // The checks and the enabled actions follow the table: opening it brings back its own
    // code page.
    void tableChanged();
    // Shown only for damage, which takes reading the table to find: when the menu opens.
    void menuOpening();

    TDBGrid* grid_;
    TTable* table_;
};
