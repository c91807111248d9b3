// The judge: what a file holds, measured against the two texts of a journal. A pure function
// over bytes, so that the states it accepts can be checked case by case.
#pragma once

#include <cstdint>
#include <string_view>

namespace tarnwell::storage {

// What a file holds, measured against a journal's two texts.
enum class FileState {
    oldText,  // the old text whole: the rewrite had not begun
    newText,  // the new text whole: the rewrite was done, perhaps not flushed
    cutShort, // what a rewrite cut short leaves: to be rolled back
    foreign,  // anything else: changed since by someone else
};

// The rewrite (store.cpp, rewriteInPlace) goes in this order: where the text grows, the new
// text's tail is written past the old end and flushed, so that the file has its new length
// before a byte of the old text changes; then the new text is written from the start and
// flushed; where the text shrinks, the file is cut to the new length only then, and flushed
// again. A kill stops it between two steps or between two pages of a write; a power cut loses
// any of the pages not yet flushed, each of whose 512-byte sectors is then either written or
// not. So a cut-short rewrite leaves exactly one of:
//   - growing: a length above the old one and up to the new one. Below the old end, every
//     block holds the old text, or, only at the new length and once the whole tail arrived,
//     the new text; past the old end, the new text or zeros (the tail not yet on the disk);
//   - shrinking: the old length, each block holding the old text or the new text with the old
//     text past its end (the new length shows the new text whole, nothing else);
//   - the same length: each block the old text or the new one.
// Anything else is foreign: an edit shifts or changes what follows it and matches none of
// these, and a text cut to the other's length (a deleted last line) is no state a rewrite
// leaves.
inline constexpr std::size_t kJudgedBlock = 512;

// The verdict over a file that is read in pieces, so that a large file need not be in memory
// twice. Each piece but the last holds a whole number of blocks.
class FileJudge {
public:
    FileJudge(std::uint64_t fileSize, std::uint64_t oldSize, std::uint64_t newSize);

    // The next piece of the file, with the old and the new text's bytes at the same offset
    // (shorter, or empty, where a text ends).
    void add(std::string_view file, std::string_view oldText, std::string_view newText);

    // Whether more pieces can still change the verdict.
    bool undecided() const { return isOld_ || isNew_ || isCutShort_; }
    FileState verdict() const;

private:
    std::uint64_t fileSize_;
    std::uint64_t oldSize_;
    std::uint64_t newSize_;
    std::uint64_t offset_ = 0;
    bool isOld_;
    bool isNew_;
    bool isCutShort_;
    bool headRewritten_ = false; // a block holds the new text where the old one was
    bool tailMissing_ = false;   // a block holds zeros where the new tail belongs
};

// The verdict over whole texts.
FileState judgeFile(std::string_view file, std::string_view oldText, std::string_view newText);

} // namespace tarnwell::storage
