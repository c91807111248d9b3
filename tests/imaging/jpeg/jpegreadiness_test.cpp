// The second thread that makes a load's memory ready while the decoder works: what it makes
// ready and what it leaves, when it starts, and loads with it that end well or fail.

#include "jpegcases.h"
#include "memoryreadiness.h"
#include "pixelmemory.h"
#include "stripsettings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

using namespace jpegcases;
using tarnwell::MemoryReadiness;
using tarnwell::ReadyRows;

namespace {

constexpr std::size_t kRowBytes = 4096;
constexpr std::size_t kHugePage = std::size_t{2} * 1024 * 1024;

// Which pages of [data, data + bytes) are in memory; data on a page boundary.
std::vector<unsigned char> residentPages(unsigned char* data, std::size_t bytes) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> resident((bytes + page - 1) / page);
    if (::mincore(data, bytes, resident.data()) != 0) {
        ADD_FAILURE() << "mincore failed";
    }
    for (unsigned char& r : resident) {
        r &= 1;
    }
    return resident;
}

// Three runs of rows in one fresh mapping, as two coefficient arrays and a picture lie: each of
// whole huge pages, half the least memory the helper starts for.
struct ThreeRuns {
    std::size_t runBytes = (tarnwell::kReadinessMinimumBytes / 2 + 2 * kHugePage - 1) /
                           (2 * kHugePage) * 2 * kHugePage;
    tarnwell::FreshMemory memory = tarnwell::mapFreshMemory(3 * runBytes);

    ~ThreeRuns() { tarnwell::unmapFreshMemory(memory); }
    std::uint32_t rows() const { return static_cast<std::uint32_t>(runBytes / kRowBytes); }
    ReadyRows run(int i) {
        return ReadyRows{memory.data + runBytes * static_cast<std::size_t>(i), kRowBytes, rows()};
    }
};

// Where the decoder has got to, the helper goes on from there: the rows above stay as the
// decoder left them (here: never touched), every row below is made ready, and nothing that was
// made ready changed.
TEST(JpegReadiness, TheHelperMakesReadyWhatLiesAheadOfTheDecoderAndNothingBehind) {
    ThreeRuns runs;
    ASSERT_NE(runs.memory.data, nullptr);
    const ReadyRows coefficients[2] = {runs.run(0), runs.run(1)};
    {
        MemoryReadiness readiness(true);
        readiness.reach(0, runs.rows() / 2); // the decoder is half-way through the first array
        readiness.setPicture(runs.run(2));
        readiness.start(coefficients, 2);
        ASSERT_TRUE(readiness.started());
        // The picture comes last: once its last page is in, the helper is done.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (residentPages(runs.memory.data + 3 * runs.runBytes - kRowBytes, 1)[0] == 0 &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    const std::vector<unsigned char> resident = residentPages(runs.memory.data, 3 * runs.runBytes);
    const std::size_t perRun = resident.size() / 3;
    const auto begin = resident.begin();
    EXPECT_EQ(std::count(begin, begin + static_cast<std::ptrdiff_t>(perRun / 2), 1), 0)
        << "pages behind the decoder";
    EXPECT_EQ(std::count(begin + static_cast<std::ptrdiff_t>(perRun / 2), resident.end(), 0), 0)
        << "pages ahead of the decoder left";
    EXPECT_TRUE(std::all_of(runs.memory.data + runs.runBytes / 2,
                            runs.memory.data + 3 * runs.runBytes,
                            [](unsigned char byte) { return byte == 0; }));
}

TEST(JpegReadiness, NoHelperWhereItIsOffOrCannotPay) {
    ThreeRuns runs;
    ASSERT_NE(runs.memory.data, nullptr);
    const ReadyRows all[2] = {runs.run(0), runs.run(1)};
    const struct {
        const char* name;
        bool prepare;
        unsigned coefficientRuns;
        bool started;
    } cases[] = {
        {"off", false, 2, false},
        {"under the least memory it pays for", true, 0, false},
        {"at it", true, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryReadiness readiness(c.prepare);
        readiness.setPicture(runs.run(2));
        readiness.start(all, c.coefficientRuns);
        EXPECT_EQ(readiness.started(), c.started);
        readiness.finish();
    }
}

// A progressive picture whose coefficients and pixels are large enough for the helper, in the
// layouts with one, three and four coefficient arrays.
Bytes largeProgressive(int components) {
    EncodeOptions options;
    options.progressive = true;
    if (components == 1) {
        options.rasterSpace = options.fileSpace = JCS_GRAYSCALE;
        options.lumaH = options.lumaV = 1;
    } else if (components == 4) {
        options.rasterSpace = options.fileSpace = JCS_CMYK;
    }
    return fixtures::encodeJpeg(fixtures::syntheticRaster(2048, 1536, components), options);
}

tarnwell::StripSettings preparing(bool prepare) {
    tarnwell::StripSettings settings;
    settings.cores = 2;
    settings.prepareMemory = prepare;
    return settings;
}

QImage decodeWith(const Bytes& data, const tarnwell::StripSettings& settings) {
    return tarnwell::decodeJpeg(data.data(), data.size(), settings);
}

// A single-scan picture whose header is too long for strips (kStripHeaderLimit): decoded in one
// pass, with the helper over its picture alone.
Bytes largeSingleScanInOnePass() {
    Bytes data = fixtures::encodeJpeg(fixtures::syntheticRaster(2048, 2048, 3), {});
    Bytes comment = {0xFF, 0xFE, 0xFF, 0xFF};
    comment.resize(2 + 0xFFFF, 'c');
    for (int i = 0; i < 17; ++i) { // 17 x 64 KiB: over 1 MiB of header
        data.insert(data.begin() + 2, comment.begin(), comment.end());
    }
    return data;
}

// djpeg's pixels for every layout are JpegReference's; here the same loads with the helper.
TEST(JpegReadiness, PicturesOfOneDecoderAreTheSameWithTheHelper) {
    const struct {
        const char* name;
        Bytes data;
    } cases[] = {
        {"progressive grey", largeProgressive(1)},
        {"progressive colour", largeProgressive(3)},
        {"progressive CMYK", largeProgressive(4)},
        {"single scan in one pass", largeSingleScanInOnePass()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage without = decodeWith(c.data, preparing(false));
        ASSERT_FALSE(without.isNull());
        EXPECT_TRUE(decodeWith(c.data, preparing(true)) == without);
    }
}

// A second frame header after the first scan is fatal while the scans are taken in, with the
// helper at work: the load fails as it does without it, and the helper has stopped before the
// memory it walks is let go (else the thread's destructor would end the program).
TEST(JpegReadiness, AFatalErrorAmongTheScansStopsTheHelper) {
    Bytes data = largeProgressive(3);
    const std::size_t frame = fixtures::findMarker(data, 0xC2);
    ASSERT_NE(frame, std::string::npos);
    const std::size_t length = std::size_t{data[frame + 2]} << 8 | data[frame + 3];
    const Bytes frameHeader(data.begin() + static_cast<std::ptrdiff_t>(frame),
                            data.begin() + static_cast<std::ptrdiff_t>(frame + 2 + length));
    const std::vector<fixtures::Span> scans = fixtures::scanSpans(data);
    ASSERT_GE(scans.size(), 2u);
    data.insert(data.begin() + static_cast<std::ptrdiff_t>(scans[1].begin), frameHeader.begin(),
                frameHeader.end());
    for (const bool prepare : {false, true}) {
        SCOPED_TRACE(prepare ? "with the helper" : "without");
        std::string error = "(no error)";
        try {
            decodeWith(data, preparing(prepare));
        } catch (const tarnwell::Error& e) {
            error = e.what();
        }
        EXPECT_EQ(error, "JPEG error");
    }
}

} // namespace
