// What the decoder's size rule reads from a JPEG header, and what its work budget charges for a
// file's scans: for the tests and benchmarks that probe the rules with headers claiming other
// sizes. Header-only, for targets that link the imaging library and the JPEG fixtures.
#pragma once

#include "decodelimits.h"
#include "jpegfixtures.h"
#include "workbudget.h"

#include <cstddef>
#include <cstdint>
#include <cstdio> // jpeglib.h needs FILE and size_t declared first

#include <jpeglib.h>

namespace fixtures {

// A decompressor that has read the header of data (which must outlive it) as the decoder reads
// it before decoding: buffered-image mode for a multi-scan file, the output size worked out.
struct ReadHeader {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr errors{};

    explicit ReadHeader(const Bytes& data) {
        cinfo.err = jpeg_std_error(&errors);
        jpeg_create_decompress(&cinfo);
        jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
        jpeg_read_header(&cinfo, TRUE);
        cinfo.buffered_image = jpeg_has_multiple_scans(&cinfo);
        jpeg_calc_output_dimensions(&cinfo);
    }
    ~ReadHeader() { jpeg_destroy_decompress(&cinfo); }
    ReadHeader(const ReadHeader&) = delete;
    ReadHeader& operator=(const ReadHeader&) = delete;
};

// The claim of data with its frame size set to width x height, as the decoder reads it,
// with dataBytes of coded data after the header.
inline tarnwell::PictureClaim claimWithFrameSize(Bytes data, unsigned width, unsigned height,
                                                 std::uint64_t dataBytes) {
    setFrameSize(data, width, height);
    const ReadHeader header(data);
    return tarnwell::claimOf(header.cinfo, dataBytes);
}

// What the decoder's work budget makes of a multi-scan file: the limit its claim has, and the
// work of its scans up to the first that goes beyond it (of all of them when none does).
struct Work {
    std::uint64_t spent = 0;
    std::uint64_t limit = 0;
    int scans = 0;
};

inline Work workOf(const Bytes& data) {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors); // a fixture bug ends the test program
    errors.emit_message = [](j_common_ptr, int) {};
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.buffered_image = TRUE;
    jpeg_calc_output_dimensions(&cinfo);
    Work work;
    work.limit = tarnwell::workLimit(tarnwell::claimOf(cinfo, 0));
    jpeg_start_decompress(&cinfo);
    int status = JPEG_REACHED_SOS;
    while (status != JPEG_REACHED_EOI && status != JPEG_SUSPENDED) {
        if (status == JPEG_REACHED_SOS) {
            work.spent += tarnwell::scanWork(cinfo);
            ++work.scans;
            if (work.spent > work.limit) {
                break;
            }
        }
        status = jpeg_consume_input(&cinfo);
    }
    jpeg_destroy_decompress(&cinfo);
    return work;
}

} // namespace fixtures
