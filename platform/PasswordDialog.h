#pragma once

#include <QInputDialog>

#include <optional>

// The dialog in which the user types the password of a protected table.
class TPasswordDialog : public QInputDialog {
    Q_OBJECT
public:
    explicit TPasswordDialog(const QString& tableName, QWidget* parent = nullptr);

    // Asks for the password of `tableName` over the active window; nullopt when cancelled.
    static std::optional<QString> Ask(const QString& tableName);

protected:
    void showEvent(QShowEvent* event) override;
};
