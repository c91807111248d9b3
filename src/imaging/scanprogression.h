#pragma once

#include <cstdio> // jpeglib.h needs FILE and size_t declared first
#include <type_traits>

#include <jpeglib.h>

namespace tarnwell {

// The rule for the scans of a multi-scan file: every scan must take each coefficient it carries
// to a finer bit position (a lower Al) than the scans before it did; in a sequential file, where
// every scan is at full precision, that means each component comes once. A file therefore has at
// most 14 scans over a coefficient (Al from 13 to 0), 3,584 over its four components at most. A
// scan that goes back over what earlier scans delivered (libjpeg warns of most of these as an
// "inconsistent progression sequence", and decodes them anyway) would make the decoder walk those
// coefficients again, so a small file repeating one scan could hold it for minutes; such a file is
// refused. The rule bounds the work at what a legitimate file may ask for, and lets through
// everything else libjpeg gets past, such as scans lost to damage. What the scans that it lets
// through may cost is the work budget's rule (workbudget.h).
//
// A plain aggregate, so that it may live beside the decompressor that a longjmp leaves.
struct ScanProgression {
    // -1 before any scan carried a coefficient, else the bit position (Al) of the last scan that
    // did, for every coefficient of every component.
    int bits[MAX_COMPONENTS][DCTSIZE2];
};

static_assert(std::is_trivially_destructible_v<ScanProgression>);

// Before the first scan: no coefficient has arrived.
void startProgression(ScanProgression& progression);

// Takes the scan whose header cinfo has just read; false when the rule refuses it.
bool acceptScan(const jpeg_decompress_struct& cinfo, ScanProgression& progression);

} // namespace tarnwell
