#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace tarnwell {

// Counts the coded data of a JPEG file's scans, the bytes that can describe the picture's
// blocks: those between each scan header and the marker that ends the scan. Restart markers,
// the zero byte stuffed after a 0xFF and fill bytes before a marker are no data; nor is anything
// in another marker segment, between segments or after the end-of-image marker. Fed the bytes
// that follow the first scan header, in pieces of any size.
//
// A plain aggregate, so that it may live beside the decompressor that a longjmp leaves.
struct ScanDataCount {
    std::uint64_t bytes;      // coded data so far
    std::uint64_t skip;       // bytes of a marker segment still to pass over
    unsigned char state;      // where in the file the next byte falls (scandata.cpp)
    unsigned char lengthHigh; // first byte of a segment's length
    bool segmentIsScan;       // the segment being passed over is a scan header
};

static_assert(std::is_trivially_destructible_v<ScanDataCount>);

// Right after the first scan header: in its coded data, nothing counted yet.
void startScanDataCount(ScanDataCount& count);

// Counts the next size bytes of the file.
void countScanData(ScanDataCount& count, const unsigned char* data, std::size_t size);

// The end-of-image marker has been met: nothing that follows is data.
bool scanDataEnded(const ScanDataCount& count);

} // namespace tarnwell
