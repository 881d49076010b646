#include "app/SaveBytes.h"

#include "platform/Dialogs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProgressDialog>
#include <QTemporaryFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <system_error>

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

// The permissions a file made under `path` would get: those of the file it replaces, else
// those of any new file.
std::filesystem::perms permissionsFor(const std::filesystem::path& path)
{
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (!error && std::filesystem::exists(status))
        return status.permissions();
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return static_cast<std::filesystem::perms>(0666 & ~mask);
}

} // namespace

bool SaveBytes(const QString& path, std::span<const std::uint8_t> bytes, QWidget* window, int progressDelay)
{
    // Beside the file, so that renaming it stays on one file system.
    QTemporaryFile file(path + QStringLiteral(".XXXXXX"));
    if (!file.open())
        fail(path, file.errorString());
    // Taking the space at once finds a full disk before anything is written, and spares the
    // file system allocating piece by piece, which it would otherwise do in one go when the
    // file replaces another.
    if (!bytes.empty() && ::fallocate(file.handle(), 0, 0, static_cast<off_t>(bytes.size())) != 0 && errno != EOPNOTSUPP)
        fail(path, QString::fromStdString(std::generic_category().message(errno)));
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
    if (!file.flush())
        fail(path, file.errorString());
    const std::filesystem::path written = QFile::encodeName(file.fileName()).toStdString();
    const std::filesystem::path target = QFile::encodeName(path).toStdString();
    std::error_code error;
    // A file being replaced goes only once the new bytes are on the disk, so that a crash leaves
    // the old file or the new one under its name, never one whose bytes were still in the
    // cache. A new name puts nothing at risk and is left to the system's cache.
    if (std::filesystem::exists(target, error) && ::fdatasync(file.handle()) != 0)
        fail(path, QString::fromStdString(std::generic_category().message(errno)));
    std::filesystem::permissions(written, permissionsFor(target), error);
    if (!error)
        std::filesystem::rename(written, target, error);
    if (error)
        fail(path, QString::fromLocal8Bit(error.message()));
    file.setAutoRemove(false);
    return true;
}
