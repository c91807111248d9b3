#pragma once

// Pictures whose every pixel names its own position, so that a drawn pixel
// tells which picture pixel it came from and a blended one names none nearby.
#include "imageview.h"

#include <QImage>

namespace tarnwell {

inline constexpr QRgb kBackground = 0xFFFF00FFu;

inline QImage positionPicture(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            image.setPixel(x, y, qRgb(x & 0xFF, y & 0xFF, (x >> 8) | ((y >> 8) << 4)));
        }
    }
    return image;
}

inline QPoint positionOf(QRgb rgb) {
    const int b = qBlue(rgb);
    return {qRed(rgb) | ((b & 0x0F) << 8), qGreen(rgb) | ((b >> 4) << 8)};
}

// Whether drawn pixel i of n, showing a picture of size m, may take picture pixel j.
inline bool covers(int i, int m, int n, int j) {
    return j >= i * m / n - 1 && j <= (i + 1) * m / n + 1;
}

// Sets view up as FormCreate and a load leave the raw view: 146 x 120, stretched
// and proportional.
inline void setUpAsRawView(ImageView& view) {
    view.resize(146, 120);
    view.setStretch(true);
    view.setProportional(true);
}

inline void showInView(ImageView& view, const QImage& image) {
    // A picture is filled through its pixel accessors, as the program does.
    Picture source;
    source.bitmap().setHeight(image.height());
    source.bitmap().setWidth(image.width());
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            source.setPixel(x, y, colorFromQRgb(image.pixel(x, y)));
        }
    }
    view.picture().assign(source);
}

} // namespace tarnwell
