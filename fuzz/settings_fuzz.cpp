// Arbitrary bytes as a settings file: parsing, the placement lookups and conversion must
// never crash, and a written document must read back to the very same text. The write-back
// of a close is driven too: the first 16 bytes give the four placement values, which are set
// as the close sets them, written and read again. Each key must then read back its value, and
// the text must be the written text with the store rules applied line by line: the first
// matching entry of the first matching section takes the value, or the entry is appended to
// that section, or a new section is appended with it. Every other line stays as it was.
#include "inidocument.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

using tarnwell::namesMatch;

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kSection = "WindowProperties";
constexpr std::array<std::string_view, 4> kKeys = {"Height", "Width", "Top", "Left"};

void check(bool condition) {
    if (!condition)
        std::abort();
}

// Written text, every line of which ends in CR LF: one line each. Empty lines only ever
// separate sections.
class WrittenLines {
public:
    explicit WrittenLines(std::string_view text) {
        if (text.starts_with(kBom))
            text.remove_prefix(kBom.size());
        for (std::size_t end; (end = text.find("\r\n")) != std::string_view::npos;) {
            lines_.emplace_back(text.substr(0, end));
            text.remove_prefix(end + 2);
        }
        check(text.empty());
    }

    // Sets key to value as a store does.
    void set(std::string_view key, const std::string& value) {
        std::size_t section = 0;
        while (section < lines_.size() &&
               !(isSection(section) && namesMatch(sectionName(section), kSection)))
            ++section;
        if (section == lines_.size()) {
            if (!lines_.empty() && !(lastSection() == 0 && isCommentBlock(0)))
                lines_.emplace_back();
            lines_.emplace_back("[" + std::string(kSection) + "]");
            lines_.push_back(std::string(key) + "=" + value);
            return;
        }
        std::size_t end = section + 1;
        while (end < lines_.size() && !lines_[end].empty() && !isSection(end))
            ++end;
        for (std::size_t i = section + 1; i < end; ++i) {
            const std::string& line = lines_[i];
            const auto eq = line.find('=');
            if (line.front() != ';' && namesMatch(std::string_view(line).substr(0, eq), key)) {
                lines_[i] = line.substr(0, eq + 1) + value;
                return;
            }
        }
        lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(end),
                      std::string(key) + "=" + value);
    }

    std::string text(bool bom) const {
        std::string result(bom && !lines_.empty() ? kBom : "");
        for (const auto& line : lines_)
            result += line + "\r\n";
        return result;
    }

private:
    bool isCommentBlock(std::size_t i) const { return i == 0 && lines_[0].starts_with(';'); }
    bool isSection(std::size_t i) const {
        const std::string& line = lines_[i];
        return isCommentBlock(i) || (line.size() >= 2 && line.front() == '[' && line.back() == ']');
    }
    std::string_view sectionName(std::size_t i) const {
        const std::string_view line = lines_[i];
        return isCommentBlock(i) ? line : line.substr(1, line.size() - 2);
    }
    std::size_t lastSection() const {
        std::size_t last = 0;
        for (std::size_t i = 0; i < lines_.size(); ++i)
            if (isSection(i))
                last = i;
        return last;
    }

    std::vector<std::string> lines_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const auto doc = tarnwell::IniDocument::parse(bytes);
    for (const auto key : kKeys)
        (void)doc.readInteger(kSection, key, 0);

    // Different documents write different text, so a second round that writes the same text
    // read back the same document.
    const auto written = doc.serialise();
    check(tarnwell::IniDocument::parse(written).serialise() == written);

    std::array<std::int32_t, 4> values{};
    std::memcpy(values.data(), data, std::min(size, sizeof values));
    auto updated = doc;
    WrittenLines expected(written);
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
        const std::string text = std::to_string(values[i]);
        check(tarnwell::parseInteger(text) == values[i]);
        updated.setValue(kSection, kKeys[i], text);
        expected.set(kKeys[i], text);
    }
    const auto stored = updated.serialise();
    check(stored == expected.text(bytes.starts_with(kBom)));
    const auto reread = tarnwell::IniDocument::parse(stored);
    for (std::size_t i = 0; i < kKeys.size(); ++i)
        check(reread.readInteger(kSection, kKeys[i], values[i] ^ 1) == values[i]);
    check(reread.serialise() == stored);

    // The document that was set from is untouched, and the copy forgets what was set.
    check(doc.serialise() == written);
    updated.dropChanges();
    check(updated.serialise() == written);
    return 0;
}
