#pragma once

#include "fileaccess.h"
#include "inidocument.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwell {

// The settings file bound to one path. Construction loads it; every store rewrites the
// whole file (storeFile) and rebuilds the document from the bytes written, without reading
// the file again, so the document always mirrors the file as this object last read or wrote
// it. Failures throw tarnwell::Error with the user message.
class IniFile {
public:
    // A missing path, or a directory of that name, gives an empty document. A file that
    // cannot be opened for reading, or is no regular file (FIFO, device), throws
    // "Unable to open file \"<path>\"".
    explicit IniFile(std::string path);

    std::int32_t readInteger(std::string_view section, std::string_view key,
                             std::int32_t defaultValue) const;
    // Throws "Could not create directory \"<dir/>\"", "Unable to create file \"<path>\""
    // or "Stream write error"; the file on disk and the document are then unchanged.
    void writeInteger(std::string_view section, std::string_view key, std::int32_t value);

private:
    std::string path_;
    IniDocument document_;
};

} // namespace tarnwell
