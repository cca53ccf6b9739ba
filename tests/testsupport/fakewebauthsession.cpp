/*
 * Holds one sign-in wait at a time. `start()` ends an earlier wait and records the call, then
 * answers through `respond` or suspends until its shared Wait is ended. A Wait that ends without a
 * callback becomes LoginCancelled.
 */
#include "fakewebauthsession.h"

#include "waker.h"

#include <QPointer>

namespace talvo::test {

struct FakeWebAuthSession::Wait {
    Waker waker;
    std::optional<QUrl> callback;
    bool ended = false;
    void end(std::optional<QUrl> url)
    {
        // The first ending counts: a later `finish()` or `cancel()` cannot replace the callback.
        if (ended)
            return;
        ended = true;
        callback = std::move(url);
        waker.wake();
    }
};

FakeWebAuthSession::FakeWebAuthSession(QObject *parent) : WebAuthSession(parent) {}

FakeWebAuthSession::~FakeWebAuthSession()
{
    if (m_wait)
        std::exchange(m_wait, {})->end(std::nullopt);
}

QCoro::Task<QUrl> FakeWebAuthSession::start(QUrl url, QString callbackScheme, bool ephemeral)
{
    cancel();
    const Call call{url, callbackScheme, ephemeral};
    calls.append(call);
    if (respond) {
        const auto callback = respond(call);
        if (!callback)
            throw LoginCancelled();
        co_return *callback;
    }
    auto wait = std::make_shared<Wait>();
    m_wait = wait;
    emit waitingChanged();
    QPointer<FakeWebAuthSession> self(this);
    co_await wait->waker.wait();
    // A newer `start()` may have put its own Wait here; this call clears only the one it made.
    if (self && self->m_wait == wait) {
        self->m_wait.reset();
        emit self->waitingChanged();
    }
    if (!wait->callback)
        throw LoginCancelled();
    co_return *wait->callback;
}

void FakeWebAuthSession::cancel()
{
    if (!m_wait)
        return;
    std::exchange(m_wait, {})->end(std::nullopt);
    emit waitingChanged();
}

void FakeWebAuthSession::finish(const QUrl &callback)
{
    if (m_wait)
        m_wait->end(callback);
}

} // namespace talvo::test
