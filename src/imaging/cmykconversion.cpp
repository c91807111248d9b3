/*
 * Applies the ink rule of cmykconversion.h to one row, overwriting each quadruple with its pixel;
 * all four bytes are read before they are overwritten.
 */
#include "cmykconversion.h"

#include <cstdint>

namespace tarnwell {

void convertCmykRow(unsigned char* row, JDIMENSION width) {
    auto* pixel = reinterpret_cast<std::uint32_t*>(row);
    for (JDIMENSION x = 0; x < width; ++x, row += 4) {
        const unsigned c = row[0];
        const unsigned m = row[1];
        const unsigned y = row[2];
        const unsigned k = row[3];
        unsigned n = c < m ? c : m;
        n = y < n ? y : n;
        if (n + k > 255) {
            // For c=200, m=180, y=150, k=120, n=150 drops to 135, giving 65, 45, 15.
            n = 255 - k;
        }
        pixel[x] = 0xff000000u | (c - n) << 16 | (m - n) << 8 | (y - n);
    }
}

} // namespace tarnwell
