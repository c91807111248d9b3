// The decoder against hostile and extreme input: pictures larger than a file could describe or
// the machine could hold, files that are sparse, growing or not regular, data read in pieces,
// and scans that would make libjpeg walk the picture again and again.
#include "decodelimits.h"
#include "jpegcases.h"
#include "pictureclaim.h"
#include "processstatus.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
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

using namespace jpegcases;
using processstatus::inBoundedChild;

namespace {

// Files of a few hundred bytes, or 2 KB, claiming 65000 x 65000 pixels would need 16 GB of
// pixels and, progressive, 8 GB of coefficients more, which a large machine might hold; their
// data cannot describe such a picture, nor one of 30000 x 30000 or 8192 x 8193, all above the
// size whose data goes unchecked, and they are refused before anything that size is touched.
TEST(JpegLimits, SmallFilesClaimingHugeFramesAreRefusedWithoutTheirMemory) {
    EncodeOptions progressive;
    progressive.progressive = true;
    EncodeOptions grey;
    grey.rasterSpace = grey.fileSpace = JCS_GRAYSCALE;
    grey.lumaH = grey.lumaV = 1;
    const struct {
        const char* name;
        unsigned width, height;
        EncodeOptions options;
        std::size_t moreData; // filler bytes in the scan data
    } cases[] = {
        {"65000 x 65000 baseline", 65000, 65000, {}, 0},
        {"65000 x 65000 progressive", 65000, 65000, progressive, 0},
        {"65000 x 65000 grey", 65000, 65000, grey, 0},
        {"30000 x 30000 with 2 KB of data", 30000, 30000, {}, 2048},
        {"8192 x 8193 baseline", 8192, 8193, {}, 0},
        {"8192 x 8193 progressive", 8192, 8193, progressive, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes data = fixtures::encodeJpeg(
            fixtures::syntheticRaster(16, 16, c.options.rasterSpace == JCS_GRAYSCALE ? 1 : 3),
            c.options);
        data.insert(data.end() - 2, c.moreData, 0x55);
        fixtures::setFrameSize(data, c.width, c.height);
        ASSERT_LT(data.size(), 1000u + c.moreData);

        processstatus::resetPeak();
        const long before = processstatus::statusKiB("VmRSS");
        EXPECT_EQ(decodeError(data), "JPEG error");
        EXPECT_LT(processstatus::statusKiB("VmHWM") - before, 64 * 1024);
    }
}

// Above the bound, the edge of the data rule, from memory and from a file: a grey file whose
// scans hold D bytes of coded data may claim 8 D blocks. With its first scan padded to D =
// 102,400 bytes, it may claim 51200 x 1024 pixels (6400 x 128 blocks, 52 megapixels); a byte
// less and it may not. Bytes after its end or in another segment are no data.
TEST(JpegLimits, AboveTheBoundTheScansMustHoldABitForEveryBlock) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath("claim.jpg").toStdString();
    constexpr std::size_t kData = 102400;
    for (const bool progressive : {false, true}) {
        SCOPED_TRACE(progressive ? "progressive" : "baseline");
        Bytes grey = greyJpeg(progressive);
        fixtures::setFrameSize(grey, 51200, 1024);
        const std::size_t own = fixtures::codedScanBytes(grey);
        ASSERT_LT(own, kData);
        Bytes afterTheEnd = grey;
        afterTheEnd.insert(afterTheEnd.end(), 4 * kData, 0);
        // Two comment segments of 64 KB right after the first scan.
        Bytes comments = grey;
        const auto firstScanEnd = static_cast<std::ptrdiff_t>(fixtures::scanSpans(grey)[0].end);
        for (int i = 0; i < 2; ++i) {
            Bytes segment{0xFF, 0xFE, 0xFF, 0xFF};
            segment.resize(2 + 0xFFFF, 0x00);
            comments.insert(comments.begin() + firstScanEnd, segment.begin(), segment.end());
        }
        // The first scan with count two-byte sequences more at the end of its data.
        auto pairs = [&](unsigned char first, unsigned char second, std::size_t count) {
            Bytes sequences;
            for (std::size_t i = 0; i < count; ++i) {
                sequences.insert(sequences.end(), {first, second});
            }
            Bytes data = grey;
            const auto end = static_cast<std::ptrdiff_t>(fixtures::scanSpans(grey)[0].end);
            data.insert(data.begin() + end, sequences.begin(), sequences.end());
            return data;
        };
        const struct {
            const char* name;
            Bytes data;
            std::string expected;
        } cases[] = {
            {"padded scan", fixtures::padScan(grey, 0, kData - own, 0x00), "51200 x 1024"},
            {"stuffed 0xFF bytes, each one byte of data", pairs(0xFF, 0x00, kData - own),
             "51200 x 1024"},
            {"restart markers instead", pairs(0xFF, 0xD0, kData), "JPEG error"},
            {"a byte less", fixtures::padScan(grey, 0, kData - own - 1, 0x00), "JPEG error"},
            {"zeros after the end", afterTheEnd, "JPEG error"},
            {"comments between the scans", comments, "JPEG error"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            fixtures::writeFile(path, c.data);
            const std::string fromMemory = outcome([&] { return decode(c.data); });
            EXPECT_EQ(fromMemory.substr(0, c.expected.size()), c.expected);
            EXPECT_EQ(outcome([&] { return tarnwell::loadJpegFile(path); }), fromMemory);
        }
    }
}

// The header of a file in the given layout, claiming width x height, read as the decoder does.
tarnwell::PictureClaim claimFor(const EncodeOptions& options, int components, unsigned width,
                                unsigned height, std::uint64_t dataBytes) {
    return fixtures::claimWithFrameSize(
        fixtures::encodeJpeg(fixtures::syntheticRaster(16, 16, components), options), width, height,
        dataBytes);
}

// The data of a claim is checked only where the picture and the coefficient buffer would take
// more than the pixels of a 6000 x 4000 photograph: single-scan, exactly 6000 x 4000; with
// the 4:4:4 coefficients of a progressive file (6 bytes a pixel more), 3840 x 2496. A row more,
// and the data must hold a bit for every block.
TEST(JpegLimits, TheDataIsCheckedOnlyAboveThePixelsOfA24MegapixelPhotograph) {
    constexpr std::uint64_t kMachine = std::uint64_t{1} << 40;
    EncodeOptions progressive444;
    progressive444.lumaH = progressive444.lumaV = 1;
    progressive444.progressive = true;
    const struct {
        const char* name;
        EncodeOptions options;
        unsigned width, height;
        bool withoutData;
    } cases[] = {
        {"4:2:0 at the bound", {}, 6000, 4000, true},
        {"4:2:0 a row above", {}, 6000, 4001, false},
        {"4:4:4 progressive at the bound", progressive444, 3840, 2496, true},
        {"4:4:4 progressive a row above", progressive444, 3840, 2497, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const tarnwell::PictureClaim claim = claimFor(c.options, 3, c.width, c.height, 0);
        EXPECT_EQ(tarnwell::pictureMemory(claim) <= tarnwell::kUncheckedMemory, c.withoutData);
        EXPECT_EQ(tarnwell::acceptPicture(claim, kMachine), c.withoutData);
        const std::uint64_t bitPerBlock = (claim.blocks + 7) / 8;
        tarnwell::PictureClaim withData = claim;
        withData.dataBytes = bitPerBlock;
        EXPECT_TRUE(tarnwell::acceptPicture(withData, kMachine));
        withData.dataBytes = bitPerBlock - 1;
        EXPECT_EQ(tarnwell::acceptPicture(withData, kMachine), c.withoutData);
    }
}

// A 200-megapixel photograph (16320 x 12240, data of a bit a pixel, far less than a camera
// writes) passes the rule in every layout on a machine with 4 GiB to spare; the machine's edge
// is exact, and each layout's need is what its pixels and coefficients take.
TEST(JpegLimits, EveryLayoutOfA200MegapixelPhotographFitsAFewGibibytes) {
    constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
    constexpr unsigned kWidth = 16320;
    constexpr unsigned kHeight = 12240;
    constexpr std::uint64_t kPixels = std::uint64_t{kWidth} * kHeight;
    auto layout = [](J_COLOR_SPACE raster, J_COLOR_SPACE file, int h, int v, bool progressive) {
        EncodeOptions options;
        options.rasterSpace = raster;
        options.fileSpace = file;
        options.lumaH = h;
        options.lumaV = v;
        options.progressive = progressive;
        return options;
    };
    const struct {
        const char* name;
        EncodeOptions options;
        int components;
        std::uint64_t coefficientBlocks; // whole-image buffer, in blocks of 128 bytes
    } cases[] = {
        {"4:2:0", layout(JCS_RGB, JCS_YCbCr, 2, 2, false), 3, 0},
        {"4:2:2", layout(JCS_RGB, JCS_YCbCr, 2, 1, false), 3, 0},
        {"4:4:4", layout(JCS_RGB, JCS_YCbCr, 1, 1, false), 3, 0},
        {"grey", layout(JCS_GRAYSCALE, JCS_GRAYSCALE, 1, 1, false), 1, 0},
        {"CMYK", layout(JCS_CMYK, JCS_CMYK, 1, 1, false), 4, 0},
        {"4:2:0 progressive", layout(JCS_RGB, JCS_YCbCr, 2, 2, true), 3, kPixels / 64 * 3 / 2},
        {"4:2:2 progressive", layout(JCS_RGB, JCS_YCbCr, 2, 1, true), 3, kPixels / 64 * 2},
        {"4:4:4 progressive", layout(JCS_RGB, JCS_YCbCr, 1, 1, true), 3, kPixels / 64 * 3},
        {"grey progressive", layout(JCS_GRAYSCALE, JCS_GRAYSCALE, 1, 1, true), 1, kPixels / 64},
        {"CMYK progressive", layout(JCS_CMYK, JCS_CMYK, 1, 1, true), 4, kPixels / 64 * 4},
        {"YCCK progressive", layout(JCS_CMYK, JCS_YCCK, 1, 1, true), 4, kPixels / 64 * 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const tarnwell::PictureClaim claim =
            claimFor(c.options, c.components, kWidth, kHeight, kPixels / 8);
        EXPECT_EQ(claim.coefficientBytes, c.coefficientBlocks * sizeof(JBLOCK));
        EXPECT_TRUE(tarnwell::acceptPicture(claim, 4 * kGiB));
        const std::uint64_t need = tarnwell::memoryNeeded(claim);
        EXPECT_GE(need, kPixels * 4 + claim.coefficientBytes);
        EXPECT_LT(need, kPixels * 4 + claim.coefficientBytes + kGiB / 8);
        EXPECT_TRUE(tarnwell::acceptPicture(claim, need));
        EXPECT_FALSE(tarnwell::acceptPicture(claim, need - 1));
    }
}

// The address-space limit is part of what the machine can hold: a genuine 3000 x 2000
// photograph (24 MB of pixels) is refused, before its memory is taken, where the process may
// take only 32 MiB more, and decodes where it may take 128 MiB.
TEST(JpegLimits, APictureBeyondTheAddressSpaceLimitIsRefusedBeforeItsMemoryIsTaken) {
    if (processstatus::sanitized()) {
        GTEST_SKIP() << "an address-space limit breaks the sanitizer's shadow memory";
    }
    const Bytes photo = fixtures::encodeJpeg(fixtures::syntheticRaster(3000, 2000, 3), {});
    const std::string decoded = outcome([&] { return decode(photo); });
    ASSERT_EQ(decoded.substr(0, 12), "3000 x 2000 ");
    EXPECT_EQ(inBoundedChild([&] { return decodeError(photo) == "JPEG error"; }, 32, 60), "");
    EXPECT_EQ(
        inBoundedChild([&] { return outcome([&] { return decode(photo); }) == decoded; }, 128, 60),
        "");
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

// Files of a few kilobytes that make libjpeg walk every block of a large claim in scan after
// scan, as a hostile sender writes them (the scans carry no data, or end-of-block runs), beside
// real files with many or costly scans. Each scan is charged its work before it is decoded: a
// file within its claim's budget loads, one beyond it is refused when it reaches it.
TEST(JpegWork, ScansStopAtTheBudgetOfTheClaim) {
    auto coding = [](bool arithmetic, unsigned restartBlocks, std::size_t scans, int components) {
        EncodeOptions options;
        options.arithmetic = arithmetic;
        options.restartBlocks = restartBlocks;
        options.scans = fixtures::singleCoefficientScript(components, scans);
        return options;
    };
    EncodeOptions endOfBlockRuns = coding(false, 0, 496, 1);
    endOfBlockRuns.rasterSpace = endOfBlockRuns.fileSpace = JCS_GRAYSCALE;
    endOfBlockRuns.lumaH = endOfBlockRuns.lumaV = 1;
    const fixtures::Raster flat{1024, 1024, 1, std::vector<unsigned char>(1024 * 1024, 128)};
    const struct {
        const char* name;
        Bytes data;
        bool loads;
    } cases[] = {
        {"grey 4896 x 3264, arithmetic, 496 scans, a restart every block",
         fixtures::emptyScansJpeg(4896, 3264, 1, coding(true, 1, 496, 1)), false},
        {"the same without restarts",
         fixtures::emptyScansJpeg(4896, 3264, 1, coding(true, 0, 496, 1)), false},
        {"the same with 28 scans", fixtures::emptyScansJpeg(4896, 3264, 1, coding(true, 1, 28, 1)),
         false},
        {"CMYK 3456 x 2304, arithmetic, 496 scans, a restart every block",
         fixtures::emptyScansJpeg(3456, 2304, 4, coding(true, 1, 496, 4)), false},
        {"grey 4896 x 3264, Huffman, 496 scans, a restart every block",
         fixtures::emptyScansJpeg(4896, 3264, 1, coding(false, 1, 496, 1)), false},
        {"grey 1024 x 1024, Huffman, 496 scans of end-of-block runs",
         fixtures::encodeJpeg(flat, endOfBlockRuns), false},
        {"grey 4896 x 3264, Huffman, 40 scans",
         fixtures::emptyScansJpeg(4896, 3264, 1, coding(false, 0, 40, 1)), true},
        {"the same with 80 scans", fixtures::emptyScansJpeg(4896, 3264, 1, coding(false, 0, 80, 1)),
         false},
        {"CMYK 3456 x 2304, Huffman, 40 scans",
         fixtures::emptyScansJpeg(3456, 2304, 4, coding(false, 0, 40, 4)), true},
        {"real: default script, grey, arithmetic, a restart every block", costliestDefaultScript(),
         true},
        {"real: every coefficient in a scan of its own", everyCoefficientAlone(), true},
        {"real: every grey coefficient in a scan of its own", everyGreyCoefficientAlone(), true},
        {"real: to the last bit, arithmetic, a restart every block", lastBitArithmeticRestarts(),
         true},
        {"real: 51 scans, arithmetic, a restart every row", manyArithmeticScans(), true},
        {"real: 64 x 48 with 496 scans", smallPictureManyScans(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fixtures::Work work = fixtures::workOf(c.data);
        EXPECT_EQ(work.spent <= work.limit, c.loads) << work.spent << " of " << work.limit;
        const std::string loaded = outcome([&] { return decode(c.data); });
        EXPECT_EQ(loaded == "JPEG error", !c.loads) << loaded;
    }
}

// Above the bound of the data rule, scans padded after the end-of-image marker to a bit a block
// (6928 x 6928 grey, 496 arithmetic scans with a restart at every block, 94 KB) are refused by
// the data rule before the picture's memory is taken; the scans alone would be refused by the
// budget after 300 ms.
TEST(JpegWork, PaddingAfterTheEndBuysNoClaim) {
    EncodeOptions options;
    options.arithmetic = true;
    options.restartBlocks = 1;
    options.scans = fixtures::singleCoefficientScript(1, 496);
    Bytes data = fixtures::emptyScansJpeg(6928, 6928, 1, options);
    data.resize(866 * 866 / 8 + 1000, 0);
    ASSERT_LT(fixtures::codedScanBytes(data), 866u * 866 / 8);
    processstatus::resetPeak();
    const long before = processstatus::statusKiB("VmRSS");
    EXPECT_EQ(decodeError(data), "JPEG error");
    EXPECT_LT(processstatus::statusKiB("VmHWM") - before, 64 * 1024);
}
} // namespace
