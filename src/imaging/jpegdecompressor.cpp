// The decompressor a load works in: libjpeg's error trap, the header with the decoding
// parameters, and the row loop that writes the picture's rows.
#include "jpegdecompressor.h"

#include "cmykconversion.h"

#include <bit>

// After jpeglib.h, which it builds on.
#include <jerror.h>

namespace tarnwell {

namespace {

// Byte order of a Format_RGB32 pixel in memory, with the fourth byte set to 0xFF by libjpeg.
// libjpeg-turbo guarantees 0xFF only for the alpha variants, at the same speed as the X ones.
constexpr J_COLOR_SPACE kRgb32ColorSpace =
    std::endian::native == std::endian::little ? JCS_EXT_BGRA : JCS_EXT_ARGB;

// The error trap: libjpeg's fatal errors jump back to the step that called it; its warnings
// and messages are ignored.
[[noreturn]] void failDecoding(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<Decoder*>(cinfo)->failure, 1);
}

void ignoreMessage(j_common_ptr) {}

// Warnings are ignored, but the one that says the data ran out is noted: when it comes
// before the image data begins, there is no picture to recover.
void noteWarning(j_common_ptr cinfo, int level) {
    if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) {
        reinterpret_cast<Decoder*>(cinfo)->dataEnded = true;
    }
}

} // namespace

DecoderOwner::~DecoderOwner() {
    jpeg_destroy_decompress(&decoder_.cinfo);
    releaseCoefficientMemory(decoder_.coefficients);
}

bool readHeader(Decoder* d, const JpegInput& input, const SourceSpan* spans, unsigned spanCount) {
    j_decompress_ptr cinfo = &d->cinfo;
    cinfo->err = jpeg_std_error(&d->errorManager);
    d->errorManager.error_exit = failDecoding;
    d->errorManager.output_message = ignoreMessage;
    d->errorManager.emit_message = noteWarning;
    if (setjmp(d->failure) != 0) {
        return false;
    }
    jpeg_create_decompress(cinfo);
    useCoefficientMemory(cinfo, d->coefficients);
    if (spans != nullptr) {
        useSource(cinfo, d->source, input, spans, spanCount);
    } else {
        useSource(cinfo, d->source, input);
    }
    jpeg_read_header(cinfo, TRUE);
    // A file cut short inside the header of its first scan, before its image data begins.
    if (d->dataEnded) {
        return false;
    }

    cinfo->scale_num = 1;
    cinfo->scale_denom = 1;
    cinfo->dct_method = JDCT_ISLOW;
    cinfo->do_fancy_upsampling = TRUE;
    cinfo->do_block_smoothing = FALSE;
    cinfo->quantize_colors = FALSE;
    cinfo->out_color_space = cinfo->num_components == 4 ? JCS_CMYK : kRgb32ColorSpace;
    cinfo->buffered_image = jpeg_has_multiple_scans(cinfo);
    jpeg_calc_output_dimensions(cinfo);
    return true;
}

bool readRows(j_decompress_ptr cinfo, JDIMENSION end, unsigned char* rowZero, std::size_t stride,
              const std::atomic<bool>* stop) {
    const bool cmyk = cinfo->out_color_space == JCS_CMYK;
    while (cinfo->output_scanline < end) {
        if (stop != nullptr && stop->load(std::memory_order_relaxed)) {
            return false;
        }
        JSAMPROW row = rowZero + std::size_t{cinfo->output_scanline} * stride;
        if (jpeg_read_scanlines(cinfo, &row, 1) != 1) {
            return false;
        }
        if (cmyk) {
            convertCmykRow(row, cinfo->output_width);
        }
    }
    return true;
}

} // namespace tarnwell
