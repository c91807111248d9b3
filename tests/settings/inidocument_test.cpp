// In-memory rules of the settings document: line splitting, line kinds, lookup, the integer
// conversion and the behaviour on hostile bytes.
#include "inidocument.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>

using tarnwell::IniDocument;
using namespace std::string_literals;

namespace {

// The parse-then-serialise round trip shows how each line was classified: what survives, and with
// which trimming, comes back with CR LF line ends.
std::string normalised(const std::string& bytes) {
    return IniDocument::parse(bytes).serialise();
}

// One row: a label printed on failure, the raw bytes to parse, and the exact serialised text
// expected.
struct TextCase {
    const char* what;
    std::string input;
    std::string expected;
};

TEST(IniDocument, ParsesLinesAndWritesThemBackNormalised) {
    // Rows that hold a zero byte use the std::string literal suffix, because a plain literal
    // converted to std::string would stop at its first zero.
    const TextCase cases[] = {
        {"CR LF, lone LF and lone CR end lines", "[a]\r\nx=1\ny=2\rz=3",
         "[a]\r\nx=1\r\ny=2\r\nz=3\r\n"},
        {"CR CR LF is a line end plus a blank line", "[a]\r\r\nx=1\n\n", "[a]\r\nx=1\r\n"},
        {"bytes 0x00..0x20 trimmed at both ends, 0x7f kept",
         "\t [a] \x01\r\n\0 key \x1f= \x7f v\0 \x20\r\n"s, "[a]\r\nkey=\x7f v\r\n"},
        {"blank lines dropped, one empty line between sections",
         "[a]\r\n\r\n \r\nx=1\r\n\r\n[b]\r\n\r\n[c]", "[a]\r\nx=1\r\n\r\n[b]\r\n\r\n[c]\r\n"},
        {"lines before the first header dropped", "junk\r\nk=v\r\n[a]\r\nx=1", "[a]\r\nx=1\r\n"},
        {"leading comment opens a block that keeps later lines, no empty line after it",
         " ; top\r\njunk\r\nk=v\r\n[a]\r\n;c\r\nx=1",
         "; top\r\n=junk\r\nk=v\r\n[a]\r\n;c\r\nx=1\r\n"},
        {"header with trailing comment belongs to the section before", "[a]\r\n[b] ;c\r\nx=1",
         "[a]\r\n=[b] ;c\r\nx=1\r\n"},
        {"header with trailing comment and no section before is dropped", "[b] ;c\r\nx=1", ""},
        {"spaces inside brackets kept, empty brackets name a section", "[ b ]\r\n[]\r\n",
         "[ b ]\r\n\r\n[]\r\n"},
        {"a line without = has an empty key, a trailing backslash joins nothing",
         "[a]\r\nplain line \\\r\nnext", "[a]\r\n=plain line \\\r\n=next\r\n"},
        {"first = splits, ; after it belongs to the value", "[a]\r\nk = v=w ; note",
         "[a]\r\nk=v=w ; note\r\n"},
        {"BOM kept", "\xEF\xBB\xBF[a]\nx=1", "\xEF\xBB\xBF[a]\r\nx=1\r\n"},
        {"no lines, no BOM", "\xEF\xBB\xBF\r\ntext before any section", ""},
        {"BOM only counts at the very start", "[a]\n\xEF\xBB\xBFx=1", "[a]\r\n\xEF\xBB\xBFx=1\r\n"},
        {"empty and blank files", " \r\n\t\r\n", ""},
    };
    // Each failure carries the row's label, so a broken case names itself.
    for (const auto& c : cases)
        EXPECT_EQ(normalised(c.input), c.expected) << c.what;
}

TEST(IniDocument, FindsFirstMatchComparingOnlyAsciiLettersWithoutCase) {
    // Besides repeated keys, a key-like comment and an empty key, the last two sections are named
    // by bytes that differ only in the 0x20 bit, as ASCII upper and lower case letters do. Folding
    // case beyond ASCII would merge them.
    const auto doc = IniDocument::parse("[Sect]\nKey=first\nkey=second\n;Key=comment\n=nokey\n"
                                        "[SECT]\nOther=x\n"
                                        "[\xC4]\nk=upper\n[\xE4]\nk=lower\n");
    // A nullopt expectation means the lookup must report no value at all, not an empty one.
    struct {
        std::string section, key;
        std::optional<std::string_view> expected;
    } const cases[] = {
        {"sect", "KEY", "first"},
        {"SECT", "Other", std::nullopt}, // only the first matching section is searched
        {"Sect", "Ke", std::nullopt},
        {"Sect", "Key ", std::nullopt},
        {"Sect", "", std::nullopt}, // an empty name never matches, not even "=nokey"
        {"Sect", ";Key=comment", std::nullopt},
        {"", "k", std::nullopt},
        {"\xE4", "k", "lower"}, // bytes beyond ASCII are compared exactly
        {"\xC4", "K", "upper"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(doc.findValue(c.section, c.key), c.expected) << c.section << "/" << c.key;
}

TEST(IniDocument, ConvertsHeightTextsByTheIntegerRules) {
    // 254 zeros put the two last rows on either side of the length limit: with "7" the text is 255
    // bytes and accepted; with "07" it is 256 and rejected.
    const std::string zeros(254, '0');
    struct {
        std::string text;
        std::int32_t expected;
    } const cases[] = {
        {"400", 400},
        {" \t400\t ", 400},
        {"\"400\"", 400},
        {"'400'", 400},
        {"\"400", 340},
        {"\"400'", 340},
        {"400 ; note", 340},
        {"$190", 400},
        {"0x190", 400},
        {"x190", 400},
        {"+400", 400},
        {"%101", 5},
        {"&17", 15},
        {"-5", -5},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"2147483648", 340},
        {"-2147483649", 340},
        {"4294967295", 340},
        {"$FFFFFFFF", -1},
        {"-$FFFFFFFF", 1},
        {"-$80000000", -2147483647 - 1},
        {"$100000000", 340},
        {"12.5", 340},
        {"1e3", 340},
        {"400px", 340},
        {"", 340},
        {"\"\"", 340},
        {"0", 0},
        {"-0", 0},
        {"X1a", 26},
        {"0X1A", 26},
        {"+0x10", 16},
        {"&8", 340},
        {"%2", 340},
        {"0b1", 340},
        {"-", 340},
        {"$", 340},
        {"0x", 340},
        {"+-5", 340},
        {"$-5", 340},
        {"\" \t-12\"", -12}, // blanks inside quotes are skipped before the sign
        {"\"- 12\"", 340},
        {"\"400 \"", 340},
        {"4\0"s
         "0",
         340},
        {zeros + "7", 7},    // 255 bytes
        {zeros + "07", 340}, // 256 bytes
    };
    for (const auto& c : cases) {
        // Each text goes in as the Height value of a fresh document, so it meets the parser's
        // trimming before conversion; quotes are left for readInteger to handle.
        const auto doc = IniDocument::parse("[WindowProperties]\r\nHeight=" + c.text + "\r\n");
        EXPECT_EQ(doc.readInteger("WindowProperties", "Height", 340), c.expected) << c.text;
    }
}

TEST(IniDocument, StoresDecimalTextKeepingKeyTextAndAppendingWhatIsMissing) {
    // Two keys differ only in case. setValue changes the first match and keeps its spelling
    // "height", leaving HEIGHT=2 as it was. A missing key is appended to its section with the
    // caller's spelling. A missing section is appended after one empty line.
    auto doc = IniDocument::parse("[a]\r\nheight = 1\r\nHEIGHT=2\r\n");
    doc.setValue("A", "Height", std::to_string(-2147483647 - 1));
    doc.setValue("A", "Width", "5");
    doc.setValue("New", "Top", "0");
    EXPECT_EQ(doc.serialise(),
              "[a]\r\nheight=-2147483648\r\nHEIGHT=2\r\nWidth=5\r\n\r\n[New]\r\nTop=0\r\n");

    // Entries appended to a section that others follow, and values set twice, before the
    // document is written.
    doc.setValue("a", "Left", "7");
    // "Left" must land at the end of [a], before the empty line and [New]. Setting "left"
    // afterwards replaces its value but keeps the spelling "Left".
    doc.setValue("NEW", "top", "1");
    doc.setValue("a", "left", "8");
    doc.setValue("new", "Height", "9");
    // Lookups made before serialising already see every change.
    EXPECT_EQ(doc.readInteger("a", "LEFT", 0), 8);
    EXPECT_EQ(doc.readInteger("New", "Top", 0), 1);
    EXPECT_EQ(doc.findValue("a", "height"), "-2147483648");
    EXPECT_EQ(doc.serialise(), "[a]\r\nheight=-2147483648\r\nHEIGHT=2\r\nWidth=5\r\nLeft=8\r\n\r\n"
                               "[New]\r\nTop=1\r\nHeight=9\r\n");
}

// A leading comment block holds the lines before any header. A new section follows it directly,
// and a name inside a comment never counts as a section.
TEST(IniDocument, SetsValuesAfterACommentBlockAndInFilesWithoutLines) {
    const struct {
        const char* what;
        std::string before, after;
    } cases[] = {
        {"a comment block alone gains a section with no empty line between", "; only a comment",
         "; only a comment\r\n[WindowProperties]\r\nHeight=1\r\n"},
        {"a BOM with no lines comes back with the first line", "\xEF\xBB\xBF\r\n",
         "\xEF\xBB\xBF[WindowProperties]\r\nHeight=1\r\n"},
        {"a comment block is no section of that name", ";WindowProperties\r\nHeight=5",
         ";WindowProperties\r\nHeight=5\r\n[WindowProperties]\r\nHeight=1\r\n"},
    };
    for (const auto& c : cases) {
        auto doc = IniDocument::parse(c.before);
        doc.setValue("WindowProperties", "Height", "1");
        EXPECT_EQ(doc.serialise(), c.after) << c.what;
    }
}

TEST(IniDocumentHardening, SurvivesHostileBytes) {
    // One MiB of '9': far over the 255-byte limit, yet still a whole value and a whole section
    // name.
    const std::string mega(1 << 20, '9');
    // Each line's own bytes stay as they are; only the line ends and outer blanks go.
    const auto doc = IniDocument::parse("[WindowProperties]\r\nHeight\x01=\x02 400\x1f\0\r\n"s +
                                        "Width=" + mega + "\r\n[" + mega + "]\r\nk=\0v\0w\0"s);
    // The key's \x01 and the value's \x02, \x1f and \0 all lie in 0x00..0x20, so trimming leaves
    // key "Height" and value "400".
    EXPECT_EQ(doc.readInteger("WindowProperties", "Height", 340), 400);
    // findValue still returns the 1 MiB text whole; only the integer conversion rejects it and
    // returns the default 480.
    EXPECT_EQ(doc.readInteger("WindowProperties", "Width", 480), 480); // over 255 bytes
    EXPECT_EQ(doc.findValue("WindowProperties", "Width")->size(), mega.size());
    // Only the outer zero bytes are trimmed, so the value keeps its inner zeros as "v\0w".
    EXPECT_EQ(doc.findValue(mega, "K"), "v\0w"s);
    // A zero inside the brackets stays part of the name, so it does not match "WindowProperties".
    EXPECT_EQ(IniDocument::parse("[Window\0Properties]\r\nHeight=1"s)
                  .findValue("WindowProperties", "Height"),
              std::nullopt);

    // Random bytes biased towards the ones that carry meaning: whatever they parse to must
    // come back unchanged after writing and reading again. Written lines read back as the
    // sections and entries they were written from, and different documents write different
    // text, so equal text after a second round means an equal document.
    std::mt19937 random(12345);
    // sizeof counts the terminating zero, and the draw below subtracts one to skip it. The
    // explicit \0 and the three BOM bytes remain possible picks.
    const char special[] = "\r\n[]=;\"' \t\0\xEF\xBB\xBF";
    // A fixed seed makes the 300 rounds the same on every run, so a failing round can be
    // reproduced by its number.
    for (int round = 0; round < 300; ++round) {
        // Lengths run from 0 to 4095 bytes, so the empty document is among the inputs.
        std::string bytes(random() % 4096, '\0');
        for (auto& b : bytes)
            b = (random() % 2) ? special[random() % (sizeof special - 1)]
                               : static_cast<char>(random());
        // The first serialise normalises whatever the bytes parsed to; the second round trip must
        // then reproduce it byte for byte.
        const auto written = IniDocument::parse(bytes).serialise();
        ASSERT_EQ(IniDocument::parse(written).serialise(), written) << "round " << round;
    }
}

} // namespace
