#pragma once

#include "decodelimits.h"

#include <cstdint>
#include <cstdio> // jpeglib.h needs FILE and size_t declared first
#include <type_traits>

#include <jpeglib.h>

namespace tarnwell {

// The rule for the work of a multi-scan file. libjpeg walks every block of a scan's components in
// every scan, whether the scan carries data or not: with arithmetic coding it decodes a scan
// without data from the zeros it supplies, and with a restart interval of one block it restarts
// the decoder at every block. A file of a few kilobytes holding hundreds of such scans over a
// large picture would hold the decoder for seconds. So each scan is charged, as its header
// arrives and before any of its data is decoded, the work it makes libjpeg do:
//   - a fixed cost for the scan itself (its header and tables);
//   - every block it visits (the MCUs of the scan times the blocks in each), more for a DC scan
//     that is arithmetic-coded, which decodes every block even from no data;
//   - every restart, more with arithmetic coding, which clears its statistics each time.
// The weights are nanoseconds of this work, measured with scans that carry no data (the most
// work for the fewest bytes); data that a scan does carry costs at least a bit per decoded
// symbol with Huffman coding, so a long decode needs a long file. Refinement scans cost the same
// per visit as first scans and are not weighted apart.
//
// A file may spend 640 ns for every block of every component of its claim (kWorkPerBlock), the
// least that lets every real script through with a margin. jpegtran's default script is charged
// 48 to 338 a block in any layout and coding with any restart interval (the most: grey,
// arithmetic-coded, a restart at every block); the most of any real script we found is every
// coefficient of a grey picture in a scan of its own (64 scans, about 570), then successive
// approximation to the last bit, arithmetic-coded with a restart at every block (about 500).
// An ordinary progressive photograph (6000 x 4000, jpegtran's default script) loads in 375 ns a
// block, those costliest real scripts in up to 1100; a crafted file, whose scans are what the
// weights were measured on, spends about a nanosecond per unit charged, so it stops below both.
// Every picture may spend kWorkFloor, enough for a small picture with the most scans the scan rule
// lets through. The scan that would take a file beyond its limit is refused with "JPEG error"
// before it is decoded, so a refusal costs at most the limit. The figures: bench/README.md,
// "Imaging". The rule replaces a cap on the number of scans: the scan rule of scanprogression.h
// already ends a file's scans and this one ends their work.
//
// A plain aggregate, so that it may live beside the decompressor that a longjmp leaves.
struct WorkBudget {
    std::uint64_t limit;
    std::uint64_t spent;
};

static_assert(std::is_trivially_destructible_v<WorkBudget>);

// What a claim may spend per block of every component.
extern const std::uint64_t kWorkPerBlock;
// What any picture may spend, however small: 10 ms.
extern const std::uint64_t kWorkFloor;

// What a file claiming this picture may spend.
std::uint64_t workLimit(const PictureClaim& claim);

// The work of the scan whose header cinfo has just read (libjpeg has set up the scan).
std::uint64_t scanWork(const jpeg_decompress_struct& cinfo);

// Before the first scan: nothing spent.
void startWork(WorkBudget& budget, const PictureClaim& claim);

// Charges the scan whose header cinfo has just read; false when it would go beyond the limit.
bool chargeScan(const jpeg_decompress_struct& cinfo, WorkBudget& budget);

} // namespace tarnwell
