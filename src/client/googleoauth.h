#pragma once

#include "canceltoken.h"
#include "failure.h"

#include <QString>
#include <QUrl>
#include <optional>
#include <qcoro/qcorotask.h>

namespace talvo {

class WebAuthSession;

// What a Google sign-in hands to the session store.
struct GoogleSignIn {
    QString idToken;
    std::optional<QString> accessToken;
    QString nonce;
    bool operator==(const GoogleSignIn &) const = default;
};

// Google sign-in: the OAuth 2.0 authorisation-code flow with PKCE (S256) in
// the browser, then the token exchange at Google's token endpoint with a
// network manager of its own (no service headers, no bearer token).
class GoogleOAuth {
public:
    class Failure : public talvo::Failure {
    public:
        enum Kind { NotConfigured, InvalidResponse };
        explicit Failure(Kind kind);
        Kind kind() const { return m_kind; }
        bool operator==(const Failure &other) const { return m_kind == other.m_kind; }

    private:
        Kind m_kind;
    };

    struct Endpoints {
        QUrl authorization;
        QUrl token;
        // How long the token request may wait for data.
        int tokenTimeoutMs = 60'000;
        // Google's published endpoints (settings of the build).
        static Endpoints google();
        bool operator==(const Endpoints &) const = default;
    };

    explicit GoogleOAuth(QString clientID, Endpoints endpoints = Endpoints::google());

    const QString &clientID() const { return m_clientID; }
    const Endpoints &endpoints() const { return m_endpoints; }

    // `byteCount` bytes from the system's secure random source as unpadded
    // Base64url. Throws talvo::Failure when the source fails.
    static QString randomURLSafe(qint64 byteCount);
    // The S256 challenge of `verifier` (RFC 7636).
    static QString codeChallenge(const QString &verifier);
    // The client id's parts in reverse order, empty parts dropped:
    // "1.apps.googleusercontent.com" gives "com.googleusercontent.apps.1".
    static QString redirectScheme(const QString &clientID);
    QString redirectURI() const;

    // The authorisation URL for one sign-in.
    QUrl authorizationURL(const QString &verifier, const QString &state, const QString &nonce) const;
    // The code of a callback URL that carries `state` as its first "state"
    // item and a non-empty "code"; throws Failure(InvalidResponse) otherwise.
    static QString codeFromCallback(const QUrl &callback, const QString &state);
    // The token-exchange body, as a form-encoded query.
    QByteArray tokenRequestBody(const QString &code, const QString &verifier) const;
    // The identity and access tokens of a token reply; throws DecodeError for
    // a reply that is not a JSON object of the right shape, and
    // Failure(InvalidResponse) when it has no identity token.
    static std::pair<QString, std::optional<QString>> readTokenReply(const QByteArray &body);

    // The whole sign-in. `web` must outlive the call or end it by its own
    // destruction; `cancel` ends the token exchange as a cancelled login.
    QCoro::Task<GoogleSignIn> signIn(WebAuthSession *web, CancelToken cancel = {}) const;

private:
    QString m_clientID;
    Endpoints m_endpoints;
};

} // namespace talvo
