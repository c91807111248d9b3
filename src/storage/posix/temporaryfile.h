// The new file of a store that replaces the old one by a rename, and the clean-up of what
// killed stores left. Our temporary file for the file named base is called
// ".<base>.<inode in hex>.tmp": the inode number in the name marks it as ours, since a
// file bears it only when it is that very inode.
#pragma once

#include "regularfile.h"

#include <string>

#include <sys/stat.h>

namespace tarnwell::posix {

// The new content of a file being replaced, beside it in the same folder. It is created
// without a name where the file system allows (so a crash while it is written leaves
// nothing), locked, and named only right before the rename. Removed again unless renamed.
class TemporaryFile {
public:
    TemporaryFile(int folder, std::string base);
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    bool isOpen() const { return file_.isOpen(); }
    int fd() const { return file_.get(); }

    // Gives the file the owner, group and mode of old, and tells whether they read back
    // equal (a user who is not root cannot give a file away, nor always keep a group).
    bool takeAttributes(const struct stat& old) const;

    enum class Renamed { yes, no, nameTaken };
    // Names the file (it is locked already) and renames it to base: over the file there,
    // or, with replace false, only where no file is (nameTaken when one is).
    Renamed renameTo(const std::string& base, bool replace);

private:
    void createNamed();

    int folder_;
    std::string base_;
    FileDescriptor file_;
    std::string name_;
};

// Removes the temporary files of base in folder that no store holds.
void removeStaleTemporaries(int folder, std::string_view base);

} // namespace tarnwell::posix
