#pragma once

#include "apierror.h"
#include "canceltoken.h"
#include "waker.h"

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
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

// A request ready to go: what APIClient::makeRequest() builds.
struct PreparedRequest {
    QByteArray method;
    QNetworkRequest request;
    std::optional<QByteArray> body; // sent as it is, when there is one
};

// One request on the API client's session and its reply, from sending to the
// end of the body. APIClient::exchange() makes it; it lives in the frame of
// the coroutine that reads it, and releases its reply when it goes (aborting
// it if it still runs).
//
// head() waits for the reply's status. A redirect on the same origin is
// followed as it is; one to another origin only for a GET without a body, to
// an https address, and without the bearer token and cookies; never more than
// maxRedirects in a row (anything else throws TransportError). A status
// outside 200 to 299 reads the error body (at most maxBodyBytes) and throws
// the APIError made from it. A
// transport failure or a reply that is not HTTP throws TransportError; a
// cancelled token, or a reply the client took with it when it went away,
// throws Cancelled. After a 2xx head, the body is read piece by piece as it
// arrives (next()) or whole (readAll()).
//
// Every wait ends early when the token is cancelled or fail() is called.
class Exchange : public QObject {
    Q_OBJECT
public:
    ~Exchange() override;

    // Size cap of a body read into memory (a whole reply, an error reply).
    static constexpr qint64 maxBodyBytes = 16 * 1024 * 1024;
    static constexpr int maxRedirects = 5;

    QCoro::Task<> head();
    // The reply's status once head() has returned.
    int status() const { return m_status; }
    // A header of the reply (name without regard to case); repeated headers
    // come joined as the network stack joins them.
    QByteArray header(const QByteArray &name) const;

    // The next piece of a 2xx body (never empty); nullopt when the body has
    // ended. Throws TransportError when it broke off.
    QCoro::Task<std::optional<QByteArray>> next();
    // The rest of a 2xx body, at most `cap` bytes.
    QCoro::Task<QByteArray> readAll(qint64 cap = maxBodyBytes);

    // Ends the exchange with `error`: the reply is aborted, and the wait
    // under way (and every later one) throws it.
    void fail(const TransportError &error);

private:
    friend class APIClient;
    Exchange(QNetworkAccessManager *session, PreparedRequest request, CancelToken cancel);

    void send();
    void release();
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
};

} // namespace talvo
