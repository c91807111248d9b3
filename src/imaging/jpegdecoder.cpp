// The load of a JPEG picture in libjpeg's steps: the error trap, the header, the decoding
// parameters, the start, the rows (one pass, or strips side by side, for a single-scan file, the
// buffered-image loop for a multi-scan one) and the finish. The guards and speed-ups around it
// live beside it: the bounded source (jpegsource.h), the strips (jpegstrips.h), the size rule
// (decodelimits.h) with the count of the scans' data (scandata.h), the scan rule
// (scanprogression.h), the work budget (workbudget.h), the coefficient memory
// (coefficientmemory.h), the picture's memory (pixelmemory.h) and the ink rule of four-component
// files (cmykconversion.h).
#include "jpegdecoder.h"

#include "cmykconversion.h"
#include "coefficientmemory.h"
#include "decodelimits.h"
#include "jpegsource.h"
#include "jpegstrips.h"
#include "pixelmemory.h"
#include "regularfile.h"
#include "scandata.h"
#include "scanprogression.h"
#include "tarnwellerror.h"
#include "workbudget.h"

#include <QImage>

#include <atomic>
#include <bit>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio> // jpeglib.h needs FILE and size_t declared first
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include <jpeglib.h>
// After jpeglib.h, which it builds on.
#include <jerror.h>
#include <sys/stat.h>

namespace tarnwell {

namespace {

// Byte order of a Format_RGB32 pixel in memory, with the fourth byte set to 0xFF by libjpeg.
// libjpeg-turbo guarantees 0xFF only for the alpha variants, at the same speed as the X ones.
constexpr J_COLOR_SPACE kRgb32ColorSpace =
    std::endian::native == std::endian::little ? JCS_EXT_BGRA : JCS_EXT_ARGB;

// Everything libjpeg touches lives in this plain aggregate, so that a longjmp out of libjpeg
// never skips a destructor. The owner below destroys the decompressor on every path.
struct Decoder {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr errorManager;
    std::jmp_buf failure;
    JpegSource source;
    ScanProgression progression;
    WorkBudget work;
    CoefficientMemory coefficients;
    bool dataEnded; // the data ran out: libjpeg's source put in an end marker of its own
};

// A longjmp may only skip frames and objects whose destruction does nothing, and libjpeg's
// pointer to cinfo is turned back into the Decoder by a cast, which needs it first.
static_assert(std::is_trivially_destructible_v<Decoder>);
static_assert(std::is_standard_layout_v<Decoder>);
static_assert(offsetof(Decoder, cinfo) == 0);

class DecoderOwner {
public:
    DecoderOwner() : decoder_{} {}
    ~DecoderOwner() {
        jpeg_destroy_decompress(&decoder_.cinfo);
        releaseCoefficientMemory(decoder_.coefficients);
    }
    DecoderOwner(const DecoderOwner&) = delete;
    DecoderOwner& operator=(const DecoderOwner&) = delete;
    Decoder* get() { return &decoder_; }

private:
    Decoder decoder_;
};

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

// The functions below call setjmp; they hold no C++ objects with destructors, so a longjmp out
// of libjpeg back into them is well defined. Each returns false when libjpeg gave up.

// The error trap, the header and the decoding parameters: full size, accurate integer inverse
// DCT, smooth upsampling, no interblock smoothing, no quantization, buffered-image mode for a
// file of several scans. The source reads the whole input, or the runs of it given.
bool readHeader(Decoder* d, const JpegInput& input, const SourceSpan* spans = nullptr,
                unsigned spanCount = 0) {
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

// The row loop, up to the decoder's row end: libjpeg writes straight into the picture's own rows,
// the decoder's row 0 at rowZero. It gives up when stop is set.
bool readRows(j_decompress_ptr cinfo, JDIMENSION end, unsigned char* rowZero, std::size_t stride,
              const std::atomic<bool>* stop = nullptr) {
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

// A scan whose header has just arrived, before any of its data is decoded: the scan rule, and
// its work charged to the budget.
bool takeScan(Decoder* d) {
    return acceptScan(d->cinfo, d->progression) && chargeScan(d->cinfo, d->work);
}

// Takes in every scan of a multi-scan file.
bool consumeAllScans(Decoder* d) {
    j_decompress_ptr cinfo = &d->cinfo;
    startProgression(d->progression);
    // jpeg_start_decompress has read the first scan's header.
    if (!takeScan(d)) {
        return false;
    }
    for (;;) {
        const int status = jpeg_consume_input(cinfo);
        if (status == JPEG_REACHED_EOI || status == JPEG_SUSPENDED) {
            return true;
        }
        if (status == JPEG_REACHED_SOS && !takeScan(d)) {
            return false;
        }
    }
}

// The start, the rows and the finish.
bool decodeRows(Decoder* d, unsigned char* firstRow, std::size_t stride) {
    j_decompress_ptr cinfo = &d->cinfo;
    if (setjmp(d->failure) != 0) {
        return false;
    }
    jpeg_start_decompress(cinfo);
    if (cinfo->buffered_image) {
        // Take in every scan first, then output the final, full-quality one.
        if (!consumeAllScans(d)) {
            return false;
        }
        jpeg_start_output(cinfo, cinfo->input_scan_number);
        if (!readRows(cinfo, cinfo->output_height, firstRow, stride)) {
            return false;
        }
        jpeg_finish_output(cinfo);
    } else if (!readRows(cinfo, cinfo->output_height, firstRow, stride)) {
        return false;
    }
    jpeg_finish_decompress(cinfo);
    return true;
}

// The coded data of the scans in what the header left unread, counted at least as far as
// `enough` bytes.
std::uint64_t scanDataAfterHeader(const Decoder& d, const JpegInput& input, std::uint64_t enough) {
    ScanDataCount count;
    startScanDataCount(count);
    readInput(input, unreadOffset(d.source), [&](const unsigned char* data, std::size_t size) {
        countScanData(count, data, size);
        return count.bytes < enough && !scanDataEnded(count);
    });
    return count.bytes;
}

// A strip's rows: the start, the skip to its first row, its rows and, for the last strip, which
// reads the file to its end as a single pass does, the finish.
bool decodeStrip(Decoder* d, const Strip& strip, bool last, unsigned char* firstRow,
                 std::size_t stride, const std::atomic<bool>& stop) {
    j_decompress_ptr cinfo = &d->cinfo;
    if (setjmp(d->failure) != 0) {
        return false;
    }
    jpeg_start_decompress(cinfo);
    const JDIMENSION skip = strip.first - strip.origin;
    if (skip > 0 && jpeg_skip_scanlines(cinfo, skip) != skip) {
        return false;
    }
    if (!readRows(cinfo, strip.end - strip.origin, firstRow + std::size_t{strip.origin} * stride,
                  stride, &stop)) {
        return false;
    }
    if (last) {
        jpeg_finish_decompress(cinfo);
    }
    return true;
}

// What went wrong, so that the caller can name it.
enum class Outcome { Decoded, NotDecodable, ReadFailed };

// The strips of a picture whose header main has read, each decoded by a decoder of its own: the
// first by main on this thread, the others on threads of their own (or here after the first,
// where no thread can be had). A strip that fails stops the others at their next row; every
// strip has ended when this returns.
Outcome decodeInStrips(Decoder* main, const JpegInput& input, const StripPlan& plan,
                       QImage& picture) {
    unsigned char* const firstRow = picture.bits();
    const auto stride = static_cast<std::size_t>(picture.bytesPerLine());
    // What the other strips' threads need of main is copied here, before any of them starts:
    // main's own jpeg_start_decompress writes these fields again while they run.
    const long memoryLimit = main->cinfo.mem->max_memory_to_use;
    const JDIMENSION width = main->cinfo.output_width;
    const JDIMENSION height = main->cinfo.output_height;
    std::atomic<bool> failed{false};
    std::atomic<bool> readFailed{false};
    auto fail = [&](bool readingFailed) {
        if (readingFailed) {
            readFailed = true;
        }
        failed = true;
    };
    auto decodeOne = [&](std::size_t index) {
        const Strip& strip = plan.strips[index];
        const bool last = index + 1 == plan.strips.size();
        if (index == 0) {
            if (!decodeStrip(main, strip, last, firstRow, stride, failed)) {
                fail(main->source.readFailed);
            }
            return;
        }
        DecoderOwner owner;
        Decoder* decoder = owner.get();
        SourceSpan spans[4];
        const unsigned spanCount =
            stripSource(plan, strip, input.size, height, spans, decoder->source.ownBytes);
        const bool read =
            readHeader(decoder, input, spans, spanCount) &&
            decoder->cinfo.output_width == width &&
            decoder->cinfo.output_height == height - strip.origin &&
            !decoder->cinfo.buffered_image;
        if (read) {
            decoder->cinfo.mem->max_memory_to_use = memoryLimit;
        }
        if (!read || !decodeStrip(decoder, strip, last, firstRow, stride, failed)) {
            fail(decoder->source.readFailed);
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
    for (std::thread& thread : threads) {
        thread.join();
    }
    if (failed) {
        return readFailed ? Outcome::ReadFailed : Outcome::NotDecodable;
    }
    return Outcome::Decoded;
}

Outcome decode(const JpegInput& input, const StripSettings& settings, QImage& picture) {
    DecoderOwner owner;
    Decoder* decoder = owner.get();
    auto failure = [&] {
        return decoder->source.readFailed ? Outcome::ReadFailed : Outcome::NotDecodable;
    };
    if (!readHeader(decoder, input) || !hasSupportedLayout(decoder->cinfo)) {
        return failure();
    }
    PictureClaim claim = claimOf(decoder->cinfo, 0);
    if (dataIsChecked(claim)) {
        claim.dataBytes = scanDataAfterHeader(*decoder, input, dataNeeded(claim));
    }
    if (!acceptPicture(claim, machineMemory())) {
        return Outcome::NotDecodable;
    }
    startWork(decoder->work, claim);
    decoder->cinfo.mem->max_memory_to_use = static_cast<long>(decoderMemory(claim));
    // Every rule on the file has been applied; only now are the strips chosen.
    const StripPlan plan =
        planStrips(decoder->cinfo, input, unreadOffset(decoder->source), settings);
    QImage decoded = newRgb32Image(static_cast<int>(claim.width), static_cast<int>(claim.height));
    if (decoded.isNull()) {
        return Outcome::NotDecodable;
    }
    if (plan.strips.size() > 1) {
        const Outcome outcome = decodeInStrips(decoder, input, plan, decoded);
        if (outcome != Outcome::Decoded) {
            return outcome;
        }
    } else if (!decodeRows(decoder, decoded.bits(),
                           static_cast<std::size_t>(decoded.bytesPerLine()))) {
        return failure();
    }
    picture = std::move(decoded);
    return Outcome::Decoded;
}

} // namespace

QImage decodeJpeg(const unsigned char* data, std::size_t size) {
    return decodeJpeg(data, size, StripSettings{});
}

QImage decodeJpeg(const unsigned char* data, std::size_t size, const StripSettings& settings) {
    QImage picture;
    if (size > 0 && decode(JpegInput{data, -1, size}, settings, picture) != Outcome::Decoded) {
        throw Error::jpegError();
    }
    return picture;
}

QImage loadJpegFile(const std::string& fileName) {
    return loadJpegFile(fileName, StripSettings{});
}

QImage loadJpegFile(const std::string& fileName, const StripSettings& settings) {
    struct stat status {};
    const FileDescriptor file = openRegularFile(fileName, &status);
    if (!file.isOpen()) {
        throw Error::openFile(fileName);
    }
    QImage picture;
    if (status.st_size > 0) {
        const JpegInput input{nullptr, file.get(), static_cast<std::uint64_t>(status.st_size)};
        switch (decode(input, settings, picture)) {
        case Outcome::Decoded:
            break;
        case Outcome::NotDecodable:
            throw Error::jpegError();
        case Outcome::ReadFailed:
            throw Error::openFile(fileName);
        }
    }
    return picture;
}

} // namespace tarnwell
