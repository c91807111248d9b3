// What every test of the settings file shares, on Linux and on Windows: files read and
// written byte for byte as another program would, the message a call fails with, another
// program's hold on the file, and a fresh folder for each test. Each system supplies the
// few primitives below (settingsfiles_posix.cpp, settingsfiles_windows.cpp).
#pragma once

#include "tarnwellerror.h"
#include "windowplacement.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace settingstest {

namespace fs = std::filesystem;
using tarnwell::sIniFileName;

#ifdef _WIN32
inline constexpr char kSeparator = '\\';
#else
inline constexpr char kSeparator = '/';
#endif

// The message the operation fails with, or "no error".
template <class F> std::string errorOf(F&& operation) {
    try {
        operation();
    } catch (const tarnwell::Error& e) {
        return e.what();
    }
    return "no error";
}

// Paths as the program takes them, in UTF-8; std::filesystem reads UTF-8 only as char8_t.
inline fs::path pathOf(const std::string& utf8) {
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string utf8Of(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// The bytes of a file, or "(unreadable)"; reading shares the file with every other holder.
std::string readBytes(const fs::path& path);
inline std::string readBytes(const std::string& utf8) {
    return readBytes(pathOf(utf8));
}

// Replaces the file's bytes, as an editor that truncates and writes would.
void writeBytes(const fs::path& path, const std::string& bytes);
inline void writeBytes(const std::string& utf8, const std::string& bytes) {
    writeBytes(pathOf(utf8), bytes);
}

// Makes the file read-only for its user (and for root: the store honours the mode bits), or
// writable again.
void setReadOnly(const fs::path& path, bool readOnly);

// Removes a folder with all it holds, read-only files and paths of any length included.
void removeFolder(const fs::path& folder);

// The names in a folder, sorted: what a store leaves beside the settings file.
std::vector<std::string> namesIn(const fs::path& folder);

// Another program's hold on the file, as the program itself takes one: a reader as a load
// does, which lets others read, or a writer as a store does.
class Holder {
public:
    enum Kind { reader, writer };
    Holder(const fs::path& path, Kind kind);
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    ~Holder() { release(); }
    bool holds() const;
    void release();

private:
    std::intptr_t handle_;
};

// A folder of its own for each test, removed after it with all it holds, and a user state
// folder of its own inside it where the system keeps one in the environment.
class SettingsFolder : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The UTF-8 path of name in the test's folder.
    std::string in(const std::string& name) const { return utf8Of(dir) + kSeparator + name; }
    std::vector<std::string> names() const { return namesIn(dir); }

    fs::path stateRoot; // where each user of a test gets a state folder of its own
    fs::path dir;
    std::string path; // the settings file in dir
};

} // namespace settingstest
