// The load of a JPEG picture in libjpeg's steps: the header, the rules on the file, the start,
// the rows (one pass, or strips side by side, for a single-scan file, the buffered-image loop
// for a multi-scan one) and the finish. The guards and speed-ups around it live beside it: the
// decompressor and its error trap (jpegdecompressor.h), the bounded source (jpegsource.h), the
// strips (jpegstrips.h, stripplan.h), the size rule (decodelimits.h) with the count of the scans'
// data (scandata.h), the scan rule (scanprogression.h), the work budget (workbudget.h), the
// coefficient memory (coefficientmemory.h), the picture's memory (pixelmemory.h) and the ink rule
// of four-component files (cmykconversion.h).
#include "jpegdecoder.h"

#include "decodelimits.h"
#include "jpegdecompressor.h"
#include "jpegstrips.h"
#include "pixelmemory.h"
#include "regularfile.h"
#include "scandata.h"
#include "stripsettings.h"
#include "tarnwellerror.h"

#include <QImage>

#include <sys/stat.h>

namespace tarnwell {

namespace {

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

// The start, the rows and the finish, in one pass.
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

Outcome decode(const JpegInput& input, const StripSettings& settings, QImage& picture) {
    DecoderOwner owner;
    Decoder* decoder = owner.get();
    if (!readHeader(decoder, input) || !hasSupportedLayout(decoder->cinfo)) {
        return failureOf(*decoder);
    }
    PictureClaim claim = claimOf(decoder->cinfo, 0);
    if (dataIsChecked(claim)) {
        claim.dataBytes = countScanData(input, unreadOffset(decoder->source), dataNeeded(claim));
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
        return failureOf(*decoder);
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
