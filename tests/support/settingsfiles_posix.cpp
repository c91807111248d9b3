// The settings-file tests' primitives on Linux: plain file streams, the mode bits, flock (the
// lock every load and store of the program takes) and temporary folders.
#include "settingsfiles.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace settingstest {

std::string readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "(unreadable)";
    return {std::istreambuf_iterator<char>(in), {}};
}

void writeBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

void setReadOnly(const fs::path& path, bool readOnly) {
    fs::permissions(path, readOnly ? fs::perms(0444) : fs::perms(0644));
}

void removeFolder(const fs::path& folder) {
    std::error_code ignored;
    fs::permissions(folder, fs::perms(0755), ignored);
    fs::remove_all(folder, ignored);
}

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> result;
    for (const auto& entry : fs::directory_iterator(folder))
        result.push_back(entry.path().filename().string());
    std::sort(result.begin(), result.end());
    return result;
}

Holder::Holder(const fs::path& path, Kind kind)
    : handle_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (handle_ >= 0 && ::flock(static_cast<int>(handle_), kind == reader ? LOCK_SH : LOCK_EX) != 0)
        release();
}

bool Holder::holds() const {
    return handle_ >= 0;
}

void Holder::release() {
    if (handle_ >= 0)
        ::close(static_cast<int>(handle_));
    handle_ = -1;
}

void SettingsFolder::SetUp() {
    std::string pattern = (fs::temp_directory_path() / "tarnwell-state-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    stateRoot = pattern;
    // Every user of a test makes its own state folder here, as in /tmp.
    fs::permissions(stateRoot, fs::perms(01777));
    ::setenv("XDG_STATE_HOME", (stateRoot / std::to_string(::geteuid())).c_str(), 1);
    pattern = (fs::temp_directory_path() / "tarnwell-settings-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    fs::permissions(dir, fs::perms(0755)); // children running as another user must get in
    path = (dir / sIniFileName).string();
    ::umask(022);
}

void SettingsFolder::TearDown() {
    removeFolder(dir);
    removeFolder(stateRoot);
}

} // namespace settingstest
