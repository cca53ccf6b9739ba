#pragma once

// The event loop of a benchmark that measures what it waits for.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <functional>

namespace talvo::test {

// Runs the event loop until `done` holds (true) or `timeoutMs` has passed
// (false).
inline bool spinUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

} // namespace talvo::test
