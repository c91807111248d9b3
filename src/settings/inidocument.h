#pragma once

#include <cstdint>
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

// In-memory form of the settings file. Parsing and serialising are single passes over
// the bytes, so any input (binary, NUL bytes, megabyte lines) costs linear time.
class IniDocument {
public:
    static IniDocument parse(std::string_view bytes);
    // Every line followed by CR LF; a BOM in front when the parsed bytes had one.
    std::string serialise() const;

    // First match in document order, ASCII letters compared without case.
    const IniSection* findSection(std::string_view name) const;
    std::optional<std::string_view> findValue(std::string_view section, std::string_view key) const;
    // The stored integer, or defaultValue when missing or not convertible.
    std::int32_t readInteger(std::string_view section, std::string_view key,
                             std::int32_t defaultValue) const;
    // Replaces the first matching entry's value (its key text kept), or appends the
    // entry, and the section when missing, at the end.
    void setValue(std::string_view section, std::string_view key, std::string_view value);

    bool operator==(const IniDocument&) const = default;

    std::vector<IniSection> sections;
    bool hasBom = false;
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
