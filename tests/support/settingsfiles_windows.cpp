// The settings-file tests' primitives on Windows: the wide-character file API with the
// program's own path conversion (long paths included), file attributes, share modes (the
// hold every load and store of the program takes) and temporary folders.
#include "settingsfiles.h"
#include "windowsfile.h"

#include <algorithm>

namespace settingstest {

using tarnwell::windows::Handle;
using tarnwell::windows::widePath;

namespace {

// Test paths go through the program's own widePath, so they reach the file API in the same form as
// the paths the program opens.
std::wstring wideOf(const fs::path& path) {
    return widePath(utf8Of(path));
}

void removeTree(const std::wstring& folder) {
    const std::wstring prefix = folder.starts_with(L"\\\\?\\") ? folder : L"\\\\?\\" + folder;
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileW((prefix + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            // Skipping these entries keeps the recursion from walking back into the folder itself
            // or its parent.
            if (name == L"." || name == L"..") {
                continue;
            }
            const std::wstring entry = prefix + L"\\" + name;
            ::SetFileAttributesW(entry.c_str(), FILE_ATTRIBUTE_NORMAL);
            // Attributes are cleared first, so read-only files and folders can be deleted.
            // Subfolders are emptied by recursion, because RemoveDirectoryW only removes an empty
            // folder. Every failure is ignored.
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                removeTree(entry);
            } else {
                ::DeleteFileW(entry.c_str());
            }
        } while (::FindNextFileW(search, &found));
        ::FindClose(search);
    }
    ::RemoveDirectoryW(prefix.c_str());
}

} // namespace

std::string readBytes(const fs::path& path) {
    // Sharing read, write and delete lets the file be read while a Holder or the program keeps it
    // open.
    const Handle file(::CreateFileW(wideOf(path).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, 0, nullptr));
    std::string bytes;
    // A failed open and a failed read both give "(unreadable)".
    if (!file.isOpen() || !tarnwell::windows::readToEnd(file.get(), 0, bytes)) {
        return "(unreadable)";
    }
    return bytes;
}

void writeBytes(const fs::path& path, const std::string& bytes) {
    // CREATE_ALWAYS truncates an existing file. Sharing nothing makes the write fail if another
    // holder has the file open.
    const Handle file(::CreateFileW(wideOf(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    // On failure the message names the path, and the test stops at this call.
    ASSERT_TRUE(file.isOpen() &&
                ::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                            nullptr) &&
                written == bytes.size())
        << utf8Of(path);
}

void setReadOnly(const fs::path& path, bool readOnly) {
    ::SetFileAttributesW(wideOf(path).c_str(),
                         readOnly ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL);
}

void removeFolder(const fs::path& folder) {
    removeTree(wideOf(folder));
}

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> result;
    for (const auto& entry : fs::directory_iterator(folder)) {
        result.push_back(utf8Of(entry.path().filename()));
    }
    std::sort(result.begin(), result.end());
    return result;
}

// A reader shares reading, as a load does; a writer shares nothing, as a store does.
Holder::Holder(const fs::path& path, Kind kind)
    : handle_(reinterpret_cast<std::intptr_t>(::CreateFileW(
          wideOf(path).c_str(), kind == reader ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE,
          kind == reader ? FILE_SHARE_READ : 0, nullptr, OPEN_EXISTING, 0, nullptr))) {}

bool Holder::holds() const {
    // handle_ keeps the HANDLE as an integer, and INVALID_HANDLE_VALUE is what CreateFileW returns
    // when it fails.
    return reinterpret_cast<HANDLE>(handle_) != INVALID_HANDLE_VALUE;
}

void Holder::release() {
    if (holds()) {
        ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
    }
    // Resetting the handle makes a later release, such as the one in the destructor, a no-op.
    handle_ = reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE);
}

void SettingsFolder::SetUp() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The test name and process id keep concurrent test processes out of each other's folders.
    dir = fs::temp_directory_path() /
          (std::string("tarnwell-") + info->name() + "-" + std::to_string(::GetCurrentProcessId()));
    // Whatever an earlier run left under the same name is cleared first.
    removeFolder(dir);
    fs::create_directories(dir);
    path = in(sIniFileName);
}

void SettingsFolder::TearDown() {
    // Only dir is removed, because this setup makes no separate state folder.
    removeFolder(dir);
}

} // namespace settingstest
