#pragma once

#include "jpegsource.h"
#include "stripsettings.h"

#include <cstdint>
#include <cstdio> // jpeglib.h needs FILE and size_t declared first
#include <vector>

#include <jpeglib.h>

namespace tarnwell {

// A strip: the picture's rows [first, end), decoded by a decoder of its own that begins at row
// origin and skips to first with jpeg_skip_scanlines, which decodes the skipped rows' coded data
// but neither transforms nor converts them. Origin is row 0, where the file's own coded data
// begins, or a row that begins a restart interval, whose coded data starts at dataOffset in the
// file: there the decoder reads the file's header with the frame's height made the rows that are
// left, then the coded data from dataOffset on, and decodes them as the picture's rows from
// origin down. A decoder begun at a restart interval is in the same state as one that has
// decoded everything above it, so both give the same pixels.
struct Strip {
    unsigned origin;
    unsigned first;
    unsigned end;
    std::uint64_t dataOffset; // 0 when origin is 0
};

// The strips of a sequential picture, or none (decode it in one pass). Every strip's decoder
// reads the header up to dataStart again; one beginning at a restart interval reads the frame's
// height at heightOffset.
struct StripPlan {
    std::vector<Strip> strips;
    std::uint64_t dataStart = 0;
    std::uint64_t heightOffset = 0;
};

// What the decoder of strip reads, for a picture of height rows: the whole input when it begins
// at row 0; else the header up to the frame's height, the two bytes of the rows that are left
// (put in heightBytes, read in their place), the rest of the header, and the coded data from the
// strip's restart interval on. Fills spans and returns how many there are.
unsigned stripSource(const StripPlan& plan, const Strip& strip, std::uint64_t inputSize,
                     unsigned height, SourceSpan (&spans)[4], unsigned char (&heightBytes)[2]);

// Pictures smaller than this (512 Ki pixels) are decoded in one pass: below it, starting a thread
// and reading the header again cost more than half the picture saves (the measurements:
// bench/README.md, "Imaging").
extern const std::uint64_t kStripMinimumPixels;

// Headers longer than this (every strip reads it again) are decoded in one pass.
extern const std::uint64_t kStripHeaderLimit;

// What skipping a row costs, as a share of decoding it: the coded data's decoding, measured on
// photographs (bench/README.md).
extern const double kSkipShare;

// The plan for the picture whose header cinfo has read (single scan, not yet started) from
// input, where the coded data begins at dataStart: one strip for each core, at most, so that each
// costs the same, counting the rows its decoder skips.
StripPlan planStrips(const jpeg_decompress_struct& cinfo, const JpegInput& input,
                     std::uint64_t dataStart, const StripSettings& settings);

// A strip more is used only where it makes the load at least this share faster: without restart
// markers every strip skips the rows above it, and beyond five strips (on five cores) a further
// one would save under a twentieth while its skipping keeps a whole core busy.
extern const double kLeastGain;

// The rows where strips begin after the first, for a picture of height rows decoded in groups of
// rowGroup rows, in at most `strips` strips, so that the most any strip costs is least: a strip
// beginning at row b skips the rows above b from origin(b), each at skipShare of a decoded row.
// Origins are 0 or multiples of restartStep rows (0: none) at least one group above b. Edges are
// multiples of rowGroup. No edges where splitting saves too little (kLeastGain).
std::vector<unsigned> stripEdges(unsigned height, unsigned rowGroup, unsigned strips,
                                 unsigned restartStep, double skipShare);

} // namespace tarnwell
