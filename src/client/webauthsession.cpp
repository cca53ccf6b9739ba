#include "webauthsession.h"

#include "callbackrouter.h"
#include "desktopopener.h"
#include "sleeper.h"
#include "waker.h"

#include <QPointer>

namespace talvo {

// One waiting start(): filled by the callback, a cancel, the time-out or the
// opener's failure.
struct BrowserWebAuthSession::Wait {
    QString scheme;
    Waker waker;
    std::optional<QUrl> callback;
    bool noBrowser = false;
    bool ended = false;
    CancelToken stopTimer;

    void end(std::optional<QUrl> url)
    {
        if (ended)
            return;
        ended = true;
        callback = std::move(url);
        stopTimer.cancel();
        waker.wake();
    }
    void failToOpen()
    {
        if (ended)
            return;
        noBrowser = true;
        end(std::nullopt);
    }
};

BrowserWebAuthSession::BrowserWebAuthSession(CallbackRouter *router, Opener opener, Sleeper *sleeper, QObject *parent)
    : WebAuthSession(parent),
      m_router(router),
      m_opener(opener ? std::move(opener) : Opener(openOnDesktop)),
      m_sleeper(sleeper ? sleeper : Sleeper::system())
{
}

BrowserWebAuthSession::~BrowserWebAuthSession()
{
    if (m_wait) {
        if (m_router)
            m_router->stopExpecting(m_wait->scheme);
        std::exchange(m_wait, {})->end(std::nullopt);
    }
}

void BrowserWebAuthSession::cancel()
{
    if (!m_wait)
        return;
    if (m_router)
        m_router->stopExpecting(m_wait->scheme);
    std::exchange(m_wait, {})->end(std::nullopt);
    emit waitingChanged();
}

QCoro::Task<QUrl> BrowserWebAuthSession::start(QUrl url, QString callbackScheme, bool ephemeral)
{
    Q_UNUSED(ephemeral); // the system browser keeps its own cookies
    cancel();
    if (!m_router)
        throw Failure(QStringLiteral("The sign-in page could not be opened."));
    // Without the socket the browser's callback would start a second window
    // instead of reaching this one.
    if (!m_router->isListening() && !m_router->listen())
        throw Failure(QStringLiteral("Sign-in cannot receive the browser's answer. Restart Talvo and try again."));

    auto wait = std::make_shared<Wait>();
    wait->scheme = callbackScheme;
    m_wait = wait;
    m_router->expect(callbackScheme, this, [wait](const QUrl &callback) { wait->end(callback); });
    emit waitingChanged();

    // The desktop may tell only after a while that no browser took the page
    // (xdg-open looks for one first): the wait ends then.
    [](Opener opener, QUrl page, std::shared_ptr<Wait> wait) -> QCoro::Task<> {
        bool opened = false;
        try {
            opened = co_await opener(std::move(page));
        } catch (...) {
            // An opener that fails: no browser either.
        }
        if (!opened)
            wait->failToOpen();
    }(m_opener, url, wait);

    // The time-out: a wait nobody answers ends as a cancelled login.
    [](Sleeper *sleeper, std::shared_ptr<Wait> wait) -> QCoro::Task<> {
        const bool elapsed = co_await sleeper->sleep(timeout, wait->stopTimer);
        if (elapsed)
            wait->end(std::nullopt);
    }(m_sleeper, wait);

    QPointer<BrowserWebAuthSession> self(this);
    co_await wait->waker.wait();
    if (self && self->m_wait == wait) {
        if (self->m_router)
            self->m_router->stopExpecting(wait->scheme);
        self->m_wait.reset();
        emit self->waitingChanged();
    }
    if (wait->noBrowser)
        throw NoBrowser();
    if (!wait->callback)
        throw LoginCancelled();
    co_return *wait->callback;
}

} // namespace talvo
