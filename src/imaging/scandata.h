#pragma once

#include "jpegsource.h"

#include <cstdint>

namespace tarnwell {

// The coded data of a JPEG file's scans, the bytes that can describe the picture's blocks: those
// between each scan header and the marker that ends the scan (jpegmarkers.h). Restart markers,
// the zero byte stuffed after a 0xFF and fill bytes before a marker are no data; nor is anything
// in another marker segment, between segments or after the end-of-image marker. Counted from
// offset, where the first scan's coded data begins, until at least `enough` bytes are found or
// the input ends.
std::uint64_t countScanData(const JpegInput& input, std::uint64_t offset, std::uint64_t enough);

} // namespace tarnwell
