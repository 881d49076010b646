#pragma once

#include <QString>

#include <cstdint>
#include <span>

class QWidget;

// Writes `bytes` as the whole content of the file `path`, replacing it. The bytes go to a
// temporary file beside it that takes the name only once complete, so a failed or cancelled
// write leaves the name as it was; a file it replaces gives way only once the new bytes are on
// the disk. When writing takes longer than `progressDelay`
// milliseconds, a progress box over `window` shows it and offers to cancel; until then user
// input waits. Returns false when the user cancelled; throws std::runtime_error naming the
// file when it cannot be written. `bytes` must stay put meanwhile: the progress box is
// modal, so the user cannot move to another BLOB.
bool SaveBytes(const QString& path, std::span<const std::uint8_t> bytes, QWidget* window, int progressDelay);
