/*
 * Turns the service's JSON listing into entries and pages, and derives what the user reads from
 * them: icon, subtitle, shown name, order and search matches. LibraryPage::decode() passes its
 * list elements to LibraryEntry::decode(). The display methods lean on the free functions in
 * library, so the rules for stripping names and wording sizes live in one place. No mutable state
 * is kept here; sort() alone changes its argument.
 */
#include "libraryentry.h"

#include "json.h"
#include "text.h"

#include <QCoreApplication>
#include <algorithm>
#include <cmath>

namespace talvo {

LibraryEntry LibraryEntry::decode(const QJsonValue &value)
{
    const json::Reader r(value, "LibraryEntry");
    LibraryEntry e;
    e.name = r.string("name");
    e.path = r.string("path");
    e.kind = r.string("kind");
    e.size = r.optInt64("size");
    e.modifiedAt = r.optString("modifiedAt");
    e.modifiedBy = r.optString("modifiedBy");
    e.itemCount = r.optInt64("itemCount");
    return e;
}

QString LibraryEntry::icon() const
{
    if (isFolder())
        return QStringLiteral("folder");
    const QString lower = name.toLower();
    if (lower.endsWith(QLatin1String(".md")))
        return QStringLiteral("note");
    // Only the last piece counts, so "a.png/readme" has no extension and stays "file". A leading
    // dot does count here, unlike in displayName(): ".png" gives "photo".
    const QString last = lower.section(u'/', -1);
    const qsizetype dot = last.lastIndexOf(u'.');
    if (dot >= 0) {
        static const QStringList photos{"png", "jpg", "jpeg", "gif", "heic", "webp"};
        if (photos.contains(last.mid(dot + 1)))
            return QStringLiteral("photo");
    }
    return QStringLiteral("file");
}

QString LibraryEntry::subtitle(const DateContext &context) const
{
    if (isFolder()) {
        if (!itemCount)
            return QCoreApplication::translate("Library", "Folder");
        if (*itemCount == 1)
            return QCoreApplication::translate("Library", "1 item");
        return QCoreApplication::translate("Library", "%1 items").arg(QString::number(*itemCount));
    }
    QStringList parts;
    // Tests whether a size is known, not its value: a size of 0 still shows as "0 bytes".
    if (size)
        parts.append(library::formatFileSize(*size, context.locale));
    if (const auto date = parseServerDate(modifiedAt))
        parts.append(relativeDateLabel(date, context));
    if (modifiedBy == QLatin1String("agent"))
        parts.append(QCoreApplication::translate("Library", "by Talvo"));
    return parts.join(QStringLiteral(" \u00B7 "));
}

QString LibraryEntry::displayName() const
{
    QString shown = library::shownName(name);
    if (isFolder())
        return shown;
    const qsizetype dot = shown.lastIndexOf(u'.');
    // Covers both no dot (-1) and a leading dot (0): ".env" stays whole, while "a.tar.gz" becomes
    // "a.tar".
    if (dot <= 0)
        return shown;
    return shown.left(dot);
}

LibraryPage LibraryPage::decode(const QJsonValue &value)
{
    const json::Reader r(value, "LibraryPage");
    LibraryPage p;
    p.entries = r.list("entries", &LibraryEntry::decode);
    p.nextCursor = r.optString("nextCursor");
    p.indexing = r.optBoolean("indexing");
    return p;
}

namespace library {

namespace {
QString sortKey(const QString &name)
{
    // QString::toLower is the locale-independent default case mapping.
    return text::nfc(name.toLower());
}

// Code point order (UTF-16 order differs for characters above U+FFFF).
bool codePointLess(const QString &a, const QString &b)
{
    // In UTF-16, U+1F600 starts with the unit 0xD83D and would sort before U+FF01; compared as
    // code points it comes after.
    const auto ua = a.toUcs4();
    const auto ub = b.toUcs4();
    return std::lexicographical_compare(ua.cbegin(), ua.cend(), ub.cbegin(), ub.cend());
}
} // namespace

bool precedes(const LibraryEntry &a, const LibraryEntry &b)
{
    if (a.isFolder() != b.isFolder())
        return a.isFolder();
    return codePointLess(sortKey(a.name), sortKey(b.name));
}

void sort(QList<LibraryEntry> &entries)
{
    // Keys once per entry, not per comparison.
    QList<std::pair<QList<uint>, qsizetype>> keys;
    keys.reserve(entries.size());
    for (qsizetype i = 0; i < entries.size(); ++i)
        keys.append({sortKey(entries[i].name).toUcs4(), i});
    // Must give the same order as precedes(). Looking entries up by index works because the list
    // isn't touched until the sorted copy is complete. Ties such as "a.txt" and "A.txt" keep their
    // incoming order.
    std::stable_sort(keys.begin(), keys.end(), [&](const auto &x, const auto &y) {
        const bool fx = entries[x.second].isFolder();
        const bool fy = entries[y.second].isFolder();
        if (fx != fy)
            return fx;
        return std::lexicographical_compare(x.first.cbegin(), x.first.cend(), y.first.cbegin(), y.first.cend());
    });
    QList<LibraryEntry> sorted;
    sorted.reserve(entries.size());
    for (const auto &k : keys)
        sorted.append(entries[k.second]);
    entries = std::move(sorted);
}

QString formatFileSize(qint64 bytes, const QLocale &locale)
{
    if (bytes == 1 || bytes == -1)
        return QCoreApplication::translate("Library", "%1 byte").arg(locale.toString(bytes));
    if (bytes > -1000 && bytes < 1000)
        return QCoreApplication::translate("Library", "%1 bytes").arg(locale.toString(bytes));
    // Decimal units, one decimal at most ("2.4 MB", "830 kB", "2 MB").
    static const char *const units[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
    double value = double(bytes);
    int unit = -1;
    double rounded = value;
    // Rounding comes before the test so that 999,999 bytes, which rounds to 1000.0 kB, moves on
    // and prints "1 MB". 2,040,000 bytes goes through 2040 and 2.04 to 2.0 and prints "2 MB".
    // Stopping at unit 5 keeps the index inside the table.
    do {
        value /= 1000.0;
        ++unit;
        rounded = std::round(value * 10.0) / 10.0;
    } while (std::abs(rounded) >= 1000.0 && unit < 5);
    const bool whole = std::abs(rounded - std::round(rounded)) < 1e-9;
    return locale.toString(rounded, 'f', whole ? 0 : 1) + u' ' + QLatin1String(units[unit]);
}

QString shownName(const QString &name)
{
    const auto isBidiControl = [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069);
    };
    if (std::none_of(name.cbegin(), name.cend(), isBidiControl))
        return name;
    QString shown = name;
    shown.removeIf(isBidiControl);
    return shown;
}

QString folderTitle(const QString &folder)
{
    // Skipping empty parts makes "/a/b/" give "b", and leaves nothing at all for "" or "/".
    const QStringList pieces = folder.split(u'/', Qt::SkipEmptyParts);
    if (pieces.isEmpty())
        return QCoreApplication::translate("Library", "Library");
    return shownName(pieces.last());
}

std::optional<QString> copyFileName(const QString &entryName)
{
    // Controls are stripped before the checks, so ".." with a control between its dots is refused
    // too. A name ending in "/" leaves an empty piece and gives nullopt.
    QString last = shownName(entryName.section(u'/', -1));
    if (last.isEmpty() || last == QLatin1String(".") || last == QLatin1String("..") || last.contains(QChar(0)))
        return std::nullopt;
    return last;
}

bool matchesSearch(const QString &name, const QString &search)
{
    const QString needle = text::trimmedSpacesAndTabs(search);
    if (needle.isEmpty())
        return true;
    // Compares against the raw name, so a search for "pdf" finds files whose extension
    // displayName() hides.
    return name.contains(needle, Qt::CaseInsensitive);
}

} // namespace library
} // namespace talvo
