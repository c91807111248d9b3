#include "decodelimits.h"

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
