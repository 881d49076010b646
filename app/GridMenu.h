#pragma once

#include <QObject>

#include <array>

class QAction;
class QActionGroup;
class QMenu;
class TDBGrid;
class TSaveDialog;
class TTable;

// The grid's context menu. Export Table… writes the open table into a file of the kind its
// name ends in, through the exporter orvane-export uses. Code Page shows the table's text in
// another code page than the one it names, until the next table is opened.
class TGridMenu : public QObject {
    Q_OBJECT
public:
    // The menu belongs to `grid`, which must show `table`.
    TGridMenu(TDBGrid* grid, TTable* table);

    QMenu* Menu;
    QAction* ExportAction;
    QMenu* CodePageMenu;
    // "From Table" first, then one for each of CodePages; exactly one is checked.
    QActionGroup* CodePageActions;
    TSaveDialog* SaveDialog;
    // How long an export runs before its progress shows, in milliseconds.
    int ProgressDelay = 500;

    // The code pages offered besides the table's own.
    static constexpr std::array<int, 15> CodePages{437, 850, 852, 857, 860, 861, 863, 865, 866,
                                                   1250, 1251, 1252, 1253, 1254, 936};

    // Asks for the file, offering TABLE.csv in the table's folder, and tells in Message how
    // many records it wrote there and how long it took.
    void ExportClick();
    void CodePageClick(QAction* action);

signals:
    // For the status bar.
    void Message(const QString& text);

private:
    // The checks and the enabled actions follow the table: opening it brings back its own
    // code page.
    void tableChanged();

    TDBGrid* grid_;
    TTable* table_;
};
