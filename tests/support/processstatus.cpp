/*
 * Runs a check in a forked child under limits on address space, time and growth of resident
 * memory, and turns the way it ended into a message, empty for success. Memory figures come from
 * /proc/self/status in kB, and writing 5 to clear_refs resets the peak (VmHWM) before the check
 * runs. Address-sanitizer builds skip the address-space limit, since the sanitizer reserves large
 * virtual ranges.
 */
#include "processstatus.h"

#include <exception>
#include <fstream>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace processstatus {

long statusKiB(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // Parses the number after "Field:", for example 1234 from "VmRSS:     1234 kB"; -1 when
        // the field is absent.
        if (line.rfind(field + ":", 0) == 0) {
            return std::stol(line.substr(field.size() + 1));
        }
    }
    return -1;
}

void resetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

bool sanitized() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

std::string inBoundedChild(const std::function<bool()>& check, long limitMiB, unsigned seconds) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        resetPeak();
        const long before = statusKiB("VmRSS");
        if (!sanitized()) {
            // The limit is headroom over what is mapped at fork: VmSize 100000 kB and 64 MiB give
            // (100000 + 65536) * 1024 bytes.
            const rlim_t bytes = static_cast<rlim_t>(statusKiB("VmSize") + limitMiB * 1024) * 1024;
            const rlimit limit{bytes, bytes};
            ::setrlimit(RLIMIT_AS, &limit);
        }
        ::alarm(seconds);
        int code = 0;
        try {
            code = check() ? 0 : 1;
        } catch (const std::exception&) {
            code = 2;
        }
        // Checked only after a correct result: the peak since the reset, measured against the
        // resident size before the check.
        if (code == 0 && statusKiB("VmHWM") - before > limitMiB * 1024) {
            code = 3;
        }
        ::_exit(code);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) {
        return "child ended by signal " + std::to_string(WTERMSIG(status));
    }
    switch (WEXITSTATUS(status)) {
    case 0:
        return {};
    case 1:
        return "wrong result";
    case 2:
        return "unexpected exception (out of memory?)";
    case 3:
        return "resident peak grew by more than " + std::to_string(limitMiB) + " MiB";
    default:
        return "exit status " + std::to_string(WEXITSTATUS(status));
    }
}

} // namespace processstatus
