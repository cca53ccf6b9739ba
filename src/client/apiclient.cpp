#include "apiclient.h"

#include "waker.h"

#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QPointer>

namespace talvo {

namespace {
// Keeps no cookies: the bearer token is the only credential the client sends.
class NoCookieJar : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl &) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie> &, const QUrl &) override { return false; }
};

struct ReplyDeleter {
    void operator()(QNetworkReply *reply) const
    {
        if (reply)
            reply->deleteLater();
    }
};
} // namespace

APIClient::APIClient(QUrl origin, std::shared_ptr<TokenStore> tokens, QObject *parent)
    : QObject(parent), m_origin(std::move(origin)), m_tokens(std::move(tokens)),
      m_session(new QNetworkAccessManager(this))
{
    // The default policy would follow a redirect to another host with the
    // bearer token on it.
    m_session->setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
    m_session->setCookieJar(new NoCookieJar(m_session));
    m_session->setCache(nullptr);
    // The stored token is read by the session's restore, on the event loop:
    // the keyring may take its time, and the window shows meanwhile.
}

APIClient::~APIClient() = default;

void APIClient::setToken(std::optional<QString> token)
{
    if (m_token == token)
        return;
    const bool had = m_token.has_value();
    m_token = std::move(token);
    if (m_token.has_value() != had)
        emit hasTokenChanged();
}

void APIClient::forgetToken()
{
    ++m_epoch;
    m_tokens->clear();
    setToken(std::nullopt);
}

std::optional<QUrl> APIClient::url(const QString &path, const Query &query) const
{
    if (!m_origin.isValid() || m_origin.scheme().isEmpty() || m_origin.host().isEmpty())
        return std::nullopt;
    if (!path.startsWith(u'/'))
        return std::nullopt;
    // A "." or ".." segment (even percent-encoded: URLs decode it) would walk
    // to another endpoint; such a path forms no URL, so nothing is sent.
    for (const auto &segment : QStringView(path).split(u'/')) {
        const QString decoded = QUrl::fromPercentEncoding(segment.toUtf8());
        if (decoded == QLatin1String(".") || decoded == QLatin1String(".."))
            return std::nullopt;
    }
    QUrl result;
    result.setScheme(m_origin.scheme());
    result.setHost(m_origin.host());
    result.setPort(m_origin.port());
    // Paths arrive already encoded (ids as single segments); tolerant mode
    // keeps their escapes as they are.
    result.setPath(path, QUrl::TolerantMode);
    if (!query.isEmpty())
        result.setQuery(url::encodeQuery(query), QUrl::TolerantMode);
    if (!result.isValid())
        return std::nullopt;
    return result;
}

QUrl APIClient::pageUrl(const QString &path) const
{
    return url(path).value_or(QUrl());
}

PreparedRequest APIClient::makeRequest(const QByteArray &method, const QString &path, const Query &query,
                                       const std::optional<QJsonObject> &body, const Headers &headers) const
{
    const auto target = url(path, query);
    if (!target)
        throw TransportError(QStringLiteral("The address of the request could not be formed."),
                             QNetworkReply::ProtocolUnknownError);

    PreparedRequest prepared;
    prepared.method = method;
    QNetworkRequest &request = prepared.request;
    request.setUrl(*target);
    request.setTransferTimeout(60'000);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);

    request.setRawHeader("Accept", "application/json");
    request.setRawHeader("X-Talvo-Signup-Channel", "macos");
    if (path.startsWith(QLatin1String("/api/auth/")) || method != "GET") {
        QString origin = m_origin.toString(QUrl::FullyEncoded);
        while (origin.startsWith(u'/'))
            origin.remove(0, 1);
        while (origin.endsWith(u'/'))
            origin.chop(1);
        request.setRawHeader("Origin", origin.toUtf8());
    }
    if (m_token)
        request.setRawHeader("Authorization", "Bearer " + m_token->toUtf8());
    if (body) {
        request.setRawHeader("Content-Type", "application/json");
        prepared.body = json::compact(*body);
    }
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
        request.setRawHeader(it.key(), it.value());
    return prepared;
}

QNetworkReply *APIClient::start(const PreparedRequest &prepared, const CancelToken &token)
{
    QNetworkReply *reply = nullptr;
    if (prepared.body)
        reply = m_session->sendCustomRequest(prepared.request, prepared.method, *prepared.body);
    else
        reply = m_session->sendCustomRequest(prepared.request, prepared.method);
    token.bind(reply);
    return reply;
}

int APIClient::statusOf(QNetworkReply *reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

void APIClient::throwIfTransportFailed(QNetworkReply *reply, const CancelToken &cancel)
{
    if (cancel.isCancelled())
        throw Cancelled();
    const auto error = reply->error();
    if (statusOf(reply) == 0) {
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

void APIClient::rotateFrom(QNetworkReply *reply, quint64 startedInEpoch)
{
    if (startedInEpoch != m_epoch)
        return; // signed out locally since the request started
    const QByteArray value = reply->rawHeader("set-auth-token"); // case-insensitive lookup
    if (value.isEmpty())
        return;
    const QString token = QString::fromUtf8(value);
    setToken(token);
    m_tokens->save(token);
}

QCoro::Task<QByteArray> APIClient::send(QByteArray method, QString path, Query query, std::optional<QJsonObject> body,
                                        Headers headers, CancelToken cancel)
{
    Fetched reply = co_await exchange(std::move(method), std::move(path), std::move(query), std::move(body),
                                      std::move(headers), std::move(cancel));
    co_return std::move(reply.body);
}

QCoro::Task<APIClient::Fetched> APIClient::exchange(QByteArray method, QString path, Query query,
                                                    std::optional<QJsonObject> body, Headers headers, CancelToken cancel)
{
    const PreparedRequest prepared = makeRequest(method, path, query, body, headers);
    cancel.throwIfCancelled();
    const quint64 epoch = m_epoch;
    QPointer<APIClient> self(this);
    std::unique_ptr<QNetworkReply, ReplyDeleter> reply(start(prepared, cancel));
    QPointer<QNetworkReply> guard(reply.get());

    bool tooLarge = false;
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, reply.get(), [&tooLarge, guard](qint64 received, qint64) {
        if (received > maxBodyBytes && guard && !tooLarge) {
            tooLarge = true;
            guard->abort();
        }
    });

    // The reply ends by finishing, or by being deleted together with the
    // network manager when this client goes away; it then never finishes, so
    // waiting for `finished` alone would wait for ever.
    Waker ended;
    QObject::connect(reply.get(), &QNetworkReply::finished, &ended, [&ended] { ended.wake(); });
    QObject::connect(reply.get(), &QObject::destroyed, &ended, [&ended] { ended.wake(); });
    co_await ended.wait();
    if (!guard)
        (void)reply.release(); // already deleted
    if (!self || !guard)
        throw Cancelled();
    if (tooLarge)
        throw TransportError(QStringLiteral("The reply was too large."), QNetworkReply::ContentReSendError);
    throwIfTransportFailed(reply.get(), cancel);

    const int status = statusOf(reply.get());
    const QByteArray bytes = reply->readAll();
    if (status < 200 || status > 299)
        throw APIError::fromBody(status, bytes);
    self->rotateFrom(reply.get(), epoch);
    co_return Fetched{bytes, reply->rawHeader("cache-control"), reply->rawHeader("age")};
}

QCoro::Task<QByteArray> APIClient::fetchData(QString path, CancelToken cancel)
{
    co_return co_await send("GET", std::move(path), {}, std::nullopt, {}, std::move(cancel));
}

QCoro::Task<APIClient::Fetched> APIClient::fetchDataWithLifetime(QString path, CancelToken cancel)
{
    co_return co_await exchange("GET", std::move(path), {}, std::nullopt, {}, std::move(cancel));
}

} // namespace talvo
