/*
 * Answers the one request behind the app's plugin page: the catalogue, the plugins already set up
 * and the Google connections. The reply is built anew for each request from fixed data, so its
 * times stay relative to now. The lists are joined by id: a server names its catalogue entry, and
 * an entry's logo address leads to the route in Pictures that draws it. With --hostile the
 * catalogue also gets logos that misbehave and a thousand more entries.
 */
#include "areas.h"

namespace talvo::dev {

PluginsArea::PluginsArea(DevService &service) : QObject(&service)
{
    // The handler holds the service by reference and reads its origin when a request comes, not
    // while the service is still being built.
    service.route("GET", "/api/v1/agent/customize", [&service](const test::RecordedRequest &) {
        const QString logos = service.origin().toString() + QStringLiteral("/dev/logos/");
        // The id serves as slug and as the logo's file name too, so it must be fit for a URL as it
        // stands. Without a logo the iconUrl key is left out, not sent empty, as for "weather".
        auto entry = [&logos](const char *id, const char *title, const char *summary, bool popular, bool logo) {
            QJsonObject e{{"id", QString::fromUtf8(id)},
                          {"slug", QString::fromUtf8(id)},
                          {"title", QString::fromUtf8(title)},
                          {"summary", QString::fromUtf8(summary)},
                          {"popular", popular}};
            if (logo)
                e.insert("iconUrl", logos + QString::fromUtf8(id) + QStringLiteral(".png"));
            return e;
        };
        QJsonArray catalog{
            entry("notion", "Notion", "Pages and databases from your workspace", true, true),
            entry("github", "GitHub", "Issues, pull requests and repositories", true, true),
            entry("slack", "Slack", "Messages and channels you are in", true, true),
            entry("todoist", "Todoist", "Tasks and projects", false, true),
            entry("spotify", "Spotify", "Playlists and what is playing", false, true),
            entry("weather", "Weather", "Forecasts for anywhere", false, false),
            entry("linear", "Linear", "Issues and cycles of your team", false, true),
            entry("home-assistant", "Home Assistant", "Lights, heating and sensors at home (MCP server)", false, false),
        };
        if (service.options().hostile) {
            // Logos that are no picture this app shows, or that arrive late.
            catalog.append(entry("hostile-svg", "Vector Logo", "An SVG served as a PNG", false, true));
            catalog.append(entry("hostile-giant", "Giant Logo", "A PNG whose header says 20000 x 20000", false, true));
            catalog.append(entry("hostile-gone", "Gone Logo", "An error page in place of the logo", false, true));
            catalog.append(entry("hostile-moved", "Moved Logo", "A logo behind a redirect", false, true));
            catalog.append(entry("hostile-slow", "Slow Logo", "A logo that takes three seconds", false, true));
            // A catalogue of a thousand.
            for (int i = 1; i <= 1000; ++i) {
                // id and title have to be named variables: entry() takes plain pointers into them
                // and copies the text before it returns.
                const QByteArray id = "many-" + QByteArray::number(i);
                const QByteArray title = "Plugin " + QByteArray::number(i).rightJustified(4, '0');
                // The titles are padded and the ids are not: 7 gives "many-7" and "Plugin 0007".
                // Every seventh entry is popular and every tenth has a logo, so a hundred logos
                // can be fetched.
                catalog.append(entry(id.constData(), title.constData(), "One of a thousand", i % 7 == 0, i % 10 == 0));
            }
        }
        // catalogEntryId has to match an id in the catalogue above. An entry without a server
        // here, such as "slack", is one the person has not set up.
        const QJsonArray servers{
            QJsonObject{{"catalogEntryId", "notion"}, {"connectedAt", isoAgo(30 * day)}},
            QJsonObject{{"catalogEntryId", "todoist"}, {"connectedAt", isoAgo(12 * day)}},
            QJsonObject{{"catalogEntryId", "github"}}, // set up, not connected yet
        };
        const QJsonArray google{
            QJsonObject{{"kind", "gmail"}, {"status", "connected"}},
            QJsonObject{{"kind", "calendar"}, {"status", "disconnected"}},
        };
        return ok({{"catalog", catalog}, {"servers", servers}, {"google", google}});
    });
}

} // namespace talvo::dev
