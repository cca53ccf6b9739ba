#pragma once

#include "sleeper.h"

#include <QList>
#include <QObject>
#include <chrono>

namespace talvo::test {

// A clock for tests: nothing sleeps until `advance()` moves the time on.
// Records every requested duration.
class FakeSleeper : public QObject, public Sleeper {
    Q_OBJECT
public:
    QCoro::Task<bool> sleep(std::chrono::milliseconds duration, CancelToken token) override;

    // Moves the clock on; every sleep whose end has come resumes (on a later
    // turn of the event loop).
    void advance(std::chrono::milliseconds by);
    // Moves the clock to the end of the earliest pending sleep.
    void advanceToNext();

    std::chrono::milliseconds now() const { return m_now; }
    // Durations asked for, in order.
    QList<std::chrono::milliseconds> requested() const { return m_requested; }
    int pending() const;

signals:
    void sleepStarted(qint64 ms);
    void moved();

private:
    std::chrono::milliseconds m_now{0};
    QList<std::chrono::milliseconds> m_requested;
    QList<std::chrono::milliseconds> m_deadlines;
};

} // namespace talvo::test
