/*
 * Computes machineMemory from physical memory, lowered to what RLIMIT_AS leaves beyond the address
 * space already in use.
 */
#include "decodelimits.h"

#include <fstream>

#include <sys/resource.h>
#include <unistd.h>

namespace tarnwell {

std::uint64_t machineMemory() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    // An unknown page count or size leaves no physical bound.
    std::uint64_t available = pages > 0 && pageSize > 0 ? static_cast<std::uint64_t>(pages) *
                                                              static_cast<std::uint64_t>(pageSize)
                                                        : UINT64_MAX;
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        // The address space in use: the first field of /proc/self/statm, in pages.
        std::uint64_t usedPages = 0;
        // An unreadable file leaves usedPages 0, so the whole limit counts.
        std::ifstream("/proc/self/statm") >> usedPages;
        const std::uint64_t used = usedPages * static_cast<std::uint64_t>(pageSize);
        // A process already past its limit gets 0 rather than a wrapped value.
        const std::uint64_t left = limit.rlim_cur > used ? limit.rlim_cur - used : 0;
        available = left < available ? left : available;
    }
    return available;
}

} // namespace tarnwell
