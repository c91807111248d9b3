#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tarnwell {

// Removes one pair of matching double quotes or apostrophes around a value.
std::string_view stripQuotes(std::string_view value);

// Converts a value to a signed 32-bit integer: optional sign, "$"/"x"/"X"/"0x"/"0X"
// (hex), "%" (binary) or "&" (octal) prefix, digits to the end. Decimal must fit the
// signed range; other bases any 32-bit pattern. Texts over 255 bytes fail.
std::optional<std::int32_t> parseInteger(std::string_view text);

} // namespace tarnwell
