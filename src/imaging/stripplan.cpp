#include "stripplan.h"

#include "jpegmarkers.h"

#include <QThread>

#include <algorithm>
#include <numeric>

namespace tarnwell {

const std::uint64_t kStripMinimumPixels = std::uint64_t{1} << 19;
const std::uint64_t kStripHeaderLimit = std::uint64_t{1} << 20;
const double kSkipShare = 0.42;
const double kLeastGain = 0.05;

namespace {

// Where a decoder may begin afresh: every `rows` rows, the start of every `intervals`-th restart
// interval. rows is 0 where there is no such place.
struct RestartStep {
    unsigned rows = 0;
    std::uint64_t intervals = 0;
};

// The first restart interval that begins a row of MCUs that is also a row of row groups, and
// whose number is a multiple of 8: the marker before it is the eighth, RST7, so the interval
// ends with RST0, the marker a fresh decoder expects first.
RestartStep restartStep(const jpeg_decompress_struct& cinfo, unsigned rowGroup) {
    if (cinfo.restart_interval == 0 || cinfo.comps_in_scan < 1) {
        return {};
    }
    // The MCUs of the scan (libjpeg counts them only when decoding starts) and the rows of pixels
    // in a row of them: a block row of the scan's one component, or a row group.
    const bool oneComponent = cinfo.comps_in_scan == 1;
    const jpeg_component_info& component = *cinfo.cur_comp_info[0];
    const auto roundUp = [](std::uint64_t value, std::uint64_t unit) {
        return (value + unit - 1) / unit;
    };
    const std::uint64_t perRow =
        oneComponent ? component.width_in_blocks
                     : roundUp(cinfo.image_width, std::uint64_t{DCTSIZE} * cinfo.max_h_samp_factor);
    const std::uint64_t rows =
        oneComponent ? component.height_in_blocks : roundUp(cinfo.image_height, rowGroup);
    const unsigned mcuHeight = oneComponent
                                   ? DCTSIZE * static_cast<unsigned>(cinfo.max_v_samp_factor) /
                                         static_cast<unsigned>(component.v_samp_factor)
                                   : rowGroup;
    const std::uint64_t interval = cinfo.restart_interval;
    if (perRow == 0) {
        return {};
    }
    // Intervals j whose first MCU begins a row (j * interval a multiple of perRow) and whose
    // number is a multiple of 8, then of those the first whose row is a multiple of rowGroup.
    const std::uint64_t rowStart = std::lcm(std::uint64_t{8}, perRow / std::gcd(interval, perRow));
    const std::uint64_t rowsThere = rowStart * interval / perRow * mcuHeight;
    const std::uint64_t j = rowStart * (rowGroup / std::gcd(std::uint64_t{rowGroup}, rowsThere));
    if (j * interval >= perRow * rows) {
        return {};
    }
    return {static_cast<unsigned>(j * interval / perRow * mcuHeight), j};
}

unsigned originFor(unsigned first, unsigned rowGroup, unsigned restartRows) {
    if (restartRows == 0 || first < rowGroup + restartRows) {
        return 0;
    }
    return (first - rowGroup) / restartRows * restartRows;
}

// Edges for strips that each cost at most budget rows; false when they cannot cover the height.
bool fitEdges(unsigned height, unsigned rowGroup, unsigned strips, unsigned restartRows,
              double skipShare, double budget, std::vector<unsigned>& edges) {
    edges.clear();
    unsigned first = 0;
    for (unsigned strip = 0; strip < strips; ++strip) {
        const double skipped = skipShare * (first - originFor(first, rowGroup, restartRows));
        const double room = budget - skipped;
        if (room >= height - first) {
            return true;
        }
        if (strip + 1 == strips || room < rowGroup) {
            return false;
        }
        first += static_cast<unsigned>(room / rowGroup) * rowGroup;
        edges.push_back(first);
    }
    return false;
}

// The restart markers of the coded data from dataStart: where the coded data of each interval
// numbered in wanted (rising) begins, just after its marker. Empty unless every marker up to the
// last one wanted comes in order (RST0, RST1 ... RST7, RST0 ...) with no other marker between:
// only then does a single decoder take them as they come and begin each interval afresh.
class RestartSearch final : public MarkerVisitor {
public:
    explicit RestartSearch(const std::vector<std::uint64_t>& wanted) : wanted_(wanted) {}

    bool codedData(std::uint64_t) override { return true; }
    bool marker(unsigned char code, std::uint64_t after, bool inScan) override {
        if (!inScan || code != 0xD0 + markers_ % 8) {
            broken_ = true; // another marker, or one out of order
            return false;
        }
        ++markers_;
        if (markers_ == wanted_[found_.size()]) {
            found_.push_back(after);
        }
        return found_.size() < wanted_.size();
    }

    std::vector<std::uint64_t> found() const {
        return broken_ || found_.size() != wanted_.size() ? std::vector<std::uint64_t>{} : found_;
    }

private:
    const std::vector<std::uint64_t>& wanted_;
    std::vector<std::uint64_t> found_;
    std::uint64_t markers_ = 0;
    bool broken_ = false;
};

std::vector<std::uint64_t> findRestarts(const JpegInput& input, std::uint64_t dataStart,
                                        const std::vector<std::uint64_t>& wanted) {
    RestartSearch search(wanted);
    walkInput(input, dataStart, true, search);
    return search.found();
}

// Where the frame header's height lies in a header that ends at dataStart, or 0 when the frame
// header is not found there before a scan header.
class FrameHeightSearch final : public MarkerVisitor {
public:
    explicit FrameHeightSearch(std::uint64_t dataStart) : dataStart_(dataStart) {}

    bool codedData(std::uint64_t) override { return false; }
    bool marker(unsigned char code, std::uint64_t after, bool) override {
        if (after >= dataStart_ || code == kStartOfScan || code == kStartOfImage ||
            code == kEndOfImage) {
            return false;
        }
        if (isFrameHeader(code)) {
            height_ = after + 3; // length (2 bytes), precision, then height
            return false;
        }
        return true;
    }

    std::uint64_t height() const { return height_; }

private:
    static bool isFrameHeader(unsigned char code) {
        return code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
    }

    std::uint64_t dataStart_;
    std::uint64_t height_ = 0;
};

std::uint64_t findFrameHeight(const JpegInput& input, std::uint64_t dataStart) {
    // Past the start-of-image marker, which libjpeg checks.
    constexpr std::uint64_t kAfterStart = 2;
    FrameHeightSearch search(dataStart);
    walkInput(input, kAfterStart, false, search);
    return search.height();
}

} // namespace

std::vector<unsigned> stripEdges(unsigned height, unsigned rowGroup, unsigned strips,
                                 unsigned restartStep, double skipShare) {
    std::vector<unsigned> best;
    if (rowGroup == 0 || height < 2 * rowGroup) {
        return best;
    }
    double bestBudget = height;
    std::vector<unsigned> edges;
    for (unsigned count = 2; count <= strips; ++count) {
        // The least budget that covers the height in count strips, to a hundredth of a row.
        double low = static_cast<double>(height) / count;
        double high = height;
        while (high - low > 0.01) {
            const double middle = (low + high) / 2;
            (fitEdges(height, rowGroup, count, restartStep, skipShare, middle, edges) ? high
                                                                                      : low) =
                middle;
        }
        // A further strip must save a twentieth of the time, or it burns a core for little.
        if (high > bestBudget * (1 - kLeastGain)) {
            break;
        }
        fitEdges(height, rowGroup, count, restartStep, skipShare, high, best);
        bestBudget = high;
    }
    return best;
}

unsigned stripSource(const StripPlan& plan, const Strip& strip, std::uint64_t inputSize,
                     unsigned height, SourceSpan (&spans)[4], unsigned char (&heightBytes)[2]) {
    if (strip.origin == 0) {
        spans[0] = {0, inputSize, false};
        return 1;
    }
    const unsigned left = height - strip.origin;
    heightBytes[0] = static_cast<unsigned char>(left >> 8);
    heightBytes[1] = static_cast<unsigned char>(left);
    spans[0] = {0, plan.heightOffset, false};
    spans[1] = {0, 2, true};
    spans[2] = {plan.heightOffset + 2, plan.dataStart - plan.heightOffset - 2, false};
    spans[3] = {strip.dataOffset, inputSize - strip.dataOffset, false};
    return 4;
}

StripPlan planStrips(const jpeg_decompress_struct& cinfo, const JpegInput& input,
                     std::uint64_t dataStart, const StripSettings& settings) {
    StripPlan plan;
    plan.dataStart = dataStart;
    const unsigned height = cinfo.output_height;
    const unsigned cores = settings.cores != 0
                               ? settings.cores
                               : static_cast<unsigned>(std::max(1, QThread::idealThreadCount()));
    const bool forced = !settings.edges.empty();
    const std::uint64_t pixels = std::uint64_t{cinfo.output_width} * height;
    if (cinfo.buffered_image || dataStart > kStripHeaderLimit ||
        (!forced && (cores < 2 || pixels < kStripMinimumPixels))) {
        return plan;
    }
    const unsigned rowGroup = static_cast<unsigned>(cinfo.max_v_samp_factor) * DCTSIZE;
    RestartStep step = restartStep(cinfo, rowGroup);
    std::vector<unsigned> edges;
    std::vector<std::uint64_t> wanted;  // restart intervals where strips begin, rising
    std::vector<std::uint64_t> offsets; // where their coded data begins
    for (int attempt = 0; attempt < 2; ++attempt) {
        edges =
            forced ? settings.edges : stripEdges(height, rowGroup, cores, step.rows, kSkipShare);
        wanted.clear();
        for (const unsigned edge : edges) {
            const unsigned origin = originFor(edge, rowGroup, step.rows);
            const std::uint64_t interval = origin == 0 ? 0 : origin / step.rows * step.intervals;
            if (interval > 0 && (wanted.empty() || wanted.back() != interval)) {
                wanted.push_back(interval);
            }
        }
        if (wanted.empty()) {
            break;
        }
        plan.heightOffset = findFrameHeight(input, dataStart);
        if (plan.heightOffset != 0) {
            offsets = findRestarts(input, dataStart, wanted);
            if (!offsets.empty()) {
                break;
            }
        }
        step = {}; // no usable restart markers: every strip skips from the top
        wanted.clear();
    }
    unsigned first = 0;
    for (std::size_t i = 0; i <= edges.size(); ++i) {
        const unsigned end = i < edges.size() ? edges[i] : height;
        if (end <= first || end > height) {
            return StripPlan{{}, dataStart, 0};
        }
        Strip strip{originFor(first, rowGroup, step.rows), first, end, 0};
        if (strip.origin > 0) {
            const std::uint64_t interval = strip.origin / step.rows * step.intervals;
            const auto at = std::lower_bound(wanted.begin(), wanted.end(), interval);
            strip.dataOffset = offsets[static_cast<std::size_t>(at - wanted.begin())];
        }
        plan.strips.push_back(strip);
        first = end;
    }
    return plan;
}

} // namespace tarnwell
