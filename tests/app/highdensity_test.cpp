// The window on a screen of twice the usual density (run with QT_SCALE_FACTOR=2):
// the layout keeps its logical pixels, the views draw with the screen's detail.
#include "jpegdecoder.h"
#include "positionpicture.h"
#include "windowfixture.h"

#include <QTest>

using namespace tarnwell;

namespace {

constexpr qreal kRatio = 2;

// What the view draws, at the device pixels of its screen.
QImage render(ImageView& view) {
    QImage target(view.size() * kRatio, QImage::Format_RGB32);
    target.setDevicePixelRatio(kRatio);
    target.fill(kBackground);
    view.render(&target, QPoint(), QRegion(), QWidget::DrawChildren);
    target.setDevicePixelRatio(1);
    return target;
}

} // namespace

TEST_F(WindowTest, TheLayoutKeepsItsLogicalPixelsAtScaleTwo) {
    TTarnwellf1& w = open();
    ASSERT_EQ(w.devicePixelRatio(), kRatio) << "run with QT_SCALE_FACTOR=2";
    EXPECT_EQ(w.size(), QSize(480, 340));
    EXPECT_EQ(w.buQuit->geometry(), QRect(215, 8, 51, 25));
    EXPECT_EQ(w.imgRaw->geometry(), QRect(11, 104, 125, 120));
    EXPECT_EQ(w.imgDest->geometry(), QRect(272, 104, 125, 120));
}

TEST(HighDensityView, DrawsEveryDevicePixelFromItsOwnPicturePixel) {
    struct Case {
        int pw, ph;
        QRect logical; // the display rule's rectangle
    };
    for (const Case& c : {Case{292, 240, {0, 0, 146, 120}}, Case{640, 480, {0, 0, 146, 109}},
                          Case{146, 121, {0, 0, 144, 120}}, Case{50, 50, {0, 0, 120, 120}}}) {
        SCOPED_TRACE(testing::Message() << c.pw << "x" << c.ph);
        ImageView view;
        setUpAsRawView(view);
        ASSERT_EQ(view.devicePixelRatio(), kRatio) << "run with QT_SCALE_FACTOR=2";
        showInView(view, positionPicture(c.pw, c.ph));
        EXPECT_EQ(view.pictureRect(), c.logical);

        const QImage shown = render(view);
        const int w = c.logical.width() * 2;
        const int h = c.logical.height() * 2;
        int wrong = 0;
        int distinct = 0;
        QPoint last(-1, -1);
        for (int y = 0; y < shown.height(); ++y) {
            for (int x = 0; x < shown.width(); ++x) {
                const QRgb rgb = shown.pixel(x, y);
                if (x >= w || y >= h) {
                    wrong += rgb != kBackground;
                    continue;
                }
                const QPoint from = positionOf(rgb);
                wrong += !covers(x, c.pw, w, from.x()) || !covers(y, c.ph, h, from.y());
                distinct += y == 0 && from != last;
                last = from;
            }
        }
        EXPECT_EQ(wrong, 0);
        // A picture at least as wide as the device rectangle shows a different
        // picture pixel in every device pixel of a row, not each one twice.
        if (c.pw >= w) {
            EXPECT_EQ(distinct, w);
        }
    }
}

TEST(HighDensityView, AnExactFitShowsThePictureItself) {
    ImageView view;
    setUpAsRawView(view);
    showInView(view, positionPicture(292, 240));
    EXPECT_EQ(render(view), positionPicture(292, 240));
    // A change after a paint is drawn at full detail too.
    view.picture().bitmap().setPixel(291, 239, RGBToColor(1, 2, 3));
    EXPECT_EQ(render(view).pixel(291, 239), qRgb(1, 2, 3));
}

TEST_F(WindowTest, ALoadedPhotographIsShownWithItsOwnDetailAtScaleTwo) {
    // The program's own path: a 292 x 240 photograph fills the 146 x 120 raw view.
    const QImage photo = positionPicture(292, 240);
    ASSERT_TRUE(photo.save("Kids-146x120Train-18411-Centre-18411-17-00C8037.jpg", "JPG", 100));
    TTarnwellf1& w = open();
    QTest::mouseClick(w.buLoadRawImage, Qt::LeftButton);
    ASSERT_TRUE(reports.isEmpty());
    EXPECT_EQ(w.imgRaw->geometry(), QRect(11, 104, 146, 120));
    const QImage shown = render(*w.imgRaw);
    EXPECT_EQ(shown, loadJpegFile("Kids-146x120Train-18411-Centre-18411-17-00C8037.jpg"));
}
