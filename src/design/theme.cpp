/*
 * Holds the values behind the design's colours and type styles and hands them to QML through
 * Theme. A colour goes from a token, or its name, to a light and dark pair drawn from a shared
 * palette, and the appearance picks one of the two. A type style yields a font, whose measured
 * height decides how much spacing is added to reach the wanted line height. Those heights sit in a
 * cache that belongs to the application's thread and is emptied when its fonts change.
 */
#include "theme.h"

#include "fonts.h"
#include "iconprovider.h"
#include "text.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHash>
#include <QPointer>
#include <QThread>
#include <QQmlEngine>
#include <cmath>

namespace talvo {

namespace {

// The private base palette: opaque sRGB greys (green equals blue) and two reds.
QColor paletteColor(int red, int greenBlue)
{
    return QColor::fromRgbF(float(red / 255.0), float(greenBlue / 255.0), float(greenBlue / 255.0), 1.f);
}

struct Palette {
    QColor c255 = paletteColor(255, 255);
    QColor c242 = paletteColor(242, 242);
    QColor c229 = paletteColor(229, 229);
    QColor c212 = paletteColor(212, 212);
    QColor c163 = paletteColor(163, 163);
    QColor c107 = paletteColor(107, 107);
    QColor c64 = paletteColor(64, 64);
    QColor c54 = paletteColor(54, 54);
    QColor c32 = paletteColor(32, 32);
    QColor c17 = paletteColor(17, 17);
    QColor red = paletteColor(220, 38);
    QColor lightRed = paletteColor(248, 113);
};

const Palette &palette()
{
    static const Palette p;
    return p;
}

// Must follow the order of ColorToken, since Theme::resolve casts the index found here to a token.
const char *const tokenNames[] = {"canvas",    "ink",      "inkSecondary", "inverseFill", "onInverse", "surface",
                                  "mutedFill", "hairline", "border",       "danger",      "link"};

} // namespace

// Values pair up across tokens: InverseFill turns from 32 to 242 in the dark while OnInverse turns
// from 255 to 17, so text on the fill keeps its contrast. A value outside the enum gets a pair of
// invalid colours.
ColorPair colorPair(ColorToken token)
{
    const Palette &p = palette();
    switch (token) {
    case ColorToken::Canvas:
        return {p.c255, p.c17};
    case ColorToken::Ink:
        return {p.c17, p.c242};
    case ColorToken::InkSecondary:
        return {p.c107, p.c163};
    case ColorToken::InverseFill:
        return {p.c32, p.c242};
    case ColorToken::OnInverse:
        return {p.c255, p.c17};
    case ColorToken::Surface:
        return {p.c242, p.c32};
    case ColorToken::MutedFill:
        // A faintly warm grey, not one of the palette's.
        return {QColor::fromRgbF(229 / 255.0, 225 / 255.0, 225 / 255.0, 1.0), p.c54};
    case ColorToken::Hairline:
        return {p.c229, p.c54};
    case ColorToken::Border:
        return {p.c212, p.c64};
    case ColorToken::Danger:
        return {p.red, p.lightRed};
    case ColorToken::Link:
        // A blue, lighter on dark.
        return {QColor::fromRgbF(10 / 255.0, 102 / 255.0, 217 / 255.0, 1.0),
                QColor::fromRgbF(94 / 255.0, 160 / 255.0, 239 / 255.0, 1.0)};
    }
    return {};
}

QColor resolveColor(ColorToken token, Appearance appearance)
{
    const ColorPair pair = colorPair(token);
    return appearance == Appearance::Dark ? pair.dark : pair.light;
}

Appearance appearanceFromName(const QString &name)
{
    const QString n = name.toLower();
    // Tested first, so a name that contains both words counts as dark.
    if (n.contains(QLatin1String("dark")))
        return Appearance::Dark;
    if (n.contains(QLatin1String("light")))
        return Appearance::Light;
    return Appearance::Other;
}

// ---- type styles

const TypeStyle TypeStyle::caption{12, 16, QFont::Normal};
const TypeStyle TypeStyle::calloutStrong{14, 20, QFont::Medium};
const TypeStyle TypeStyle::callout{14, 20, QFont::Normal};
const TypeStyle TypeStyle::body{16, 24, QFont::Normal};
const TypeStyle TypeStyle::label{16, 24, QFont::Medium};
const TypeStyle TypeStyle::bodyStrong{16, 24, QFont::Medium};
const TypeStyle TypeStyle::title{18, 24, QFont::Medium};
const TypeStyle TypeStyle::largeTitle{24, 32, QFont::Medium};

// Holds pointers to the constants above rather than copies, so the names and the styles can't
// drift apart.
const std::array<std::pair<const char *, const TypeStyle *>, 8> &TypeStyle::all()
{
    static const std::array<std::pair<const char *, const TypeStyle *>, 8> styles{{
        {"caption", &caption},
        {"calloutStrong", &calloutStrong},
        {"callout", &callout},
        {"body", &body},
        {"label", &label},
        {"bodyStrong", &bodyStrong},
        {"title", &title},
        {"largeTitle", &largeTitle},
    }};
    return styles;
}

// Only exact matches keep their weight; anything else, Bold included, becomes Normal.
QFont::Weight TypeStyle::mappedWeight() const
{
    if (weight == QFont::DemiBold)
        return QFont::DemiBold;
    if (weight == QFont::Medium)
        return QFont::Medium;
    return QFont::Normal;
}

QFont TypeStyle::font() const
{
    QFont f(interFamily());
    // Pixel sizes are whole and must be above zero: 14.4 gives 14, and a default style of size 0
    // gives 1.
    f.setPixelSize(qMax(1, qRound(size)));
    f.setWeight(mappedWeight());
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}

double TypeStyle::naturalLineHeight() const
{
    const QFont f = font();
    const auto measure = [&f] {
        const QFontMetricsF metrics(f);
        // Qt's descent is positive below the baseline.
        return metrics.ascent() + metrics.descent() + metrics.leading();
    };
    // Measuring can load a font engine each time (a font match and a face
    // opened), and every text in a type style asks several times: the
    // heights measured on the application's thread are kept, by size and
    // weight, until its fonts change.
    auto *app = qGuiApp;
    // The cache below has no lock, so other threads, and calls made without an application object,
    // measure afresh and store nothing.
    if (!app || QThread::currentThread() != app->thread())
        return measure();
    static QHash<QPair<int, int>, double> measured;
    static QPointer<QGuiApplication> watched;
    // Runs on the first call and again for a new application object. The pointer clears itself
    // when the old one is destroyed, so a new object at the same address is still noticed, the old
    // heights are dropped and the signal is connected again.
    if (watched != app) {
        measured.clear();
        watched = app;
        QObject::connect(app, &QGuiApplication::fontDatabaseChanged, app, [] { measured.clear(); });
    }
    // Taken from the finished font, after rounding and weight mapping, so styles that draw alike
    // share an entry: label and bodyStrong both use 16 and Medium.
    const QPair<int, int> key(f.pixelSize(), int(f.weight()));
    const auto found = measured.constFind(key);
    if (found != measured.cend())
        return *found;
    const double height = measure();
    measured.insert(key, height);
    return height;
}

double TypeStyle::lineSpacing() const
{
    const double spacing = lineHeight - naturalLineHeight();
    // NaN needs its own test because it compares false with 0. With a line height of 24, a natural
    // height of 19.5 gives 4.5, and one of 26 gives 0.
    if (std::isnan(spacing) || spacing < 0)
        return 0;
    return spacing;
}

// In effect the larger of the two heights: a wanted 24 over a natural 19.5 gives 24, but over a
// natural 26 it gives 26, so lines never sit closer than the font's own height.
double TypeStyle::lineHeightPx() const
{
    return naturalLineHeight() + lineSpacing();
}

// The results are dropped here; what counts is the cache they fill, which happens only on the
// application's thread.
void TypeStyle::measureAll()
{
    for (const auto &[name, style] : all())
        style->naturalLineHeight();
}

// ---- Theme

Theme::Theme(QObject *parent) : QObject(parent) {}

Theme *Theme::create(QQmlEngine *engine, QJSEngine *)
{
    if (engine)
        installIconProviders(engine);
    // Made without a parent, as the QML engine takes ownership of a singleton that its create
    // function returns.
    return new Theme;
}

QString Theme::fontFamily() const
{
    return interFamily();
}

QString Theme::monoFamily() const
{
    // The qualifier is needed: inside the class the plain name means this method, which would call
    // itself without end.
    return talvo::monoFamily();
}

// Token names are matched exactly, case included: "ink" is at index 1, ColorToken::Ink, and with
// "dark" gives the grey 242.
QColor Theme::resolve(const QString &token, const QString &appearance) const
{
    for (int i = 0; i < int(std::size(tokenNames)); ++i) {
        if (token == QLatin1String(tokenNames[i]))
            return resolveColor(ColorToken(i), appearanceFromName(appearance));
    }
    return {};
}

QString Theme::initialLetter(const QString &text) const
{
    const qsizetype end = text::utf16Offset(text, 1);
    // Capitals can be longer than the letter they come from: "ß" becomes "SS".
    return text.left(end).toUpper();
}

QUrl Theme::imageUrl(const QUrl &url) const
{
    const QString scheme = url.scheme().toLower();
    if (url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty())
        return url;
    return {};
}

} // namespace talvo
