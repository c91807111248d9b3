// Decoding in strips: where the strips are cut, four-component pictures, and a fatal error in a
// strip. The comparisons with djpeg in every other layout are rows of JpegReference
// (jpegdecoder_test.cpp), each decoded in one pass and in strips.

#include "jpegcases.h"
#include "pictureclaim.h"
#include "stripplan.h"
#include "stripsettings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace jpegcases;

namespace {

// What each strip costs in rows: those it decodes, and those it skips from its origin.
std::vector<double> stripCosts(const std::vector<unsigned>& edges, unsigned height,
                               unsigned rowGroup, unsigned restartStep, double share) {
    std::vector<double> costs;
    unsigned first = 0;
    for (std::size_t i = 0; i <= edges.size(); ++i) {
        const unsigned end = i < edges.size() ? edges[i] : height;
        unsigned origin = 0;
        if (restartStep > 0 && first >= rowGroup + restartStep) {
            origin = (first - rowGroup) / restartStep * restartStep;
        }
        costs.push_back(share * (first - origin) + (end - first));
        first = end;
    }
    return costs;
}

TEST(StripEdges, EveryStripCostsAboutTheSame) {
    const struct {
        unsigned height, rowGroup, strips, restartStep;
        double share;
    } cases[] = {
        {4000, 16, 2, 0, 0.42},    // a 24-megapixel photograph on two cores
        {4000, 16, 2, 128, 0.42},  // with a restart marker every row of MCUs
        {4000, 16, 4, 0, 0.42},    // on four cores
        {4000, 16, 8, 128, 0.42},  // on eight, with restarts
        {12240, 16, 16, 0, 0.42},  // 200 megapixels on sixteen
        {1021, 16, 2, 1008, 0.42}, // restarts too far apart to help
        {4000, 16, 64, 128, 0.42}, // more cores than pays
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.height) + " rows, " + std::to_string(c.strips) +
                     " strips, restarts every " + std::to_string(c.restartStep));
        const std::vector<unsigned> edges =
            tarnwell::stripEdges(c.height, c.rowGroup, c.strips, c.restartStep, c.share);
        ASSERT_FALSE(edges.empty());
        EXPECT_LE(edges.size() + 1, c.strips);
        for (std::size_t i = 0; i < edges.size(); ++i) {
            EXPECT_EQ(edges[i] % c.rowGroup, 0u);
            EXPECT_GT(edges[i], i == 0 ? 0u : edges[i - 1]);
            EXPECT_LT(edges[i], c.height);
        }
        const std::vector<double> costs =
            stripCosts(edges, c.height, c.rowGroup, c.restartStep, c.share);
        const double most = *std::max_element(costs.begin(), costs.end());
        // No strip costs more than a row group, and a restart step of skipping, above the
        // least the most costly strip could cost: what the whole picture costs shared out.
        double least = 0;
        for (const double cost : costs) {
            least += cost;
        }
        least /= static_cast<double>(costs.size());
        EXPECT_LE(most, least + c.rowGroup + c.share * c.restartStep);
        if (c.restartStep == 0) {
            EXPECT_GE(costs.front(), most - c.rowGroup) << "the first strip, which skips nothing";
        }
    }
}

TEST(StripEdges, NoSplitWhereItCannotPay) {
    EXPECT_TRUE(tarnwell::stripEdges(31, 16, 2, 0, 0.42).empty()) << "under two row groups";
    EXPECT_TRUE(tarnwell::stripEdges(4000, 16, 1, 0, 0.42).empty()) << "one core";
    EXPECT_TRUE(tarnwell::stripEdges(1021, 8, 3, 0, 1.0).empty())
        << "skipping a row costs as much as decoding it";
    // Every strip skips all the rows above it: past a few, a further one saves too little.
    EXPECT_LT(tarnwell::stripEdges(4000, 16, 64, 0, 0.42).size(), 7u);
}

// The strips a load plans for data, on the given cores.
std::size_t plannedStrips(const Bytes& data, unsigned cores) {
    const fixtures::ReadHeader header(data);
    tarnwell::StripSettings settings;
    settings.cores = cores;
    const tarnwell::JpegInput input{data.data(), -1, data.size()};
    const auto dataStart =
        static_cast<std::uint64_t>(header.cinfo.src->next_input_byte - data.data());
    return tarnwell::planStrips(header.cinfo, input, dataStart, settings).strips.size();
}

TEST(StripPlan, OnlyLargeSingleScanPicturesOnSeveralCoresAreSplit) {
    const Bytes under = fixtures::encodeJpeg(fixtures::syntheticRaster(724, 724, 3), {});
    const Bytes over = fixtures::encodeJpeg(fixtures::syntheticRaster(727, 723, 3), {});
    EncodeOptions progressive;
    progressive.progressive = true;
    EXPECT_LE(plannedStrips(under, 2), 1u) << "724 x 724, under 512 Ki pixels";
    EXPECT_EQ(plannedStrips(over, 2), 2u) << "727 x 723, over it";
    EXPECT_LE(plannedStrips(over, 1), 1u) << "one core";
    EXPECT_LE(
        plannedStrips(fixtures::encodeJpeg(fixtures::syntheticRaster(727, 723, 3), progressive), 2),
        1u)
        << "progressive";
}

QImage decodeWith(const Bytes& data, const tarnwell::StripSettings& settings) {
    return tarnwell::decodeJpeg(data.data(), data.size(), settings);
}

tarnwell::StripSettings cores(unsigned count) {
    tarnwell::StripSettings settings;
    settings.cores = count;
    return settings;
}

tarnwell::StripSettings edgesAt(std::vector<unsigned> edges) {
    tarnwell::StripSettings settings;
    settings.edges = std::move(edges);
    return settings;
}

// djpeg does not apply the ink rule, so four-component files are held to one decoder's picture,
// which FourComponentFilesFollowTheInkRule holds to the rule.
TEST(JpegStrips, FourComponentPicturesMatchOneDecoder) {
    for (const J_COLOR_SPACE fileSpace : {JCS_CMYK, JCS_YCCK}) {
        for (const unsigned restartRows : {0u, 1u}) {
            SCOPED_TRACE(std::string(fileSpace == JCS_CMYK ? "CMYK" : "YCCK") +
                         (restartRows > 0 ? ", restart every row" : ""));
            EncodeOptions options;
            options.rasterSpace = JCS_CMYK;
            options.fileSpace = fileSpace;
            options.restartRows = restartRows;
            const Bytes data =
                fixtures::encodeJpeg(fixtures::syntheticRaster(727, 723, 4), options);
            const QImage one = decodeWith(data, cores(1));
            ASSERT_FALSE(one.isNull());
            EXPECT_TRUE(decodeWith(data, cores(2)) == one);
            EXPECT_TRUE(decodeWith(data, edgesAt({241, 491, 722})) == one);
        }
    }
}

// A second frame header after the scan is fatal to libjpeg when the decode finishes; only the
// last strip reads that far, and the whole load fails as it does in one pass.
TEST(JpegStrips, AFatalErrorInAnyStripFailsTheLoad) {
    EncodeOptions options;
    options.restartRows = 1;
    Bytes data = fixtures::encodeJpeg(fixtures::syntheticRaster(727, 723, 3), options);
    const std::size_t frame = fixtures::findMarker(data, 0xC0);
    const std::size_t length = std::size_t{data[frame + 2]} << 8 | data[frame + 3];
    const Bytes frameHeader(data.begin() + static_cast<std::ptrdiff_t>(frame),
                            data.begin() + static_cast<std::ptrdiff_t>(frame + 2 + length));
    data.insert(data.end() - 2, frameHeader.begin(), frameHeader.end());
    const auto error = [&](const tarnwell::StripSettings& settings) -> std::string {
        try {
            decodeWith(data, settings);
        } catch (const tarnwell::Error& e) {
            return e.what();
        }
        return "(no error)";
    };
    EXPECT_EQ(error(cores(1)), "JPEG error");
    EXPECT_EQ(error(cores(2)), "JPEG error");
    EXPECT_EQ(error(edgesAt({241, 491, 722})), "JPEG error");
    EXPECT_EQ(error(edgesAt({5})), "JPEG error");
}

// Where no thread can be had, each strip is decoded on the load's own thread after the first,
// and the picture is the same. The child runs as a user who may start no more processes or
// threads (root is never held to that limit, so root's child becomes nobody first).
TEST(JpegStrips, WithoutThreadsTheStripsAreDecodedInTurn) {
    EncodeOptions options;
    options.restartRows = 1;
    const Bytes data = fixtures::encodeJpeg(fixtures::syntheticRaster(727, 723, 3), options);
    const QImage one = decodeWith(data, cores(1));
    enum Exit { Same, Different, NoLimit, ThreadsLeft };
    const pid_t child = ::fork();
    if (child == 0) {
        const rlimit none{0, 0};
        if ((::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ||
            ::setrlimit(RLIMIT_NPROC, &none) != 0) {
            ::_exit(NoLimit);
        }
        try {
            std::thread([] {}).join();
            ::_exit(ThreadsLeft);
        } catch (const std::system_error&) {
        }
        bool same = false;
        try {
            same = decodeWith(data, cores(2)) == one &&
                   decodeWith(data, edgesAt({241, 491, 722})) == one;
        } catch (const std::exception&) {
        }
        ::_exit(same ? Same : Different);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    if (WEXITSTATUS(status) == NoLimit || WEXITSTATUS(status) == ThreadsLeft) {
        GTEST_SKIP() << "threads cannot be refused here";
    }
    EXPECT_EQ(WEXITSTATUS(status), Same);
}

} // namespace
