#include "jpegcases.h"
#include "stripsettings.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace jpegcases;

namespace {

::testing::AssertionResult samePixels(const QImage& image, const fixtures::Pnm& reference) {
    if (image.format() != QImage::Format_RGB32) {
        return ::testing::AssertionFailure() << "format " << image.format();
    }
    if (image.width() != reference.width || image.height() != reference.height) {
        return ::testing::AssertionFailure()
               << image.width() << " x " << image.height() << ", reference " << reference.width
               << " x " << reference.height;
    }
    int mismatches = 0;
    std::string first;
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        const unsigned char* referenceRow = reference.samples.data() + static_cast<std::size_t>(y) *
                                                                           reference.width *
                                                                           reference.channels;
        for (int x = 0; x < image.width(); ++x) {
            const unsigned char* ref =
                referenceRow + static_cast<std::size_t>(x) * reference.channels;
            const int r = ref[0];
            const int g = reference.channels == 3 ? ref[1] : r;
            const int b = reference.channels == 3 ? ref[2] : r;
            const QRgb expected = qRgb(r, g, b); // also demands an opaque top byte
            if (row[x] != expected && mismatches++ == 0) {
                first = "first at (" + std::to_string(x) + ", " + std::to_string(y) + "): got " +
                        QString::number(row[x], 16).toStdString() + ", reference " +
                        QString::number(expected, 16).toStdString();
            }
        }
    }
    if (mismatches > 0) {
        return ::testing::AssertionFailure() << mismatches << " pixels differ, " << first;
    }
    return ::testing::AssertionSuccess();
}

// Strip edges a third and two thirds of the way down, 5 and 11 rows into a row of 4:2:0 MCUs,
// and a last strip of a single row.
std::vector<unsigned> awkwardEdges(unsigned height) {
    std::vector<unsigned> edges;
    for (const unsigned edge :
         {height / 3 / 16 * 16 + 5, height * 2 / 3 / 16 * 16 + 11, height - 1}) {
        if (edge > 0 && edge < height && (edges.empty() || edge > edges.back())) {
            edges.push_back(edge);
        }
    }
    return edges;
}

// A photograph just over the size where a load decodes in strips (727 x 723 > 512 Ki pixels),
// with sides that are no multiple of any MCU.
Bytes stripsPhotograph(EncodeOptions options) {
    return fixtures::encodeJpeg(fixtures::syntheticRaster(727, 723, 3), options);
}

EncodeOptions restartEveryRow(EncodeOptions options) {
    options.restartRows = 1;
    return options;
}

struct ReferenceCase {
    const char* name;
    std::function<Bytes()> make;
    std::vector<std::string> djpegSwitches;
    bool throughCoefficients = false; // see fixtures::referenceDecodeOfCoefficients
};

const std::vector<std::string> kGrey{"-dct", "int", "-grayscale"};

EncodeOptions sampling(int h, int v) {
    EncodeOptions options;
    options.lumaH = h;
    options.lumaV = v;
    return options;
}

const ReferenceCase kReferenceCases[] = {
    {"baseline_420", [] { return colourJpeg(sampling(2, 2)); }, kColour},
    {"baseline_422", [] { return colourJpeg(sampling(2, 1)); }, kColour},
    {"baseline_440", [] { return colourJpeg(sampling(1, 2)); }, kColour},
    {"baseline_444", [] { return colourJpeg(sampling(1, 1)); }, kColour},
    {"rgb_colour_space",
     [] {
         EncodeOptions options = sampling(1, 1);
         options.fileSpace = JCS_RGB;
         return colourJpeg(options);
     },
     kColour},
    {"progressive_420",
     [] {
         EncodeOptions options;
         options.progressive = true;
         return colourJpeg(options);
     },
     kColour},
    {"restart_markers",
     [] {
         EncodeOptions options;
         options.restartRows = 1;
         return colourJpeg(options);
     },
     kColour},
    {"progressive_restart_markers",
     [] {
         EncodeOptions options;
         options.progressive = true;
         options.restartRows = 1;
         return colourJpeg(options);
     },
     kColour},
    {"progressive_many_scans",
     [] {
         EncodeOptions options;
         options.scans = fixtures::manyScanScript(3);
         return colourJpeg(options);
     },
     kColour},
    {"scan_per_component", [] { return colourJpeg(scanPerComponent()); }, kColour},
    // Refinements arrive for coefficients whose first scan is missing; libjpeg gets past it.
    {"progressive_with_a_scan_lost",
     [] {
         EncodeOptions options;
         options.progressive = true;
         Bytes data = colourJpeg(options);
         const fixtures::Span lost = fixtures::scanSpans(data).at(4);
         data.erase(data.begin() + static_cast<std::ptrdiff_t>(lost.begin),
                    data.begin() + static_cast<std::ptrdiff_t>(lost.end));
         return data;
     },
     kColour},
    {"arithmetic",
     [] {
         EncodeOptions options;
         options.arithmetic = true;
         options.restartRows = 2;
         return colourJpeg(options);
     },
     kColour},
    {"arithmetic_progressive",
     [] {
         EncodeOptions options;
         options.arithmetic = true;
         options.progressive = true;
         return colourJpeg(options);
     },
     kColour},
    // Large enough for the decoder's own fresh memory, for the pixels and the coefficients.
    {"fresh_memory_baseline",
     [] { return fixtures::encodeJpeg(fixtures::syntheticRaster(1100, 1000, 3), {}); }, kColour},
    {"fresh_memory_progressive",
     [] {
         EncodeOptions options;
         options.progressive = true;
         return fixtures::encodeJpeg(fixtures::syntheticRaster(1100, 1000, 3), options);
     },
     kColour},
    {"grayscale", [] { return greyJpeg(false); }, kGrey},
    {"grayscale_many_scans",
     [] {
         EncodeOptions options;
         options.rasterSpace = JCS_GRAYSCALE;
         options.fileSpace = JCS_GRAYSCALE;
         options.lumaH = options.lumaV = 1;
         options.scans = fixtures::manyScanScript(1);
         return fixtures::encodeJpeg(fixtures::syntheticRaster(67, 45, 1), options);
     },
     kGrey},
    {"grayscale_progressive", [] { return greyJpeg(true); }, kGrey},
    // libjpeg fills the missing rows of a baseline file the same way in both decoders.
    {"cut_inside_scan", [] { return cutInsideScan(colourJpeg()); }, kColour},
    {"sample_photograph", [] { return fixtures::readFile(TARNWELL_SAMPLE_PHOTO); }, kColour},
    // A photograph the size of a 67-megapixel camera's, above what the decoder once refused.
    {"photograph_8200_x_8200",
     [] { return fixtures::encodeJpeg(fixtures::syntheticRaster(8200, 8200, 3), {}); }, kColour},
    // Data that ends early, whatever little of it there is: libjpeg's recovery gives the whole
    // picture, grey where the data is missing. First the sample photograph cut right after its
    // scan header and a few bytes into its coded data.
    {"sample_photograph_ending_after_its_scan_header",
     [] { return cutIntoScan(fixtures::readFile(TARNWELL_SAMPLE_PHOTO), 0); }, kColour},
    {"sample_photograph_cut_1_byte_into_its_data",
     [] { return cutIntoScan(fixtures::readFile(TARNWELL_SAMPLE_PHOTO), 1); }, kColour},
    {"sample_photograph_cut_10_bytes_into_its_data",
     [] { return cutIntoScan(fixtures::readFile(TARNWELL_SAMPLE_PHOTO), 10); }, kColour},
    {"sample_photograph_cut_40_bytes_into_its_data",
     [] { return cutIntoScan(fixtures::readFile(TARNWELL_SAMPLE_PHOTO), 40); }, kColour},
    {"sample_photograph_cut_300_bytes_into_its_data",
     [] { return cutIntoScan(fixtures::readFile(TARNWELL_SAMPLE_PHOTO), 300); }, kColour},
    {"progressive_cut_5_bytes_into_its_first_scan",
     [] {
         EncodeOptions options;
         options.progressive = true;
         return cutIntoScan(colourJpeg(options), 5);
     },
     kColour, true},
    // A camera's 5760 x 3840 4:2:2 photograph cut to 44,000 bytes, under a bit for each of its
    // 691,200 blocks.
    {"photograph_5760_x_3840_cut_to_44000_bytes",
     [] {
         EncodeOptions options = sampling(2, 1);
         Bytes data = fixtures::encodeJpeg(fixtures::syntheticRaster(5760, 3840, 3), options);
         data.resize(44000);
         return data;
     },
     kColour},
    // Complete pictures of one colour, arithmetic-coded in a few hundred bytes.
    {"flat_white_arithmetic_1024_x_768",
     [] { return fixtures::flatArithmeticJpeg(1024, 768, 3, 255); }, kColour},
    {"flat_grey_arithmetic_4000_x_3000",
     [] { return fixtures::flatArithmeticJpeg(4000, 3000, 1, 128); }, kGrey},
    // A few hundred bytes claiming the largest picture whose data is not checked: 6000 x 4000,
    // the pixels of a 24-megapixel photograph (a row more is refused).
    {"near_empty_claim_at_the_bound", [] { return nearEmptyClaim(6000, 4000); }, kColour},
    // Real files with the most work that the work budget lets through.
    {"default_script_grey_arithmetic_restart_every_block", costliestDefaultScript, kGrey},
    {"every_coefficient_in_a_scan_of_its_own", everyCoefficientAlone, kColour},
    {"every_grey_coefficient_in_a_scan_of_its_own", everyGreyCoefficientAlone, kGrey},
    {"to_the_last_bit_arithmetic_restart_every_block", lastBitArithmeticRestarts, kColour},
    {"51_scans_arithmetic_restart_every_row", manyArithmeticScans, kColour},
    {"small_picture_with_496_scans", smallPictureManyScans, kGrey},
    // Just over the size where strips begin, in every layout: the strips skip from the top, or
    // begin at a restart marker.
    {"strips_420", [] { return stripsPhotograph({}); }, kColour},
    {"strips_420_restart_every_row", [] { return stripsPhotograph(restartEveryRow({})); }, kColour},
    {"strips_422_restart_every_row",
     [] { return stripsPhotograph(restartEveryRow(sampling(2, 1))); }, kColour},
    {"strips_440_restart_every_row",
     [] { return stripsPhotograph(restartEveryRow(sampling(1, 2))); }, kColour},
    {"strips_444_restart_every_row",
     [] { return stripsPhotograph(restartEveryRow(sampling(1, 1))); }, kColour},
    // Intervals of 7 MCUs, which begin a row only every 7 rows.
    {"strips_420_restart_every_7_mcus",
     [] {
         EncodeOptions options;
         options.restartBlocks = 7;
         return stripsPhotograph(options);
     },
     kColour},
    {"strips_grey_restart_every_row",
     [] {
         EncodeOptions options = restartEveryRow({});
         options.rasterSpace = JCS_GRAYSCALE;
         options.fileSpace = JCS_GRAYSCALE;
         options.lumaH = options.lumaV = 1;
         return fixtures::encodeJpeg(fixtures::syntheticRaster(727, 723, 1), options);
     },
     kGrey},
    {"strips_arithmetic_restart_every_2_rows",
     [] {
         EncodeOptions options;
         options.arithmetic = true;
         options.restartRows = 2;
         return stripsPhotograph(options);
     },
     kColour},
    // Cut short half way: the strips below the cut are grey as in one decoder.
    {"strips_cut_inside_scan", [] { return cutInsideScan(stripsPhotograph(restartEveryRow({}))); },
     kColour},
    // A restart marker lost: one decoder fills its interval with grey and takes the next marker
    // for the one after, so counting markers no longer tells where an interval lies, and no
    // strip may begin at a restart below it.
    {"strips_restart_marker_lost",
     [] {
         Bytes data = stripsPhotograph(restartEveryRow({}));
         std::size_t seen = 0;
         for (std::size_t i = firstScanData(data); i + 1 < data.size(); ++i) {
             if (data[i] == 0xFF && data[i + 1] >= 0xD0 && data[i + 1] <= 0xD7 && ++seen == 20) {
                 data.erase(data.begin() + static_cast<std::ptrdiff_t>(i),
                            data.begin() + static_cast<std::ptrdiff_t>(i + 2));
                 break;
             }
         }
         return data;
     },
     kColour},
};

void PrintTo(const ReferenceCase& c, std::ostream* out) {
    *out << c.name;
}

class JpegReference : public ::testing::TestWithParam<ReferenceCase> {};

TEST_P(JpegReference, MatchesIndependentDecode) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const Bytes data = GetParam().make();
    ASSERT_FALSE(data.empty());
    const std::string path = dir.filePath("case.jpg").toStdString();
    fixtures::writeFile(path, data);

    std::string error;
    const fixtures::Pnm reference =
        GetParam().throughCoefficients
            ? fixtures::referenceDecodeOfCoefficients(path, GetParam().djpegSwitches, error)
            : fixtures::referenceDecode(path, GetParam().djpegSwitches, error);
    ASSERT_TRUE(error.empty()) << error;

    // One decoder; the strips this machine's load would choose on two cores; strips with edges
    // at awkward rows (inside a row of MCUs, the last strip a single row), from memory and from
    // the file.
    tarnwell::StripSettings oneDecoder;
    oneDecoder.cores = 1;
    tarnwell::StripSettings twoCores;
    twoCores.cores = 2;
    tarnwell::StripSettings awkward;
    awkward.edges = awkwardEdges(static_cast<unsigned>(reference.height));
    EXPECT_TRUE(samePixels(tarnwell::decodeJpeg(data.data(), data.size(), oneDecoder), reference))
        << "one decoder";
    EXPECT_TRUE(samePixels(tarnwell::decodeJpeg(data.data(), data.size(), twoCores), reference))
        << "two cores";
    EXPECT_TRUE(samePixels(tarnwell::loadJpegFile(path, twoCores), reference))
        << "two cores, from the file";
    if (!awkward.edges.empty()) {
        EXPECT_TRUE(samePixels(tarnwell::decodeJpeg(data.data(), data.size(), awkward), reference))
            << "awkward strips";
        EXPECT_TRUE(samePixels(tarnwell::loadJpegFile(path, awkward), reference))
            << "awkward strips, from the file";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, JpegReference, ::testing::ValuesIn(kReferenceCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Flat 16 x 16 patches of known inks at quality 100 come back exact, so each patch shows the
// conversion rule on its own.
TEST(JpegDecode, FourComponentFilesFollowTheInkRule) {
    struct Patch {
        unsigned char c, m, y, k;
        QRgb expected;
    };
    const Patch patches[] = {
        {200, 100, 50, 120, qRgb(150, 50, 0)},
        {200, 100, 50, 240, qRgb(185, 85, 35)}, // n + k > 255 lowers n to 15
        {20, 240, 130, 30, qRgb(0, 220, 110)},
        {255, 255, 255, 255, qRgb(255, 255, 255)},
    };
    fixtures::Raster raster{32, 32, 4, std::vector<unsigned char>(std::size_t{32} * 32 * 4)};
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            const Patch& p = patches[(y / 16) * 2 + x / 16];
            unsigned char* pixel = &raster.samples[static_cast<std::size_t>(y * 32 + x) * 4];
            pixel[0] = p.c;
            pixel[1] = p.m;
            pixel[2] = p.y;
            pixel[3] = p.k;
        }
    }
    for (const J_COLOR_SPACE fileSpace : {JCS_CMYK, JCS_YCCK}) {
        SCOPED_TRACE(fileSpace == JCS_CMYK ? "CMYK" : "YCCK");
        EncodeOptions options;
        options.rasterSpace = JCS_CMYK;
        options.fileSpace = fileSpace;
        options.lumaH = options.lumaV = 1;
        options.quality = 100;
        for (const bool progressive : {false, true}) {
            options.progressive = progressive;
            const QImage image = decode(fixtures::encodeJpeg(raster, options));
            ASSERT_EQ(image.size(), QSize(32, 32));
            ASSERT_EQ(image.format(), QImage::Format_RGB32);
            for (int y = 0; y < 32; ++y) {
                for (int x = 0; x < 32; ++x) {
                    const QRgb expected = patches[(y / 16) * 2 + x / 16].expected;
                    ASSERT_EQ(image.pixel(x, y), expected) << "at " << x << ", " << y;
                }
            }
        }
    }
}

TEST(JpegDecode, DamagedScanDataStillGivesTheFullPicture) {
    Bytes progressive = [] {
        EncodeOptions options;
        options.progressive = true;
        return colourJpeg(options);
    }();
    Bytes scrambled = colourJpeg();
    const std::size_t scan = fixtures::findMarker(scrambled, 0xDA);
    for (std::size_t i = scan + 40; i < scan + 80; ++i) {
        scrambled[i] = 0x5A;
    }
    Bytes scrambledProgressive = progressive;
    for (std::size_t i = scrambledProgressive.size() / 2; i < scrambledProgressive.size() / 2 + 40;
         ++i) {
        scrambledProgressive[i] = 0x5A;
    }
    const struct {
        const char* name;
        Bytes data;
    } cases[] = {
        {"progressive cut inside its scans", cutInsideScan(progressive)},
        {"baseline with scrambled scan data", scrambled},
        {"progressive with scrambled data", scrambledProgressive},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage image = decode(c.data);
        EXPECT_EQ(image.size(), QSize(67, 45));
        EXPECT_EQ(image.format(), QImage::Format_RGB32);
    }
}

TEST(JpegDecode, RefusesDataThatHoldsNoUsablePicture) {
    const Bytes baseline = colourJpeg();
    Bytes cutBeforeScan = baseline;
    cutBeforeScan.resize(fixtures::findMarker(baseline, 0xDA));
    // Cut in the last bytes of the scan header: libjpeg's recovery would read its own end
    // marker as those bytes and make up a picture.
    Bytes cutInScanHeader = baseline;
    cutInScanHeader.resize(firstScanData(baseline) - 1);
    Bytes cutThreeBytesIntoScanHeader = baseline;
    cutThreeBytesIntoScanHeader.resize(firstScanData(baseline) - 3);
    Bytes zeroWidth = baseline;
    fixtures::setFrameSize(zeroWidth, 0, 45);
    Bytes badHuffmanTable = baseline;
    const std::size_t dht = fixtures::findMarker(baseline, 0xC4);
    for (std::size_t i = dht + 5; i < dht + 21; ++i) {
        badHuffmanTable[i] = 200; // code counts adding up to far more than 256 symbols
    }
    Bytes twelveBit = baseline;
    fixtures::setPrecision12(twelveBit);
    const std::string text = "Tarnwell settings, not a picture\n";
    EncodeOptions twoComponents;
    twoComponents.rasterSpace = JCS_UNKNOWN;
    twoComponents.fileSpace = JCS_UNKNOWN;

    const struct {
        const char* name;
        Bytes data;
    } cases[] = {
        {"cut before the scan header", cutBeforeScan},
        {"cut a byte before the end of the scan header", cutInScanHeader},
        {"cut three bytes before the end of the scan header", cutThreeBytesIntoScanHeader},
        {"start-of-image marker only", Bytes{0xFF, 0xD8}},
        {"text", Bytes(text.begin(), text.end())},
        {"frame of zero width", zeroWidth},
        {"broken Huffman table", badHuffmanTable},
        {"12-bit samples", twelveBit},
        {"two components",
         fixtures::encodeJpeg(fixtures::syntheticRaster(16, 16, 2), twoComponents)},
        {"near-empty, claiming a row more than the bound", nearEmptyClaim(6000, 4001)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decodeError(c.data), "JPEG error");
    }
}

TEST(JpegDecode, NoBytesGiveANullPicture) {
    EXPECT_TRUE(tarnwell::decodeJpeg(nullptr, 0).isNull());
}

TEST(JpegFileSample, IsItsNominalSize) {
    EXPECT_EQ(tarnwell::loadJpegFile(TARNWELL_SAMPLE_PHOTO).size(), QSize(146, 120));
}

} // namespace
