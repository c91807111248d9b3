// What the Windows tests of the file access share, beside what the settings-file tests of
// both systems share (settingsfiles.h): wide paths, second processes, and a fresh folder for
// each test named for it.
#pragma once

#include "regularfile.h"
#include "settingsfiles.h"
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
using namespace settingstest;

inline const std::string kBefore = "[WindowProperties]\r\nHeight=9\r\n";
inline const std::string kAfter =
    "[WindowProperties]\r\nHeight=1\r\nWidth=2\r\nTop=3\r\nLeft=4\r\n";

inline std::wstring wide(const std::string& utf8) {
    return tarnwell::windows::widePath(utf8);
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

class WindowsFile : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        folder = fs::temp_directory_path() / (std::string("tarnwell-") + info->name() + "-" +
                                              std::to_string(::GetCurrentProcessId()));
        removeFolder(folder);
        fs::create_directories(folder);
        dir = utf8Of(folder) + "\\";
        path = dir + sIniFileName;
    }
    void TearDown() override { removeFolder(folder); }

    std::vector<std::string> names() const { return namesIn(folder); }

    fs::path folder;
    std::string dir; // UTF-8, ends with "\"
    std::string path;
};

// The second process of the test of a killed store in place (inplace_win_test.cpp).
int cutShortStore(const std::vector<std::string>& arguments);

} // namespace tarnwell::test
