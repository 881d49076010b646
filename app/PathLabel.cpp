/*
 * Shortens the path at each paint to the width the label then has, while the label's own text
 * stays whole, so that paintEvent can tell by comparing the two whether the path is still what it
 * shows.
 */
#include "app/PathLabel.h"

#include <QFileInfo>
#include <QFontMetrics>
#include <QPainter>
#include <QStyle>

void TPathLabel::SetPath(const QString& path, const QString& before)
{
    path_ = before + path;
    setText(path_);
}

QString TPathLabel::ElidedPath(const QString& path, const QFontMetrics& metrics, int width)
{
    if (metrics.horizontalAdvance(path) <= width)
        return path;
    const QString name = QFileInfo(path).fileName();
    // The folders get what the name leaves: of 200 pixels, a name of 80 leaves them 120. Below
    // zero not even the name fits.
    const int room = width - metrics.horizontalAdvance(name);
    if (room < 0)
        return metrics.elidedText(name, Qt::ElideMiddle, width);
    return metrics.elidedText(path.left(path.size() - name.size()), Qt::ElideMiddle, room) + name;
}

// Only the path set last is shortened: a text set since goes the plain label's way.
void TPathLabel::paintEvent(QPaintEvent* event)
{
    if (path_.isEmpty() || text() != path_) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    drawFrame(&painter);
    const QRect room = contentsRect().marginsRemoved(QMargins(margin(), margin(), margin(), margin()));
    style()->drawItemText(&painter, room, QStyle::visualAlignment(layoutDirection(), alignment()), palette(), isEnabled(),
                          ElidedPath(path_, fontMetrics(), room.width()), foregroundRole());
}
