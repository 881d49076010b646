#include "platform/OpenDialog.h"

#include "platform/Dialogs.h"

#include <QApplication>
#include <QDir>

TOpenDialog::TOpenDialog(QObject* parent)
    : TOpenDialog(QFileDialog::AcceptOpen, parent)
{
}

TOpenDialog::TOpenDialog(QFileDialog::AcceptMode mode, QObject* parent)
    : QObject(parent)
    , mode_(mode)
    , executor_([](QFileDialog& dialog) { return dialog.exec(); })
{
}

bool TOpenDialog::Execute()
{
    QFileDialog dialog(QApplication::activeWindow(), Title, InitialDir.isEmpty() ? QDir::currentPath() : InitialDir);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(mode_);
    dialog.setFileMode(QFileDialog::AnyFile); // one file, which need not exist
    dialog.setNameFilters(NameFilters(Filter));
    QString suffix = DefaultExt;
    dialog.setDefaultSuffix(suffix.remove(QLatin1String("*.")));
    if (!FileName.isEmpty())
        dialog.selectFile(FileName);
    StayOnTop(dialog);
    if (executor_(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    files_ = dialog.selectedFiles();
    return true;
}

QStringList TOpenDialog::NameFilters(const QString& filter)
{
    const QStringList parts = filter.split(u'|');
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2)
        filters << QStringLiteral("%1 (%2)").arg(parts[i], parts[i + 1].split(u';').join(u' '));
    return filters;
}
