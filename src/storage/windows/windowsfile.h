#pragma once

// What the Win32 file access shares: paths converted between the program's UTF-8 and the
// system's UTF-16, an owned handle, and the one-try open of a file for reading.
#include <string>
#include <string_view>
#include <utility>

#include <windows.h>

namespace tarnwell::windows {

// The path as the wide-character API wants it: UTF-16, and where it is longer than the
// classic limit, absolute with the "\\?\" prefix that lifts that limit. Empty when path is
// no valid UTF-8.
std::wstring widePath(std::string_view path);

// UTF-16 text back to the program's UTF-8.
std::string utf8(std::wstring_view text);

// Owns a Win32 file handle and closes it on every path.
class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() { close(); }
    Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            close();
            handle_ = std::exchange(other.handle_, INVALID_HANDLE_VALUE);
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    HANDLE get() const { return handle_; }
    bool isOpen() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }
    void close() {
        if (isOpen()) {
            ::CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE));
        }
    }

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// True for the errors that mean another process holds the file in a way that is bound to
// end: its share mode or a lock refuses us.
bool isSharingError(DWORD error);

// The attributes of an open file (FILE_ATTRIBUTE_*), or INVALID_FILE_ATTRIBUTES. Cheap, unlike
// GetFileInformationByHandle, which asks the volume as well.
DWORD attributesOf(HANDLE file);

// Opens path for reading when, and only when, it names a regular file (no folder, device or
// pipe), letting other processes read it but not write it while it is open. One try: on
// failure the handle is closed and GetLastError() tells why.
Handle openForReading(const std::wstring& path);

// Reads the rest of the open file into contents, sized first for sizeHint bytes (and the one
// that lets the read reporting its end fit). False when a read fails.
bool readToEnd(HANDLE file, std::size_t sizeHint, std::string& contents);

} // namespace tarnwell::windows
