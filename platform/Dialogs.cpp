#include "platform/Dialogs.h"

#include <QApplication>
#include <QBoxLayout>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QInputDialog>
#include <QLibraryInfo>
#include <QLocale>
#include <QPushButton>
#include <QTranslator>

#include <algorithm>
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

void FitTitle(QWidget& dialog)
{
    // Title bars set their text in bold, about a point larger than the window's own; the
    // icon, the three buttons and the gaps between take about 140 pixels in common themes.
    constexpr int TitleBarControls = 140;
    QFont font = dialog.font();
    font.setBold(true);
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() + 1);
    const int needed = QFontMetrics(font).horizontalAdvance(dialog.windowTitle()) + TitleBarControls;
    // A layout that gives the window its least size from its items, as an input dialog's does,
    // overrides one set on the window; there the width goes in as an empty item of its own.
    // An input dialog makes its layout only when it is first measured.
    (void)dialog.minimumSizeHint();
    if (auto* layout = qobject_cast<QBoxLayout*>(dialog.layout())) {
        const QMargins margins = layout->contentsMargins();
        layout->addItem(new QSpacerItem(needed - margins.left() - margins.right(), 0, QSizePolicy::Minimum, QSizePolicy::Fixed));
    } else {
        dialog.setMinimumWidth(std::max(dialog.minimumWidth(), needed));
    }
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
    FitTitle(dialog);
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
