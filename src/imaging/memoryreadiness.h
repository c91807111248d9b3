#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

namespace tarnwell {

// A run of rows in fresh memory that the decoder writes from the top down.
struct ReadyRows {
    unsigned char* data = nullptr;
    std::size_t rowBytes = 0;
    std::uint32_t rows = 0;
};

// The first touch of a load's fresh memory, taken over by a second thread while the load's own
// thread decodes. On this kind of virtual machine the first write to a fresh page costs a fault
// that the host serves, as much as a third of a progressive load; the helper has the kernel
// make the pages ready (memoryreadiness_posix.cpp, _win.cpp) without writing to them itself, so
// it never writes what the decoder writes. It goes through the coefficient buffer first, in
// step with the decoder's first scan and half a buffer ahead of it, then the picture, which is
// written last; in each run of rows it skips to where the decoder has got to (reach), so it is
// always ahead of the decoder and never behind it. Why and what it saves: bench/README.md,
// "Imaging".
//
// Owned outside the frames that libjpeg's longjmp may leave, and destroyed before the memory it
// walks: the destructor stops the thread between two pieces and joins it. What the two threads
// share (where the decoder has got to, the stop) is under one lock, taken once a row or a row of
// blocks by the decoder and once a piece by the helper, and never across a call into libjpeg.
class MemoryReadiness {
public:
    static constexpr unsigned kMostCoefficientRuns = 4;
    // The run number of the picture in reach; coefficient runs are 0 to kMostCoefficientRuns - 1.
    static constexpr unsigned kPictureRun = kMostCoefficientRuns;

    // A readiness that does nothing where prepare is false.
    explicit MemoryReadiness(bool prepare) : prepare_(prepare) {}
    ~MemoryReadiness() { finish(); }
    MemoryReadiness(const MemoryReadiness&) = delete;
    MemoryReadiness& operator=(const MemoryReadiness&) = delete;

    // The picture's rows, walked after the coefficients.
    void setPicture(const ReadyRows& picture) { picture_ = picture; }

    // Starts the helper over the coefficient runs given (at most kMostCoefficientRuns, numbered
    // in order; called inside libjpeg, so it never throws), then the picture. No thread when
    // preparing is off, when the memory is too small for a thread to pay
    // (kReadinessMinimumBytes), when a helper has already been started, or when no thread can be
    // had: the decoder then touches the memory itself, as a load always did.
    void start(const ReadyRows* coefficients, unsigned count) noexcept;

    // The decoder is about to write rows [0, rows) of run; called on the decoder's thread.
    void reach(unsigned run, std::uint32_t rows) noexcept {
        if (prepare_ && run <= kPictureRun) {
            const std::lock_guard<std::mutex> lock(mutex_);
            reached_[run] = rows > reached_[run] ? rows : reached_[run];
        }
    }

    // Stops the helper where it is and joins it; nothing when none runs.
    void finish() noexcept;

    // Whether a helper was started, for tests.
    bool started() const { return started_; }

private:
    void run();
    void walk(const ReadyRows* runs, const unsigned* numbers, unsigned count, bool headStart);

    bool prepare_;
    bool started_ = false;
    ReadyRows picture_;
    ReadyRows coefficients_[kMostCoefficientRuns];
    unsigned coefficientCount_ = 0;
    std::mutex mutex_;
    std::uint32_t reached_[kPictureRun + 1] = {};
    bool stop_ = false;
    std::thread thread_;
};

// Below this (memory to be made ready), a thread's start costs more than the pages it would
// make ready save (measured: bench/README.md, "Imaging").
extern const std::size_t kReadinessMinimumBytes;

// Has the kernel make [data, data + bytes) ready for writing, rounded out to whole pages,
// without changing what it holds and without writing to it from user code. False where the
// system cannot: the helper then stops and the decoder touches the rest itself.
bool makeReady(unsigned char* data, std::size_t bytes);

} // namespace tarnwell
