#include "inidocument.h"

namespace tarnwell {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kLineEnd = "\r\n";

// Bytes 0x00..0x20 count as white space at the ends of lines, keys and values.
bool isBlank(char c) { return static_cast<unsigned char>(c) <= 0x20; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

char foldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

int digitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return 99;
}

void addLine(IniDocument& doc, std::string_view line) {
    line = trim(line);
    if (line.empty())
        return;
    auto& sections = doc.sections;
    if (line.front() == ';' && sections.empty()) {
        sections.push_back({std::string(line), true, {}});
    } else if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
        sections.push_back({std::string(line.substr(1, line.size() - 2)), false, {}});
    } else if (sections.empty()) {
        // Text before the first section has nowhere to live.
    } else if (line.front() == ';') {
        sections.back().entries.push_back({std::string(line), {}, true});
    } else {
        const auto eq = line.find('=');
        if (eq == std::string_view::npos)
            sections.back().entries.push_back({{}, std::string(line), false});
        else
            sections.back().entries.push_back({std::string(trim(line.substr(0, eq))),
                                               std::string(trim(line.substr(eq + 1))), false});
    }
}

} // namespace

IniDocument IniDocument::parse(std::string_view bytes) {
    IniDocument doc;
    if (bytes.starts_with(kBom)) {
        doc.hasBom = true;
        bytes.remove_prefix(kBom.size());
    }
    // Lines end at CR LF, lone LF or lone CR; a last line without an end still counts.
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        std::size_t end = bytes.find_first_of(kLineEnd, pos);
        if (end == std::string_view::npos)
            end = bytes.size();
        addLine(doc, bytes.substr(pos, end - pos));
        pos = end + 1;
        if (end < bytes.size() && bytes[end] == '\r' && pos < bytes.size() && bytes[pos] == '\n')
            ++pos;
    }
    return doc;
}

std::string IniDocument::serialise() const {
    std::size_t size = kBom.size();
    for (const auto& s : sections) {
        size += s.name.size() + 6;
        for (const auto& e : s.entries)
            size += e.key.size() + e.value.size() + 3;
    }
    std::string out;
    out.reserve(size);
    // The BOM goes in front of the first line, so an empty document has none.
    if (hasBom && !sections.empty())
        out += kBom;
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const auto& s = sections[i];
        if (s.isCommentBlock)
            out += s.name;
        else
            out.append("[").append(s.name).append("]");
        out += kLineEnd;
        for (const auto& e : s.entries) {
            out += e.key;
            if (!e.isComment)
                out.append("=").append(e.value);
            out += kLineEnd;
        }
        // One empty line separates sections; a leading comment block runs straight on.
        if (i + 1 < sections.size() && !s.isCommentBlock)
            out += kLineEnd;
    }
    return out;
}

const IniSection* IniDocument::findSection(std::string_view name) const {
    for (const auto& s : sections)
        if (namesMatch(s.name, name))
            return &s;
    return nullptr;
}

std::optional<std::string_view> IniDocument::findValue(std::string_view section,
                                                       std::string_view key) const {
    const IniSection* s = findSection(section);
    if (s == nullptr)
        return std::nullopt;
    for (const auto& e : s->entries)
        if (namesMatch(e.key, key))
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
    IniSection* s = nullptr;
    for (auto& candidate : sections) {
        if (namesMatch(candidate.name, section)) {
            s = &candidate;
            break;
        }
    }
    if (s == nullptr)
        s = &sections.emplace_back(IniSection{std::string(section), false, {}});
    for (auto& e : s->entries) {
        if (namesMatch(e.key, key)) {
            e.value = value;
            return;
        }
    }
    s->entries.push_back({std::string(key), std::string(value), false});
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
