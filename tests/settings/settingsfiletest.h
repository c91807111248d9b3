// Helpers of the settings-file tests: a private folder per test, byte-exact file access,
// and a forked child for identities and limits that must not leak into the test process.
#pragma once

#include "tarnwellerror.h"
#include "windowplacement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace settingstest {

namespace fs = std::filesystem;
using tarnwell::sIniFileName;

inline constexpr uid_t kNobody = 65534;
inline constexpr gid_t kNogroup = 65534;

inline std::string readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline void writeBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

template <class F> std::string errorOf(F&& operation) {
    try {
        operation();
    } catch (const tarnwell::Error& e) {
        return e.what();
    }
    return "no error";
}

// Runs check in a forked child, for identities and limits that must not leak into the
// test process, and returns what it reported ("" when it passed).
inline std::string inChild(const std::function<std::string()>& check) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return "pipe failed";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeFds[0]);
        std::string report;
        try {
            report = check();
        } catch (const std::exception& e) {
            report = std::string("unexpected exception: ") + e.what();
        }
        const bool sent = ::write(pipeFds[1], report.data(), report.size()) ==
                          static_cast<ssize_t>(report.size());
        ::_exit(sent ? 0 : 1);
    }
    ::close(pipeFds[1]);
    std::string report;
    char buffer[256];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        report.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "child did not finish: status " + std::to_string(status) + " " + report;
    return report;
}

// Points $XDG_STATE_HOME, where stores keep their journals, at the running user's own folder
// beside the test's: "<the test's state folder>/<user id>", made by the store when needed.
inline bool useOwnStateFolder() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state == nullptr)
        return false;
    const auto own = fs::path(state).parent_path() / std::to_string(::geteuid());
    return ::setenv("XDG_STATE_HOME", own.c_str(), 1) == 0;
}

// Becomes nobody, for good: only in a forked child (inChild).
inline bool becomeNobody() {
    return ::setgid(kNogroup) == 0 && ::setuid(kNobody) == 0 && useOwnStateFolder();
}

class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tarnwell-state-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        stateRoot = pattern;
        // Every user of a test makes its own state folder here, as in /tmp.
        fs::permissions(stateRoot, fs::perms(01777));
        ::setenv("XDG_STATE_HOME", (stateRoot / std::to_string(::geteuid())).c_str(), 1);
        pattern = (fs::temp_directory_path() / "tarnwell-settings-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        fs::permissions(dir, fs::perms(0755)); // children running as nobody must get in
        path = (dir / sIniFileName).string();
        ::umask(022);
    }
    void TearDown() override {
        fs::permissions(dir, fs::perms(0755));
        fs::remove_all(dir);
        fs::remove_all(stateRoot);
    }

    // Names in the directory, to show that no temporary file is left behind.
    std::vector<std::string> names() const {
        std::vector<std::string> result;
        for (const auto& e : fs::directory_iterator(dir))
            result.push_back(e.path().filename().string());
        std::sort(result.begin(), result.end());
        return result;
    }

    fs::path stateRoot;
    fs::path dir;
    std::string path;
};

// The same folder for tests of robustness beyond the file's rules (labelled "hardening").
class SettingsFileHardening : public SettingsFile {};

} // namespace settingstest
