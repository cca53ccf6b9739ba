#pragma once

#include "accountrecords.h"
#include "settingsrecords.h"

#include <QLocale>
#include <QString>
#include <QUrl>
#include <optional>

// The texts of the settings page, worked out from the snapshot and the
// signed-in user. An absent value means the row shows none.
namespace talvo::settings {

// "1,234 credits left" (grouped for `locale`), else "Regular" for the plan
// "paid", else "Free"; none without a snapshot or without usage.
std::optional<QString> usageValue(const std::optional<SettingsSnapshot> &snapshot, const QLocale &locale = QLocale());

// The primary channel's name: "Web and apps", "iMessage", "WhatsApp", or any
// other identifier with "_" as spaces, capitalised word by word; none without
// a primary channel.
std::optional<QString> channelsValue(const std::optional<SettingsSnapshot> &snapshot);

// "2 logins, 1 card"; "Logins and cards" when there is nothing to count.
QString credentialsValue(const std::optional<SettingsSnapshot> &snapshot);

// Each word's first letter in upper case and the rest in lower case, whatever
// the locale; words are separated by spaces, tabs and line breaks.
QString capitalizedWords(const QString &text);

// The account card: the user's name, else the user name, else "Your account".
QString accountTitle(const std::optional<AuthUser> &user);
// The user's e-mail address, else "Name, username, timezone, photo".
QString accountSubtitle(const std::optional<AuthUser> &user);
// The user's photo address; empty when there is none or it is not a valid URL.
QUrl avatarUrl(const std::optional<AuthUser> &user);

} // namespace talvo::settings
