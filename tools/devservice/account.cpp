/*
 * Serves the account side of a local development service: one-time-token and Google sign-in,
 * sign-out, the current user and the sign-up step. The constructor registers handlers that share
 * two flags, so the order of requests matters. Both sign-in routes end in signIn(), which sets
 * m_signedIn and re-arms m_signupPending; sign-out clears only the former. The first read of the
 * sign-up step clears m_signupPending, and user() reports onboarding as completed only while that
 * flag is down.
 */
#include "areas.h"

namespace talvo::dev {

AccountArea::AccountArea(DevService &service) : QObject(&service), m_service(service)
{
    // m_signedIn starts out true, so a client may never pass through signIn(); the sign-up state
    // therefore has to be set here as well.
    m_signupPending = service.options().needsSignup;

    // The browser page of the Apple sign-in: straight back to the app with a
    // one-time token.
    service.publicRoute("GET", "/mac/sign-in/apple", [](const test::RecordedRequest &) {
        // The link carries the same oneTimeToken() that the verify route compares against, so
        // posting the token back completes the round trip.
        const QByteArray target = "talvo://auth?token=" + DevService::oneTimeToken().toUtf8();
        // The page body repeats the target as a link, for a browser that does not follow the
        // redirect to the talvo: scheme.
        test::Reply reply = test::Reply::bytes("<!doctype html><title>Signing in</title>"
                                               "<p>Back to Talvo: <a href=\"" +
                                                   target + "\">continue</a></p>",
                                               "text/html; charset=utf-8");
        reply.status = 302;
        reply.header("Location", target);
        return reply;
    });

    service.publicRoute("POST", "/api/auth/one-time-token/verify", [this](const test::RecordedRequest &request) {
        if (!originAllowed(request))
            return failure(403, QStringLiteral("This request came from another site."),
                           QStringLiteral("invalid_origin"));
        const auto body = bodyObject(request);
        // A request without a usable body gets the same 401 as a wrong token; testing body first
        // keeps the dereference valid.
        if (!body || body->value("token").toString() != DevService::oneTimeToken())
            return failure(401, QStringLiteral("That sign-in link is not valid any more. Try again."),
                           QStringLiteral("invalid_token"));
        return signIn();
    });

    service.publicRoute("POST", "/api/auth/sign-in/social", [this](const test::RecordedRequest &request) {
        if (!originAllowed(request))
            return failure(403, QStringLiteral("This request came from another site."),
                           QStringLiteral("invalid_origin"));
        const auto body = bodyObject(request);
        const QJsonValue idToken = body ? body->value("idToken") : QJsonValue();
        if (!body || body->value("provider").toString() != QLatin1String("google") || !idToken.isObject() ||
            idToken.toObject().value("token").toString().isEmpty())
            return failure(400, QStringLiteral("Google sign-in needs an identity token."),
                           QStringLiteral("bad_request"));
        return signIn();
    });

    service.publicRoute("POST", "/api/auth/sign-out", [this](const test::RecordedRequest &request) {
        if (!originAllowed(request))
            return failure(403, QStringLiteral("This request came from another site."),
                           QStringLiteral("invalid_origin"));
        m_signedIn = false;
        return ok({{"success", true}});
    });

    service.route("GET", "/api/v1/auth/me", [this](const test::RecordedRequest &) { return ok(user()); });

    service.route("GET", "/api/v1/auth/signup", [this](const test::RecordedRequest &) {
        // Reading clears the flag: with needsSignup set, the first call after a sign-in answers
        // connect_channel and the next one complete.
        const bool pending = std::exchange(m_signupPending, false);
        return ok({{"step", pending ? QStringLiteral("connect_channel") : QStringLiteral("complete")},
                   {"legacyAppleRestore", false},
                   {"appsPending", false},
                   {"messagesPending", false},
                   {"messagesWaiting", false}});
    });
}

test::Reply AccountArea::signIn()
{
    m_signedIn = true;
    m_signupPending = m_service.options().needsSignup;
    return ok({{"status", true}}).header("set-auth-token", DevService::sessionToken());
}

// Sign-in calls must come from the service's own origin (the app sends it).
bool AccountArea::originAllowed(const test::RecordedRequest &request) const
{
    const QByteArray origin = request.header("origin");
    const QByteArray port = QByteArray::number(m_service.port());
    // Both loopback spellings are accepted, but the match is exact: another port, https or a
    // trailing slash is refused.
    return origin == "http://127.0.0.1:" + port || origin == "http://localhost:" + port;
}

QJsonObject AccountArea::user() const
{
    QJsonObject user{{"id", "user-dev-1"},
                     {"email", "robin.hale@example.com"},
                     {"name", "Robin Hale"},
                     {"username", "robin"},
                     {"image", m_service.origin().toString() + "/dev/avatar.png"},
                     {"timezone", "Europe/London"},
                     {"phoneNumber", "+44 7700 900123"},
                     {"phoneVerifiedAt", isoAgo(90 * day)},
                     {"onboardingIntroCompletedAt", isoAgo(90 * day)}};
    if (!m_signupPending)
        user.insert("onboardingCompletedAt", isoAgo(89 * day));
    return user;
}

} // namespace talvo::dev
