/*
 * Builds and parses temporary file names: a dot, the base cut to 200 characters, a dot, a
 * lower-case hexadecimal tag, then ".tmp". temporaryTag accepts only names that temporaryName
 * writes for the same base, so both go through prefix() and must keep the same digit rules.
 * randomTag supplies the tags.
 */
#include "temporaryname.h"

#include <algorithm>
#include <charconv>
#include <random>

namespace tarnwell::storage {

namespace {

constexpr std::string_view kSuffix = ".tmp";
// Long names are cut so that the temporary name stays within the system's limit on names.
constexpr std::size_t kLongestBase = 200;

std::string prefix(std::string_view base) {
    std::string text(1, '.');
    text.append(base.substr(0, kLongestBase)).push_back('.');
    return text;
}

} // namespace

std::string temporaryName(std::string_view base, std::uint64_t tag) {
    char digits[16];
    // Sixteen characters hold any 64-bit tag, so to_chars cannot run out of room; tag 255 gives
    // "ff", with no leading zeros.
    const auto end = std::to_chars(std::begin(digits), std::end(digits), tag, 16).ptr;
    return prefix(base) + std::string(std::begin(digits), end) + std::string(kSuffix);
}

std::optional<std::uint64_t> temporaryTag(std::string_view name, std::string_view base) {
    const std::string start = prefix(base);
    // The length test leaves at least one digit between the prefix and the suffix.
    if (name.size() <= start.size() + kSuffix.size() || !name.starts_with(start) ||
        !name.ends_with(kSuffix)) {
        return std::nullopt;
    }
    const auto digits = name.substr(start.size(), name.size() - start.size() - kSuffix.size());
    std::uint64_t tag = 0;
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), tag, 16);
    // Lower-case digits only, as temporaryName writes them; earlier versions wrote all
    // sixteen, leading zeros included.
    const bool lowerCase = std::all_of(digits.begin(), digits.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    });
    if (error != std::errc() || end != digits.data() + digits.size() || !lowerCase ||
        digits.size() > 16) {
        return std::nullopt;
    }
    return tag;
}

std::uint64_t randomTag() {
    // The generator is seeded once per thread from two 32-bit draws, so threads share no generator
    // state.
    thread_local std::mt19937_64 generator{[] {
        std::random_device device;
        return (std::uint64_t{device()} << 32) | device();
    }()};
    return generator();
}

} // namespace tarnwell::storage
