#pragma once

#include <QJsonValue>
#include <QList>
#include <QString>
#include <QUrl>
#include <optional>

namespace talvo {

// The reply of GET /api/v1/agent/customize: the service's plugin catalogue,
// the servers of the user's setup and the Google services. Decoded strictly;
// unknown keys are ignored.
struct PluginsSnapshot {
    // One catalogue plugin.
    struct Entry {
        QString id;
        QString slug;
        QString title;
        QString summary;
        std::optional<QString> iconUrl;
        std::optional<bool> popular;
        static Entry decode(const QJsonValue &value);
        bool operator==(const Entry &) const = default;
    };
    // One server of the user's setup; it connects the catalogue entry it
    // names once it has a connection time.
    struct Server {
        std::optional<QString> catalogEntryId;
        std::optional<QString> connectedAt;
        static Server decode(const QJsonValue &value);
        bool operator==(const Server &) const = default;
    };
    // One Google service ("gmail" or another kind).
    struct Google {
        QString kind;
        QString status;
        static Google decode(const QJsonValue &value);
        bool operator==(const Google &) const = default;
    };

    QList<Entry> catalog;
    QList<Server> servers;
    QList<Google> google;

    // Throws DecodeError when the value does not have the snapshot's shape.
    static PluginsSnapshot decode(const QJsonValue &value);
    bool operator==(const PluginsSnapshot &) const = default;
};

// One plugin as the plugins page shows it.
struct PluginItem {
    QString id;
    QString slug;
    QString title;
    QString summary;
    std::optional<QUrl> iconURL;
    std::optional<QString> bundledIcon; // "Gmail" or "GoogleCalendar"
    bool isPopular = false;
    bool isConnected = false;
    bool operator==(const PluginItem &) const = default;
};

} // namespace talvo
