// Polling for the end-to-end tests, which watch other processes and servers.
#pragma once

#include <QElapsedTimer>
#include <QThread>

// Polls until check() holds or the time is up; tells which came first.
template <class Check> bool waitFor(Check check, int milliseconds = 15000) {
    QElapsedTimer timer;
    timer.start();
    while (!check()) {
        if (timer.elapsed() > milliseconds) {
            return false;
        }
        QThread::msleep(25);
    }
    return true;
}
