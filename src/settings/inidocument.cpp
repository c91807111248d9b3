#include "inidocument.h"

#include <utility>

namespace tarnwell {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kLineEnd = "\r\n";

// Bytes 0x00..0x20 count as white space at the ends of lines, keys and values.
bool isBlank(char c) {
    return static_cast<unsigned char>(c) <= 0x20;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

char foldAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

int digitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return 99;
}

enum class LineKind { Header, CommentBlock, Comment, Entry };

// One line that belongs to the document, trimmed, with its offset in the text.
struct Line {
    LineKind kind;
    std::string_view text;
    std::size_t offset;
};

std::string_view sectionName(const Line& line) {
    return line.kind == LineKind::Header ? line.text.substr(1, line.text.size() - 2) : line.text;
}

// A line without "=" is an entry with an empty key whose value is the whole line.
std::string_view entryKey(std::string_view line) {
    const auto eq = line.find('=');
    return eq == std::string_view::npos ? std::string_view() : trim(line.substr(0, eq));
}

std::string_view entryValue(std::string_view line) {
    const auto eq = line.find('=');
    return eq == std::string_view::npos ? line : trim(line.substr(eq + 1));
}

// Calls visitor with every line of text from start on that the document holds, in order,
// until it returns false. Lines end at CR LF, lone LF or lone CR; a last line without an
// end still counts. Blank lines, and lines before the first section that are no comment,
// are not part of the document.
template <class Visitor>
void walkLines(std::string_view text, std::size_t start, Visitor&& visitor) {
    const char* const data = text.data();
    const std::size_t size = text.size();
    bool inSection = false;
    std::size_t pos = start;
    while (pos < size) {
        std::size_t end = pos;
        while (end < size && data[end] != '\r' && data[end] != '\n')
            ++end;
        std::size_t first = pos;
        std::size_t last = end;
        while (first < last && isBlank(data[first]))
            ++first;
        while (last > first && isBlank(data[last - 1]))
            --last;
        pos = end + 1;
        if (end + 1 < size && data[end] == '\r' && data[end + 1] == '\n')
            ++pos;
        if (first == last)
            continue;
        const std::string_view line(data + first, last - first);
        LineKind kind = LineKind::Entry;
        if (line.front() == ';' && !inSection)
            kind = LineKind::CommentBlock;
        else if (line.front() == '[' && line.back() == ']' && line.size() >= 2)
            kind = LineKind::Header;
        else if (!inSection)
            continue; // text before the first section has nowhere to live
        else if (line.front() == ';')
            kind = LineKind::Comment;
        if (kind == LineKind::Header || kind == LineKind::CommentBlock)
            inSection = true;
        if (!visitor(Line{kind, line, first}))
            return;
    }
}

struct SizeCounter {
    std::size_t size = 0;
    void operator()(std::string_view bytes) { size += bytes.size(); }
};

struct Appender {
    std::string& out;
    void operator()(std::string_view bytes) { out.append(bytes); }
};

} // namespace

// Where a lookup ended: the section's position, and the entry when it is a line of the
// text.
struct IniDocument::Found {
    std::optional<std::size_t> section;
    std::optional<std::size_t> lineOffset;
    std::string_view textValue;
};

template <class Visitor> void IniDocument::walk(Visitor&& visitor) const {
    if (text_)
        walkLines(*text_, hasBom_ ? kBom.size() : 0, std::forward<Visitor>(visitor));
}

IniDocument IniDocument::parse(std::string bytes) {
    IniDocument doc;
    doc.hasBom_ = bytes.starts_with(kBom);
    doc.text_ = std::make_shared<const std::string>(std::move(bytes));
    doc.walk([&](const Line& line) {
        if (line.kind == LineKind::Header || line.kind == LineKind::CommentBlock)
            ++doc.textSections_;
        return true;
    });
    return doc;
}

template <class Sink> void IniDocument::emit(Sink& out) const {
    // The BOM goes in front of the first line, so a document without lines has none.
    if (hasBom_ && sectionCount() > 0)
        out(kBom);
    std::size_t position = 0;
    bool previousIsBlock = false;
    const auto endSection = [&](std::size_t index) {
        const auto appended = appendedEntries_.find(index);
        if (appended == appendedEntries_.end())
            return;
        for (const auto& e : appended->second) {
            out(e.key);
            if (!e.isComment) {
                out("=");
                out(e.value);
            }
            out(kLineEnd);
        }
    };
    const auto startSection = [&](std::string_view name, bool isBlock) {
        if (position > 0) {
            endSection(position - 1);
            // One empty line separates sections; a leading comment block runs straight on.
            if (!previousIsBlock)
                out(kLineEnd);
        }
        if (isBlock) {
            out(name);
        } else {
            out("[");
            out(name);
            out("]");
        }
        out(kLineEnd);
        previousIsBlock = isBlock;
        ++position;
    };
    walk([&](const Line& line) {
        switch (line.kind) {
        case LineKind::Header:
        case LineKind::CommentBlock:
            startSection(sectionName(line), line.kind == LineKind::CommentBlock);
            break;
        case LineKind::Comment:
            out(line.text);
            out(kLineEnd);
            break;
        case LineKind::Entry: {
            out(entryKey(line.text));
            out("=");
            const auto replaced =
                replacedValues_.empty() ? replacedValues_.end() : replacedValues_.find(line.offset);
            out(replaced != replacedValues_.end() ? std::string_view(replaced->second)
                                                  : entryValue(line.text));
            out(kLineEnd);
            break;
        }
        }
        return true;
    });
    for (const auto& name : addedSections_)
        startSection(name, false);
    if (position > 0)
        endSection(position - 1);
}

std::string IniDocument::serialise() const {
    SizeCounter counter;
    emit(counter);
    std::string bytes;
    bytes.reserve(counter.size);
    Appender appender{bytes};
    emit(appender);
    return bytes;
}

IniDocument::Found IniDocument::find(std::string_view section, std::string_view key) const {
    Found found;
    std::size_t position = 0;
    walk([&](const Line& line) {
        if (line.kind == LineKind::Header || line.kind == LineKind::CommentBlock) {
            if (found.section)
                return false; // only the first matching section is searched
            if (namesMatch(sectionName(line), section))
                found.section = position;
            ++position;
        } else if (found.section && line.kind == LineKind::Entry &&
                   namesMatch(entryKey(line.text), key)) {
            found.lineOffset = line.offset;
            found.textValue = entryValue(line.text);
            return false;
        }
        return true;
    });
    for (std::size_t i = 0; !found.section && i < addedSections_.size(); ++i)
        if (namesMatch(addedSections_[i], section))
            found.section = textSections_ + i;
    return found;
}

std::optional<std::size_t> IniDocument::findSection(std::string_view name) const {
    return find(name, {}).section;
}

std::optional<std::string_view> IniDocument::findValue(std::string_view section,
                                                       std::string_view key) const {
    const Found found = find(section, key);
    if (!found.section)
        return std::nullopt;
    if (found.lineOffset) {
        const auto replaced = replacedValues_.find(*found.lineOffset);
        if (replaced != replacedValues_.end())
            return std::string_view(replaced->second);
        return found.textValue;
    }
    const auto appended = appendedEntries_.find(*found.section);
    if (appended != appendedEntries_.end())
        for (const auto& e : appended->second)
            if (!e.isComment && namesMatch(e.key, key))
                return std::string_view(e.value);
    return std::nullopt;
}

std::int32_t IniDocument::readInteger(std::string_view section, std::string_view key,
                                      std::int32_t defaultValue) const {
    const auto value = findValue(section, key);
    if (!value)
        return defaultValue;
    return parseInteger(stripQuotes(*value)).value_or(defaultValue);
}

void IniDocument::setValue(std::string_view section, std::string_view key, std::string_view value) {
    Found found = find(section, key);
    if (found.lineOffset) {
        replacedValues_[*found.lineOffset] = value;
        return;
    }
    if (!found.section) {
        addedSections_.emplace_back(section);
        found.section = sectionCount() - 1;
    }
    auto& appended = appendedEntries_[*found.section];
    for (auto& e : appended) {
        if (!e.isComment && namesMatch(e.key, key)) {
            e.value = value;
            return;
        }
    }
    appended.push_back({std::string(key), std::string(value), false});
}

std::vector<IniSection> IniDocument::sections() const {
    std::vector<IniSection> result;
    walk([&](const Line& line) {
        switch (line.kind) {
        case LineKind::Header:
        case LineKind::CommentBlock:
            result.push_back(
                {std::string(sectionName(line)), line.kind == LineKind::CommentBlock, {}});
            break;
        case LineKind::Comment:
            result.back().entries.push_back({std::string(line.text), {}, true});
            break;
        case LineKind::Entry: {
            const auto replaced = replacedValues_.find(line.offset);
            result.back().entries.push_back({std::string(entryKey(line.text)),
                                             replaced != replacedValues_.end()
                                                 ? replaced->second
                                                 : std::string(entryValue(line.text)),
                                             false});
            break;
        }
        }
        return true;
    });
    for (const auto& name : addedSections_)
        result.push_back({name, false, {}});
    for (const auto& [index, entries] : appendedEntries_)
        result[index].entries.insert(result[index].entries.end(), entries.begin(), entries.end());
    return result;
}

bool IniDocument::operator==(const IniDocument& other) const {
    return hasBom_ == other.hasBom_ && sections() == other.sections();
}

bool namesMatch(std::string_view stored, std::string_view wanted) {
    if (wanted.empty() || wanted.front() == ';' || stored.size() != wanted.size())
        return false;
    for (std::size_t i = 0; i < wanted.size(); ++i)
        if (foldAscii(stored[i]) != foldAscii(wanted[i]))
            return false;
    return true;
}

std::string_view stripQuotes(std::string_view value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

std::optional<std::int32_t> parseInteger(std::string_view text) {
    if (text.size() > 255)
        return std::nullopt;
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    unsigned base = 10;
    if (text.starts_with("0x") || text.starts_with("0X")) {
        base = 16;
        text.remove_prefix(2);
    } else if (!text.empty()) {
        switch (text.front()) {
        case '$':
        case 'x':
        case 'X':
            base = 16;
            break;
        case '%':
            base = 2;
            break;
        case '&':
            base = 8;
            break;
        default:
            break;
        }
        if (base != 10)
            text.remove_prefix(1);
    }
    if (text.empty())
        return std::nullopt;

    // Decimal allows one more for -2147483648; other bases take any 32-bit pattern.
    const std::uint64_t limit =
        base == 10 ? (negative ? 2147483648ULL : 2147483647ULL) : 4294967295ULL;
    std::uint64_t magnitude = 0;
    for (char c : text) {
        const auto digit = static_cast<unsigned>(digitValue(c));
        if (digit >= base)
            return std::nullopt;
        magnitude = magnitude * base + digit;
        if (magnitude > limit)
            return std::nullopt;
    }
    auto bits = static_cast<std::uint32_t>(magnitude);
    if (negative)
        bits = 0U - bits;
    return static_cast<std::int32_t>(bits);
}

} // namespace tarnwell
