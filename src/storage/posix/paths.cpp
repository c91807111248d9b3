// Paths and the executable's own path on POSIX systems.
#include "fileaccess.h"

#include "io.h"
#include "tarnwellerror.h"

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace tarnwell {

namespace {

bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

// Keeps everything up to and including the last slash. "a/b/c" gives "a/b/", "/x" gives "/", and a
// bare name gives "", which callers read as the current folder.
std::string directoryPart(std::string_view path) {
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? std::string_view()
                                                       : path.substr(0, slash + 1));
}

std::string executablePath() {
    std::string path = posix::readSymlink("/proc/self/exe");
    if (path.empty()) {
        throw Error::executablePathUnknown();
    }
    return path;
}

void ensureDirectory(const std::string& directory) {
    if (directory.empty() || isDirectory(directory)) {
        return;
    }
    // Creates each prefix that ends before a slash. The search starts at 1 so that a leading slash
    // yields no empty prefix: "/a/b/" makes "/a", then "/a/b".
    for (auto pos = directory.find('/', 1); pos != std::string::npos;
         pos = directory.find('/', pos + 1)) {
        const std::string prefix = directory.substr(0, pos);
        // A folder that is already there is fine.
        if (::mkdir(prefix.c_str(), 0777) != 0 && !(errno == EEXIST && isDirectory(prefix))) {
            throw Error::createDirectory(directory);
        }
    }
}

} // namespace tarnwell
