/*
 * Suspends coroutines on a clock that is moved by hand. A sleep records its duration and deadline,
 * then waits on a Waker of its own, which `moved()` or the token wakes. Moving the clock emits
 * `moved()`, and the waiting sleeps compare their deadlines again.
 */
#include "fakesleeper.h"

#include "waker.h"

#include <QPointer>
#include <algorithm>

namespace talvo::test {

QCoro::Task<bool> FakeSleeper::sleep(std::chrono::milliseconds duration, CancelToken token)
{
    m_requested.append(duration);
    if (token.isCancelled())
        co_return false;
    const auto deadline = m_now + duration;
    m_deadlines.append(deadline);
    emit sleepStarted(duration.count());

    Waker waker;
    bool cancelled = false;
    QPointer<FakeSleeper> self(this);
    auto check = [&] {
        if (self && self->m_now >= deadline)
            waker.wake();
    };
    QObject::connect(this, &FakeSleeper::moved, &waker, check);
    token.onCancel(&waker, [&] {
        cancelled = true;
        waker.wake();
    });
    // A zero duration is due already and no `moved()` need follow, so the deadline is tested once
    // before the wait.
    check();
    co_await waker.wait();
    // The sleeper may have been destroyed while this coroutine was suspended.
    if (self)
        self->m_deadlines.removeOne(deadline);
    co_return !cancelled;
}

void FakeSleeper::advance(std::chrono::milliseconds by)
{
    m_now += by;
    emit moved();
}

void FakeSleeper::advanceToNext()
{
    if (m_deadlines.isEmpty())
        return;
    auto earliest = *std::min_element(m_deadlines.begin(), m_deadlines.end());
    if (earliest > m_now)
        advance(earliest - m_now);
    else
        emit moved();
}

int FakeSleeper::pending() const
{
    return int(m_deadlines.size());
}

} // namespace talvo::test
