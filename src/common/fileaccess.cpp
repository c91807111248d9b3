#include "fileaccess.h"

#include "regularfile.h"
#include "tarnwellerror.h"

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <random>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace tarnwell {

namespace {

bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The file a store must replace: a symbolic link is followed so that the link survives.
std::string resolveLinks(const std::string& path) {
    std::string target = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            return target;
        }
        const std::string link = readSymlink(target);
        if (link.empty()) {
            throw Error::createFile(path);
        }
        target = link.front() == '/' ? link : directoryPart(target).append(link);
    }
    throw Error::createFile(path);
}

// A write that crosses the file-size limit stops at the limit and raises SIGXFSZ, which
// would leave a torn file behind (and end the process unless it ignores the signal). A
// store that cannot fit is refused before any byte is written.
bool fitsFileSizeLimit(std::size_t size) {
    rlimit limit{};
    return ::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
           size <= limit.rlim_cur;
}

bool writeAll(int fd, std::string_view bytes, off_t offset) {
    while (!bytes.empty()) {
        const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), offset);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
        offset += n;
    }
    return true;
}

// Our temporary file for the file named base is called ".<base>.<inode in hex>.tmp". The
// inode number in the name is what marks it as ours: a file bears it only when it is that
// very inode, which no file of another program does by chance.
constexpr std::string_view kTemporarySuffix = ".tmp";

std::string temporaryPrefix(std::string_view base) {
    std::string prefix(1, '.');
    prefix.append(base.substr(0, 200)).push_back('.');
    return prefix;
}

std::string hex(std::uint64_t value) {
    char digits[16];
    const auto end = std::to_chars(std::begin(digits), std::end(digits), value, 16).ptr;
    return {std::begin(digits), end};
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

// The new content of a file being replaced, beside it in the same folder. It is created
// without a name where the file system allows (so a crash while it is written leaves
// nothing), locked, and named only right before the rename. Removed again unless renamed.
class TemporaryFile {
public:
    TemporaryFile(int folder, std::string base) : folder_(folder), base_(std::move(base)) {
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
    ~TemporaryFile() {
        if (!name_.empty()) {
            ::unlinkat(folder_, name_.c_str(), 0);
        }
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    bool isOpen() const { return file_.isOpen(); }
    int fd() const { return file_.get(); }

    // Gives the file the owner, group and mode of old, and tells whether they read back
    // equal (a user who is not root cannot give a file away, nor always keep a group).
    bool takeAttributes(const struct stat& old) const {
        struct stat now {};
        return ::fchown(fd(), old.st_uid, old.st_gid) == 0 &&
               ::fchmod(fd(), old.st_mode & 07777) == 0 && ::fstat(fd(), &now) == 0 &&
               now.st_uid == old.st_uid && now.st_gid == old.st_gid &&
               (now.st_mode & 07777) == (old.st_mode & 07777);
    }

    // Names the file (it is locked already) and renames it over base.
    bool replace(const std::string& base) {
        if (name_.empty()) {
            struct stat st {};
            if (::fstat(fd(), &st) != 0) {
                return false;
            }
            const std::string name = temporaryName(base_, st.st_ino);
            const std::string self = "/proc/self/fd/" + std::to_string(fd());
            if (::linkat(AT_FDCWD, self.c_str(), folder_, name.c_str(), AT_SYMLINK_FOLLOW) != 0 &&
                ::linkat(fd(), "", folder_, name.c_str(), AT_EMPTY_PATH) != 0) {
                return false;
            }
            name_ = name;
        }
        if (::renameat(folder_, name_.c_str(), folder_, base.c_str()) != 0) {
            return false;
        }
        name_.clear();
        return true;
    }

private:
    // For file systems without unnamed files: a random name, then at once, under the lock,
    // the name that marks it as ours. Only a kill between those two steps leaves a file
    // that a later store does not recognise.
    void createNamed() {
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
                ::renameat(folder_, name.c_str(), folder_,
                           temporaryName(base_, st.st_ino).c_str()) != 0) {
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

    int folder_;
    std::string base_;
    FileDescriptor file_;
    std::string name_;
};

// The file may be replaced by a new one only when nothing the new one cannot carry is
// lost: a second link would be split off, and extended attributes (ACLs, labels,
// capabilities, the user's own) would be dropped.
bool replaceableByRename(const std::string& target, const struct stat& old) {
    if (old.st_nlink != 1) {
        return false;
    }
    const ssize_t names = ::llistxattr(target.c_str(), nullptr, 0);
    return names == 0 || (names < 0 && errno == EOPNOTSUPP);
}

// Reserves the space for size bytes so that the rewrite that follows cannot run out of it
// half way. The reservation keeps the file's length, so nothing visible changes when it
// fails. On a file system without reservations, the growth is claimed by writing the new
// text's tail past the old end and flushing it; if that fails the file is cut back to its
// old length. The old bytes are never touched before the space is there.
bool reserveSpace(int fd, std::string_view bytes, off_t oldSize) {
    const auto size = static_cast<off_t>(bytes.size());
    if (size == 0) {
        return true;
    }
    int result = 0;
    do {
        result = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size);
    } while (result != 0 && errno == EINTR);
    if (result == 0) {
        return true;
    }
    if (errno != EOPNOTSUPP && errno != ENOSYS) {
        return false;
    }
    if (size <= oldSize) {
        return true;
    }
    if (writeAll(fd, bytes.substr(static_cast<std::size_t>(oldSize)), oldSize) &&
        ::fdatasync(fd) == 0) {
        return true;
    }
    (void)::ftruncate(fd, oldSize);
    return false;
}

// The old file keeps its inode, and with it owner, group, mode, links and attributes.
void rewriteInPlace(const std::string& path, const std::string& target, const struct stat& old,
                    std::string_view bytes) {
    // Non-blocking so that a lease held by another process refuses the open instead of
    // waiting for it; writes to a regular file are unaffected.
    const FileDescriptor file(
        ::open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    struct stat opened {};
    if (!file.isOpen() || ::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
        opened.st_dev != old.st_dev || opened.st_ino != old.st_ino) {
        throw Error::createFile(path);
    }
    if (!reserveSpace(file.get(), bytes, opened.st_size) || !writeAll(file.get(), bytes, 0) ||
        ::ftruncate(file.get(), static_cast<off_t>(bytes.size())) != 0 ||
        ::fsync(file.get()) != 0) {
        throw Error::streamWrite();
    }
}

// Read access lets the folder be listed and flushed; without it the folder can still
// take a new file.
FileDescriptor openFolder(const std::string& directory) {
    const char* name = directory.empty() ? "." : directory.c_str();
    FileDescriptor folder(::open(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.isOpen()) {
        folder = FileDescriptor(::open(name, O_PATH | O_DIRECTORY | O_CLOEXEC));
    }
    return folder;
}

} // namespace

std::string directoryPart(std::string_view path) {
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? std::string_view()
                                                       : path.substr(0, slash + 1));
}

std::string readSymlink(const std::string& path) {
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
        if (n < 0) {
            return {};
        }
        if (static_cast<std::size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(n));
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::string executablePath() {
    std::string path = readSymlink("/proc/self/exe");
    if (path.empty()) {
        throw Error::openFile("/proc/self/exe");
    }
    return path;
}

std::optional<std::string> readFileIfPresent(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return std::nullopt;
        }
        throw Error::openFile(path);
    }
    if (S_ISDIR(st.st_mode)) {
        return std::nullopt;
    }
    std::string bytes;
    if (!readRegularFile(path, bytes)) {
        throw Error::openFile(path);
    }
    return bytes;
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

void storeFile(const std::string& path, std::string_view bytes) {
    const std::string target = resolveLinks(path);
    const std::string directory = directoryPart(target);
    const std::string base = target.substr(directory.size());
    struct stat old {};
    bool exists = false;
    if (::lstat(target.c_str(), &old) == 0) {
        // Never replace a directory or a device, and honour a read-only file even as root.
        if (!S_ISREG(old.st_mode) || (old.st_mode & 0222) == 0 ||
            ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
            throw Error::createFile(path);
        }
        exists = true;
    } else if (errno != ENOENT || base.empty()) {
        throw Error::createFile(path);
    }
    if (!fitsFileSizeLimit(bytes.size())) {
        throw Error::streamWrite();
    }

    const FileDescriptor folder = openFolder(directory);
    if (folder.isOpen()) {
        removeStaleTemporaries(folder.get(), base);
    }
    if (folder.isOpen() && (!exists || replaceableByRename(target, old))) {
        TemporaryFile temporary(folder.get(), base);
        if (temporary.isOpen() && (!exists || temporary.takeAttributes(old))) {
            if (!writeAll(temporary.fd(), bytes, 0) || ::fsync(temporary.fd()) != 0) {
                throw Error::streamWrite();
            }
            if (temporary.replace(base)) {
                // The rename itself lasts only once the folder is flushed. A folder opened
                // without read access, or a file system that cannot flush folders, says so
                // with EBADF or EINVAL; the rename has happened all the same.
                if (::fsync(folder.get()) != 0 && errno != EBADF && errno != EINVAL) {
                    throw Error::streamWrite();
                }
                return;
            }
        }
    }
    if (!exists) {
        throw Error::createFile(path);
    }
    rewriteInPlace(path, target, old, bytes);
}

} // namespace tarnwell
