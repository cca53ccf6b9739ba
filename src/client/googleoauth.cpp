/*
 * Signs a user in through a browser and trades the code that comes back for tokens. signIn()
 * drives the other methods: it draws the random values, opens authorizationURL() in the web
 * session, checks the answer with codeFromCallback(), posts tokenRequestBody() through an Exchange
 * and unpacks the reply with readTokenReply(). The two halves are tied together by the verifier:
 * the browser URL carries only its hash, the token request the verifier itself. State and nonce
 * are drawn afresh for each sign-in and live in the coroutine's frame, so the object holds only
 * the client ID and the endpoints.
 */
#include "googleoauth.h"

#include "apierror.h"
#include "exchange.h"
#include "json.h"
#include "talvo_build.h"
#include "urlbuild.h"
#include "webauthsession.h"

#include <QCryptographicHash>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QPointer>
#include <cerrno>
#include <memory>
#include <sys/random.h>

namespace talvo {

namespace {

// Without padding, 32 bytes give 43 characters and 48 bytes give 64.
QString base64Url(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString failureText(GoogleOAuth::Failure::Kind kind)
{
    // There is no default case, so a compiler can warn when a new kind has no text.
    // InvalidResponse takes the general sentence after the switch.
    switch (kind) {
    case GoogleOAuth::Failure::NotConfigured:
        return QStringLiteral("Google sign-in needs a client ID in this build.");
    case GoogleOAuth::Failure::InvalidResponse:
        break;
    }
    return QStringLiteral("Google sign-in did not finish. Try again.");
}

} // namespace

// The base is written with its namespace because a plain Failure here would name this nested
// class.
GoogleOAuth::Failure::Failure(Kind kind) : talvo::Failure(failureText(kind)), m_kind(kind) {}

GoogleOAuth::Endpoints GoogleOAuth::Endpoints::google()
{
    // The time-out is left out of the list and so keeps its default of 60,000 ms.
    return {QUrl(QStringLiteral(TALVO_GOOGLE_AUTH_ENDPOINT)), QUrl(QStringLiteral(TALVO_GOOGLE_TOKEN_ENDPOINT))};
}

GoogleOAuth::GoogleOAuth(QString clientID, Endpoints endpoints)
    : m_clientID(std::move(clientID)),
      m_endpoints(std::move(endpoints))
{
}

QString GoogleOAuth::randomURLSafe(qint64 byteCount)
{
    // A negative count would turn into a huge size below. Zero is allowed: the loop does not run
    // and the result is an empty string.
    if (byteCount < 0 || byteCount > 4096)
        throw talvo::Failure(QStringLiteral("The secure random source could not be read."));
    QByteArray bytes(byteCount, Qt::Uninitialized);
    qint64 filled = 0;
    while (filled < byteCount) {
        // getrandom() may deliver fewer bytes than asked, so each round asks for the remainder,
        // starting after what is already filled.
        const ssize_t n = ::getrandom(bytes.data() + filled, size_t(byteCount - filled), 0);
        if (n < 0) {
            // A signal interrupted the call before it delivered anything: the same range is asked
            // for again.
            if (errno == EINTR)
                continue;
            throw talvo::Failure(QStringLiteral("The secure random source could not be read."));
        }
        filled += n;
    }
    return base64Url(bytes);
}

QString GoogleOAuth::codeChallenge(const QString &verifier)
{
    // The hash is taken over the verifier's text, not over the random bytes it encodes, because
    // the token endpoint receives that text and hashes it to compare.
    return base64Url(QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256));
}

QString GoogleOAuth::redirectScheme(const QString &clientID)
{
    QStringList parts = clientID.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    std::reverse(parts.begin(), parts.end());
    return parts.join(QLatin1Char('.'));
}

QString GoogleOAuth::redirectURI() const
{
    // The authorisation URL and the token request both take the address from here, since OAuth
    // requires the two to be identical. For the client ID "1.apps.googleusercontent.com" it is
    // "com.googleusercontent.apps.1:/oauthredirect".
    return redirectScheme(m_clientID) + QLatin1String(":/oauthredirect");
}

QUrl GoogleOAuth::authorizationURL(const QString &verifier, const QString &state, const QString &nonce) const
{
    const Query query{
        {QStringLiteral("client_id"), m_clientID},
        {QStringLiteral("redirect_uri"), redirectURI()},
        {QStringLiteral("response_type"), QStringLiteral("code")},
        {QStringLiteral("scope"), QStringLiteral("openid email profile")},
        {QStringLiteral("code_challenge"), codeChallenge(verifier)},
        {QStringLiteral("code_challenge_method"), QStringLiteral("S256")},
        {QStringLiteral("state"), state},
        {QStringLiteral("nonce"), nonce},
        {QStringLiteral("prompt"), QStringLiteral("select_account")},
    };
    QUrl url = m_endpoints.authorization;
    // This replaces a query that the endpoint's address may already have. The text is already
    // percent-encoded, so it is parsed strictly rather than repaired.
    url.setQuery(url::encodeQuery(query), QUrl::StrictMode);
    return url;
}

QString GoogleOAuth::codeFromCallback(const QUrl &callback, const QString &state)
{
    const Query items = url::queryItems(callback);
    // The result is an optional within an optional, and both layers must be tested before ** reads
    // the text. The state is compared before the code is looked at, so an answer to another
    // sign-in is refused even when it carries a code.
    const auto gotState = url::firstItem(items, QStringLiteral("state"));
    if (!gotState || !*gotState || **gotState != state)
        throw Failure(Failure::InvalidResponse);
    const auto code = url::firstItem(items, QStringLiteral("code"));
    if (!code || !*code || (*code)->isEmpty())
        throw Failure(Failure::InvalidResponse);
    return **code;
}

QByteArray GoogleOAuth::tokenRequestBody(const QString &code, const QString &verifier) const
{
    // "+" goes out as "%2B": a form decoder would read a bare "+" as a space.
    return url::encodeQuery({
                                {QStringLiteral("code"), code},
                                {QStringLiteral("client_id"), m_clientID},
                                {QStringLiteral("redirect_uri"), redirectURI()},
                                {QStringLiteral("code_verifier"), verifier},
                                {QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
                            })
        .toUtf8();
}

std::pair<QString, std::optional<QString>> GoogleOAuth::readTokenReply(const QByteArray &body)
{
    const json::Reader reader(json::parse(body), "TokenResponse");
    const auto idToken = reader.optString("id_token");
    const auto accessToken = reader.optString("access_token");
    // A missing access token is accepted and handed on as nullopt; only the identity token is
    // required.
    if (!idToken || idToken->isEmpty())
        throw Failure(Failure::InvalidResponse);
    return {*idToken, accessToken};
}

QCoro::Task<GoogleSignIn> GoogleOAuth::signIn(WebAuthSession *web, CancelToken cancel) const
{
    // Copied before the first suspension: this object may not outlive it.
    const GoogleOAuth self = *this;
    QPointer<WebAuthSession> webGuard(web);

    const QString verifier = randomURLSafe(48);
    const QString state = randomURLSafe(32);
    const QString nonce = randomURLSafe(32);

    // A null session ends the sign-in as a cancelled login, before the call through the pointer.
    if (!webGuard)
        throw LoginCancelled();
    const QUrl callback =
        co_await web->start(self.authorizationURL(verifier, state, nonce), redirectScheme(self.m_clientID), false);
    // The web session is not given the token, so a cancel during the browser step is noticed here,
    // before the code is spent.
    if (cancel.isCancelled())
        throw LoginCancelled();
    const QString code = codeFromCallback(callback, state);

    // Declared before the exchange so that it is destroyed after it: the reply is released while
    // its manager still exists.
    QNetworkAccessManager network;
    // The body carries the code and the verifier, so a redirect must not take it to another
    // origin.
    network.setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
    network.setCookieJar(new NoCookieJar(&network));
    PreparedRequest request{"POST", QNetworkRequest(self.m_endpoints.token), self.tokenRequestBody(code, verifier)};
    request.request.setTransferTimeout(self.m_endpoints.tokenTimeoutMs);
    request.request.setHeader(QNetworkRequest::ContentTypeHeader,
                              QByteArrayLiteral("application/x-www-form-urlencoded"));
    request.request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    const std::unique_ptr<Exchange> reply = Exchange::open(&network, std::move(request), cancel);
    QByteArray body;
    // Both waits can throw Cancelled. It becomes LoginCancelled, which SessionStore::perform()
    // ends without an error text; a TransportError passes through to the caller.
    try {
        co_await reply->headOfAnyStatus();
        // A reply bigger than any token reply is cut off.
        body = co_await reply->readAll(qint64(1024) * 1024);
    } catch (const Cancelled &) {
        throw LoginCancelled();
    }
    // The status is not looked at: an OAuth error reply has no identity token.
    const auto [idToken, accessToken] = readTokenReply(body);
    co_return GoogleSignIn{idToken, accessToken, nonce};
}

} // namespace talvo
