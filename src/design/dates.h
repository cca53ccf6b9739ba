#pragma once

// Reading the service's ISO-8601 timestamps for display, and the short
// relative label of the library's rows.

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QTimeZone>
#include <optional>

namespace talvo {

// "2026-03-01T12:00:00Z", "2026-03-01T12:00:00.250+02:00" (also "+0200").
// Date-only text, a missing zone, a lower-case "t"/"z", out-of-range fields
// or anything else give no date. Absent or empty text gives no date.
std::optional<QDateTime> parseServerDate(const QString &text);
std::optional<QDateTime> parseServerDate(const std::optional<QString> &text);

// What "today" means: the current moment, the user's time zone and locale.
struct DateContext {
    QDateTime now;
    QTimeZone zone;
    QLocale locale;
    static DateContext system();
};

// Today: the time in the locale's short style; the day before: "Yesterday";
// otherwise the abbreviated month and the day in the locale's order (no year).
// No date gives the empty text.
QString relativeDateLabel(const std::optional<QDateTime> &date, const DateContext &context = DateContext::system());

// The locale's own pattern for a day and an abbreviated month, without a
// year, as a QLocale format ("MMM d", "d MMM", "d. MMM", "d 'de' MMM",
// "M月d日"); "MMM d" when the locale's data cannot be read.
QString monthDayFormat(const QLocale &locale);

// A time of day in the locale's short style: hours as the locale counts them
// (with its day period for a 12-hour clock), two-digit minutes, no seconds
// ("8:05 AM", "08:05", "8.05", "上午8:05"). The C locale writes "08:05".
QString shortTimeText(QTime time, const QLocale &locale);

} // namespace talvo
