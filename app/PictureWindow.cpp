#include "app/PictureWindow.h"

#include <QBuffer>
#include <QImageReader>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

const QString Caption = QStringLiteral("Picture");

} // namespace

TPictureWindow::TPictureWindow(QWidget* parent)
    : QWidget(parent, Qt::Window)
    , ScrollArea(new QScrollArea(this))
    , Picture(new QLabel)
{
    setWindowTitle(Caption);
    Picture->setAlignment(Qt::AlignCenter);
    ScrollArea->setWidget(Picture);
    ScrollArea->setWidgetResizable(true);
    ScrollArea->setAlignment(Qt::AlignCenter);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(ScrollArea);
    resize(320, 320);
}

void TPictureWindow::ShowPicture(std::span<const std::uint8_t> bytes)
{
    const QByteArray borrowed = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    QBuffer buffer;
    buffer.setData(borrowed);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QByteArray format = reader.format();
    const QImage image = bytes.empty() ? QImage() : reader.read();
    hasPicture_ = !image.isNull();
    if (!hasPicture_) {
        Picture->setText(QStringLiteral("Kein Bild"));
        setWindowTitle(Caption);
        return;
    }
    Picture->setPixmap(QPixmap::fromImage(image));
    setWindowTitle(QStringLiteral("%1: %2 × %3 %4").arg(Caption).arg(image.width()).arg(image.height()).arg(QString::fromLatin1(format.toUpper())));
}
