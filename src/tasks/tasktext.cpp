/*
 * Works out the texts, modes and icon names that the views draw for tasks and their asks. The free
 * functions take typed values and keep no state; the TaskText methods unpack loose QML values,
 * call them and turn enums and records back into strings and maps. The one shared state is the
 * pinned clock, zone and locale, which TaskClock reads on behalf of relativeDay.
 */
#include "tasktext.h"

#include "dates.h"

#include <QRegularExpression>
#include <QStringList>

namespace talvo {

QString taskStatusWord(const QString &status)
{
    if (status == QLatin1String("working"))
        return QStringLiteral("Working");
    if (status == QLatin1String("needs_you"))
        return QStringLiteral("Needs you");
    if (status == QLatin1String("done"))
        return QStringLiteral("Done");
    if (status == QLatin1String("failed"))
        return QStringLiteral("Failed");
    if (status == QLatin1String("stopped"))
        return QStringLiteral("Stopped");
    // A status without a word of its own is made readable instead of being dropped:
    // "waiting_FOR_reply" becomes "Waiting For Reply". An empty status stays empty.
    QString spaced = status;
    spaced.replace(u'_', u' ');
    QString out;
    out.reserve(spaced.size());
    bool startOfWord = true;
    for (const QChar c : spaced) {
        if (c.isSpace()) {
            out.append(c);
            startOfWord = true;
        } else {
            out.append(startOfWord ? c.toUpper() : c.toLower());
            startOfWord = false;
        }
    }
    return out;
}

QString displayedTaskStatus(const QString &status, bool hasOpenAsk)
{
    // Only "needs_you" is replaced; a "failed" task with an open ask still shows as failed. The
    // result is a status value, not a word, so it can go on to taskStatusWord or statusIcon.
    if (hasOpenAsk && status == QLatin1String("needs_you"))
        return QStringLiteral("working");
    return status;
}

QString relativeDayLabel(const std::optional<QDateTime> &date, const QDateTime &now, const QTimeZone &zone,
                         const QLocale &locale)
{
    if (!date || !date->isValid())
        return QString();
    // Both moments move into the same zone before their dates are taken, because the label counts
    // calendar days, not spans of 24 hours: 23:50 seen at 00:10 is "Yesterday" after twenty
    // minutes.
    const QDateTime local = date->toTimeZone(zone);
    const QDate day = local.date();
    const QDate today = now.toTimeZone(zone).date();
    const qint64 days = day.daysTo(today);
    // Zero is today and a negative count is a later day; both show the time.
    if (days <= 0)
        return shortTimeText(local.time(), locale);
    if (days == 1)
        return QStringLiteral("Yesterday");
    // Six is the last day back whose weekday name is unambiguous; seven days back would carry
    // today's name.
    if (days <= 6)
        return locale.dayName(day.dayOfWeek(), QLocale::ShortFormat);
    return locale.toString(day, monthDayFormat(locale));
}

AskAnswersMode askAnswersMode(const QString &status, const QString &kind, std::optional<bool> approved)
{
    // The order of the tests matters: an open ask shows its buttons even if `approved` already has
    // a value.
    if (status == QLatin1String("open"))
        return AskAnswersMode::Buttons;
    // Without a verdict, an ask that is not an approval has no outcome to show. An approval goes
    // on, and ends as Cancelled if it closed without an answer.
    if (kind != QLatin1String("approval") && !approved)
        return AskAnswersMode::Nothing;
    if (status == QLatin1String("answered") && approved)
        return *approved ? AskAnswersMode::Approved : AskAnswersMode::Cancelled;
    return AskAnswersMode::Cancelled;
}

QList<TaskAsk::Option> orderedAskOptions(const QList<TaskAsk::Option> &options)
{
    // Two passes keep the incoming order inside each group and keep duplicates: b, approve, a
    // becomes approve, b, a.
    QList<TaskAsk::Option> out;
    out.reserve(options.size());
    for (const auto &o : options)
        if (o.id == QLatin1String("approve"))
            out.append(o);
    for (const auto &o : options)
        if (o.id != QLatin1String("approve"))
            out.append(o);
    return out;
}

namespace {
// A member left empty means that the real value is read for it.
struct Pinned {
    std::optional<QDateTime> now;
    std::optional<QTimeZone> zone;
    std::optional<QLocale> locale;
};
Pinned &pinned()
{
    static Pinned p;
    return p;
}
} // namespace

QDateTime TaskClock::now()
{
    return pinned().now.value_or(QDateTime::currentDateTimeUtc());
}
QTimeZone TaskClock::zone()
{
    return pinned().zone.value_or(QTimeZone::systemTimeZone());
}
QLocale TaskClock::locale()
{
    return pinned().locale.value_or(QLocale());
}
void TaskClock::pin(std::optional<QDateTime> now, std::optional<QTimeZone> zone, std::optional<QLocale> locale)
{
    // All three are replaced together, so pinning just the time also clears a zone or locale
    // pinned earlier, and passing no time with the defaults unpins everything.
    pinned() = Pinned{std::move(now), std::move(zone), std::move(locale)};
}

QString TaskText::relativeDay(const QVariant &timestamp) const
{
    // An undefined or null timestamp goes on as no text rather than as an empty string.
    std::optional<QString> text;
    if (timestamp.isValid() && !timestamp.isNull())
        text = timestamp.toString();
    return relativeDayLabel(parseServerDate(text), TaskClock::now(), TaskClock::zone(), TaskClock::locale());
}

QString TaskText::answersMode(const QVariantMap &ask) const
{
    const QVariant approved = ask.value(QStringLiteral("approved"));
    // Missing and false must stay apart: toBool() on a missing value gives false, which would turn
    // an answered question without a verdict from "nothing" into "cancelled".
    std::optional<bool> a;
    if (approved.isValid() && !approved.isNull())
        a = approved.toBool();
    switch (askAnswersMode(ask.value(QStringLiteral("status")).toString(), ask.value(QStringLiteral("kind")).toString(),
                           a)) {
    case AskAnswersMode::Buttons:
        return QStringLiteral("buttons");
    case AskAnswersMode::Approved:
        return QStringLiteral("approved");
    case AskAnswersMode::Cancelled:
        return QStringLiteral("cancelled");
    case AskAnswersMode::Nothing:
        break;
    }
    return QStringLiteral("nothing");
}

QVariantList TaskText::orderedOptions(const QVariantMap &ask) const
{
    QList<TaskAsk::Option> options;
    // A missing or unsuitable "options" value converts to an empty list, so the result is empty
    // too.
    for (const QVariant &v : ask.value(QStringLiteral("options")).toList()) {
        const QVariantMap m = v.toMap();
        options.append({m.value(QStringLiteral("id")).toString(), m.value(QStringLiteral("label")).toString()});
    }
    QVariantList out;
    for (const auto &o : orderedAskOptions(options))
        out.append(QVariantMap{{QStringLiteral("id"), o.id},
                               {QStringLiteral("label"), o.label},
                               {QStringLiteral("primary"), o.id == QLatin1String("approve")}});
    return out;
}

QString TaskText::statusIcon(const QString &status) const
{
    if (status == QLatin1String("working"))
        return QString();
    if (status == QLatin1String("needs_you"))
        return QStringLiteral("attention");
    if (status == QLatin1String("done"))
        return QStringLiteral("check");
    if (status == QLatin1String("failed"))
        return QStringLiteral("error");
    // "stopped" and any status not named above share this icon.
    return QStringLiteral("stop");
}

} // namespace talvo
