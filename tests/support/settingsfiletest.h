// Helpers of the settings-file tests on POSIX, beside those both systems share: other users,
// and a forked child for identities and limits that must not leak into the test process.
#pragma once

#include "settingsfiles.h"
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

// A folder of its own for each test, and a state folder for each user of it.
class SettingsFile : public SettingsFolder {};

// The same folder for tests of robustness beyond the file's rules (labelled "hardening").
class SettingsFileHardening : public SettingsFile {};

} // namespace settingstest
