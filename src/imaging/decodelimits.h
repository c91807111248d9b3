#pragma once

#include <cstdint>
#include <cstdio> // jpeglib.h needs FILE and size_t declared first

#include <jpeglib.h>

namespace tarnwell {

// The rule that decides, from a JPEG header alone, whether a picture is decoded. Every picture
// is decoded at full size, whatever its size, as long as
//   1. the machine can hold it: the picture's pixels, libjpeg's whole-image coefficient buffer
//      of a multi-scan file and libjpeg's working memory together fit in what machineMemory()
//      reports (physical memory, and the address space the process may still take); and
//   2. where its pixels and coefficient buffer take more memory than the pixels of a
//      24-megapixel photograph (kUncheckedMemory), its data can describe it: every 8 x 8 block
//      of every component costs a Huffman-coded file at least one bit (the code of its DC
//      coefficient, in a sequential or a first DC scan), so its scans must hold at least one bit
//      of coded data per block. Only the scans' coded data counts (scandata.h): not the file's
//      other segments, nor anything after its end-of-image marker.
// Below that bound a file is decoded whatever the amount of its data: libjpeg's recovery makes a
// photograph cut short, or ending right after its scan header, a full-size picture, grey where
// the data is missing, and a near-empty file holds no more memory there than a 24-megapixel
// photograph does. Above it, a file of a few hundred bytes claiming 65000 x 65000 pixels is
// refused with "JPEG error" before the picture's memory is taken. Only an arithmetic-coded
// picture that is almost flat, or a large photograph cut short to a small part of its data,
// gets below a bit a block.
// What the rule accepts at its edges, and what it costs: bench/README.md, "Imaging".
struct PictureClaim {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t blocks = 0;           // 8 x 8 blocks of every component
    std::uint64_t coefficientBytes = 0; // libjpeg's whole-image buffer; 0 for a single scan
    std::uint64_t dataBytes = 0;        // coded scan data (scandata.h), where it is checked
};

// What a header claims; cinfo has read the header and its output dimensions.
PictureClaim claimOf(const jpeg_decompress_struct& cinfo, std::uint64_t dataBytes);

// Whether the claim's data is checked: its pictureMemory is more than kUncheckedMemory.
bool dataIsChecked(const PictureClaim& claim);

// The coded data that can describe the claim: a bit for every block, in bytes.
std::uint64_t dataNeeded(const PictureClaim& claim);

// libjpeg's own memory for such a picture: its coefficient buffer and its row buffers, which
// grow with the picture's width. libjpeg's memory limit is set to this.
std::uint64_t decoderMemory(const PictureClaim& claim);

// Everything the decode holds at its peak: the picture's pixels and decoderMemory.
std::uint64_t memoryNeeded(const PictureClaim& claim);

// The picture's pixels and libjpeg's coefficient buffer: what the decoder holds for a claim
// whatever the file's data (libjpeg's recovery fills in what is missing).
std::uint64_t pictureMemory(const PictureClaim& claim);

// The pixels of a 6000 x 4000 picture: a claim whose pictureMemory is no more is decoded
// whatever its data.
extern const std::uint64_t kUncheckedMemory;

// The data rule alone: a bit of data for every block.
bool dataCanDescribe(const PictureClaim& claim);

// Both rules, against machineBytes of memory.
bool acceptPicture(const PictureClaim& claim, std::uint64_t machineBytes);

// What this process may still take: the lesser of the machine's physical memory and what its
// address-space limit leaves. Each system has its own file (decodelimits_posix.cpp...).
std::uint64_t machineMemory();

} // namespace tarnwell
