#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <functional>

// Runs the event loop until `done()` holds: for loopback I/O only, never to let time pass. Each
// turn blocks until an event arrives. The bound only ends a hang; it is wide so that a loaded
// machine is never mistaken for a fault.
inline bool spinUntil(const std::function<bool()> &done, int boundMs = 60000) {
    QDeadlineTimer deadline(boundMs);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}
