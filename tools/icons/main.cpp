// orvane-icons SOURCE FOLDER NAME SIZE...
//
// Writes SOURCE (any picture Qt reads) as FOLDER/<SIZE>x<SIZE>/apps/NAME.png for every SIZE,
// the layout of a hicolor icon theme. The source is small pixel art: it is enlarged by whole
// pixels to the next multiple at or above the size and then smoothed down, so that large icons
// stay sharp and no size shows uneven pixels.

#include <QDir>
#include <QImage>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "Aufruf: orvane-icons QUELLE ORDNER NAME GRÖSSE...\n");
        return 64;
    }
    const QString sourcePath = QString::fromLocal8Bit(argv[1]);
    const QImage source(sourcePath);
    if (source.isNull() || source.width() != source.height()) {
        std::fprintf(stderr, "%s: kein quadratisches Bild\n", argv[1]);
        return 1;
    }
    const QDir folder(QString::fromLocal8Bit(argv[2]));
    const QString name = QString::fromLocal8Bit(argv[3]);
    for (int i = 4; i < argc; ++i) {
        bool ok = false;
        const int size = QString::fromLatin1(argv[i]).toInt(&ok);
        if (!ok || size <= 0) {
            std::fprintf(stderr, "%s: keine Größe\n", argv[i]);
            return 64;
        }
        const int factor = (size + source.width() - 1) / source.width();
        const QImage icon = source.convertToFormat(QImage::Format_ARGB32)
                                .scaled(source.width() * factor, source.height() * factor, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                                .scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const QString sub = QStringLiteral("%1x%1/apps").arg(size);
        const QString path = folder.filePath(sub + u'/' + name + QStringLiteral(".png"));
        if (!folder.mkpath(sub) || !icon.save(path, "PNG")) {
            std::fprintf(stderr, "%s: nicht geschrieben\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
