#include "regularfile.h"

#include <cerrno>
#include <cstddef>

#include <fcntl.h>

namespace tarnwell {

// Opens path for reading when, and only when, it names a regular file. The type is
// checked before the open, so that a FIFO or device (also one reached through a
// symbolic link) is never opened with its side effects, and again on the open
// descriptor, which must be the very file that was checked in case the name changed
// in between. The open is non-blocking as a last guard; the flag is cleared again so
// that the reads that follow are ordinary blocking reads. Returns a closed descriptor
// on failure. status, when given, receives the open file's status.
FileDescriptor openRegularFile(const std::string& path, struct stat* status) {
    struct stat before {};
    if (::stat(path.c_str(), &before) != 0 || !S_ISREG(before.st_mode)) {
        return {};
    }
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat after {};
    if (!file.isOpen() || ::fstat(file.get(), &after) != 0 || !S_ISREG(after.st_mode) ||
        after.st_dev != before.st_dev || after.st_ino != before.st_ino) {
        return {};
    }
    const int flags = ::fcntl(file.get(), F_GETFL);
    if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return {};
    }
    if (status != nullptr) {
        *status = after;
    }
    return file;
}

// Reads a whole regular file into contents. False when it cannot be opened or read,
// or is something else (a folder, FIFO or device).
bool readRegularFile(const std::string& path, std::string& contents) {
    struct stat status {};
    const FileDescriptor file = openRegularFile(path, &status);
    if (!file.isOpen()) {
        return false;
    }
    // Sized for the whole file plus the byte that lets the read reporting its end
    // fit without a regrowth (which would copy everything); grows if the file does.
    std::string bytes(static_cast<std::size_t>(status.st_size) + 1, '\0');
    std::size_t filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            bytes.resize(bytes.size() + std::size_t{64} * 1024);
        }
        const ssize_t got = ::read(file.get(), bytes.data() + filled, bytes.size() - filled);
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

} // namespace tarnwell
