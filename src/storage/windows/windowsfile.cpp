#include "windowsfile.h"

#include <algorithm>
#include <climits>

namespace tarnwell::windows {

namespace {

// Below this length every file API takes a path as it is; CreateDirectoryW's limit is the
// lowest (MAX_PATH less room for an 8.3 file name).
constexpr std::size_t kClassicLimit = MAX_PATH - 12;

std::wstring utf16(std::string_view text) {
    // A NUL would end the name early at the API, so that another file would be meant.
    if (text.empty() || text.size() > INT_MAX || text.find('\0') != std::string_view::npos) {
        return {};
    }
    const int size = static_cast<int>(text.size());
    const int length =
        ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
    if (length <= 0) {
        return {};
    }
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), length);
    return wide;
}

std::wstring fullPath(const std::wstring& path) {
    std::wstring full(std::max<std::size_t>(path.size() + MAX_PATH, 512), L'\0');
    for (;;) {
        const DWORD length =
            ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (length == 0) {
            return {};
        }
        if (length < full.size()) {
            full.resize(length);
            return full;
        }
        full.resize(length); // the size asked for, with its terminating NUL
    }
}

} // namespace

std::wstring widePath(std::string_view path) {
    std::wstring wide = utf16(path);
    if (wide.empty() || wide.starts_with(L"\\\\?\\") || wide.starts_with(L"\\\\.\\")) {
        return wide;
    }
    const std::wstring full = fullPath(wide);
    if (full.size() < kClassicLimit) {
        return wide;
    }
    if (full.starts_with(L"\\\\")) {
        return L"\\\\?\\UNC\\" + full.substr(2);
    }
    return L"\\\\?\\" + full;
}

std::string utf8(std::wstring_view text) {
    if (text.empty() || text.size() > INT_MAX) {
        return {};
    }
    const int size = static_cast<int>(text.size());
    const int length =
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    if (length <= 0) {
        return {};
    }
    std::string narrow(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, narrow.data(), length, nullptr, nullptr);
    return narrow;
}

bool isSharingError(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

DWORD attributesOf(HANDLE file) {
    FILE_BASIC_INFO info{};
    return ::GetFileInformationByHandleEx(file, FileBasicInfo, &info, sizeof info)
               ? info.FileAttributes
               : INVALID_FILE_ATTRIBUTES;
}

Handle openForReading(const std::wstring& path) {
    // The type is checked before the open where the name tells it, so that a device is not
    // opened with its side effects, and again on the open handle.
    const DWORD attributes =
        path.empty() ? INVALID_FILE_ATTRIBUTES : ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return {};
    }
    if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return {};
    }
    Handle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (file.isOpen() && (::GetFileType(file.get()) != FILE_TYPE_DISK ||
                          (attributesOf(file.get()) & FILE_ATTRIBUTE_DIRECTORY) != 0)) {
        file.close();
        ::SetLastError(ERROR_ACCESS_DENIED);
    }
    return file;
}

bool readToEnd(HANDLE file, std::size_t sizeHint, std::string& contents) {
    if (sizeHint >= std::string().max_size()) {
        return false;
    }
    // Sized for the whole file plus the byte that lets the read reporting its end fit
    // without a regrowth; grows if the file does.
    std::string bytes(sizeHint + 1, '\0');
    std::size_t filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            bytes.resize(bytes.size() + std::size_t{64} * 1024);
        }
        const auto want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - filled, 1 << 30));
        DWORD got = 0;
        if (!::ReadFile(file, bytes.data() + filled, want, &got, nullptr)) {
            return false;
        }
        if (got == 0) {
            break;
        }
        filled += got;
    }
    bytes.resize(filled);
    contents = std::move(bytes);
    return true;
}

} // namespace tarnwell::windows
