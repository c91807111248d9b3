// What the Windows tests of the file access share: files read and written as another program
// would, the error a call throws, second processes, and a fresh folder for each test.
#pragma once

#include "regularfile.h"
#include "tarnwellerror.h"
#include "windowplacement.h"
#include "windowsfile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace tarnwell::test {

namespace fs = std::filesystem;
using tarnwell::ReadWindowPlacement;
using tarnwell::sIniFileName;
using tarnwell::WriteWindowPlacement;
using tarnwell::windows::Handle;

inline const std::string kBefore = "[WindowProperties]\r\nHeight=9\r\n";
inline const std::string kAfter =
    "[WindowProperties]\r\nHeight=1\r\nWidth=2\r\nTop=3\r\nLeft=4\r\n";

inline std::wstring wide(const std::string& utf8) {
    return tarnwell::windows::widePath(utf8);
}

inline std::string readBytes(const std::string& path) {
    const Handle file(::CreateFileW(wide(path).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, 0, nullptr));
    std::string bytes;
    if (!file.isOpen() || !tarnwell::windows::readToEnd(file.get(), 0, bytes)) {
        return "(unreadable)";
    }
    return bytes;
}

inline void writeBytes(const std::string& path, const std::string& bytes) {
    const Handle file(::CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    ASSERT_TRUE(file.isOpen() &&
                ::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                            nullptr) &&
                written == bytes.size())
        << path;
}

template <class F> std::string errorOf(F&& operation) {
    try {
        operation();
    } catch (const tarnwell::Error& e) {
        return e.what();
    }
    return "no error";
}

// std::filesystem speaks UTF-8 only through char8_t.
inline fs::path pathOf(const std::string& utf8) {
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string utf8Of(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

inline std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> result;
    for (const auto& entry : fs::directory_iterator(folder)) {
        result.push_back(utf8Of(entry.path().filename()));
    }
    std::sort(result.begin(), result.end());
    return result;
}

// Starts a process with the command line, its standard error going to the test's; the
// process's handle, closed when it did not start.
inline Handle startCommand(std::wstring commandLine) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, &process)) {
        return {};
    }
    ::CloseHandle(process.hThread);
    return Handle(process.hProcess);
}

inline Handle start(const std::string& program, const std::vector<std::string>& arguments) {
    std::wstring commandLine = L"\"" + tarnwell::windows::widePath(program) + L"\"";
    for (const std::string& argument : arguments) {
        commandLine += L" \"" + wide(argument) + L"\"";
    }
    return startCommand(std::move(commandLine));
}

// The exit code of the process once it has ended, or a negative value when it did not start.
inline int exitCodeOf(const Handle& process) {
    if (!process.isOpen()) {
        return -1;
    }
    ::WaitForSingleObject(process.get(), INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(process.get(), &code);
    return static_cast<int>(code);
}

// Runs program with arguments and returns its exit code.
inline int run(const std::string& program, const std::vector<std::string>& arguments) {
    return exitCodeOf(start(program, arguments));
}

// Removes a folder with everything in it, also below the classic path limit and with
// attributes that would stop a removal.
inline void removeTree(const std::wstring& folder) {
    const std::wstring prefix = folder.starts_with(L"\\\\?\\") ? folder : L"\\\\?\\" + folder;
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileW((prefix + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            if (name == L"." || name == L"..") {
                continue;
            }
            const std::wstring entry = prefix + L"\\" + name;
            ::SetFileAttributesW(entry.c_str(), FILE_ATTRIBUTE_NORMAL);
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

class WindowsFile : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        folder = fs::temp_directory_path() / (std::string("tarnwell-") + info->name() + "-" +
                                              std::to_string(::GetCurrentProcessId()));
        removeTree(folder.wstring());
        fs::create_directories(folder);
        dir = utf8Of(folder) + "\\";
        path = dir + sIniFileName;
    }
    void TearDown() override { removeTree(tarnwell::windows::widePath(utf8Of(folder))); }

    std::vector<std::string> names() const { return namesIn(folder); }

    fs::path folder;
    std::string dir; // UTF-8, ends with "\"
    std::string path;
};

// The second process of the test of a killed store in place (inplace_win_test.cpp).
int cutShortStore(const std::vector<std::string>& arguments);

} // namespace tarnwell::test
