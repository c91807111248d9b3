#include "windowposition.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tarnwell {

namespace {

bool onWindows() {
    return QGuiApplication::platformName() == QLatin1String("windows");
}

// Room, in the window system's pixels, for the frame's borders and title bar
// between a frame position and the ends of the 32-bit range.
constexpr double kFrameRoom = 65536.0;

} // namespace

QPoint positionToStore(const QWidget& window, QPoint requested) {
    const bool platformKnowsPosition =
        !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
    return platformKnowsPosition ? window.pos() : requested;
}

int positionTheWindowSystemTakes(std::int32_t position, int extent) {
    // The window system's pixels are the program's times the screen's ratio;
    // before the window exists its screen is not known, so the densest counts.
    double ratio = 1.0;
    for (const QScreen* screen : QGuiApplication::screens()) {
        ratio = std::max(ratio, screen->devicePixelRatio());
    }
    const double least = std::ceil((std::numeric_limits<std::int32_t>::min() + kFrameRoom) / ratio);
    const double most =
        std::floor((std::numeric_limits<std::int32_t>::max() - kFrameRoom) / ratio) - extent;
    return static_cast<int>(std::clamp(static_cast<double>(position), least, most));
}

void placeHiddenFrame(QWidget& window, QPoint position) {
    if (!onWindows()) {
        return;
    }
    // Making the native window tells the widget its frame; the move then places
    // the frame with the same border that pos() takes off at close.
    window.winId();
    window.move(position);
}

} // namespace tarnwell
