// readFileIfPresent: the whole file, read while stores are kept out, after a store of it
// that was cut short has been undone.
#include "fileaccess.h"

#include "filesystem.h"
#include "journal.h"
#include "patience.h"
#include "tarnwellerror.h"

namespace tarnwell {

namespace {

using namespace storage;

// The file opened for the load, or, where a journal of the user's is pending for it, opened
// again to settle that journal first.
Opened openSettled(const std::string& path, File& file) {
    Opened opened = openForLoad(path, file);
    if (opened != Opened::file) {
        return opened;
    }
    if (!journalsMayBePending(file)) {
        return Opened::file;
    }
    const auto id = file.identity();
    if (!id) {
        return Opened::refused;
    }
    file.close();
    opened = openForRepair(path, file);
    if (opened != Opened::file) {
        return opened;
    }
    if (file.identity() != id) {
        return Opened::changed;
    }
    return recoverFromJournal(file, *id) == Recovery::failed ? Opened::refused : Opened::file;
}

} // namespace

std::optional<std::string> readFileIfPresent(const std::string& path) {
    Patience patience;
    for (int looks = 0; looks < kFreshLooks;) {
        File file;
        switch (openSettled(path, file)) {
        case Opened::file: {
            const auto size = file.size();
            std::string bytes;
            if (!size || !file.readToEnd(static_cast<std::size_t>(*size), bytes)) {
                throw Error::openFile(path);
            }
            return bytes;
        }
        case Opened::absent:
            return std::nullopt;
        case Opened::busy:
            if (!patience.pause()) {
                throw Error::openFile(path);
            }
            break;
        case Opened::changed:
            ++looks;
            break;
        case Opened::refused:
            throw Error::openFile(path);
        }
    }
    throw Error::openFile(path);
}

} // namespace tarnwell
