#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio> // jpeglib.h needs FILE and size_t declared first
#include <functional>
#include <type_traits>

#include <jpeglib.h>

namespace tarnwell {

// What a load reads: JPEG data in memory, or an open file read no further than the size it had
// when it was opened.
struct JpegInput {
    const unsigned char* data; // nullptr for a file
    int descriptor;            // -1 for data in memory
    std::uint64_t size;
};

// A run of bytes that a source hands to libjpeg: a run of the input, or the source's own bytes.
struct SourceSpan {
    std::uint64_t offset; // where the run starts in the input, or in the source's own bytes
    std::uint64_t length;
    bool own;
};

// A libjpeg data source that reads the input, or runs of it in the order given, and then supplies
// an end-of-image marker, exactly as libjpeg's memory source ends data cut short. A file is read
// a chunk at a time at the places the runs name, never by moving its position, so that several
// decoders may read one file at once; one that grows while it is read is read as it was, one that
// shrinks ends early, as a file cut short does. The decoder holds one chunk, never the whole
// file; data in memory is handed over where it lies.
//
// A plain aggregate, so that it may live beside the decompressor that a longjmp leaves.
struct JpegSource {
    jpeg_source_mgr manager; // first: libjpeg hands back a pointer to it
    JpegInput input;
    SourceSpan spans[4];
    unsigned spanCount;
    unsigned span;             // the run being read
    std::uint64_t spanRead;    // of it, the bytes handed over
    JOCTET* buffer;            // a chunk of the file
    unsigned char ownBytes[2]; // what the runs marked own are taken from
    bool readFailed; // a read of the file failed (as opposed to data that does not decode)
};

static_assert(std::is_trivially_destructible_v<JpegSource>);
static_assert(std::is_standard_layout_v<JpegSource>);
static_assert(offsetof(JpegSource, manager) == 0);

// Makes source cinfo's data source, reading the whole input. A file's chunk buffer comes from
// libjpeg's permanent pool and goes with the decompressor; the file is left open.
void useSource(j_decompress_ptr cinfo, JpegSource& source, const JpegInput& input);

// The same, reading only the runs given (at most four), one after the other.
void useSource(j_decompress_ptr cinfo, JpegSource& source, const JpegInput& input,
               const SourceSpan* spans, unsigned count);

// Where in the input the next byte libjpeg has not taken yet lies, for a source of the whole
// input.
std::uint64_t unreadOffset(const JpegSource& source);

// Hands consume the input from offset to its end, a piece at a time, until consume returns
// false. False when a read of the file failed.
bool readInput(const JpegInput& input, std::uint64_t offset,
               const std::function<bool(const unsigned char*, std::size_t)>& consume);

// Reads up to size bytes of the open file at offset without moving its position: the number of
// bytes read, 0 at the end of the file, -1 when the read fails. Each system has its own file
// (jpegsource_posix.cpp...); either may be called from several threads at once.
long long readFileAt(int descriptor, std::uint64_t offset, unsigned char* buffer, std::size_t size);

} // namespace tarnwell
