#pragma once

#include <QList>
#include <QString>
#include <QUrl>
#include <optional>

namespace talvo {

// One query item: a name and an optional value ("name" alone when absent).
struct QueryItem {
    QString name;
    std::optional<QString> value;
    bool operator==(const QueryItem &) const = default;
};
using Query = QList<QueryItem>;

namespace url {

// `s` as one percent-encoded path segment: everything but letters, digits and
// "-._~" is encoded ("/" as "%2F"), and "." or ".." become "%2E" / "%2E%2E",
// so the segment can never walk to another path.
QString pathSegment(const QString &s);

// The encoded query string (without "?"), items in order; "+" goes out as
// "%2B" and a space as "%20".
QString encodeQuery(const Query &items);

// The items of a URL's query, decoded, in order (empty for no query).
Query queryItems(const QUrl &url);
// The value of the first item named `name`; nullopt when there is none,
// an empty optional value when the item has no value.
std::optional<std::optional<QString>> firstItem(const Query &items, const QString &name);

} // namespace url
} // namespace talvo
