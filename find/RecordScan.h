#pragma once

#include <QtGlobal>

#include <functional>

// Told now and then while records are read, how many of how many are done; false cancels.
using ScanProgress = std::function<bool(qint64 done, qint64 total)>;

// Steps between two reports: often enough for a repaint every few milliseconds, rarely enough
// to cost nothing.
inline constexpr qint64 ProgressEvery = 2048;

// Runs `step` for 0 .. count - 1 in order, until it returns true (found) or progress cancels;
// progress hears every ProgressEvery steps. Returns the step that returned true, or -1, and
// sets `cancelled` when the progress said so.
template <typename Step>
qint64 scanRecords(qint64 count, Step&& step, const ScanProgress& progress, bool& cancelled)
{
    cancelled = false;
    for (qint64 i = 0; i < count; ++i) {
        if (i % ProgressEvery == 0 && progress && !progress(i, count)) {
            cancelled = true;
            return -1;
        }
        if (step(i))
            return i;
    }
    return -1;
}
