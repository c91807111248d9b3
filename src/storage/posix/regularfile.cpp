#include "regularfile.h"

#include "io.h"

#include <fcntl.h>
#include <unistd.h>

namespace tarnwell {

FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

// The type is checked before the open, so that a FIFO or device is never opened with its
// side effects, and again on the open descriptor, which must be the file that was checked.
// The open is non-blocking as a last guard; the flag is cleared again afterwards.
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

bool readRegularFile(const std::string& path, std::string& contents) {
    struct stat status {};
    const FileDescriptor file = openRegularFile(path, &status);
    return file.isOpen() &&
           posix::readToEnd(file.get(), static_cast<std::size_t>(status.st_size), contents);
}

} // namespace tarnwell
