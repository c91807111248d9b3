#pragma once

// What the Win32 file access shares: paths converted between the program's UTF-8 and the
// system's UTF-16, an owned handle, and opens that wait a bounded time for another process
// to let go of a file.
#include <chrono>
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

// How long an open waits for another process that holds the file without sharing it as
// asked: long enough for another copy of the program to finish a store of its settings,
// short enough that a file held open for good fails in a moment the user hardly notices.
inline constexpr std::chrono::milliseconds kSharingWait{2000};

// True for the errors that mean another process holds the file in a way that is bound to
// end: its share mode or a lock refuses us, or it is about to delete or replace the file.
bool isTransientSharingError(DWORD error);

// CreateFileW, tried again while it fails with a transient sharing error until deadline. On
// failure the handle is closed and GetLastError() tells why.
Handle openFile(const std::wstring& path, DWORD access, DWORD share, DWORD disposition, DWORD flags,
                std::chrono::steady_clock::time_point deadline);

// A short, growing pause between two tries of an operation that another process blocks.
class Backoff {
public:
    void pause();

private:
    DWORD milliseconds_ = 1;
};

// Opens path for reading when, and only when, it names a regular file (no folder, device or
// pipe), letting other processes read it but not write it while it is open. Waits until
// deadline for another process that holds the file without letting it be read.
Handle openForReading(const std::wstring& path, std::chrono::steady_clock::time_point deadline);

// Reads the rest of the open file into contents, sized by the file's length. False when a
// read fails.
bool readAll(HANDLE file, std::string& contents);

} // namespace tarnwell::windows
