#include "offthread.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

#include <atomic>
#include <exception>
#include <memory>
#include <utility>

namespace tarnwell {

void runOffTheWindowThread(const std::function<void()>& work) {
    std::exception_ptr failure;
    // Set last by the worker and read after it has ended: publishes everything the work wrote
    // to this thread in a way that the thread checkers see too (they do not see into Qt's locks).
    std::atomic<bool> done{false};
    const std::unique_ptr<QThread> worker(QThread::create([&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        done.store(true, std::memory_order_release);
    }));
    QEventLoop loop;
    // Queued to this thread, so the loop takes it up even when the work ends before it starts.
    QObject::connect(worker.get(), &QThread::finished, &loop, &QEventLoop::quit);
    worker->start();
    if (!worker->isRunning() && !worker->isFinished()) {
        // No thread to be had: the work runs here, as a load always could.
        work();
        return;
    }
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    // The loop also ends when the application is told to quit: the work still finishes first.
    worker->wait();
    [[maybe_unused]] const bool ended = done.load(std::memory_order_acquire);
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
