#include "packedlines.h"

#include <algorithm>
#include <stdexcept>

namespace tarnwell {

namespace {

constexpr unsigned kLowBits = 29;
constexpr std::uint32_t kLowMask = (std::uint32_t{1} << kLowBits) - 1;
constexpr std::uint32_t kOwnedBit = std::uint32_t{1} << kLowBits;
constexpr unsigned kKindShift = kLowBits + 1;

} // namespace

std::uint32_t PackedLines::pack(IniLineKind kind, bool owned, std::size_t low) {
    return static_cast<std::uint32_t>(kind) << kKindShift | (owned ? kOwnedBit : 0) |
           static_cast<std::uint32_t>(low & kLowMask);
}

LineRef PackedLines::operator[](std::size_t position) const {
    const std::uint32_t slot = slots_[position];
    const IniLineKind kind = this->kind(position);
    const std::size_t low = slot & kLowMask;
    if ((slot & kOwnedBit) != 0)
        return {kind, true, low};
    const auto high = static_cast<std::size_t>(
        std::upper_bound(highStarts_.begin(), highStarts_.end(), position) - highStarts_.begin());
    return {kind, false, high << kLowBits | low};
}

IniLineKind PackedLines::kind(std::size_t position) const {
    return static_cast<IniLineKind>(slots_[position] >> kKindShift);
}

void PackedLines::addFileLine(IniLineKind kind, std::size_t offset) {
    while (highStarts_.size() < (offset >> kLowBits))
        highStarts_.push_back(slots_.size());
    slots_.push_back(pack(kind, false, offset));
}

void PackedLines::insertOwned(std::size_t position, IniLineKind kind, std::size_t ownedIndex) {
    if (ownedIndex > kLowMask)
        throw std::length_error("too many lines set in one settings document");
    slots_.insert(slots_.begin() + static_cast<std::ptrdiff_t>(position),
                  pack(kind, true, ownedIndex));
    // File lines from position on moved one place up.
    for (auto& start : highStarts_)
        if (start >= position)
            ++start;
}

void PackedLines::replaceWithOwned(std::size_t position, IniLineKind kind, std::size_t ownedIndex) {
    if (ownedIndex > kLowMask)
        throw std::length_error("too many lines set in one settings document");
    slots_[position] = pack(kind, true, ownedIndex);
}

} // namespace tarnwell
