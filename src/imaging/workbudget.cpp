#include "workbudget.h"

namespace tarnwell {

namespace {

// Nanoseconds of processor time that libjpeg-turbo 2.1 spends on a scan that carries no
// coefficients, measured over a 4896 x 3264 grey picture (Release build, x86-64 virtual
// machine) and rounded up. A Huffman-coded block takes 3.9 where the scan has no data at all
// (libjpeg skips the rest of the scan) and 8.7 where its data is end-of-block runs; an
// arithmetic-coded one 4.2, but 22.8 in a DC scan; refinement scans take the same as first
// ones. A restart costs 7.4 to 9.3 more Huffman-coded, 43 arithmetic-coded.
constexpr std::uint64_t kScanCost = 200; // the scan's header and tables
constexpr std::uint64_t kHuffmanVisitCost = 9;
constexpr std::uint64_t kArithmeticVisitCost = 5;
constexpr std::uint64_t kArithmeticDcVisitCost = 24;
constexpr std::uint64_t kHuffmanRestartCost = 10;
constexpr std::uint64_t kArithmeticRestartCost = 45;

} // namespace

constexpr std::uint64_t kWorkPerBlock = 640;
constexpr std::uint64_t kWorkFloor = std::uint64_t{10} * 1000 * 1000;

std::uint64_t workLimit(const PictureClaim& claim) {
    const std::uint64_t limit = claim.blocks * kWorkPerBlock;
    return limit > kWorkFloor ? limit : kWorkFloor;
}

std::uint64_t scanWork(const jpeg_decompress_struct& cinfo) {
    const std::uint64_t mcus = std::uint64_t{cinfo.MCUs_per_row} * cinfo.MCU_rows_in_scan;
    const std::uint64_t blocks = mcus * static_cast<std::uint64_t>(cinfo.blocks_in_MCU);
    const bool arithmetic = cinfo.arith_code != 0;
    const bool dc = cinfo.progressive_mode == 0 || cinfo.Ss == 0;
    const std::uint64_t visit = !arithmetic ? kHuffmanVisitCost
                                : dc        ? kArithmeticDcVisitCost
                                            : kArithmeticVisitCost;
    const std::uint64_t restarts =
        cinfo.restart_interval > 0 ? (mcus + cinfo.restart_interval - 1) / cinfo.restart_interval
                                   : 0;
    const std::uint64_t restart = arithmetic ? kArithmeticRestartCost : kHuffmanRestartCost;
    return kScanCost + blocks * visit + restarts * restart;
}

void startWork(WorkBudget& budget, const PictureClaim& claim) {
    budget.limit = workLimit(claim);
    budget.spent = 0;
}

bool chargeScan(const jpeg_decompress_struct& cinfo, WorkBudget& budget) {
    const std::uint64_t work = scanWork(cinfo);
    if (work > budget.limit - budget.spent) {
        return false;
    }
    budget.spent += work;
    return true;
}

} // namespace tarnwell
