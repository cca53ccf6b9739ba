/*
 * Suspends a coroutine until a timer fires or its token is cancelled, without blocking the thread.
 * Both events wake the same Waker, and a flag set by the timer alone tells them apart once the
 * coroutine resumes.
 */
#include "sleeper.h"

#include "waker.h"

#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <ctime>
#include <memory>
#include <sys/timerfd.h>
#include <unistd.h>

namespace talvo {

Sleeper *Sleeper::system()
{
    static BootClockSleeper sleeper;
    return &sleeper;
}

namespace {
struct TimerFd {
    int fd = -1;
    ~TimerFd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};
} // namespace

QCoro::Task<bool> BootClockSleeper::sleep(std::chrono::milliseconds duration, CancelToken token)
{
    if (token.isCancelled())
        co_return false;
    // A zero it_value would disarm the timer instead of firing it at once, and the wait would not
    // end by itself.
    if (duration.count() <= 0)
        co_return true;

    Waker waker;
    // Declared before the notifier, so that it is destroyed after it: the descriptor stays open
    // while it is watched.
    TimerFd timer;
    timer.fd = ::timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    std::unique_ptr<QSocketNotifier> notifier;
    bool elapsed = false;
    if (timer.fd >= 0) {
        itimerspec when{};
        when.it_value.tv_sec = duration.count() / 1000;
        // The rest below one second, in nanoseconds: 1500 ms gives 1 s and 500000000 ns.
        when.it_value.tv_nsec = (duration.count() % 1000) * 1000000;
        ::timerfd_settime(timer.fd, 0, &when, nullptr);
        notifier = std::make_unique<QSocketNotifier>(timer.fd, QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, &waker, [&] {
            uint64_t expirations = 0;
            [[maybe_unused]] auto n = ::read(timer.fd, &expirations, sizeof expirations);
            notifier->setEnabled(false);
            elapsed = true;
            waker.wake();
        });
    } else {
        // Without timerfd (never on Linux), fall back to the monotonic clock.
        QTimer::singleShot(duration, &waker, [&] {
            elapsed = true;
            waker.wake();
        });
    }
    token.onCancel(&waker, [&] { waker.wake(); });
    co_await waker.wait();
    // The waker resumes on a later event loop turn, so a cancel can still arrive after the timer
    // fired; it wins.
    co_return elapsed && !token.isCancelled();
}

} // namespace talvo
