/*
 * Feeds libjpeg an open file through its position-moving read(), at most 64 KiB at a time and
 * never past the size given to useFileSource. When that size is used up, or the file yields
 * nothing more, it hands over the FF D9 end-of-image pair and raises the end-of-data warning.
 * countFileScanData looks ahead at the unread rest through readFileAt, which leaves the file
 * position alone, so the sequential reads resume where they stopped.
 */
#include "jpegfilesource.h"

#include "scandata.h"

#include <cerrno>
#include <vector>

#include <jerror.h>
#include <unistd.h>

namespace tarnwell {

namespace {

// How much of the file is read at a time.
constexpr std::size_t kReadChunk = std::size_t{64} * 1024;

FileSource* fileSourceOf(j_decompress_ptr cinfo) {
    return reinterpret_cast<FileSource*>(cinfo->src);
}

void initFileSource(j_decompress_ptr) {}

void termFileSource(j_decompress_ptr) {}

boolean fillFromFile(j_decompress_ptr cinfo) {
    static const JOCTET kEndOfImage[] = {0xFF, JPEG_EOI};
    FileSource* source = fileSourceOf(cinfo);
    ssize_t got = 0;
    // With remaining at 0 no read is made and got stays 0, so the end marker follows. For a 100
    // KiB file the calls give 64 KiB, then 36 KiB, then the end marker.
    if (source->remaining > 0) {
        const std::size_t want = source->remaining < kReadChunk
                                     ? static_cast<std::size_t>(source->remaining)
                                     : kReadChunk;
        do {
            got = ::read(source->descriptor, source->buffer, want);
        } while (got < 0 && errno == EINTR);
        // The flag lets failureOf report ReadFailed rather than NotDecodable; ERREXIT leaves
        // through the error trap and does not return.
        if (got < 0) {
            source->readFailed = true;
            ERREXIT(cinfo, JERR_FILE_READ);
        }
    }
    if (got == 0) {
        // A file that shrank arrives here with remaining above 0; zeroing it stops later calls
        // from reading again, so each one hands back the end marker.
        source->remaining = 0;
        WARNMS(cinfo, JWRN_JPEG_EOF);
        source->manager.next_input_byte = kEndOfImage;
        source->manager.bytes_in_buffer = sizeof kEndOfImage;
        return TRUE;
    }
    source->remaining -= static_cast<std::uint64_t>(got);
    source->manager.next_input_byte = source->buffer;
    source->manager.bytes_in_buffer = static_cast<std::size_t>(got);
    return TRUE;
}

// The same skip as libjpeg's own sources (marker segments of at most 64 KiB are skipped), so
// that a skip past the end meets the same end-of-image markers.
void skipInFile(j_decompress_ptr cinfo, long count) {
    jpeg_source_mgr* source = cinfo->src;
    if (count <= 0) {
        return;
    }
    while (count > static_cast<long>(source->bytes_in_buffer)) {
        count -= static_cast<long>(source->bytes_in_buffer);
        fillFromFile(cinfo);
    }
    source->next_input_byte += count;
    source->bytes_in_buffer -= static_cast<std::size_t>(count);
}

} // namespace

void useFileSource(j_decompress_ptr cinfo, FileSource& source, int descriptor, std::uint64_t size) {
    source.descriptor = descriptor;
    source.size = size;
    source.remaining = size;
    source.readFailed = false;
    source.buffer = static_cast<JOCTET*>((*cinfo->mem->alloc_small)(
        reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, kReadChunk));
    source.manager.init_source = initFileSource;
    source.manager.fill_input_buffer = fillFromFile;
    source.manager.skip_input_data = skipInFile;
    source.manager.resync_to_restart = jpeg_resync_to_restart;
    source.manager.term_source = termFileSource;
    // No bytes are in hand yet, so libjpeg's first request for data calls fillFromFile.
    source.manager.next_input_byte = nullptr;
    source.manager.bytes_in_buffer = 0;
    cinfo->src = &source.manager;
}

void countFileScanData(const FileSource& source, ScanDataCount& count, std::uint64_t enough) {
    std::vector<unsigned char> chunk(kReadChunk);
    // The first byte fillFromFile has not yet read into its chunk; readFileAt leaves the file
    // position where fillFromFile expects it.
    std::uint64_t offset = source.size - source.remaining;
    while (count.bytes < enough && !scanDataEnded(count) && offset < source.size) {
        const std::uint64_t left = source.size - offset;
        const long long got =
            readFileAt(source.descriptor, offset, chunk.data(),
                       left < kReadChunk ? static_cast<std::size_t>(left) : kReadChunk);
        if (got <= 0) {
            return; // the decode meets the same end or failure and deals with it
        }
        countScanData(count, chunk.data(), static_cast<std::size_t>(got));
        offset += static_cast<std::uint64_t>(got);
    }
}

} // namespace tarnwell
