/*
 * Answers one GET route with a fixed settings document made of usage, channels and credentials.
 * The handler captures no state and builds the reply from literals on each request, so no other
 * call can change it.
 */
#include "areas.h"

namespace talvo::dev {

SettingsArea::SettingsArea(DevService &service) : QObject(&service)
{
    service.route("GET", "/api/v1/settings", [](const test::RecordedRequest &) {
        const QJsonObject usage{{"plan", "paid"},
                                {"allowance", QJsonObject{{"creditLimit", 5000}, {"creditsLeft", 3120}}},
                                {"packCredits", 250}};
        // The entries are summaries: logins have no password field and the card shows only its
        // last four digits.
        const QJsonObject credentials{
            {"logins", QJsonArray{QJsonObject{{"site", "airline.example"}, {"username", "robin"}},
                                  QJsonObject{{"site", "grocer.example"}, {"username", "robin.hale"}},
                                  QJsonObject{{"site", "library.example"}, {"username", "rhale"}}}},
            {"cards", QJsonArray{QJsonObject{{"brand", "visa"}, {"last4", "4242"}}}},
            {"addresses", QJsonArray{QJsonObject{{"label", "Home"}, {"city", "London"}}}}};
        return ok({{"usage", usage}, {"channels", QJsonObject{{"primary", "web"}}}, {"credentials", credentials}});
    });
}

} // namespace talvo::dev
