#include "picture.h"

#include "tarnwellerror.h"

#include <QPainter>

#include <algorithm>
#include <new>

namespace tarnwell {

void Picture::setJpegImage(const QImage& image) {
    setContent(Kind::Jpeg, image, image.width(), image.height());
}

void Picture::assign(const Picture& other) {
    setContent(other.kind_, other.image_, other.width_, other.height_);
}

void Picture::convertToBitmap() {
    // The pixels stay as they are; only the kind of graphic changes.
    setContent(Kind::Bitmap, image_, width_, height_);
}

void Picture::takeOwnCopy() {
    // Qt's own copy on write would leave a null image when the copy fails; copying here keeps
    // the shared pixels when it does.
    QImage own = image_.copy();
    if (own.isNull()) {
        throw Error::canvasNotDrawable();
    }
    image_ = std::move(own);
}

void Picture::resize(int width, int height) {
    width = std::max(width, 0);
    height = std::max(height, 0);
    if (width == width_ && height == height_) {
        return;
    }
    QImage resized;
    if (width > 0 && height > 0) {
        resized = QImage(width, height, QImage::Format_RGB32);
        if (resized.isNull()) {
            throw std::bad_alloc();
        }
        resized.fill(Qt::black);
        if (!image_.isNull()) {
            QPainter painter(&resized);
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            painter.drawImage(QPoint(0, 0), image_);
        }
    }
    setContent(Kind::Bitmap, resized, width, height);
}

void Picture::setContent(Kind kind, const QImage& image, int width, int height) {
    kind_ = kind;
    image_ = image;
    width_ = width;
    height_ = height;
    notifyChanged();
}

} // namespace tarnwell
