#include "temporaryfile.h"

#include "io.h"

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <random>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tarnwell::posix {

namespace {

constexpr std::string_view kTemporarySuffix = ".tmp";

std::string temporaryPrefix(std::string_view base) {
    std::string prefix(1, '.');
    prefix.append(base.substr(0, 200)).push_back('.');
    return prefix;
}

std::string temporaryName(std::string_view base, ino_t inode) {
    return temporaryPrefix(base) + hex(inode) + std::string(kTemporarySuffix);
}

// The inode number a temporary name of ours carries.
std::optional<ino_t> inodeInName(std::string_view name, std::string_view base) {
    const std::string prefix = temporaryPrefix(base);
    if (name.size() <= prefix.size() + kTemporarySuffix.size() || !name.starts_with(prefix) ||
        !name.ends_with(kTemporarySuffix)) {
        return std::nullopt;
    }
    const auto digits =
        name.substr(prefix.size(), name.size() - prefix.size() - kTemporarySuffix.size());
    std::uint64_t inode = 0;
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), inode, 16);
    if (error != std::errc() || end != digits.data() + digits.size() ||
        temporaryName(base, inode) != name) {
        return std::nullopt;
    }
    return inode;
}

// A store holds an exclusive lock on its temporary file from before the file has a name
// until it is renamed away, so a temporary file of ours that nobody has locked was left
// by a store that was killed.
void removeIfStale(int folder, const std::string& name, ino_t inode) {
    struct stat named {};
    if (::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(named.st_mode) || named.st_ino != inode || named.st_nlink != 1) {
        return;
    }
    const FileDescriptor file(
        ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat opened {};
    if (!file.isOpen() || ::flock(file.get(), LOCK_EX | LOCK_NB) != 0 ||
        ::fstat(file.get(), &opened) != 0 || opened.st_ino != inode ||
        opened.st_dev != named.st_dev) {
        return;
    }
    ::unlinkat(folder, name.c_str(), 0);
}

} // namespace

void removeStaleTemporaries(int folder, std::string_view base) {
    const int listing = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    DIR* directory = listing < 0 ? nullptr : ::fdopendir(listing);
    if (directory == nullptr) {
        if (listing >= 0) {
            ::close(listing);
        }
        return;
    }
    std::vector<std::pair<std::string, ino_t>> ours;
    while (const dirent* entry = ::readdir(directory)) {
        if (const auto inode = inodeInName(entry->d_name, base)) {
            ours.emplace_back(entry->d_name, *inode);
        }
    }
    ::closedir(directory);
    for (const auto& [name, inode] : ours) {
        removeIfStale(folder, name, inode);
    }
}

TemporaryFile::TemporaryFile(int folder, std::string base)
    : folder_(folder), base_(std::move(base)) {
    // 0666 less the umask: what creating the file directly would give.
    file_ = FileDescriptor(::openat(folder_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
    if (file_.isOpen()) {
        if (::flock(file_.get(), LOCK_EX | LOCK_NB) != 0) {
            file_ = FileDescriptor();
        }
    } else if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
        createNamed();
    }
}

TemporaryFile::~TemporaryFile() {
    if (!name_.empty()) {
        ::unlinkat(folder_, name_.c_str(), 0);
    }
}

bool TemporaryFile::takeAttributes(const struct stat& old) const {
    struct stat now {};
    return ::fchown(fd(), old.st_uid, old.st_gid) == 0 &&
           ::fchmod(fd(), old.st_mode & 07777) == 0 && ::fstat(fd(), &now) == 0 &&
           now.st_uid == old.st_uid && now.st_gid == old.st_gid &&
           (now.st_mode & 07777) == (old.st_mode & 07777);
}

TemporaryFile::Renamed TemporaryFile::renameTo(const std::string& base, bool replace) {
    if (name_.empty()) {
        struct stat st {};
        if (::fstat(fd(), &st) != 0) {
            return Renamed::no;
        }
        const std::string name = temporaryName(base_, st.st_ino);
        const std::string self = "/proc/self/fd/" + std::to_string(fd());
        if (::linkat(AT_FDCWD, self.c_str(), folder_, name.c_str(), AT_SYMLINK_FOLLOW) != 0 &&
            ::linkat(fd(), "", folder_, name.c_str(), AT_EMPTY_PATH) != 0) {
            return Renamed::no;
        }
        name_ = name;
    }
    if (!replace) {
        // Where the file system cannot refuse to replace, a second link made and the
        // first removed does the same.
        if (::renameat2(folder_, name_.c_str(), folder_, base.c_str(), RENAME_NOREPLACE) != 0) {
            if (errno == EEXIST) {
                return Renamed::nameTaken;
            }
            if (errno != EINVAL && errno != ENOSYS) {
                return Renamed::no;
            }
            if (::linkat(folder_, name_.c_str(), folder_, base.c_str(), 0) != 0) {
                return errno == EEXIST ? Renamed::nameTaken : Renamed::no;
            }
            ::unlinkat(folder_, name_.c_str(), 0);
        }
    } else if (::renameat(folder_, name_.c_str(), folder_, base.c_str()) != 0) {
        return Renamed::no;
    }
    name_.clear();
    return Renamed::yes;
}

// For file systems without unnamed files: a random name, then at once, under the lock,
// the name that marks it as ours. Only a kill between those two steps leaves a file that
// a later store does not recognise.
void TemporaryFile::createNamed() {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name =
            temporaryPrefix(base_) + hex((std::uint64_t{random()} << 32) | random()) + ".new";
        file_ = FileDescriptor(::openat(
            folder_, name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!file_.isOpen() && errno == EEXIST) {
            continue;
        }
        struct stat st {};
        if (!file_.isOpen() || ::flock(file_.get(), LOCK_EX | LOCK_NB) != 0 ||
            ::fstat(file_.get(), &st) != 0 ||
            ::renameat(folder_, name.c_str(), folder_, temporaryName(base_, st.st_ino).c_str()) !=
                0) {
            if (file_.isOpen()) {
                ::unlinkat(folder_, name.c_str(), 0);
            }
            file_ = FileDescriptor();
            return;
        }
        name_ = temporaryName(base_, st.st_ino);
        return;
    }
}

} // namespace tarnwell::posix
