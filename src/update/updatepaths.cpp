#include "updatepaths.h"

#include <QStringList>
#include <optional>

namespace talvo::update {

namespace {

// The components of `path` without empty and "." ones; nullopt when one is
// "..".
std::optional<QStringList> components(const QString &path)
{
    QStringList out;
    for (const QString &part : path.split(u'/', Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String(".."))
            return std::nullopt;
        out.append(part);
    }
    return out;
}

} // namespace

EntryPath entryPath(const QString &path, const QString &topFolder)
{
    if (path.isEmpty() || path.startsWith(u'/'))
        return {};
    const auto parts = components(path);
    if (!parts || parts->isEmpty() || parts->constFirst() != topFolder)
        return {};
    return {true, parts->mid(1).join(u'/')};
}

bool linkStaysInside(const QString &inside, const QString &target)
{
    if (target.isEmpty() || target.startsWith(u'/'))
        return false;
    // Depth below the top folder of the folder that holds the link.
    qsizetype depth = inside.split(u'/', Qt::SkipEmptyParts).size() - 1;
    if (depth < 0)
        return false; // the top folder itself is never a link
    for (const QString &part : target.split(u'/', Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        depth += part == QLatin1String("..") ? -1 : 1;
        if (depth < 0)
            return false;
    }
    return true;
}

} // namespace talvo::update
