/*
 * Works out the settings page's texts as free functions that keep no state. The row values come
 * from the optional snapshot and the account texts from the optional user, and each function tests
 * the optional levels from the outside in before reading them. Fixed wording goes through one
 * translation helper, while names from the service are shown as they come or capitalised word by
 * word.
 */
#include "settingstext.h"

#include <QCoreApplication>

namespace talvo::settings {

namespace {

// The context is part of the lookup key, so changing it would lose the existing translations; a
// text with no match comes back unchanged.
QString tr(const char *text)
{
    return QCoreApplication::translate("SettingsView", text);
}

// Other characters count as part of a word, hyphens and no-break spaces included, so "foo-bar"
// becomes "Foo-bar".
bool isWordSeparator(char32_t c)
{
    switch (c) {
    case U' ':
    case U'\t':
    case U'\n':
    case U'\r':
    case U'\v':
    case U'\f':
    case 0x85:
    case 0x2028:
    case 0x2029:
        return true;
    default:
        return false;
    }
}

QString countedPart(qsizetype count, const char *one, const char *many)
{
    // Plain digits: no grouping separator, whatever the locale.
    return (count == 1 ? tr(one) : tr(many)).arg(QString::number(count));
}

} // namespace

std::optional<QString> usageValue(const std::optional<SettingsSnapshot> &snapshot, const QLocale &locale)
{
    if (!snapshot || !snapshot->usage)
        return std::nullopt;
    const auto &usage = *snapshot->usage;
    // Tests for presence, not for a positive number: a balance of 0 shows "0 credits left" rather
    // than the plan.
    if (usage.allowance && usage.allowance->creditsLeft)
        return tr("%1 credits left").arg(locale.toString(qlonglong(*usage.allowance->creditsLeft)));
    // An absent plan compares unequal to the string, so it ends up as "Free".
    if (usage.plan == QStringLiteral("paid"))
        return tr("Regular");
    return tr("Free");
}

std::optional<QString> channelsValue(const std::optional<SettingsSnapshot> &snapshot)
{
    if (!snapshot || !snapshot->channels || !snapshot->channels->primary)
        return std::nullopt;
    const QString &primary = *snapshot->channels->primary;
    if (primary == QLatin1String("web"))
        return tr("Web and apps");
    if (primary == QLatin1String("apple_messages"))
        return QStringLiteral("iMessage");
    if (primary == QLatin1String("whatsapp"))
        return QStringLiteral("WhatsApp");
    // An identifier such as "foo_bar" becomes "foo bar" here and "Foo Bar" once capitalised.
    QString spaced = primary;
    spaced.replace(u'_', u' ');
    return capitalizedWords(spaced);
}

QString credentialsValue(const std::optional<SettingsSnapshot> &snapshot)
{
    if (!snapshot || !snapshot->credentials)
        return tr("Logins and cards");
    const qsizetype logins = snapshot->credentials->logins.size();
    const qsizetype cards = snapshot->credentials->cards.size();
    QStringList parts;
    // A zero count adds no part, so 2 logins and 0 cards give "2 logins" with no trailing comma.
    if (logins > 0)
        parts << countedPart(logins, "%1 login", "%1 logins");
    if (cards > 0)
        parts << countedPart(cards, "%1 card", "%1 cards");
    if (parts.isEmpty())
        return tr("Logins and cards");
    return parts.join(QStringLiteral(", "));
}

QString capitalizedWords(const QString &text)
{
    QString out;
    out.reserve(text.size());
    bool wordStart = true;
    // Works on code points rather than UTF-16 units, so a letter stored as a surrogate pair is
    // cased as a whole.
    const QList<uint> codePoints = text.toUcs4();
    for (const uint c : codePoints) {
        const QString one = QString::fromUcs4(reinterpret_cast<const char32_t *>(&c), 1);
        if (isWordSeparator(c)) {
            out += one;
            wordStart = true;
        } else if (wordStart) {
            // Upper case can be longer than the input, as "ß" becomes "SS", so the reserved size
            // is only a starting point.
            out += one.toUpper();
            wordStart = false;
        } else {
            out += one.toLower();
        }
    }
    return out;
}

QString accountTitle(const std::optional<AuthUser> &user)
{
    if (!user)
        return tr("Your account");
    // An empty name counts as missing and falls through to the user name.
    if (user->name && !user->name->isEmpty())
        return *user->name;
    if (user->username)
        return *user->username;
    return tr("Your account");
}

QString accountSubtitle(const std::optional<AuthUser> &user)
{
    if (user && user->email)
        return *user->email;
    return tr("Name, username, timezone, photo");
}

QUrl avatarUrl(const std::optional<AuthUser> &user)
{
    if (!user || !user->image)
        return {};
    // Strict mode rejects a malformed address instead of repairing it, so the result is then an
    // empty URL.
    QUrl url(*user->image, QUrl::StrictMode);
    if (!url.isValid() || url.isEmpty())
        return {};
    return url;
}

} // namespace talvo::settings
