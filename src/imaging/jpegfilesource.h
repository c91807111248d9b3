#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio> // jpeglib.h needs FILE and size_t declared first
#include <type_traits>

#include <jpeglib.h>

namespace tarnwell {

struct ScanDataCount;

// A libjpeg data source that reads an open file a chunk at a time, no further than the size the
// file had when it was opened, and then supplies an end-of-image marker, exactly as libjpeg's
// memory source ends data cut short. A file that grows while it is read is therefore read as it
// was; one that shrinks ends early, as a file cut short does. The decoder holds one chunk, never
// the whole file.
//
// A plain aggregate, so that it may live beside the decompressor that a longjmp leaves.
struct FileSource {
    jpeg_source_mgr manager; // first: libjpeg hands back a pointer to it
    int descriptor;
    std::uint64_t size;      // the file's size when it was opened
    std::uint64_t remaining; // of it, what is still to be read
    JOCTET* buffer;
    bool readFailed; // a read of the file failed (as opposed to data that does not decode)
};

static_assert(std::is_trivially_destructible_v<FileSource>);
static_assert(std::is_standard_layout_v<FileSource>);
static_assert(offsetof(FileSource, manager) == 0);

// Makes source cinfo's data source, reading size bytes from descriptor (left open). The chunk
// buffer comes from libjpeg's permanent pool and goes with the decompressor.
void useFileSource(j_decompress_ptr cinfo, FileSource& source, int descriptor, std::uint64_t size);

// Counts the scan data of the part of the file that source has not read yet, without moving
// where it reads, and stops once count holds `enough` bytes: the bytes of a large file that its
// claim does not need are never read.
void countFileScanData(const FileSource& source, ScanDataCount& count, std::uint64_t enough);

// Reads up to size bytes of the open file at offset without moving its position: the number of
// bytes read, 0 at the end of the file, -1 when the read fails. Each system has its own file
// (jpegfilesource_posix.cpp...).
long long readFileAt(int descriptor, std::uint64_t offset, unsigned char* buffer, std::size_t size);

} // namespace tarnwell
