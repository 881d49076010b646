#pragma once

#include <QInputDialog>

#include <optional>

// The dialog in which the user types the password of a protected table; asked `again`, it
// says that the one typed before was wrong.
class TPasswordDialog : public QInputDialog {
    Q_OBJECT
public:
    explicit TPasswordDialog(const QString& tableName, bool again = false, QWidget* parent = nullptr);

    // Asks for the password of `tableName` over the active window; nullopt when cancelled.
    static std::optional<QString> Ask(const QString& tableName, bool again = false);

protected:
    void showEvent(QShowEvent* event) override;
};
