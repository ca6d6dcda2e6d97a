#pragma once
// Waiting on the event loop, for tests whose work ends in queued signals or
// timers: no sleeping, the loop runs until the condition holds.
#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>

// Runs the event loop until done() or the time is up; false on time-out.
inline bool runEventsUntil(const std::function<bool()>& done, int ms) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.hasExpired(ms)) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    }
    return true;
}

// Runs the event loop for ms milliseconds, for what must not happen meanwhile.
inline void runEventsFor(int ms) { runEventsUntil([] { return false; }, ms); }
