#pragma once

#include <QColor>
#include <QFont>
#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <array>

class QQmlEngine;
class QJSEngine;

namespace talvo {

// How a colour token is drawn. Anything that is neither the light nor the dark
// appearance resolves to the light value.
enum class Appearance { Light, Dark, Other };

// The colour tokens, in their order of use in the tables of the design, and
// the colour of texts that act as links.
enum class ColorToken {
    Canvas,
    Ink,
    InkSecondary,
    InverseFill,
    OnInverse,
    Surface,
    MutedFill,
    Hairline,
    Border,
    Danger,
    Link
};

struct ColorPair {
    QColor light;
    QColor dark;
};

// The pair of values of a token.
ColorPair colorPair(ColorToken token);
// The value of a token drawn in `appearance`.
QColor resolveColor(ColorToken token, Appearance appearance);
// Maps an appearance name ("light", "dark", also names that contain them such
// as "dark-high-contrast") to an appearance; anything else is Other.
Appearance appearanceFromName(const QString &name);

// The soft shadow under floating cards; the same in both appearances.
class CardShadow {
    Q_GADGET
    QML_VALUE_TYPE(cardShadow)
    Q_PROPERTY(QColor color MEMBER color CONSTANT)
    Q_PROPERTY(double radius MEMBER radius CONSTANT)
    Q_PROPERTY(double x MEMBER x CONSTANT)
    Q_PROPERTY(double y MEMBER y CONSTANT)
public:
    QColor color = QColor::fromRgbF(17 / 255.0, 17 / 255.0, 17 / 255.0, 0.08);
    double radius = 12;
    double x = 0;
    double y = 8;
    bool operator==(const CardShadow &) const = default;
};

// A type style: font size and wanted distance between baselines, in logical
// pixels, and a weight. A view applies both the font and the extra line
// spacing (or, equivalently, the baseline distance `lineHeightPx`).
class TypeStyle {
    Q_GADGET
    QML_VALUE_TYPE(typeStyle)
    Q_PROPERTY(double size MEMBER size CONSTANT)
    Q_PROPERTY(double lineHeight MEMBER lineHeight CONSTANT)
    Q_PROPERTY(int weight READ weightValue CONSTANT)
    Q_PROPERTY(double lineSpacing READ lineSpacing CONSTANT)
    Q_PROPERTY(double lineHeightPx READ lineHeightPx CONSTANT)
    Q_PROPERTY(QFont font READ font CONSTANT)
public:
    double size = 0;
    double lineHeight = 0;
    QFont::Weight weight = QFont::Normal;

    // The weight actually measured and drawn: semibold, medium or regular.
    QFont::Weight mappedWeight() const;
    // The bundled Inter at `size` pixels and the mapped weight.
    QFont font() const;
    // Natural line height of the font: ascent + descent + leading.
    double naturalLineHeight() const;
    // lineHeight minus the natural line height, never below 0 (and 0 when
    // the measure is not a number). The natural line height is measured
    // again whenever the application's fonts change.
    double lineSpacing() const;
    // The baseline distance a view sets: natural line height plus lineSpacing.
    double lineHeightPx() const;
    int weightValue() const { return int(weight); }
    bool operator==(const TypeStyle &) const = default;

    static const TypeStyle caption;
    static const TypeStyle calloutStrong;
    static const TypeStyle callout;
    static const TypeStyle body;
    static const TypeStyle label;
    static const TypeStyle bodyStrong;
    static const TypeStyle title;
    static const TypeStyle largeTitle;
    // All eight, in the order above, with their names.
    static const std::array<std::pair<const char *, const TypeStyle *>, 8> &all();
    // Measures every style now: each opens its face (a font match and a
    // face loaded), which the first text of that style would otherwise do.
    static void measureAll();
};

// The design's colours and type styles for QML. Views read the light values
// (the window is always drawn light); `resolve()` gives either appearance.
class Theme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QColor canvas READ canvas CONSTANT)
    Q_PROPERTY(QColor ink READ ink CONSTANT)
    Q_PROPERTY(QColor inkSecondary READ inkSecondary CONSTANT)
    Q_PROPERTY(QColor inverseFill READ inverseFill CONSTANT)
    Q_PROPERTY(QColor onInverse READ onInverse CONSTANT)
    Q_PROPERTY(QColor surface READ surface CONSTANT)
    Q_PROPERTY(QColor mutedFill READ mutedFill CONSTANT)
    Q_PROPERTY(QColor hairline READ hairline CONSTANT)
    Q_PROPERTY(QColor border READ border CONSTANT)
    Q_PROPERTY(QColor danger READ danger CONSTANT)
    Q_PROPERTY(QColor link READ link CONSTANT)
    Q_PROPERTY(talvo::CardShadow cardShadow READ cardShadow CONSTANT)
    Q_PROPERTY(talvo::TypeStyle caption READ caption CONSTANT)
    Q_PROPERTY(talvo::TypeStyle calloutStrong READ calloutStrong CONSTANT)
    Q_PROPERTY(talvo::TypeStyle callout READ callout CONSTANT)
    Q_PROPERTY(talvo::TypeStyle body READ body CONSTANT)
    Q_PROPERTY(talvo::TypeStyle label READ label CONSTANT)
    Q_PROPERTY(talvo::TypeStyle bodyStrong READ bodyStrong CONSTANT)
    Q_PROPERTY(talvo::TypeStyle title READ title CONSTANT)
    Q_PROPERTY(talvo::TypeStyle largeTitle READ largeTitle CONSTANT)
    Q_PROPERTY(QString fontFamily READ fontFamily CONSTANT)
    Q_PROPERTY(QString monoFamily READ monoFamily CONSTANT)

public:
    explicit Theme(QObject *parent = nullptr);
    // The QML singleton; also installs the icon image providers on `engine`.
    static Theme *create(QQmlEngine *engine, QJSEngine *);

    QColor canvas() const { return light(ColorToken::Canvas); }
    QColor ink() const { return light(ColorToken::Ink); }
    QColor inkSecondary() const { return light(ColorToken::InkSecondary); }
    QColor inverseFill() const { return light(ColorToken::InverseFill); }
    QColor onInverse() const { return light(ColorToken::OnInverse); }
    QColor surface() const { return light(ColorToken::Surface); }
    QColor mutedFill() const { return light(ColorToken::MutedFill); }
    QColor hairline() const { return light(ColorToken::Hairline); }
    QColor border() const { return light(ColorToken::Border); }
    QColor danger() const { return light(ColorToken::Danger); }
    QColor link() const { return light(ColorToken::Link); }
    CardShadow cardShadow() const { return {}; }

    TypeStyle caption() const { return TypeStyle::caption; }
    TypeStyle calloutStrong() const { return TypeStyle::calloutStrong; }
    TypeStyle callout() const { return TypeStyle::callout; }
    TypeStyle body() const { return TypeStyle::body; }
    TypeStyle label() const { return TypeStyle::label; }
    TypeStyle bodyStrong() const { return TypeStyle::bodyStrong; }
    TypeStyle title() const { return TypeStyle::title; }
    TypeStyle largeTitle() const { return TypeStyle::largeTitle; }

    QString fontFamily() const;
    QString monoFamily() const;

    // A token by name ("ink") in an appearance by name ("light", "dark");
    // an invalid colour for an unknown token.
    Q_INVOKABLE QColor resolve(const QString &token, const QString &appearance) const;
    // The first user-perceived character of `text` in capitals ("" when empty).
    Q_INVOKABLE QString initialLetter(const QString &text) const;
    // Only http and https addresses load images; anything else is no address.
    Q_INVOKABLE QUrl imageUrl(const QUrl &url) const;

private:
    static QColor light(ColorToken t) { return colorPair(t).light; }
};

} // namespace talvo
