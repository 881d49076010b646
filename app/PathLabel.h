#pragma once

#include <QLabel>

class QFontMetrics;

// A label that shows a file's path as far as it fits: whole, else with the middle of its
// folders left out so that the file's name stays ("/home/…/tabellen/KUNDEN.DB"), else the
// file's name alone, shortened in its middle. A text before the path ("Fehler beim Öffnen
// von ") is shortened as if it were the path's first folder, so that the file's name shows
// there too. Any other text is clipped as a plain label's.
class TPathLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;

    // Sets the label's text to `before` and `path`, shown shortened while it does not fit.
    void SetPath(const QString& path, const QString& before = {});

    // `path` as it is shown in `width` pixels of `metrics`'s font.
    static QString ElidedPath(const QString& path, const QFontMetrics& metrics, int width);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString path_;
};
