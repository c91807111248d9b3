#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarnwell {

// What a line of the settings document is.
enum class IniLineKind : std::uint8_t { Section, CommentBlock, Comment, Entry };

// Where a line of the document keeps its text: at an offset into the file's bytes, or, for a
// line a store set, at a position in the document's own lines.
struct LineRef {
    IniLineKind kind;
    bool owned;
    std::size_t where;
};

// The document's lines in order, four bytes each, so that the list of a file of short lines
// costs less than the file itself (bench/README.md, "Settings document"). Lines of the file
// are added in the order of their offsets; lines a store sets may go anywhere.
class PackedLines {
public:
    std::size_t size() const { return size_; }

    LineRef operator[](std::size_t position) const;
    IniLineKind kind(std::size_t position) const;
    // A line of the file at the end; its offset is at least that of every line added before.
    void addFileLine(IniLineKind kind, std::size_t offset);
    // A line of the document's own before position (size() for the end), or in place of the
    // line at position.
    void insertOwned(std::size_t position, IniLineKind kind, std::size_t ownedIndex);
    void replaceWithOwned(std::size_t position, IniLineKind kind, std::size_t ownedIndex);

private:
    static std::uint32_t pack(IniLineKind kind, bool owned, std::size_t low);
    std::uint32_t slotAt(std::size_t position) const;
    void insertSlot(std::size_t position, std::uint32_t packed);

    // Two bits of kind, one owned bit, and 29 bits of offset or owned position, in blocks of
    // kBlock slots: the list grows without copying itself and never holds more than one block
    // in reserve. Every block but the last is full.
    static constexpr std::size_t kBlock = 1024;
    std::vector<std::vector<std::uint32_t>> blocks_;
    std::size_t size_ = 0;
    // Offsets of file lines grow along the list, so their bits above the 29 kept in a slot
    // change only at a few positions: entry k is the first position whose offset is at least
    // (k + 1) * 512 MiB. Empty for every file under 512 MiB.
    std::vector<std::size_t> highStarts_;
};

} // namespace tarnwell
