#include "exchange.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace talvo {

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
    // An HTTP status arrived, but the body broke off (reset, time-out).
    switch (error) {
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProtocolFailure:
    case QNetworkReply::UnknownNetworkError:
        throw TransportError::network(error == QNetworkReply::OperationCanceledError ? QNetworkReply::TimeoutError : error,
                                      reply->errorString());
    default:
        break; // HTTP error statuses come with their body
    }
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
    if (!m_reply)
        return;
    // Only our own connections go: a reply whose every connection is cut
    // does not close its connection when aborted.
    QObject::disconnect(m_reply, nullptr, &m_waker, nullptr);
    if (m_reply->isRunning())
        m_reply->abort();
    m_reply->deleteLater();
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

QCoro::Task<> Exchange::head()
{
    throwIfEndedEarly();
    while (httpStatus(m_reply) == 0 && !m_reply->isFinished())
        co_await wait();
    if (httpStatus(m_reply) == 0) {
        throwIfTransportFailed();
        throw TransportError(QStringLiteral("The service did not send an HTTP reply."),
                             QNetworkReply::ProtocolFailure);
    }
    const int status = httpStatus(m_reply);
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
            if (m_reply->error() != QNetworkReply::NoError)
                throw TransportError(m_reply->errorString(), m_reply->error());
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
