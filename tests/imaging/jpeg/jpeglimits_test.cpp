// The decoder against hostile and extreme input: pictures larger than a file could describe or
// the machine could hold, files that are sparse, growing or not regular, data read in pieces,
// and scans that would make libjpeg walk the picture again and again.
#include "jpegcases.h"
#include "processstatus.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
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
} // namespace
