#include "apiclient.h"

#include "waker.h"

#include <QNetworkReply>
#include <QPointer>
#include <exception>

namespace talvo {

bool APIClient::isTokenValue(const QByteArray &value)
{
    if (value.isEmpty() || value.size() > maxTokenBytes)
        return false;
    // Printable ASCII without spaces, and no comma (which joins repeated
    // headers).
    return std::all_of(value.begin(), value.end(), [](char c) { return c > 0x20 && c < 0x7f && c != ','; });
}

APIClient::APIClient(QUrl origin, std::shared_ptr<TokenStore> tokens, QObject *parent)
    : QObject(parent),
      m_origin(std::move(origin)),
      m_tokens(std::move(tokens)),
      m_session(new QNetworkAccessManager(this))
{
    // Redirects are the exchange's to follow: the network stack would keep
    // the bearer token on a request to another host.
    m_session->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    // No cookies: the bearer token is the only credential the client sends.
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
    // Another session: what went ahead was answered for the one before.
    dropSentAhead();
    ++m_epoch;
    replaceToken(std::move(token));
}

void APIClient::replaceToken(std::optional<QString> token)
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
    dropSentAhead();
    ++m_epoch;
    m_tokens->clear();
    replaceToken(std::nullopt);
}

void APIClient::startSignIn()
{
    dropSentAhead();
    ++m_epoch;
    replaceToken(std::nullopt);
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
    request.setTransferTimeout(int(m_requestTimeout.count()));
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

std::unique_ptr<Exchange> APIClient::exchange(PreparedRequest request, CancelToken cancel)
{
    return Exchange::open(m_session, std::move(request), std::move(cancel));
}

void APIClient::rotateFrom(const Exchange &reply, quint64 startedInEpoch)
{
    if (startedInEpoch != m_epoch)
        return; // signed out locally since the request started
    // A host that the service sent the request on to has no say in the
    // session: only the service's own answer rotates the token.
    if (!sameOrigin(reply.url(), m_origin))
        return;
    // Case-insensitive; repeated headers come joined by ", ".
    const QByteArray value = reply.header("set-auth-token");
    if (!isTokenValue(value))
        return; // none, or not one token: the current one stays
    // The session goes on with the token its own reply brought.
    const QString token = QString::fromLatin1(value);
    replaceToken(token);
    m_tokens->save(token);
}

QCoro::Task<QByteArray> APIClient::send(QByteArray method, QString path, Query query, std::optional<QJsonObject> body,
                                        Headers headers, CancelToken cancel)
{
    Fetched reply = co_await sendForReply(std::move(method), std::move(path), std::move(query), std::move(body),
                                          std::move(headers), std::move(cancel));
    co_return std::move(reply.body);
}

// A request sent ahead: its reply (or that it failed) once it has come, and
// the send() waiting for it.
struct APIClient::Ahead {
    AheadRequest request;
    CancelToken cancel;
    bool done = false;
    std::optional<Fetched> reply;
    std::exception_ptr failure;
    Waker *waiting = nullptr;
};

void APIClient::sendAhead(AheadRequest request)
{
    auto ahead = std::make_shared<Ahead>();
    ahead->request = std::move(request);
    m_ahead.append(ahead);
    ++m_aheadUnderWay;
    [](QPointer<APIClient> self, std::shared_ptr<Ahead> ahead) -> QCoro::Task<> {
        try {
            const AheadRequest &r = ahead->request;
            auto sent = self->sendNow("GET", r.path, r.query, std::nullopt, r.headers, ahead->cancel);
            ahead->reply = co_await std::move(sent);
        } catch (...) {
            // The send() that takes it sends afresh, or fails with this.
            ahead->failure = std::current_exception();
        }
        ahead->done = true;
        // The send() that took it is woken first: what it goes on to do
        // comes before what those who wait for every reply do next.
        if (ahead->waiting)
            ahead->waiting->wake();
        if (self) {
            --self->m_aheadUnderWay;
            emit self->sentAheadUnderWayChanged();
        }
    }(this, ahead);
}

void APIClient::dropSentAhead()
{
    for (const auto &ahead : std::as_const(m_ahead))
        ahead->cancel.cancel();
    m_ahead.clear();
}

qsizetype APIClient::sentAheadArrived() const
{
    return std::count_if(m_ahead.begin(), m_ahead.end(), [](const auto &ahead) { return ahead->done; });
}

std::shared_ptr<APIClient::Ahead> APIClient::takeAhead(const QByteArray &method, const QString &path,
                                                       const Query &query, const std::optional<QJsonObject> &body,
                                                       const Headers &headers)
{
    if (method != "GET" || body)
        return nullptr;
    const AheadRequest wanted{path, query, headers};
    for (qsizetype i = 0; i < m_ahead.size(); ++i) {
        if (m_ahead.at(i)->request.sameAs(wanted))
            return m_ahead.takeAt(i);
    }
    return nullptr;
}

QCoro::Task<APIClient::Fetched> APIClient::sendForReply(QByteArray method, QString path, Query query,
                                                        std::optional<QJsonObject> body, Headers headers,
                                                        CancelToken cancel)
{
    const std::shared_ptr<Ahead> ahead = takeAhead(method, path, query, body, headers);
    if (ahead) {
        QPointer<APIClient> self(this);
        if (!ahead->done) {
            // Wait for its reply, or for our own cancellation.
            Waker waker;
            ahead->waiting = &waker;
            const auto cancelled = cancel.onCancel(&waker, [&waker] { waker.wake(); });
            co_await waker.wait();
            ahead->waiting = nullptr;
            QObject::disconnect(cancelled);
            if (cancel.isCancelled()) {
                ahead->cancel.cancel();
                throw Cancelled();
            }
            if (!self)
                throw Cancelled();
        }
        if (ahead->reply) {
            Fetched reply = *ahead->reply;
            co_return reply;
        }
        if (ahead->failure && !ahead->request.sendAfreshOnFailure)
            std::rethrow_exception(ahead->failure);
    }
    co_return co_await sendNow(std::move(method), std::move(path), std::move(query), std::move(body),
                               std::move(headers), std::move(cancel));
}

QCoro::Task<APIClient::Fetched> APIClient::sendNow(QByteArray method, QString path, Query query,
                                                   std::optional<QJsonObject> body, Headers headers, CancelToken cancel)
{
    const PreparedRequest prepared = makeRequest(method, path, query, body, headers);
    cancel.throwIfCancelled();
    const quint64 epoch = m_epoch;
    QPointer<APIClient> self(this);
    const std::unique_ptr<Exchange> reply = exchange(prepared, cancel);
    co_await reply->head();
    const QByteArray bytes = co_await reply->readAll();
    if (!self)
        throw Cancelled();
    self->rotateFrom(*reply, epoch);
    co_return Fetched{bytes, reply->header("cache-control"), reply->header("age")};
}

QCoro::Task<QByteArray> APIClient::fetchData(QString path, CancelToken cancel)
{
    co_return co_await send("GET", std::move(path), {}, std::nullopt, {}, std::move(cancel));
}

QCoro::Task<APIClient::Fetched> APIClient::fetchDataWithLifetime(QString path, CancelToken cancel)
{
    co_return co_await sendForReply("GET", std::move(path), {}, std::nullopt, {}, std::move(cancel));
}

} // namespace talvo
