#include "inidocument.h"

#include <utility>

namespace tarnwell {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kLineEnd = "\r\n";
// Room for the lines a few stores add before the document is rebuilt from the bytes written.
constexpr std::size_t kSpareLines = 8;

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

bool isLineEnd(char c) {
    return c == '\r' || c == '\n';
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

// Calls visitor(kind, line) for every line of text that the document holds, in order, each
// trimmed. Lines end at CR LF, lone LF or lone CR; a last line without an end still counts.
template <class Visitor> void loadLines(std::string_view text, Visitor&& visitor) {
    bool haveSection = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = pos;
        while (end < text.size() && !isLineEnd(text[end]))
            ++end;
        const std::string_view line = trim(text.substr(pos, end - pos));
        pos = end + (text.substr(end, 2) == kLineEnd ? 2 : 1);

        IniLineKind kind = IniLineKind::Entry;
        if (line.empty())
            continue;
        if (line.front() == ';' && !haveSection)
            kind = IniLineKind::CommentBlock;
        else if (line.size() >= 2 && line.front() == '[' && line.back() == ']')
            kind = IniLineKind::Section;
        else if (!haveSection)
            continue; // text before the first section has nowhere to live
        else if (line.front() == ';')
            kind = IniLineKind::Comment;
        haveSection =
            haveSection || kind == IniLineKind::CommentBlock || kind == IniLineKind::Section;
        visitor(kind, line);
    }
}

// The line of a document's kind whose trimmed text is text.
IniLine readLine(IniLineKind kind, std::string_view text) {
    switch (kind) {
    case IniLineKind::Section:
        return {kind, text.substr(1, text.size() - 2), {}};
    case IniLineKind::CommentBlock:
    case IniLineKind::Comment:
        return {kind, text, {}};
    case IniLineKind::Entry:
        break;
    }
    // A line without "=" is an entry with an empty key whose value is the whole line.
    const auto eq = text.find('=');
    if (eq == std::string_view::npos)
        return {kind, {}, text};
    return {kind, trim(text.substr(0, eq)), trim(text.substr(eq + 1))};
}

// The trimmed line of bytes that starts at offset.
std::string_view lineAt(std::string_view bytes, std::size_t offset) {
    std::size_t end = offset;
    while (end < bytes.size() && !isLineEnd(bytes[end]))
        ++end;
    while (isBlank(bytes[end - 1]))
        --end;
    return bytes.substr(offset, end - offset);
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

IniDocument IniDocument::parse(std::string bytes) {
    IniDocument doc;
    doc.hasBom_ = bytes.starts_with(kBom);
    doc.bytes_ = std::move(bytes);
    const std::string_view text =
        std::string_view(doc.bytes_).substr(doc.hasBom_ ? kBom.size() : 0);

    // Counted first, so that the lists are made once at their size.
    std::size_t lines = 0;
    std::size_t sections = 0;
    loadLines(text, [&](IniLineKind kind, std::string_view) {
        ++lines;
        sections += kind == IniLineKind::Section || kind == IniLineKind::CommentBlock;
    });
    doc.lines_.reserve(lines + kSpareLines);
    doc.sections_.reserve(sections + kSpareLines);

    loadLines(text, [&](IniLineKind kind, std::string_view line) {
        if (kind == IniLineKind::Section || kind == IniLineKind::CommentBlock)
            doc.sections_.push_back(doc.lines_.size());
        doc.lines_.addFileLine(kind, static_cast<std::size_t>(line.data() - doc.bytes_.data()));
    });
    return doc;
}

IniLine IniDocument::line(std::size_t position) const {
    const LineRef ref = lines_[position];
    if (ref.owned) {
        const OwnedLine& owned = owned_[ref.where];
        return {owned.kind, owned.name, owned.value};
    }
    return readLine(ref.kind, lineAt(bytes_, ref.where));
}

// A section's entries are the lines from its own up to the next section's.
std::size_t IniDocument::sectionEnd(std::size_t section) const {
    return section + 1 < sections_.size() ? sections_[section + 1] : lines_.size();
}

// The first section whose name matches, as its place in sections_.
std::optional<std::size_t> IniDocument::findSection(std::string_view name) const {
    for (std::size_t section = 0; section < sections_.size(); ++section)
        if (namesMatch(line(sections_[section]).name, name))
            return section;
    return std::nullopt;
}

// The first entry of the section whose key matches, as its place in lines_.
std::optional<std::size_t> IniDocument::findEntry(std::size_t section, std::string_view key) const {
    for (std::size_t position = sections_[section] + 1; position < sectionEnd(section);
         ++position) {
        const IniLine entry = line(position);
        if (entry.kind == IniLineKind::Entry && namesMatch(entry.name, key))
            return position;
    }
    return std::nullopt;
}

std::optional<std::string_view> IniDocument::findValue(std::string_view section,
                                                       std::string_view key) const {
    const auto foundSection = findSection(section);
    if (!foundSection)
        return std::nullopt;
    const auto foundEntry = findEntry(*foundSection, key);
    if (!foundEntry)
        return std::nullopt;
    return line(*foundEntry).value;
}

std::int32_t IniDocument::readInteger(std::string_view section, std::string_view key,
                                      std::int32_t defaultValue) const {
    const auto value = findValue(section, key);
    if (!value)
        return defaultValue;
    return parseInteger(stripQuotes(*value)).value_or(defaultValue);
}

std::size_t IniDocument::own(IniLineKind kind, std::string_view name, std::string_view value) {
    owned_.push_back({kind, std::string(name), std::string(value)});
    return owned_.size() - 1;
}

void IniDocument::setValue(std::string_view section, std::string_view key, std::string_view value) {
    auto foundSection = findSection(section);
    if (!foundSection) {
        sections_.push_back(lines_.size());
        lines_.insertOwned(lines_.size(), IniLineKind::Section, own(IniLineKind::Section, section));
        foundSection = sections_.size() - 1;
    }
    if (const auto foundEntry = findEntry(*foundSection, key)) {
        const std::size_t owned = own(IniLineKind::Entry, line(*foundEntry).name, value);
        lines_.replaceWithOwned(*foundEntry, IniLineKind::Entry, owned);
        return;
    }
    const std::size_t end = sectionEnd(*foundSection);
    lines_.insertOwned(end, IniLineKind::Entry, own(IniLineKind::Entry, key, value));
    for (std::size_t later = *foundSection + 1; later < sections_.size(); ++later)
        ++sections_[later];
}

void IniDocument::dropChanges() {
    std::string bytes = std::move(bytes_);
    *this = IniDocument();
    *this = parse(std::move(bytes));
}

template <class Sink> void IniDocument::writeTo(Sink& out) const {
    // The byte-order mark goes in front of the first line, so a document without lines has none.
    if (hasBom_ && !sections_.empty())
        out(kBom);
    for (std::size_t section = 0; section < sections_.size(); ++section) {
        const IniLine header = line(sections_[section]);
        if (header.kind == IniLineKind::CommentBlock) {
            out(header.name);
        } else {
            out("[");
            out(header.name);
            out("]");
        }
        out(kLineEnd);
        for (std::size_t position = sections_[section] + 1; position < sectionEnd(section);
             ++position) {
            const IniLine entry = line(position);
            out(entry.name);
            if (entry.kind == IniLineKind::Entry) {
                out("=");
                out(entry.value);
            }
            out(kLineEnd);
        }
        // One empty line after every section but the last; a comment block runs straight on.
        if (section + 1 < sections_.size() && header.kind != IniLineKind::CommentBlock)
            out(kLineEnd);
    }
}

std::string IniDocument::serialise() const {
    SizeCounter counter;
    writeTo(counter);
    std::string bytes;
    bytes.reserve(counter.size);
    Appender appender{bytes};
    writeTo(appender);
    return bytes;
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
