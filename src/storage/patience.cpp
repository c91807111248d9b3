/*
 * Spreads a caller's retries over kHoldWait, counted from construction, with growing pauses.
 */
#include "patience.h"

#include <algorithm>
#include <thread>

namespace tarnwell::storage {

namespace {

constexpr std::chrono::microseconds kLongestPause{20000};

} // namespace

Patience::Patience() : deadline_(std::chrono::steady_clock::now() + kHoldWait) {}

bool Patience::pause() {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline_) {
        return false;
    }
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(next_, deadline_ - now));
    // Pauses run 100, 200, 400 … 12800 µs, then 20000 each time; the last is cut to the time left.
    next_ = std::min(next_ * 2, kLongestPause);
    return true;
}

} // namespace tarnwell::storage
