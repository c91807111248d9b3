#include "jpegdecoder.h"

#include "regularfile.h"
#include "tarnwellerror.h"

#include <QImage>

#include <bit>
#include <csetjmp>
#include <cstdint>
#include <cstdio> // jpeglib.h needs FILE and size_t declared first

#include <jpeglib.h>

namespace tarnwell {

namespace {

// Memory libjpeg may take for its own buffers. A progressive picture at the decoded-size limit
// needs about 540 MB of coefficients (four components, no subsampling); anything beyond this
// fails inside libjpeg with "JPEG error" instead of exhausting the machine.
constexpr long kMaxDecoderMemory = 1024L * 1024 * 1024;

// Real progressive files have a few dozen scans at most. A file made of thousands of tiny
// scans would make every scan walk the whole coefficient buffer; refuse it early.
constexpr int kMaxScans = 500;

// Byte order of a Format_RGB32 pixel in memory, with the fourth byte set to 0xFF by libjpeg.
// libjpeg-turbo guarantees 0xFF only for the alpha variants, at the same speed as the X ones.
constexpr J_COLOR_SPACE kRgb32ColorSpace =
    std::endian::native == std::endian::little ? JCS_EXT_BGRA : JCS_EXT_ARGB;

[[noreturn]] void throwJpegError() {
    throw Error("JPEG error");
}

[[noreturn]] void throwCannotOpen(const std::string& fileName) {
    throw Error("Unable to open file \"" + fileName + "\"");
}

// Everything libjpeg touches lives in this plain aggregate, so that a longjmp out of libjpeg
// never skips a destructor. The owner below destroys the decompressor on every path.
struct Decoder {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr errorManager;
    std::jmp_buf failure;
};

Decoder* decoderOf(j_common_ptr cinfo) {
    // cinfo is the first member of Decoder, so the two share one address.
    return reinterpret_cast<Decoder*>(cinfo);
}

[[noreturn]] void failDecoding(j_common_ptr cinfo) {
    std::longjmp(decoderOf(cinfo)->failure, 1);
}

void ignoreMessage(j_common_ptr) {}

void ignoreWarning(j_common_ptr, int) {}

class DecoderOwner {
public:
    DecoderOwner() : decoder_{} {}
    ~DecoderOwner() { jpeg_destroy_decompress(&decoder_.cinfo); }
    DecoderOwner(const DecoderOwner&) = delete;
    DecoderOwner& operator=(const DecoderOwner&) = delete;
    Decoder* get() { return &decoder_; }

private:
    Decoder decoder_;
};

// Turns one row of c, m, y, k bytes into opaque 0xffRRGGBB pixels in place.
void convertCmykRow(unsigned char* row, JDIMENSION width) {
    auto* pixel = reinterpret_cast<std::uint32_t*>(row);
    for (JDIMENSION x = 0; x < width; ++x, row += 4) {
        const unsigned c = row[0];
        const unsigned m = row[1];
        const unsigned y = row[2];
        const unsigned k = row[3];
        unsigned n = c < m ? c : m;
        n = y < n ? y : n;
        if (n + k > 255) {
            n = 255 - k;
        }
        pixel[x] = 0xff000000u | (c - n) << 16 | (m - n) << 8 | (y - n);
    }
}

// The functions below call setjmp; they hold no C++ objects with destructors, so a longjmp out
// of libjpeg back into them is well defined. Each returns false when libjpeg gave up.

bool readHeader(Decoder* d, const unsigned char* data, std::size_t size) {
    j_decompress_ptr cinfo = &d->cinfo;
    cinfo->err = jpeg_std_error(&d->errorManager);
    d->errorManager.error_exit = failDecoding;
    d->errorManager.output_message = ignoreMessage;
    d->errorManager.emit_message = ignoreWarning;
    if (setjmp(d->failure) != 0) {
        return false;
    }
    jpeg_create_decompress(cinfo);
    cinfo->mem->max_memory_to_use = kMaxDecoderMemory;
    jpeg_mem_src(cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(cinfo, TRUE);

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

bool readAllRows(j_decompress_ptr cinfo, unsigned char* firstRow, std::size_t stride) {
    const bool cmyk = cinfo->out_color_space == JCS_CMYK;
    for (JDIMENSION y = 0; y < cinfo->output_height; ++y) {
        JSAMPROW row = firstRow + y * stride;
        if (jpeg_read_scanlines(cinfo, &row, 1) != 1) {
            return false;
        }
        if (cmyk) {
            convertCmykRow(row, cinfo->output_width);
        }
    }
    return true;
}

bool decodeRows(Decoder* d, unsigned char* firstRow, std::size_t stride) {
    j_decompress_ptr cinfo = &d->cinfo;
    if (setjmp(d->failure) != 0) {
        return false;
    }
    jpeg_start_decompress(cinfo);
    if (cinfo->buffered_image) {
        // Take in every scan first, then output the final, full-quality one.
        int status;
        do {
            status = jpeg_consume_input(cinfo);
            if (cinfo->input_scan_number > kMaxScans) {
                return false;
            }
        } while (status != JPEG_REACHED_EOI && status != JPEG_SUSPENDED);
        jpeg_start_output(cinfo, cinfo->input_scan_number);
        if (!readAllRows(cinfo, firstRow, stride)) {
            return false;
        }
        jpeg_finish_output(cinfo);
    } else if (!readAllRows(cinfo, firstRow, stride)) {
        return false;
    }
    jpeg_finish_decompress(cinfo);
    return true;
}

bool hasSupportedLayout(const jpeg_decompress_struct& cinfo) {
    switch (cinfo.num_components) {
    case 1:
        return cinfo.jpeg_color_space == JCS_GRAYSCALE;
    case 3:
        return cinfo.jpeg_color_space == JCS_YCbCr || cinfo.jpeg_color_space == JCS_RGB;
    case 4:
        return cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    default:
        return false;
    }
}

} // namespace

std::string readWholeFile(const std::string& fileName) {
    std::string contents;
    if (!readRegularFile(fileName, contents)) {
        throwCannotOpen(fileName);
    }
    return contents;
}

QImage decodeJpeg(const unsigned char* data, std::size_t size) {
    if (size == 0) {
        return QImage();
    }
    DecoderOwner owner;
    Decoder* decoder = owner.get();
    if (!readHeader(decoder, data, size) || !hasSupportedLayout(decoder->cinfo)) {
        throwJpegError();
    }
    const std::uint64_t width = decoder->cinfo.output_width;
    const std::uint64_t height = decoder->cinfo.output_height;
    if (width * height * 4 > kMaxDecodedBytes) {
        throwJpegError();
    }
    QImage picture(static_cast<int>(width), static_cast<int>(height), QImage::Format_RGB32);
    if (picture.isNull()) {
        throwJpegError();
    }
    // libjpeg writes straight into the picture's own rows: no second pass over the pixels.
    if (!decodeRows(decoder, picture.bits(), static_cast<std::size_t>(picture.bytesPerLine()))) {
        throwJpegError();
    }
    return picture;
}

QImage loadJpegFile(const std::string& fileName) {
    const std::string contents = readWholeFile(fileName);
    return decodeJpeg(reinterpret_cast<const unsigned char*>(contents.data()), contents.size());
}

} // namespace tarnwell
