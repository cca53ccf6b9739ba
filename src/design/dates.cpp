#include "dates.h"

#include <QHash>
#include <QMutex>
#include <QRegularExpression>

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

// The locale's own best pattern for an abbreviated month and a day, from
// its date-time pattern data; empty when the data cannot be read.
QString bestMonthDayPattern(const QLocale &locale)
{
    UErrorCode status = U_ZERO_ERROR;
    char id[ULOC_FULLNAME_CAPACITY] = {};
    uloc_forLanguageTag(locale.bcp47Name().toLatin1().constData(), id, sizeof id, nullptr, &status);
    if (U_FAILURE(status))
        return {};
    UDateTimePatternGenerator *generator = udatpg_open(id, &status);
    if (U_FAILURE(status))
        return {};
    static const UChar skeleton[] = {u'M', u'M', u'M', u'd', 0};
    UChar pattern[128] = {};
    const int32_t length = udatpg_getBestPattern(generator, skeleton, -1, pattern, 128, &status);
    udatpg_close(generator);
    if (U_FAILURE(status) || length <= 0 || length >= 128)
        return {};
    return QString::fromUtf16(reinterpret_cast<const char16_t *>(pattern), length);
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
    QString format = qtFormat(bestMonthDayPattern(locale));
    if (!format.contains(u'd') || !format.contains(u'M'))
        format = QStringLiteral("MMM d");
    formats.insert(key, format);
    return format;
}

QString relativeDateLabel(const std::optional<QDateTime> &date, const DateContext &context)
{
    if (!date || !date->isValid())
        return {};
    const QDateTime local = date->toTimeZone(context.zone);
    const QDate day = local.date();
    const QDate today = context.now.toTimeZone(context.zone).date();
    if (day == today)
        return context.locale.toString(local.time(), QLocale::ShortFormat);
    if (day == today.addDays(-1))
        return QStringLiteral("Yesterday");
    return context.locale.toString(day, monthDayFormat(context.locale));
}

} // namespace talvo
