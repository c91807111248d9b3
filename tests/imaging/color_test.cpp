/*
 * Checks how color.h packs a colour: red in the lowest byte, green in the next, blue in the third,
 * CLR_INVALID with every bit set, and conversion from QRgb that drops alpha.
 */
#include "color.h"

#include <gtest/gtest.h>

using namespace tarnwell;

TEST(Color, ComponentsSitInTheirOwnBytes) {
    constexpr TGraphicsColor c = RGBToColor(10, 20, 30);
    static_assert(c == 30u * 65536u + 20u * 256u + 10u);
    EXPECT_EQ(Red(c), 10);
    EXPECT_EQ(Green(c), 20);
    EXPECT_EQ(Blue(c), 30);
    EXPECT_EQ(Red(CLR_INVALID), 255);
    EXPECT_EQ(Green(CLR_INVALID), 255);
    EXPECT_EQ(Blue(CLR_INVALID), 255);
    EXPECT_EQ(CLR_INVALID, 4294967295u);
}

TEST(Color, QRgbConversionSwapsRedAndBlueOnly) {
    EXPECT_EQ(colorFromQRgb(qRgb(10, 20, 30)), RGBToColor(10, 20, 30));
    EXPECT_EQ(qRgbFromColor(RGBToColor(10, 20, 30)), qRgb(10, 20, 30));
    // An alpha of zero is lost: the result equals the opaque colour.
    EXPECT_EQ(colorFromQRgb(qRgba(1, 2, 3, 0)), RGBToColor(1, 2, 3));
}
