/*
 * Turns one reply of the service into the list of plugins on offer. load() sends the request,
 * passes the decoded reply through makeItems() and stores the outcome with setItems() and
 * setError(), which emit only when the value differs. A failed load touches the error alone, so a
 * list fetched earlier stays in place.
 */
#include "pluginsmodel.h"

#include "failure.h"

#include <QSet>

namespace talvo {

PluginsModel::PluginsModel(APIClient *api, QObject *parent) : QObject(parent), m_api(api) {}

PluginsModel::~PluginsModel() = default;

QCoro::Task<> PluginsModel::load(CancelToken cancel)
{
    // The model can be destroyed while the request is awaited. This guard lives in the coroutine's
    // own frame, so it can still be asked afterwards, before any member is touched.
    QPointer<PluginsModel> self(this);
    std::optional<Snapshot> snapshot;
    std::optional<QString> failure;
    try {
        if (!m_api)
            throw TransportError(QStringLiteral("The service cannot be reached."));
        QPointer<APIClient> api = m_api;
        snapshot = co_await api->sendDecoded<Snapshot>("GET", QString::fromLatin1(path), {}, std::nullopt, {}, cancel);
    } catch (const std::exception &e) {
        failure = describe(e);
    }
    if (!self)
        co_return;
    if (snapshot) {
        // The items go in before the error is cleared, so a listener to itemsChanged can still see
        // the previous error.
        setItems(makeItems(*snapshot));
        setError(std::nullopt);
    } else {
        setError(failure);
    }
}

QList<PluginItem> PluginsModel::makeItems(const Snapshot &snapshot)
{
    QSet<QString> connected;
    for (const auto &server : snapshot.servers) {
        if (server.connectedAt && server.catalogEntryId)
            connected.insert(*server.catalogEntryId);
    }

    QList<PluginItem> out;
    out.reserve(snapshot.google.size() + snapshot.catalog.size());
    for (const auto &google : snapshot.google)
        out.append(makeGoogleItem(google));
    for (const auto &entry : snapshot.catalog) {
        PluginItem item;
        item.id = entry.id;
        item.slug = entry.slug;
        item.title = entry.title;
        item.summary = entry.summary;
        if (entry.iconUrl && !entry.iconUrl->isEmpty()) {
            // An address that does not parse strictly costs the item its icon, not its place in
            // the list.
            const QUrl url(*entry.iconUrl, QUrl::StrictMode);
            if (url.isValid())
                item.iconURL = url;
        }
        item.isPopular = entry.popular.value_or(false);
        item.isConnected = connected.contains(entry.id);
        out.append(item);
    }
    return out;
}

PluginItem PluginsModel::makeGoogleItem(const Snapshot::Google &google)
{
    // Any kind but "gmail" takes the calendar's slug and texts, while the id keeps the kind as
    // sent.
    const bool gmail = google.kind == QLatin1String("gmail");
    PluginItem item;
    item.id = QStringLiteral("google-") + google.kind;
    item.slug = gmail ? QStringLiteral("gmail") : QStringLiteral("google-calendar");
    item.title = gmail ? QStringLiteral("Gmail") : QStringLiteral("Google Calendar");
    item.summary =
        gmail ? QStringLiteral("Your inbox, searched and sorted") : QStringLiteral("Events on all your calendars");
    item.bundledIcon = gmail ? QStringLiteral("Gmail") : QStringLiteral("GoogleCalendar");
    item.isPopular = true;
    item.isConnected = google.status == QLatin1String("connected");
    return item;
}

void PluginsModel::setItems(QList<PluginItem> items)
{
    // An absent list never equals a present one, so a first load that brings no plugins still
    // emits.
    if (m_items == items)
        return;
    m_items = std::move(items);
    emit itemsChanged();
}

void PluginsModel::setError(std::optional<QString> error)
{
    if (m_error == error)
        return;
    m_error = std::move(error);
    emit errorChanged();
}

} // namespace talvo
