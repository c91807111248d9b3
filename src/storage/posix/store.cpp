// storeFile: a fresh look at the file, the choice of the way to store it, and one function
// per way. Each way is whole or nothing; a store that finds the file replaced under it
// starts again from a fresh look.
#include "fileaccess.h"

#include "journal.h"
#include "links.h"
#include "io.h"
#include "regularfile.h"
#include "tarnwellerror.h"
#include "temporaryfile.h"

#include <cerrno>
#include <optional>

#include <sys/stat.h>
#include <sys/xattr.h>

#include <fcntl.h>
#include <unistd.h>

namespace tarnwell {

namespace {

using namespace posix;

// How often a store starts again when another program keeps replacing the file under it.
constexpr int kAttempts = 8;

enum class Attempt { stored, fileChanged };

// Where the file lives, and what is there now.
struct Place {
    std::string path; // as the caller named it, for messages
    std::string target;
    std::string base;
    FileDescriptor folder; // closed when the folder cannot be opened
};

// The old file, opened for reading and writing and locked against every other load and
// store of it for as long as the store runs.
struct LockedFile {
    FileDescriptor file;
    struct stat status {};
};

enum class Way {
    newFile,    // nothing is there yet: a new file takes the name
    renameOver, // a new file is renamed over the old one
    inPlace,    // the old file is rewritten under a rollback journal
};

// The old file is replaced by a new one only where the new one can carry all it carries:
// a second link would be split off, and extended attributes (ACLs, labels, capabilities,
// the user's own) would be dropped. Owner, group and mode are checked when the new file
// takes them (storeByRename).
Way wayToStore(const Place& place, const LockedFile* old) {
    if (old == nullptr) {
        return Way::newFile;
    }
    if (!place.folder.isOpen() || old->status.st_nlink != 1) {
        return Way::inPlace;
    }
    const ssize_t names = ::flistxattr(old->file.get(), nullptr, 0);
    return names == 0 || (names < 0 && errno == EOPNOTSUPP) ? Way::renameOver : Way::inPlace;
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

// The rename lasts only once the folder is flushed. A folder opened without read access,
// or a file system that cannot flush folders, says so with EBADF or EINVAL; the rename
// has happened all the same.
void flushFolder(int folder) {
    if (::fsync(folder) != 0 && errno != EBADF && errno != EINVAL) {
        throw Error::streamWrite();
    }
}

void writeAndFlush(const TemporaryFile& temporary, std::string_view bytes) {
    if (!fitsFileSizeLimit(bytes.size()) || !writeAll(temporary.fd(), bytes, 0) ||
        ::fsync(temporary.fd()) != 0) {
        throw Error::streamWrite();
    }
}

// No file yet: a new one, flushed, takes the name unless another store's file took it
// first, in which case the store starts again with that file.
Attempt storeNewFile(const Place& place, std::string_view bytes) {
    TemporaryFile temporary(place.folder.get(), place.base);
    if (!place.folder.isOpen() || !temporary.isOpen()) {
        throw Error::createFile(place.path);
    }
    writeAndFlush(temporary, bytes);
    switch (temporary.renameTo(place.base, false)) {
    case TemporaryFile::Renamed::yes:
        flushFolder(place.folder.get());
        return Attempt::stored;
    case TemporaryFile::Renamed::nameTaken:
        return Attempt::fileChanged;
    case TemporaryFile::Renamed::no:
        break;
    }
    throw Error::createFile(place.path);
}

// A new file with the old one's owner, group and mode, flushed and renamed over it: the
// old file stays whole until the rename, which is atomic. False when the new file cannot
// be made, made alike, or renamed; nothing has changed then.
bool storeByRename(const Place& place, const LockedFile& old, std::string_view bytes) {
    TemporaryFile temporary(place.folder.get(), place.base);
    if (!temporary.isOpen() || !temporary.takeAttributes(old.status)) {
        return false;
    }
    writeAndFlush(temporary, bytes);
    if (temporary.renameTo(place.base, true) != TemporaryFile::Renamed::yes) {
        return false;
    }
    flushFolder(place.folder.get());
    return true;
}

// Reserves the space for size bytes so that the rewrite cannot run out of it half way.
// The reservation keeps the file's length. On a file system without reservations the
// growth is claimed by writing the new text's tail past the old end and flushing it (the
// journal already holds the old text, and the length).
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
    return size <= oldSize ||
           (writeAll(fd, bytes.substr(static_cast<std::size_t>(oldSize)), oldSize) &&
            ::fdatasync(fd) == 0);
}

// The old file keeps its inode, and with it owner, group, mode, links and attributes. Its
// old text goes to the journal first; a rewrite that fails is rolled back from it, and
// one that is cut short is rolled back by the next load or store. What the journal costs a
// close: bench/README.md, "Settings store".
void storeInPlace(const Place& place, const LockedFile& old, std::string_view bytes) {
    if (!fitsFileSizeLimit(bytes.size())) {
        throw Error::streamWrite();
    }
    const int fd = old.file.get();
    Journal journal = Journal::begin(place.path, fd, old.status, bytes);
    if (!reserveSpace(fd, bytes, old.status.st_size) || !writeAll(fd, bytes, 0) ||
        ::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0 || ::fsync(fd) != 0) {
        journal.rollBack(fd);
        throw Error::streamWrite();
    }
    journal.finish();
}

// Opens and locks the file that target names now. Nothing when it is no longer the file
// that was looked at (another program renamed a new one in, or removed it).
std::optional<LockedFile> lockOldFile(const std::string& path, const std::string& target) {
    // Non-blocking so that a lease held by another process refuses the open instead of
    // waiting for it; writes to a regular file are unaffected.
    LockedFile old{FileDescriptor(::open(target.c_str(),
                                         O_RDWR | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)),
                   {}};
    if (!old.file.isOpen()) {
        if (errno == ENOENT || errno == ELOOP) {
            return std::nullopt;
        }
        throw Error::createFile(path);
    }
    if (!lockWithin(old.file.get(), LOCK_EX)) {
        throw Error::createFile(path);
    }
    struct stat named {};
    if (::fstat(old.file.get(), &old.status) != 0 || !S_ISREG(old.status.st_mode) ||
        ::lstat(target.c_str(), &named) != 0 || !sameLiveFile(old.status, named)) {
        return std::nullopt;
    }
    // A store that was cut short is undone before this one begins.
    if (recoverFromJournal(old.file.get(), old.status) == Recovery::failed ||
        ::fstat(old.file.get(), &old.status) != 0) {
        throw Error::createFile(path);
    }
    return old;
}

Attempt storeOnce(const std::string& path, std::string_view bytes) {
    Place place{path, resolveLinks(path), {}, {}};
    const std::string directory = directoryPart(place.target);
    place.base = place.target.substr(directory.size());
    if (place.base.empty()) {
        throw Error::createFile(path);
    }
    place.folder = openFolder(directory);

    std::optional<LockedFile> old;
    struct stat named {};
    if (::lstat(place.target.c_str(), &named) == 0) {
        if (S_ISLNK(named.st_mode)) {
            return Attempt::fileChanged; // a link was put there since the links were followed
        }
        // Never replace a directory or a device, and honour a read-only file even as root.
        if (!S_ISREG(named.st_mode) || (named.st_mode & 0222) == 0 ||
            ::faccessat(AT_FDCWD, place.target.c_str(), W_OK, AT_EACCESS) != 0) {
            throw Error::createFile(path);
        }
        old = lockOldFile(path, place.target);
        if (!old) {
            return Attempt::fileChanged;
        }
    } else if (errno != ENOENT) {
        throw Error::createFile(path);
    }

    switch (wayToStore(place, old ? &*old : nullptr)) {
    case Way::newFile:
        return storeNewFile(place, bytes);
    case Way::renameOver:
        if (storeByRename(place, *old, bytes)) {
            return Attempt::stored;
        }
        // A new file that cannot have the old one's owner, group and mode (another user's
        // file), or cannot be made or renamed in the folder, would change who may use the
        // file: the old one is rewritten in place instead.
        storeInPlace(place, *old, bytes);
        return Attempt::stored;
    case Way::inPlace:
        storeInPlace(place, *old, bytes);
        return Attempt::stored;
    }
    return Attempt::stored;
}

} // namespace

void storeFile(const std::string& path, std::string_view bytes) {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (storeOnce(path, bytes) == Attempt::stored) {
            return;
        }
    }
    throw Error::createFile(path);
}

void removeLeftoverFiles(const std::string& path) {
    try {
        const std::string target = resolveLinks(path);
        const std::string directory = directoryPart(target);
        const FileDescriptor folder = openFolder(directory);
        if (folder.isOpen()) {
            removeStaleTemporaries(folder.get(), target.substr(directory.size()));
        }
    } catch (const Error&) {
        // The store that follows reports what is wrong with the path.
    }
}

} // namespace tarnwell
