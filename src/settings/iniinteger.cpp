/*
 * Turns the text of a settings value into an integer. stripQuotes drops one matching pair of
 * quotes. parseInteger skips leading blanks, reads an optional sign and a base prefix, then
 * accumulates digits into a 64-bit magnitude. Any character that is not a digit of the base fails,
 * and so does a magnitude past the base's limit. The sign is applied last, by unsigned negation.
 */
#include "iniinteger.h"

namespace tarnwell {

namespace {

int digitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // 99 is above every base used (2, 8, 10, 16), so the digit check in parseInteger rejects any
    // other character.
    return 99;
}

} // namespace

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
    // The two-character prefix is tested first: otherwise "0x1F" would reach the digit loop as
    // decimal and fail on the 'x'.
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
    // A lone sign or prefix, or text that is all blanks, has no digits and fails.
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
        // Before this step the magnitude is at most 4294967295, so even times 16 plus 15 fits in
        // 64 bits and the limit check never sees a wrapped value.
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
