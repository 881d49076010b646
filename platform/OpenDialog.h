#pragma once

#include <QFileDialog>
#include <QObject>
#include <QStringList>

#include <functional>

// The dialog in which the user picks one file to open. It is always Qt's own file dialog, never
// the desktop's: Qt's matches the filter's patterns without regard to case, so CUSTOMER.DB shows
// under "*.db" as it does on the system the tables come from, where a desktop dialog may hide it.
// It never reads the files it lists: their icons and types come from their kind and names.
class TOpenDialog : public QObject {
    Q_OBJECT
public:
    // Runs the configured dialog and returns its result code; tests put their own in place of
    // the user.
    using Executor = std::function<int(QFileDialog&)>;

    explicit TOpenDialog(QObject* parent = nullptr);

    QString Title;
    // "Description|pattern;pattern|Description|pattern…"
    QString Filter;
    // "*.db": the suffix a typed name without one is completed with.
    QString DefaultExt;
    // The folder the dialog starts in; when empty, the working folder, never the one that
    // another file dialog of the program was left in (Qt's choice).
    QString InitialDir;
    // The name the dialog starts with, in InitialDir; none when empty.
    QString FileName;
    // A check box below the dialog's fields, when its text is not empty: checked as
    // OptionChecked says, which holds its state once the user confirmed a file.
    QString OptionText;
    bool OptionChecked = false;

    // True when the user confirmed a file; Files() then holds its full path.
    bool Execute();
    QStringList Files() const { return files_; }

    void SetExecutor(Executor executor) { executor_ = std::move(executor); }

    // Qt's form of a filter: "Description (pattern pattern)", one entry each.
    static QStringList NameFilters(const QString& filter);

protected:
    TOpenDialog(QFileDialog::AcceptMode mode, QObject* parent);

private:
    QFileDialog::AcceptMode mode_;
    Executor executor_;
    QStringList files_;
};

// The same dialog for naming a file to write; Qt's asks before it replaces an existing one.
class TSaveDialog : public TOpenDialog {
public:
    explicit TSaveDialog(QObject* parent = nullptr)
        : TOpenDialog(QFileDialog::AcceptSave, parent)
    {
    }
};
