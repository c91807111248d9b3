#pragma once

// The large photographs the imaging benchmarks load: the sample photograph scaled up to
// 6000 x 4000 with a little sensor-like noise, written once to /tmp as baseline and
// progressive JPEG files. Nothing this size lives in the repository.

#include <string>

namespace benchpictures {

inline constexpr int kWidth = 6000;
inline constexpr int kHeight = 4000;

// Path of the generated file; made on first use.
std::string largeJpegPath(bool progressive);

} // namespace benchpictures
