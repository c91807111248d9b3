#pragma once

#include "jpegsource.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace tarnwell {

// A walk over a JPEG file's bytes as libjpeg reads them, for every rule that looks at the file
// without decoding it (the count of the scans' data, where the strips may begin). Outside a scan,
// bytes up to the next 0xFF are passed over, as is a 0xFF followed by a zero; fill bytes (0xFF)
// may come before a marker's code; every marker but TEM, the restart markers RST0 to RST7, the
// start of image and the end of image has a segment with a two-byte length, which is passed over.
// After a scan header come its coded data: there a 0xFF followed by a zero is a coded 0xFF, a
// restart marker belongs to the scan, and any other marker ends it. Fed a file's bytes in pieces
// of any size.
//
// A plain aggregate, so that it may live beside the decompressor that a longjmp leaves.
struct MarkerWalk {
    std::uint64_t offset;     // in the file, of the next byte fed
    std::uint64_t skip;       // bytes of a marker segment still to pass over
    unsigned char state;      // where in the file the next byte falls (jpegmarkers.cpp)
    unsigned char lengthHigh; // first byte of a segment's length
    unsigned char code;       // the marker whose segment is being passed over
};

static_assert(std::is_trivially_destructible_v<MarkerWalk>);

// What the walk meets. Each returns false to end the walk.
class MarkerVisitor {
public:
    // bytes of a scan's coded data (a stuffed 0xFF counts as one).
    virtual bool codedData(std::uint64_t bytes) = 0;
    // A marker's code; `after` is the offset of the byte after it. inScan: met in coded data.
    virtual bool marker(unsigned char code, std::uint64_t after, bool inScan) = 0;

protected:
    ~MarkerVisitor() = default;
};

constexpr unsigned char kStartOfScan = 0xDA;
constexpr unsigned char kStartOfImage = 0xD8;
constexpr unsigned char kEndOfImage = 0xD9;

constexpr bool isRestartMarker(unsigned char code) {
    return code >= 0xD0 && code <= 0xD7;
}

// Begins a walk at offset: between segments, or in a scan's coded data.
void startMarkerWalk(MarkerWalk& walk, std::uint64_t offset, bool inScan);

// Walks the next size bytes of the file; false when the visitor ended the walk (the next bytes
// then need not be fed).
bool walkMarkers(MarkerWalk& walk, const unsigned char* data, std::size_t size,
                 MarkerVisitor& visitor);

// Walks input from offset, between segments or in a scan's coded data, to its end or until the
// visitor ends the walk.
void walkInput(const JpegInput& input, std::uint64_t offset, bool inScan, MarkerVisitor& visitor);

} // namespace tarnwell
