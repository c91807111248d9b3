#include "journal.h"

#include "tarnwellerror.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <vector>

namespace tarnwell::storage {

namespace {

// Layout, every number 64 bits little-endian: the magic, the file's identity (volume, number,
// its upper half, birth, generation), the old and the new text's lengths, the length of the
// path the file was found at; then that path, the old text, the new text, and a checksum of
// all that precedes it, so that a journal cut short while it was written is never applied.
constexpr std::string_view kMagic = "TWJRNL02";
// A journal kept in a user's folder leaves a mark on its file instead, in the same layout
// with the two texts' checksums in place of the texts, so that other users who may write the
// file know that it may be cut short.
constexpr std::string_view kMarkMagic = "TWMARK02";
constexpr std::size_t kFields = 8;
constexpr std::size_t kFixedSize = kMagic.size() + kFields * 8;
// A path longer than this in a journal means the journal is damaged.
constexpr std::uint64_t kLongestPath = 1 << 16;
// Reads and comparisons go in pieces of this size, a whole number of judged blocks.
constexpr std::size_t kPiece = std::size_t{64} * 1024;
static_assert(kPiece % kJudgedBlock == 0);

constexpr std::string_view kJournalSuffix = ".journal";

// A journal up to this size goes with the file itself, where the file system keeps records
// of that size with a file (ext4 keeps one block's worth of them).
constexpr std::uint64_t kLargestAttached = 3072;

// The bytes of a journal: a file in the user's journal folder, or a record attached to the
// settings file.
class JournalBytes {
public:
    explicit JournalBytes(const File& file) : file_(&file) {}
    explicit JournalBytes(std::string_view record) : record_(record) {}

    std::optional<std::uint64_t> size() const {
        return file_ != nullptr ? file_->size() : std::optional<std::uint64_t>(record_.size());
    }
    bool readAt(char* buffer, std::size_t n, std::uint64_t offset) const {
        if (file_ != nullptr) {
            return file_->readAt(buffer, n, offset);
        }
        if (offset > record_.size() || n > record_.size() - offset) {
            return false;
        }
        record_.copy(buffer, n, static_cast<std::size_t>(offset));
        return true;
    }

private:
    const File* file_ = nullptr;
    std::string_view record_;
};

struct Header {
    FileIdentity id;
    std::uint64_t oldSize = 0;
    std::uint64_t newSize = 0;
    std::string target;

    std::uint64_t oldAt() const { return kFixedSize + target.size(); }
    std::uint64_t newAt() const { return oldAt() + oldSize; }
    std::uint64_t checksumAt() const { return newAt() + newSize; }
};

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

void putNumber(std::string& out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    }
}

std::uint64_t numberAt(std::string_view bytes, std::size_t at) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) {
        value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    }
    return value;
}

std::string encode(const Header& header, std::string_view magic = kMagic) {
    std::string out(magic);
    for (const std::uint64_t value :
         {header.id.volume, header.id.number, header.id.numberHigh, header.id.birth,
          header.id.generation, header.oldSize, header.newSize,
          static_cast<std::uint64_t>(header.target.size())}) {
        putNumber(out, value);
    }
    return out + header.target;
}

std::string hex(std::uint64_t value) {
    char digits[16];
    const auto end = std::to_chars(std::begin(digits), std::end(digits), value, 16).ptr;
    return {std::begin(digits), end};
}

std::string journalName(const FileIdentity& id) {
    std::string name = hex(id.volume) + "-" + hex(id.number);
    if (id.numberHigh != 0) {
        name += "-" + hex(id.numberHigh);
    }
    return name + std::string(kJournalSuffix);
}

// The header of a journal that is whole: its checksum holds and its lengths add up.
std::optional<Header> readVerified(const JournalBytes& journal) {
    const auto size = journal.size();
    std::string fixed(kFixedSize, '\0');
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

// A mark: the header, then the old and the new text's checksums.
struct Mark {
    FileIdentity id;
    std::uint64_t oldSize = 0;
    std::uint64_t newSize = 0;
    std::uint64_t oldSum = 0;
    std::uint64_t newSum = 0;
};

std::string markOf(const Header& header, std::uint64_t oldSum, std::uint64_t newSum) {
    std::string mark = encode(header, kMarkMagic);
    putNumber(mark, oldSum);
    putNumber(mark, newSum);
    Checksum sum;
    sum.add(mark);
    putNumber(mark, sum.value());
    return mark;
}

std::optional<Mark> readMark(std::string_view record) {
    if (record.size() < kFixedSize + 24 || record.substr(0, kMarkMagic.size()) != kMarkMagic) {
        return std::nullopt;
    }
    const auto field = [record](std::size_t i) { return numberAt(record, kMagic.size() + 8 * i); };
    const std::uint64_t targetSize = field(7);
    Checksum sum;
    sum.add(record.substr(0, record.size() - 8));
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

// Whether the file holds one of the two texts that a mark names, whole.
bool holdsEitherText(const File& file, const Mark& mark) {
    const auto size = file.size();
    if (!size || (*size != mark.oldSize && *size != mark.newSize)) {
        return false;
    }
    Checksum sum;
    std::vector<char> piece(kPiece);
    for (std::uint64_t at = 0; at < *size; at += kPiece) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(*size - at, kPiece));
        if (!file.readAt(piece.data(), n, at)) {
            return false;
        }
        sum.add({piece.data(), n});
    }
    return (*size == mark.oldSize && sum.value() == mark.oldSum) ||
           (*size == mark.newSize && sum.value() == mark.newSum);
}

// The bytes of a text that lies in the journal from textAt on, textSize long, for the piece
// of the file at [at, at + n): shorter, or empty, where the text ends.
bool readText(const JournalBytes& journal, std::uint64_t textAt, std::uint64_t textSize,
              std::uint64_t at, std::size_t n, std::vector<char>& out, std::size_t& got) {
    got = at < textSize ? static_cast<std::size_t>(std::min<std::uint64_t>(textSize - at, n)) : 0;
    return got == 0 || journal.readAt(out.data(), got, textAt + at);
}

FileState judge(const File& file, const JournalBytes& journal, const Header& header) {
    const auto size = file.size();
    if (!size) {
        return FileState::foreign;
    }
    FileJudge judge(*size, header.oldSize, header.newSize);
    std::vector<char> piece(kPiece), oldText(kPiece), newText(kPiece);
    for (std::uint64_t at = 0; at < *size && judge.verdict() != FileState::foreign; at += kPiece) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(*size - at, kPiece));
        std::size_t oldN = 0;
        std::size_t newN = 0;
        if (!file.readAt(piece.data(), n, at) ||
            !readText(journal, header.oldAt(), header.oldSize, at, n, oldText, oldN) ||
            !readText(journal, header.newAt(), header.newSize, at, n, newText, newN)) {
            return FileState::foreign;
        }
        judge.add({piece.data(), n}, {oldText.data(), oldN}, {newText.data(), newN});
    }
    return judge.verdict();
}

bool copyOldText(const JournalBytes& journal, const Header& header, const File& file) {
    std::vector<char> piece(kPiece);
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

// Applies a verified journal of the file: rolls a cut-short rewrite back, flushes a finished
// one, leaves anything else alone.
Recovery settle(const File& file, const JournalBytes& journal, const Header& header) {
    switch (judge(file, journal, header)) {
    case FileState::newText:
        // Killed after the rewrite, before the flush that ends it.
        return file.flush() ? Recovery::nothingToDo : Recovery::failed;
    case FileState::cutShort:
        return copyOldText(journal, header, file) ? Recovery::rolledBack : Recovery::failed;
    case FileState::oldText:
    case FileState::foreign:
        break;
    }
    return Recovery::nothingToDo;
}

} // namespace

FileJudge::FileJudge(std::uint64_t fileSize, std::uint64_t oldSize, std::uint64_t newSize)
    : fileSize_(fileSize), oldSize_(oldSize), newSize_(newSize), isOld_(fileSize == oldSize),
      isNew_(fileSize == newSize),
      isCutShort_(newSize >= oldSize ? fileSize >= oldSize && fileSize <= newSize
                                     : fileSize == oldSize || fileSize == newSize) {}

void FileJudge::add(std::string_view file, std::string_view oldText, std::string_view newText) {
    // Byte i of the piece in a text of the given length, or nothing past its end.
    const auto byteOf = [this](std::string_view text, std::uint64_t size,
                               std::size_t i) -> std::optional<char> {
        return offset_ + i < size ? std::optional<char>(text[i]) : std::nullopt;
    };
    for (std::size_t start = 0; start < file.size() && isCutShort_; start += kJudgedBlock) {
        const std::size_t end = std::min(file.size(), start + kJudgedBlock);
        bool asOld = true;      // the old text, zeros past its end
        bool asReserved = true; // the old text, the new text past its end
        bool asWritten = true;  // the new text, the old text past its end
        for (std::size_t i = start; i < end; ++i) {
            const auto oldByte = byteOf(oldText, oldSize_, i);
            const auto newByte = byteOf(newText, newSize_, i);
            const char c = file[i];
            isOld_ = isOld_ && oldByte == c;
            isNew_ = isNew_ && newByte == c;
            asOld = asOld && oldByte.value_or('\0') == c;
            asReserved = asReserved && (oldByte ? oldByte : newByte) == c;
            asWritten = asWritten && (newByte ? newByte : oldByte) == c;
        }
        isCutShort_ = asOld || asReserved || asWritten;
    }
    offset_ += file.size();
}

FileState FileJudge::verdict() const {
    return isOld_                           ? FileState::oldText
           : isNew_ && offset_ == fileSize_ ? FileState::newText
           : isCutShort_                    ? FileState::cutShort
                                            : FileState::foreign;
}

FileState judgeFile(std::string_view file, std::string_view oldText, std::string_view newText) {
    FileJudge judge(file.size(), oldText.size(), newText.size());
    const auto pieceOf = [](std::string_view text, std::size_t at) {
        return at < text.size() ? text.substr(at, kPiece) : std::string_view();
    };
    for (std::size_t at = 0; at < file.size(); at += kPiece) {
        judge.add(file.substr(at, kPiece), pieceOf(oldText, at), pieceOf(newText, at));
    }
    return judge.verdict();
}

Journal::Journal(const File& file) : file_(&file), attached_(true) {}

Journal::Journal(const File& file, JournalFolder folder, File journal, std::string name)
    : file_(&file), attached_(false), folder_(std::move(folder)), journal_(std::move(journal)),
      name_(std::move(name)) {}

Journal Journal::begin(const std::string& path, const std::string& target, const File& file,
                       const FileIdentity& id, std::string_view newText) {
    const auto oldSize = file.size();
    if (!oldSize) {
        throw Error::streamWrite();
    }
    Header header{id, *oldSize, newText.size(), target};
    if (header.target.size() > kLongestPath) {
        throw Error::streamWrite();
    }
    // A small journal goes with the file: no folder is needed, whoever may write the file can
    // apply it, and it is gone with the file.
    if (header.checksumAt() + 8 <= kLargestAttached) {
        std::string record = encode(header);
        record.resize(static_cast<std::size_t>(header.newAt()));
        if (!file.readAt(record.data() + header.oldAt(), static_cast<std::size_t>(header.oldSize),
                         0)) {
            throw Error::streamWrite();
        }
        record += newText;
        Checksum sum;
        sum.add(record);
        putNumber(record, sum.value());
        if (file.attachRecord(record)) {
            // The record must be on the disk before the text changes.
            if (!file.flush()) {
                file.removeAttachedRecord();
                throw Error::streamWrite();
            }
            return Journal(file);
        }
    }
    // The journal holds both texts: under a file-size limit it may not fit where the new
    // text alone would.
    if (!fitsSizeLimit(header.checksumAt() + 8)) {
        throw Error::streamWrite();
    }
    auto folder = JournalFolder::open(true);
    if (!folder) {
        throw Error::createFile(path);
    }
    const std::string name = journalName(id);
    // Whatever journal of this file is there was settled when the file was opened.
    folder->remove(name);
    File journalFile = folder->create(name);
    if (!journalFile.isOpen()) {
        throw Error::createFile(path);
    }
    Journal journal(file, std::move(*folder), std::move(journalFile), name);
    const File& out = journal.journal_;
    Checksum sum;
    Checksum oldSum;
    Checksum newSum;
    newSum.add(newText);
    std::uint64_t offset = 0;
    const auto put = [&](std::string_view bytes) {
        sum.add(bytes);
        const bool written = out.writeAt(bytes, offset);
        offset += bytes.size();
        return written;
    };
    bool written = put(encode(header));
    std::vector<char> piece(kPiece);
    for (std::uint64_t at = 0; written && at < header.oldSize; at += kPiece) {
        const auto n =
            static_cast<std::size_t>(std::min<std::uint64_t>(header.oldSize - at, kPiece));
        written = file.readAt(piece.data(), n, at) && put({piece.data(), n});
        oldSum.add({piece.data(), n});
    }
    written = written && put(newText);
    std::string checksum;
    putNumber(checksum, sum.value());
    // The journal and its name must be on the disk before the file changes.
    if (!written || !out.writeAt(checksum, offset) || !out.flush() || !journal.folder_->flush()) {
        journal.finish();
        throw Error::streamWrite();
    }
    // Where the file system has no room for it, other users are not warned; the journal
    // itself is whole all the same.
    file.attachRecord(markOf(header, oldSum.value(), newSum.value()));
    return journal;
}

bool Journal::rollBack(const File& file) {
    std::optional<std::string> record;
    if (attached_) {
        record = file_->attachedRecord();
        if (!record) {
            return false;
        }
    }
    const JournalBytes bytes = record ? JournalBytes(*record) : JournalBytes(journal_);
    const auto header = readVerified(bytes);
    if (!header) {
        return false;
    }
    if (!attached_) {
        // The mark goes first: on a disk that fails, the flush of the old text must not also
        // carry the mark's block.
        file_->removeAttachedRecord();
    }
    if (!copyOldText(bytes, *header, file)) {
        return false;
    }
    finish();
    return true;
}

void Journal::finish() {
    file_->removeAttachedRecord();
    if (!attached_) {
        journal_.close();
        folder_->remove(name_);
    }
}

bool journalsMayBePending(const File& file) {
    return file.attachedRecord() || JournalFolder::mayHold(kJournalSuffix);
}

Recovery recoverFromJournal(const File& file, const FileIdentity& id) {
    Recovery result = Recovery::nothingToDo;
    // The user's own journal of the file.
    bool ownJournal = false;
    if (const auto folder = JournalFolder::open(false)) {
        const std::string name = journalName(id);
        if (File journal = folder->openForReading(name); journal.isOpen()) {
            const JournalBytes bytes(journal);
            const auto header = readVerified(bytes);
            if (header && header->id == id) {
                ownJournal = true;
                result = settle(file, bytes, *header);
                if (result == Recovery::failed) {
                    return result;
                }
            }
            journal.close();
            folder->remove(name);
        }
    }
    // What is attached to the file, by this user or another: a journal, or the mark of a
    // journal in someone's folder.
    const auto record = file.attachedRecord();
    if (!record) {
        return result;
    }
    const JournalBytes bytes(*record);
    if (const auto header = readVerified(bytes); header && header->id == id) {
        const Recovery settled = settle(file, bytes, *header);
        if (settled == Recovery::failed) {
            return settled;
        }
        result = settled == Recovery::rolledBack ? settled : result;
    } else if (const auto mark = readMark(*record);
               mark && mark->id == id && !ownJournal && !holdsEitherText(file, *mark)) {
        // Another user's store of the file was cut short, and only that user's journal can
        // undo it: the file is neither loaded nor stored over until then.
        return Recovery::failed;
    }
    file.removeAttachedRecord();
    return result;
}

void removeOrphanJournals() {
    if (!JournalFolder::mayHold(kJournalSuffix)) {
        return;
    }
    const auto folder = JournalFolder::open(false);
    if (!folder) {
        return;
    }
    for (const std::string& name : folder->names()) {
        if (!std::string_view(name).ends_with(kJournalSuffix)) {
            continue;
        }
        // A journal that a store is writing or using right now cannot be opened.
        File journal = folder->openForReading(name);
        if (!journal.isOpen()) {
            continue;
        }
        // A journal that is not whole was cut short before its file changed.
        const auto header = readVerified(JournalBytes(journal));
        journal.close();
        if (!header || identityAt(header->target) != header->id) {
            folder->remove(name);
        }
    }
}

} // namespace tarnwell::storage
