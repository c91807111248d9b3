#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <vector>

namespace tarnwell {

// Runs work on a thread of its own and returns once that thread has ended. Meanwhile the
// window's thread runs an event loop that repaints the windows and answers the window system
// (its pings, exposes, moves), while the user's mouse and keyboard input, and the window
// manager's close on X11, stay in the platform's queue in the order they came, for the
// program's own event loop to take up afterwards. What work throws is thrown here, once the
// thread has ended.
void runOffTheWindowThread(const std::function<void()>& work);

// Requests that reach the window while work runs off its thread in spite of that: a close from
// the window manager on Windows and Wayland, a press by assistive technology, a click made by
// code. While a Hold lives they are kept in the order they came; when it ends, each is posted to
// the owner's thread, to run after the current handler as it would have after a handler that
// did the work itself.
class HeldRequests {
public:
    explicit HeldRequests(QObject* owner) : owner_(owner) {}
    HeldRequests(const HeldRequests&) = delete;
    HeldRequests& operator=(const HeldRequests&) = delete;

    bool holding() const { return holds_ > 0; }
    // Keeps request for later while holding; runs it now otherwise.
    void runOrHold(std::function<void()> request);

    class Hold {
    public:
        explicit Hold(HeldRequests& requests);
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        HeldRequests& requests_;
    };

private:
    QPointer<QObject> owner_;
    int holds_ = 0; // a count: code may start a load while another runs
    std::vector<std::function<void()>> held_;
};

} // namespace tarnwell
