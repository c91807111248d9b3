#pragma once

#include <optional>
#include <string>
#include <string_view>

// The program's file-system access beyond reading a regular file (regularfile.h): paths,
// links, the executable's own path and the store that replaces a file's whole content.
// Failures throw tarnwell::Error with the user's message.
namespace tarnwell {

// Everything up to and including the last "/" (empty when there is none). On Linux
// "\" and ":" are ordinary file-name characters.
std::string directoryPart(std::string_view path);

// Target text of a symbolic link; empty when path is no link or cannot be read.
std::string readSymlink(const std::string& path);

// Full path of the running executable (the kernel's record, not argv[0]).
std::string executablePath();

// Whole content of the file at path, or nothing when no file is there (a directory of
// that name counts as none). A file that cannot be opened or read, or is no regular file
// (FIFO, device, also through a link), throws "Unable to open file".
std::optional<std::string> readFileIfPresent(const std::string& path);

// Creates directory (which ends with "/") together with its missing parents; throws
// "Could not create directory" naming directory.
void ensureDirectory(const std::string& directory);

// Replaces the whole content of the file at path with bytes, following symbolic links so
// that a link stays a link. Where a new file can be made identical to the old one in
// owner, group and mode, and the old one has one link and no extended attributes or ACLs,
// the bytes go to a new file that is flushed and renamed over the old one, so a crash
// leaves either file whole. Otherwise the old file is rewritten in place after its space
// has been reserved, so that a full disk fails before a byte changes. A store never
// changes who may read or write the file.
// Throws "Unable to create file" (read-only file even for root, no permission, no regular
// file) or "Stream write error" (disk full, file-size limit, failed flush); the old file
// is then unchanged.
void storeFile(const std::string& path, std::string_view bytes);

} // namespace tarnwell
