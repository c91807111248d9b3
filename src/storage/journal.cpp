// Writing the journal of one in-place rewrite, and dropping it.
#include "journal.h"

#include "journalformat.h"
#include "tarnwellerror.h"

#include <algorithm>
#include <vector>

namespace tarnwell::storage {

using namespace journal;

namespace {

// A journal up to this size goes with the file itself, where the file system keeps records
// of that size with a file (ext4 keeps one block's worth of them).
constexpr std::uint64_t kLargestAttached = 3072;

// How often a journal folder is looked for again when another store removed it as empty
// between the look and the new journal.
constexpr int kFolderLooks = 3;

// The whole journal as a record attached to the file, flushed with it before the text changes.
bool attachJournal(const File& file, const Header& header, std::string_view newText) {
    std::string record = encode(header);
    record.resize(static_cast<std::size_t>(header.newAt()));
    if (!file.readAt(record.data() + header.oldAt(), static_cast<std::size_t>(header.oldSize), 0)) {
        throw Error::streamWrite();
    }
    record += newText;
    Checksum sum;
    sum.add(record);
    putNumber(record, sum.value());
    if (!file.attachRecord(record)) {
        return false;
    }
    if (!file.flush()) {
        file.removeAttachedRecord();
        throw Error::streamWrite();
    }
    return true;
}

} // namespace

Journal::Journal(const File& file) : file_(&file), attached_(true) {}

Journal::Journal(const File& file, JournalFolder folder, File journal, std::string name)
    : file_(&file), attached_(false), folder_(std::move(folder)), journal_(std::move(journal)),
      name_(std::move(name)) {}

Journal Journal::begin(const std::string& path, const std::string& target, const File& file,
                       const FileIdentity& id, std::string_view newText) {
    const auto oldSize = file.size();
    if (!oldSize) {
        throw Error::streamWrite();
    }
    const Header header{id, *oldSize, newText.size(), target};
    if (header.target.size() > kLongestPath) {
        throw Error::streamWrite();
    }
    // A small journal goes with the file: no folder is needed, whoever may write the file can
    // apply it, and it goes where the file goes.
    if (header.journalSize() <= kLargestAttached && attachJournal(file, header, newText)) {
        return Journal(file);
    }
    // The journal holds both texts: under a file-size limit it may not fit where the new
    // text alone would.
    if (!fitsSizeLimit(header.journalSize())) {
        throw Error::streamWrite();
    }
    const std::string name = journalName(id);
    for (int look = 0; look < kFolderLooks; ++look) {
        auto folder = JournalFolder::open(true);
        if (!folder) {
            break;
        }
        // A journal of this file that the recovery before this store could not read.
        folder->remove(name);
        File journalFile = folder->create(name);
        if (!journalFile.isOpen()) {
            continue;
        }
        Journal journal(file, std::move(*folder), std::move(journalFile), name);
        const File& out = journal.journal_;
        Checksum sum;
        Checksum oldSum;
        Checksum newSum;
        newSum.add(newText);
        std::uint64_t offset = 0;
        const auto put = [&](std::string_view bytes) {
            sum.add(bytes);
            const bool written = out.writeAt(bytes, offset);
            offset += bytes.size();
            return written;
        };
        bool written = put(encode(header));
        std::vector<char> piece(kPiece);
        for (std::uint64_t at = 0; written && at < header.oldSize; at += kPiece) {
            const auto n =
                static_cast<std::size_t>(std::min<std::uint64_t>(header.oldSize - at, kPiece));
            written = file.readAt(piece.data(), n, at) && put({piece.data(), n});
            oldSum.add({piece.data(), n});
        }
        written = written && put(newText);
        std::string checksum;
        putNumber(checksum, sum.value());
        // The journal and its name must be on the disk before the file changes, and so must
        // the mark that leads to it from the file (and from a copy of it). Where the file
        // system has no room for a mark, the journal is found by the file's identity.
        if (!written || !out.writeAt(checksum, offset) || !out.flush() ||
            !journal.folder_->flush() ||
            (file.attachRecord(markOf(header, oldSum.value(), newSum.value())) && !file.flush())) {
            journal.finish();
            throw Error::streamWrite();
        }
        return journal;
    }
    // No folder of the user's own can be had (no home folder, or one that is not the user's):
    // the whole journal goes with the file where the file system keeps a record that large.
    if (header.journalSize() > kLargestAttached && attachJournal(file, header, newText)) {
        return Journal(file);
    }
    throw Error::createFile(path);
}

bool Journal::rollBack(const File& file) {
    std::optional<std::string> record;
    if (attached_) {
        record = file_->attachedRecord();
        if (!record) {
            return false;
        }
    }
    const JournalBytes bytes = record ? JournalBytes(*record) : JournalBytes(journal_);
    const auto header = readVerified(bytes);
    if (!header) {
        return false;
    }
    if (!attached_) {
        // The mark goes first: on a disk that fails, the flush of the old text must not also
        // carry the mark's block.
        file_->removeAttachedRecord();
    }
    if (!putBackOldText(bytes, *header, file)) {
        return false;
    }
    finish();
    return true;
}

void Journal::finish() {
    file_->removeAttachedRecord();
    if (!attached_) {
        journal_.close();
        folder_->remove(name_);
        folder_->removeIfEmpty();
    }
}

} // namespace tarnwell::storage
