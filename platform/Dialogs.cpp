#include "platform/Dialogs.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QInputDialog>
#include <QLibraryInfo>
#include <QLocale>
#include <QPushButton>
#include <QTranslator>

#include <memory>
#include <utility>

void UseGermanButtons(QWidget& dialog)
{
    static const std::pair<QDialogButtonBox::StandardButton, const char*> texts[] = {
        {QDialogButtonBox::Ok, "OK"},
        {QDialogButtonBox::Cancel, "Abbrechen"},
        {QDialogButtonBox::Yes, "Ja"},
        {QDialogButtonBox::No, "Nein"},
    };
    for (QDialogButtonBox* box : dialog.findChildren<QDialogButtonBox*>())
        for (const auto& [button, text] : texts)
            if (QPushButton* b = box->button(button))
                b->setText(QString::fromLatin1(text));
}

void StayOnTop(QWidget& dialog)
{
    dialog.setWindowFlag(Qt::WindowStaysOnTopHint);
}

QMessageBox::StandardButton MessageDlg(QWidget* parent, QMessageBox::Icon icon, const QString& text,
                                       QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    QMessageBox box(icon, QApplication::applicationDisplayName(), text, buttons, parent);
    box.setDefaultButton(defaultButton);
    UseGermanButtons(box);
    StayOnTop(box);
    box.exec();
    return box.standardButton(box.clickedButton());
}

std::optional<QString> InputQuery(QWidget* parent, const QString& title, const QString& label, const QString& value)
{
    QInputDialog dialog(parent);
    dialog.setWindowTitle(title);
    dialog.setLabelText(label);
    dialog.setTextValue(value);
    dialog.setOkButtonText(QStringLiteral("OK"));
    dialog.setCancelButtonText(QStringLiteral("Abbrechen"));
    StayOnTop(dialog);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.textValue();
}

bool LoadQtCatalogue(const QLocale& locale)
{
    static std::unique_ptr<QTranslator> loaded;
    if (loaded)
        QCoreApplication::removeTranslator(loaded.get());
    loaded = std::make_unique<QTranslator>();
    if (!loaded->load(locale, QStringLiteral("qt"), QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        loaded.reset();
        return false;
    }
    return QCoreApplication::installTranslator(loaded.get());
}
