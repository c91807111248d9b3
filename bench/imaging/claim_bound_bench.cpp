// What a near-empty file costs at the bound below which a claim is decoded whatever its data
// (src/imaging/decodelimits.h), beside the 24-megapixel photograph whose cost sets the bound,
// and what the files above it cost to refuse. Each load runs in a child process of its own, the
// files in turn, round after round, so that a noisy machine affects them alike. Per file: the
// load's wall time, the growth of the resident peak during the load, and the child's whole
// peak (what /usr/bin/time -v reports as its maximum resident set size); medians, and their
// ratios against the 24-megapixel baseline photograph.
//   imaging_claim_bound [ROUNDS]   (default 5)
//   imaging_claim_bound load FILE  (one load, for /usr/bin/time -v)

#include "benchpictures.h"
#include "childload.h"
#include "decodelimits.h"
#include "jpegfixtures.h"
#include "pictureclaim.h"

#include <algorithm>
#include <cstdint>
#include <cstdio> // jpeglib.h needs FILE and size_t declared first
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <jpeglib.h>
#include <sys/stat.h>

namespace {

using benchpictures::loadInChild;
using benchpictures::loadOnce;
using benchpictures::Measure;
using benchpictures::median;
using fixtures::Bytes;
using fixtures::EncodeOptions;

// What the decoder's rule reads from the header of data claiming width x height.
tarnwell::PictureClaim claimOf(Bytes data, unsigned width, unsigned height) {
    return fixtures::claimWithFrameSize(std::move(data), width, height, 0);
}

// The 3:2 claim with the most pixels that still needs no more than the bound: the data is
// not checked, whatever it holds. above: one row more, which is checked.
Bytes atTheBound(Bytes data, bool above) {
    unsigned height = 2;
    while (tarnwell::pictureMemory(claimOf(data, (height + 2) * 3 / 2, height + 2)) <=
           tarnwell::kUncheckedMemory) {
        height += 2;
    }
    const unsigned width = height * 3 / 2;
    fixtures::setFrameSize(data, width, above ? height + 1 : height);
    return data;
}

EncodeOptions layout(J_COLOR_SPACE raster, J_COLOR_SPACE file, int h, bool progressive) {
    EncodeOptions options;
    options.rasterSpace = raster;
    options.fileSpace = file;
    options.lumaH = options.lumaV = h;
    options.progressive = progressive;
    return options;
}

int componentsOf(const EncodeOptions& options) {
    return options.rasterSpace == JCS_GRAYSCALE ? 1 : options.rasterSpace == JCS_CMYK ? 4 : 3;
}

// A 16 x 16 picture in the layout, its frame claiming the picture at the bound.
Bytes nearEmpty(const EncodeOptions& options, bool above = false) {
    return atTheBound(
        fixtures::encodeJpeg(fixtures::syntheticRaster(16, 16, componentsOf(options)), options),
        above);
}

// A complete, valid arithmetic-coded picture of one colour, as large as the bound allows.
Bytes flatArithmetic() {
    const Bytes small = nearEmpty(layout(JCS_RGB, JCS_YCbCr, 2, false));
    const std::size_t sof = fixtures::findMarker(small, 0xC0);
    const int height = small[sof + 5] << 8 | small[sof + 6];
    const int width = small[sof + 7] << 8 | small[sof + 8];
    fixtures::Raster raster{width, height, 3,
                            std::vector<unsigned char>(std::size_t{3} * width * height, 200)};
    EncodeOptions options;
    options.arithmetic = true;
    return fixtures::encodeJpeg(raster, options);
}

Bytes claim(unsigned width, unsigned height, const EncodeOptions& options, std::size_t dataBytes) {
    Bytes data =
        fixtures::encodeJpeg(fixtures::syntheticRaster(16, 16, componentsOf(options)), options);
    if (dataBytes > 0) {
        // Scan data of the given length: the 16 x 16 picture's own, then filler bytes that decode.
        const std::size_t eoi = data.size() - 2;
        data.insert(data.begin() + static_cast<std::ptrdiff_t>(eoi), dataBytes, 0x55);
    }
    fixtures::setFrameSize(data, width, height);
    return data;
}

using Case = benchpictures::LoadCase;

std::string written(const std::string& name, const Bytes& data) {
    return benchpictures::writtenForLoad("claim-" + name, data);
}

std::vector<Case> cases() {
    const auto yuv = [](int h, bool progressive) {
        return layout(JCS_RGB, JCS_YCbCr, h, progressive);
    };
    EncodeOptions manyScans = yuv(1, false);
    manyScans.arithmetic = true;
    manyScans.scans = fixtures::manyScanScript(3);
    EncodeOptions mostScansArithmetic = manyScans;
    mostScansArithmetic.scans = fixtures::singleCoefficientScript(3, 496);
    EncodeOptions mostScansHuffman = mostScansArithmetic;
    mostScansHuffman.arithmetic = false;
    EncodeOptions mostScansGrey = layout(JCS_GRAYSCALE, JCS_GRAYSCALE, 1, false);
    mostScansGrey.scans = fixtures::singleCoefficientScript(1, 496);
    EncodeOptions arithmetic = yuv(2, false);
    arithmetic.arithmetic = true;
    return {
        {"24 MP photograph, baseline", benchpictures::largeJpegPath(false)},
        {"24 MP photograph, progressive", benchpictures::largeJpegPath(true)},
        {"near-empty 4:2:0", written("420", nearEmpty(yuv(2, false)))},
        {"near-empty 4:4:4", written("444", nearEmpty(yuv(1, false)))},
        {"near-empty grey",
         written("grey", nearEmpty(layout(JCS_GRAYSCALE, JCS_GRAYSCALE, 1, false)))},
        {"near-empty CMYK", written("cmyk", nearEmpty(layout(JCS_CMYK, JCS_CMYK, 1, false)))},
        {"near-empty 4:2:0 progr.", written("420p", nearEmpty(yuv(2, true)))},
        {"near-empty 4:4:4 progr.", written("444p", nearEmpty(yuv(1, true)))},
        {"near-empty CMYK progr.",
         written("cmykp", nearEmpty(layout(JCS_CMYK, JCS_CMYK, 1, true)))},
        {"near-empty arith. 4:2:0", written("arith", nearEmpty(arithmetic))},
        {"near-empty arith. 51 scans", written("arith51", nearEmpty(manyScans))},
        {"near-empty arith. 496 scans", written("arith496", nearEmpty(mostScansArithmetic))},
        {"near-empty 496 scans", written("huff496", nearEmpty(mostScansHuffman))},
        {"near-empty grey 496 scans", written("grey496", nearEmpty(mostScansGrey))},
        {"flat arithmetic, whole", written("flat", flatArithmetic())},
        {"4:2:0 a row above", written("420above", nearEmpty(yuv(2, false), true))},
        {"65000 x 65000 baseline", written("65000", claim(65000, 65000, yuv(2, false), 0))},
        {"65000 x 65000 progr.", written("65000p", claim(65000, 65000, yuv(2, true), 0))},
        {"65000 x 65000 grey",
         written("65000g", claim(65000, 65000, layout(JCS_GRAYSCALE, JCS_GRAYSCALE, 1, false), 0))},
        {"30000 x 30000, 2 KB", written("30000", claim(30000, 30000, yuv(2, false), 2048))},
    };
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "load") == 0) {
        const Measure m = loadOnce(argv[2]);
        std::printf("%s: %s in %.1f ms\n", argv[2], m.outcome, m.ms);
        return 0;
    }
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const std::vector<Case> all = cases();
    std::vector<std::vector<Measure>> measures(all.size());
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t i = 0; i < all.size(); ++i) {
            measures[i].push_back(loadInChild(all[i].path));
        }
    }
    std::printf("bound: a claim whose pixels and coefficients take up to %.1f MiB is decoded "
                "whatever its data\n\n",
                static_cast<double>(tarnwell::kUncheckedMemory) / (1024.0 * 1024.0));
    std::printf("%-30s %9s %-22s %10s %10s %10s %7s %7s %7s\n", "", "file", "outcome", "load",
                "growth", "max RSS", "load/", "growth/", "RSS/");
    double baseMs = 0;
    double baseGrowth = 0;
    double baseRss = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        std::vector<double> ms;
        std::vector<double> growth;
        std::vector<double> rss;
        for (const Measure& m : measures[i]) {
            ms.push_back(m.ms);
            growth.push_back(m.growthMiB);
            rss.push_back(m.maxRssMiB);
        }
        const double medianMs = median(ms);
        const double medianGrowth = median(growth);
        const double medianRss = median(rss);
        if (i == 0) {
            baseMs = medianMs;
            baseGrowth = medianGrowth;
            baseRss = medianRss;
        }
        struct stat file {};
        ::stat(all[i].path.c_str(), &file);
        std::printf("%-30s %9lld %-22s %7.2f ms %6.1f MiB %6.1f MiB %7.3f %7.3f %7.3f\n",
                    all[i].name.c_str(), static_cast<long long>(file.st_size),
                    measures[i].front().outcome, medianMs, medianGrowth, medianRss,
                    medianMs / baseMs, medianGrowth / baseGrowth, medianRss / baseRss);
    }
    std::printf("\nmedians of %d rounds; ratios against the first row\n", rounds);
    return 0;
}
