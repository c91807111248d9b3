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
    // The updated copy shares the text, so a failed store leaves the document as it was
    // at the cost of the small overlay only.
    std::string bytes;
    {
        IniDocument updated = document_;
        updated.setValue(section, key, std::to_string(value));
        bytes = updated.serialise();
    }
    ensureDirectory(directoryPart(path_));
    storeFile(path_, bytes);
    // The old text goes before the new one is taken over, so that a store holds at most
    // the old and the new bytes at once.
    document_ = IniDocument();
    document_ = IniDocument::parse(std::move(bytes));
}

} // namespace tarnwell
