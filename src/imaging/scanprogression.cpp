/*
 * Tracks, for each component and coefficient, the bit position of the last scan that carried it,
 * and refuses any scan that does not lower it.
 */
#include "scanprogression.h"

namespace tarnwell {

void startProgression(ScanProgression& progression) {
    for (auto& component : progression.bits) {
        for (int& bits : component) {
            bits = -1;
        }
    }
}

bool acceptScan(const jpeg_decompress_struct& cinfo, ScanProgression& progression) {
    const bool progressive = cinfo.progressive_mode != 0;
    const int first = progressive ? cinfo.Ss : 0;
    const int last = progressive ? cinfo.Se : DCTSIZE2 - 1;
    // A sequential scan counts as position 0 over all 64 coefficients, so a component's second
    // sequential scan is refused.
    const int position = progressive ? cinfo.Al : 0;
    for (int i = 0; i < cinfo.comps_in_scan; ++i) {
        int* bits = progression.bits[cinfo.cur_comp_info[i]->component_index];
        for (int k = first; k <= last; ++k) {
            if (bits[k] >= 0 && position >= bits[k]) {
                return false;
            }
            bits[k] = position;
        }
    }
    return true;
}

} // namespace tarnwell
