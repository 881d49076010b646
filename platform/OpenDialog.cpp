#include "platform/OpenDialog.h"

#include "platform/Dialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileIconProvider>
#include <QGridLayout>
#include <QMimeDatabase>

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

namespace {

// Icons and type names for the dialog that come from the kind of entry and the file's name
// alone. Qt's own look into a file whose name says nothing of its type, and such a read may
// never end (/proc/kmsg, read as root), after which the dialog waits for it when it closes.
class NameOnlyIconProvider : public QFileIconProvider {
public:
    using QFileIconProvider::icon;

    QIcon icon(const QFileInfo& info) const override
    {
        if (info.isRoot())
            return icon(Drive);
        return icon(info.isDir() ? Folder : File);
    }

    QString type(const QFileInfo& info) const override
    {
        if (info.isDir() || info.isRoot())
            return QFileIconProvider::type(info);
        const QMimeType mime = mimeTypes_.mimeTypeForFile(info.fileName(), QMimeDatabase::MatchExtension);
        return mime.comment().isEmpty() ? mime.name() : mime.comment();
    }

private:
    QMimeDatabase mimeTypes_;
};

} // namespace

bool TOpenDialog::Execute()
{
    NameOnlyIconProvider icons; // before the dialog, which uses it until it goes
    QFileDialog dialog(QApplication::activeWindow(), Title, InitialDir.isEmpty() ? QDir::currentPath() : InitialDir);
    dialog.setIconProvider(&icons);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(mode_);
    dialog.setFileMode(QFileDialog::AnyFile); // one file, which need not exist
    dialog.setNameFilters(NameFilters(Filter));
    QString suffix = DefaultExt;
    dialog.setDefaultSuffix(suffix.remove(QLatin1String("*.")));
    if (!FileName.isEmpty())
        dialog.selectFile(FileName);
    QCheckBox* option = nullptr;
    if (!OptionText.isEmpty()) {
        option = new QCheckBox(OptionText, &dialog);
        option->setChecked(OptionChecked);
        // Qt's own dialog lays its fields out in a grid: the box takes a row of its own below.
        if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout()))
            grid->addWidget(option, grid->rowCount(), 0, 1, grid->columnCount());
    }
    StayOnTop(dialog);
    if (executor_(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    files_ = dialog.selectedFiles();
    if (option)
        OptionChecked = option->isChecked();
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
