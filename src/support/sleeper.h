#pragma once

#include "canceltoken.h"

#include <chrono>
#include <qcoro/qcorotask.h>

namespace talvo {

// Sleeps of polling loops and back-offs. Implementations count time while the
// computer is suspended.
class Sleeper {
public:
    virtual ~Sleeper() = default;
    // Resumes after `duration`, or early when `token` is cancelled.
    // Returns true when the whole duration passed, false when cancelled.
    virtual QCoro::Task<bool> sleep(std::chrono::milliseconds duration, CancelToken token) = 0;

    // The process-wide sleeper on CLOCK_BOOTTIME.
    static Sleeper *system();
};

// A timerfd on CLOCK_BOOTTIME watched by the event loop.
class BootClockSleeper : public Sleeper {
public:
    QCoro::Task<bool> sleep(std::chrono::milliseconds duration, CancelToken token) override;
};

} // namespace talvo
