/*
 * Checks how a picture is fitted into the raw view and drawn there. fitRect scales the picture
 * into the view from the top-left, keeping its shape and rounding down. ImageView then draws
 * nearest-neighbour pixels only inside that rectangle and leaves the rest as background. Each test
 * picture holds each pixel's position in its colour, so positionOf and covers can tell which
 * picture pixel landed in which view pixel.
 */
#include "displayrule.h"
#include "imageview.h"
#include "positionpicture.h"

#include <QImage>

#include <gtest/gtest.h>

using namespace tarnwell;

namespace {

// pw x ph is the picture, and w x h is the fit it should get in 146 x 120.
struct FitCase {
    int pw, ph;
    int w, h;
};

// Pictures of several shapes in the 146 x 120 raw view.
constexpr FitCase kFitCases[] = {
    {146, 120, 146, 120}, {292, 240, 146, 120}, {640, 480, 146, 109}, {300, 200, 146, 97},
    {146, 121, 144, 120}, {120, 146, 98, 120},  {50, 50, 120, 120},   {1, 1000, 0, 120},
};

// Filled with kBackground first, so any pixel the view does not draw can be recognised.
QImage render(ImageView& view) {
    QImage target(view.size(), QImage::Format_RGB32);
    target.fill(kBackground);
    view.render(&target, QPoint(), QRegion(), QWidget::DrawChildren);
    return target;
}

} // namespace

TEST(DisplayRule, FitsFromTheTopLeftRoundingDown) {
    for (const FitCase& c : kFitCases) {
        // For example, 640 x 480 is bound by width: 480 * 146 / 640 = 109.5, which becomes 109.
        // 146 x 121 is bound by height: 146 * 120 / 121 = 144.8, which becomes 144. 1 x 1000 gets
        // width 0.
        EXPECT_EQ(fitRect(c.pw, c.ph, 146, 120), QRect(0, 0, c.w, c.h)) << c.pw << "x" << c.ph;
    }
    // A picture with a zero side fits to an empty rectangle.
    EXPECT_TRUE(fitRect(0, 10, 146, 120).isEmpty());
    EXPECT_TRUE(fitRect(10, 0, 146, 120).isEmpty());
    // Products beyond 32 bits.
    EXPECT_EQ(fitRect(60000, 60000, 60000, 60000), QRect(0, 0, 60000, 60000));
}

TEST(ImageView, DrawsNearestNeighbourIntoTheFitRectangleOnly) {
    for (const FitCase& c : kFitCases) {
        SCOPED_TRACE(testing::Message() << c.pw << "x" << c.ph);
        ImageView view;
        setUpAsRawView(view);
        showInView(view, positionPicture(c.pw, c.ph));
        const QImage shown = render(view);
        int wrong = 0;
        for (int y = 0; y < 120; ++y) {
            for (int x = 0; x < 146; ++x) {
                const QRgb rgb = shown.pixel(x, y);
                if (x >= c.w || y >= c.h) {
                    wrong += rgb != kBackground;
                    continue;
                }
                // Each drawn pixel is one picture pixel from the span it covers.
                const QPoint from = positionOf(rgb);
                wrong += !covers(x, c.pw, c.w, from.x()) || !covers(y, c.ph, c.h, from.y());
            }
        }
        EXPECT_EQ(wrong, 0);
        // An exact fit must copy the picture unchanged.
        if (c.pw == 146 && c.ph == 120) {
            EXPECT_EQ(shown, positionPicture(146, 120));
        }
    }
}

TEST(ImageView, EmptyPictureDrawsNothing) {
    ImageView view;
    setUpAsRawView(view);
    EXPECT_EQ(render(view).pixel(0, 0), kBackground);
    // A height without a width still draws nothing.
    view.picture().bitmap().setHeight(120);
    EXPECT_EQ(render(view).pixel(0, 0), kBackground);
}

TEST(ImageView, WithoutStretchDrawsAtThePicturesOwnSize) {
    ImageView view;
    // No setUpAsRawView, so the picture is not stretched into the view.
    view.resize(50, 50);
    showInView(view, positionPicture(20, 10));
    const QImage shown = render(view);
    EXPECT_EQ(positionOf(shown.pixel(19, 9)), QPoint(19, 9));
    EXPECT_EQ(shown.pixel(20, 9), kBackground);
    EXPECT_EQ(shown.pixel(19, 10), kBackground);
}

TEST(ImageView, ShowsPixelsWrittenAfterAPaint) {
    ImageView view;
    setUpAsRawView(view);
    showInView(view, positionPicture(146, 120));
    // Painted once before the write, so the check shows that the next paint sees new pixels.
    render(view);
    view.picture().bitmap().setPixel(5, 6, RGBToColor(1, 2, 3));
    EXPECT_EQ(render(view).pixel(5, 6), qRgb(1, 2, 3));
}
