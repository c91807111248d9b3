#include "windowposition.h"

#include <QGuiApplication>
#include <QWidget>

namespace tarnwell {

QPoint positionToStore(const QWidget& window, QPoint requested) {
    const bool platformKnowsPosition =
        !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
    return platformKnowsPosition ? window.pos() : requested;
}

} // namespace tarnwell
