// Arbitrary bytes as a settings file: parsing, the placement lookups and conversion must
// never crash, and a written document must read back to the very same text. The write-back
// of a close is driven too: the first 16 bytes give the four placement values, which are set
// as the close sets them, written and read again. Each key must then read back its value,
// and every other section and entry must be what it was, in the same order.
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

using tarnwell::IniEntry;
using tarnwell::IniSection;
using tarnwell::namesMatch;

constexpr std::string_view kSection = "WindowProperties";
constexpr std::array<std::string_view, 4> kKeys = {"Height", "Width", "Top", "Left"};

void check(bool condition) {
    if (!condition)
        std::abort();
}

// What setting key to value must do, stated on the plain model of sections and entries:
// the first matching entry of the first matching section takes the value, or the entry is
// appended to that section, or a new section is appended with it.
void expectSet(std::vector<IniSection>& sections, std::string_view key, const std::string& value) {
    IniSection* section = nullptr;
    for (auto& s : sections) {
        if (namesMatch(s.name, kSection)) {
            section = &s;
            break;
        }
    }
    if (section == nullptr)
        section = &sections.emplace_back(IniSection{std::string(kSection), false, {}});
    for (auto& e : section->entries) {
        if (!e.isComment && namesMatch(e.key, key)) {
            e.value = value;
            return;
        }
    }
    section->entries.push_back(IniEntry{std::string(key), value, false});
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const auto doc = tarnwell::IniDocument::parse(bytes);
    for (const auto key : kKeys)
        (void)doc.readInteger(kSection, key, 0);

    const auto written = doc.serialise();
    const auto reread = tarnwell::IniDocument::parse(written);
    const auto sections = doc.sections();
    // The BOM flag alone may differ: a document without lines writes no BOM.
    check(reread.serialise() == written && reread.sections() == sections);

    std::array<std::int32_t, 4> values{};
    std::memcpy(values.data(), data, std::min(size, sizeof values));
    auto updated = doc;
    auto expected = sections;
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
        const std::string text = std::to_string(values[i]);
        check(tarnwell::parseInteger(text) == values[i]);
        updated.setValue(kSection, kKeys[i], text);
        expectSet(expected, kKeys[i], text);
    }
    check(updated.sections() == expected);
    const auto stored = tarnwell::IniDocument::parse(updated.serialise());
    for (std::size_t i = 0; i < kKeys.size(); ++i)
        check(stored.readInteger(kSection, kKeys[i], values[i] ^ 1) == values[i]);
    check(stored.sections() == expected);
    // The document that was set from is untouched: copies share only what never changes.
    check(doc.sections() == sections);
    return 0;
}
