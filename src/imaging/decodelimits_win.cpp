#include "decodelimits.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace tarnwell {

// The lesser of the machine's physical memory and the address space the process has left
// (the latter matters only for a 32-bit process; a 64-bit one has terabytes).
std::uint64_t machineMemory() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!::GlobalMemoryStatusEx(&status)) {
        return UINT64_MAX;
    }
    const std::uint64_t physical = status.ullTotalPhys;
    const std::uint64_t addressSpace = status.ullAvailVirtual;
    return physical < addressSpace ? physical : addressSpace;
}

} // namespace tarnwell
