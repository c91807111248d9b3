#pragma once

// The large photographs the imaging benchmarks load: the sample photograph scaled up with a
// little sensor-like noise, written once to /tmp as JPEG files of the size and layout asked
// for. Nothing this size lives in the repository.

#include <cstdio> // jpeglib.h needs FILE and size_t declared first
#include <string>
#include <vector>

#include <jpeglib.h>

namespace benchpictures {

// 24 megapixels, the size of a common camera's photograph.
inline constexpr int kWidth = 6000;
inline constexpr int kHeight = 4000;

// 200 megapixels, the size of a phone's largest photograph.
inline constexpr int kLargeWidth = 16320;
inline constexpr int kLargeHeight = 12240;

enum class Layout { Yuv420, Yuv422, Yuv444, Grey, Cmyk };

const char* layoutName(Layout layout);

// Path of the generated file; made on first use.
std::string jpegPath(int width, int height, Layout layout, bool progressive);

// The baseline 4:2:0 photograph of that size with a restart marker every `rows` rows of MCUs.
std::string restartJpegPath(int width, int height, unsigned rows);

// The decode with nothing around it, on one thread, from bytes in memory into rows of stride
// bytes, with the program's settings (accurate integer inverse DCT, smooth upsampling).
void bareDecode(const std::vector<unsigned char>& data, unsigned char* pixels, std::size_t stride,
                J_COLOR_SPACE space);

// The floor for a program that holds its picture: bareDecode into fresh memory of the picture's
// size (width x height at pixelBytes a pixel: 4 for BGRA, 3 for RGB) with huge pages, mapped
// and returned. False when the memory could not be had.
bool bareDecodeIntoFreshMemory(const std::vector<unsigned char>& data, int width, int height,
                               std::size_t pixelBytes);

// The 24-megapixel 4:2:0 photograph.
inline std::string largeJpegPath(bool progressive) {
    return jpegPath(kWidth, kHeight, Layout::Yuv420, progressive);
}

} // namespace benchpictures
