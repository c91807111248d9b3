#pragma once

#include <QPoint>

class QWidget;

namespace tarnwell {

// The frame position a close stores for window. Where the window system places
// windows as asked and reports where they are, that is the window's own
// position. A Wayland client is neither placed where it asks nor told where it
// is (Qt reports a made-up position), so there the position the window was
// asked to take, requested, is kept.
QPoint positionToStore(const QWidget& window, QPoint requested);

} // namespace tarnwell
