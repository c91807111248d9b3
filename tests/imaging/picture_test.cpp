#include "picture.h"
#include "processstatus.h"
#include "tarnwellerror.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <type_traits>

using namespace tarnwell;

namespace {

void makeBitmap(Picture& picture, int width, int height, TGraphicsColor color) {
    picture.bitmap().setHeight(height);
    picture.bitmap().setWidth(width);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            picture.setPixel(x, y, color);
        }
    }
}

} // namespace

TEST(Picture, NoGraphicBecomesAnEmptyBitmap) {
    Picture picture;
    EXPECT_EQ(picture.kind(), Picture::Kind::None);
    picture.bitmap();
    EXPECT_EQ(picture.kind(), Picture::Kind::Bitmap);
    EXPECT_TRUE(picture.isEmpty());
    EXPECT_EQ(picture.pixel(0, 0), CLR_INVALID);
}

TEST(Picture, ReadsOutsideAreInvalidAndWritesOutsideAreIgnored) {
    Picture picture;
    makeBitmap(picture, 3, 2, RGBToColor(1, 2, 3));
    for (auto [x, y] : {std::pair{-1, 0}, {0, -1}, {3, 0}, {0, 2}, {INT32_MIN, INT32_MAX}}) {
        SCOPED_TRACE(testing::Message() << x << "," << y);
        EXPECT_EQ(picture.pixel(x, y), CLR_INVALID);
        picture.setPixel(x, y, RGBToColor(9, 9, 9));
    }
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
            EXPECT_EQ(picture.pixel(x, y), RGBToColor(1, 2, 3));
        }
    }
}

TEST(Picture, WritesClearTheTopByte) {
    Picture picture;
    makeBitmap(picture, 1, 1, 0);
    picture.setPixel(0, 0, 0xAB112233u);
    EXPECT_EQ(picture.pixel(0, 0), 0x00112233u);
}

TEST(Picture, ResizeKeepsTheOverlapAndBlackensNewPixels) {
    Picture picture;
    makeBitmap(picture, 2, 2, RGBToColor(200, 100, 50));
    picture.setHeight(3);
    picture.setWidth(4);
    ASSERT_EQ(picture.width(), 4);
    ASSERT_EQ(picture.height(), 3);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 4; ++x) {
            EXPECT_EQ(picture.pixel(x, y), x < 2 && y < 2 ? RGBToColor(200, 100, 50) : 0u)
                << x << "," << y;
        }
    }
    picture.setWidth(1);
    EXPECT_EQ(picture.width(), 1);
    EXPECT_EQ(picture.pixel(0, 0), RGBToColor(200, 100, 50));
    EXPECT_EQ(picture.pixel(1, 0), CLR_INVALID);
}

TEST(Picture, OneDimensionAloneKeepsTheOtherUntilBothAreSet) {
    Picture picture;
    picture.bitmap().setHeight(120);
    EXPECT_EQ(picture.height(), 120);
    EXPECT_EQ(picture.width(), 0);
    EXPECT_TRUE(picture.isEmpty());
    picture.setWidth(125);
    EXPECT_EQ(picture.width(), 125);
    EXPECT_EQ(picture.pixel(124, 119), 0u);
}

TEST(Picture, SameSizeChangesNothingAndSendsNoNotification) {
    Picture picture;
    makeBitmap(picture, 2, 2, RGBToColor(1, 1, 1));
    int changes = 0;
    picture.setChangeHandler([&] { ++changes; });
    picture.setHeight(2);
    picture.setWidth(2);
    EXPECT_EQ(changes, 0);
    picture.setWidth(3);
    EXPECT_EQ(changes, 1);
}

TEST(Picture, AssignedCopyNeverChangesItsOriginal) {
    Picture original;
    makeBitmap(original, 2, 2, RGBToColor(5, 6, 7));
    Picture copy;
    copy.assign(original);
    copy.setPixel(0, 0, RGBToColor(255, 0, 0));
    EXPECT_EQ(original.pixel(0, 0), RGBToColor(5, 6, 7));
    EXPECT_EQ(copy.pixel(0, 0), RGBToColor(255, 0, 0));
    EXPECT_EQ(copy.pixel(1, 1), RGBToColor(5, 6, 7));
}

// A picture is never copied whole: its change handler belongs to the view that owns it.
TEST(Picture, AssignTakesTheGraphicAndKeepsEachPicturesOwnHandler) {
    static_assert(!std::is_copy_constructible_v<Picture> && !std::is_copy_assignable_v<Picture>);
    Picture source;
    makeBitmap(source, 2, 2, RGBToColor(5, 6, 7));
    int sourceChanges = 0;
    int targetChanges = 0;
    source.setChangeHandler([&] { ++sourceChanges; });
    Picture target;
    target.setChangeHandler([&] { ++targetChanges; });
    target.assign(source);
    target.setPixel(0, 0, RGBToColor(1, 1, 1));
    EXPECT_EQ(targetChanges, 2);
    EXPECT_EQ(sourceChanges, 0);
    EXPECT_EQ(target.kind(), Picture::Kind::Bitmap);
}

// The first write to pixels shared with another picture needs memory for a copy of them; when
// the process may take no more (a real address-space limit), the write fails with the
// canvas message and the picture keeps its size and every pixel written before.
TEST(Picture, AFailedCopyKeepsTheWrittenPixels) {
    if (processstatus::sanitized()) {
        GTEST_SKIP() << "an address-space limit breaks the sanitizer's shadow memory";
    }
    // 70 MB of pixels to copy: more than glibc's heap of another thread's arena can hold (64 MB),
    // where malloc retries when the process's own allocation fails. A load's threads leave such
    // arenas with room reserved in them.
    constexpr int kSide = 4200;
    Picture destination;
    makeBitmap(destination, kSide, kSide, RGBToColor(1, 2, 3));
    destination.setPixel(kSide - 1, kSide - 1, RGBToColor(7, 8, 9));
    Picture sharer;
    sharer.assign(destination);
    EXPECT_EQ(processstatus::inBoundedChild(
                  [&] {
                      try {
                          destination.setPixel(0, 0, RGBToColor(4, 5, 6));
                          return false;
                      } catch (const Error& e) {
                          if (std::string(e.what()) != "Canvas does not allow drawing") {
                              return false;
                          }
                      }
                      return destination.width() == kSide && destination.height() == kSide &&
                             destination.pixel(0, 0) == RGBToColor(1, 2, 3) &&
                             destination.pixel(kSide - 1, kSide - 1) == RGBToColor(7, 8, 9);
                  },
                  16, 60),
              "");
    // With memory to spare the same write goes through and leaves the other picture alone.
    destination.setPixel(0, 0, RGBToColor(4, 5, 6));
    EXPECT_EQ(destination.pixel(0, 0), RGBToColor(4, 5, 6));
    EXPECT_EQ(sharer.pixel(0, 0), RGBToColor(1, 2, 3));
}
