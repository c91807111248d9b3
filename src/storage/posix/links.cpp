/*
 * Follows a path's symbolic links one hop at a time. A name that is not a link, or that cannot be
 * looked at, is the answer. Each link is read, and a relative link is joined to the link's own
 * folder. After forty hops the path counts as a loop.
 */
#include "links.h"

#include "fileaccess.h"
#include "io.h"
#include "tarnwellerror.h"

#include <sys/stat.h>
#include <unistd.h>

namespace tarnwell::posix {

namespace {

bool mayFollow(const std::string& link, const struct stat& linkStatus) {
    const std::string folder = directoryPart(link);
    struct stat folderStatus {};
    if (::stat(folder.empty() ? "." : folder.c_str(), &folderStatus) != 0) {
        return false;
    }
    // Only a sticky folder that others may write limits whose links are followed.
    const bool sharedSticky =
        (folderStatus.st_mode & S_ISVTX) != 0 && (folderStatus.st_mode & S_IWOTH) != 0;
    return !sharedSticky || linkStatus.st_uid == ::geteuid() ||
           linkStatus.st_uid == folderStatus.st_uid;
}

} // namespace

std::string resolveLinks(const std::string& path) {
    std::string target = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            return target;
        }
        const std::string link = readSymlink(target);
        if (link.empty() || !mayFollow(target, st)) {
            throw Error::createFile(path);
        }
        target = link.front() == '/' ? link : directoryPart(target).append(link);
    }
    throw Error::createFile(path);
}

} // namespace tarnwell::posix
