#include "app/SaveBytes.h"

#include "platform/Dialogs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProgressDialog>
#include <QSaveFile>

#include <algorithm>
#include <stdexcept>

namespace {

// Large enough that the writes run at the disk's speed, small enough that the window stays
// responsive between them.
constexpr qint64 PieceSize = qint64(8) << 20;
// The progress box counts in thousandths, so that a file of any size fits its range.
constexpr int ProgressSteps = 1000;

[[noreturn]] void fail(const QString& path, const QString& why)
{
    throw std::runtime_error(QStringLiteral("%1 ist nicht schreibbar: %2").arg(QDir::toNativeSeparators(path), why).toStdString());
}

} // namespace

bool SaveBytes(const QString& path, std::span<const std::uint8_t> bytes, QWidget* window, int progressDelay)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        fail(path, file.errorString());
    QProgressDialog progress(QStringLiteral("%1 wird geschrieben …").arg(QFileInfo(path).fileName()), QStringLiteral("Abbrechen"), 0,
                             ProgressSteps, window);
    progress.setWindowTitle(QStringLiteral("Save BLOB"));
    progress.setWindowModality(Qt::ApplicationModal);
    progress.setMinimumDuration(progressDelay);
    StayOnTop(progress);
    const auto size = static_cast<qint64>(bytes.size());
    const auto* data = reinterpret_cast<const char*>(bytes.data());
    for (qint64 done = 0; done < size;) {
        const qint64 piece = std::min(PieceSize, size - done);
        if (file.write(data + done, piece) != piece)
            fail(path, file.errorString());
        done += piece;
        progress.setValue(static_cast<int>(done * ProgressSteps / size));
        QCoreApplication::processEvents(progress.isVisible() ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents);
        if (progress.wasCanceled())
            return false; // the temporary file goes with `file`
    }
    if (!file.commit())
        fail(path, file.errorString());
    return true;
}
