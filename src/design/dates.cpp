#include "dates.h"

#include <QHash>
#include <QMutex>
#include <QRegularExpression>

#include <map>
#include <memory>
#include <unicode/udat.h>
#include <unicode/udatpg.h>
#include <unicode/uloc.h>

namespace talvo {

namespace {

std::optional<QDateTime> parseWith(const QString &text, bool fraction)
{
    // ASCII digits only (no Unicode properties); upper-case T and Z only.
    static const QRegularExpression whole(QRegularExpression::anchoredPattern(
        QStringLiteral("(\\d{4})-(\\d{2})-(\\d{2})T(\\d{2}):(\\d{2}):(\\d{2})(Z|[+-]\\d{2}:?\\d{2})")));
    static const QRegularExpression fractional(QRegularExpression::anchoredPattern(
        QStringLiteral("(\\d{4})-(\\d{2})-(\\d{2})T(\\d{2}):(\\d{2}):(\\d{2})\\.(\\d{1,9})(Z|[+-]\\d{2}:?\\d{2})")));
    const QRegularExpressionMatch m = (fraction ? fractional : whole).match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const int h = m.captured(4).toInt(), min = m.captured(5).toInt(), s = m.captured(6).toInt();
    int ms = 0;
    if (fraction)
        ms = m.captured(7).leftJustified(3, QLatin1Char('0')).left(3).toInt();
    if (!date.isValid() || h > 23 || min > 59 || s > 59)
        return std::nullopt;
    const QString zone = m.captured(fraction ? 8 : 7);
    int offset = 0;
    if (zone != QLatin1String("Z")) {
        const QString digits = QString(zone).remove(QLatin1Char(':'));
        const int oh = digits.mid(1, 2).toInt(), om = digits.mid(3, 2).toInt();
        if (oh > 23 || om > 59)
            return std::nullopt;
        offset = (oh * 3600 + om * 60) * (zone.startsWith(QLatin1Char('-')) ? -1 : 1);
    }
    const QDateTime dt(date, QTime(h, min, s, ms), Qt::OffsetFromUTC, offset);
    if (!dt.isValid())
        return std::nullopt;
    return dt.toUTC();
}

} // namespace

std::optional<QDateTime> parseServerDate(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    if (auto d = parseWith(text, false))
        return d;
    return parseWith(text, true);
}

std::optional<QDateTime> parseServerDate(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    return parseServerDate(*text);
}

DateContext DateContext::system()
{
    return {QDateTime::currentDateTime(), QTimeZone::systemTimeZone(), QLocale()};
}

namespace {

// Turns a pattern of the Unicode date field symbols into a QLocale format:
// quoted text stays quoted (both quote the same way), a stand-alone month
// ("L") becomes "M", day and month keep their width, and any other letter,
// which QLocale might read as a field, is quoted.
QString qtFormat(const QString &pattern)
{
    QString out;
    for (qsizetype i = 0; i < pattern.size();) {
        const QChar c = pattern.at(i);
        if (c == u'\'') {
            const qsizetype close = pattern.indexOf(u'\'', i + 1);
            const qsizetype end = close < 0 ? pattern.size() : close + 1;
            out += QStringView(pattern).mid(i, end - i);
            if (close < 0)
                out += u'\'';
            i = end;
            continue;
        }
        qsizetype run = 1;
        while (i + run < pattern.size() && pattern.at(i + run) == c)
            ++run;
        if (c == u'd')
            out += QString(std::min<qsizetype>(run, 2), u'd');
        else if (c == u'M' || c == u'L')
            out += QString(std::min<qsizetype>(run, 4), u'M');
        else if (c.unicode() < 128 && c.isLetter())
            out += u'\'' + QString(run, c) + u'\'';
        else
            out += QStringView(pattern).mid(i, run);
        i += run;
    }
    return out;
}

// The ICU locale id of a QLocale; empty when it cannot be formed.
QByteArray icuLocaleId(const QLocale &locale)
{
    UErrorCode status = U_ZERO_ERROR;
    char id[ULOC_FULLNAME_CAPACITY] = {};
    uloc_forLanguageTag(locale.bcp47Name().toLatin1().constData(), id, sizeof id, nullptr, &status);
    if (U_FAILURE(status))
        return {};
    return QByteArray(id);
}

// The locale's own best pattern for a skeleton of date field symbols, from
// its date-time pattern data; empty when the data cannot be read.
QString bestPattern(const QLocale &locale, const char16_t *skeleton)
{
    const QByteArray id = icuLocaleId(locale);
    if (id.isEmpty())
        return {};
    UErrorCode status = U_ZERO_ERROR;
    UDateTimePatternGenerator *generator = udatpg_open(id.constData(), &status);
    if (U_FAILURE(status))
        return {};
    UChar pattern[128] = {};
    const int32_t length =
        udatpg_getBestPattern(generator, reinterpret_cast<const UChar *>(skeleton), -1, pattern, 128, &status);
    udatpg_close(generator);
    if (U_FAILURE(status) || length <= 0 || length >= 128)
        return {};
    return QString::fromUtf16(reinterpret_cast<const char16_t *>(pattern), length);
}

struct CloseFormat {
    void operator()(UDateFormat *format) const { udat_close(format); }
};
using TimeFormatter = std::unique_ptr<UDateFormat, CloseFormat>;

// A formatter of the locale's short time, in UTC (it is given times of day);
// null when ICU cannot make one.
TimeFormatter openTimeFormatter(const QLocale &locale)
{
    // The C locale writes the time of day as POSIX does; any other locale
    // takes the hour in the cycle it prefers (with its day period where it
    // counts 12 hours) and two-digit minutes.
    QString pattern = locale.language() == QLocale::C ? QString() : bestPattern(locale, u"jmm");
    if (!pattern.contains(u'm'))
        pattern = QStringLiteral("HH:mm");
    const QByteArray id = locale.language() == QLocale::C ? QByteArray("en_US_POSIX") : icuLocaleId(locale);
    UErrorCode status = U_ZERO_ERROR;
    TimeFormatter format(udat_open(UDAT_PATTERN, UDAT_PATTERN, id.constData(), u"UTC", -1,
                                   reinterpret_cast<const UChar *>(pattern.utf16()), int32_t(pattern.size()), &status));
    if (U_FAILURE(status))
        return nullptr;
    return format;
}

} // namespace

QString monthDayFormat(const QLocale &locale)
{
    static QMutex mutex;
    static QHash<QString, QString> formats;
    const QString key = locale.bcp47Name();
    QMutexLocker lock(&mutex);
    if (auto it = formats.constFind(key); it != formats.constEnd())
        return *it;
    QString format = qtFormat(bestPattern(locale, u"MMMd"));
    if (!format.contains(u'd') || !format.contains(u'M'))
        format = QStringLiteral("MMM d");
    formats.insert(key, format);
    return format;
}

QString shortTimeText(QTime time, const QLocale &locale)
{
    if (!time.isValid())
        return {};
    static QMutex mutex;
    static std::map<QString, TimeFormatter> formatters;
    const QString key = locale.language() == QLocale::C ? QStringLiteral("C") : locale.bcp47Name();
    QMutexLocker lock(&mutex);
    auto it = formatters.find(key);
    if (it == formatters.end())
        it = formatters.emplace(key, openTimeFormatter(locale)).first;
    if (it->second) {
        UErrorCode status = U_ZERO_ERROR;
        UChar text[128] = {};
        const int32_t length =
            udat_format(it->second.get(), UDate(time.msecsSinceStartOfDay()), text, 128, nullptr, &status);
        if (U_SUCCESS(status) && length > 0 && length < 128)
            return QString::fromUtf16(reinterpret_cast<const char16_t *>(text), length);
    }
    return locale.toString(time, QStringLiteral("HH:mm"));
}

QString relativeDateLabel(const std::optional<QDateTime> &date, const DateContext &context)
{
    if (!date || !date->isValid())
        return {};
    const QDateTime local = date->toTimeZone(context.zone);
    const QDate day = local.date();
    const QDate today = context.now.toTimeZone(context.zone).date();
    if (day == today)
        return shortTimeText(local.time(), context.locale);
    if (day == today.addDays(-1))
        return QStringLiteral("Yesterday");
    return context.locale.toString(day, monthDayFormat(context.locale));
}

} // namespace talvo
