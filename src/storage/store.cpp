// storeFile: a fresh look at the file, the choice of the way to store it, and one function
// per way. Each way is whole or nothing. A store that finds the file replaced under it
// starts again from a fresh look; one that finds it held by another load or store waits
// for it, a bounded time.
#include "fileaccess.h"

#include "filesystem.h"
#include "journal.h"
#include "patience.h"
#include "tarnwellerror.h"

#include <algorithm>

namespace tarnwell {

namespace {

using namespace storage;

enum class Attempt { stored, changed, busy };

// The ways to store over a file that is there (where none is, a new file takes the name).
enum class Way {
    renameOver, // a new file, made like the old one, is renamed over it
    inPlace,    // the old file is rewritten under a rollback journal
};

// A new file can carry the old one's content, owner, mode, access rules and attributes, but
// not its other names: a second link would be split off. Whether the rest can be carried
// shows when the new file takes it (storeByRename); where it cannot, or the old file may
// not be replaced, the old file is rewritten in place, which keeps everything it has.
Way wayToStore(const File& old, bool replaceRefused) {
    return old.linkCount() == 1 && !replaceRefused ? Way::renameOver : Way::inPlace;
}

void writeAndFlush(const File& file, std::string_view bytes) {
    if (!fitsSizeLimit(bytes.size()) || !file.writeAt(bytes, 0) || !file.flush()) {
        throw Error::streamWrite();
    }
}

// No file yet: a new one, flushed, takes the name unless another store's file took it
// first, in which case the store starts again with that file.
Attempt storeNewFile(const Place& place, std::string_view bytes) {
    TemporaryFile temporary = place.newTemporary();
    if (!temporary.isOpen()) {
        throw Error::createFile(place.path());
    }
    writeAndFlush(temporary.file(), bytes);
    switch (temporary.create()) {
    case TemporaryFile::Moved::yes:
        if (!place.flushFolder()) {
            throw Error::streamWrite();
        }
        return Attempt::stored;
    case TemporaryFile::Moved::nameTaken:
        return Attempt::changed;
    case TemporaryFile::Moved::busy:
        return Attempt::busy;
    case TemporaryFile::Moved::denied:
    case TemporaryFile::Moved::failed:
        break;
    }
    throw Error::createFile(place.path());
}

enum class Renamed { stored, busy, notHere };

// A new file made like the old one, flushed and renamed over it: the old file stays whole
// until the rename, which is atomic. notHere when the new file cannot be made, made alike,
// or put in the old one's place; nothing has changed then.
Renamed storeByRename(const Place& place, File& old, std::string_view bytes) {
    TemporaryFile temporary = place.newTemporary();
    if (!temporary.isOpen() || !temporary.takeOver(old)) {
        return Renamed::notHere;
    }
    writeAndFlush(temporary.file(), bytes);
    switch (temporary.replace(old)) {
    case TemporaryFile::Moved::yes:
        if (!place.flushFolder()) {
            throw Error::streamWrite();
        }
        return Renamed::stored;
    case TemporaryFile::Moved::busy:
        return Renamed::busy;
    case TemporaryFile::Moved::nameTaken:
    case TemporaryFile::Moved::denied:
    case TemporaryFile::Moved::failed:
        break;
    }
    return Renamed::notHere;
}

// The rewrite, in the order that the journal's judge knows (judge.h): the space claimed
// first so that it cannot run out half way; a growing text's tail past the old end, flushed,
// so that the file has its new length before a byte of the old text changes; then the new
// text from the start, flushed; and a shrinking file cut only once the new text is on the
// disk. On a file system without reservations the tail's write is the claim.
bool rewrite(const File& file, std::string_view bytes, std::uint64_t oldSize) {
    if (file.reserve(bytes.size()) == File::Reserved::no) {
        return false;
    }
    const auto head = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), oldSize));
    if (bytes.size() > oldSize && (!file.writeAt(bytes.substr(head), oldSize) || !file.flush())) {
        return false;
    }
    return file.writeAt(bytes.substr(0, head), 0) && file.flush() &&
           (bytes.size() >= oldSize || (file.truncate(bytes.size()) && file.flush()));
}

// The old file keeps its identity, and with it owner, group, mode, links and attributes. Its
// old text goes to the journal first; a rewrite that fails is rolled back from it, and one
// that is cut short is read through by the next load and rolled back by the next store.
// What the journal costs a close: bench/README.md, "Settings store".
void storeInPlace(const Place& place, const File& old, std::string_view bytes) {
    const auto oldSize = old.size();
    const auto id = old.identity();
    if (!id) {
        throw Error::createFile(place.path());
    }
    if (!oldSize || !fitsSizeLimit(bytes.size())) {
        throw Error::streamWrite();
    }
    Journal journal = Journal::begin(place.path(), place.target(), old, *id, bytes);
    if (!rewrite(old, bytes, *oldSize)) {
        journal.rollBack(old);
        throw Error::streamWrite();
    }
    journal.finish();
}

// replaceRefused: an earlier look found that the old file may not be replaced.
Attempt storeOnce(const std::string& path, std::string_view bytes, bool& replaceRefused) {
    const Place place(path);
    File old;
    switch (place.openForStore(old)) {
    case Opened::file:
        break;
    case Opened::absent:
        return storeNewFile(place, bytes);
    case Opened::busy:
        return Attempt::busy;
    case Opened::changed:
        return Attempt::changed;
    case Opened::refused:
        throw Error::createFile(path);
    }
    // A store that was cut short is undone before this one begins.
    if (recoverFromJournal(old) == Recovery::failed) {
        throw Error::createFile(path);
    }
    switch (wayToStore(old, replaceRefused)) {
    case Way::renameOver:
        switch (storeByRename(place, old, bytes)) {
        case Renamed::stored:
            return Attempt::stored;
        case Renamed::busy:
            return Attempt::busy;
        case Renamed::notHere:
            break;
        }
        if (!old.isOpen()) {
            // The old file had to be let go for the replace: it is taken afresh.
            replaceRefused = true;
            return Attempt::changed;
        }
        [[fallthrough]];
    case Way::inPlace:
        storeInPlace(place, old, bytes);
        return Attempt::stored;
    }
    return Attempt::stored;
}

} // namespace

void storeFile(const std::string& path, std::string_view bytes) {
    Patience patience;
    bool replaceRefused = false;
    for (int looks = 0; looks < kFreshLooks;) {
        switch (storeOnce(path, bytes, replaceRefused)) {
        case Attempt::stored:
            return;
        case Attempt::changed:
            ++looks;
            break;
        case Attempt::busy:
            if (!patience.pause()) {
                throw Error::createFile(path);
            }
            break;
        }
    }
    throw Error::createFile(path);
}

void removeLeftoverFiles(const std::string& path) {
    try {
        Place(path).removeStaleTemporaries();
    } catch (const Error&) {
        // The store that follows reports what is wrong with the path.
    }
    removeOrphanJournals();
}

} // namespace tarnwell
