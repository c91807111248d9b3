/*
 * Reads at an explicit offset with pread, so the descriptor's position is left alone, and retries
 * only when a signal interrupts the call.
 */
#include "jpegsource.h"

#include <cerrno>

#include <sys/types.h>
#include <unistd.h>

namespace tarnwell {

long long readFileAt(int descriptor, std::uint64_t offset, unsigned char* buffer,
                     std::size_t size) {
    ssize_t got = 0;
    do {
        got = ::pread(descriptor, buffer, size, static_cast<off_t>(offset));
    } while (got < 0 && errno == EINTR);
    return got;
}

} // namespace tarnwell
