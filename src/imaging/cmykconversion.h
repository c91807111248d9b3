#pragma once

#include <cstdio> // jpeglib.h needs FILE and size_t declared first

#include <jpeglib.h>

namespace tarnwell {

// The rule for four-component pictures: from c, m, y and k, n = min(c, m, y), lowered to
// 255 - k where n + k would pass 255; the pixel is then red c - n, green m - n, blue y - n.
// Turns one row of width c, m, y, k byte quadruples into opaque 0xffRRGGBB pixels in place.
void convertCmykRow(unsigned char* row, JDIMENSION width);

} // namespace tarnwell
