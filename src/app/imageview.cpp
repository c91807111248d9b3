#include "imageview.h"

#include "displayrule.h"

#include <QPainter>

namespace tarnwell {

ImageView::ImageView(QWidget* parent) : QWidget(parent) {
    picture_.setChangeHandler([this] { invalidate(); });
}

void ImageView::setStretch(bool on) {
    if (stretch_ != on) {
        stretch_ = on;
        invalidate();
    }
}

void ImageView::setProportional(bool on) {
    if (proportional_ != on) {
        proportional_ = on;
        invalidate();
    }
}

QRect ImageView::pictureRect() const {
    const int pw = picture_.width();
    const int ph = picture_.height();
    if (picture_.isEmpty()) {
        return {};
    }
    if (!stretch_) {
        return {0, 0, pw, ph};
    }
    if (!proportional_) {
        return rect();
    }
    return fitRect(pw, ph, width(), height());
}

void ImageView::paintEvent(QPaintEvent* /*event*/) {
    repaintPending_ = false;
    if (!scaledValid_) {
        const QRect target = pictureRect();
        const QImage& image = picture_.image();
        if (target.isEmpty() || image.isNull()) {
            scaled_ = QImage();
        } else if (target.size() == image.size()) {
            scaled_ = image;
        } else {
            scaled_ = image.scaled(target.size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
        }
        scaledValid_ = true;
    }
    if (!scaled_.isNull()) {
        QPainter painter(this);
        painter.drawImage(QPoint(0, 0), scaled_);
    }
}

void ImageView::resizeEvent(QResizeEvent* event) {
    invalidate();
    QWidget::resizeEvent(event);
}

void ImageView::invalidate() {
    // A fill changes thousands of pixels in one go: schedule one repaint, not one per pixel.
    scaledValid_ = false;
    if (!repaintPending_) {
        repaintPending_ = true;
        update();
    }
}

} // namespace tarnwell
