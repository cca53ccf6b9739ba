#include "exchange.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace talvo {

namespace {

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    const int port = a.scheme() == QLatin1String("https") ? 443 : 80;
    return a.scheme() == b.scheme() && a.host() == b.host() && a.port(port) == b.port(port);
}

// The errors the network stack reports for an HTTP error status.
bool isStatusError(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ContentAccessDenied:
    case QNetworkReply::ContentOperationNotPermittedError:
    case QNetworkReply::ContentNotFoundError:
    case QNetworkReply::AuthenticationRequiredError:
    case QNetworkReply::ContentConflictError:
    case QNetworkReply::ContentGoneError:
    case QNetworkReply::UnknownContentError:
    case QNetworkReply::ProtocolInvalidOperationError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
    case QNetworkReply::InternalServerError:
    case QNetworkReply::OperationNotImplementedError:
    case QNetworkReply::ServiceUnavailableError:
    case QNetworkReply::UnknownServerError:
        return true;
    default:
        return false;
    }
}

TransportError refusedRedirect()
{
    return TransportError(QStringLiteral("The service sent the request on to another address, which is not followed."),
                          QNetworkReply::InsecureRedirectError);
}

} // namespace

int httpStatus(const QNetworkReply *reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

void throwIfTransportFailed(const QNetworkReply *reply, const CancelToken &cancel)
{
    if (cancel.isCancelled())
        throw Cancelled();
    const auto error = reply->error();
    if (httpStatus(reply) == 0) {
        if (error == QNetworkReply::OperationCanceledError)
            throw TransportError(QStringLiteral("The request timed out."), QNetworkReply::TimeoutError);
        if (error != QNetworkReply::NoError)
            throw TransportError::network(error, reply->errorString());
        throw TransportError(QStringLiteral("The service did not send an HTTP reply."),
                             QNetworkReply::ProtocolFailure);
    }
    // An HTTP status arrived. The network stack reports an error status as
    // an error of its own; any other error means the reply broke on its way
    // (reset, time-out, a body that does not decompress), whatever came
    // before it.
    if (error == QNetworkReply::NoError || (httpStatus(reply) >= 400 && isStatusError(error)))
        return;
    throw TransportError::network(error == QNetworkReply::OperationCanceledError ? QNetworkReply::TimeoutError : error,
                                  reply->errorString());
}

Exchange::Exchange(QNetworkAccessManager *session, PreparedRequest request, CancelToken cancel)
    : m_session(session), m_request(std::move(request)), m_cancel(std::move(cancel))
{
    m_cancel.onCancel(this, [this] { m_waker.wake(); });
    if (!m_cancel.isCancelled())
        send();
}

Exchange::~Exchange()
{
    release();
}

void Exchange::release()
{
    if (!m_reply)
        return;
    // Only our own connections go: a reply whose every connection is cut
    // does not close its connection when aborted.
    QObject::disconnect(m_reply, nullptr, &m_waker, nullptr);
    if (m_reply->isRunning())
        m_reply->abort();
    m_reply->deleteLater();
    m_reply = nullptr;
}

void Exchange::send()
{
    if (!m_session)
        return; // the client went away: the waits end as cancelled
    QNetworkReply *reply = m_request.body
                               ? m_session->sendCustomRequest(m_request.request, m_request.method, *m_request.body)
                               : m_session->sendCustomRequest(m_request.request, m_request.method);
    m_reply = reply;
    m_cancel.bind(reply);
    auto wake = [this] { m_waker.wake(); };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &m_waker, wake);
    QObject::connect(reply, &QNetworkReply::readyRead, &m_waker, wake);
    QObject::connect(reply, &QNetworkReply::finished, &m_waker, wake);
    // The reply belongs to the client's session and goes when the client
    // goes, without finishing: waiting for `finished` alone would wait for
    // ever.
    QObject::connect(reply, &QObject::destroyed, &m_waker, wake);
}

void Exchange::fail(const TransportError &error)
{
    if (m_failure)
        return;
    m_failure = error;
    if (m_reply && m_reply->isRunning())
        m_reply->abort();
    m_waker.wake();
}

QByteArray Exchange::header(const QByteArray &name) const
{
    return m_reply ? m_reply->rawHeader(name) : QByteArray();
}

void Exchange::throwIfEndedEarly() const
{
    if (m_cancel.isCancelled())
        throw Cancelled();
    if (m_failure)
        throw *m_failure;
    if (!m_reply)
        throw Cancelled();
}

QCoro::Task<> Exchange::wait()
{
    co_await m_waker.wait();
    throwIfEndedEarly();
}

void Exchange::throwIfTransportFailed() const
{
    talvo::throwIfTransportFailed(m_reply, m_cancel);
}

void Exchange::followRedirect(int status)
{
    const QUrl from = m_reply->url();
    const QUrl target = from.resolved(QUrl(QString::fromUtf8(m_reply->rawHeader("location")), QUrl::StrictMode));
    const bool web = target.scheme() == QLatin1String("https") || target.scheme() == QLatin1String("http");
    if (!target.isValid() || !web || target.host().isEmpty())
        throw refusedRedirect();
    if (m_redirects >= maxRedirects)
        throw TransportError(QStringLiteral("The service sent the request on too many times."),
                             QNetworkReply::TooManyRedirectsError);
    PreparedRequest next = m_request;
    if (!sameOrigin(from, target)) {
        // Another origin gets a plain download: no credentials, and nothing
        // that the service was sent.
        const bool plainGet = next.method == "GET" && !next.body;
        if (!plainGet || target.scheme() != QLatin1String("https"))
            throw refusedRedirect();
        next.request.setRawHeader("Authorization", QByteArray());
        next.request.setRawHeader("Cookie", QByteArray());
        next.request.setRawHeader("Origin", QByteArray());
    }
    // As browsers do: "see other" fetches with a GET, and so does a moved
    // POST; the other redirects repeat the request as it was.
    if ((status == 303 && next.method != "HEAD") || ((status == 301 || status == 302) && next.method == "POST")) {
        next.method = "GET";
        next.body.reset();
        next.request.setRawHeader("Content-Type", QByteArray());
    }
    next.request.setUrl(target);
    release();
    m_request = std::move(next);
    ++m_redirects;
    send();
}

QCoro::Task<> Exchange::head()
{
    int status = 0;
    for (;;) {
        throwIfEndedEarly();
        while (httpStatus(m_reply) == 0 && !m_reply->isFinished())
            co_await wait();
        status = httpStatus(m_reply);
        if (status == 0) {
            throwIfTransportFailed();
            throw TransportError(QStringLiteral("The service did not send an HTTP reply."),
                                 QNetworkReply::ProtocolFailure);
        }
        if (!isRedirect(status) || !m_reply->hasRawHeader("location"))
            break;
        followRedirect(status);
    }
    if (status < 200 || status > 299) {
        const QByteArray body = co_await collect(maxBodyBytes);
        throwIfTransportFailed();
        throw APIError::fromBody(status, body);
    }
    m_status = status;
}

QCoro::Task<std::optional<QByteArray>> Exchange::next()
{
    for (;;) {
        throwIfEndedEarly();
        QByteArray chunk = m_reply->readAll();
        if (!chunk.isEmpty())
            co_return chunk;
        if (m_reply->isFinished()) {
            throwIfTransportFailed();
            co_return std::nullopt;
        }
        co_await wait();
    }
}

QCoro::Task<QByteArray> Exchange::readAll(qint64 cap)
{
    QByteArray body = co_await collect(cap);
    throwIfTransportFailed();
    co_return body;
}

QCoro::Task<QByteArray> Exchange::collect(qint64 cap)
{
    QByteArray body;
    for (;;) {
        throwIfEndedEarly();
        const QByteArray chunk = m_reply->readAll();
        if (body.size() + chunk.size() > cap) {
            fail(TransportError(QStringLiteral("The reply was too large."), QNetworkReply::ContentReSendError));
            throwIfEndedEarly();
        }
        body += chunk;
        if (m_reply->isFinished())
            co_return body;
        co_await wait();
    }
}

} // namespace talvo
