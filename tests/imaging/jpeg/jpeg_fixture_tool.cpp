// Writes fixtures made by the test fixture generator to files:
//   jpeg_fixture_tool seeds DIR              the fuzz target's seed corpus (fuzz/corpus/jpeg)
//   jpeg_fixture_tool crafted PATH [SIDE [COPIES]]  the repeated-refinement file (8192, 400)
//   jpeg_fixture_tool legitimate PATH [SIDE] the same picture with the standard progression
//   jpeg_fixture_tool flat PATH              1024 x 768 of white, arithmetic-coded (tests/data)
#include "jpegfixtures.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

using fixtures::Bytes;
using fixtures::EncodeOptions;

namespace {

// Small pictures in every coding the decoder meets, each a few hundred bytes.
std::vector<std::pair<std::string, Bytes>> seeds() {
    // The last argument of syntheticRaster is the number of components: three for colour, one for
    // grey, four for the CMYK inks.
    const fixtures::Raster colour = fixtures::syntheticRaster(24, 16, 3);
    const fixtures::Raster grey = fixtures::syntheticRaster(24, 16, 1);
    const fixtures::Raster inks = fixtures::syntheticRaster(16, 16, 4);
    // Each seed starts from default EncodeOptions and applies one change, so it differs from the
    // defaults only in what its lambda sets.
    auto with = [](const std::function<void(EncodeOptions&)>& change) {
        EncodeOptions options;
        change(options);
        return options;
    };
    // greyOptions makes the raster and the file grayscale with 1 x 1 sampling; it serves as a
    // change on its own (grey.jpg) and inside the lambdas that capture it with [&].
    auto greyOptions = [](EncodeOptions& o) {
        o.rasterSpace = JCS_GRAYSCALE;
        o.fileSpace = JCS_GRAYSCALE;
        o.lumaH = o.lumaV = 1;
    };
    // inkOptions builds its options directly rather than through with, because the file space and
    // the progression vary: a CMYK raster written as CMYK or as YCCK, baseline or progressive.
    auto inkOptions = [](J_COLOR_SPACE space, bool progressive) {
        EncodeOptions o;
        o.rasterSpace = JCS_CMYK;
        o.fileSpace = space;
        o.lumaH = o.lumaV = 1;
        o.progressive = progressive;
        return o;
    };
    // Each pair is a file name and its bytes; the names differ, so writing them into one directory
    // keeps every seed.
    return {
        {"baseline-420.jpg", fixtures::encodeJpeg(colour, {})},
        {"baseline-444-rgb.jpg", fixtures::encodeJpeg(colour, with([](EncodeOptions& o) {
                                                          // Sampling of 1 x 1 with an RGB file space, the 444
                                                          // and rgb of the name.
                                                          o.lumaH = o.lumaV = 1;
                                                          o.fileSpace = JCS_RGB;
                                                      }))},
        {"progressive-420.jpg",
         fixtures::encodeJpeg(colour, with([](EncodeOptions& o) { o.progressive = true; }))},
        {"progressive-many-scans.jpg", fixtures::encodeJpeg(colour, with([](EncodeOptions& o) {
                                                                // manyScanScript takes the component count, 3 here
                                                                // and 1 for the grey cases.
                                                                o.scans =
                                                                    fixtures::manyScanScript(3);
                                                            }))},
        {"restart-markers.jpg",
         fixtures::encodeJpeg(colour, with([](EncodeOptions& o) { o.restartRows = 1; }))},
        // Tall enough for strips that begin at a restart marker.
        {"restart-every-row-tall.jpg",
         fixtures::encodeJpeg(fixtures::syntheticRaster(16, 400, 3),
                              with([](EncodeOptions& o) { o.restartRows = 1; }))},
        {"grey-restart-every-block-tall.jpg",
         fixtures::encodeJpeg(fixtures::syntheticRaster(8, 600, 1), with([&](EncodeOptions& o) {
                                  greyOptions(o);
                                  // A restart after every block: with one component at 1 x 1 each
                                  // MCU is one block, and 8 x 600 gives 75 rows of a single MCU
                                  // each.
                                  o.restartBlocks = 1;
                              }))},
        {"progressive-restart-markers.jpg", fixtures::encodeJpeg(colour, with([](EncodeOptions& o) {
                                                                     o.progressive = true;
                                                                     o.restartRows = 1;
                                                                 }))},
        {"arithmetic.jpg",
         fixtures::encodeJpeg(colour, with([](EncodeOptions& o) { o.arithmetic = true; }))},
        {"arithmetic-progressive.jpg", fixtures::encodeJpeg(colour, with([](EncodeOptions& o) {
                                                                // Arithmetic coding and progression together.
                                                                o.arithmetic = true;
                                                                o.progressive = true;
                                                            }))},
        {"grey.jpg", fixtures::encodeJpeg(grey, with(greyOptions))},
        {"grey-progressive.jpg", fixtures::encodeJpeg(grey, with([&](EncodeOptions& o) {
                                                          greyOptions(o);
                                                          o.progressive = true;
                                                      }))},
        {"cmyk.jpg", fixtures::encodeJpeg(inks, inkOptions(JCS_CMYK, false))},
        {"cmyk-progressive.jpg", fixtures::encodeJpeg(inks, inkOptions(JCS_CMYK, true))},
        {"ycck.jpg", fixtures::encodeJpeg(inks, inkOptions(JCS_YCCK, false))},
        {"ycck-progressive.jpg", fixtures::encodeJpeg(inks, inkOptions(JCS_YCCK, true))},
        {"repeated-refinement.jpg", fixtures::repeatedRefinementJpeg(32, 3)},
        // 40 scans without data over a 1024 x 1024 claim, restarted at every block: charged
        // beyond the work budget after a dozen.
        {"empty-scans-arithmetic-restarts.jpg",
         fixtures::emptyScansJpeg(1024, 1024, 1, with([](EncodeOptions& o) {
                                      // Arithmetic coding with a restart at every block, over 40
                                      // scans from singleCoefficientScript.
                                      o.arithmetic = true;
                                      o.restartBlocks = 1;
                                      o.scans = fixtures::singleCoefficientScript(1, 40);
                                  }))},
    };
}

// Exit status 2 marks a bad command line; success returns 0.
int usage() {
    std::fprintf(stderr, "usage: jpeg_fixture_tool seeds DIR | crafted PATH [SIDE [COPIES]] | "
                         "legitimate PATH [SIDE] | flat PATH\n");
    return 2;
}

} // namespace

int main(int argc, char* argv[]) {
    // Every command needs at least its target, so fewer than three arguments is a usage error
    // before argv[2] is read.
    if (argc < 3) {
        return usage();
    }
    const std::string command = argv[1];
    const std::string target = argv[2];
    // SIDE is read for every command but used only by crafted and legitimate, with 8192 when it is
    // absent; atoi gives 0 for text that is not a number.
    const int side = argc > 3 ? std::atoi(argv[3]) : 8192;
    if (command == "seeds") {
        // The target must be an existing directory; each seed goes to target/name.
        for (const auto& [name, data] : seeds()) {
            fixtures::writeFile(target + "/" + name, data);
        }
    } else if (command == "crafted") {
        // COPIES is argv[4], 400 when absent, so crafted PATH alone writes
        // repeatedRefinementJpeg(8192, 400).
        fixtures::writeFile(
            target, fixtures::repeatedRefinementJpeg(side, argc > 4 ? std::atoi(argv[4]) : 400));
    } else if (command == "flat") {
        // Its size, component count and sample value are fixed, so any SIDE is ignored.
        fixtures::writeFile(target, fixtures::flatArithmeticJpeg(1024, 768, 3, 255));
    } else if (command == "legitimate") {
        // legitimate uses SIDE alone; a fourth argument is ignored.
        fixtures::writeFile(target, fixtures::progressiveGreyJpeg(side));
    } else {
        // An unknown command writes nothing, prints the usage and returns 2.
        return usage();
    }
    return 0;
}
