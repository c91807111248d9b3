// The rollback journal of a store that rewrites a file in place. Before the first byte of the
// file changes, the old text and the new one go to a journal, flushed; the journal goes once
// the new text is flushed. A small journal goes with the file itself (an extended attribute),
// so that whoever may read the file can read it, whoever may write it can apply it, and it
// goes with the file wherever the file is copied or moved; a larger one goes to the user's
// own journal folder and leaves a mark on the file (where it can) that names it.
//
// A load only reads: where a journal it can read shows that the file holds what a rewrite of
// exactly that journal leaves when cut short (judge.h), it gives the old text instead of the
// file's. The next store, which holds the file against everyone, puts the old text back
// before it begins. A journal that the file does not match (an edit made since, another file)
// is never applied, and one that cannot be found refuses no one: the file is then read and
// stored as it is.
#pragma once

#include "filesystem.h"
#include "judge.h"

#include <optional>
#include <string>
#include <string_view>

namespace tarnwell::storage {

// A journal being kept for one in-place rewrite.
class Journal {
public:
    // Writes and flushes the journal for file (with identity id, found at target, which the
    // user named path), about to change from its content to newText. Throws "Unable to create
    // file" (path) when the journal fits neither a folder of the user's own nor the file
    // itself, "Stream write error" when the journal cannot be written; the file is then
    // unchanged. file must outlive the journal.
    static Journal begin(const std::string& path, const std::string& target, const File& file,
                         const FileIdentity& id, std::string_view newText);

    // Puts the old text back in file and flushes it, then drops the journal; when that fails
    // the journal stays for the next store.
    bool rollBack(const File& file);

    // The new text is in place and flushed: the journal goes.
    void finish();

private:
    explicit Journal(const File& file);
    Journal(const File& file, JournalFolder folder, File journal, std::string name);

    const File* file_;
    bool attached_; // the journal goes with the file; otherwise the file carries its mark
    std::optional<JournalFolder> folder_;
    File journal_;
    std::string name_;
};

// What a load gives for file, which holds bytes: the old text where a journal that the load
// can read shows a cut-short rewrite, else bytes. Changes nothing.
std::string textAfterRollback(const File& file, std::string bytes);

enum class Recovery {
    nothingToDo, // no journal, or one that was dropped
    rolledBack,  // a cut-short store was undone
    failed,      // a cut-short store could not be undone (the old text could not be written)
};

// Settles the journals of file, which the caller holds against every other load and store,
// opened for writing: the one attached to it, whoever wrote it, and the user's own. A
// journal is applied where the file holds what a cut-short rewrite of it leaves; the
// file's marks and the journals of this very file are dropped.
Recovery recoverFromJournal(const File& file);

// Removes the user's journals that can never be applied: those that are not whole, and those
// whose file is known to be gone (its folder holds no such file, or another one under its
// name). A journal whose file cannot be looked at stays.
void removeOrphanJournals();

} // namespace tarnwell::storage
