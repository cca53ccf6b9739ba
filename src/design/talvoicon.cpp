/*
 * Turns icon cases into raw names, asset names and resource paths, and raw names back into cases.
 * The enum's number is the index into one table of names, which the lookups in both directions and
 * the full list share. An icon's asset name is built from its raw name, with a suffix for the
 * filled look unless the icon is in the line-only set. The path function takes such a name, or a
 * logo's, and gives the SVG file in the resources.
 */
#include "talvoicon.h"

#include <QFile>
#include <QRegularExpression>

namespace talvo {

namespace {

// Must stay in the order of TalvoIcon::Case, as the enum's value is the index: chevronDown is 8
// and finds "chevron-down".
constexpr const char16_t *rawValues[] = {
    u"add",         u"minus",        u"close",         u"check",      u"send",     u"arrow-down", u"back",
    u"forward",     u"chevron-down", u"chevron-right", u"more",       u"search",   u"edit",       u"trash",
    u"copy",        u"share",        u"reply",         u"refresh",    u"external", u"settings",   u"mic",
    u"stop",        u"play",         u"pause",         u"camera",     u"photo",    u"file",       u"attach",
    u"speaker",     u"link",         u"folder",        u"folder-add", u"upload",   u"download",   u"plug",
    u"key",         u"database",     u"broadcast",     u"info",       u"warning",  u"error",      u"attention",
    u"lock",        u"clock",        u"gauge",         u"contrast",   u"home",     u"chat",       u"profile",
    u"apps",        u"menu",         u"globe",         u"location",   u"messages", u"computer",   u"books",
    u"tasks",       u"bag",          u"blocks-add",    u"goal",       u"check-in", u"remember",   u"note",
    u"voice",       u"nudge",        u"today",         u"streak",     u"handled",  u"suggestion", u"insight",
    u"not-helpful", u"wallet",       u"cart",          u"receipt",    u"card",     u"mail",       u"truck",
    u"shield",      u"eye",          u"heart"};
// Checks the count only; two names swapped would still compile and give both icons the wrong
// image.
static_assert(std::size(rawValues) == 80);

} // namespace

QString TalvoIcon::rawValue() const
{
    return QString::fromUtf16(rawValues[int(m_case)]);
}

std::optional<TalvoIcon> TalvoIcon::fromRawValue(QStringView raw)
{
    for (int i = 0; i < int(std::size(rawValues)); ++i) {
        if (raw == QStringView(rawValues[i]))
            return TalvoIcon(Case(i));
    }
    return std::nullopt;
}

// Built on the first call and shared from then on, so callers get a reference to the same list.
const QList<TalvoIcon> &TalvoIcon::allCases()
{
    static const QList<TalvoIcon> all = [] {
        QList<TalvoIcon> list;
        for (int i = 0; i < int(std::size(rawValues)); ++i)
            list.append(TalvoIcon(Case(i)));
        return list;
    }();
    return all;
}

const QList<TalvoIcon> &TalvoIcon::lineOnly()
{
    static const QList<TalvoIcon> set{
        add,      minus,     close,     check,    send,     arrowDown, back,  forward, chevronDown, chevronRight,
        share,    reply,     refresh,   external, pause,    attach,    link,  upload,  download,    key,
        database, broadcast, attention, gauge,    contrast, menu,      tasks, voice,   wallet,      cart,
        receipt,  card,      mail,      truck,    shield,   eye,       heart};
    return set;
}

bool TalvoIcon::isLineOnly() const
{
    return lineOnly().contains(*this);
}

QString TalvoIcon::lineAssetName() const
{
    return QStringLiteral("TalvoLine/") + rawValue();
}

// A line-only icon falls back to its line image: home gives "TalvoLine/home-filled", while menu
// gives "TalvoLine/menu".
QString TalvoIcon::filledImageAssetName() const
{
    if (isLineOnly())
        return lineAssetName();
    return lineAssetName() + QStringLiteral("-filled");
}

// The prefix stays in the path as a folder, and a name without it is looked up among the logos:
// "TalvoLine/home" becomes ":/Talvo/Design/icons/TalvoLine/home.svg", "Face" becomes
// ":/Talvo/Design/icons/logos/Face.svg".
QString assetResourcePath(const QString &assetName)
{
    static const QRegularExpression valid(QStringLiteral("^(TalvoLine/)?[A-Za-z0-9_-]+$"));
    if (!valid.match(assetName).hasMatch())
        return {};
    if (assetName.startsWith(QLatin1String("TalvoLine/")))
        return QStringLiteral(":/Talvo/Design/icons/") + assetName + QStringLiteral(".svg");
    return QStringLiteral(":/Talvo/Design/icons/logos/") + assetName + QStringLiteral(".svg");
}

} // namespace talvo
