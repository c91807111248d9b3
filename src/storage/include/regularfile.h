#pragma once

#include <string>
#include <utility>

#include <sys/stat.h>

namespace tarnwell {

// Owns an open file descriptor (the C runtime's on Windows) and closes it on every path.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor();
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            FileDescriptor old(std::exchange(fd_, std::exchange(other.fd_, -1)));
        }
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd_; }
    bool isOpen() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_ = -1;
};

// Opens path for reading when, and only when, it names a regular file: a FIFO or device
// (also one reached through a symbolic link) is never opened, and the open descriptor is
// the very file whose type was checked, even when the name changes in between. Reads on
// the descriptor block as usual. Returns a closed descriptor on failure. status, when
// given, receives the open file's status.
FileDescriptor openRegularFile(const std::string& path, struct stat* status = nullptr);

// Reads a whole regular file into contents. False when it cannot be opened or read, or is
// something else (a folder, FIFO or device).
bool readRegularFile(const std::string& path, std::string& contents);

} // namespace tarnwell
