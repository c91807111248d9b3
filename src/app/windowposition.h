#pragma once

#include <QPoint>

#include <cstdint>

class QWidget;

namespace tarnwell {

// The frame position a close stores for window. Where the window system places
// windows as asked and reports where they are, that is the window's own
// position. A Wayland client is neither placed where it asks nor told where it
// is (Qt reports a made-up position), so there the position the window was
// asked to take, requested, is kept.
QPoint positionToStore(const QWidget& window, QPoint requested);

// A stored Left or Top as the window is asked to take it, for a window whose
// client extent along that axis is extent. Window rectangles are 32-bit (Qt's
// and Windows', which also reads the least value as "place it anywhere"), so a
// frame whose far edge would not fit, or whose near edge would reach the least
// value, is brought back until it fits; any other value is taken as it is (X
// then keeps its low 16 bits).
int positionTheWindowSystemTakes(std::int32_t position, int extent);

// Puts the hidden window's frame at position before the window is first shown.
// On Windows the native window is made now for that. Qt makes it with the
// invisible resize border taken off the frame position only when that position
// lies on a screen, but always adds the border back when it reads the position,
// so a frame stored with its top-left corner off every screen would open, and be
// stored, 4 pixels to the right. Moving the made window uses the border both
// ways. Elsewhere the window is made when it is shown, as before.
void placeHiddenFrame(QWidget& window, QPoint position);

} // namespace tarnwell
