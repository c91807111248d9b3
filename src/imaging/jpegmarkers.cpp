#include "jpegmarkers.h"

#include <cstring>

namespace tarnwell {

namespace {

enum State : unsigned char {
    InScan,          // coded data of a scan
    InScanAfterFF,   // a 0xFF in coded data: stuffing, fill or a marker follows
    BetweenSegments, // bytes up to the next 0xFF are passed over
    BetweenAfterFF,  // a 0xFF outside a scan: stuffing, fill or a marker code follows
    LengthHigh,      // the two bytes of a marker segment's length
    LengthLow,       //
    InSegment,       // the rest of a marker segment
};

constexpr unsigned char kStuffing = 0x00;
constexpr unsigned char kFill = 0xFF;

// Markers that stand alone, without a segment: TEM, the restart markers, the start and the end
// of image.
bool standsAlone(unsigned char code) {
    return code == 0x01 || (code >= 0xD0 && code <= kEndOfImage);
}

} // namespace

void startMarkerWalk(MarkerWalk& walk, std::uint64_t offset, bool inScan) {
    walk = MarkerWalk{};
    walk.offset = offset;
    walk.state = inScan ? InScan : BetweenSegments;
}

bool walkMarkers(MarkerWalk& walk, const unsigned char* data, std::size_t size,
                 MarkerVisitor& visitor) {
    const unsigned char* const end = data + size;
    const unsigned char* p = data;
    bool going = true;
    while (going && p < end) {
        switch (static_cast<State>(walk.state)) {
        case InScan:
        case BetweenSegments: {
            // Up to the next 0xFF in one step.
            const auto* ff =
                static_cast<const unsigned char*>(std::memchr(p, 0xFF, std::size_t(end - p)));
            const unsigned char* const stop = ff != nullptr ? ff : end;
            if (walk.state == InScan && stop > p) {
                going = visitor.codedData(static_cast<std::uint64_t>(stop - p));
            }
            if (ff != nullptr) {
                walk.state = walk.state == InScan ? InScanAfterFF : BetweenAfterFF;
                p = ff + 1;
            } else {
                p = end;
            }
            break;
        }
        case InScanAfterFF:
        case BetweenAfterFF: {
            const unsigned char code = *p++;
            const bool inScan = walk.state == InScanAfterFF;
            if (code == kFill) {
                break;
            }
            if (code == kStuffing) {
                walk.state = inScan ? InScan : BetweenSegments;
                if (inScan) {
                    going = visitor.codedData(1); // a coded 0xFF
                }
                break;
            }
            if (standsAlone(code)) {
                walk.state = inScan && isRestartMarker(code) ? InScan : BetweenSegments;
            } else {
                walk.code = code;
                walk.state = LengthHigh;
            }
            going =
                visitor.marker(code, walk.offset + static_cast<std::uint64_t>(p - data), inScan);
            break;
        }
        case LengthHigh:
            walk.lengthHigh = *p++;
            walk.state = LengthLow;
            break;
        case LengthLow: {
            const unsigned length = unsigned{walk.lengthHigh} << 8 | *p++;
            walk.skip = length > 2 ? length - 2 : 0;
            walk.state = InSegment;
            break;
        }
        case InSegment: {
            const auto available = static_cast<std::uint64_t>(end - p);
            const std::uint64_t step = walk.skip < available ? walk.skip : available;
            p += step;
            walk.skip -= step;
            break;
        }
        }
        if (walk.state == InSegment && walk.skip == 0) {
            walk.state = walk.code == kStartOfScan ? InScan : BetweenSegments;
        }
    }
    walk.offset += static_cast<std::uint64_t>(p - data);
    return going;
}

void walkInput(const JpegInput& input, std::uint64_t offset, bool inScan, MarkerVisitor& visitor) {
    MarkerWalk walk;
    startMarkerWalk(walk, offset, inScan);
    readInput(input, offset, [&](const unsigned char* data, std::size_t size) {
        return walkMarkers(walk, data, size, visitor);
    });
}

} // namespace tarnwell
