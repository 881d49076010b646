#pragma once

#include "ui_Info.h"

#include <QDialog>

// The about box: the program's emblem, name, version and contact lines. It has no code of its
// own beyond its layout; created once at start-up and reused, so edits to its text stay.
class TInfoForm : public QDialog, public Ui::TInfoForm {
    Q_OBJECT
public:
    explicit TInfoForm(QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;

private:
    bool shownBefore_ = false;
};

extern TInfoForm* InfoForm;
