/*
 * Lays out and checks a journal and a mark as a magic, eight little-endian numbers, a path and,
 * last, an FNV-1a checksum. readVerified and readMark accept bytes only when the lengths add up
 * exactly and the checksum matches. JournalBytes lets the same checks read a folder file or an
 * attached record. putBackOldText restores the old text, and sameFile and journalName tie a file's
 * identity to its journal.
 */
#include "journalformat.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <vector>

namespace tarnwell::storage::journal {

namespace {

constexpr std::size_t kFields = 8;
// 72 bytes: the 8-byte magic and eight 8-byte numbers; the path begins right after, which is where
// oldAt counts from.
constexpr std::size_t kFixedSize = kMagic.size() + kFields * 8;
static_assert(kMarkMagic.size() == kMagic.size());

// Byte at+7 ends up most significant: the reverse of putNumber, which writes the low byte first.
std::uint64_t numberAt(std::string_view bytes, std::size_t at) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) {
        value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    }
    return value;
}

std::string encodeWith(const Header& header, std::string_view magic) {
    std::string out(magic);
    for (const std::uint64_t value :
         {header.id.volume, header.id.number, header.id.numberHigh, header.id.birth,
          header.id.generation, header.oldSize, header.newSize,
          static_cast<std::uint64_t>(header.target.size())}) {
        putNumber(out, value);
    }
    return out + header.target;
}

// Lowercase, no leading zeros; 16 digits hold any 64-bit value, so to_chars always has room.
std::string hex(std::uint64_t value) {
    char digits[16];
    const auto end = std::to_chars(std::begin(digits), std::end(digits), value, 16).ptr;
    return {std::begin(digits), end};
}

} // namespace

std::uint64_t Header::oldAt() const {
    return kFixedSize + target.size();
}

void Checksum::add(std::string_view bytes) {
    for (const char c : bytes) {
        value_ = (value_ ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
    }
}

std::optional<std::uint64_t> JournalBytes::size() const {
    return file_ != nullptr ? file_->size() : std::optional<std::uint64_t>(record_.size());
}

bool JournalBytes::readAt(char* buffer, std::size_t n, std::uint64_t offset) const {
    if (file_ != nullptr) {
        return file_->readAt(buffer, n, offset);
    }
    // Two comparisons instead of offset + n, so that the check cannot wrap around.
    if (offset > record_.size() || n > record_.size() - offset) {
        return false;
    }
    record_.copy(buffer, n, static_cast<std::size_t>(offset));
    return true;
}

void putNumber(std::string& out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    }
}

std::string encode(const Header& header) {
    return encodeWith(header, kMagic);
}

std::optional<Header> readVerified(const JournalBytes& journal) {
    const auto size = journal.size();
    std::string fixed(kFixedSize, '\0');
    // At least the fixed header plus the checksum, so every field read below lies inside the
    // journal.
    if (!size || *size < kFixedSize + 8 || !journal.readAt(fixed.data(), fixed.size(), 0) ||
        std::string_view(fixed).substr(0, kMagic.size()) != kMagic) {
        return std::nullopt;
    }
    Header header;
    const auto field = [&fixed](std::size_t i) { return numberAt(fixed, kMagic.size() + 8 * i); };
    header.id = {field(0), field(1), field(2), field(3), field(4)};
    header.oldSize = field(5);
    header.newSize = field(6);
    const std::uint64_t targetSize = field(7);
    // Each length is bounded by the size before they are added, and the sum must equal the size
    // exactly: a 4-byte path with 10 bytes of old text and 12 of new makes 72+4+10+12+8 = 106.
    if (targetSize > kLongestPath || header.oldSize > *size || header.newSize > *size ||
        kFixedSize + targetSize + header.oldSize + header.newSize + 8 != *size) {
        return std::nullopt;
    }
    header.target.resize(static_cast<std::size_t>(targetSize));
    if (!journal.readAt(header.target.data(), header.target.size(), kFixedSize)) {
        return std::nullopt;
    }
    Checksum sum;
    std::vector<char> piece(kPiece);
    const std::uint64_t body = header.checksumAt();
    // Sums everything before checksumAt (98 in that example) in kPiece pieces, so a large journal
    // is never in memory whole.
    for (std::uint64_t at = 0; at < body;) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(body - at, kPiece));
        if (!journal.readAt(piece.data(), n, at)) {
            return std::nullopt;
        }
        sum.add({piece.data(), n});
        at += n;
    }
    std::string stored(8, '\0');
    if (!journal.readAt(stored.data(), stored.size(), body) || numberAt(stored, 0) != sum.value()) {
        return std::nullopt;
    }
    return header;
}

std::string markOf(const Header& header, std::uint64_t oldSum, std::uint64_t newSum) {
    std::string mark = encodeWith(header, kMarkMagic);
    putNumber(mark, oldSum);
    putNumber(mark, newSum);
    Checksum sum;
    sum.add(mark);
    putNumber(mark, sum.value());
    return mark;
}

std::optional<Mark> readMark(std::string_view record) {
    // A mark is the 72-byte header, the path, then the old sum, the new sum and its own checksum:
    // 24 bytes after the path.
    if (record.size() < kFixedSize + 24 || record.substr(0, kMarkMagic.size()) != kMarkMagic) {
        return std::nullopt;
    }
    const auto field = [record](std::size_t i) { return numberAt(record, kMagic.size() + 8 * i); };
    const std::uint64_t targetSize = field(7);
    Checksum sum;
    sum.add(record.substr(0, record.size() - 8));
    // The path length must account exactly for the bytes between header and sums, and the checksum
    // covers all but the last 8 bytes.
    if (targetSize != record.size() - kFixedSize - 24 ||
        numberAt(record, record.size() - 8) != sum.value()) {
        return std::nullopt;
    }
    const std::size_t sums = kFixedSize + static_cast<std::size_t>(targetSize);
    return Mark{{field(0), field(1), field(2), field(3), field(4)},
                field(5),
                field(6),
                numberAt(record, sums),
                numberAt(record, sums + 8)};
}

bool putBackOldText(const JournalBytes& journal, const Header& header, const File& file) {
    std::vector<char> piece(kPiece);
    // The old text goes back from offset 0; cutting to oldSize only afterwards drops a grown
    // file's extra tail, and an empty old text just truncates.
    for (std::uint64_t at = 0; at < header.oldSize; at += kPiece) {
        const auto n =
            static_cast<std::size_t>(std::min<std::uint64_t>(header.oldSize - at, kPiece));
        if (!journal.readAt(piece.data(), n, header.oldAt() + at) ||
            !file.writeAt({piece.data(), n}, at)) {
            return false;
        }
    }
    return file.truncate(header.oldSize) && file.flush();
}

bool sameFile(const FileIdentity& a, const FileIdentity& b) {
    // Zero stands for a part the file system does not keep and agrees with anything; the inode
    // numbers must match exactly.
    const auto agree = [](std::uint64_t x, std::uint64_t y) { return x == 0 || y == 0 || x == y; };
    return a.number == b.number && a.numberHigh == b.numberHigh && agree(a.volume, b.volume) &&
           agree(a.birth, b.birth) && agree(a.generation, b.generation);
}

std::string journalName(const FileIdentity& id) {
    std::string name;
    const auto part = [&name](std::uint64_t value) {
        name.append(name.empty() ? "" : "-").append(hex(value));
    };
    if (id.volume != 0) {
        part(id.volume);
    }
    part(id.number);
    if (id.numberHigh != 0) {
        part(id.numberHigh);
    }
    // Both are written when either is known, so birth 5 with generation 0 gives "…-5-0" and stays
    // apart from generation 5 alone.
    if (id.birth != 0 || id.generation != 0) {
        part(id.birth);
        part(id.generation);
    }
    return name.append(kJournalSuffix);
}

} // namespace tarnwell::storage::journal
