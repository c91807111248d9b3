// What happens to the journals of stores that were cut short: a load reads through them, the
// next store applies them, and the sweep removes those that can never be applied.
#include "journal.h"

#include "journalformat.h"

#include <algorithm>
#include <vector>

namespace tarnwell::storage {

using namespace journal;

namespace {

// A whole journal of the user's own, in one of the user's folders.
struct OwnJournal {
    JournalFolder folder;
    File file;
    std::string name;
    Header header;
};

std::optional<OwnJournal> findOwnJournal(const FileIdentity& id) {
    const std::string name = journalName(id);
    for (JournalFolder& folder : JournalFolder::existing()) {
        File file = folder.openForReading(name);
        if (!file.isOpen()) {
            continue;
        }
        const auto header = readVerified(JournalBytes(file));
        if (header && sameFile(header->id, id)) {
            return OwnJournal{std::move(folder), std::move(file), name, *header};
        }
    }
    return std::nullopt;
}

// The files whose journals in the user's folders may apply to file: the one its mark names
// (the file itself, or the file it was copied from), and the file itself.
std::vector<FileIdentity> filesToLookFor(const File& file,
                                         const std::optional<std::string>& record) {
    std::vector<FileIdentity> ids;
    if (record) {
        if (const auto mark = readMark(*record)) {
            ids.push_back(mark->id);
        }
    }
    if (const auto id = file.identity(); id && (ids.empty() || !sameFile(ids.front(), *id))) {
        ids.push_back(*id);
    }
    return ids;
}

bool journalsMayBePending(const std::optional<std::string>& record) {
    return record || JournalFolder::mayHold(kJournalSuffix);
}

// The bytes of a text that lies in the journal from textAt on, textSize long, for the piece
// of the file at [at, at + n): shorter, or empty, where the text ends.
bool readText(const JournalBytes& journal, std::uint64_t textAt, std::uint64_t textSize,
              std::uint64_t at, std::size_t n, std::vector<char>& out, std::size_t& got) {
    got = at < textSize ? static_cast<std::size_t>(std::min<std::uint64_t>(textSize - at, n)) : 0;
    return got == 0 || journal.readAt(out.data(), got, textAt + at);
}

// The file's bytes (on the disk, or as a load read them) against the journal's two texts.
FileState judge(const JournalBytes& file, const JournalBytes& journal, const Header& header) {
    const auto size = file.size();
    if (!size) {
        return FileState::foreign;
    }
    FileJudge judge(*size, header.oldSize, header.newSize);
    std::vector<char> piece(kPiece), oldText(kPiece), newText(kPiece);
    for (std::uint64_t at = 0; at < *size && judge.undecided(); at += kPiece) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(*size - at, kPiece));
        std::size_t oldN = 0;
        std::size_t newN = 0;
        if (!file.readAt(piece.data(), n, at) ||
            !readText(journal, header.oldAt(), header.oldSize, at, n, oldText, oldN) ||
            !readText(journal, header.newAt(), header.newSize, at, n, newText, newN)) {
            return FileState::foreign;
        }
        judge.add({piece.data(), n}, {oldText.data(), oldN}, {newText.data(), newN});
    }
    return judge.verdict();
}

// The text a load gives for bytes under one journal.
std::string readThrough(const JournalBytes& journal, const Header& header, std::string bytes) {
    if (judge(JournalBytes(bytes), journal, header) != FileState::cutShort) {
        return bytes;
    }
    std::string oldText(static_cast<std::size_t>(header.oldSize), '\0');
    return journal.readAt(oldText.data(), oldText.size(), header.oldAt()) ? oldText : bytes;
}

// Applies a whole journal to the file: rolls a cut-short rewrite back, flushes a finished
// one, leaves anything else alone.
Recovery settle(const File& file, const JournalBytes& journal, const Header& header) {
    switch (judge(JournalBytes(file), journal, header)) {
    case FileState::newText:
        // Killed after the rewrite, before the flush that ends it.
        return file.flush() ? Recovery::nothingToDo : Recovery::failed;
    case FileState::cutShort:
        return putBackOldText(journal, header, file) ? Recovery::rolledBack : Recovery::failed;
    case FileState::oldText:
    case FileState::foreign:
        break;
    }
    return Recovery::nothingToDo;
}

} // namespace

std::string textAfterRollback(const File& file, std::string bytes) {
    const auto record = file.attachedRecord();
    if (!journalsMayBePending(record)) {
        return bytes;
    }
    if (record) {
        const JournalBytes attached(*record);
        if (const auto header = readVerified(attached)) {
            return readThrough(attached, *header, std::move(bytes));
        }
    }
    for (const FileIdentity& id : filesToLookFor(file, record)) {
        if (const auto own = findOwnJournal(id)) {
            return readThrough(JournalBytes(own->file), own->header, std::move(bytes));
        }
    }
    return bytes;
}

Recovery recoverFromJournal(const File& file) {
    const auto record = file.attachedRecord();
    if (!journalsMayBePending(record)) {
        return Recovery::nothingToDo;
    }
    Recovery result = Recovery::nothingToDo;
    bool settled = false;
    if (record) {
        const JournalBytes attached(*record);
        if (const auto header = readVerified(attached)) {
            result = settle(file, attached, *header);
            settled = true;
        }
    }
    const auto id = file.identity();
    for (const FileIdentity& lookFor : filesToLookFor(file, record)) {
        auto own = findOwnJournal(lookFor);
        if (!own) {
            continue;
        }
        if (!settled) {
            result = settle(file, JournalBytes(own->file), own->header);
            settled = true;
        }
        if (result == Recovery::failed) {
            return result;
        }
        // The journal of this very file has done its work; that of the file a copy was made
        // from stays for that file.
        if (id && sameFile(own->header.id, *id)) {
            own->file.close();
            own->folder.remove(own->name);
            own->folder.removeIfEmpty();
        }
    }
    if (result == Recovery::failed) {
        return result;
    }
    // A mark whose journal this user cannot reach (another user's, or one lost with a home
    // folder) refuses no one: the file is stored over as it is.
    if (record) {
        file.removeAttachedRecord();
    }
    return result;
}

void removeOrphanJournals() {
    if (!JournalFolder::mayHold(kJournalSuffix)) {
        return;
    }
    for (const JournalFolder& folder : JournalFolder::existing()) {
        bool removed = false;
        for (const std::string& name : folder.names()) {
            if (!std::string_view(name).ends_with(kJournalSuffix)) {
                continue;
            }
            // A journal that a store is writing right now cannot be opened.
            File journal = folder.openForReading(name);
            if (!journal.isOpen()) {
                continue;
            }
            // A journal that is not whole was cut short before its file changed.
            const auto header = readVerified(JournalBytes(journal));
            journal.close();
            FileIdentity now;
            const Presence presence = header ? lookAt(header->target, now) : Presence::none;
            if (presence == Presence::none ||
                (presence == Presence::file && !sameFile(now, header->id))) {
                folder.remove(name);
                removed = true;
            }
        }
        if (removed) {
            folder.removeIfEmpty();
        }
    }
}

} // namespace tarnwell::storage
