// The journal's verdict over a file's bytes: what a rewrite of exactly that journal, cut
// short by a kill or a power cut, can leave is rolled back; anything else, an edit above
// all, is never overwritten.
#include "judge.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using tarnwell::storage::FileState;
using tarnwell::storage::judgeFile;
using tarnwell::storage::kJudgedBlock;

std::string placement(const std::string& height, const std::string& left) {
    return "[WindowProperties]\r\nHeight=" + height + "\r\nWidth=480\r\nTop=10\r\nLeft=" + left +
           "\r\n";
}

std::string replaced(std::string text, const std::string& what, const std::string& with) {
    return text.replace(text.find(what), what.size(), with);
}

// A text of several blocks, the placement first, so that a change of a value's length
// shifts all the blocks after it.
std::string large(const std::string& height, const std::string& left) {
    return placement(height, left) + "\r\n[Other]\r\nfill=" + std::string(3 * kJudgedBlock, 'x') +
           "\r\n\r\n[Tail]\r\nkey=value\r\n";
}

// from, with count blocks from first on as in to: a rewrite from from to to of which only
// those blocks reached the disk. Zeros past from's end, up to to's.
std::string blocks(const std::string& from, const std::string& to, std::size_t first,
                   std::size_t count) {
    std::string out = from;
    out.resize(std::max(from.size(), to.size()), '\0');
    for (std::size_t i = first * kJudgedBlock;
         i < std::min(to.size(), (first + count) * kJudgedBlock); ++i)
        out[i] = to[i];
    return out;
}

TEST(JournalVerdict, OnlyWhatACutShortRewriteLeavesIsRolledBack) {
    const std::string small = placement("340", "30");
    const std::string smallGrown = placement("1000", "30"); // one byte longer: the rest shifts
    const std::string big = large("340", "30");
    const std::string bigGrown = large("3400000", "30"); // four bytes longer
    const std::string bigShrunk = large("5", "30");
    const struct {
        const char* what;
        std::string file, oldText, newText;
        FileState expected;
    } cases[] = {
        {"the old text", small, small, smallGrown, FileState::oldText},
        {"the new text", smallGrown, small, smallGrown, FileState::newText},
        {"a text stored over itself", small, small, small, FileState::oldText},
        // An edit after a kill that changed a value's length: the rest of the file is shifted,
        // and an edit further on lines up with the new text byte by byte, not block by block.
        {"the old text edited further on", replaced(small, "Left=30", "Left=300"), small,
         smallGrown, FileState::foreign},
        {"the new text edited", replaced(smallGrown, "Top=10", "Top=11"), small, smallGrown,
         FileState::foreign},
        {"one character of the old text changed to the new text's", replaced(small, "340", "140"),
         small, smallGrown, FileState::foreign},
        {"an edit in the last block that lengthens the file as the rewrite would",
         replaced(big, "key=value", "key=values"), big, bigGrown, FileState::foreign},
        {"an edit that shortens a large file", replaced(big, "fill=xx", "fill="), big, bigGrown,
         FileState::foreign},
        {"emptied", "", small, smallGrown, FileState::foreign},
        {"longer than either text", bigGrown + "x", big, bigGrown, FileState::foreign},
        // The new text's first bytes over the old, ending inside a block: no write stops there,
        // but a hand edit of Height to 100 gives exactly this.
        {"the new text's first bytes over the old inside a block",
         smallGrown.substr(0, 29) + small.substr(29), small, smallGrown, FileState::foreign},
        // What kills and power cuts leave. A growing rewrite first gives the file its new
        // length with the new tail, flushed; only then does the old text change.
        {"the new tail past the old end, not yet whole", big + bigGrown.substr(big.size(), 1), big,
         bigGrown, FileState::cutShort},
        {"the new length, the tail still zeros", blocks(big, bigGrown, 99, 0), big, bigGrown,
         FileState::cutShort},
        {"the new tail whole", big + bigGrown.substr(big.size()), big, bigGrown,
         FileState::cutShort},
        {"the tail whole and the first block written",
         blocks(big + bigGrown.substr(big.size()), bigGrown, 0, 1), big, bigGrown,
         FileState::cutShort},
        {"the tail whole and a later block written, an earlier lost",
         blocks(big + bigGrown.substr(big.size()), bigGrown, 1, 1), big, bigGrown,
         FileState::cutShort},
        {"a block written while the tail is zeros", blocks(big, bigGrown, 0, 1), big, bigGrown,
         FileState::foreign},
        {"the first block written at the old length",
         blocks(big, bigGrown, 0, 1).substr(0, big.size()), big, bigGrown, FileState::foreign},
        // The new text cut to the old length, as deleting a last line of that length leaves
        // it: no rewrite leaves it, so the edit stands.
        {"the new text cut to the old length", bigGrown.substr(0, big.size()), big, bigGrown,
         FileState::foreign},
        // A shrinking rewrite is cut to the new length only once the new text is flushed.
        {"a shrinking rewrite before the cut", bigShrunk + big.substr(bigShrunk.size()), big,
         bigShrunk, FileState::cutShort},
        {"a shrinking rewrite before the cut, a block lost", blocks(big, bigShrunk, 1, 8), big,
         bigShrunk, FileState::cutShort},
        {"a shrinking rewrite cut, a block lost",
         blocks(big, bigShrunk, 1, 8).substr(0, bigShrunk.size()), big, bigShrunk,
         FileState::foreign},
        // The old text cut to the new length, as deleting a last line of that length leaves it.
        {"the old text cut to the new length", big.substr(0, bigShrunk.size()), big, bigShrunk,
         FileState::foreign},
        {"a shrinking rewrite at a length between the two",
         (bigShrunk + big.substr(bigShrunk.size())).substr(0, big.size() - 1), big, bigShrunk,
         FileState::foreign},
    };
    for (const auto& c : cases)
        EXPECT_EQ(judgeFile(c.file, c.oldText, c.newText), c.expected) << c.what;
}

} // namespace
