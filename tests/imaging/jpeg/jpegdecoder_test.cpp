#include "jpegdecoder.h"
#include "jpegfixtures.h"
#include "tarnwellerror.h"

#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>

using fixtures::Bytes;
using fixtures::EncodeOptions;

namespace {

QImage decode(const Bytes& data) {
    return tarnwell::decodeJpeg(data.data(), data.size());
}

std::string decodeError(const Bytes& data) {
    try {
        decode(data);
    } catch (const tarnwell::Error& e) {
        return e.what();
    }
    return "(no error)";
}

// A picture whose size is not a multiple of any MCU, so edge blocks are partial.
Bytes colourJpeg(EncodeOptions options = {}) {
    return fixtures::encodeJpeg(fixtures::syntheticRaster(67, 45, 3), options);
}

Bytes greyJpeg(bool progressive) {
    EncodeOptions options;
    options.rasterSpace = JCS_GRAYSCALE;
    options.fileSpace = JCS_GRAYSCALE;
    options.lumaH = options.lumaV = 1;
    options.progressive = progressive;
    return fixtures::encodeJpeg(fixtures::syntheticRaster(67, 45, 1), options);
}

Bytes cutInsideScan(Bytes data) {
    const std::size_t scan = fixtures::findMarker(data, 0xDA);
    data.resize(scan + (data.size() - scan) / 2);
    return data;
}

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
        for (int x = 0; x < image.width(); ++x) {
            const unsigned char* ref =
                &reference.samples[(static_cast<std::size_t>(y) * reference.width + x) *
                                   reference.channels];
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

struct ReferenceCase {
    const char* name;
    std::function<Bytes()> make;
    std::vector<std::string> djpegSwitches;
};

const std::vector<std::string> kColour{"-dct", "int", "-ppm"};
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
    {"grayscale", [] { return greyJpeg(false); }, kGrey},
    {"grayscale_progressive", [] { return greyJpeg(true); }, kGrey},
    // libjpeg fills the missing rows of a baseline file the same way in both decoders.
    {"cut_inside_scan", [] { return cutInsideScan(colourJpeg()); }, kColour},
    {"sample_photograph", [] { return fixtures::readFile(TARNWELL_SAMPLE_PHOTO); }, kColour},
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
        fixtures::referenceDecode(path, GetParam().djpegSwitches, error);
    ASSERT_TRUE(error.empty()) << error;

    EXPECT_TRUE(samePixels(decode(data), reference));
}

INSTANTIATE_TEST_SUITE_P(Cases, JpegReference, ::testing::ValuesIn(kReferenceCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(JpegDecode, SamplePhotographIsItsNominalSize) {
    const QImage image = tarnwell::loadJpegFile(TARNWELL_SAMPLE_PHOTO);
    EXPECT_EQ(image.size(), QSize(146, 120));
}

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
        {"cut before the scan data", cutBeforeScan},
        {"start-of-image marker only", Bytes{0xFF, 0xD8}},
        {"text", Bytes(text.begin(), text.end())},
        {"frame of zero width", zeroWidth},
        {"broken Huffman table", badHuffmanTable},
        {"12-bit samples", twelveBit},
        {"two components",
         fixtures::encodeJpeg(fixtures::syntheticRaster(16, 16, 2), twoComponents)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decodeError(c.data), "JPEG error");
    }
}

long peakResidentKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A few hundred bytes claiming 65000 x 65000 would need 16 GB of pixels and, progressive,
// 8 GB of coefficients; pictures one row over the 256 MiB limit are refused just the same,
// before anything that size is touched.
TEST(JpegDecode, RefusesHugeFramesWithoutTheirMemory) {
    const struct {
        unsigned width, height;
        bool progressive;
    } cases[] = {
        {65000, 65000, false},
        {65000, 65000, true},
        {8192, 8193, false},
        {8192, 8193, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) +
                     (c.progressive ? " progressive" : " baseline"));
        EncodeOptions options;
        options.progressive = c.progressive;
        Bytes data = fixtures::encodeJpeg(fixtures::syntheticRaster(16, 16, 3), options);
        fixtures::setFrameSize(data, c.width, c.height);
        ASSERT_LT(data.size(), 1000u);

        const long peakBefore = peakResidentKiB();
        EXPECT_EQ(decodeError(data), "JPEG error");
        EXPECT_LT(peakResidentKiB() - peakBefore, 64 * 1024);
    }
}

TEST(JpegDecode, NoBytesGiveANullPicture) {
    EXPECT_TRUE(tarnwell::decodeJpeg(nullptr, 0).isNull());
}

class JpegFile : public ::testing::Test {
protected:
    std::string path(const char* name) const { return dir.filePath(name).toStdString(); }
    QTemporaryDir dir;
};

TEST_F(JpegFile, ReadsTheWholeFile) {
    Bytes large(std::size_t{200} * 1024);
    for (std::size_t i = 0; i < large.size(); ++i) {
        large[i] = static_cast<unsigned char>(i * 7 + i / 251);
    }
    fixtures::writeFile(path("large.bin"), large);
    const std::string read = tarnwell::readWholeFile(path("large.bin"));
    EXPECT_TRUE(read == std::string(large.begin(), large.end()));

    const Bytes jpeg = colourJpeg();
    fixtures::writeFile(path("picture.jpg"), jpeg);
    EXPECT_EQ(tarnwell::loadJpegFile(path("picture.jpg")), decode(jpeg));

    fixtures::writeFile(path("empty.jpg"), {});
    EXPECT_TRUE(tarnwell::loadJpegFile(path("empty.jpg")).isNull());
}

TEST_F(JpegFile, ErrorsNameTheFileExactlyAsPassed) {
    ASSERT_EQ(::mkdir(path("folder.jpg").c_str(), 0755), 0);
    ASSERT_EQ(::mkfifo(path("fifo.jpg").c_str(), 0644), 0);
    const std::string names[] = {
        "Kids-no-such-photograph.jpg", path("missing.jpg"), path("folder.jpg"),
        path("fifo.jpg"), // a blocking open would hang here, waiting for a writer
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        try {
            tarnwell::loadJpegFile(name);
            ADD_FAILURE() << "no error";
        } catch (const tarnwell::Error& e) {
            EXPECT_EQ(std::string(e.what()), "Unable to open file \"" + name + "\"");
        }
    }
}

} // namespace
