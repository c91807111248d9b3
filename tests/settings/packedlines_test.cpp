// The document's packed line list beyond what a test can write to disk: offsets past 512 MiB
// and 4 GiB, lines longer than 512 MiB, many thousands of lines, and lines of the document's
// own inserted among them.
#include "packedlines.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

using tarnwell::IniLineKind;
using tarnwell::LineRef;
using tarnwell::PackedLines;

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

void expectLines(const PackedLines& lines, const std::vector<LineRef>& expected) {
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(lines[i].kind, expected[i].kind) << i;
        ASSERT_EQ(lines[i].owned, expected[i].owned) << i;
        ASSERT_EQ(lines[i].where, expected[i].where) << i;
    }
}

TEST(PackedLinesHardening, KeepsOffsetsOfFilesOverFourGibibytesAndLinesInsertedAmongThem) {
    // File lines as they are added, in the order of their offsets.
    const std::vector<LineRef> fileLines = {
        {IniLineKind::CommentBlock, false, 0},
        {IniLineKind::Comment, false, 7},
        {IniLineKind::Section, false, 512 * kMiB - 1},
        {IniLineKind::Entry, false, 512 * kMiB},      // the first offset past 29 bits
        {IniLineKind::Entry, false, 1536 * kMiB + 3}, // after a line of over 512 MiB
        {IniLineKind::Section, false, 4096 * kMiB + 5},
        {IniLineKind::Entry, false, 4096 * kMiB + 9},
    };
    PackedLines lines;
    for (const auto& ref : fileLines)
        lines.addFileLine(ref.kind, ref.where);

    // Owned lines at the front, inside the run past 512 MiB, right before the line past 4 GiB,
    // at the end, and in place of a file line.
    std::vector<LineRef> expected = fileLines;
    const auto insert = [&](std::size_t position, IniLineKind kind, std::size_t index) {
        lines.insertOwned(position, kind, index);
        expected.insert(expected.begin() + static_cast<std::ptrdiff_t>(position),
                        LineRef{kind, true, index});
    };
    insert(0, IniLineKind::Entry, 0);
    insert(5, IniLineKind::Entry, 1);
    insert(7, IniLineKind::Comment, 2);
    insert(lines.size(), IniLineKind::Section, 3);
    lines.replaceWithOwned(4, IniLineKind::Entry, 4);
    expected[4] = {IniLineKind::Entry, true, 4};

    expectLines(lines, expected);

    // Thousands more lines, and owned lines inserted all over them, so that every line moves.
    for (std::size_t i = 0; i < 5000; ++i) {
        const LineRef ref{i % 7 == 0 ? IniLineKind::Section : IniLineKind::Entry, false,
                          4096 * kMiB + 16 + i * 300 * 1024};
        lines.addFileLine(ref.kind, ref.where);
        expected.push_back(ref);
    }
    for (std::size_t index = 5; index < 40; ++index)
        insert((index * 7919) % (lines.size() + 1), IniLineKind::Entry, index);
    insert(0, IniLineKind::Comment, 40);
    expectLines(lines, expected);
}

} // namespace
