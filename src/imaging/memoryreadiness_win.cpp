#include "memoryreadiness.h"

#include <windows.h>

namespace tarnwell {

namespace {

// A process may lock no more than its minimum working set (a few hundred KiB unless it asks for
// more), so the pages are made ready a few at a time.
constexpr std::size_t kLockPiece = std::size_t{64} * 1024;

} // namespace

// Committed memory that was never written is made on its first touch, a zeroed page at a time.
// VirtualLock brings the pages into the working set as a touch would, without a write from
// user code, so the decoder's writes to the same pages never meet one of the helper's; the
// lock is let go of at once and the pages stay. Where the lock is refused the helper stops.
bool makeReady(unsigned char* data, std::size_t bytes) {
    for (std::size_t done = 0; done < bytes; done += kLockPiece) {
        const std::size_t length = bytes - done < kLockPiece ? bytes - done : kLockPiece;
        if (!::VirtualLock(data + done, length)) {
            return false;
        }
        ::VirtualUnlock(data + done, length);
    }
    return true;
}

} // namespace tarnwell
