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

bool isLineEnd(char c) {
    return c == '\r' || c == '\n';
}

char foldAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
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
    while (isBlank(bytes[end - 1])) // stops at the line's first byte, which is no blank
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

    loadLines(text, [&](IniLineKind kind, std::string_view line) {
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

bool IniDocument::isSection(std::size_t position) const {
    const IniLineKind kind = lines_.kind(position);
    return kind == IniLineKind::Section || kind == IniLineKind::CommentBlock;
}

// A section's entries are the lines after its own up to the next section's.
std::size_t IniDocument::sectionEnd(std::size_t section) const {
    std::size_t end = section + 1;
    while (end < lines_.size() && !isSection(end))
        ++end;
    return end;
}

bool namesMatch(std::string_view stored, std::string_view wanted) {
    if (wanted.empty() || wanted.front() == ';' || stored.size() != wanted.size())
        return false;
    for (std::size_t i = 0; i < wanted.size(); ++i)
        if (foldAscii(stored[i]) != foldAscii(wanted[i]))
            return false;
    return true;
}

// The first section whose name matches, as the position of its line.
std::optional<std::size_t> IniDocument::findSection(std::string_view name) const {
    for (std::size_t position = 0; position < lines_.size(); ++position)
        if (isSection(position) && namesMatch(line(position).name, name))
            return position;
    return std::nullopt;
}

// The first entry of the section whose key matches, as the position of its line.
std::optional<std::size_t> IniDocument::findEntry(std::size_t section, std::string_view key) const {
    const std::size_t end = sectionEnd(section);
    for (std::size_t position = section + 1; position < end; ++position) {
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
        foundSection = lines_.size();
        lines_.insertOwned(lines_.size(), IniLineKind::Section, own(IniLineKind::Section, section));
    }
    if (const auto foundEntry = findEntry(*foundSection, key)) {
        const std::size_t owned = own(IniLineKind::Entry, line(*foundEntry).name, value);
        lines_.replaceWithOwned(*foundEntry, IniLineKind::Entry, owned);
        return;
    }
    lines_.insertOwned(sectionEnd(*foundSection), IniLineKind::Entry,
                       own(IniLineKind::Entry, key, value));
}

void IniDocument::dropChanges() {
    std::string bytes = std::move(bytes_);
    *this = IniDocument();
    *this = parse(std::move(bytes));
}

template <class Sink> void IniDocument::writeTo(Sink& out) const {
    // The byte-order mark goes in front of the first line, so a document without lines has none.
    if (hasBom_ && lines_.size() > 0)
        out(kBom);
    std::optional<IniLineKind> previousSection;
    for (std::size_t position = 0; position < lines_.size(); ++position) {
        const IniLine written = line(position);
        switch (written.kind) {
        case IniLineKind::CommentBlock:
        case IniLineKind::Section:
            // One empty line after every section but the last; a comment block runs straight on.
            if (previousSection && *previousSection != IniLineKind::CommentBlock)
                out(kLineEnd);
            previousSection = written.kind;
            if (written.kind == IniLineKind::CommentBlock) {
                out(written.name);
            } else {
                out("[");
                out(written.name);
                out("]");
            }
            break;
        case IniLineKind::Comment:
            out(written.name);
            break;
        case IniLineKind::Entry:
            out(written.name);
            out("=");
            out(written.value);
            break;
        }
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

} // namespace tarnwell
