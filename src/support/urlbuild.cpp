/*
 * Encodes path segments and query strings, and reads queries back into items. Encoding is done on
 * each name and value before joining, and decoding after splitting, so separators inside a value
 * survive the round trip.
 */
#include "urlbuild.h"

namespace talvo::url {

QString pathSegment(const QString &s)
{
    // Dots are unreserved, so toPercentEncoding would leave these two names as they are.
    if (s == QLatin1String("."))
        return QStringLiteral("%2E");
    if (s == QLatin1String(".."))
        return QStringLiteral("%2E%2E");
    return QString::fromLatin1(QUrl::toPercentEncoding(s));
}

namespace {
QString encodeComponent(const QString &s)
{
    // Unreserved characters plus the ones a query may hold as they are; "+",
    // "&", "=", "#" and space are always encoded.
    return QString::fromLatin1(QUrl::toPercentEncoding(s, QByteArrayLiteral("/:@?!$'()*,;")));
}
} // namespace

QString encodeQuery(const Query &items)
{
    QStringList parts;
    parts.reserve(items.size());
    for (const auto &item : items) {
        QString part = encodeComponent(item.name);
        // A missing value gives "a", an empty one "a=".
        if (item.value)
            part += u'=' + encodeComponent(*item.value);
        parts.append(part);
    }
    return parts.join(u'&');
}

Query queryItems(const QUrl &url)
{
    Query result;
    if (!url.hasQuery())
        return result;
    // Still encoded when split: "a=1%262&b" gives "a" with "1&2", and "b" without a value.
    const QString query = url.query(QUrl::FullyEncoded);
    for (const auto &part : query.split(u'&', Qt::SkipEmptyParts)) {
        // The first "=" divides the part, so "a=b=c" has the value "b=c".
        const auto eq = part.indexOf(u'=');
        auto decode = [](const QString &v) { return QUrl::fromPercentEncoding(v.toLatin1()); };
        if (eq < 0)
            result.append({decode(part), std::nullopt});
        else
            result.append({decode(part.left(eq)), decode(part.mid(eq + 1))});
    }
    return result;
}

std::optional<std::optional<QString>> firstItem(const Query &items, const QString &name)
{
    for (const auto &item : items) {
        // Wrapped in the outer optional, so an item without a value still counts as found.
        if (item.name == name)
            return item.value;
    }
    return std::nullopt;
}

} // namespace talvo::url
