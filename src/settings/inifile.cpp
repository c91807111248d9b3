#include "inifile.h"

#include <utility>

namespace tarnwell {

IniFile::IniFile(std::string path) : path_(std::move(path)) {
    if (auto bytes = readFileIfPresent(path_))
        document_ = IniDocument::parse(std::move(*bytes));
}

std::int32_t IniFile::readInteger(std::string_view section, std::string_view key,
                                  std::int32_t defaultValue) const {
    return document_.readInteger(section, key, defaultValue);
}

void IniFile::writeInteger(std::string_view section, std::string_view key, std::int32_t value) {
    document_.setValue(section, key, std::to_string(value));
    std::string bytes;
    try {
        bytes = document_.serialise();
        ensureDirectory(directoryPart(path_));
        storeFile(path_, bytes);
    } catch (...) {
        // A failed store leaves the document as the file was last read or written.
        std::string().swap(bytes);
        document_.dropChanges();
        throw;
    }
    // The document is rebuilt from the bytes just written. The old document goes first, so
    // that a store holds at most the old document and the new bytes at once.
    document_ = IniDocument();
    document_ = IniDocument::parse(std::move(bytes));
}

} // namespace tarnwell
