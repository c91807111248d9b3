#include "jpegfilesource.h"

#include <cstdio>

#include <io.h>

namespace tarnwell {

// The C runtime has no positional read: seek there, read, and seek back to where the file
// source reads next.
long long readFileAt(int descriptor, std::uint64_t offset, unsigned char* buffer,
                     std::size_t size) {
    const __int64 position = ::_telli64(descriptor);
    if (position < 0 || ::_lseeki64(descriptor, static_cast<__int64>(offset), SEEK_SET) < 0) {
        return -1;
    }
    const int got = ::_read(descriptor, buffer, static_cast<unsigned>(size));
    if (::_lseeki64(descriptor, position, SEEK_SET) < 0) {
        return -1;
    }
    return got;
}

} // namespace tarnwell
