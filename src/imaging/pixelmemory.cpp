#include "pixelmemory.h"

#include <cstdint>
#include <memory>

#include <sys/mman.h>

namespace tarnwell {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} * 1024 * 1024;

// Below this the kernel's huge pages gain nothing worth a mapping of its own.
constexpr std::size_t kOwnMappingFrom = std::size_t{4} * 1024 * 1024;

std::size_t roundUp(std::size_t value, std::size_t multiple) {
    return (value + multiple - 1) / multiple * multiple;
}

// QImage's cleanup function: runs when the last picture sharing the pixels lets them go.
void releasePixels(void* info) {
    const std::unique_ptr<FreshMemory> memory(static_cast<FreshMemory*>(info));
    unmapFreshMemory(*memory);
}

} // namespace

FreshMemory mapFreshMemory(std::size_t bytes) {
    // One huge page more than needed, so that the data can start on a huge-page boundary.
    const std::size_t hugeBytes = roundUp(bytes, kHugePage);
    FreshMemory memory;
    memory.length = hugeBytes + kHugePage;
    memory.base =
        ::mmap(nullptr, memory.length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory.base == MAP_FAILED) {
        return {};
    }
    const auto address = reinterpret_cast<std::uintptr_t>(memory.base);
    memory.data =
        static_cast<unsigned char*>(memory.base) + (roundUp(address, kHugePage) - address);
    // Refused where huge pages are off; the pages are then ordinary ones.
    ::madvise(memory.data, hugeBytes, MADV_HUGEPAGE);
    return memory;
}

void unmapFreshMemory(const FreshMemory& memory) {
    if (memory.data != nullptr) {
        ::munmap(memory.base, memory.length);
    }
}

QImage newRgb32Image(int width, int height) {
    const auto stride = static_cast<std::size_t>(width) * 4;
    const std::size_t bytes = stride * static_cast<std::size_t>(height);
    if (width <= 0 || height <= 0 || bytes < kOwnMappingFrom) {
        return QImage(width, height, QImage::Format_RGB32);
    }
    auto memory = std::make_unique<FreshMemory>(mapFreshMemory(bytes));
    if (memory->data == nullptr) {
        return QImage(width, height, QImage::Format_RGB32);
    }
    // The image owns the memory from here on, unless it could not be made.
    FreshMemory* pixels = memory.release();
    QImage image(pixels->data, width, height, static_cast<qsizetype>(stride), QImage::Format_RGB32,
                 releasePixels, pixels);
    if (image.isNull()) {
        releasePixels(pixels);
    }
    return image;
}

} // namespace tarnwell
