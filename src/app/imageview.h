#pragma once

#include "picture.h"

#include <QImage>
#include <QWidget>

namespace tarnwell {

// An image view: shows its picture from its top-left corner, either at the
// picture's own size or, when stretched, scaled into the view (keeping the
// proportions when proportional is on) without smoothing. It draws nothing
// else, so the window's background shows around the picture.
class ImageView : public QWidget {
    Q_OBJECT
public:
    explicit ImageView(QWidget* parent = nullptr);

    Picture& picture() { return picture_; }
    const Picture& picture() const { return picture_; }

    bool stretch() const { return stretch_; }
    void setStretch(bool on);
    bool proportional() const { return proportional_; }
    void setProportional(bool on);

    // The rectangle the picture is drawn into, in view coordinates.
    QRect pictureRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void invalidate();

    Picture picture_;
    bool stretch_ = false;
    bool proportional_ = false;
    // The picture scaled to pictureRect() at the screen's device pixels,
    // rebuilt only after a change (or a move to a screen of another density),
    // so a repaint of a large photograph does not scale it again.
    QImage scaled_;
    bool scaledValid_ = false;
    qreal scaledRatio_ = 0;
    bool repaintPending_ = false;
};

} // namespace tarnwell
