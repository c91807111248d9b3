// Paths, the executable's own path and the folders made for the settings file on Windows.
#include "fileaccess.h"

#include "tarnwellerror.h"
#include "windowsfile.h"

namespace tarnwell {

using windows::widePath;

namespace {

// A missing path and an empty one both count as not a folder: the empty path is never passed to
// the system.
bool isDirectory(const std::wstring& path) {
    const DWORD attributes =
        path.empty() ? INVALID_FILE_ATTRIBUTES : ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The folder without its closing separators, but a root ("C:\", "\\") keeps its own.
std::string_view withoutClosingSeparator(std::string_view directory) {
    // Stops before the separator that follows a drive colon or another separator: "D:\dir\\"
    // becomes "D:\dir", while "C:\" and "\\" stay whole.
    while (directory.size() > 1 && (directory.back() == '\\' || directory.back() == '/')) {
        const char before = directory[directory.size() - 2];
        if (before == ':' || before == '\\' || before == '/') {
            break;
        }
        directory.remove_suffix(1);
    }
    return directory;
}

bool createDirectories(std::string_view directory) {
    directory = withoutClosingSeparator(directory);
    const std::wstring wide = widePath(directory);
    if (wide.empty()) {
        return false;
    }
    if (isDirectory(wide)) {
        return true;
    }
    // When the path has no separator, find_last_of gives npos, and npos + 1 wraps to 0, so the
    // parent is empty and nothing above is made.
    const std::string_view parent =
        withoutClosingSeparator(directory.substr(0, directory.find_last_of("\\/:") + 1));
    // The size check ends the recursion at a root: for "C:\" the parent is again "C:\".
    if (!parent.empty() && parent.size() < directory.size() && !createDirectories(parent)) {
        return false;
    }
    // Another creator may have made the folder meanwhile; a file of that name still fails.
    return ::CreateDirectoryW(wide.c_str(), nullptr) ||
           (::GetLastError() == ERROR_ALREADY_EXISTS && isDirectory(wide));
}

} // namespace

// The separator is kept: "C:\a\b.txt" gives "C:\a\"; a bare name gives "".
std::string directoryPart(std::string_view path) {
    const auto end = path.find_last_of("\\/:");
    return std::string(end == std::string_view::npos ? std::string_view()
                                                     : path.substr(0, end + 1));
}

std::string executablePath() {
    // Grows until the whole path fits, so that a path beyond the classic limit is kept whole.
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            throw Error::executablePathUnknown();
        }
        if (length < buffer.size()) {
            buffer.resize(length);
            return windows::utf8(buffer);
        }
        // A truncated path fills the whole buffer; doubling from MAX_PATH stops once the buffer is
        // past 65536 characters.
        if (buffer.size() > 0x10000) {
            throw Error::executablePathUnknown();
        }
        buffer.resize(buffer.size() * 2);
    }
}

void ensureDirectory(const std::string& directory) {
    if (!directory.empty() && !createDirectories(directory)) {
        throw Error::createDirectory(directory);
    }
}

} // namespace tarnwell
