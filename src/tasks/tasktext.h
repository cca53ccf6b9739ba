#pragma once

#include <QDateTime>
#include <QLocale>
#include <QObject>
#include <QTimeZone>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>

#include "taskrecords.h"

namespace talvo {

// The word that names a task status in accessibility labels.
QString taskStatusWord(const QString &status);

// The status the strip draws: a task waiting for the user that has an open
// ask shows as working.
QString displayedTaskStatus(const QString &status, bool hasOpenAsk);

// A short label of `date` relative to the day of `now` in `zone`: the time of
// day (today or later), "Yesterday", the abbreviated weekday (2 to 6 days
// back) or the day and abbreviated month (7 days or more back).
QString relativeDayLabel(const std::optional<QDateTime> &date, const QDateTime &now, const QTimeZone &zone,
                         const QLocale &locale);

// What the answers part of an ask shows.
enum class AskAnswersMode { Buttons, Approved, Cancelled, Nothing };
AskAnswersMode askAnswersMode(const QString &status, const QString &kind, std::optional<bool> approved);
// Options with every "approve" first, the rest after, each group in order.
QList<TaskAsk::Option> orderedAskOptions(const QList<TaskAsk::Option> &options);

// The clock, zone and locale the task views read; tests pin them.
struct TaskClock {
    static QDateTime now();
    static QTimeZone zone();
    static QLocale locale();
    static void pin(std::optional<QDateTime> now, std::optional<QTimeZone> zone = std::nullopt,
                    std::optional<QLocale> locale = std::nullopt);
};

// The task helpers for views.
class TaskText : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;
    Q_INVOKABLE QString statusWord(const QString &status) const { return taskStatusWord(status); }
    Q_INVOKABLE QString displayedStatus(const QString &status, bool hasOpenAsk) const
    {
        return displayedTaskStatus(status, hasOpenAsk);
    }
    // The relative-day label of a service timestamp, for the clock now.
    Q_INVOKABLE QString relativeDay(const QVariant &timestamp) const;
    // "buttons", "approved", "cancelled" or "nothing".
    Q_INVOKABLE QString answersMode(const QVariantMap &ask) const;
    // The option list of an ask map, "approve" first; each {id, label, primary}.
    Q_INVOKABLE QVariantList orderedOptions(const QVariantMap &ask) const;
    // The glyph name a status draws ("" for the spinner).
    Q_INVOKABLE QString statusIcon(const QString &status) const;
};

} // namespace talvo
