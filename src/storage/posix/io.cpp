/*
 * Wraps POSIX reads, writes, link reads and the file-size limit in loops that retry a call
 * interrupted by a signal (EINTR) and keep going after short transfers. Callers therefore see a
 * whole transfer, an end of file, or a failure.
 */
#include "io.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <iterator>
#include <thread>

#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwell::posix {

bool writeAll(int fd, std::string_view bytes, off_t offset) {
    while (!bytes.empty()) {
        const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), offset);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A zero-byte write makes no progress, so it counts as a failure instead of looping
        // forever.
        if (n <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
        offset += n;
    }
    return true;
}

ssize_t readAt(int fd, char* buffer, std::size_t size, off_t offset) {
    std::size_t filled = 0;
    while (filled < size) {
        const ssize_t n = ::pread(fd, buffer + filled, size - filled, offset + off_t(filled));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return -1;
        }
        // At end of file the returned count can be below size, so callers compare it with what
        // they asked for.
        if (n == 0) {
            break;
        }
        filled += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(filled);
}

bool readToEnd(int fd, std::size_t sizeHint, std::string& contents) {
    // Sized for the whole file plus the byte that lets the read reporting its end fit
    // without a regrowth (which would copy everything); grows if the file does.
    std::string bytes(sizeHint + 1, '\0');
    std::size_t filled = 0;
    for (;;) {
        // When the buffer is full, 64 KiB more is added, so a file larger than sizeHint is still
        // read whole.
        if (filled == bytes.size()) {
            bytes.resize(bytes.size() + std::size_t{64} * 1024);
        }
        const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return false;
        }
        if (got == 0) {
            break;
        }
        filled += static_cast<std::size_t>(got);
    }
    bytes.resize(filled);
    contents = std::move(bytes);
    return true;
}

std::string readSymlink(const std::string& path) {
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
        if (n < 0) {
            return {};
        }
        // A result that fills the buffer may have been cut short, so only a shorter one is taken.
        // Otherwise the buffer doubles and the link is read again.
        if (static_cast<std::size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(n));
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

bool fitsFileSizeLimit(std::size_t size) {
    // A failed getrlimit or an unlimited limit lets every size through.
    rlimit limit{};
    return ::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
           size <= limit.rlim_cur;
}

} // namespace tarnwell::posix
