/*
 * Draws a progress line from the counts it is called with, skipping calls that come too soon after
 * the last drawing. The rate is the average since construction, and the time left is derived from
 * it.
 */
#include "tools/common/Progress.h"

#include <cstdio>

namespace orvane::tools {

bool ProgressBar::operator()(std::int64_t done, std::int64_t total)
{
    using namespace std::chrono;
    const auto now = steady_clock::now();
    // The last call is exempt, so the line is cleared however soon it comes.
    if (done < total && now - shown_ < milliseconds(200))
        return true;
    shown_ = now;
    const double seconds = duration<double>(now - start_).count();
    const double rate = seconds > 0 ? done / seconds : 0;
    const int width = 30;
    // Integer division rounds down: 45 of 100 fills 30 * 45 / 100 = 13 places. A total of 0 gives
    // a full bar instead of a division by zero.
    const int filled = total > 0 ? static_cast<int>(width * done / total) : width;
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.resize(width, '-');
    char left[32] = "";
    if (rate > 0 && done < total) {
        const auto remaining = static_cast<long>((total - done) / rate);
        std::snprintf(left, sizeof left, ", noch %ld:%02ld", remaining / 60, remaining % 60);
    }
    std::fprintf(stderr, "\r[%s] %lld/%lld %s, %.0f/s%s\033[K", bar.c_str(), static_cast<long long>(done),
                 static_cast<long long>(total), unit_.c_str(), rate, left);
    if (done == total)
        std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    return true;
}

} // namespace orvane::tools
