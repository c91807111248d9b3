#pragma once

#include "iniinteger.h"
#include "packedlines.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwell {

// One line of the settings document: a section with its name, the comment block that may open
// the document (its name is the comment line), a comment entry (its key is the whole comment
// line, its value empty) or an entry with its key and value.
struct IniLine {
    IniLineKind kind;
    std::string_view name; // the section's name or the entry's key
    std::string_view value;
};

// In-memory form of the settings file: an ordered list of sections, duplicates allowed, each
// with its ordered list of entries, and whether the file began with a UTF-8 byte-order mark.
// The document keeps the file's bytes, and its lines are views into them; only what a store
// set since (values, entries, sections) is text of the document's own.
class IniDocument {
public:
    IniDocument() = default;
    // Loads the bytes of a file by the file's line rules.
    static IniDocument parse(std::string bytes);
    // Every line followed by CR LF; the byte-order mark in front when the parsed bytes had one
    // and there is a line.
    std::string serialise() const;

    bool hasBom() const { return hasBom_; }
    // The value of the first matching entry of the first matching section; names and keys
    // match by namesMatch.
    std::optional<std::string_view> findValue(std::string_view section, std::string_view key) const;
    // The stored integer, or defaultValue when missing or not convertible.
    std::int32_t readInteger(std::string_view section, std::string_view key,
                             std::int32_t defaultValue) const;
    // Replaces the first matching entry's value (its key text kept), or appends the entry, and
    // the section when missing, at the end.
    void setValue(std::string_view section, std::string_view key, std::string_view value);
    // Forgets every value set since the document was parsed.
    void dropChanges();

private:
    IniLine line(std::size_t position) const;
    bool isSection(std::size_t position) const;
    std::size_t sectionEnd(std::size_t section) const;
    std::optional<std::size_t> findSection(std::string_view name) const;
    std::optional<std::size_t> findEntry(std::size_t section, std::string_view key) const;
    std::size_t own(IniLineKind kind, std::string_view name, std::string_view value = {});
    template <class Sink> void writeTo(Sink& sink) const;

    // A line a store set, with its text.
    struct OwnedLine {
        IniLineKind kind;
        std::string name;
        std::string value;
    };

    std::string bytes_;
    bool hasBom_ = false;
    // Every line of the document in order: each section's line, then its entries.
    PackedLines lines_;
    std::deque<OwnedLine> owned_;
};

// Name comparison of sections and keys: equal lengths, ASCII letters folded, all other
// bytes exact. An empty wanted name, or one starting with ";", matches nothing.
bool namesMatch(std::string_view stored, std::string_view wanted);

} // namespace tarnwell
