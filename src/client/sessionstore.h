#pragma once

#include "accountrecords.h"
#include "apiclient.h"
#include "appconfig.h"
#include "googleoauth.h"
#include "webauthsession.h"

#include "waker.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace talvo {

class Sleeper;

// The session of this run: the one API client, the phase, the signed-in user,
// and the sign-in and sign-out operations. Main thread only; each property
// notifies only when its value changes.
class SessionStore : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("SessionStore is made by the application")
    Q_PROPERTY(Phase phase READ phase NOTIFY phaseChanged)
    Q_PROPERTY(talvo::AuthUser user READ userOrEmpty NOTIFY userChanged)
    Q_PROPERTY(bool hasUser READ hasUser NOTIFY userChanged)
    Q_PROPERTY(bool isWorking READ isWorking NOTIFY isWorkingChanged)
    Q_PROPERTY(QString errorMessage READ errorText NOTIFY errorMessageChanged)
    Q_PROPERTY(bool hasError READ hasError NOTIFY errorMessageChanged)
    Q_PROPERTY(talvo::APIClient *api READ api CONSTANT)
    Q_PROPERTY(bool googleAvailable READ googleAvailable CONSTANT)
    Q_PROPERTY(
        talvo::WebAuthSession *webAuthSession READ webAuthSession WRITE setWebAuthSession NOTIFY webAuthSessionChanged)

public:
    enum class Phase { Restoring, SignedOut, NeedsSignup, SignedIn };
    Q_ENUM(Phase)

    // The Apple sign-in did not hand back a token.
    class SignInFailure : public Failure {
    public:
        SignInFailure() : Failure(QStringLiteral("Apple sign-in didn't finish. Try again.")) {}
    };

    // `tokens` defaults to the keyring item of this build. The stored token is
    // read by the first restore().
    explicit SessionStore(AppConfig config, std::shared_ptr<TokenStore> tokens = nullptr, QObject *parent = nullptr);
    ~SessionStore() override;

    APIClient *api() const { return m_api; }
    const AppConfig &config() const { return m_config; }
    Phase phase() const { return m_phase; }
    const std::optional<AuthUser> &user() const { return m_user; }
    AuthUser userOrEmpty() const { return m_user.value_or(AuthUser()); }
    bool hasUser() const { return m_user.has_value(); }
    bool isWorking() const { return m_working > 0; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    QString errorText() const { return m_errorMessage.value_or(QString()); }
    bool hasError() const { return m_errorMessage.has_value(); }
    bool googleAvailable() const { return m_config.googleClientID.has_value(); }

    // The browser sign-in the view actions use.
    WebAuthSession *webAuthSession() const { return m_web; }
    void setWebAuthSession(WebAuthSession *web);

    // GETs the first restore sends ahead (APIClient::sendAhead) as soon as it
    // has read a stored token, beside its own requests (the sign-up state
    // goes ahead too, beside the user): what the signed-in window asks for
    // first, so it shows with the window. A restore that ends anywhere but
    // signed in, any later change of phase away from signed in, and any
    // change of the token (a sign-in, a rotation), drop what was not taken.
    void setSentAheadOnRestore(QList<AheadRequest> requests) { m_restoreAhead = std::move(requests); }

    // Starts reading the stored token now, on the keyring's thread, so that
    // the first restore finds it read. A token read while nothing has
    // changed the session is taken at once, and what the restore sends
    // ahead goes out then, while the window is still being made.
    void readStoredTokenAhead();

    // Where Google sign-in goes (tests point it at the fake service).
    void setGoogleEndpoints(GoogleOAuth::Endpoints endpoints) { m_googleEndpoints = std::move(endpoints); }
    // The clock of the wait for the keyring (tests use a fake one).
    void setSleeper(Sleeper *sleeper) { m_sleeper = sleeper; }

    // Reads the stored token (the first time), then decides the phase. A
    // keyring that cannot be asked signs out with a text saying so; so does
    // one that has not answered after `keyringWait`, and should it answer
    // later, before the user has signed in, the restore goes on from its
    // answer, the sign-in screen busy meanwhile. Never fails.
    QCoro::Task<> restore();
    static constexpr std::chrono::milliseconds keyringWait{std::chrono::seconds(4)};
    // Reloads the user and the sign-up state and sets the phase; throws when
    // the user cannot be loaded. Replies that arrive once the token they were
    // asked with has gone (a local sign-out, a sign-in since) change nothing.
    QCoro::Task<> refresh();
    // Forgets the session on this machine: token, keyring item and user.
    Q_INVOKABLE void signOutLocally();
    // Sign-in through the service's Apple page; throws on failure. A sign-in
    // starts from no token: a stored session still being checked, or one
    // that a failed restore kept, stops counting as it begins.
    QCoro::Task<> signInWithApple(WebAuthSession *web);
    // Google sign-in (PKCE); throws on failure. Starts as the Apple one does.
    QCoro::Task<> signInWithGoogle(WebAuthSession *web);
    // Runs a sign-in action with the working flag and the error text. A
    // cancelled login leaves no text. Never fails.
    QCoro::Task<> perform(std::function<QCoro::Task<>()> action);
    // Signs out at the service, then locally whatever the outcome.
    QCoro::Task<> signOut();

    // View actions: start the operation and return. A restore started while
    // one is under way is that same restore.
    Q_INVOKABLE void startRestore();
    Q_INVOKABLE void startRefresh();
    Q_INVOKABLE void startAppleSignIn();
    Q_INVOKABLE void startGoogleSignIn();
    Q_INVOKABLE void startSignOut();
    // Ends a waiting browser sign-in as cancelled.
    Q_INVOKABLE void cancelSignIn();

signals:
    void phaseChanged();
    void userChanged();
    void isWorkingChanged();
    void errorMessageChanged();
    void webAuthSessionChanged();

private:
    void setPhase(Phase phase);
    void setUser(std::optional<AuthUser> user);
    void setErrorMessage(std::optional<QString> message);
    void changeWorking(int delta);
    // Signs out with the keyring's sentence unless `answered` is cancelled
    // within `keyringWait` (or the restore has decided meanwhile).
    QCoro::Task<> signOutIfKeyringSilent(CancelToken answered);
    // Reads the stored token into m_storedRead, once per run.
    QCoro::Task<> readStoredToken();
    void sendRestoreAhead();
    // The restore once the stored token is read: checks the token in hand
    // (if any) and decides the phase.
    QCoro::Task<> restoreFromToken();

    AppConfig m_config;
    APIClient *m_api;
    GoogleOAuth::Endpoints m_googleEndpoints = GoogleOAuth::Endpoints::google();
    Phase m_phase = Phase::Restoring;
    std::optional<AuthUser> m_user;
    int m_working = 0;
    std::optional<QString> m_errorMessage;
    QPointer<WebAuthSession> m_web;
    CancelToken m_signInCancel;
    bool m_storedTokenRead = false;
    // The one read of the stored token, and its outcome.
    struct StoredRead {
        bool started = false;
        bool done = false;
        quint64 epoch = 0; // the client's when the read began
        std::optional<QString> token;
        std::optional<QString> unavailable; // why the keyring could not be read
        bool taken = false; // the token was set, and the restore's requests sent ahead
        std::exception_ptr failure;
    };
    StoredRead m_storedRead;
    QList<QPointer<Waker>> m_storedReadWaiters;
    Sleeper *m_sleeper = nullptr;
    QList<AheadRequest> m_restoreAhead;
    bool m_restoring = false; // a startRestore() is under way
};

} // namespace talvo
