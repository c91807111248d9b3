// The rollback journal of a store that rewrites a file in place. Before the first byte of the
// file changes, the old text and the new one go to a journal, flushed; the journal goes once
// the new text is flushed. A small journal goes with the file itself (an extended attribute),
// so that whoever may write the file can apply it and it is gone with the file; a larger one,
// or one on a file system without such records, goes to the user's own journal folder and
// leaves a mark on the file (where it can), so that another user who may write the file
// neither loads nor stores over a text that only the journal's owner can repair. A store cut
// short (a kill, a crash, a power cut) is undone by the next load or store, but only where the file
// holds a state that the rewrite of exactly that journal leaves: anything else, above all an edit
// made since, is left alone and the journal dropped.
#pragma once

#include "filesystem.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwell::storage {

// What a file holds, measured against a journal's two texts.
enum class FileState {
    oldText,  // the old text whole: the rewrite had not begun
    newText,  // the new text whole: the rewrite was done, perhaps not flushed
    cutShort, // what a rewrite cut short leaves: to be rolled back
    foreign,  // anything else: changed since by someone else
};

// The rewrite reserves the space, writes the new text from the start over the old and then
// cuts the file to the new length. A kill stops it between two of those steps or between two
// pages of the write; a power cut loses any of the pages not yet on the disk, each of whose
// 512-byte sectors is then either written or not. So, in every 512-byte block counted from
// the start, a cut-short rewrite leaves one of:
//   - the old text (zeros past its end, where the length grew but the bytes did not arrive);
//   - the old text, and past its end the new text (where the file system cannot reserve space
//     and the growth is claimed by writing the new text's tail first);
//   - what the write puts there: the new text, and past its end the old text until the cut;
// and a length that one of the steps gives: between the two lengths where the text grows, one
// of the two where it shrinks. A block with any other bytes is foreign: an edit shifts or
// changes what follows it, and matches none of these.
inline constexpr std::size_t kJudgedBlock = 512;

// The verdict over a file that is read in pieces, so that a large file need not be in memory
// twice. Each piece but the last holds a whole number of blocks.
class FileJudge {
public:
    FileJudge(std::uint64_t fileSize, std::uint64_t oldSize, std::uint64_t newSize);

    // The next piece of the file, with the old and the new text's bytes at the same offset
    // (shorter, or empty, where a text ends).
    void add(std::string_view file, std::string_view oldText, std::string_view newText);

    FileState verdict() const;

private:
    std::uint64_t fileSize_;
    std::uint64_t oldSize_;
    std::uint64_t newSize_;
    std::uint64_t offset_ = 0;
    bool isOld_;
    bool isNew_;
    bool isCutShort_;
};

// The verdict over whole texts.
FileState judgeFile(std::string_view file, std::string_view oldText, std::string_view newText);

// A journal being kept for one in-place rewrite.
class Journal {
public:
    // Writes and flushes the journal for file (with identity id, found at target, which the
    // user named path), about to change from its content to newText. Throws "Unable to create
    // file" (path) when the journal needs the user's journal folder and none can be had,
    // "Stream write error" when the journal cannot be written; the file is then unchanged.
    // file must outlive the journal.
    static Journal begin(const std::string& path, const std::string& target, const File& file,
                         const FileIdentity& id, std::string_view newText);

    // Puts the old text back in file and flushes it, then drops the journal; when that fails
    // the journal stays for the next load or store.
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

// Whether a journal may be pending for the file: one is attached to it, or the user holds
// journals at all (an empty or missing journal folder is the rule). Cheaper than asking for
// the file's identity, which some systems answer slowly.
bool journalsMayBePending(const File& file);

enum class Recovery {
    nothingToDo, // no journal, or one that was dropped
    rolledBack,  // a cut-short store was undone
    failed,      // a cut-short store could not be undone (the file is not writable)
};

// Settles the journals of file (identity id), which the caller holds against every other
// load and store: the user's own, and the one attached to it, whoever wrote it. Each is
// applied when it is whole, names this very file and the file holds what a cut-short
// rewrite of it leaves, and dropped otherwise. failed also where another user's journal
// is needed: the file carries its mark and holds neither of its texts whole.
Recovery recoverFromJournal(const File& file, const FileIdentity& id);

// Removes the user's journals whose file is gone (removed, or replaced by another file under
// the same name): they can never be applied.
void removeOrphanJournals();

} // namespace tarnwell::storage
