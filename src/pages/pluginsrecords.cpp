/*
 * Turns the service's JSON reply into plain value records, the root decoder passing each of its
 * three arrays to the decoder of that array's element type.
 */
#include "pluginsrecords.h"

#include "json.h"

namespace talvo {

PluginsSnapshot::Entry PluginsSnapshot::Entry::decode(const QJsonValue &value)
{
    const json::Reader r(value, "catalog entry");
    // The opt reads fill std::optional members, so a missing icon or popular flag stays distinct
    // from an empty string or false; the other four fields have no such absent state.
    Entry e;
    e.id = r.string("id");
    e.slug = r.string("slug");
    e.title = r.string("title");
    e.summary = r.string("summary");
    e.iconUrl = r.optString("iconUrl");
    e.popular = r.optBoolean("popular");
    return e;
}

PluginsSnapshot::Server PluginsSnapshot::Server::decode(const QJsonValue &value)
{
    const json::Reader r(value, "server");
    Server s;
    s.catalogEntryId = r.optString("catalogEntryId");
    s.connectedAt = r.optString("connectedAt");
    return s;
}

PluginsSnapshot::Google PluginsSnapshot::Google::decode(const QJsonValue &value)
{
    const json::Reader r(value, "Google service");
    Google g;
    g.kind = r.string("kind");
    g.status = r.string("status");
    return g;
}

PluginsSnapshot PluginsSnapshot::decode(const QJsonValue &value)
{
    const json::Reader r(value, "plugins catalogue");
    PluginsSnapshot s;
    // Each list takes the element's decoder as a function pointer.
    s.catalog = r.list("catalog", &Entry::decode);
    s.servers = r.list("servers", &Server::decode);
    s.google = r.list("google", &Google::decode);
    return s;
}

} // namespace talvo
