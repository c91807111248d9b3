// Paths, the executable's path and the load; the store is in store_posix.cpp.
#include "fileaccess.h"

#include "journal.h"
#include "io.h"
#include "regularfile.h"
#include "tarnwellerror.h"

#include <cerrno>

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwell {

namespace {

using namespace posix;

// How often a load starts again when another program keeps replacing the file under it.
constexpr int kAttempts = 8;

bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

enum class Found { absent, file, changed };

// Opens the file at path and takes the shared lock that keeps stores out while it is
// read, undoing first a store of it that was cut short.
Found openForLoad(const std::string& path, FileDescriptor& file, struct stat& opened) {
    struct stat named {};
    if (::stat(path.c_str(), &named) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return Found::absent;
        }
        throw Error::openFile(path);
    }
    if (S_ISDIR(named.st_mode)) {
        return Found::absent;
    }
    file = openRegularFile(path, &opened);
    struct stat now {};
    if (!file.isOpen()) {
        // Removed or replaced between the look and the open: look again.
        if (::stat(path.c_str(), &now) != 0 || !sameLiveFile(now, named)) {
            return Found::changed;
        }
        throw Error::openFile(path);
    }
    if (!lockWithin(file.get(), LOCK_SH)) {
        throw Error::openFile(path);
    }
    if (::stat(path.c_str(), &now) != 0 || !sameLiveFile(now, opened)) {
        return Found::changed;
    }
    if (journalPending(opened)) {
        if (!lockWithin(file.get(), LOCK_EX)) {
            throw Error::openFile(path);
        }
        if (::stat(path.c_str(), &now) != 0 || !sameLiveFile(now, opened)) {
            return Found::changed;
        }
        if (recoverFromJournal(file.get(), opened) == Recovery::failed ||
            ::fstat(file.get(), &opened) != 0) {
            throw Error::openFile(path);
        }
    }
    return Found::file;
}

} // namespace

std::string directoryPart(std::string_view path) {
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? std::string_view()
                                                       : path.substr(0, slash + 1));
}

std::string executablePath() {
    std::string path = readSymlink("/proc/self/exe");
    if (path.empty()) {
        throw Error::executablePathUnknown();
    }
    return path;
}

std::optional<std::string> readFileIfPresent(const std::string& path) {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        FileDescriptor file;
        struct stat opened {};
        switch (openForLoad(path, file, opened)) {
        case Found::absent:
            return std::nullopt;
        case Found::changed:
            continue;
        case Found::file:
            break;
        }
        std::string bytes;
        if (!readToEnd(file.get(), static_cast<std::size_t>(opened.st_size), bytes)) {
            throw Error::openFile(path);
        }
        return bytes;
    }
    throw Error::openFile(path);
}

void ensureDirectory(const std::string& directory) {
    if (directory.empty() || isDirectory(directory)) {
        return;
    }
    for (auto pos = directory.find('/', 1); pos != std::string::npos;
         pos = directory.find('/', pos + 1)) {
        const std::string prefix = directory.substr(0, pos);
        if (::mkdir(prefix.c_str(), 0777) != 0 && !(errno == EEXIST && isDirectory(prefix))) {
            throw Error::createDirectory(directory);
        }
    }
}

} // namespace tarnwell
