/*
 * Feeds libjpeg from memory or from a file through up to four runs taken in order, each a range of
 * the input or of the source's two own bytes. fillSource hands memory and own bytes over where
 * they lie and reads a file at the run's offset with readFileAt, so no file position is shared.
 * After the last run, or where a file ends early, it gives the FF D9 end-of-image pair with the
 * end-of-data warning. unreadOffset turns the source's counters back into an input offset, and
 * readInput walks the same input outside libjpeg.
 */
#include "jpegsource.h"

#include <algorithm>
#include <limits>
#include <vector>

#include <jerror.h>

namespace tarnwell {

namespace {

// How much of the file is read at a time.
constexpr std::size_t kReadChunk = std::size_t{64} * 1024;

JpegSource* sourceOf(j_decompress_ptr cinfo) {
    return reinterpret_cast<JpegSource*>(cinfo->src);
}

void initSource(j_decompress_ptr) {}

void termSource(j_decompress_ptr) {}

// The next piece of the current run, moving on to the next run when it is done; past the last,
// or where the file ends early, an end-of-image marker.
boolean fillSource(j_decompress_ptr cinfo) {
    static const JOCTET kEndOfImage[] = {0xFF, JPEG_EOI};
    JpegSource* source = sourceOf(cinfo);
    // Example: with runs {0, 10, input} and {0, 2, own}, the first call hands over 10 input bytes,
    // the second finds that run spent, moves on and hands over the 2 own bytes, and the third
    // falls through to the end marker.
    while (source->span < source->spanCount) {
        const SourceSpan& span = source->spans[source->span];
        const std::uint64_t left = span.length - source->spanRead;
        if (left == 0) {
            ++source->span;
            source->spanRead = 0;
            continue;
        }
        const std::uint64_t at = span.offset + source->spanRead;
        std::size_t got = 0;
        if (span.own) {
            source->manager.next_input_byte = source->ownBytes + at;
            // Own runs are handed over whole; their offset indexes ownBytes, not the input.
            got = static_cast<std::size_t>(left);
        } else if (source->input.data != nullptr) {
            source->manager.next_input_byte = source->input.data + at;
            // Memory runs go over in one piece, as large as size_t can count.
            got = static_cast<std::size_t>(
                std::min<std::uint64_t>(left, std::numeric_limits<std::size_t>::max()));
        } else {
            const long long read =
                readFileAt(source->input.descriptor, at, source->buffer,
                           static_cast<std::size_t>(std::min<std::uint64_t>(left, kReadChunk)));
            if (read < 0) {
                // Makes failureOf report ReadFailed; ERREXIT leaves through the error trap and
                // does not return.
                source->readFailed = true;
                ERREXIT(cinfo, JERR_FILE_READ);
            }
            if (read == 0) {
                break; // the file has shrunk: its data ends here
            }
            source->manager.next_input_byte = source->buffer;
            got = static_cast<std::size_t>(read);
        }
        source->spanRead += got;
        source->manager.bytes_in_buffer = got;
        return TRUE;
    }
    // Marks every run spent, so a run cut short by a shrunk file is not read again and
    // unreadOffset reports the input's size.
    source->span = source->spanCount;
    WARNMS(cinfo, JWRN_JPEG_EOF);
    source->manager.next_input_byte = kEndOfImage;
    source->manager.bytes_in_buffer = sizeof kEndOfImage;
    return TRUE;
}

// The same skip as libjpeg's own sources (marker segments of at most 64 KiB are skipped), so
// that a skip past the end meets the same end-of-image markers.
void skipInSource(j_decompress_ptr cinfo, long count) {
    jpeg_source_mgr* source = cinfo->src;
    if (count <= 0) {
        return;
    }
    while (count > static_cast<long>(source->bytes_in_buffer)) {
        count -= static_cast<long>(source->bytes_in_buffer);
        fillSource(cinfo);
    }
    source->next_input_byte += count;
    source->bytes_in_buffer -= static_cast<std::size_t>(count);
}

} // namespace

void useSource(j_decompress_ptr cinfo, JpegSource& source, const JpegInput& input) {
    const SourceSpan whole{0, input.size, false};
    // The run is copied into source.spans, so this local need not outlive the call.
    useSource(cinfo, source, input, &whole, 1);
}

void useSource(j_decompress_ptr cinfo, JpegSource& source, const JpegInput& input,
               const SourceSpan* spans, unsigned count) {
    source.input = input;
    // Runs beyond the four slots are dropped.
    source.spanCount = std::min<unsigned>(count, std::size(source.spans));
    std::copy(spans, spans + source.spanCount, source.spans);
    source.span = 0;
    source.spanRead = 0;
    source.readFailed = false;
    // Only a file needs the chunk buffer; data in memory is handed over where it lies.
    source.buffer = input.data != nullptr
                        ? nullptr
                        : static_cast<JOCTET*>((*cinfo->mem->alloc_small)(
                              reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, kReadChunk));
    source.manager.init_source = initSource;
    source.manager.fill_input_buffer = fillSource;
    source.manager.skip_input_data = skipInSource;
    source.manager.resync_to_restart = jpeg_resync_to_restart;
    source.manager.term_source = termSource;
    source.manager.next_input_byte = nullptr;
    source.manager.bytes_in_buffer = 0;
    cinfo->src = &source.manager;
}

std::uint64_t unreadOffset(const JpegSource& source) {
    if (source.span >= source.spanCount) {
        return source.input.size;
    }
    // The run's start plus what was handed over, less what libjpeg still holds: with 131072 bytes
    // of a run at 0 handed over and 1000 left in the buffer, 130072.
    return source.spans[source.span].offset + source.spanRead - source.manager.bytes_in_buffer;
}

bool readInput(const JpegInput& input, std::uint64_t offset,
               const std::function<bool(const unsigned char*, std::size_t)>& consume) {
    if (offset >= input.size) {
        return true;
    }
    if (input.data != nullptr) {
        // Memory goes over in one piece, so consume's answer has nothing left to stop.
        consume(input.data + offset, static_cast<std::size_t>(input.size - offset));
        return true;
    }
    std::vector<unsigned char> chunk(kReadChunk);
    while (offset < input.size) {
        const std::uint64_t left = input.size - offset;
        const long long got =
            readFileAt(input.descriptor, offset, chunk.data(),
                       static_cast<std::size_t>(std::min<std::uint64_t>(left, kReadChunk)));
        if (got < 0) {
            return false;
        }
        // A file that ends before input.size ends the walk without counting as a failure.
        if (got == 0 || !consume(chunk.data(), static_cast<std::size_t>(got))) {
            return true;
        }
        offset += static_cast<std::uint64_t>(got);
    }
    return true;
}

} // namespace tarnwell
