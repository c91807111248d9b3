// readFileIfPresent: the whole file, read under a shared hold that keeps stores out, through
// the journal of a store of it that was cut short. A load changes nothing.
#include "fileaccess.h"

#include "filesystem.h"
#include "journal.h"
#include "patience.h"
#include "tarnwellerror.h"

namespace tarnwell {

std::optional<std::string> readFileIfPresent(const std::string& path) {
    using namespace storage;
    Patience patience;
    for (int looks = 0; looks < kFreshLooks;) {
        File file;
        switch (openForLoad(path, file)) {
        case Opened::file: {
            const auto size = file.size();
            std::string bytes;
            if (!size || !file.readToEnd(static_cast<std::size_t>(*size), bytes)) {
                throw Error::openFile(path);
            }
            return textAfterRollback(file, std::move(bytes));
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
