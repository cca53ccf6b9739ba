#pragma once

#include "apierror.h"
#include "canceltoken.h"
#include "exchange.h"
#include "json.h"
#include "tokenstore.h"
#include "urlbuild.h"

#include <QJsonObject>
#include <QMap>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <chrono>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace talvo {

using Headers = QMap<QByteArray, QByteArray>;

// A GET sent before the code that wants its reply asks for it (see
// APIClient::sendAhead).
struct AheadRequest {
    QString path;
    Query query;
    Headers headers;
    // A send() that finds this request failed sends it again; otherwise it
    // fails as the request did.
    bool sendAfreshOnFailure = true;
    // The same request: path, query and headers.
    bool sameAs(const AheadRequest &other) const
    {
        return path == other.path && query == other.query && headers == other.headers;
    }
};

// The one HTTP client of the service's API. Builds requests (origin plus path,
// the service's headers, bearer token, JSON body), sends them, turns a status
// outside 200..299 into APIError and keeps the token that successful replies
// rotate in. It starts without a token: the session store reads the stored
// one when it restores. Main thread only.
class APIClient : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("APIClient is made by the session")
    Q_PROPERTY(QUrl origin READ origin CONSTANT)
    Q_PROPERTY(QString originHost READ originHost CONSTANT)
    Q_PROPERTY(bool hasToken READ hasToken NOTIFY hasTokenChanged)

public:
    APIClient(QUrl origin, std::shared_ptr<TokenStore> tokens, QObject *parent = nullptr);
    ~APIClient() override;

    QUrl origin() const { return m_origin; }
    QString originHost() const { return m_origin.host(); }
    TokenStore &tokens() { return *m_tokens; }

    const std::optional<QString> &token() const { return m_token; }
    // Sets the token of another session (the stored one, say): what the
    // token before had under way stops counting (see epoch()).
    void setToken(std::optional<QString> token);
    // Local sign-out: no token in memory or in the keyring, and a token that a
    // reply already under way rotates in later is dropped.
    void forgetToken();
    // A sign-in begins: the token in hand (a stored one still being checked,
    // or one a failed restore kept) leaves memory, and what it had under way
    // stops counting. The keyring keeps it until the sign-in's own token
    // replaces it there.
    void startSignIn();
    // The session's generation: raised each time the token in hand stops
    // being the one a session started with or one that its own replies
    // rotated in (setToken(), forgetToken(), startSignIn()). A reply started
    // under an older epoch rotates nothing, and whoever waits for a reply
    // checks the epoch it started in before acting on it.
    quint64 epoch() const { return m_epoch; }
    bool hasToken() const { return m_token.has_value(); }

    // How long a request waits without a byte coming or going before it
    // fails as timed out (60 s).
    std::chrono::milliseconds requestTimeout() const { return m_requestTimeout; }
    void setRequestTimeout(std::chrono::milliseconds timeout) { m_requestTimeout = timeout; }

    // The URL on the origin for an (already encoded) path and query items;
    // nullopt when it cannot be formed.
    std::optional<QUrl> url(const QString &path, const Query &query = {}) const;
    // For views: the URL of a service web page, or an invalid URL.
    Q_INVOKABLE QUrl pageUrl(const QString &path) const;

    // Builds a request; throws TransportError when no URL can be formed.
    PreparedRequest makeRequest(const QByteArray &method, const QString &path, const Query &query = {},
                                const std::optional<QJsonObject> &body = std::nullopt,
                                const Headers &headers = {}) const;

    // Sends a prepared request on the client's session: the caller reads
    // the reply (whole or piece by piece) through the exchange. `cancel`
    // ends it. No token is rotated from such a reply.
    std::unique_ptr<Exchange> exchange(PreparedRequest request, CancelToken cancel = {});

    // Sends a request and returns the whole reply body of a 2xx reply, after
    // rotating the token. Throws APIError (non-2xx), TransportError, or
    // Cancelled when `cancel` was cancelled.
    QCoro::Task<QByteArray> send(QByteArray method, QString path, Query query = {},
                                 std::optional<QJsonObject> body = std::nullopt, Headers headers = {},
                                 CancelToken cancel = {});
    // send() whose 2xx body is decoded by `Record::decode(const QJsonValue &)`.
    template<typename Record>
    QCoro::Task<Record> sendDecoded(QByteArray method, QString path, Query query = {},
                                    std::optional<QJsonObject> body = std::nullopt, Headers headers = {},
                                    CancelToken cancel = {})
    {
        const QByteArray bytes = co_await send(std::move(method), std::move(path), std::move(query), std::move(body),
                                               std::move(headers), std::move(cancel));
        co_return Record::decode(json::parse(bytes));
    }
    // Sends a GET now whose reply the first send() of the same request
    // (path, query and headers, no body) takes instead of sending again:
    // at start, the chat goes out beside the session's own requests. The
    // reply is taken once; a send() that finds it failed sends afresh (or
    // fails the same way, as the request says). A change of session (a
    // new epoch: setToken(), forgetToken(), startSignIn()) and dropSentAhead()
    // drop what was sent ahead: its reply answered another session. A
    // rotation by the session's own reply keeps it: the same account asked.
    void sendAhead(AheadRequest request);
    void dropSentAhead();
    // Requests sent ahead and not taken yet; of those, the ones whose reply
    // (or failure) has come.
    qsizetype sentAheadCount() const { return m_ahead.size(); }
    qsizetype sentAheadArrived() const;
    // Requests sent ahead whose reply has not come yet, taken or not.
    qsizetype sentAheadUnderWay() const { return m_aheadUnderWay; }

    // An authenticated GET of raw bytes (images).
    QCoro::Task<QByteArray> fetchData(QString path, CancelToken cancel = {});
    // fetchData() with the reply headers that tell how long the bytes may be
    // kept in memory.
    struct Fetched {
        QByteArray body;
        QByteArray cacheControl; // "Cache-Control" as sent, empty when absent
        QByteArray age; // "Age" as sent, empty when absent
    };
    QCoro::Task<Fetched> fetchDataWithLifetime(QString path, CancelToken cancel = {});

    // Size cap of one reply body read into memory.
    static constexpr qint64 maxBodyBytes = Exchange::maxBodyBytes;
    // A rotated token: one value of printable ASCII without spaces or
    // commas, at most 4 KiB.
    static constexpr qsizetype maxTokenBytes = 4096;
    static bool isTokenValue(const QByteArray &value);

signals:
    // Only when a token comes or goes, not when one replaces another.
    void hasTokenChanged();
    // The reply (or the failure) of a request sent ahead has come.
    void sentAheadUnderWayChanged();

private:
    struct Ahead;
    // A request sent ahead that matches, taken from the list; null when none
    // does.
    std::shared_ptr<Ahead> takeAhead(const QByteArray &method, const QString &path, const Query &query,
                                     const std::optional<QJsonObject> &body, const Headers &headers);
    // Sends without looking at what was sent ahead.
    QCoro::Task<Fetched> sendNow(QByteArray method, QString path, Query query, std::optional<QJsonObject> body,
                                 Headers headers, CancelToken cancel);
    // send() with the reply headers that tell how long the body may be kept.
    QCoro::Task<Fetched> sendForReply(QByteArray method, QString path, Query query, std::optional<QJsonObject> body,
                                      Headers headers, CancelToken cancel);
    // Keeps the token of a 2xx reply's "set-auth-token" header when it holds
    // one and the reply came from the origin (not from a host a redirect
    // led to).
    void rotateFrom(const Exchange &reply, quint64 startedInEpoch);
    // Replaces the token in hand, the epoch and what was sent ahead staying.
    void replaceToken(std::optional<QString> token);

    QUrl m_origin;
    std::shared_ptr<TokenStore> m_tokens;
    QNetworkAccessManager *m_session;
    std::optional<QString> m_token;
    quint64 m_epoch = 0;
    std::chrono::milliseconds m_requestTimeout{60'000};
    QList<std::shared_ptr<Ahead>> m_ahead;
    qsizetype m_aheadUnderWay = 0;
};

} // namespace talvo
