#pragma once

#include <QGuiApplication>

namespace tarnwell {

// Shows the busy cursor over every window of the program for as long as it
// lives, and restores the previous cursor on every way out of its scope.
class BusyCursor {
public:
    BusyCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QGuiApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

} // namespace tarnwell
