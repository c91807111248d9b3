#pragma once

#include <QImage>

#include <cstddef>

namespace tarnwell {

// Fresh, zeroed memory straight from the kernel, starting on a huge-page boundary, with
// transparent huge pages asked for where the system grants them: the first write then costs
// one page fault every 2 MiB instead of one every 4 KiB (on a virtual machine those faults
// cost several times the decoding itself). Elsewhere the pages are ordinary ones.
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

} // namespace tarnwell
