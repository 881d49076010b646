/*
 * Decodes a BLOB's bytes into a pixmap for a label inside a scroll area. Each ShowPicture replaces
 * the label's content, the caption and the flag HasPicture returns, so nothing of the picture
 * before remains.
 */
#include "app/PictureWindow.h"

#include <QBuffer>
#include <QImageReader>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const QString Caption = QStringLiteral("Picture");

// Pictures smaller than this on both sides are enlarged.
constexpr int SmallSide = 64;

// The least whole factor that brings the larger side of `size` to SmallSide; 1 for a picture
// that has it.
int zoomFor(QSize size)
{
    // Rounds up: a 20 × 10 picture gives (64 + 20 - 1) / 20 = 4 and is shown at 80 × 40, since 3
    // would reach only 60. The larger side must not be zero; ShowPicture turns null images away
    // first.
    const int side = std::max(size.width(), size.height());
    return side >= SmallSide ? 1 : (SmallSide + side - 1) / side;
}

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
    // Wraps the caller's bytes without copying them; buffer and reader end with this call, so
    // nothing refers to them later.
    const QByteArray borrowed = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    QBuffer buffer;
    buffer.setData(borrowed);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // Asked before reading, as the reader may no longer name a format once the image has been
    // read.
    const QByteArray format = reader.format();
    const QImage image = bytes.empty() ? QImage() : reader.read();
    hasPicture_ = !image.isNull();
    if (!hasPicture_) {
        Picture->setText(QStringLiteral("Kein Bild"));
        setWindowTitle(Caption);
        return;
    }
    const int zoom = zoomFor(image.size());
    Picture->setPixmap(QPixmap::fromImage(zoom == 1 ? image : image.scaled(image.size() * zoom, Qt::IgnoreAspectRatio, Qt::FastTransformation)));
    QString caption = QStringLiteral("%1: %2 × %3 %4").arg(Caption).arg(image.width()).arg(image.height()).arg(QString::fromLatin1(format.toUpper()));
    if (zoom > 1)
        caption += QStringLiteral(", ×%1").arg(zoom);
    setWindowTitle(caption);
}
