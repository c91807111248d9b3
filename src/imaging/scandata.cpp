/*
 * A marker visitor sums each run of coded data that walkInput reports, and stops the walk at the
 * end-of-image marker.
 */
#include "scandata.h"

#include "jpegmarkers.h"

namespace tarnwell {

namespace {

class ScanDataCount final : public MarkerVisitor {
public:
    explicit ScanDataCount(std::uint64_t enough) : enough_(enough) {}

    bool codedData(std::uint64_t bytes) override {
        bytes_ += bytes;
        // Returning false ends the walk, so the last run may take the total past enough.
        return bytes_ < enough_;
    }
    bool marker(unsigned char code, std::uint64_t, bool) override { return code != kEndOfImage; }

    std::uint64_t bytes() const { return bytes_; }

private:
    std::uint64_t enough_;
    std::uint64_t bytes_ = 0;
};

} // namespace

std::uint64_t countScanData(const JpegInput& input, std::uint64_t offset, std::uint64_t enough) {
    ScanDataCount count(enough);
    walkInput(input, offset, true, count);
    return count.bytes();
}

} // namespace tarnwell
