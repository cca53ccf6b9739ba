/*
 * Converts account and sign-in records between C++ structs and JSON objects. Replies are read
 * through a json::Reader labelled with the record's name, and request bodies are built from the
 * inside out, with outer encode() calls nesting the results of inner ones. AuthUser goes both
 * ways, so its two methods have to agree on their keys.
 */
#include "accountrecords.h"

#include "json.h"

namespace talvo {

AuthUser AuthUser::decode(const QJsonValue &value)
{
    const json::Reader r(value, "AuthUser");
    AuthUser u;
    u.id = r.string("id");
    u.email = r.optString("email");
    u.name = r.optString("name");
    u.username = r.optString("username");
    u.image = r.optString("image");
    u.timezone = r.optString("timezone");
    u.usernameChangeAvailableAt = r.optString("usernameChangeAvailableAt");
    u.phoneNumber = r.optString("phoneNumber");
    u.phoneVerifiedAt = r.optString("phoneVerifiedAt");
    u.onboardingCompletedAt = r.optString("onboardingCompletedAt");
    u.onboardingIntroCompletedAt = r.optString("onboardingIntroCompletedAt");
    return u;
}

// Uses the same keys as decode(). A key changed in one and not the other would lose that field on
// a round trip.
QJsonObject AuthUser::encode() const
{
    QJsonObject o{{QStringLiteral("id"), id}};
    json::putOptional(o, "email", email);
    json::putOptional(o, "name", name);
    json::putOptional(o, "username", username);
    json::putOptional(o, "image", image);
    json::putOptional(o, "timezone", timezone);
    json::putOptional(o, "usernameChangeAvailableAt", usernameChangeAvailableAt);
    json::putOptional(o, "phoneNumber", phoneNumber);
    json::putOptional(o, "phoneVerifiedAt", phoneVerifiedAt);
    json::putOptional(o, "onboardingCompletedAt", onboardingCompletedAt);
    json::putOptional(o, "onboardingIntroCompletedAt", onboardingIntroCompletedAt);
    return o;
}

QString AuthUser::displayName() const
{
    // The order is the preference: name, then username, then email. An empty string is passed over
    // like a missing value, so an empty name with username "ana" gives "ana". With none of them
    // set the result is an empty string, and the id is not used in its place.
    for (const auto *candidate : {&name, &username, &email}) {
        if (*candidate && !(*candidate)->isEmpty())
            return **candidate;
    }
    return {};
}

SignupState SignupState::decode(const QJsonValue &value)
{
    const json::Reader r(value, "SignupState");
    SignupState s;
    s.step = r.string("step");
    // Read with boolean(), unlike the three flags below, which go through optBoolean().
    s.legacyAppleRestore = r.boolean("legacyAppleRestore");
    s.appsPending = r.optBoolean("appsPending");
    s.messagesPending = r.optBoolean("messagesPending");
    s.messagesWaiting = r.optBoolean("messagesWaiting");
    return s;
}

QJsonObject IDTokenPayload::Name::encode() const
{
    QJsonObject o;
    json::putOptional(o, "firstName", firstName);
    json::putOptional(o, "lastName", lastName);
    return o;
}

QJsonObject IDTokenPayload::User::encode() const
{
    QJsonObject o;
    // Without a name the key is left out. A name that is present is inserted as an object even if
    // both of its parts are unset.
    if (name)
        o.insert(QStringLiteral("name"), name->encode());
    json::putOptional(o, "email", email);
    return o;
}

QJsonObject IDTokenPayload::encode() const
{
    QJsonObject o{{QStringLiteral("token"), token}};
    json::putOptional(o, "nonce", nonce);
    json::putOptional(o, "accessToken", accessToken);
    if (user)
        o.insert(QStringLiteral("user"), user->encode());
    return o;
}

QJsonObject SocialSignInBody::encode() const
{
    // The token payload goes in as a nested object under "idToken", not as a bare string.
    return QJsonObject{{QStringLiteral("provider"), provider}, {QStringLiteral("idToken"), idToken.encode()}};
}

QJsonObject OneTimeTokenBody::encode() const
{
    return QJsonObject{{QStringLiteral("token"), token}};
}

} // namespace talvo
