#pragma once

#include <QRect>

#include <cstdint>

namespace tarnwell {

// Where a stretched, proportional view draws a pw x ph picture inside its
// vw x vh area: from the top-left corner, full width unless that makes it too
// high, sizes rounded down. Empty for an empty picture.
constexpr QRect fitRect(int pw, int ph, int vw, int vh) {
    if (pw <= 0 || ph <= 0) {
        return {};
    }
    // 64-bit products: a large photograph times a large view overflows 32 bits.
    std::int64_t w = vw;
    std::int64_t h = std::int64_t{ph} * w / pw;
    if (h > vh) {
        h = vh;
        w = std::int64_t{pw} * h / ph;
    }
    return {0, 0, static_cast<int>(w), static_cast<int>(h)};
}

} // namespace tarnwell
