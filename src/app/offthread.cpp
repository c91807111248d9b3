#include "offthread.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>

#include <exception>
#include <system_error>
#include <thread>
#include <utility>

namespace tarnwell {

void runOffTheWindowThread(const std::function<void()>& work) {
    QEventLoop loop;
    std::exception_ptr failure;
    std::thread worker;
    try {
        worker = std::thread([&] {
            try {
                work();
            } catch (...) {
                failure = std::current_exception();
            }
            // Posted, so it is safe from this thread; the loop takes it up even when the work
            // ended before the loop started.
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        });
    } catch (const std::system_error&) {
        // No thread to be had: the work runs here, as a load always could.
        work();
        return;
    }
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    // The loop also ends when the application is told to quit: the work still finishes first.
    worker.join();
    // The input the loop left waiting is taken up at the event loop's next turn; make sure there
    // is one without waiting for another event to arrive.
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance()) {
        dispatcher->wakeUp();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void HeldRequests::runOrHold(std::function<void()> request) {
    if (holding()) {
        held_.push_back(std::move(request));
    } else {
        request();
    }
}

HeldRequests::Hold::Hold(HeldRequests& requests) : requests_(requests) {
    ++requests_.holds_;
}

HeldRequests::Hold::~Hold() {
    if (--requests_.holds_ > 0) {
        return;
    }
    std::vector<std::function<void()>> held = std::exchange(requests_.held_, {});
    if (requests_.owner_) {
        for (std::function<void()>& request : held) {
            QMetaObject::invokeMethod(requests_.owner_.data(), std::move(request),
                                      Qt::QueuedConnection);
        }
    }
}

} // namespace tarnwell
