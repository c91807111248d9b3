#include "pixelmemory.h"

#include <cstddef>
#include <cstdint>
#include <memory>

#include <sys/mman.h>

namespace tarnwell {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} * 1024 * 1024;

// Below this the kernel's huge pages gain nothing worth a mapping of its own.
constexpr std::size_t kOwnMappingFrom = std::size_t{4} * 1024 * 1024;

struct Mapping {
    void* base;
    std::size_t length;
};

// QImage's cleanup function: runs when the last picture sharing the pixels lets them go.
void unmap(void* info) {
    const std::unique_ptr<Mapping> mapping(static_cast<Mapping*>(info));
    ::munmap(mapping->base, mapping->length);
}

std::size_t roundUp(std::size_t value, std::size_t multiple) {
    return (value + multiple - 1) / multiple * multiple;
}

} // namespace

QImage newRgb32Image(int width, int height) {
    const auto stride = static_cast<std::size_t>(width) * 4;
    const std::size_t bytes = stride * static_cast<std::size_t>(height);
    if (width <= 0 || height <= 0 || bytes < kOwnMappingFrom) {
        return QImage(width, height, QImage::Format_RGB32);
    }
    // One huge page more than needed, so that the pixels can start on a huge-page boundary.
    const std::size_t hugeBytes = roundUp(bytes, kHugePage);
    auto mapping = std::make_unique<Mapping>(Mapping{nullptr, hugeBytes + kHugePage});
    mapping->base = ::mmap(nullptr, mapping->length, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping->base == MAP_FAILED) {
        return QImage(width, height, QImage::Format_RGB32);
    }
    const auto address = reinterpret_cast<std::uintptr_t>(mapping->base);
    auto* pixels = reinterpret_cast<uchar*>(roundUp(address, kHugePage));
    // Refused where huge pages are off; the pages are then ordinary ones, as QImage's would be.
    ::madvise(pixels, hugeBytes, MADV_HUGEPAGE);
    QImage image(pixels, width, height, static_cast<qsizetype>(stride), QImage::Format_RGB32, unmap,
                 mapping.get());
    if (image.isNull()) {
        unmap(mapping.release());
        return {};
    }
    mapping.release(); // now the image's
    return image;
}

} // namespace tarnwell
