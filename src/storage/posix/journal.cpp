/*
 * Keeps an undo journal so that a rewrite of a file that was cut short can be undone on a later
 * open. Journal::begin writes the header, the file's old text, the new text and a checksum into a
 * per-user folder, and syncs it before the caller changes the file. finish removes the journal,
 * and rollBack copies the old text back. recoverFromJournal verifies a leftover journal, compares
 * the file with both texts, and then either flushes a finished rewrite or restores the old text of
 * a partial one, after which it removes the journal. All of these share the folder, the name and
 * the layout through openJournalFolder, journalName and Header.
 */
#include "journal.h"

#include "io.h"
#include "tarnwellerror.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace tarnwell::posix {

namespace {

// Layout: the header, the old text, the new text, then a checksum of all that precedes it,
// so that a journal cut short while it was written is recognised and never applied.
constexpr char kMagic[8] = {'T', 'W', 'J', 'O', 'U', 'R', 'N', '1'};
// Written raw at offset 0 of the journal and read back the same way. device and inode tie the
// journal to one file. The two sizes locate the texts: the old text starts at sizeof(Header) and
// the new text follows it directly.
struct Header {
    char magic[8];
    std::uint64_t device;
    std::uint64_t inode;
    std::uint64_t oldSize;
    std::uint64_t newSize;
};
constexpr std::size_t kChunk = std::size_t{64} * 1024;

// 64-bit FNV-1a: enough to recognise a torn journal, which is all it is for.
class Checksum {
public:
    void add(std::string_view bytes) {
        for (const char c : bytes) {
            value_ = (value_ ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
        }
    }
    std::uint64_t value() const { return value_; }

private:
    std::uint64_t value_ = 0xcbf29ce484222325ULL;
};

// Named by the file's device and inode numbers, so the same file finds its journal whatever path
// it was opened by.
std::string journalName(const struct stat& st) {
    return hex(static_cast<std::uint64_t>(st.st_dev)) + "-" +
           hex(static_cast<std::uint64_t>(st.st_ino)) + ".journal";
}

// The folder only counts as the user's own when it is a real folder (no link), owned by
// the user and closed to everyone else; one that another user made in its place is never
// used.
FileDescriptor openJournalFolder(bool create) {
    const std::string path = journalFolderPath();
    // An existing folder is accepted here; the checks below decide whether it may be used.
    if (create && ::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        return {};
    }
    FileDescriptor folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!folder.isOpen() || ::fstat(folder.get(), &st) != 0 || st.st_uid != ::geteuid() ||
        (st.st_mode & 077) != 0) {
        return {};
    }
    return folder;
}

// Feeds the checksum before writing, so it covers exactly the bytes the layout holds. The offset
// advances only on success, because writeAll takes its offset by value.
bool writeChecked(int fd, std::string_view bytes, off_t& offset, Checksum& sum) {
    sum.add(bytes);
    if (!writeAll(fd, bytes, offset)) {
        return false;
    }
    offset += static_cast<off_t>(bytes.size());
    return true;
}

// An opened journal whose checksum and identity have been verified.
struct VerifiedJournal {
    FileDescriptor file;
    Header header{};
};

std::optional<VerifiedJournal> openVerified(int folder, const std::string& name,
                                            const struct stat& st) {
    VerifiedJournal journal{
        FileDescriptor(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)), {}};
    struct stat own {};
    // Only a regular file of this user with a single link is read, so a link or a file placed by
    // someone else is not taken for the journal.
    if (!journal.file.isOpen() || ::fstat(journal.file.get(), &own) != 0 || !S_ISREG(own.st_mode) ||
        own.st_uid != ::geteuid() || own.st_nlink != 1) {
        return std::nullopt;
    }
    Header& h = journal.header;
    // The header must read whole, carry the magic, name this file, and give sizes that match the
    // journal's length exactly. For example, with oldSize 100 and newSize 120 the journal is 40 +
    // 100 + 120 + 8 = 268 bytes.
    if (readAt(journal.file.get(), reinterpret_cast<char*>(&h), sizeof h, 0) != sizeof h ||
        std::memcmp(h.magic, kMagic, sizeof kMagic) != 0 ||
        h.device != static_cast<std::uint64_t>(st.st_dev) ||
        h.inode != static_cast<std::uint64_t>(st.st_ino) ||
        static_cast<std::uint64_t>(own.st_size) !=
            sizeof h + h.oldSize + h.newSize + sizeof(std::uint64_t)) {
        return std::nullopt;
    }
    Checksum sum;
    std::vector<char> buffer(kChunk);
    // Everything before the trailing 8-byte checksum is hashed, in 64 KiB chunks.
    const auto body = static_cast<off_t>(own.st_size) - static_cast<off_t>(sizeof(std::uint64_t));
    for (off_t at = 0; at < body;) {
        const auto want = static_cast<std::size_t>(std::min<off_t>(body - at, kChunk));
        if (readAt(journal.file.get(), buffer.data(), want, at) != static_cast<ssize_t>(want)) {
            return std::nullopt;
        }
        sum.add({buffer.data(), want});
        at += static_cast<off_t>(want);
    }
    std::uint64_t stored = 0;
    if (readAt(journal.file.get(), reinterpret_cast<char*>(&stored), sizeof stored, body) !=
            sizeof stored ||
        stored != sum.value()) {
        return std::nullopt;
    }
    return journal;
}

// mix is a cut-short rewrite that can be undone; foreign matches neither text and is left alone.
enum class FileState { oldText, newText, mix, foreign };

// Compares the file, chunk by chunk, with the journal's two texts. A cut-short rewrite
// leaves every byte either old or new (or zero where the file grew and the new bytes never
// reached the disk), and a length between the two texts' lengths.
FileState classify(int fd, const VerifiedJournal& journal) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return FileState::foreign;
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    const std::uint64_t oldSize = journal.header.oldSize;
    const std::uint64_t newSize = journal.header.newSize;
    // Each flag starts from the length alone and is cleared by the first chunk that disagrees. The
    // loop stops once all three are cleared.
    bool isOld = size == oldSize;
    bool isNew = size == newSize;
    bool isMix = size >= std::min(oldSize, newSize) && size <= std::max(oldSize, newSize);
    std::vector<char> file(kChunk), oldText(kChunk), newText(kChunk);
    for (std::uint64_t at = 0; at < size && (isOld || isNew || isMix); at += kChunk) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(size - at, kChunk));
        // oldN and newN are how much of each text reaches into this chunk. With oldSize 10,
        // newSize 20 and a 15-byte file, the only chunk has n 15, oldN 10 and newN 15.
        const auto oldN =
            static_cast<std::size_t>(std::min<std::uint64_t>(at < oldSize ? oldSize - at : 0, n));
        const auto newN =
            static_cast<std::size_t>(std::min<std::uint64_t>(at < newSize ? newSize - at : 0, n));
        const auto base = static_cast<off_t>(sizeof(Header) + at);
        if (readAt(fd, file.data(), n, static_cast<off_t>(at)) != static_cast<ssize_t>(n) ||
            readAt(journal.file.get(), oldText.data(), oldN, base) != static_cast<ssize_t>(oldN) ||
            readAt(journal.file.get(), newText.data(), newN, base + off_t(oldSize)) !=
                static_cast<ssize_t>(newN)) {
            return FileState::foreign;
        }
        isOld = isOld && std::memcmp(file.data(), oldText.data(), n) == 0;
        isNew = isNew && std::memcmp(file.data(), newText.data(), n) == 0;
        // Each byte must equal the old or the new text at that place; past the old text's end, a
        // zero byte also passes.
        for (std::size_t i = 0; isMix && i < n; ++i) {
            isMix = (i < oldN && file[i] == oldText[i]) || (i < newN && file[i] == newText[i]) ||
                    (i >= oldN && file[i] == 0);
        }
    }
    // Old is tested before new, so a file equal to both texts is reported as old.
    return isOld   ? FileState::oldText
           : isNew ? FileState::newText
           : isMix ? FileState::mix
                   : FileState::foreign;
}

// Writes the old text from the journal over the file from offset 0, then truncates to oldSize so a
// longer new text leaves no tail. It syncs before reporting success.
bool copyOldText(int journal, std::uint64_t oldSize, int fd) {
    std::vector<char> buffer(kChunk);
    for (std::uint64_t at = 0; at < oldSize; at += kChunk) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(oldSize - at, kChunk));
        if (readAt(journal, buffer.data(), n, static_cast<off_t>(sizeof(Header) + at)) !=
                static_cast<ssize_t>(n) ||
            !writeAll(fd, {buffer.data(), n}, static_cast<off_t>(at))) {
            return false;
        }
    }
    return ::ftruncate(fd, static_cast<off_t>(oldSize)) == 0 && ::fsync(fd) == 0;
}

} // namespace

std::string journalFolderPath() {
    // One folder per effective user id, matching the ownership check in openJournalFolder.
    return "/var/tmp/tarnwell-" + std::to_string(::geteuid());
}

Journal::Journal(FileDescriptor folder, FileDescriptor journal, std::string name)
    : folder_(std::move(folder)), journal_(std::move(journal)), name_(std::move(name)) {}

Journal Journal::begin(const std::string& path, int fd, const struct stat& st,
                       std::string_view newText) {
    // The journal holds both texts: under a file-size limit it may not fit where the new
    // text alone would.
    if (!fitsFileSizeLimit(sizeof(Header) + static_cast<std::size_t>(st.st_size) + newText.size() +
                           sizeof(std::uint64_t))) {
        throw Error::streamWrite();
    }
    FileDescriptor folder = openJournalFolder(true);
    if (!folder.isOpen()) {
        throw Error::createFile(path);
    }
    const std::string name = journalName(st);
    ::unlinkat(folder.get(), name.c_str(), 0);
    FileDescriptor journal(::openat(folder.get(), name.c_str(),
                                    O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!journal.isOpen()) {
        throw Error::createFile(path);
    }
    Journal result(std::move(folder), std::move(journal), name);
    // Writes the header, then the old text copied from fd in 64 KiB chunks, then newText, adding
    // each to the checksum as it is written.
    const int out = result.journal_.get();
    Header header{};
    std::memcpy(header.magic, kMagic, sizeof kMagic);
    header.device = static_cast<std::uint64_t>(st.st_dev);
    header.inode = static_cast<std::uint64_t>(st.st_ino);
    header.oldSize = static_cast<std::uint64_t>(st.st_size);
    header.newSize = newText.size();
    Checksum sum;
    off_t offset = 0;
    bool written =
        writeChecked(out, {reinterpret_cast<const char*>(&header), sizeof header}, offset, sum);
    std::vector<char> buffer(kChunk);
    for (std::uint64_t at = 0; written && at < header.oldSize; at += kChunk) {
        const auto n =
            static_cast<std::size_t>(std::min<std::uint64_t>(header.oldSize - at, kChunk));
        written = readAt(fd, buffer.data(), n, static_cast<off_t>(at)) == static_cast<ssize_t>(n) &&
                  writeChecked(out, {buffer.data(), n}, offset, sum);
    }
    written = written && writeChecked(out, newText, offset, sum);
    const std::uint64_t checksum = sum.value();
    // The journal and its name must be on the disk before the file changes.
    if (!written ||
        !writeAll(out, {reinterpret_cast<const char*>(&checksum), sizeof checksum}, offset) ||
        ::fdatasync(out) != 0 || ::fsync(result.folder_.get()) != 0) {
        // Removes the partly written journal before reporting the failure.
        result.finish();
        throw Error::streamWrite();
    }
    return result;
}

// Restores the old text from this journal into fd and then removes the journal. On failure the
// journal stays in place for a later recovery.
bool Journal::rollBack(int fd) {
    struct stat st {};
    Header header{};
    if (::fstat(journal_.get(), &st) != 0 ||
        readAt(journal_.get(), reinterpret_cast<char*>(&header), sizeof header, 0) !=
            sizeof header ||
        !copyOldText(journal_.get(), header.oldSize, fd)) {
        return false;
    }
    finish();
    return true;
}

void Journal::finish() {
    ::unlinkat(folder_.get(), name_.c_str(), 0);
}

// Only tells whether an entry of that name exists, without following a link; it neither reads nor
// verifies the entry.
bool journalPending(const struct stat& st) {
    const FileDescriptor folder = openJournalFolder(false);
    struct stat journal {};
    return folder.isOpen() &&
           ::fstatat(folder.get(), journalName(st).c_str(), &journal, AT_SYMLINK_NOFOLLOW) == 0;
}

Recovery recoverFromJournal(int fd, const struct stat& st) {
    const FileDescriptor folder = openJournalFolder(false);
    if (!folder.isOpen()) {
        return Recovery::nothingToDo;
    }
    const std::string name = journalName(st);
    const auto journal = openVerified(folder.get(), name, st);
    // Stays nothingToDo when no journal verifies or the file is old or foreign. Every path that
    // reaches the end removes the journal.
    Recovery result = Recovery::nothingToDo;
    if (journal) {
        switch (classify(fd, *journal)) {
        case FileState::newText:
            // Killed after the rewrite, before the flush that ends it.
            if (::fsync(fd) != 0) {
                return Recovery::failed;
            }
            break;
        case FileState::mix: {
            // The descriptor may be read-only: the same file opened again for writing.
            const std::string self = "/proc/self/fd/" + std::to_string(fd);
            // Opened through the process's own descriptor link, then checked against st with
            // sameLiveFile before any byte is written.
            const FileDescriptor writable(::open(self.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
            struct stat opened {};
            if (!writable.isOpen() || ::fstat(writable.get(), &opened) != 0 ||
                !sameLiveFile(opened, st) ||
                !copyOldText(journal->file.get(), journal->header.oldSize, writable.get())) {
                return Recovery::failed;
            }
            result = Recovery::rolledBack;
            break;
        }
        case FileState::oldText:
        // A file still holding the old text needs nothing, and a foreign one is not touched.
        case FileState::foreign:
            break;
        }
    }
    ::unlinkat(folder.get(), name.c_str(), 0);
    return result;
}

} // namespace tarnwell::posix
