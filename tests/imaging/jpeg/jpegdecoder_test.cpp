#include "jpegdecoder.h"
#include "jpegfixtures.h"
#include "tarnwellerror.h"

#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <QDir>

#include <csignal>
#include <cstdint>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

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

jpeg_scan_info scan(std::initializer_list<int> components, int ss, int se, int ah, int al) {
    jpeg_scan_info info{};
    for (const int c : components) {
        info.component_index[info.comps_in_scan++] = c;
    }
    info.Ss = ss;
    info.Se = se;
    info.Ah = ah;
    info.Al = al;
    return info;
}

// One scan for each colour component, in sequence (a multi-scan file that is not progressive).
EncodeOptions scanPerComponent() {
    EncodeOptions options;
    options.scans = {scan({0}, 0, 63, 0, 0), scan({1}, 0, 63, 0, 0), scan({2}, 0, 63, 0, 0)};
    return options;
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

// What a load gives, as text: the error message, or the picture's size and a checksum of it.
std::string outcome(const std::function<QImage()>& load) {
    try {
        const QImage image = load();
        if (image.isNull()) {
            return "null picture";
        }
        std::uint64_t sum = 0;
        for (int y = 0; y < image.height(); ++y) {
            const auto* row = reinterpret_cast<const std::uint32_t*>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                sum = sum * 1099511628211u + row[x];
            }
        }
        return std::to_string(image.width()) + " x " + std::to_string(image.height()) + " " +
               std::to_string(image.format()) + " " + std::to_string(sum);
    } catch (const tarnwell::Error& e) {
        return e.what();
    }
}

// An application segment of the given payload size right after the start-of-image marker.
Bytes withSegment(const Bytes& data, std::size_t payload) {
    Bytes result(data.begin(), data.begin() + 2);
    const std::size_t length = payload + 2;
    result.insert(result.end(), {0xFF, 0xE9, static_cast<unsigned char>(length >> 8),
                                 static_cast<unsigned char>(length)});
    for (std::size_t i = 0; i < payload; ++i) {
        result.push_back(static_cast<unsigned char>(i * 13));
    }
    result.insert(result.end(), data.begin() + 2, data.end());
    return result;
}

long statusKiB(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) {
            return std::stol(line.substr(field.size() + 1));
        }
    }
    return -1;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Runs check in a forked child under real limits: an alarm whose default action ends the child
// (a stall), and an address-space limit of its present size plus limitMiB (outside sanitizer
// builds, whose shadow memory such a limit would break). The child also measures the growth of
// its resident peak. Returns a description of what went wrong, empty when check returned true.
std::string inBoundedChild(const std::function<bool()>& check, long limitMiB, unsigned seconds) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::ofstream("/proc/self/clear_refs") << "5"; // the peak starts at the present size
        const long before = statusKiB("VmRSS");
        if (!kSanitized) {
            const rlim_t bytes = static_cast<rlim_t>(statusKiB("VmSize") + limitMiB * 1024) * 1024;
            const rlimit limit{bytes, bytes};
            ::setrlimit(RLIMIT_AS, &limit);
        }
        ::alarm(seconds);
        int code = 0;
        try {
            code = check() ? 0 : 1;
        } catch (const std::exception&) {
            code = 2;
        }
        if (code == 0 && statusKiB("VmHWM") - before > limitMiB * 1024) {
            code = 3;
        }
        ::_exit(code);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) {
        return "child ended by signal " + std::to_string(WTERMSIG(status));
    }
    switch (WEXITSTATUS(status)) {
    case 0:
        return {};
    case 1:
        return "wrong result";
    case 2:
        return "unexpected exception (out of memory?)";
    case 3:
        return "resident peak grew by more than " + std::to_string(limitMiB) + " MiB";
    default:
        return "exit status " + std::to_string(WEXITSTATUS(status));
    }
}

class JpegFile : public ::testing::Test {
protected:
    std::string path(const char* name) const { return dir.filePath(name).toStdString(); }
    QTemporaryDir dir;
};

// The file is read a piece at a time; whatever the pieces, every file gives what its bytes give
// in memory, also where a marker segment or a skip crosses a piece or the end of the file.
TEST_F(JpegFile, GivesWhatItsBytesGiveInMemory) {
    EncodeOptions fine;
    fine.quality = 98;
    fine.lumaH = fine.lumaV = 1;
    const Bytes large = fixtures::encodeJpeg(fixtures::syntheticRaster(500, 400, 3), fine);
    ASSERT_GT(large.size(), 3u * 64 * 1024);
    EncodeOptions progressive;
    progressive.progressive = true;
    const Bytes withLongSegment = withSegment(colourJpeg(), 65000);
    Bytes segmentPastTheEnd = withLongSegment;
    segmentPastTheEnd.resize(40000);
    const std::string text = "Tarnwell settings, not a picture\n";

    const struct {
        const char* name;
        Bytes data;
    } cases[] = {
        {"baseline", colourJpeg()},
        {"progressive", colourJpeg(progressive)},
        {"several pieces long", large},
        {"several pieces long, progressive",
         fixtures::encodeJpeg(fixtures::syntheticRaster(500, 400, 3),
                              [] {
                                  EncodeOptions o;
                                  o.quality = 98;
                                  o.progressive = true;
                                  return o;
                              }())},
        {"segment across pieces", withLongSegment},
        {"segment reaching past the end", segmentPastTheEnd},
        {"cut inside the scan", cutInsideScan(large)},
        {"cut before the scan",
         Bytes(large.begin(),
               large.begin() + static_cast<std::ptrdiff_t>(fixtures::findMarker(large, 0xDA)))},
        {"text", Bytes(text.begin(), text.end())},
        {"empty", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fixtures::writeFile(path("photo.jpg"), c.data);
        const std::string fromMemory = outcome([&] { return decode(c.data); });
        EXPECT_EQ(outcome([&] { return tarnwell::loadJpegFile(path("photo.jpg")); }), fromMemory);
    }
}

TEST(JpegFileSample, IsItsNominalSize) {
    EXPECT_EQ(tarnwell::loadJpegFile(TARNWELL_SAMPLE_PHOTO).size(), QSize(146, 120));
}

// 8 GiB of holes on the real file system: nothing of it is read beyond what the decoder needs.
TEST_F(JpegFile, ASparseEightGibibyteFileCostsOnlyItsPicture) {
    const Bytes jpeg = colourJpeg();
    const std::string expected = outcome([&] { return decode(jpeg); });
    const struct {
        const char* name;
        Bytes head;
        std::string expected;
    } cases[] = {
        {"nothing but holes", {}, "JPEG error"},
        {"a picture, then holes", jpeg, expected},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = path("sparse.jpg");
        fixtures::writeFile(name, c.head);
        ASSERT_EQ(::truncate(name.c_str(), off_t{8} << 30), 0);
        EXPECT_EQ(
            inBoundedChild(
                [&] { return outcome([&] { return tarnwell::loadJpegFile(name); }) == c.expected; },
                64, 60),
            "");
    }
}

// Another process keeps extending the file (with holes, so the disk stays free) before and while
// it is loaded: the load reads no further than the size it found, and the picture at the file's
// head comes out as it would alone.
TEST_F(JpegFile, AFileThatKeepsGrowingNeitherStallsNorExhaustsTheLoad) {
    const Bytes jpeg = colourJpeg();
    const std::string expected = outcome([&] { return decode(jpeg); });
    const std::string name = path("growing.jpg");
    fixtures::writeFile(name, jpeg);

    const pid_t grower = ::fork();
    if (grower == 0) {
        for (off_t size = 64 << 20; size <= off_t{64} << 30; size += 64 << 20) {
            if (::truncate(name.c_str(), size) != 0) {
                ::_exit(1);
            }
        }
        ::pause();
        ::_exit(0);
    }
    struct stat status {};
    while (::stat(name.c_str(), &status) == 0 && status.st_size < (off_t{1} << 30)) {
        ::usleep(1000);
    }
    EXPECT_EQ(inBoundedChild(
                  [&] { return outcome([&] { return tarnwell::loadJpegFile(name); }) == expected; },
                  64, 60),
              "");
    ::kill(grower, SIGKILL);
    ::waitpid(grower, nullptr, 0);
}

// Opens of a FIFO or device node are seen through inotify on the node itself.
class OpenWatch {
public:
    explicit OpenWatch(const std::string& node) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        ::inotify_add_watch(fd_, node.c_str(), IN_OPEN);
    }
    ~OpenWatch() { ::close(fd_); }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;
    int opens() const {
        alignas(inotify_event) char buffer[4096];
        int count = 0;
        for (;;) {
            const ssize_t got = ::read(fd_, buffer, sizeof buffer);
            if (got <= 0) {
                return count;
            }
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                count += (event->mask & IN_OPEN) != 0;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    int fd_;
};

// Under the photograph's bare name, in the current folder as the program has it: a folder, a
// FIFO and a device, directly or through a symbolic link, are refused with the bare name, and
// the FIFO or device is never opened (a blocking open of a FIFO without a writer would hang).
TEST_F(JpegFile, OnlyARegularFileIsOpened) {
    const char* const kPhoto = "Kids-146x120Train-18411-Centre-18411-17-00C8037.jpg";
    ASSERT_EQ(::mkdir(path("folder").c_str(), 0755), 0);
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0644), 0);
    ASSERT_EQ(::mknod(path("null-device").c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
    const struct {
        const char* name;
        std::function<int()> make; // makes the photograph's name; 0 on success
        const char* node;          // the node that must not be opened, or nullptr
    } cases[] = {
        {"missing", [] { return 0; }, nullptr},
        {"folder", [&] { return ::symlink(path("folder").c_str(), kPhoto); }, nullptr},
        {"FIFO", [&] { return ::mkfifo(kPhoto, 0644); }, nullptr},
        {"symbolic link to a FIFO", [&] { return ::symlink(path("fifo").c_str(), kPhoto); },
         "fifo"},
        {"symbolic link to a device",
         [&] { return ::symlink(path("null-device").c_str(), kPhoto); }, "null-device"},
    };
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(kPhoto);
        ASSERT_EQ(c.make(), 0);
        std::optional<OpenWatch> watch;
        if (c.node != nullptr) {
            watch.emplace(path(c.node));
        }
        EXPECT_EQ(outcome([&] { return tarnwell::loadJpegFile(kPhoto); }),
                  std::string("Unable to open file \"") + kPhoto + "\"");
        if (watch) {
            EXPECT_EQ(watch->opens(), 0);
            // The watch does see an open.
            const int fd = ::open(path(c.node).c_str(), O_RDONLY | O_NONBLOCK);
            ::close(fd);
            EXPECT_EQ(watch->opens(), 1);
        }
    }
    ::unlink(kPhoto);
    QDir::setCurrent(previous);
}

// A refinement scan repeated hundreds of times over an 8192 x 8192 picture keeps libjpeg busy
// for tens of seconds; the repeat breaks the progression and the file is refused. The same
// picture with its progression intact decodes.
TEST(JpegProgression, ARepeatedRefinementScanIsRefused) {
    const Bytes legitimate = fixtures::progressiveGreyJpeg(8192);
    const Bytes crafted =
        fixtures::repeatScan(legitimate, fixtures::scanSpans(legitimate).size() - 1, 400);
    EXPECT_EQ(decodeError(crafted), "JPEG error");
    EXPECT_EQ(decode(legitimate).size(), QSize(8192, 8192));
}

// Scans that go back over coefficients already received, in every form; libjpeg warns of only
// some of them (a first scan repeated at full precision passes unnoticed) and decodes them all.
TEST(JpegProgression, ScansThatGoBackOverReceivedCoefficientsAreRefused) {
    EncodeOptions fullPrecision; // a progression whose first scans leave nothing to refine
    fullPrecision.scans = {scan({0, 1, 2}, 0, 0, 0, 0), scan({0}, 1, 63, 0, 0),
                           scan({1}, 1, 63, 0, 0), scan({2}, 1, 63, 0, 0)};
    EncodeOptions standard;
    standard.progressive = true;
    const Bytes progressive = colourJpeg(standard);
    const std::vector<fixtures::Span> spans = fixtures::scanSpans(progressive);
    const struct {
        const char* name;
        Bytes data;
    } cases[] = {
        {"refinement repeated", fixtures::repeatScan(progressive, spans.size() - 1, 1)},
        {"first DC scan repeated", fixtures::repeatScan(progressive, 0, 1)},
        {"first AC scan repeated", fixtures::repeatScan(progressive, 1, 1)},
        {"first scan repeated at full precision",
         fixtures::repeatScan(colourJpeg(fullPrecision), 1, 1)},
        {"component scan repeated in a sequential file",
         fixtures::repeatScan(colourJpeg(scanPerComponent()), 1, 1)},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // libjpeg alone gets through each of them.
        const std::string path = dir.filePath("case.jpg").toStdString();
        fixtures::writeFile(path, c.data);
        std::string error;
        fixtures::referenceDecode(path, kColour, error);
        EXPECT_EQ(error, "");
        EXPECT_EQ(decodeError(c.data), "JPEG error");
    }
}
} // namespace
