/*
 * Decodes the settings reply from the top down: each record reads its own members and hands nested
 * objects to the child record's decoder. No exception is caught on the way, so a failure at any
 * depth leaves the caller with no snapshot rather than a partial one.
 */
#include "settingsrecords.h"

#include "json.h"

namespace talvo {

using json::Reader;

SettingsSnapshot::Usage::Allowance SettingsSnapshot::Usage::Allowance::decode(const QJsonValue &value)
{
    const Reader r(value, "allowance");
    Allowance out;
    out.creditLimit = r.optInt64("creditLimit");
    out.creditsLeft = r.optInt64("creditsLeft");
    return out;
}

SettingsSnapshot::Usage SettingsSnapshot::Usage::decode(const QJsonValue &value)
{
    const Reader r(value, "usage");
    Usage out;
    out.plan = r.optString("plan");
    // Testing for the member first keeps a missing allowance distinct from an empty object, which
    // gives an allowance whose two fields are both absent.
    if (r.has("allowance"))
        out.allowance = Allowance::decode(r.raw().value(QLatin1String("allowance")));
    out.packCredits = r.optInt64("packCredits");
    return out;
}

SettingsSnapshot::Channels SettingsSnapshot::Channels::decode(const QJsonValue &value)
{
    const Reader r(value, "channels");
    Channels out;
    out.primary = r.optString("primary");
    return out;
}

SettingsSnapshot::Credentials SettingsSnapshot::Credentials::decode(const QJsonValue &value)
{
    const Reader r(value, "credentials");
    Credentials out;
    // Logins and cards are required once credentials are present: leaving either out also discards
    // usage and channels that decoded well.
    out.logins = r.list("logins", JSONValue::decode);
    out.cards = r.list("cards", JSONValue::decode);
    out.addresses = r.optList("addresses", JSONValue::decode);
    return out;
}

SettingsSnapshot SettingsSnapshot::decode(const QJsonValue &value)
{
    const Reader r(value, "settings");
    SettingsSnapshot out;
    if (r.has("usage"))
        out.usage = Usage::decode(r.raw().value(QLatin1String("usage")));
    if (r.has("channels"))
        out.channels = Channels::decode(r.raw().value(QLatin1String("channels")));
    if (r.has("credentials"))
        out.credentials = Credentials::decode(r.raw().value(QLatin1String("credentials")));
    return out;
}

} // namespace talvo
