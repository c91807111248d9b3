/*
 * Keeps each line of a settings document as one 32-bit slot in blocks of kBlock slots, and decodes
 * slots back into LineRef. addFileLine appends file lines in offset order and records in
 * highStarts_ where the offsets' bits above the low 29 step up. insertOwned and replaceWithOwned
 * put owned lines anywhere. insertOwned shifts highStarts_ so its entries keep pointing at the
 * same file lines. operator[] rebuilds a file offset from a slot's low bits and the number of
 * highStarts_ entries at or before its position.
 */
#include "packedlines.h"

#include <algorithm>
#include <stdexcept>

namespace tarnwell {

namespace {

constexpr unsigned kLowBits = 29;
constexpr std::uint32_t kLowMask = (std::uint32_t{1} << kLowBits) - 1;
// Bit 29 marks an owned line; bits 30 and 31 hold the kind, enough for the four IniLineKind
// values.
constexpr std::uint32_t kOwnedBit = std::uint32_t{1} << kLowBits;
constexpr unsigned kKindShift = kLowBits + 1;

} // namespace

std::uint32_t PackedLines::pack(IniLineKind kind, bool owned, std::size_t low) {
    // The low value is cut to 29 bits here, so a file offset of 512 MiB or more keeps only its
    // remainder; its upper part comes back from highStarts_.
    return static_cast<std::uint32_t>(kind) << kKindShift | (owned ? kOwnedBit : 0) |
           static_cast<std::uint32_t>(low & kLowMask);
}

std::uint32_t PackedLines::slotAt(std::size_t position) const {
    return blocks_[position / kBlock][position % kBlock];
}

LineRef PackedLines::operator[](std::size_t position) const {
    const std::uint32_t packed = slotAt(position);
    const IniLineKind lineKind = kind(position);
    const std::size_t low = packed & kLowMask;
    if ((packed & kOwnedBit) != 0)
        return {lineKind, true, low};
    // The count of entries at or before position is the offset's upper part. With highStarts_
    // {5000}, position 5000 counts 1 and gets 1 << 29 | low, while position 4999 counts 0.
    const auto high = static_cast<std::size_t>(
        std::upper_bound(highStarts_.begin(), highStarts_.end(), position) - highStarts_.begin());
    return {lineKind, false, high << kLowBits | low};
}

IniLineKind PackedLines::kind(std::size_t position) const {
    return static_cast<IniLineKind>(slotAt(position) >> kKindShift);
}

// A slot that fills a block carries that block's last slot into the next one, so that every
// block but the last stays full.
void PackedLines::insertSlot(std::size_t position, std::uint32_t packed) {
    std::size_t block = position / kBlock;
    std::size_t index = position % kBlock;
    for (;; ++block, index = 0) {
        if (block == blocks_.size()) {
            blocks_.emplace_back();
            blocks_.back().reserve(kBlock);
        }
        auto& slots = blocks_[block];
        if (slots.size() < kBlock) {
            slots.insert(slots.begin() + static_cast<std::ptrdiff_t>(index), packed);
            break;
        }
        // The full block's last slot goes to the front of the next block, so every earlier block
        // keeps exactly kBlock slots.
        const std::uint32_t carried = slots.back();
        slots.pop_back();
        slots.insert(slots.begin() + static_cast<std::ptrdiff_t>(index), packed);
        packed = carried;
    }
    ++size_;
}

void PackedLines::addFileLine(IniLineKind kind, std::size_t offset) {
    // Pushes the current size once per 512 MiB boundary not yet recorded. An offset of 1.2 GiB
    // (shifted value 2) on an empty list pushes size_ twice, so both entries point at this line.
    while (highStarts_.size() < (offset >> kLowBits))
        highStarts_.push_back(size_);
    // Blocks before the last are always full, so size_ being a multiple of kBlock means the last
    // block is full or there is none yet.
    if (size_ % kBlock == 0) {
        blocks_.emplace_back();
        blocks_.back().reserve(kBlock);
    }
    blocks_.back().push_back(pack(kind, false, offset));
    ++size_;
}

void PackedLines::insertOwned(std::size_t position, IniLineKind kind, std::size_t ownedIndex) {
    // An owned position must fit the 29 low bits, since no table restores higher bits for owned
    // lines.
    if (ownedIndex > kLowMask)
        throw std::length_error("too many lines set in one settings document");
    insertSlot(position, pack(kind, true, ownedIndex));
    // File lines from position on moved one place up.
    std::transform(highStarts_.begin(), highStarts_.end(), highStarts_.begin(),
                   [&](std::size_t start) { return start >= position ? start + 1 : start; });
}

void PackedLines::replaceWithOwned(std::size_t position, IniLineKind kind, std::size_t ownedIndex) {
    if (ownedIndex > kLowMask)
        throw std::length_error("too many lines set in one settings document");
    // The number of lines is unchanged, so highStarts_ needs no shift; operator[] never consults
    // it for an owned slot.
    blocks_[position / kBlock][position % kBlock] = pack(kind, true, ownedIndex);
}

} // namespace tarnwell
