#pragma once

#include "apierror.h"
#include "canceltoken.h"
#include "waker.h"

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class QNetworkReply;

namespace talvo {

// For replies read outside an exchange (downloads from other hosts): the
// HTTP status (0 when the reply is not HTTP), and the failure that a
// finished reply (or one with its head) ended with: TransportError for the
// transport, Cancelled when `cancel` is cancelled. An error status is no
// failure here.
int httpStatus(const QNetworkReply *reply);
void throwIfTransportFailed(const QNetworkReply *reply, const CancelToken &cancel);

// Whether two addresses share scheme, host and port (a port left out is the
// scheme's own).
bool sameOrigin(const QUrl &a, const QUrl &b);

// A cookie jar that keeps nothing: neither sends nor stores a cookie.
class NoCookieJar : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl &) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie> &, const QUrl &) override { return false; }
};

// A request ready to go: what APIClient::makeRequest() builds.
struct PreparedRequest {
    QByteArray method;
    QNetworkRequest request;
    std::optional<QByteArray> body; // sent as it is, when there is one
    // For hosts that may not resolve or answer: the reply is aborted only
    // once it has answered. The network stack, when a request is aborted
    // during its host lookup or after a failure it has not delivered yet,
    // reports a second error later; unanswered, the reply is dropped when
    // the exchange goes.
    bool abortOnlyOnceAnswered = false;
};

// One request and its reply, from sending to the end of the body: every reply
// the app reads goes through one. APIClient::exchange() makes them on the
// service's session; open() on another network access manager (downloads
// from other hosts). It lives in the frame of the coroutine that reads it,
// and releases its reply when it goes, aborting it if it still runs (unless
// the reply is ending by itself, or has not answered a request that asked
// for abortOnlyOnceAnswered).
//
// head() waits for the reply's status. On a session that leaves redirects to
// its caller (the API client's), a redirect on the same origin is followed
// as it is; one to another origin only for a GET without a body, to an https
// address, and without the bearer token and cookies; never more than
// maxRedirects in a row (anything else throws TransportError). A session
// that follows redirects by its own policy does so, and head() waits for the
// status at the end of them. A status outside 200 to 299 reads the error
// body (at most maxBodyBytes) and throws the APIError made from it;
// headOfAnyStatus() returns with any status, its body still to read. A
// transport failure or a reply that is not HTTP throws TransportError; a
// cancelled token, or a reply whose network access manager took it with it
// when it went away, throws Cancelled. After the head, the body is read
// piece by piece as it arrives (next()) or whole (readAll()). The network
// layer holds at most readBufferBytes of it for the reader: a sender faster
// than the reader waits, and the reply finishes only once the reader has
// taken what came before the end.
//
// Every wait ends early when the token is cancelled or fail() is called.
class Exchange : public QObject {
    Q_OBJECT
public:
    ~Exchange() override;

    // Size cap of a body read into memory (a whole reply, an error reply).
    static constexpr qint64 maxBodyBytes = qint64(16) * 1024 * 1024;
    static constexpr int maxRedirects = 5;
    // Bytes the network layer holds for the reader before it stops reading
    // the socket, so that a sender faster than the reader waits.
    static constexpr qint64 readBufferBytes = qint64(1024) * 1024;

    // Sends `request` on `network`; `cancel` ends the exchange.
    static std::unique_ptr<Exchange> open(QNetworkAccessManager *network, PreparedRequest request,
                                          CancelToken cancel = {});

    QCoro::Task<> head();
    QCoro::Task<> headOfAnyStatus();
    // The reply's status once the head has arrived.
    int status() const { return m_status; }
    // A header of the reply (name without regard to case); repeated headers
    // come joined as the network stack joins them.
    QByteArray header(const QByteArray &name) const;
    // The address that answered: the request's own, or the last redirect's.
    QUrl url() const;

    // The next piece of the body (never empty); nullopt when the body has
    // ended. Throws TransportError when it broke off.
    QCoro::Task<std::optional<QByteArray>> next();
    // The rest of the body, at most `cap` bytes (more throws TransportError).
    QCoro::Task<QByteArray> readAll(qint64 cap = maxBodyBytes);
    // Hands the rest of the body to `sink` piece by piece as it arrives, in
    // the reply's own signal, so that the network layer's buffer empties at
    // once (a download to disk keeps its memory flat). Returns true once the
    // body has ended, false as soon as `sink` returns false (the rest is not
    // read). `sink` must not throw. Throws TransportError when the body
    // broke off.
    QCoro::Task<bool> readInto(std::function<bool(const QByteArray &)> sink);

    // Ends the exchange with `error`: the reply is aborted, and the wait
    // under way (and every later one) throws it.
    void fail(const TransportError &error);

private:
    Exchange(QNetworkAccessManager *session, PreparedRequest request, CancelToken cancel);

    void send();
    void release();
    void abortReply();
    // Whether the session follows redirects by its own policy.
    bool sessionFollowsRedirects() const;
    // Sends the request on to where the redirect of `status` points, or
    // throws when that is not allowed.
    void followRedirect(int status);
    // Waits for the next event of the reply, then throws what ended it early.
    QCoro::Task<> wait();
    void throwIfEndedEarly() const;
    // Throws TransportError for a transport failure, Cancelled when the
    // token is cancelled. Call once the reply has finished (or has its head).
    void throwIfTransportFailed() const;
    // The body still to come, all of it, failing over `cap` bytes.
    QCoro::Task<QByteArray> collect(qint64 cap);

    QPointer<QNetworkAccessManager> m_session;
    PreparedRequest m_request;
    CancelToken m_cancel;
    QPointer<QNetworkReply> m_reply;
    Waker m_waker;
    std::optional<TransportError> m_failure;
    int m_status = 0;
    int m_redirects = 0;
    bool m_answered = false; // the reply has its head or data
    bool m_replyFailed = false; // the reply has reported an error
    // The session is following a redirect: the status stays the redirect's
    // until the head after it arrives.
    bool m_redirecting = false;
};

} // namespace talvo
