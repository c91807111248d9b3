// What the decoder's size rule reads from a JPEG header: for the tests and benchmarks that
// probe the rule with headers claiming other sizes. Header-only, for targets that link the
// imaging library and the JPEG fixtures.
#pragma once

#include "decodelimits.h"
#include "jpegfixtures.h"

#include <cstdint>
#include <cstdio> // jpeglib.h needs FILE and size_t declared first

#include <jpeglib.h>

namespace fixtures {

// The claim of data with its frame size set to width x height, as the decoder reads it,
// with dataBytes of coded data after the header.
inline tarnwell::PictureClaim claimWithFrameSize(Bytes data, unsigned width, unsigned height,
                                                 std::uint64_t dataBytes) {
    setFrameSize(data, width, height);
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&cinfo, TRUE);
    jpeg_calc_output_dimensions(&cinfo);
    const tarnwell::PictureClaim claim = tarnwell::claimOf(cinfo, dataBytes);
    jpeg_destroy_decompress(&cinfo);
    return claim;
}

} // namespace fixtures
