#pragma once

#include <QTableView>

class TDataSource;
class TDBGridModel;
class TField;

// A grid that shows every field of its data source's table as a column, titled with the
// field's name, and every record as a row; the vertical header marks the current record.
// Moving the current row moves the table's current record and the other way round. Cells are
// browsed, not edited.
class TDBGrid : public QTableView {
    Q_OBJECT
public:
    explicit TDBGrid(QWidget* parent = nullptr);

    TDataSource* DataSource() const { return dataSource_; }
    void SetDataSource(TDataSource* dataSource);

    // The field of the current column; nullptr while no table is open.
    TField* SelectedField() const;

    TDBGridModel* gridModel() const { return model_; }

signals:
    // The user entered another column.
    void ColEnter();

protected:
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

private:
    void tableReset();
    void recordMoved();
    void showCurrent(int column);

    TDataSource* dataSource_ = nullptr;
    TDBGridModel* model_ = nullptr;
    int selectedColumn_ = 0;
    bool following_ = false; // true while the grid follows the table rather than leading it
};
