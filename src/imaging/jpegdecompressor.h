#pragma once

#include "coefficientmemory.h"
#include "jpegsource.h"
#include "scanprogression.h"
#include "workbudget.h"

#include <atomic>
#include <csetjmp>
#include <cstddef>
#include <cstdio> // jpeglib.h needs FILE and size_t declared first
#include <type_traits>

#include <jpeglib.h>

namespace tarnwell {

// Everything libjpeg touches during a load lives in this plain aggregate, so that a longjmp out
// of libjpeg never skips a destructor. DecoderOwner destroys the decompressor on every path.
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
    ~DecoderOwner();
    DecoderOwner(const DecoderOwner&) = delete;
    DecoderOwner& operator=(const DecoderOwner&) = delete;
    Decoder* get() { return &decoder_; }

private:
    Decoder decoder_;
};

// How a decode ended, so that the caller can name what went wrong.
enum class Outcome { Decoded, NotDecodable, ReadFailed };

// A decoder's failure: a read of the file failed, or the data does not decode.
inline Outcome failureOf(const Decoder& d) {
    return d.source.readFailed ? Outcome::ReadFailed : Outcome::NotDecodable;
}

// The functions below and every caller of libjpeg call setjmp on d->failure first and hold no
// C++ objects with destructors, so that a longjmp out of libjpeg back into them is well defined.
// Each returns false when libjpeg gave up.

// The error trap, the header and the decoding parameters: full size, accurate integer inverse
// DCT, smooth upsampling, no interblock smoothing, no quantization, buffered-image mode for a
// file of several scans. The source reads the whole input, or the runs of it given.
bool readHeader(Decoder* d, const JpegInput& input, const SourceSpan* spans = nullptr,
                unsigned spanCount = 0);

// The row loop, up to the decoder's row end: libjpeg writes straight into the picture's own
// Format_RGB32 rows, the decoder's row 0 at rowZero. It gives up when stop is set. Called with
// the error trap set.
bool readRows(j_decompress_ptr cinfo, JDIMENSION end, unsigned char* rowZero, std::size_t stride,
              const std::atomic<bool>* stop = nullptr);

} // namespace tarnwell
