#include "pixelmemory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>

#include <sys/mman.h>

using tarnwell::newRgb32Image;

namespace {

bool isMapped(const void* address) {
    // msync answers ENOMEM for an address that no mapping covers.
    return ::msync(const_cast<void*>(address), 1, MS_ASYNC) == 0 || errno != ENOMEM;
}

void* pageOf(const uchar* address) {
    return reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(address) &
                                   ~std::uintptr_t{4095});
}

} // namespace

// A large picture in fresh memory behaves as any QImage: shared on copy, copied on a write to
// a shared picture, and its memory returned when the last picture holding it goes.
TEST(PixelMemory, ALargePictureIsAnOrdinaryImageInItsOwnMapping) {
    const uchar* bits = nullptr;
    {
        QImage picture = newRgb32Image(2000, 1000);
        ASSERT_EQ(picture.size(), QSize(2000, 1000));
        ASSERT_EQ(picture.format(), QImage::Format_RGB32);
        EXPECT_EQ(picture.bytesPerLine(), 8000);
        bits = picture.constBits();
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(bits) % (2 * 1024 * 1024), 0u);
        picture.fill(qRgb(10, 20, 30));
        EXPECT_EQ(picture.constBits(), bits); // written in place, not copied

        QImage copy = picture;
        copy.setPixel(5, 5, qRgb(1, 2, 3));
        EXPECT_NE(copy.constBits(), bits);
        EXPECT_EQ(picture.pixel(5, 5), qRgb(10, 20, 30));
        const QImage shared = picture;
        picture = QImage();
        EXPECT_TRUE(isMapped(pageOf(bits)));
        EXPECT_EQ(shared.pixel(1999, 999), qRgb(10, 20, 30));
    }
    EXPECT_FALSE(isMapped(pageOf(bits)));
}

TEST(PixelMemory, SmallAndEmptyPicturesAreQImagesOwn) {
    EXPECT_EQ(newRgb32Image(146, 120).size(), QSize(146, 120));
    EXPECT_TRUE(newRgb32Image(0, 10).isNull());
}
