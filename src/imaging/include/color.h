#pragma once

#include <QRgb>

#include <cstdint>

namespace tarnwell {

// A pixel colour value: red in bits 0-7, green in 8-15, blue in 16-23.
// Every colour the program composes has bits 24-31 clear.
using TGraphicsColor = std::uint32_t;

// What a pixel read outside a picture gives: all bits set, so each of the
// three components reads as 255.
inline constexpr TGraphicsColor CLR_INVALID = 0xFFFFFFFFu;

constexpr std::uint8_t Red(TGraphicsColor c) {
    return c & 0xFFu;
}
constexpr std::uint8_t Green(TGraphicsColor c) {
    return (c >> 8) & 0xFFu;
}
constexpr std::uint8_t Blue(TGraphicsColor c) {
    return (c >> 16) & 0xFFu;
}

constexpr TGraphicsColor RGBToColor(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    return TGraphicsColor{blue} * 65536u + TGraphicsColor{green} * 256u + red;
}

// QRgb keeps blue in the low byte and red in bits 16-23; the two conversions
// below are the only places where the two orders meet.
constexpr TGraphicsColor colorFromQRgb(QRgb rgb) {
    return ((rgb >> 16) & 0xFFu) | (rgb & 0xFF00u) | ((rgb & 0xFFu) << 16);
}

constexpr QRgb qRgbFromColor(TGraphicsColor c) {
    return 0xFF000000u | (TGraphicsColor{Red(c)} << 16) | (c & 0xFF00u) | Blue(c);
}

} // namespace tarnwell
