#include "imageview.h"

#include "displayrule.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>

namespace tarnwell {
namespace {

// Assistive technology reads an image view as a picture (its name and
// description come from the layout), not as a bare pane.
QAccessibleInterface* accessibleImageView(const QString& className, QObject* object) {
    if (className == QLatin1String(ImageView::staticMetaObject.className()) && object != nullptr &&
        object->isWidgetType()) {
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Graphic);
    }
    return nullptr;
}

} // namespace

ImageView::ImageView(QWidget* parent) : QWidget(parent) {
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(accessibleImageView);
        return true;
    }();
    (void)factoryInstalled;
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
    // The rectangle is in logical pixels; the picture is scaled to the device
    // pixels it covers, so a high-density screen shows the picture's own detail.
    const qreal ratio = devicePixelRatio();
    if (!scaledValid_ || scaledRatio_ != ratio) {
        const QSize target = (QSizeF(pictureRect().size()) * ratio).toSize();
        const QImage& image = picture_.image();
        if (target.isEmpty() || image.isNull()) {
            scaled_ = QImage();
        } else if (target == image.size()) {
            scaled_ = image;
        } else {
            scaled_ = image.scaled(target, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        }
        if (!scaled_.isNull()) {
            scaled_.setDevicePixelRatio(ratio);
        }
        scaledValid_ = true;
        scaledRatio_ = ratio;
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
