#include "sessionstore.h"

#include "sleeper.h"
#include "talvo_build.h"
#include "urlbuild.h"
#include "webauthsession.h"

#include <QCoreApplication>
#include <exception>
#include <utility>

namespace talvo {

namespace {

const QString appleCallbackScheme = QStringLiteral("talvo");

AheadRequest signupRequest()
{
    // Read once: an unreadable state is decided from the user record.
    return {QStringLiteral("/api/v1/auth/signup"), {}, {}, false};
}

Failure noBrowserSignIn()
{
    return Failure(QStringLiteral("Sign-in is not available in this window."));
}

} // namespace

SessionStore::SessionStore(AppConfig config, std::shared_ptr<TokenStore> tokens, QObject *parent)
    : QObject(parent),
      m_config(std::move(config))
{
    if (!tokens)
        tokens = std::make_shared<KeychainTokenStore>(QStringLiteral(TALVO_KEYCHAIN_SERVICE));
    m_api = new APIClient(m_config.apiOrigin, std::move(tokens), this);
    // Writes reach the keyring as they are made; one that a slow keyring has
    // not taken yet gets a last chance before the process ends.
    if (auto *app = QCoreApplication::instance()) {
        connect(app, &QCoreApplication::aboutToQuit, this, [this] {
            if (dynamic_cast<KeychainTokenStore *>(&m_api->tokens()))
                KeychainTokenStore::flush();
        });
    }
}

SessionStore::~SessionStore() = default;

void SessionStore::setWebAuthSession(WebAuthSession *web)
{
    if (m_web == web)
        return;
    m_web = web;
    emit webAuthSessionChanged();
}

void SessionStore::setPhase(Phase phase)
{
    // Only the signed-in window takes what was sent ahead.
    if (phase != Phase::SignedIn)
        m_api->dropSentAhead();
    if (m_phase == phase)
        return;
    m_phase = phase;
    emit phaseChanged();
}

void SessionStore::setUser(std::optional<AuthUser> user)
{
    if (m_user == user)
        return;
    m_user = std::move(user);
    emit userChanged();
}

void SessionStore::setErrorMessage(std::optional<QString> message)
{
    if (m_errorMessage == message)
        return;
    m_errorMessage = std::move(message);
    emit errorMessageChanged();
}

void SessionStore::changeWorking(int delta)
{
    const bool before = isWorking();
    m_working = std::max(0, m_working + delta);
    if (isWorking() != before)
        emit isWorkingChanged();
}

QCoro::Task<> SessionStore::signOutIfKeyringSilent(CancelToken answered)
{
    QPointer<SessionStore> self(this);
    Sleeper *sleeper = m_sleeper ? m_sleeper : Sleeper::system();
    const bool silent = co_await sleeper->sleep(keyringWait, answered);
    if (!self || !silent || answered.isCancelled() || m_phase != Phase::Restoring)
        co_return;
    setPhase(Phase::SignedOut);
    setErrorMessage(KeyringUnavailable().description());
}

void SessionStore::readStoredTokenAhead()
{
    if (!m_storedRead.started && !m_storedTokenRead)
        readStoredToken();
}

QCoro::Task<> SessionStore::readStoredToken()
{
    QPointer<SessionStore> self(this);
    m_storedRead.started = true;
    m_storedRead.epoch = m_api->epoch();
    std::optional<QString> stored;
    std::optional<QString> unavailable;
    std::exception_ptr failure;
    try {
        stored = co_await m_api->tokens().read();
    } catch (const KeyringUnavailable &error) {
        unavailable = error.description();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    m_storedRead.done = true;
    m_storedRead.failure = failure;
    m_storedRead.token = stored;
    m_storedRead.unavailable = unavailable;
    // Taken now only while the restore has not decided and nobody has set
    // a token since the read began; otherwise the restore weighs it.
    if (stored && m_phase == Phase::Restoring && !m_api->hasToken() && m_api->epoch() == m_storedRead.epoch) {
        m_api->setToken(stored);
        m_storedRead.taken = true;
        sendRestoreAhead();
    }
    for (const QPointer<Waker> &waiter : std::exchange(m_storedReadWaiters, {})) {
        if (waiter)
            waiter->wake();
    }
}

void SessionStore::sendRestoreAhead()
{
    // The stored session: its sign-up state, and what its window wants
    // first, go out beside the user's request. The refresh takes the
    // sign-up state's reply once the user's has come.
    m_api->sendAhead(signupRequest());
    for (const AheadRequest &request : std::as_const(m_restoreAhead))
        m_api->sendAhead(request);
}

QCoro::Task<> SessionStore::restore()
{
    QPointer<SessionStore> self(this);
    if (!m_storedTokenRead) {
        // The first restore of the run reads the keyring (or takes the read
        // begun ahead), on the event loop: the window shows the restoring
        // state meanwhile, for a few seconds at most (a keyring that does
        // not answer would hold it for the 25 s of the D-Bus time-out).
        CancelToken answered;
        signOutIfKeyringSilent(answered);
        readStoredTokenAhead();
        Waker read;
        while (!m_storedRead.done) {
            m_storedReadWaiters.append(&read);
            co_await read.wait();
            if (!self)
                co_return;
        }
        answered.cancel();
        if (m_storedRead.failure)
            std::rethrow_exception(m_storedRead.failure);
        const quint64 readEpoch = m_storedRead.epoch;
        const std::optional<QString> stored = m_storedRead.token;
        const std::optional<QString> unavailable = m_storedRead.unavailable;
        m_storedTokenRead = true;
        const bool late = m_phase != Phase::Restoring;
        if (unavailable) {
            // Signed out on every start until the keyring answers: say why
            // (unless it was said already, or the user has gone on since).
            if (!late) {
                setPhase(Phase::SignedOut);
                setErrorMessage(unavailable);
            }
            co_return;
        }
        // A token taken as it was read has its requests on their way.
        if (!m_storedRead.taken) {
            if (late) {
                // Signed out with the keyring's sentence while it was silent:
                // its answer counts only when the user has done nothing since.
                if (m_phase != Phase::SignedOut || isWorking() || m_api->hasToken() || m_api->epoch() != readEpoch ||
                    m_errorMessage != KeyringUnavailable().description())
                    co_return;
                setErrorMessage(std::nullopt);
            }
            if (stored && !m_api->hasToken() && m_api->epoch() == readEpoch) {
                m_api->setToken(stored);
                sendRestoreAhead();
                if (late) {
                    // The sign-in screen shows: it is busy while the stored
                    // session is checked, so that no sign-in races it.
                    changeWorking(+1);
                    co_await restoreFromToken();
                    if (self)
                        changeWorking(-1);
                    co_return;
                }
            }
        }
    }
    co_await restoreFromToken();
}

QCoro::Task<> SessionStore::restoreFromToken()
{
    QPointer<SessionStore> self(this);
    if (!m_api->hasToken()) {
        setPhase(Phase::SignedOut);
        co_return;
    }
    // A failure that comes back once the token it was asked with has gone
    // (a local sign-out, a sign-in since) belongs to a session that is over:
    // it neither signs out nor leaves a text.
    const quint64 epoch = m_api->epoch();
    bool unauthorized = false;
    std::optional<QString> failure;
    try {
        co_await refresh();
    } catch (const APIError &error) {
        if (error.status() == 401)
            unauthorized = true;
        else
            failure = error.description();
    } catch (const std::exception &error) {
        failure = describe(error);
    } catch (...) {
        failure = APIError::fallbackMessage();
    }
    if (!self || self->m_api->epoch() != epoch)
        co_return;
    if (unauthorized) {
        // The stored token is no longer valid: the sign-in screen, no text.
        signOutLocally();
    } else if (failure) {
        if (m_user) {
            setPhase(Phase::SignedIn);
        } else {
            setPhase(Phase::SignedOut);
            setErrorMessage(failure);
        }
    }
}

QCoro::Task<> SessionStore::refresh()
{
    QPointer<SessionStore> self(this);
    // Replies count only while the token they were asked with (or one that
    // they rotated in) is in hand: the client's epoch moves with every other
    // change of the token. So a signed-out user never turns signed in again,
    // and a stored session still being checked when someone signs in never
    // becomes theirs.
    const quint64 epoch = m_api->epoch();
    const AuthUser user = co_await m_api->sendDecoded<AuthUser>("GET", QStringLiteral("/api/v1/auth/me"));
    if (!self || self->m_api->epoch() != epoch)
        co_return;
    setUser(user);

    std::optional<SignupState> signup;
    try {
        const AheadRequest request = signupRequest();
        signup = co_await m_api->sendDecoded<SignupState>("GET", request.path, request.query, std::nullopt,
                                                          request.headers);
    } catch (...) {
        // Unreadable sign-up state: the user record decides below.
    }
    if (!self || self->m_api->epoch() != epoch)
        co_return;
    const bool complete = signup ? signup->isComplete() : user.onboardingCompletedAt.has_value();
    setPhase(complete ? Phase::SignedIn : Phase::NeedsSignup);
}

void SessionStore::signOutLocally()
{
    m_api->forgetToken();
    setUser(std::nullopt);
    setPhase(Phase::SignedOut);
}

QCoro::Task<> SessionStore::signInWithApple(WebAuthSession *web)
{
    QPointer<SessionStore> self(this);
    const auto page = m_api->url(QStringLiteral("/mac/sign-in/apple"));
    if (!page)
        throw Failure(QStringLiteral("The sign-in page address could not be formed."));
    if (!web)
        throw noBrowserSignIn();

    m_api->startSignIn();
    const QUrl callback = co_await web->start(*page, appleCallbackScheme, true);
    if (!self)
        co_return;
    const Query items = url::queryItems(callback);
    // (No if-with-initialiser in coroutines: GCC 12 destroys its variable twice.)
    const auto error = url::firstItem(items, QStringLiteral("error"));
    if (error && *error && **error == QLatin1String("cancelled"))
        co_return;
    const auto token = url::firstItem(items, QStringLiteral("token"));
    if (!token || !*token || (*token)->isEmpty())
        throw SignInFailure();

    const QJsonObject body = OneTimeTokenBody{**token}.encode();
    co_await m_api->send("POST", QStringLiteral("/api/auth/one-time-token/verify"), {}, body);
    if (!self)
        co_return;
    co_await refresh();
}

QCoro::Task<> SessionStore::signInWithGoogle(WebAuthSession *web)
{
    QPointer<SessionStore> self(this);
    if (!m_config.googleClientID)
        throw GoogleOAuth::Failure(GoogleOAuth::Failure::NotConfigured);
    if (!web)
        throw noBrowserSignIn();

    m_signInCancel = CancelToken();
    m_api->startSignIn();
    const GoogleOAuth oauth(*m_config.googleClientID, m_googleEndpoints);
    const GoogleSignIn result = co_await oauth.signIn(web, m_signInCancel);
    if (!self)
        co_return;

    IDTokenPayload payload;
    payload.token = result.idToken;
    payload.nonce = result.nonce;
    payload.accessToken = result.accessToken;
    const QJsonObject body = SocialSignInBody{QStringLiteral("google"), payload}.encode();
    co_await m_api->send("POST", QStringLiteral("/api/auth/sign-in/social"), {}, body);
    if (!self)
        co_return;
    co_await refresh();
}

QCoro::Task<> SessionStore::perform(std::function<QCoro::Task<>()> action)
{
    QPointer<SessionStore> self(this);
    changeWorking(+1);
    setErrorMessage(std::nullopt);
    std::optional<QString> failure;
    try {
        co_await action();
    } catch (const LoginCancelled &) {
        // The user closed the sign-in, or it timed out: no text.
    } catch (const std::exception &error) {
        failure = describe(error);
    } catch (...) {
        failure = APIError::fallbackMessage();
    }
    if (!self)
        co_return;
    if (failure)
        setErrorMessage(failure);
    changeWorking(-1);
}

QCoro::Task<> SessionStore::signOut()
{
    QPointer<SessionStore> self(this);
    try {
        co_await m_api->send("POST", QStringLiteral("/api/auth/sign-out"), {}, EmptyBody{}.encode());
    } catch (...) {
        // Signed out here whatever the service says.
    }
    if (!self)
        co_return;
    signOutLocally();
}

void SessionStore::startRestore()
{
    if (m_restoring)
        return;
    m_restoring = true;
    [](QPointer<SessionStore> self) -> QCoro::Task<> {
        try {
            co_await self->restore();
        } catch (...) {
            // As when restore() runs on its own: a failure it does not turn
            // into a phase changes nothing here.
        }
        if (self)
            self->m_restoring = false;
    }(this);
}

void SessionStore::startRefresh()
{
    [](QPointer<SessionStore> self) -> QCoro::Task<> {
        try {
            co_await self->refresh();
        } catch (...) {
            // A background refresh: its failure changes nothing.
        }
    }(this);
}

void SessionStore::startAppleSignIn()
{
    perform([this, web = m_web] { return signInWithApple(web); });
}

void SessionStore::startGoogleSignIn()
{
    perform([this, web = m_web] { return signInWithGoogle(web); });
}

void SessionStore::startSignOut()
{
    signOut();
}

void SessionStore::cancelSignIn()
{
    m_signInCancel.cancel();
    if (m_web)
        m_web->cancel();
}

} // namespace talvo
