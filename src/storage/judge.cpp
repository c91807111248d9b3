#include "judge.h"

#include <algorithm>
#include <optional>

namespace tarnwell::storage {

namespace {
// Pieces of whole texts, a whole number of blocks.
constexpr std::size_t kPiece = std::size_t{64} * 1024;
static_assert(kPiece % kJudgedBlock == 0);
} // namespace

FileJudge::FileJudge(std::uint64_t fileSize, std::uint64_t oldSize, std::uint64_t newSize)
    : fileSize_(fileSize), oldSize_(oldSize), newSize_(newSize), isOld_(fileSize == oldSize),
      isNew_(fileSize == newSize),
      isCutShort_(newSize > oldSize ? fileSize > oldSize && fileSize <= newSize
                                    : fileSize == oldSize) {}

void FileJudge::add(std::string_view file, std::string_view oldText, std::string_view newText) {
    // Byte i of the piece in a text of the given length, or nothing past its end.
    const auto byteOf = [this](std::string_view text, std::uint64_t size,
                               std::size_t i) -> std::optional<char> {
        return offset_ + i < size ? std::optional<char>(text[i]) : std::nullopt;
    };
    for (std::size_t start = 0; start < file.size() && undecided(); start += kJudgedBlock) {
        const std::size_t end = std::min(file.size(), start + kJudgedBlock);
        bool asOld = true;     // the old text, zeros past its end
        bool asGrown = true;   // the old text, the new text past its end
        bool asWritten = true; // the new text, the old text past its end
        for (std::size_t i = start; i < end; ++i) {
            const auto oldByte = byteOf(oldText, oldSize_, i);
            const auto newByte = byteOf(newText, newSize_, i);
            const char c = file[i];
            isOld_ = isOld_ && oldByte == c;
            isNew_ = isNew_ && newByte == c;
            asOld = asOld && oldByte.value_or('\0') == c;
            asGrown = asGrown && (oldByte ? oldByte : newByte) == c;
            asWritten = asWritten && (newByte ? newByte : oldByte) == c;
        }
        isCutShort_ = isCutShort_ && (asOld || asGrown || asWritten);
        headRewritten_ = headRewritten_ || (!asOld && !asGrown);
        tailMissing_ = tailMissing_ || (!asGrown && !asWritten);
    }
    offset_ += file.size();
}

FileState FileJudge::verdict() const {
    const bool complete = offset_ == fileSize_;
    // The old text changes only once the file has its new length and the new tail is whole.
    const bool cutShort = isCutShort_ && (!headRewritten_ || newSize_ <= oldSize_ ||
                                          (fileSize_ == newSize_ && !tailMissing_));
    return isOld_ && complete   ? FileState::oldText
           : isNew_ && complete ? FileState::newText
           : cutShort           ? FileState::cutShort
                                : FileState::foreign;
}

FileState judgeFile(std::string_view file, std::string_view oldText, std::string_view newText) {
    FileJudge judge(file.size(), oldText.size(), newText.size());
    const auto pieceOf = [](std::string_view text, std::size_t at) {
        return at < text.size() ? text.substr(at, kPiece) : std::string_view();
    };
    for (std::size_t at = 0; at < file.size() && judge.undecided(); at += kPiece) {
        judge.add(file.substr(at, kPiece), pieceOf(oldText, at), pieceOf(newText, at));
    }
    return judge.verdict();
}

} // namespace tarnwell::storage
