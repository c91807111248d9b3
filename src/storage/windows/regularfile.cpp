#include "regularfile.h"

#include "windowsfile.h"

#include <fcntl.h>
#include <io.h>

namespace tarnwell {

// A file larger than 2 GiB must not show a cut size: the build selects the C runtime's
// 64-bit file status.
static_assert(sizeof(std::declval<struct stat>().st_size) >= 8);

FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0) {
        ::_close(fd_);
    }
}

// The file is opened through the wide-character API, so that any Unicode name works,
// sharing it for reading only; the C runtime then takes the handle over as a descriptor.
FileDescriptor openRegularFile(const std::string& path, struct stat* status) {
    windows::Handle file = windows::openForReading(windows::widePath(path));
    if (!file.isOpen()) {
        return {};
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(file.get()), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        return {};
    }
    file.release();
    FileDescriptor descriptor(fd);
    if (status != nullptr && ::fstat(fd, status) != 0) {
        return {};
    }
    return descriptor;
}

bool readRegularFile(const std::string& path, std::string& contents) {
    const windows::Handle file = windows::openForReading(windows::widePath(path));
    LARGE_INTEGER size{};
    return file.isOpen() && ::GetFileSizeEx(file.get(), &size) && size.QuadPart >= 0 &&
           static_cast<unsigned long long>(size.QuadPart) < std::string().max_size() &&
           windows::readToEnd(file.get(), static_cast<std::size_t>(size.QuadPart), contents);
}

} // namespace tarnwell
