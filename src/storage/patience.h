// How long loads and stores wait for each other, on every system.
#pragma once

#include <chrono>

namespace tarnwell::storage {

// How long a load or store waits for another process that holds the file: long enough for
// another copy of the program to finish a store of its settings, short enough that a file
// held for good fails in a moment the user hardly notices.
inline constexpr std::chrono::milliseconds kHoldWait{2000};

// How often a load or store looks afresh when other programs keep replacing the file under
// it, before it gives up.
inline constexpr int kFreshLooks = 8;

// The wait for a file that another process holds: short pauses at first, for the common
// case of another store that ends at once, growing to a bound, until kHoldWait is over.
class Patience {
public:
    Patience();
    // Pauses before the next try; false, at once, when the wait is over.
    bool pause();

private:
    std::chrono::steady_clock::time_point deadline_;
    std::chrono::microseconds next_{100};
};

} // namespace tarnwell::storage
