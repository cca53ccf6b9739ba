#include "dates.h"

#include <QRegularExpression>

namespace talvo {

namespace {

std::optional<QDateTime> parseWith(const QString &text, bool fraction)
{
    // ASCII digits only (no Unicode properties); upper-case T and Z only.
    static const QRegularExpression whole(QRegularExpression::anchoredPattern(QStringLiteral(
        "(\\d{4})-(\\d{2})-(\\d{2})T(\\d{2}):(\\d{2}):(\\d{2})(Z|[+-]\\d{2}:?\\d{2})")));
    static const QRegularExpression fractional(QRegularExpression::anchoredPattern(QStringLiteral(
        "(\\d{4})-(\\d{2})-(\\d{2})T(\\d{2}):(\\d{2}):(\\d{2})\\.(\\d{1,9})(Z|[+-]\\d{2}:?\\d{2})")));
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

QString monthDayFormat(const QLocale &locale)
{
    QString f = locale.dateFormat(QLocale::LongFormat);
    // Drop the weekday and the year with the separators next to them.
    static const QRegularExpression weekday(QStringLiteral("[,\\s]*d{3,4}[,.]?\\s*"));
    static const QRegularExpression year(QStringLiteral("[,\\s]*y{2,4}[\\x{5e74}\\x{b144}.]?\\s*"));
    f.remove(weekday);
    f.remove(year);
    f.replace(QLatin1String("MMMM"), QLatin1String("MMM"));
    f = f.trimmed();
    if (!f.contains(QLatin1Char('d')) || !f.contains(QLatin1Char('M')))
        return QStringLiteral("MMM d");
    return f;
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
