#pragma once

#include <optional>
#include <string>
#include <string_view>

// The program's file-system access beyond reading a regular file (regularfile.h): paths,
// the executable's own path, the load and the store that replaces a file's whole content.
// Failures throw tarnwell::Error with the user's message.
namespace tarnwell {

// Everything up to and including the last path separator (empty when there is none).
std::string directoryPart(std::string_view path);

// Full path of the running executable (the system's record, not argv[0]).
std::string executablePath();

// Whole content of the file at path, or nothing when no file is there (a directory of
// that name counts as none). Only reads: needs no write access and never creates, writes
// or changes the file. Other processes may read the file meanwhile but not store it: a
// store in progress is waited for, a bounded time. Where a store that was cut short (a
// kill, a crash, a power cut) left a journal that this user can read, the content is the
// old text the journal holds, so it is one whole version; the next store puts it back in
// the file. A file that cannot be opened or read, is no regular file (FIFO, device, also
// through a link) or stays held by a store throws "Unable to open file".
std::optional<std::string> readFileIfPresent(const std::string& path);

// Creates directory (which ends with its separator) together with its missing parents;
// throws "Could not create directory" naming directory.
void ensureDirectory(const std::string& directory);

// Replaces the whole content of the file at path with bytes, whole or not at all: after a
// kill, a crash, a power cut or an I/O error at any moment, the user's next load or store
// sees either the old or the new text (where the user can read the journal of a cut-short
// store; see journal.h). Symbolic links are followed so that a link stays a
// link; the file keeps its owner, group, mode, links and attributes: a store never changes
// who may read or write it. No other process loads or stores the file meanwhile: a load or
// store in progress is waited for, a bounded time. A file that another program replaces
// while the store runs is stored afresh rather than reported as an error.
// Throws "Unable to create file" (read-only file even for root, no permission, no regular
// file, a link another user planted in a shared folder, the file held by another process
// beyond the wait) or "Stream write error" (disk full, file-size limit, an I/O error); the
// old text is then in place.
void storeFile(const std::string& path, std::string_view bytes);

// Removes what stores of the file at path that were killed left beside it (temporary
// files no store holds). Run once per series of stores, before the first.
void removeLeftoverFiles(const std::string& path);

} // namespace tarnwell
