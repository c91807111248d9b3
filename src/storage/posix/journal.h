// The rollback journal of a store that rewrites a file in place: the old text, and the new
// one to tell a cut-short store from a foreign change, written and flushed before the
// first byte of the file changes and removed once the new text is flushed.
#pragma once

#include "regularfile.h"

#include <string>
#include <string_view>

#include <sys/stat.h>

namespace tarnwell::posix {

// Where the journals of the running user live: "/var/tmp/tarnwell-<user id>/", a folder
// of the user's own that no other user may enter. /var/tmp survives a restart, so a
// journal outlives the power cut it is there for, and the folder does not depend on the
// file's own folder being writable. A journal is named "<device>-<inode>.journal" after
// the file it belongs to, in hexadecimal.
std::string journalFolderPath();

// A journal being kept for one in-place rewrite.
class Journal {
public:
    // Writes and flushes the journal for the file open read-write on fd, with status st,
    // about to change from its current content to newText. Throws "Unable to create file"
    // (path) when the user's journal folder cannot be had, "Stream write error" when the
    // journal cannot be written (also when it would cross the file-size limit); the file
    // is then unchanged.
    static Journal begin(const std::string& path, int fd, const struct stat& st,
                         std::string_view newText);

    // Puts the old text back in the file open read-write on fd and flushes it, then drops
    // the journal; when this fails the journal stays for the next load or store.
    bool rollBack(int fd);

    // The new text is in place and flushed: the journal goes.
    void finish();

private:
    Journal(FileDescriptor folder, FileDescriptor journal, std::string name);

    FileDescriptor folder_;
    FileDescriptor journal_;
    std::string name_;
};

enum class Recovery {
    nothingToDo, // no journal, or one that was dropped
    rolledBack,  // a cut-short store was undone
    failed,      // a cut-short store could not be undone (the file is not writable)
};

// Whether the running user holds a journal for the file with status st. Cheap: one look
// into the journal folder.
bool journalPending(const struct stat& st);

// Settles the journal of the file open on fd (any access mode) with status st. The
// caller holds the file's exclusive lock. The journal is applied only when it is whole,
// names this device and inode, and the file holds exactly a mix of the journal's old and
// new text, which only a cut-short rewrite leaves; a file that holds the old or the new
// text whole, or anything else (a file changed by another program since, a reused inode),
// is left as it is and the journal is dropped.
Recovery recoverFromJournal(int fd, const struct stat& st);

} // namespace tarnwell::posix
