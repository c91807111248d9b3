#include "pixelmemory.h"

#include <windows.h>

namespace tarnwell {

// Windows gives fresh memory zeroed from VirtualAlloc. Its large pages need a privilege
// that users do not hold, so the pages are ordinary ones, and a picture gains nothing from a
// mapping of its own: QImage's allocation serves every size.
FreshMemory mapFreshMemory(std::size_t bytes) {
    FreshMemory memory;
    memory.base =
        ::VirtualAlloc(nullptr, bytes == 0 ? 1 : bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (memory.base == nullptr) {
        return {};
    }
    memory.length = bytes;
    memory.data = static_cast<unsigned char*>(memory.base);
    return memory;
}

void unmapFreshMemory(const FreshMemory& memory) {
    if (memory.data != nullptr) {
        ::VirtualFree(memory.base, 0, MEM_RELEASE);
    }
}

QImage newRgb32Image(int width, int height) {
    return QImage(width, height, QImage::Format_RGB32);
}

} // namespace tarnwell
