#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace orvane::tools {

// One line on standard error, for a terminal, redrawn a few times a second: a bar, the units
// done of the total, their rate and the time left; cleared when all are done.
class ProgressBar {
public:
    explicit ProgressBar(std::string unit = "Datensätze") : unit_(std::move(unit)) {}

    // Always true, so that it can stand as a progress callback that never cancels.
    bool operator()(std::int64_t done, std::int64_t total);

private:
    std::string unit_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point shown_{}; // last drawn; the epoch before the first time
};

} // namespace orvane::tools
