#pragma once

#include "color.h"

#include <QImage>

#include <functional>

namespace tarnwell {

// The picture an image view holds: nothing, a decoded JPEG graphic or a
// bitmap. Pixels live in a QImage (Format_RGB32); a graphic taken over with
// assign() shares them until one side writes (implicit sharing), so a copy
// never changes its original.
//
// A picture is never copied or moved as a whole: its change handler is bound
// to the view that owns it, and must not travel to another picture. assign()
// takes another picture's graphic and keeps this picture's own handler.
class Picture {
public:
    enum class Kind { None, Jpeg, Bitmap };

    Picture() = default;
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;

    Kind kind() const { return kind_; }
    int width() const { return width_; }
    int height() const { return height_; }
    bool isEmpty() const { return width_ <= 0 || height_ <= 0; }
    // The pixels; a null image when the picture is empty.
    const QImage& image() const { return image_; }

    // Takes a decoded JPEG picture (see jpegdecoder.h; a null image for an empty
    // file): this picture becomes a JPEG graphic of the image's own size, sharing
    // its pixels.
    void setJpegImage(const QImage& image);

    // Takes a copy of another picture's graphic (kind, size and pixels).
    void assign(const Picture& other);

    // The bitmap accessor: a JPEG graphic becomes a bitmap with the same
    // pixels, no graphic becomes an empty 0 x 0 bitmap, a bitmap stays as it is.
    Picture& bitmap() {
        if (kind_ != Kind::Bitmap) {
            convertToBitmap();
        }
        return *this;
    }

    // Colour at (x, y); CLR_INVALID outside the picture.
    TGraphicsColor pixel(int x, int y) const {
        if (!contains(x, y)) {
            return CLR_INVALID;
        }
        return colorFromQRgb(reinterpret_cast<const QRgb*>(image_.constScanLine(y))[x]);
    }

    // Writes a colour with bits 24-31 cleared; a write outside is ignored. The
    // first write to pixels shared with another picture gives this picture its
    // own copy of them; when there is no memory for it, throws
    // Error("Canvas does not allow drawing") and the picture keeps its size and
    // every pixel written before.
    void setPixel(int x, int y, TGraphicsColor color) {
        if (contains(x, y)) {
            if (!image_.isDetached()) {
                takeOwnCopy();
            }
            reinterpret_cast<QRgb*>(image_.scanLine(y))[x] = qRgbFromColor(color & 0x00FFFFFFu);
        }
        notifyChanged();
    }

    // Resizing keeps the overlap in place and makes every new pixel black;
    // setting a dimension to its current value changes nothing.
    void setHeight(int height) { resize(width_, height); }
    void setWidth(int width) { resize(width, height_); }

    // Called after every change of the picture; the owning view repaints.
    void setChangeHandler(std::function<void()> handler) { onChanged_ = std::move(handler); }

private:
    bool contains(int x, int y) const { return x >= 0 && y >= 0 && x < width_ && y < height_; }
    void convertToBitmap();
    void takeOwnCopy();
    void resize(int width, int height);
    void setContent(Kind kind, const QImage& image, int width, int height);
    void notifyChanged() {
        if (onChanged_) {
            onChanged_();
        }
    }

    Kind kind_ = Kind::None;
    // Kept apart from image_ because a bitmap may be 0 wide and still have a
    // height (or the reverse), which a QImage cannot express.
    int width_ = 0;
    int height_ = 0;
    QImage image_;
    std::function<void()> onChanged_;
};

} // namespace tarnwell
