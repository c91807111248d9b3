/*
 * Runs a strip plan. Strip 0 continues on main's decoder. Each later strip gets a fresh decoder
 * whose source stripSource splices from the file, on a thread of its own where one starts. Every
 * strip writes straight into the picture's rows. All strips share one failed flag, which is handed
 * to readRows as its stop.
 */
#include "jpegstrips.h"

#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace tarnwell {

namespace {

// A strip's rows: the start, the skip to its first row, its rows and, for the last strip, which
// reads the file to its end as a single pass does, the finish.
bool decodeStrip(Decoder* d, const Strip& strip, bool last, unsigned char* firstRow,
                 std::size_t stride, const std::atomic<bool>& stop) {
    j_decompress_ptr cinfo = &d->cinfo;
    // A nonzero return means a libjpeg call below jumped back through d->failure, so the strip has
    // failed.
    if (setjmp(d->failure) != 0) {
        return false;
    }
    jpeg_start_decompress(cinfo);
    // Rows from origin, where this decoder's data starts, up to first are decoded and discarded:
    // origin 64 and first 100 skip 36 rows.
    const JDIMENSION skip = strip.first - strip.origin;
    if (skip > 0 && jpeg_skip_scanlines(cinfo, skip) != skip) {
        return false;
    }
    // The count and the base are both measured from origin, this decoder's row 0, so its rows land
    // at their places in the picture.
    if (!readRows(cinfo, strip.end - strip.origin, firstRow + std::size_t{strip.origin} * stride,
                  stride, &stop)) {
        return false;
    }
    if (last) {
        jpeg_finish_decompress(cinfo);
    }
    return true;
}

} // namespace

Outcome decodeInStrips(Decoder* main, const JpegInput& input, const StripPlan& plan,
                       QImage& picture) {
    unsigned char* const firstRow = picture.bits();
    const auto stride = static_cast<std::size_t>(picture.bytesPerLine());
    // main's own jpeg_start_decompress writes these fields again while the other strips run.
    const long memoryLimit = main->cinfo.mem->max_memory_to_use;
    const JDIMENSION width = main->cinfo.output_width;
    const JDIMENSION height = main->cinfo.output_height;
    std::atomic<bool> failed{false};
    std::atomic<bool> readFailed{false};
    auto fail = [&](const Decoder& decoder) {
        if (failureOf(decoder) == Outcome::ReadFailed) {
            readFailed = true;
        }
        failed = true;
    };
    auto decodeOne = [&](std::size_t index) {
        const Strip& strip = plan.strips[index];
        const bool last = index + 1 == plan.strips.size();
        if (index == 0) {
            if (!decodeStrip(main, strip, last, firstRow, stride, failed)) {
                fail(*main);
            }
            return;
        }
        DecoderOwner owner;
        Decoder* decoder = owner.get();
        SourceSpan spans[4];
        const unsigned spanCount =
            stripSource(plan, strip, input.size, height, spans, decoder->source.ownBytes);
        // stripSource rewrote the frame height to the rows left, so height 3000 and origin 1024
        // must give 1976. A buffered-image decoder is refused because decodeStrip makes a single
        // pass.
        const bool read =
            readHeader(decoder, input, spans, spanCount) && decoder->cinfo.output_width == width &&
            decoder->cinfo.output_height == height - strip.origin && !decoder->cinfo.buffered_image;
        if (read) {
            decoder->cinfo.mem->max_memory_to_use = memoryLimit;
        }
        if (!read || !decodeStrip(decoder, strip, last, firstRow, stride, failed)) {
            fail(*decoder);
        }
    };
    std::vector<std::thread> threads;
    std::vector<std::size_t> unthreaded;
    threads.reserve(plan.strips.size());
    unthreaded.reserve(plan.strips.size());
    for (std::size_t index = 1; index < plan.strips.size(); ++index) {
        try {
            threads.emplace_back(decodeOne, index);
        } catch (const std::system_error&) {
            unthreaded.push_back(index);
        }
    }
    decodeOne(0);
    for (const std::size_t index : unthreaded) {
        decodeOne(index);
    }
    // Every thread refers to the picture, the plan and the flags on this frame, so all of them are
    // joined before returning.
    for (std::thread& thread : threads) {
        thread.join();
    }
    if (failed) {
        // A read failure in any decoder wins over any other failure.
        return readFailed ? Outcome::ReadFailed : Outcome::NotDecodable;
    }
    return Outcome::Decoded;
}

} // namespace tarnwell
