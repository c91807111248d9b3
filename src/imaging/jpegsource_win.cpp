#include "jpegsource.h"

#include <io.h>
#include <windows.h>

namespace tarnwell {

// A read at an offset given with the call, on the file's own handle: the C runtime's descriptor
// position is neither used nor needed, so several threads may read the one file at once.
long long readFileAt(int descriptor, std::uint64_t offset, unsigned char* buffer,
                     std::size_t size) {
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor));
    if (handle == INVALID_HANDLE_VALUE) {
        return -1;
    }
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    const DWORD want = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    DWORD got = 0;
    if (!::ReadFile(handle, buffer, want, &got, &at)) {
        return ::GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    }
    return got;
}

} // namespace tarnwell
