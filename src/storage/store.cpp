// storeFile: a fresh look at the file, the choice of the way to store it, and one function
// per way. Each way is whole or nothing. A store that finds the file replaced under it
// starts again from a fresh look; one that finds it held by another load or store waits
// for it, a bounded time.
#include "fileaccess.h"

#include "filesystem.h"
#include "journal.h"
#include "patience.h"
#include "tarnwellerror.h"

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

// Claims the space for the new text so that the rewrite cannot run out of it half way. On a
// file system without reservations the growth is claimed by writing the new text's tail
// past the old end and flushing it (the journal already holds the old text and length).
bool reserveSpace(const File& file, std::string_view bytes, std::uint64_t oldSize) {
    switch (file.reserve(bytes.size())) {
    case File::Reserved::yes:
        return true;
    case File::Reserved::no:
        return false;
    case File::Reserved::unsupported:
        break;
    }
    return bytes.size() <= oldSize ||
           (file.writeAt(bytes.substr(static_cast<std::size_t>(oldSize)), oldSize) && file.flush());
}

// The old file keeps its identity, and with it owner, group, mode, links and attributes. Its
// old text goes to the journal first; a rewrite that fails is rolled back from it, and one
// that is cut short is rolled back by the next load or store. What the journal costs a
// close: bench/README.md, "Settings store".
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
    if (!reserveSpace(old, bytes, *oldSize) || !old.writeAt(bytes, 0) ||
        !old.truncate(bytes.size()) || !old.flush()) {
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
    if (journalsMayBePending(old)) {
        const auto id = old.identity();
        if (!id || recoverFromJournal(old, *id) == Recovery::failed) {
            throw Error::createFile(path);
        }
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
