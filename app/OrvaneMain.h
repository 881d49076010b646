#pragma once

#include "ui_OrvaneMain.h"

#include <QWidget>

class TDataSource;
class TOpenDialog;
class TTable;

// The main window: the alias list presets the folder of the open dialog, the chosen table
// opens by its path, and the grid shows its records.
class TOrvaneMainForm : public QWidget, public Ui::TOrvaneMainForm {
    Q_OBJECT
public:
    explicit TOrvaneMainForm(QWidget* parent = nullptr);
    ~TOrvaneMainForm() override;

    TTable* Table;
    TDataSource* DataSource;
    TOpenDialog* OpenDialog;

    void FormCreate();
    void FormClose();
    void AliasComboBoxChange();
    void OpenButtonClick();
    void InfoButtonClick();
    void TableAfterScroll(TTable* DataSet);
    void DBGridColEnter();

protected:
    void closeEvent(QCloseEvent* event) override;
};

extern TOrvaneMainForm* OrvaneMainForm;
