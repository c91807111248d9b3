#include "memoryreadiness.h"

#include <cerrno>
#include <cstdint>

#include <sys/mman.h>
#include <unistd.h>

namespace tarnwell {

// MADV_POPULATE_WRITE (Linux 5.14 on) faults the pages in as a write would, huge pages included,
// and leaves pages already there as they are. Where the kernel does not know it, mlock does the
// same for private writable memory; the pages are let go of again at once, so no lock outlives
// the call, and a lock limit too small for a piece ends the helper. Neither writes from user
// code, so the decoder's writes to the same pages never meet one of the helper's.
bool makeReady(unsigned char* data, std::size_t bytes) {
    static const auto pageSize = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto first = reinterpret_cast<std::uintptr_t>(data) / pageSize * pageSize;
    const auto end =
        (reinterpret_cast<std::uintptr_t>(data) + bytes + pageSize - 1) / pageSize * pageSize;
    void* const begin = reinterpret_cast<void*>(first);
    const std::size_t length = end - first;
#ifdef MADV_POPULATE_WRITE
    if (::madvise(begin, length, MADV_POPULATE_WRITE) == 0) {
        return true;
    }
    if (errno != EINVAL) {
        return false;
    }
#endif
    if (::mlock(begin, length) != 0) {
        return false;
    }
    ::munlock(begin, length);
    return true;
}

} // namespace tarnwell
