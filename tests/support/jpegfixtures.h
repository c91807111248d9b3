#pragma once

// Small JPEG fixtures made in the test itself with libjpeg's compressor, byte surgery on them,
// and an independent reference decode by the djpeg program (with jpegtran where it must help).

#include <cstddef>
#include <cstdio> // jpeglib.h needs FILE and size_t declared first
#include <string>
#include <vector>

#include <jpeglib.h>

namespace fixtures {

using Bytes = std::vector<unsigned char>;

// Interleaved 8-bit samples, components per pixel.
struct Raster {
    int width = 0;
    int height = 0;
    int components = 0;
    std::vector<unsigned char> samples;
};

// A deterministic picture with gradients, hard edges and noise: every sampling and upsampling
// path has something to get wrong.
Raster syntheticRaster(int width, int height, int components);

struct EncodeOptions {
    J_COLOR_SPACE rasterSpace = JCS_RGB;
    J_COLOR_SPACE fileSpace = JCS_YCbCr;
    int lumaH = 2; // sampling factors of the first component; the others stay 1 x 1
    int lumaV = 2;
    bool progressive = false;
    unsigned restartRows = 0;   // restart marker every this many MCU rows, 0 for none
    unsigned restartBlocks = 0; // or every this many MCUs (blocks, in a scan of one component)
    int quality = 85;
    bool arithmetic = false; // arithmetic coding instead of Huffman
    // A scan script of the encoder's own kind (checked by it); empty for the standard one.
    std::vector<jpeg_scan_info> scans;
};

Bytes encodeJpeg(const Raster& raster, const EncodeOptions& options);

// A complete picture of one level in every component (one or three), arithmetic-coded: a few
// hundred bytes whatever its size.
Bytes flatArithmeticJpeg(int width, int height, int components, unsigned char level);

// A progressive script of many valid scans: the DC coefficients of all components in three
// steps of successive approximation, then for each component four bands of AC coefficients,
// each sent in four steps (first scan with Al = 3, then refinements down to Al = 0).
std::vector<jpeg_scan_info> manyScanScript(int components);

// The longest script of scans that each walk a whole component (at most scans of them): the DC
// scan of all components, then the AC coefficients of the first component one at a time, each in
// its first scan (Al = 10, the encoder's coarsest) and its ten refinements, as far as the scans
// reach.
std::vector<jpeg_scan_info> singleCoefficientScript(int components, std::size_t scans);

// A file of scans without data: a 16 x 16 picture in the given coding and script whose frame
// claims width x height, so that libjpeg walks every block of the claim in every scan while the
// data ends after the first few. What a hostile sender writes to keep the decoder busy.
Bytes emptyScansJpeg(unsigned width, unsigned height, int components, const EncodeOptions& coding);

// Where each scan lies in a file: from its SOS marker to the end of its entropy-coded data.
struct Span {
    std::size_t begin;
    std::size_t end;
};
std::vector<Span> scanSpans(const Bytes& data);

// The coded data of all scans: their bytes between each scan header and the marker that ends
// the scan, without restart markers and with a stuffed 0xFF 0x00 counted once.
std::size_t codedScanBytes(const Bytes& data);

// The file with count filler bytes more at the end of the coded data of scan number index.
Bytes padScan(const Bytes& data, std::size_t index, std::size_t count, unsigned char filler);

// The file with scan number index (0-based) repeated copies times right after itself.
Bytes repeatScan(const Bytes& data, std::size_t index, int copies);

// The crafted file of a denial of service: a progressive grayscale picture of side x side pixels
// whose last refinement scan is repeated copies times. libjpeg warns of the inconsistent
// progression and walks every coefficient again for each copy.
Bytes repeatedRefinementJpeg(int side, int copies);

// The same picture as a legitimate progressive file (the standard script).
Bytes progressiveGreyJpeg(int side);

// Offset of the first marker 0xFF <code>, or npos.
std::size_t findMarker(const Bytes& data, unsigned char code);

// Rewrites the frame header (SOF0/SOF1/SOF2, arithmetic SOF9/SOF10) in place.
void setFrameSize(Bytes& data, unsigned width, unsigned height);
void setPrecision12(Bytes& data);

Bytes readFile(const std::string& path);
void writeFile(const std::string& path, const Bytes& data);

// A decoded PPM (3 samples a pixel) or PGM (1 sample a pixel).
struct Pnm {
    int width = 0;
    int height = 0;
    int channels = 0;
    std::vector<unsigned char> samples;
};

// Decodes jpegPath with djpeg and the given switches. Empty result (width 0) and an explanation
// in error when djpeg is missing or fails; an exit status of 2 (warnings only) is accepted.
Pnm referenceDecode(const std::string& jpegPath, const std::vector<std::string>& switches,
                    std::string& error);

// The same, of the coefficients the file delivers: jpegtran first writes them as a complete
// sequential file (those the data left out are zero), so that djpeg decodes exactly them. djpeg
// alone smooths the blocks of a progressive file whose data ends early (libjpeg's interblock
// smoothing), which the program turns off.
Pnm referenceDecodeOfCoefficients(const std::string& jpegPath,
                                  const std::vector<std::string>& switches, std::string& error);

} // namespace fixtures
