#include "jpegdecoder.h"

#include "pixelmemory.h"
#include "regularfile.h"
#include "tarnwellerror.h"

#include <QImage>

#include <bit>
#include <cerrno>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio> // jpeglib.h needs FILE and size_t declared first
#include <type_traits>

#include <jerror.h>
#include <jpeglib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwell {

namespace {

// Memory libjpeg may take for its own buffers. A progressive picture at the decoded-size limit
// needs about 540 MB of coefficients (four components, no subsampling); anything beyond this
// fails inside libjpeg with "JPEG error" instead of exhausting the machine.
constexpr long kMaxDecoderMemory = 1024L * 1024 * 1024;

// Real progressive files have a few dozen scans at most. A file made of thousands of tiny
// scans would make every scan walk the whole coefficient buffer; refuse it early.
constexpr int kMaxScans = 500;

// How much of the file is read at a time: the decoder holds this, not the file.
constexpr std::size_t kReadChunk = std::size_t{64} * 1024;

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

// The photograph as the decoder sees it: the bytes the file had when it was opened, read a
// chunk at a time, and then an end-of-image marker, exactly as libjpeg's memory source ends
// data cut short. A file that grows while it is read is therefore read as it was; one that
// shrinks ends early, as a file cut short does.
struct FileSource {
    jpeg_source_mgr manager; // first: libjpeg hands back a pointer to it
    int descriptor;
    std::uint64_t remaining;
    JOCTET* buffer;
    bool readFailed;
};

// Progress of every coefficient of every component through the scans of a multi-scan file:
// -1 before any scan carried it, else the bit position (Al) of the last scan that did.
struct Progression {
    int bits[MAX_COMPONENTS][DCTSIZE2];
};

// The whole-image coefficient buffer of a multi-scan file (about 70 MB for a 24-megapixel
// photograph) in fresh memory with huge pages, like the picture (see pixelmemory.h); libjpeg's
// own memory manager would take it from malloc and then clear it, page fault by page fault.
// libjpeg reaches it through its memory manager's virtual-array functions, which the decoder
// replaces: every array is held whole in memory, so an access is an index.
struct CoefficientArray {
    JBLOCKARRAY rows; // set when the arrays are realized
    JDIMENSION blocksPerRow;
    JDIMENSION rowCount;
    JDIMENSION maxAccess;
    CoefficientArray* next;
};

struct CoefficientMemory {
    CoefficientArray* arrays;
    FreshMemory memory; // unmapped by the decoder's owner
    void (*realizeOthers)(j_common_ptr);
};

// Everything libjpeg touches lives in this plain aggregate, so that a longjmp out of libjpeg
// never skips a destructor. The owner below destroys the decompressor on every path.
struct Decoder {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr errorManager;
    std::jmp_buf failure;
    FileSource source;
    Progression progression;
    CoefficientMemory coefficients;
};

// A longjmp may only skip frames and objects whose destruction does nothing, and libjpeg's
// pointer to cinfo is turned back into the Decoder (and its source manager into the
// FileSource) by a cast, which needs both to start at their first member.
static_assert(std::is_trivially_destructible_v<Decoder>);
static_assert(std::is_standard_layout_v<Decoder>);
static_assert(offsetof(Decoder, cinfo) == 0);
static_assert(std::is_standard_layout_v<FileSource>);
static_assert(offsetof(FileSource, manager) == 0);

Decoder* decoderOf(j_common_ptr cinfo) {
    return reinterpret_cast<Decoder*>(cinfo);
}

FileSource* fileSourceOf(j_decompress_ptr cinfo) {
    return reinterpret_cast<FileSource*>(cinfo->src);
}

[[noreturn]] void failDecoding(j_common_ptr cinfo) {
    std::longjmp(decoderOf(cinfo)->failure, 1);
}

void ignoreMessage(j_common_ptr) {}

void ignoreWarning(j_common_ptr, int) {}

class DecoderOwner {
public:
    DecoderOwner() : decoder_{} {}
    ~DecoderOwner() {
        jpeg_destroy_decompress(&decoder_.cinfo);
        unmapFreshMemory(decoder_.coefficients.memory);
    }
    DecoderOwner(const DecoderOwner&) = delete;
    DecoderOwner& operator=(const DecoderOwner&) = delete;
    Decoder* get() { return &decoder_; }

private:
    Decoder decoder_;
};

void initFileSource(j_decompress_ptr) {}

void termFileSource(j_decompress_ptr) {}

boolean fillFromFile(j_decompress_ptr cinfo) {
    static const JOCTET kEndOfImage[] = {0xFF, JPEG_EOI};
    FileSource* source = fileSourceOf(cinfo);
    ssize_t got = 0;
    if (source->remaining > 0) {
        const std::size_t want = source->remaining < kReadChunk
                                     ? static_cast<std::size_t>(source->remaining)
                                     : kReadChunk;
        do {
            got = ::read(source->descriptor, source->buffer, want);
        } while (got < 0 && errno == EINTR);
        if (got < 0) {
            source->readFailed = true;
            ERREXIT(cinfo, JERR_FILE_READ);
        }
    }
    if (got == 0) {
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

void useFileSource(Decoder* d, int descriptor, std::uint64_t size) {
    j_decompress_ptr cinfo = &d->cinfo;
    FileSource& source = d->source;
    source.descriptor = descriptor;
    source.remaining = size;
    source.readFailed = false;
    source.buffer = static_cast<JOCTET*>((*cinfo->mem->alloc_small)(
        reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, kReadChunk));
    source.manager.init_source = initFileSource;
    source.manager.fill_input_buffer = fillFromFile;
    source.manager.skip_input_data = skipInFile;
    source.manager.resync_to_restart = jpeg_resync_to_restart;
    source.manager.term_source = termFileSource;
    source.manager.next_input_byte = nullptr;
    source.manager.bytes_in_buffer = 0;
    cinfo->src = &source.manager;
}

jvirt_barray_ptr requestCoefficients(j_common_ptr cinfo, int pool, boolean /*preZero*/,
                                     JDIMENSION blocksPerRow, JDIMENSION rowCount,
                                     JDIMENSION maxAccess) {
    // Fresh memory reads as zero, as libjpeg's pre-zeroed arrays do.
    if (pool != JPOOL_IMAGE) {
        ERREXIT1(cinfo, JERR_BAD_POOL_ID, pool);
    }
    auto* array = static_cast<CoefficientArray*>(
        (*cinfo->mem->alloc_small)(cinfo, JPOOL_IMAGE, sizeof(CoefficientArray)));
    CoefficientMemory& coefficients = decoderOf(cinfo)->coefficients;
    *array = CoefficientArray{nullptr, blocksPerRow, rowCount, maxAccess, coefficients.arrays};
    coefficients.arrays = array;
    return reinterpret_cast<jvirt_barray_ptr>(array);
}

void realizeCoefficients(j_common_ptr cinfo) {
    CoefficientMemory& coefficients = decoderOf(cinfo)->coefficients;
    (*coefficients.realizeOthers)(cinfo);
    if (coefficients.arrays == nullptr || coefficients.memory.data != nullptr) {
        return;
    }
    std::uint64_t bytes = 0;
    for (const CoefficientArray* a = coefficients.arrays; a != nullptr; a = a->next) {
        bytes += std::uint64_t{a->blocksPerRow} * a->rowCount * sizeof(JBLOCK);
    }
    // The same bound as libjpeg's own buffers.
    if (bytes > static_cast<std::uint64_t>(kMaxDecoderMemory)) {
        ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
    }
    coefficients.memory = mapFreshMemory(static_cast<std::size_t>(bytes));
    if (coefficients.memory.data == nullptr) {
        ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
    }
    auto* next = reinterpret_cast<JBLOCKROW>(coefficients.memory.data);
    for (CoefficientArray* a = coefficients.arrays; a != nullptr; a = a->next) {
        a->rows = static_cast<JBLOCKARRAY>((*cinfo->mem->alloc_large)(
            cinfo, JPOOL_IMAGE, std::size_t{a->rowCount} * sizeof(JBLOCKROW)));
        for (JDIMENSION row = 0; row < a->rowCount; ++row, next += a->blocksPerRow) {
            a->rows[row] = next;
        }
    }
}

JBLOCKARRAY accessCoefficients(j_common_ptr cinfo, jvirt_barray_ptr handle, JDIMENSION firstRow,
                               JDIMENSION rowCount, boolean /*writable*/) {
    const auto* array = reinterpret_cast<const CoefficientArray*>(handle);
    if (array->rows == nullptr || firstRow + rowCount > array->rowCount ||
        rowCount > array->maxAccess) {
        ERREXIT(cinfo, JERR_BAD_VIRTUAL_ACCESS);
    }
    return array->rows + firstRow;
}

void useFreshCoefficientMemory(Decoder* d) {
    jpeg_memory_mgr* mem = d->cinfo.mem;
    d->coefficients.realizeOthers = mem->realize_virt_arrays;
    mem->request_virt_barray = requestCoefficients;
    mem->realize_virt_arrays = realizeCoefficients;
    mem->access_virt_barray = accessCoefficients;
}

// Either an in-memory buffer or an open file.
struct Input {
    const unsigned char* data;
    std::size_t size;
    int descriptor; // -1 for data in memory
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

// Every scan of a multi-scan file must take each coefficient it carries to a finer bit position
// (a lower Al) than the scans before it did; in a sequential file, where every scan is at full
// precision, that means each component comes once. A scan that goes back over what earlier
// scans delivered (libjpeg warns of most of these as an "inconsistent progression sequence",
// and decodes them anyway) would make the decoder walk those coefficients again, so a small
// file repeating one scan could hold it for minutes; such a file is refused. The rule bounds
// the work at what a legitimate file may ask for (14 scans over a coefficient at most), and
// lets through everything else libjpeg gets past, such as scans lost to damage.
bool advancesProgression(const jpeg_decompress_struct& cinfo, Progression& progression) {
    const bool progressive = cinfo.progressive_mode != 0;
    const int first = progressive ? cinfo.Ss : 0;
    const int last = progressive ? cinfo.Se : DCTSIZE2 - 1;
    const int position = progressive ? cinfo.Al : 0;
    for (int i = 0; i < cinfo.comps_in_scan; ++i) {
        int* bits = progression.bits[cinfo.cur_comp_info[i]->component_index];
        for (int k = first; k <= last; ++k) {
            if (bits[k] >= 0 && position >= bits[k]) {
                return false;
            }
            bits[k] = position;
        }
    }
    return true;
}

// The functions below call setjmp; they hold no C++ objects with destructors, so a longjmp out
// of libjpeg back into them is well defined. Each returns false when libjpeg gave up.

bool readHeader(Decoder* d, const Input& input) {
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
    useFreshCoefficientMemory(d);
    if (input.descriptor >= 0) {
        useFileSource(d, input.descriptor, input.size);
    } else {
        jpeg_mem_src(cinfo, input.data, static_cast<unsigned long>(input.size));
    }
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

// Takes in every scan of a multi-scan file, checking each as its header arrives, before any of
// its data is decoded.
bool consumeAllScans(Decoder* d) {
    j_decompress_ptr cinfo = &d->cinfo;
    for (auto& component : d->progression.bits) {
        for (int& bits : component) {
            bits = -1;
        }
    }
    // jpeg_start_decompress has read the first scan's header.
    if (!advancesProgression(*cinfo, d->progression)) {
        return false;
    }
    for (;;) {
        const int status = jpeg_consume_input(cinfo);
        if (status == JPEG_REACHED_EOI || status == JPEG_SUSPENDED) {
            return true;
        }
        if (status == JPEG_REACHED_SOS && (cinfo->input_scan_number > kMaxScans ||
                                           !advancesProgression(*cinfo, d->progression))) {
            return false;
        }
    }
}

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

// What went wrong, so that the caller can name it.
enum class Outcome { Decoded, NotDecodable, ReadFailed };

Outcome decode(const Input& input, QImage& picture) {
    DecoderOwner owner;
    Decoder* decoder = owner.get();
    auto failure = [&] {
        return input.descriptor >= 0 && decoder->source.readFailed ? Outcome::ReadFailed
                                                                   : Outcome::NotDecodable;
    };
    if (!readHeader(decoder, input) || !hasSupportedLayout(decoder->cinfo)) {
        return failure();
    }
    const std::uint64_t width = decoder->cinfo.output_width;
    const std::uint64_t height = decoder->cinfo.output_height;
    if (width * height * 4 > kMaxDecodedBytes) {
        return Outcome::NotDecodable;
    }
    QImage decoded = newRgb32Image(static_cast<int>(width), static_cast<int>(height));
    if (decoded.isNull()) {
        return Outcome::NotDecodable;
    }
    // libjpeg writes straight into the picture's own rows: no second pass over the pixels.
    if (!decodeRows(decoder, decoded.bits(), static_cast<std::size_t>(decoded.bytesPerLine()))) {
        return failure();
    }
    picture = std::move(decoded);
    return Outcome::Decoded;
}

} // namespace

QImage decodeJpeg(const unsigned char* data, std::size_t size) {
    QImage picture;
    if (size > 0 && decode(Input{data, size, -1}, picture) != Outcome::Decoded) {
        throwJpegError();
    }
    return picture;
}

QImage loadJpegFile(const std::string& fileName) {
    struct stat status {};
    const FileDescriptor file = openRegularFile(fileName, &status);
    if (!file.isOpen()) {
        throwCannotOpen(fileName);
    }
    QImage picture;
    if (status.st_size > 0) {
        const Input input{nullptr, static_cast<std::size_t>(status.st_size), file.get()};
        switch (decode(input, picture)) {
        case Outcome::Decoded:
            break;
        case Outcome::NotDecodable:
            throwJpegError();
        case Outcome::ReadFailed:
            throwCannotOpen(fileName);
        }
    }
    return picture;
}

} // namespace tarnwell
