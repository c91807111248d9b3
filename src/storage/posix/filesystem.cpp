// The store's primitives on POSIX systems: descriptors, flock for the sharing rules (a load
// holds a shared lock, a store an exclusive one), unnamed temporary files, extended
// attributes, and the journal folder under the user's state folder.
#include "filesystem.h"

#include "fileaccess.h"
#include "io.h"
#include "links.h"
#include "regularfile.h"
#include "tarnwellerror.h"
#include "temporaryname.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace tarnwell::storage {

using namespace posix;

namespace {

// The extended attribute that holds a journal attached to its file.
constexpr const char* kAttachedRecord = "user.tarnwell.journal";

int fd(const File& file) {
    return static_cast<int>(file.native());
}

// One try at the lock: busy when another process holds it.
Opened lockOnce(int descriptor, int operation) {
    for (;;) {
        if (::flock(descriptor, operation | LOCK_NB) == 0) {
            return Opened::file;
        }
        if (errno != EINTR) {
            return errno == EWOULDBLOCK ? Opened::busy : Opened::refused;
        }
    }
}

// Same file, and still linked into the file system (a file renamed over reports no links).
bool sameLiveFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_nlink > 0 && b.st_nlink > 0;
}

// The file was locked: is it still the one the name leads to?
Opened stillNamed(const std::string& path, int descriptor, bool followLinks) {
    struct stat opened {};
    struct stat named {};
    if (::fstat(descriptor, &opened) != 0) {
        return Opened::refused;
    }
    const int looked = followLinks ? ::stat(path.c_str(), &named) : ::lstat(path.c_str(), &named);
    return looked == 0 && S_ISREG(opened.st_mode) && sameLiveFile(opened, named) ? Opened::file
                                                                                 : Opened::changed;
}

// Takes the lock (LOCK_SH or LOCK_EX) on the open file, one try, and checks that path still
// leads to it; the file is closed unless both hold.
Opened holdIfStillNamed(const std::string& path, File& file, int operation, bool followLinks) {
    Opened result = lockOnce(fd(file), operation);
    if (result == Opened::file) {
        result = stillNamed(path, fd(file), followLinks);
    }
    if (result != Opened::file) {
        file.close();
    }
    return result;
}

// Read access lets the folder be listed and flushed; without it the folder can still take
// a new file.
FileDescriptor openFolder(const std::string& directory) {
    const char* name = directory.empty() ? "." : directory.c_str();
    FileDescriptor folder(::open(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.isOpen()) {
        folder = FileDescriptor(::open(name, O_PATH | O_DIRECTORY | O_CLOEXEC));
    }
    return folder;
}

std::vector<std::string> namesIn(int folder) {
    std::vector<std::string> names;
    const int listing = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    DIR* directory = listing < 0 ? nullptr : ::fdopendir(listing);
    if (directory == nullptr) {
        if (listing >= 0) {
            ::close(listing);
        }
        return names;
    }
    while (const dirent* entry = ::readdir(directory)) {
        names.emplace_back(entry->d_name);
    }
    ::closedir(directory);
    return names;
}

// The extended attributes of a file (access lists, security labels, the user's own), by
// name. Nothing when they cannot be listed or read.
std::optional<std::vector<std::pair<std::string, std::string>>> attributesOf(int descriptor) {
    std::vector<std::pair<std::string, std::string>> attributes;
    std::string names;
    for (;;) {
        const ssize_t size = ::flistxattr(descriptor, nullptr, 0);
        if (size < 0) {
            if (errno == EOPNOTSUPP) {
                return attributes;
            }
            return std::nullopt;
        }
        names.resize(static_cast<std::size_t>(size));
        const ssize_t got = size == 0 ? 0 : ::flistxattr(descriptor, names.data(), names.size());
        if (got >= 0) {
            names.resize(static_cast<std::size_t>(got));
            break;
        }
        if (errno != ERANGE) {
            return std::nullopt;
        }
    }
    for (std::size_t at = 0; at < names.size();) {
        const std::string name = names.c_str() + at;
        at += name.size() + 1;
        if (name == kAttachedRecord) {
            continue; // the journal of one rewrite of this very file, never carried over
        }
        std::string value;
        for (;;) {
            const ssize_t size = ::fgetxattr(descriptor, name.c_str(), nullptr, 0);
            if (size < 0) {
                return std::nullopt;
            }
            value.resize(static_cast<std::size_t>(size));
            const ssize_t got =
                size == 0 ? 0 : ::fgetxattr(descriptor, name.c_str(), value.data(), value.size());
            if (got >= 0) {
                value.resize(static_cast<std::size_t>(got));
                break;
            }
            if (errno != ERANGE) {
                return std::nullopt;
            }
        }
        attributes.emplace_back(name, std::move(value));
    }
    return attributes;
}

// Gives to the extended attributes of from, and only those: the ones the new file got by
// itself (a default access list of the folder, a label of its own) are replaced or removed.
bool copyAttributes(int from, int to) {
    const auto wanted = attributesOf(from);
    const auto present = attributesOf(to);
    if (!wanted || !present) {
        return false;
    }
    for (const auto& [name, value] : *present) {
        bool kept = false;
        for (const auto& entry : *wanted) {
            kept = kept || entry.first == name;
        }
        if (!kept && ::fremovexattr(to, name.c_str()) != 0) {
            return false;
        }
    }
    for (const auto& [name, value] : *wanted) {
        if (::fsetxattr(to, name.c_str(), value.data(), value.size(), 0) != 0) {
            return false;
        }
    }
    return attributesOf(to) == wanted;
}

// Where the user's journal folder may be, in order: "tarnwell/journals" in the user's state
// folder by $XDG_STATE_HOME, by $HOME (~/.local/state) and by the user's entry in the password
// database (when $HOME is another user's, as after a change of user that kept the
// environment); and, where none of those can be had (no home folder, or one that is not the
// user's), a folder of the user's own in /var/tmp, which outlives a reboot.
std::vector<std::string> journalFolders() {
    std::vector<std::string> folders;
    if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && state[0] == '/') {
        folders.push_back(std::string(state) + "/tarnwell/journals");
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        folders.push_back(std::string(home) + "/.local/state/tarnwell/journals");
    }
    // Read once: the password database is a file, and every store looks for journals.
    static const std::string byDatabase = [] {
        const passwd* entry = ::getpwuid(::geteuid());
        return entry != nullptr && entry->pw_dir != nullptr && entry->pw_dir[0] == '/'
                   ? std::string(entry->pw_dir) + "/.local/state/tarnwell/journals"
                   : std::string();
    }();
    if (!byDatabase.empty()) {
        folders.push_back(byDatabase);
    }
    folders.push_back("/var/tmp/tarnwell-journals-" + std::to_string(::geteuid()));
    return folders;
}

// Flushes the folder that holds path, so that a new entry there survives a power cut.
void flushFolderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
    const FileDescriptor folder(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.isOpen()) {
        ::fsync(folder.get());
    }
}

// Creates folder and its missing parents, each only for the user, each name flushed.
bool makeFolders(const std::string& folder) {
    for (auto pos = folder.find('/', 1);; pos = folder.find('/', pos + 1)) {
        const std::string prefix = folder.substr(0, pos);
        if (::mkdir(prefix.c_str(), 0700) == 0) {
            flushFolderOf(prefix);
        } else if (errno != EEXIST) {
            return false;
        }
        if (pos == std::string::npos) {
            return true;
        }
    }
}

// The folder at path when it is the user's own: a real folder (no link), owned by the user,
// that nobody else may write in.
FileDescriptor openOwnFolder(const std::string& path) {
    FileDescriptor folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (folder.isOpen() &&
        (::fstat(folder.get(), &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0)) {
        folder = FileDescriptor();
    }
    return folder;
}

// The inode flags a user may set on the own file (chattr): those that need a privilege
// (immutable, append-only, data journaling) or describe the storage (extents, inline data)
// are left out.
constexpr int kUserFlags = FS_SECRM_FL | FS_UNRM_FL | FS_COMPR_FL | FS_SYNC_FL | FS_NODUMP_FL |
                           FS_NOATIME_FL | FS_NOCOMP_FL | FS_NOCOW_FL | FS_DIRSYNC_FL;

// Gives to the inode flags that a user may set that from has; false where the file system
// keeps them but to does not take them.
bool copyFlags(int from, int to) {
    int wanted = 0;
    if (::ioctl(from, FS_IOC_GETFLAGS, &wanted) != 0) {
        return errno == ENOTTY || errno == EOPNOTSUPP || errno == EINVAL;
    }
    int present = 0;
    if (::ioctl(to, FS_IOC_GETFLAGS, &present) != 0) {
        return (wanted & kUserFlags) == 0;
    }
    if ((present & kUserFlags) == (wanted & kUserFlags)) {
        return true;
    }
    int set = (present & ~kUserFlags) | (wanted & kUserFlags);
    return ::ioctl(to, FS_IOC_SETFLAGS, &set) == 0 && ::ioctl(to, FS_IOC_GETFLAGS, &present) == 0 &&
           (present & kUserFlags) == (wanted & kUserFlags);
}

} // namespace

void File::close() {
    if (isOpen()) {
        ::close(static_cast<int>(release()));
    }
}

std::optional<std::uint64_t> File::size() const {
    struct stat st {};
    if (::fstat(fd(*this), &st) != 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(st.st_size);
}

// The inode number, with the birth time and generation where the file system keeps them
// (ext4 both, tmpfs, XFS and btrfs the birth time): a file made later under a reused inode
// number differs in them. No device number: a reboot or a remount may change it.
std::optional<FileIdentity> File::identity() const {
    struct statx st {};
    if (::statx(fd(*this), "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &st) != 0) {
        return std::nullopt;
    }
    FileIdentity id;
    id.number = st.stx_ino;
    if ((st.stx_mask & STATX_BTIME) != 0) {
        id.birth =
            static_cast<std::uint64_t>(st.stx_btime.tv_sec) * 1000000000U + st.stx_btime.tv_nsec;
    }
    int generation = 0;
    if (::ioctl(fd(*this), FS_IOC_GETVERSION, &generation) == 0) {
        id.generation = static_cast<unsigned int>(generation);
    }
    return id;
}

unsigned File::linkCount() const {
    struct stat st {};
    return ::fstat(fd(*this), &st) == 0 ? static_cast<unsigned>(st.st_nlink) : 0;
}

bool File::readAt(char* buffer, std::size_t size, std::uint64_t offset) const {
    return posix::readAt(fd(*this), buffer, size, static_cast<off_t>(offset)) ==
           static_cast<ssize_t>(size);
}

bool File::readToEnd(std::size_t sizeHint, std::string& contents) const {
    return ::lseek(fd(*this), 0, SEEK_SET) == 0 && posix::readToEnd(fd(*this), sizeHint, contents);
}

bool File::writeAt(std::string_view bytes, std::uint64_t offset) const {
    return writeAll(fd(*this), bytes, static_cast<off_t>(offset));
}

bool File::truncate(std::uint64_t size) const {
    return ::ftruncate(fd(*this), static_cast<off_t>(size)) == 0;
}

File::Reserved File::reserve(std::uint64_t size) const {
    if (size == 0) {
        return Reserved::yes;
    }
    int result = 0;
    do {
        result = ::fallocate(fd(*this), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size));
    } while (result != 0 && errno == EINTR);
    if (result == 0) {
        return Reserved::yes;
    }
    return errno == EOPNOTSUPP || errno == ENOSYS ? Reserved::unsupported : Reserved::no;
}

bool File::flush() const {
    return ::fsync(fd(*this)) == 0;
}

bool File::attachRecord(std::string_view record) const {
    return ::fsetxattr(fd(*this), kAttachedRecord, record.data(), record.size(), 0) == 0;
}

std::optional<std::string> File::attachedRecord() const {
    std::string record;
    for (;;) {
        const ssize_t size = ::fgetxattr(fd(*this), kAttachedRecord, nullptr, 0);
        if (size < 0) {
            return std::nullopt;
        }
        record.resize(static_cast<std::size_t>(size));
        const ssize_t got =
            size == 0 ? 0 : ::fgetxattr(fd(*this), kAttachedRecord, record.data(), record.size());
        if (got >= 0) {
            record.resize(static_cast<std::size_t>(got));
            return record;
        }
        if (errno != ERANGE) {
            return std::nullopt;
        }
    }
}

void File::removeAttachedRecord() const {
    ::fremovexattr(fd(*this), kAttachedRecord);
}

struct Place::Native {
    FileDescriptor folder; // closed when the folder cannot be opened
    std::string base;
};

Place::Place(const std::string& path)
    : path_(path), target_(resolveLinks(path)), native_(std::make_unique<Native>()) {
    const std::string directory = directoryPart(target_);
    native_->base = target_.substr(directory.size());
    if (native_->base.empty()) {
        throw Error::createFile(path);
    }
    native_->folder = openFolder(directory);
}

Place::~Place() = default;
Place::Place(Place&&) noexcept = default;
Place& Place::operator=(Place&&) noexcept = default;

Opened Place::openForStore(File& file) const {
    struct stat named {};
    if (::lstat(target_.c_str(), &named) != 0) {
        return errno == ENOENT ? Opened::absent : Opened::refused;
    }
    if (S_ISLNK(named.st_mode)) {
        return Opened::changed; // a link was put there since the links were followed
    }
    // Never replace a directory or a device, and honour a read-only file even as root.
    if (!S_ISREG(named.st_mode) || (named.st_mode & 0222) == 0 ||
        ::faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0) {
        return Opened::refused;
    }
    // Non-blocking so that a lease held by another process refuses the open instead of
    // waiting for it; writes to a regular file are unaffected.
    file = File(::open(target_.c_str(), O_RDWR | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!file.isOpen()) {
        return errno == ENOENT || errno == ELOOP ? Opened::changed : Opened::refused;
    }
    return holdIfStillNamed(target_, file, LOCK_EX, false);
}

TemporaryFile Place::newTemporary() const {
    return TemporaryFile(*this);
}

// A folder opened without read access, or a file system that cannot flush folders, says
// so with EBADF or EINVAL; the rename has happened all the same.
bool Place::flushFolder() const {
    return ::fsync(native_->folder.get()) == 0 || errno == EBADF || errno == EINVAL;
}

// A store holds an exclusive lock on its temporary file from before the file has a name
// until it is renamed away, and names it after its own inode, so a file of such a name
// that nobody has locked was left by a store that was killed.
void Place::removeStaleTemporaries() const {
    const int folder = native_->folder.get();
    if (folder < 0) {
        return;
    }
    for (const std::string& name : namesIn(folder)) {
        const auto inode = temporaryTag(name, native_->base);
        struct stat named {};
        if (!inode || ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(named.st_mode) || named.st_ino != *inode || named.st_nlink != 1) {
            continue;
        }
        const FileDescriptor file(::openat(
            folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat opened {};
        if (file.isOpen() && ::flock(file.get(), LOCK_EX | LOCK_NB) == 0 &&
            ::fstat(file.get(), &opened) == 0 && opened.st_ino == *inode &&
            opened.st_dev == named.st_dev) {
            ::unlinkat(folder, name.c_str(), 0);
        }
    }
}

struct TemporaryFile::Native {
    std::string name; // empty while the file has no name (or once it is moved)
};

// Created without a name where the file system allows (so that a crash while it is written
// leaves nothing), locked at once, and named only right before the rename, after its inode.
// Elsewhere it is created under a fresh name and renamed, locked, to that name at once: only
// a kill between those two steps leaves a file that a later store does not recognise.
TemporaryFile::TemporaryFile(const Place& place)
    : place_(&place), native_(std::make_unique<Native>()) {
    const int folder = place.native_->folder.get();
    const std::string& base = place.native_->base;
    // 0666 less the umask: what creating the file directly would give.
    file_ = File(::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666));
    if (file_.isOpen()) {
        if (::flock(fd(file_), LOCK_EX | LOCK_NB) != 0) {
            file_.close();
        }
        return;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        return;
    }
    createUnderFreshName(base, [&](const std::string& fresh) {
        file_ = File(::openat(folder, fresh.c_str(),
                              O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!file_.isOpen()) {
            return errno == EEXIST ? Created::nameTaken : Created::failed;
        }
        struct stat st {};
        const std::string name = ::fstat(fd(file_), &st) == 0 ? temporaryName(base, st.st_ino) : "";
        if (name.empty() || ::flock(fd(file_), LOCK_EX | LOCK_NB) != 0 ||
            ::renameat(folder, fresh.c_str(), folder, name.c_str()) != 0) {
            ::unlinkat(folder, fresh.c_str(), 0);
            file_.close();
            return Created::failed;
        }
        native_->name = name;
        return Created::yes;
    });
}

TemporaryFile::~TemporaryFile() {
    if (native_ && !native_->name.empty()) {
        ::unlinkat(place_->native_->folder.get(), native_->name.c_str(), 0);
    }
}

TemporaryFile::TemporaryFile(TemporaryFile&&) noexcept = default;

bool TemporaryFile::takeOver(const File& old) const {
    struct stat was {};
    struct stat now {};
    return ::fstat(fd(old), &was) == 0 && ::fchown(fd(file_), was.st_uid, was.st_gid) == 0 &&
           copyAttributes(fd(old), fd(file_)) && copyFlags(fd(old), fd(file_)) &&
           ::fchmod(fd(file_), was.st_mode & 07777) == 0 && ::fstat(fd(file_), &now) == 0 &&
           now.st_uid == was.st_uid && now.st_gid == was.st_gid &&
           (now.st_mode & 07777) == (was.st_mode & 07777);
}

namespace {

// Gives the unnamed file its name after its inode, beside the file it replaces.
bool nameTemporary(int folder, const std::string& base, const File& file, std::string& name) {
    if (!name.empty()) {
        return true;
    }
    struct stat st {};
    if (::fstat(fd(file), &st) != 0) {
        return false;
    }
    const std::string wanted = temporaryName(base, st.st_ino);
    const std::string self = "/proc/self/fd/" + std::to_string(fd(file));
    if (::linkat(AT_FDCWD, self.c_str(), folder, wanted.c_str(), AT_SYMLINK_FOLLOW) != 0 &&
        ::linkat(fd(file), "", folder, wanted.c_str(), AT_EMPTY_PATH) != 0) {
        return false;
    }
    name = wanted;
    return true;
}

} // namespace

TemporaryFile::Moved TemporaryFile::replace(File& /*old stays locked through the rename*/) {
    const int folder = place_->native_->folder.get();
    const std::string& base = place_->native_->base;
    if (!nameTemporary(folder, base, file_, native_->name)) {
        return Moved::failed;
    }
    if (::renameat(folder, native_->name.c_str(), folder, base.c_str()) != 0) {
        return errno == EACCES || errno == EPERM ? Moved::denied : Moved::failed;
    }
    native_->name.clear();
    return Moved::yes;
}

TemporaryFile::Moved TemporaryFile::create() {
    const int folder = place_->native_->folder.get();
    const std::string& base = place_->native_->base;
    if (!nameTemporary(folder, base, file_, native_->name)) {
        return Moved::failed;
    }
    // Where the file system cannot refuse to replace, a second link made and the first
    // removed does the same.
    if (::renameat2(folder, native_->name.c_str(), folder, base.c_str(), RENAME_NOREPLACE) != 0) {
        if (errno == EEXIST) {
            return Moved::nameTaken;
        }
        if (errno != EINVAL && errno != ENOSYS) {
            return Moved::failed;
        }
        if (::linkat(folder, native_->name.c_str(), folder, base.c_str(), 0) != 0) {
            return errno == EEXIST ? Moved::nameTaken : Moved::failed;
        }
        ::unlinkat(folder, native_->name.c_str(), 0);
    }
    native_->name.clear();
    return Moved::yes;
}

struct JournalFolder::Native {
    std::string path;
    FileDescriptor folder;
};

JournalFolder::JournalFolder(std::unique_ptr<Native> native) : native_(std::move(native)) {}
JournalFolder::~JournalFolder() = default;
JournalFolder::JournalFolder(JournalFolder&&) noexcept = default;
JournalFolder& JournalFolder::operator=(JournalFolder&&) noexcept = default;

// A place that is not the user's own is passed over for the next one.
std::optional<JournalFolder> JournalFolder::open(bool create) {
    for (const std::string& path : journalFolders()) {
        auto native = std::make_unique<Native>();
        native->path = path;
        native->folder = openOwnFolder(path);
        if (!native->folder.isOpen() && create && errno == ENOENT && makeFolders(path)) {
            native->folder = openOwnFolder(path);
        }
        if (native->folder.isOpen()) {
            return JournalFolder(std::move(native));
        }
    }
    return std::nullopt;
}

std::vector<JournalFolder> JournalFolder::existing() {
    std::vector<JournalFolder> folders;
    for (const std::string& path : journalFolders()) {
        auto native = std::make_unique<Native>();
        native->path = path;
        native->folder = openOwnFolder(path);
        if (native->folder.isOpen()) {
            folders.push_back(JournalFolder(std::move(native)));
        }
    }
    return folders;
}

bool JournalFolder::mayHold(std::string_view suffix) {
    for (const JournalFolder& folder : existing()) {
        const auto names = folder.names();
        if (std::any_of(names.begin(), names.end(), [suffix](const std::string& name) {
                return std::string_view(name).ends_with(suffix);
            })) {
            return true;
        }
    }
    return false;
}

// Locked for as long as it is open, so that nobody takes a journal in use for a left one.
File JournalFolder::create(const std::string& name) const {
    File file(::openat(native_->folder.get(), name.c_str(),
                       O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.isOpen() && ::flock(fd(file), LOCK_EX | LOCK_NB) != 0) {
        file.close();
    }
    return file;
}

// Shared with other readers; a store that is writing the journal holds it exclusively.
File JournalFolder::openForReading(const std::string& name) const {
    File file(::openat(native_->folder.get(), name.c_str(),
                       O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (file.isOpen() &&
        (::fstat(fd(file), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
         st.st_nlink != 1 || ::flock(fd(file), LOCK_SH | LOCK_NB) != 0)) {
        file.close();
    }
    return file;
}

void JournalFolder::remove(const std::string& name) const {
    ::unlinkat(native_->folder.get(), name.c_str(), 0);
}

// rmdir refuses a folder that holds anything; a store that made its journal there meanwhile
// keeps it. One that opened the folder just before finds it gone and looks again.
void JournalFolder::removeIfEmpty() const {
    ::rmdir(native_->path.c_str());
}

bool JournalFolder::flush() const {
    return ::fsync(native_->folder.get()) == 0;
}

std::vector<std::string> JournalFolder::names() const {
    return namesIn(native_->folder.get());
}

Opened openForLoad(const std::string& path, File& file) {
    struct stat named {};
    if (::stat(path.c_str(), &named) != 0) {
        return errno == ENOENT || errno == ENOTDIR ? Opened::absent : Opened::refused;
    }
    if (S_ISDIR(named.st_mode)) {
        return Opened::absent;
    }
    FileDescriptor opened = openRegularFile(path);
    if (!opened.isOpen()) {
        // Removed or replaced between the look and the open: look again.
        struct stat now {};
        return ::stat(path.c_str(), &now) != 0 || !sameLiveFile(now, named) ? Opened::changed
                                                                            : Opened::refused;
    }
    file = File(opened.release());
    return holdIfStillNamed(path, file, LOCK_SH, true);
}

Presence lookAt(const std::string& path, FileIdentity& id) {
    struct stat named {};
    if (::stat(path.c_str(), &named) != 0) {
        // Gone only where its folder is there to say so: a folder out of reach, or a file
        // system not mounted, tells nothing.
        struct stat folder {};
        const std::string directory = directoryPart(path);
        return errno == ENOENT &&
                       ::stat(directory.empty() ? "." : directory.c_str(), &folder) == 0 &&
                       S_ISDIR(folder.st_mode)
                   ? Presence::none
                   : Presence::unknown;
    }
    if (!S_ISREG(named.st_mode)) {
        return Presence::none;
    }
    const File file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    const auto found = file.isOpen() ? file.identity() : std::nullopt;
    if (!found) {
        return Presence::unknown;
    }
    id = *found;
    return Presence::file;
}

bool fitsSizeLimit(std::uint64_t size) {
    return fitsFileSizeLimit(static_cast<std::size_t>(size));
}

} // namespace tarnwell::storage
