// The walk over a file's markers that the data rule and the strips share: what it takes for coded
// data and where it finds markers, fed whole and a byte at a time.

#include "jpegmarkers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// What a walk met, as text: "d<n>" for n bytes of coded data (runs joined), "m<code>@<after>"
// (and "s" when met in a scan) for a marker.
class Record final : public tarnwell::MarkerVisitor {
public:
    bool codedData(std::uint64_t bytes) override {
        data_ += bytes;
        return true;
    }
    bool marker(unsigned char code, std::uint64_t after, bool inScan) override {
        flush();
        events_.push_back("m" + hex(code) + "@" + std::to_string(after) + (inScan ? "s" : ""));
        return true;
    }
    std::vector<std::string> events() {
        flush();
        return events_;
    }

private:
    static std::string hex(unsigned char code) {
        static const char digits[] = "0123456789ABCDEF";
        return {digits[code >> 4], digits[code & 15]};
    }
    void flush() {
        if (data_ > 0) {
            events_.push_back("d" + std::to_string(data_));
            data_ = 0;
        }
    }
    std::uint64_t data_ = 0;
    std::vector<std::string> events_;
};

std::vector<std::string> walk(const std::vector<unsigned char>& bytes, bool inScan,
                              std::size_t piece) {
    Record record;
    tarnwell::MarkerWalk state;
    tarnwell::startMarkerWalk(state, 0, inScan);
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        const std::size_t size = std::min(piece, bytes.size() - at);
        tarnwell::walkMarkers(state, bytes.data() + at, size, record);
    }
    return record.events();
}

struct WalkCase {
    const char* name;
    bool inScan;
    std::vector<unsigned char> bytes;
    std::vector<std::string> events;
};

const WalkCase kCases[] = {
    // A segment's bytes are passed over, 0xFF among them; a scan header's are followed by data.
    {"segments_then_scan",
     false,
     {0xFF, 0xDB, 0x00, 0x04, 0xFF, 0xD9, 0xFF, 0xDA, 0x00, 0x03, 0x01, 0x11, 0x22},
     {"mDB@2", "mDA@8", "d2"}},
    // Between segments: stray bytes, a stuffed 0xFF and fill bytes before a code.
    {"between_segments", false, {0x12, 0xFF, 0x00, 0x34, 0xFF, 0xFF, 0xFF, 0xD9}, {"mD9@8"}},
    // The start of image and TEM stand alone, without a length.
    {"standalone_markers",
     false,
     {0xFF, 0xD8, 0xFF, 0x01, 0xFF, 0xC0, 0x00, 0x02},
     {"mD8@2", "m01@4", "mC0@6"}},
    // In coded data: a stuffed 0xFF is one byte of data, fill before a marker is none, a restart
    // marker stays in the scan, another marker ends it.
    {"coded_data",
     true,
     {0x01, 0xFF, 0x00, 0x02, 0xFF, 0xFF, 0xD0, 0x03, 0xFF, 0xD9, 0x04},
     {"d3", "mD0@7s", "d1", "mD9@10s"}},
    // A segment's length of less than two bytes holds nothing more.
    {"short_length", false, {0xFF, 0xE0, 0x00, 0x01, 0xFF, 0xD9}, {"mE0@2", "mD9@6"}},
};

TEST(JpegMarkers, WalksAsLibjpegReads) {
    for (const WalkCase& c : kCases) {
        EXPECT_EQ(walk(c.bytes, c.inScan, c.bytes.size()), c.events) << c.name << ", whole";
        EXPECT_EQ(walk(c.bytes, c.inScan, 1), c.events) << c.name << ", a byte at a time";
    }
}

} // namespace
