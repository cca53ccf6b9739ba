#include "exchange.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QScopeGuard>

namespace talvo {

namespace {

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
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

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    const int port = a.scheme() == QLatin1String("https") ? 443 : 80;
    return a.scheme() == b.scheme() && a.host() == b.host() && a.port(port) == b.port(port);
}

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
        throw TransportError(QStringLiteral("The service did not send an HTTP reply."), QNetworkReply::ProtocolFailure);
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

std::unique_ptr<Exchange> Exchange::open(QNetworkAccessManager *network, PreparedRequest request, CancelToken cancel)
{
    return std::unique_ptr<Exchange>(new Exchange(network, std::move(request), std::move(cancel)));
}

Exchange::Exchange(QNetworkAccessManager *session, PreparedRequest request, CancelToken cancel)
    : m_session(session),
      m_request(std::move(request)),
      m_cancel(std::move(cancel))
{
    m_cancel.onCancel(this, [this] {
        abortReply();
        m_waker.wake();
    });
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
    abortReply();
    m_reply->deleteLater();
    m_reply = nullptr;
}

void Exchange::abortReply()
{
    // A reply that has reported an error of its own is ending by itself: an
    // abort now would make it report a second one.
    if (!m_reply || !m_reply->isRunning() || m_replyFailed)
        return;
    if (m_request.abortOnlyOnceAnswered && !m_answered)
        return;
    m_reply->abort();
}

void Exchange::send()
{
    if (!m_session)
        return; // the client went away: the waits end as cancelled
    QNetworkReply *reply = m_request.body
                               ? m_session->sendCustomRequest(m_request.request, m_request.method, *m_request.body)
                               : m_session->sendCustomRequest(m_request.request, m_request.method);
    m_reply = reply;
    reply->setReadBufferSize(readBufferBytes);
    m_answered = false;
    m_replyFailed = false;
    m_redirecting = false;
    auto wake = [this] { m_waker.wake(); };
    auto answered = [this] {
        m_answered = true;
        m_waker.wake();
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &m_waker, [this] {
        m_answered = true;
        if (m_redirecting && m_reply) {
            // The network stack reads the redirect's target without the
            // bound it was given: give it again.
            m_reply->setReadBufferSize(readBufferBytes);
        }
        m_redirecting = false;
        m_waker.wake();
    });
    QObject::connect(reply, &QNetworkReply::redirected, &m_waker, [this] {
        m_redirecting = true;
        // The stack posts the request for the target to itself just before
        // it tells of the redirect, with a reader that has no bound: bound
        // it as soon as it exists, before the target's body comes in.
        QMetaObject::invokeMethod(
            &m_waker,
            [this] {
                if (m_reply && !m_reply->isFinished())
                    m_reply->setReadBufferSize(readBufferBytes);
            },
            Qt::QueuedConnection);
    });
    QObject::connect(reply, &QNetworkReply::readyRead, &m_waker, answered);
    QObject::connect(reply, &QNetworkReply::finished, &m_waker, wake);
    QObject::connect(reply, &QNetworkReply::errorOccurred, &m_waker, [this] { m_replyFailed = true; });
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
    abortReply();
    m_waker.wake();
}

QByteArray Exchange::header(const QByteArray &name) const
{
    return m_reply ? m_reply->rawHeader(name) : QByteArray();
}

QUrl Exchange::url() const
{
    return m_reply ? m_reply->url() : m_request.request.url();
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

bool Exchange::sessionFollowsRedirects() const
{
    const QVariant asked = m_request.request.attribute(QNetworkRequest::RedirectPolicyAttribute);
    if (asked.isValid())
        return asked.toInt() != QNetworkRequest::ManualRedirectPolicy;
    return m_session && m_session->redirectPolicy() != QNetworkRequest::ManualRedirectPolicy;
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

QCoro::Task<> Exchange::headOfAnyStatus()
{
    for (;;) {
        throwIfEndedEarly();
        while (httpStatus(m_reply) == 0 && !m_reply->isFinished())
            co_await wait();
        const int status = httpStatus(m_reply);
        if (status == 0) {
            throwIfTransportFailed();
            throw TransportError(QStringLiteral("The service did not send an HTTP reply."),
                                 QNetworkReply::ProtocolFailure);
        }
        const bool redirect = isRedirect(status) && m_reply->hasRawHeader("location");
        if (redirect && !sessionFollowsRedirects()) {
            followRedirect(status);
            continue;
        }
        if ((redirect || m_redirecting) && !m_reply->isFinished()) {
            // The network stack goes on to the redirect's address (or
            // refuses it and ends the reply): wait for the head after it.
            // (Once it has gone on, the redirect's headers are gone but
            // its status stays until that head arrives.)
            co_await wait();
            continue;
        }
        m_status = status;
        co_return;
    }
}

QCoro::Task<> Exchange::head()
{
    co_await headOfAnyStatus();
    if (m_status < 200 || m_status > 299) {
        const QByteArray body = co_await collect(maxBodyBytes);
        throwIfTransportFailed();
        throw APIError::fromBody(m_status, body);
    }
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

QCoro::Task<bool> Exchange::readInto(std::function<bool(const QByteArray &)> sink)
{
    throwIfEndedEarly();
    bool refused = false;
    auto drain = [this, &sink, &refused] {
        while (!refused && m_reply && m_reply->bytesAvailable() > 0) {
            const QByteArray piece = m_reply->read(qint64(256) * 1024);
            if (piece.isEmpty())
                break;
            if (!sink(piece)) {
                refused = true;
                m_waker.wake();
            }
        }
    };
    // The connection refers to this frame: it goes with it, however the
    // frame ends.
    const QMetaObject::Connection drains = QObject::connect(m_reply, &QIODevice::readyRead, &m_waker, drain);
    const auto cut = qScopeGuard([drains] { QObject::disconnect(drains); });
    for (;;) {
        drain();
        if (refused)
            co_return false;
        if (m_reply->isFinished())
            break;
        co_await wait();
    }
    throwIfTransportFailed();
    co_return true;
}

QCoro::Task<QByteArray> Exchange::collect(qint64 cap)
{
    // Read as it arrives, straight into one buffer: replies that finish
    // together then cost no copy of whole bodies at once.
    QByteArray body;
    bool reserved = false;
    for (;;) {
        throwIfEndedEarly();
        for (qint64 available = m_reply->bytesAvailable(); available > 0; available = m_reply->bytesAvailable()) {
            if (body.size() + available > cap) {
                fail(TransportError(QStringLiteral("The reply was too large."), QNetworkReply::ContentReSendError));
                throwIfEndedEarly();
            }
            if (!reserved) {
                reserved = true;
                const qint64 length = m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
                body.reserve(qBound<qint64>(0, length, cap));
            }
            const qsizetype at = body.size();
            body.resize(at + available);
            const qint64 read = m_reply->read(body.data() + at, available);
            body.resize(at + std::max<qint64>(0, read));
            if (read <= 0)
                break;
        }
        if (m_reply->isFinished())
            co_return body;
        co_await wait();
    }
}

} // namespace talvo
