#include "memoryreadiness.h"

#include <algorithm>
#include <exception>
#include <system_error>

namespace tarnwell {

// The first touch of 16 MiB of fresh memory costs a couple of milliseconds on a quiet spell of
// this kind of machine, twenty times a thread's start; loads of 3-megapixel progressive
// photographs (21.6 MB) were no slower with the helper (bench/README.md, "Imaging").
const std::size_t kReadinessMinimumBytes = std::size_t{16} * 1024 * 1024;

namespace {

// What the helper makes ready at a time: a huge page, where the system grants them. Between two
// pieces it looks again where the decoder has got to and whether to stop.
constexpr std::size_t kPiece = std::size_t{2} * 1024 * 1024;

std::size_t bytesOf(const ReadyRows& rows) {
    return rows.data == nullptr ? 0 : rows.rowBytes * rows.rows;
}

} // namespace

void MemoryReadiness::start(const ReadyRows* coefficients, unsigned count) noexcept {
    if (!prepare_ || started_) {
        return;
    }
    coefficientCount_ = std::min(count, kMostCoefficientRuns);
    std::size_t bytes = bytesOf(picture_);
    for (unsigned i = 0; i < coefficientCount_; ++i) {
        coefficients_[i] = coefficients[i];
        bytes += bytesOf(coefficients_[i]);
    }
    if (bytes < kReadinessMinimumBytes) {
        return;
    }
    try {
        thread_ = std::thread(&MemoryReadiness::run, this);
        started_ = true;
    } catch (const std::exception&) {
        // std::system_error where no thread can be had, std::bad_alloc for its state: the decoder
        // touches the memory itself.
    }
}

void MemoryReadiness::finish() noexcept {
    if (thread_.joinable()) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        thread_.join();
    }
}

void MemoryReadiness::run() {
    // The decoder writes the coefficients from its first scan on and the picture only once every
    // scan is in; a single-scan file has no coefficients, and its picture is written at once.
    const unsigned numbers[kMostCoefficientRuns] = {0, 1, 2, 3};
    walk(coefficients_, numbers, coefficientCount_, true);
    if (picture_.data != nullptr) {
        walk(&picture_, &kPictureRun, 1, coefficientCount_ == 0);
    }
}

// Runs walked side by side, in step by the share of their rows made ready, as an interleaved
// scan writes them: each piece goes to the run that is least far, never above the row the
// decoder is about to write. Where the decoder is walking the runs itself right now (headStart),
// the helper takes their lower halves first and then what the decoder has not reached of the
// upper ones: two threads on the same pages would wait for each other, one on each half work
// side by side.
void MemoryReadiness::walk(const ReadyRows* runs, const unsigned* numbers, unsigned count,
                           bool headStart) {
    struct Part {
        std::uint32_t next, end;
    };
    Part lower[kMostCoefficientRuns];
    Part upper[kMostCoefficientRuns];
    for (unsigned i = 0; i < count; ++i) {
        const std::uint32_t middle = headStart ? runs[i].rows / 2 : 0;
        lower[i] = Part{middle, runs[i].rows};
        upper[i] = Part{0, middle};
    }
    for (Part* parts : {lower, upper}) {
        for (;;) {
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                if (stop_) {
                    return;
                }
                for (unsigned i = 0; i < count; ++i) {
                    parts[i].next = std::max(parts[i].next, reached_[numbers[i]]);
                }
            }
            unsigned least = count;
            for (unsigned i = 0; i < count; ++i) {
                const Part& part = parts[i];
                if (part.next < part.end &&
                    (least == count || std::uint64_t{part.next} * runs[least].rows <
                                           std::uint64_t{parts[least].next} * runs[i].rows)) {
                    least = i;
                }
            }
            if (least == count) {
                break;
            }
            const ReadyRows& run = runs[least];
            Part& part = parts[least];
            const auto piece =
                static_cast<std::uint32_t>(std::max<std::size_t>(1, kPiece / run.rowBytes));
            const std::uint32_t end = part.next + std::min(piece, part.end - part.next);
            if (!makeReady(run.data + std::size_t{part.next} * run.rowBytes,
                           std::size_t{end - part.next} * run.rowBytes)) {
                return;
            }
            part.next = end;
        }
    }
}

} // namespace tarnwell
