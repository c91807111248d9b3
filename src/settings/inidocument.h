#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwell {

// One line of a section: "key=value", or a comment line kept whole in key.
struct IniEntry {
    std::string key;
    std::string value;
    bool isComment = false;

    bool operator==(const IniEntry&) const = default;
};

// A "[name]" section, or the comment block that opens a file (name = the comment line).
struct IniSection {
    std::string name;
    bool isCommentBlock = false;
    std::vector<IniEntry> entries;

    bool operator==(const IniSection&) const = default;
};

// In-memory form of the settings file. The file's bytes are kept once, as read, and
// shared by copies of the document; sections and entries are found by walking their lines
// whenever they are asked for. So the document costs the file's size and no more, and
// every pass over it (lookup, serialising) is linear in the bytes, whatever they hold.
// Values set since the bytes were read live beside them: replaced values by the position
// of their line, entries appended to a section, and sections appended to the document.
class IniDocument {
public:
    IniDocument() = default;
    static IniDocument parse(std::string bytes);
    // Every line followed by CR LF; a BOM in front when the parsed bytes had one. The
    // result is sized exactly before it is filled, so it is never regrown.
    std::string serialise() const;

    bool hasBom() const { return hasBom_; }
    // Section positions count from 0 in document order. First match in document order,
    // ASCII letters compared without case.
    std::optional<std::size_t> findSection(std::string_view name) const;
    std::optional<std::string_view> findValue(std::string_view section, std::string_view key) const;
    // The stored integer, or defaultValue when missing or not convertible.
    std::int32_t readInteger(std::string_view section, std::string_view key,
                             std::int32_t defaultValue) const;
    // Replaces the first matching entry's value (its key text kept), or appends the
    // entry, and the section when missing, at the end.
    void setValue(std::string_view section, std::string_view key, std::string_view value);

    // Every section with its entries, in order, as separate values. This copy costs many
    // times the file's size; it is for inspecting a document, not for the program's work.
    std::vector<IniSection> sections() const;

    bool operator==(const IniDocument& other) const;

private:
    struct Found;
    Found find(std::string_view section, std::string_view key) const;
    std::size_t sectionCount() const { return textSections_ + addedSections_.size(); }
    template <class Visitor> void walk(Visitor&& visitor) const;
    template <class Sink> void emit(Sink& sink) const;

    std::shared_ptr<const std::string> text_;
    bool hasBom_ = false;
    std::size_t textSections_ = 0;
    // Overlay of what was set since parsing: new values of entries in the text, keyed by
    // their line's offset; entries appended to a section, keyed by its position; names of
    // sections appended after those of the text.
    std::map<std::size_t, std::string> replacedValues_;
    std::map<std::size_t, std::vector<IniEntry>> appendedEntries_;
    std::vector<std::string> addedSections_;
};

// Name comparison of sections and keys: equal lengths, ASCII letters folded, all other
// bytes exact. An empty wanted name, or one starting with ";", matches nothing.
bool namesMatch(std::string_view stored, std::string_view wanted);

// Removes one pair of matching double quotes or apostrophes around a value.
std::string_view stripQuotes(std::string_view value);

// Converts a value to a signed 32-bit integer: optional sign, "$"/"x"/"X"/"0x"/"0X"
// (hex), "%" (binary) or "&" (octal) prefix, digits to the end. Decimal must fit the
// signed range; other bases any 32-bit pattern. Texts over 255 bytes fail.
std::optional<std::int32_t> parseInteger(std::string_view text);

} // namespace tarnwell
