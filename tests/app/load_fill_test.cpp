#include "jpegdecoder.h"
#include "windowfixture.h"

#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <QTest>
#include <QTimer>

namespace {

using tarnwell::Picture;
using tarnwell::TGraphicsColor;

const char* const kPhoto = "Kids-146x120Train-18411-Centre-18411-17-00C8037.jpg";
constexpr TGraphicsColor kWhite = 0xFFFFFFu;
constexpr TGraphicsColor kBlack = 0;

// A photograph-like JPEG of the given size under the fixed name.
void writePhoto(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            image.setPixel(x, y, qRgb(x * 7 % 256, y * 5 % 256, (x + y) * 3 % 256));
        }
    }
    ASSERT_TRUE(image.save(kPhoto, "JPG", 95));
}

TGraphicsColor rotated(TGraphicsColor c) {
    return tarnwell::RGBToColor(tarnwell::Green(c), tarnwell::Blue(c), tarnwell::Red(c));
}

// Every pixel of the picture, row by row, as colour values.
std::vector<TGraphicsColor> pixelsOf(const Picture& picture) {
    std::vector<TGraphicsColor> pixels;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            pixels.push_back(picture.pixel(x, y));
        }
    }
    return pixels;
}

class LoadFillTest : public WindowTest {
protected:
    void click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }
    void load() { click(window->buLoadRawImage); }
    void fill() { click(window->buFillDestImg); }
    const Picture& raw() { return window->imgRaw->picture(); }
    const Picture& dest() { return window->imgDest->picture(); }
    void expectDestSize(int width, int height) {
        EXPECT_EQ(dest().width(), width);
        EXPECT_EQ(dest().height(), height);
        EXPECT_EQ(window->imgDest->size(), QSize(width, height));
    }
};

} // namespace

TEST_F(LoadFillTest, LoadShowsThePhotographAndSizesTheDestinationToTheView) {
    for (const QSize size : {QSize(146, 120), QSize(640, 480), QSize(50, 50)}) {
        SCOPED_TRACE(size.width());
        writePhoto(size.width(), size.height());
        open();
        load();
        EXPECT_TRUE(reports.isEmpty());
        EXPECT_EQ(window->imgRaw->size(), QSize(146, 120));
        EXPECT_EQ(raw().kind(), Picture::Kind::Jpeg);
        EXPECT_EQ(raw().image(), tarnwell::loadJpegFile(kPhoto));
        expectDestSize(146, 120);
        EXPECT_EQ(pixelsOf(dest()), std::vector<TGraphicsColor>(146 * 120, kBlack));
        EXPECT_FALSE(window->imgDest->isVisible());
        EXPECT_EQ(WindowTestAccess::destinationBitmap(*window)->width(), 125);
    }
}

TEST_F(LoadFillTest, FailedLoadsReportAndLeaveTheDestinationAlone) {
    struct Case {
        const char* content; // nullptr: no file at all
        QString message;
    };
    for (const Case& c : {Case{nullptr, QString("Unable to open file \"%1\"").arg(kPhoto)},
                          Case{"just some text\n", "JPEG error"}}) {
        SCOPED_TRACE(c.message.toStdString());
        QFile::remove(kPhoto);
        if (c.content) {
            writeFile(kPhoto, c.content);
        }
        reports.clear();
        open();
        load();
        EXPECT_EQ(reports, QStringList(c.message));
        EXPECT_EQ(window->imgRaw->size(), QSize(146, 120));
        EXPECT_EQ(raw().kind(), Picture::Kind::None);
        expectDestSize(125, 120);
    }
}

TEST_F(LoadFillTest, AFailedLoadKeepsThePreviousPicture) {
    writePhoto(146, 120);
    open();
    load();
    const QImage first = raw().image();
    writeFile(kPhoto, "not a photograph");
    load();
    EXPECT_EQ(reports, QStringList("JPEG error"));
    EXPECT_EQ(raw().image(), first);
}

TEST_F(LoadFillTest, AnEmptyFileGivesAnEmptyPictureWithoutError) {
    writeFile(kPhoto, "");
    open();
    load();
    EXPECT_TRUE(reports.isEmpty());
    EXPECT_TRUE(raw().isEmpty());
    expectDestSize(146, 120);
}

TEST_F(LoadFillTest, FillRotatesTheChannelsOverTheRawViewsExtent) {
    // Smaller pictures leave white beyond their edges; larger ones give their top-left part.
    for (const QSize size : {QSize(146, 120), QSize(640, 480), QSize(50, 50)}) {
        SCOPED_TRACE(size.width());
        writePhoto(size.width(), size.height());
        open();
        load();
        Picture source;
        source.assign(raw());
        fill();
        EXPECT_TRUE(window->imgDest->isVisible());
        expectDestSize(146, 120);
        int wrong = 0;
        for (int y = 0; y < 120; ++y) {
            for (int x = 0; x < 146; ++x) {
                const bool inside = x < size.width() && y < size.height();
                wrong += dest().pixel(x, y) != (inside ? rotated(source.pixel(x, y)) : kWhite);
            }
        }
        EXPECT_EQ(wrong, 0);
        // The raw picture became a bitmap with the same pixels.
        EXPECT_EQ(raw().kind(), Picture::Kind::Bitmap);
        EXPECT_EQ(raw().image(), source.image());
        // The scratch byte holds the red of the last pixel read.
        EXPECT_EQ(WindowTestAccess::scratchByte(*window), tarnwell::Red(raw().pixel(145, 119)));
        // A second fill gives the same picture.
        const auto first = pixelsOf(dest());
        fill();
        EXPECT_EQ(pixelsOf(dest()), first);
    }
    EXPECT_TRUE(reports.isEmpty());
}

TEST_F(LoadFillTest, FillWithoutAPictureTurnsTheDestinationWhite) {
    // Before any load, and after a first load that failed (which widens the
    // raw view beyond the destination: those writes are ignored).
    for (const bool failedLoadFirst : {false, true}) {
        SCOPED_TRACE(failedLoadFirst);
        open();
        if (failedLoadFirst) {
            load();
        }
        fill();
        EXPECT_TRUE(window->imgDest->isVisible());
        expectDestSize(125, 120);
        EXPECT_EQ(pixelsOf(dest()), std::vector<TGraphicsColor>(125 * 120, kWhite));
        EXPECT_EQ(raw().kind(), Picture::Kind::Bitmap);
        EXPECT_TRUE(raw().isEmpty());
        // The window's own bitmap is never written.
        EXPECT_EQ(pixelsOf(*WindowTestAccess::destinationBitmap(*window)),
                  std::vector<TGraphicsColor>(125 * 120, kBlack));
    }
}

TEST_F(LoadFillTest, LoadsAfterAFillKeepWhatTheFillWrote) {
    writePhoto(146, 120);
    open();
    fill();
    load();
    expectDestSize(146, 120);
    for (int y = 0; y < 120; ++y) {
        EXPECT_EQ(dest().pixel(124, y), kWhite);
        EXPECT_EQ(dest().pixel(125, y), kBlack);
    }
    fill();
    const auto filled = pixelsOf(dest());
    load();
    load();
    EXPECT_EQ(pixelsOf(dest()), filled);
    EXPECT_TRUE(reports.isEmpty());
}

namespace {

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject* /*watched*/, QEvent* event) override {
        paints += event->type() == QEvent::Paint;
        return false;
    }
};

} // namespace

TEST_F(LoadFillTest, TheDestinationIsPaintedOnceAfterTheFill) {
    writePhoto(146, 120);
    open();
    load();
    QCoreApplication::processEvents();
    PaintCounter counter;
    window->imgDest->installEventFilter(&counter);
    fill();
    EXPECT_EQ(counter.paints, 0) << "nothing is painted while the fill runs";
    QCoreApplication::processEvents();
    EXPECT_EQ(counter.paints, 1);
}

TEST_F(LoadFillTest, WhatReachesTheWindowDuringALoadTakesEffectAfterItInOrder) {
    // A click on buFillDestImg and a close, both made while the load runs (from the window's
    // own event loop, which keeps running meanwhile), after a load that works and one that fails.
    for (const bool loadFails : {false, true}) {
        SCOPED_TRACE(loadFails);
        QFile::remove(iniPath().c_str());
        writePhoto(640, 480);
        const QImage photo = tarnwell::loadJpegFile(kPhoto);
        open();
        if (loadFails) {
            load();
            writeFile(kPhoto, "not a photograph");
        }
        const QImage before = raw().image();
        QStringList seen;
        class Watch : public QObject {
        public:
            explicit Watch(QStringList& seen) : seen_(seen) {}

        protected:
            bool eventFilter(QObject* watched, QEvent* event) override {
                // The fill shows imgDest; a close that goes through hides the window.
                if (event->type() == QEvent::Show) {
                    seen_ << watched->objectName() + " shown";
                } else if (event->type() == QEvent::Hide &&
                           static_cast<QWidget*>(watched)->isWindow()) {
                    seen_ << watched->objectName() + " hidden";
                }
                return false;
            }

        private:
            QStringList& seen_;
        } watch(seen);
        window->imgDest->installEventFilter(&watch);
        window->installEventFilter(&watch);
        const auto previous = tarnwell::setErrorReporter([&](const QString& message) {
            seen << message;
            reports << message;
        });

        bool ranDuringTheLoad = false;
        QTimer::singleShot(0, [&] {
            ranDuringTheLoad = raw().image() == before && seen.isEmpty();
            fill();
            window->close();
            seen << "asked";
        });
        load();
        EXPECT_TRUE(ranDuringTheLoad);
        // The load's own steps are done, the error (if any) reported; the rest waits for the
        // event loop.
        QStringList expected{"asked"};
        if (loadFails) {
            expected << "JPEG error";
        }
        EXPECT_EQ(seen.join(", ").toStdString(), expected.join(", ").toStdString());
        EXPECT_FALSE(window->imgDest->isVisible());
        EXPECT_TRUE(window->isVisible());
        QCoreApplication::processEvents();
        tarnwell::setErrorReporter(previous);

        expected << "imgDest shown"
                 << "Tarnwellf1 hidden";
        EXPECT_EQ(seen.join(", ").toStdString(), expected.join(", ").toStdString());
        EXPECT_FALSE(window->isVisible());
        EXPECT_EQ(readFile(iniPath()),
                  "[WindowProperties]\r\nHeight=340\r\nWidth=480\r\nTop=10\r\nLeft=10\r\n");
        // The fill read the picture the load left: the new one, or the old one after a failure.
        int wrong = 0;
        for (int y = 0; y < 120; ++y) {
            for (int x = 0; x < 146; ++x) {
                wrong += dest().pixel(x, y) != rotated(raw().pixel(x, y));
            }
        }
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(raw().image(), photo);
        window->removeEventFilter(&watch);
        window->imgDest->removeEventFilter(&watch);
        window.reset();
    }
}
