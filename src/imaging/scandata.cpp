#include "scandata.h"

namespace tarnwell {

namespace {

enum State : unsigned char {
    InScan,          // coded data of a scan
    InScanAfterFF,   // a 0xFF in coded data: stuffing, fill or a marker follows
    BetweenSegments, // after a marker segment: bytes up to the next 0xFF are no data
    BetweenAfterFF,  // a 0xFF outside a scan: fill or a marker code follows
    LengthHigh,      // the two bytes of a marker segment's length
    LengthLow,       //
    InSegment,       // the rest of a marker segment
    Ended,           // after the end-of-image marker
};

constexpr unsigned char kStuffing = 0x00;
constexpr unsigned char kFill = 0xFF;
constexpr unsigned char kStartOfScan = 0xDA;
constexpr unsigned char kEndOfImage = 0xD9;

// Markers that stand alone, without a segment: TEM, the restart markers and the start of image.
bool standsAlone(unsigned char code) {
    return code == 0x01 || (code >= 0xD0 && code <= 0xD8);
}

// The state after the marker code that follows a 0xFF.
State afterMarker(ScanDataCount& count, unsigned char code, bool inScan) {
    if (code == kEndOfImage) {
        return Ended;
    }
    if (code >= 0xD0 && code <= 0xD7 && inScan) {
        return InScan; // a restart marker inside a scan
    }
    if (standsAlone(code)) {
        return BetweenSegments;
    }
    count.segmentIsScan = code == kStartOfScan;
    return LengthHigh;
}

} // namespace

void startScanDataCount(ScanDataCount& count) {
    count = ScanDataCount{};
    count.state = InScan;
}

void countScanData(ScanDataCount& count, const unsigned char* data, std::size_t size) {
    const unsigned char* const end = data + size;
    while (data < end) {
        switch (static_cast<State>(count.state)) {
        case InScan: {
            // The coded data up to the next 0xFF, in one step.
            const unsigned char* p = data;
            while (p < end && *p != 0xFF) {
                ++p;
            }
            count.bytes += static_cast<std::uint64_t>(p - data);
            data = p;
            if (p < end) {
                count.state = InScanAfterFF;
                ++data;
            }
            break;
        }
        case InScanAfterFF: {
            const unsigned char code = *data++;
            if (code == kStuffing) {
                ++count.bytes; // a coded 0xFF
                count.state = InScan;
            } else if (code != kFill) {
                count.state = afterMarker(count, code, true);
            }
            break;
        }
        case BetweenSegments:
            if (*data++ == 0xFF) {
                count.state = BetweenAfterFF;
            }
            break;
        case BetweenAfterFF: {
            const unsigned char code = *data++;
            if (code == kStuffing) {
                count.state = BetweenSegments;
            } else if (code != kFill) {
                count.state = afterMarker(count, code, false);
            }
            break;
        }
        case LengthHigh:
            count.lengthHigh = *data++;
            count.state = LengthLow;
            break;
        case LengthLow: {
            const unsigned length = unsigned{count.lengthHigh} << 8 | *data++;
            count.skip = length > 2 ? length - 2 : 0;
            count.state = InSegment;
            break;
        }
        case InSegment: {
            const auto available = static_cast<std::uint64_t>(end - data);
            const std::uint64_t step = count.skip < available ? count.skip : available;
            data += step;
            count.skip -= step;
            break;
        }
        case Ended:
            return;
        }
        if (count.state == InSegment && count.skip == 0) {
            count.state = count.segmentIsScan ? InScan : BetweenSegments;
        }
    }
}

bool scanDataEnded(const ScanDataCount& count) {
    return count.state == Ended;
}

} // namespace tarnwell
