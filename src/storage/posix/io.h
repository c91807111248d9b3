// Small POSIX helpers of the file access: whole reads and writes, links, the file-size limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <sys/stat.h>
#include <sys/types.h>

namespace tarnwell::posix {

// Writes all of bytes at offset, going on after interruptions; false on any failure.
bool writeAll(int fd, std::string_view bytes, off_t offset);

// Reads up to size bytes at offset into buffer; the count read, or -1 on failure.
ssize_t readAt(int fd, char* buffer, std::size_t size, off_t offset);

// Reads from the current position to the end of the file into contents, which is first
// sized for sizeHint bytes; false on a read failure.
bool readToEnd(int fd, std::size_t sizeHint, std::string& contents);

// Target text of a symbolic link; empty when path is no link or cannot be read.
std::string readSymlink(const std::string& path);

// A write that would cross the file-size limit stops at the limit and raises SIGXFSZ: a
// store that cannot fit is refused before any byte is written.
bool fitsFileSizeLimit(std::size_t size);

} // namespace tarnwell::posix
