/*
 * Ties a long scan on the GUI thread to a progress dialog and holds the window open through an
 * event filter that lasts as long as this object.
 */
#include "app/ScanProgress.h"

#include "platform/Dialogs.h"

#include <QCoreApplication>

namespace {

// The dialog counts in thousandths, so that a table of any size fits its range.
constexpr int ProgressSteps = 1000;

} // namespace

TScanProgress::TScanProgress(QWidget* window, const QString& title, const QString& text, int delay)
    : window_(window)
    , dialog_(text, QStringLiteral("Abbrechen"), 0, ProgressSteps, window)
{
    dialog_.setWindowTitle(title);
    dialog_.setWindowModality(Qt::WindowModal);
    dialog_.setMinimumDuration(delay);
    StayOnTop(dialog_);
    window_->installEventFilter(this);
}

TScanProgress::~TScanProgress()
{
    window_->removeEventFilter(this);
}

bool TScanProgress::Report(qint64 done, qint64 total)
{
    // 250 of 2000 records give 125 steps; an empty table counts as done, which also avoids
    // dividing by zero.
    dialog_.setValue(total > 0 ? static_cast<int>(done * ProgressSteps / total) : ProgressSteps);
    QCoreApplication::processEvents(dialog_.isVisible() ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents);
    return !dialog_.wasCanceled();
}

ScanProgress TScanProgress::callback()
{
    // The callback holds a bare pointer to this object and must not be called after its end.
    return [this](qint64 done, qint64 total) { return Report(done, total); };
}

bool TScanProgress::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != window_ || event->type() != QEvent::Close)
        return false;
    // An ignored close event leaves the window open, and returning true keeps the event from the
    // window's own closeEvent.
    event->ignore();
    return true;
}
