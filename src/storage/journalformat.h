// The journal's format: how a journal and a mark are laid out, checked and named. Only the
// journal's own files use it.
#pragma once

#include "filesystem.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwell::storage::journal {

// Layout, every number 64 bits little-endian: the magic, the file's identity (volume, number,
// its upper half, birth, generation), the old and the new text's lengths, the length of the
// path the file was found at; then that path, the old text, the new text, and a checksum of
// all that precedes it, so that a journal cut short while it was written is never applied.
inline constexpr std::string_view kMagic = "TWJRNL03";
// A journal kept in a user's folder leaves a mark on its file instead, in the same layout
// with the two texts' checksums in place of the texts, so that the journal is found from the
// file, and from a copy of it, by the identity the mark names.
inline constexpr std::string_view kMarkMagic = "TWMARK03";
inline constexpr std::string_view kJournalSuffix = ".journal";
// Reads and comparisons go in pieces of this size, a whole number of judged blocks.
inline constexpr std::size_t kPiece = std::size_t{64} * 1024;
// A path longer than this in a journal means the journal is damaged.
inline constexpr std::uint64_t kLongestPath = 1 << 16;

struct Header {
    FileIdentity id;
    std::uint64_t oldSize = 0;
    std::uint64_t newSize = 0;
    std::string target;

    std::uint64_t oldAt() const;
    std::uint64_t newAt() const { return oldAt() + oldSize; }
    std::uint64_t checksumAt() const { return newAt() + newSize; }
    std::uint64_t journalSize() const { return checksumAt() + 8; }
};

// A mark: the header without the texts, and the two texts' checksums.
struct Mark {
    FileIdentity id;
    std::uint64_t oldSize = 0;
    std::uint64_t newSize = 0;
    std::uint64_t oldSum = 0;
    std::uint64_t newSum = 0;
};

// 64-bit FNV-1a: enough to recognise a torn journal, which is all it is for.
class Checksum {
public:
    void add(std::string_view bytes);
    std::uint64_t value() const { return value_; }

private:
    std::uint64_t value_ = 0xcbf29ce484222325ULL;
};

// The bytes of a journal: a file in the user's journal folder, or a record attached to the
// settings file.
class JournalBytes {
public:
    explicit JournalBytes(const File& file) : file_(&file) {}
    explicit JournalBytes(std::string_view record) : record_(record) {}

    std::optional<std::uint64_t> size() const;
    bool readAt(char* buffer, std::size_t n, std::uint64_t offset) const;

private:
    const File* file_ = nullptr;
    std::string_view record_;
};

void putNumber(std::string& out, std::uint64_t value);
// The header's bytes, up to the old text.
std::string encode(const Header& header);
// The header of a journal that is whole: its checksum holds and its lengths add up.
std::optional<Header> readVerified(const JournalBytes& journal);
std::string markOf(const Header& header, std::uint64_t oldSum, std::uint64_t newSum);
std::optional<Mark> readMark(std::string_view record);

// Writes the journal's old text over the file, cuts it to the old length and flushes it.
bool putBackOldText(const JournalBytes& journal, const Header& header, const File& file);

// Whether two identities may name the same file: the numbers agree, and every other part
// that both know.
bool sameFile(const FileIdentity& a, const FileIdentity& b);
// The name of the journal of the file in the user's folder.
std::string journalName(const FileIdentity& id);

} // namespace tarnwell::storage::journal
