#pragma once

#include <QImage>

#include <cstddef>

namespace tarnwell {

// Fresh, zeroed memory straight from the kernel, starting on a huge-page boundary, with
// transparent huge pages asked for where the system grants them: the first write then costs
// one page fault every 2 MiB instead of one every 4 KiB. Elsewhere the pages are ordinary ones.
// The mapping calls live in this unit alone, so that another system's variant can replace it.
// Why fresh memory: bench/README.md, "Imaging".
struct FreshMemory {
    void* base = nullptr; // the whole mapping, for unmapFreshMemory
    std::size_t length = 0;
    unsigned char* data = nullptr; // null when there was no memory
};

FreshMemory mapFreshMemory(std::size_t bytes);
void unmapFreshMemory(const FreshMemory& memory);

// A width x height QImage::Format_RGB32 picture whose pixels are to be written once, row after
// row, by the decoder. A large picture lives in fresh memory as above; small ones use QImage's
// own. The pixels start out unset; a null image when there is no memory.
QImage newRgb32Image(int width, int height);

// Bytes a pixel of such a picture takes.
inline constexpr std::size_t kPixelBytes = 4;

} // namespace tarnwell
