/*
 * Checks the design theme's colours, text styles, fonts and small helpers against fixed expected
 * values. Qt Test runs initTestCase first, and it loads the bundled fonts that the later font
 * measurements depend on. A function ending in _data fills a table, and the function of the same
 * name without the suffix then runs once per row. Where a test needs a Theme it builds its own, so
 * the loaded fonts are the state carried from one test to the next.
 */
#include "fonts.h"
#include "theme.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QTest>

using namespace talvo;

class TestDesignTheme : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void tokens_data();
    void tokens();
    void appearanceNames_data();
    void appearanceNames();
    void cardShadow();
    void typeStyles_data();
    void typeStyles();
    void lineSpacingNeverNegative_data();
    void lineSpacingNeverNegative();
    void fontsBundled();
    void qmlNames();
};

void TestDesignTheme::initTestCase()
{
    QCOMPARE(loadFonts(), 5);
    QCOMPARE(loadFonts(), 5); // a second call adds nothing
}

void TestDesignTheme::tokens_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("light");
    QTest::addColumn<QString>("dark");
    QTest::newRow("canvas") << "canvas"
                            << "#ffffff"
                            << "#111111";
    QTest::newRow("ink") << "ink"
                         << "#111111"
                         << "#f2f2f2";
    QTest::newRow("inkSecondary") << "inkSecondary"
                                  << "#6b6b6b"
                                  << "#a3a3a3";
    QTest::newRow("inverseFill") << "inverseFill"
                                 << "#202020"
                                 << "#f2f2f2";
    QTest::newRow("onInverse") << "onInverse"
                               << "#ffffff"
                               << "#111111";
    QTest::newRow("surface") << "surface"
                             << "#f2f2f2"
                             << "#202020";
    QTest::newRow("mutedFill is warm") << "mutedFill"
                                       << "#e5e1e1"
                                       << "#363636";
    QTest::newRow("hairline") << "hairline"
                              << "#e5e5e5"
                              << "#363636";
    QTest::newRow("border") << "border"
                            << "#d4d4d4"
                            << "#404040";
    QTest::newRow("danger") << "danger"
                            << "#dc2626"
                            << "#f87171";
    QTest::newRow("link") << "link"
                          << "#0a66d9"
                          << "#5ea0ef";
}

void TestDesignTheme::tokens()
{
    QFETCH(QString, name);
    QFETCH(QString, light);
    QFETCH(QString, dark);
    Theme theme;
    QCOMPARE(theme.resolve(name, QStringLiteral("light")).name(), light);
    QCOMPARE(theme.resolve(name, QStringLiteral("dark")).name(), dark);
    // A name with more to it than plain "dark" still has to select the dark value.
    QCOMPARE(theme.resolve(name, QStringLiteral("dark-high-contrast")).name(), dark);
    // Neither light nor dark: the light value.
    QCOMPARE(theme.resolve(name, QStringLiteral("vibrant")).name(), light);
    // QColor::name() leaves out alpha, so the hex comparisons would pass for a translucent colour.
    // Opacity needs this check of its own, made here with an empty appearance name.
    QCOMPARE(theme.resolve(name, QString()).alphaF(), 1.0);
    // Views read the light value.
    QCOMPARE(theme.property(name.toLatin1()).value<QColor>().name(), light);
}

void TestDesignTheme::appearanceNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("appearance");
    QTest::newRow("light") << "light" << int(Appearance::Light);
    // The capital letter is deliberate: matching must ignore case. An empty or unknown name gives
    // Other rather than an error.
    QTest::newRow("dark") << "Dark" << int(Appearance::Dark);
    QTest::newRow("high contrast dark") << "dark-high-contrast" << int(Appearance::Dark);
    QTest::newRow("none") << "" << int(Appearance::Other);
    QTest::newRow("other") << "sepia" << int(Appearance::Other);
}

void TestDesignTheme::appearanceNames()
{
    QFETCH(QString, name);
    QFETCH(int, appearance);
    QCOMPARE(int(appearanceFromName(name)), appearance);
    // Other falls back to the light colour, so "sepia" must give Ink as #111111, and the two dark
    // names give #f2f2f2.
    QCOMPARE(resolveColor(ColorToken::Ink, appearanceFromName(name)).name(),
             appearance == int(Appearance::Dark) ? QStringLiteral("#f2f2f2") : QStringLiteral("#111111"));
    // An unknown token gives an invalid colour whatever the appearance, so a caller can tell a
    // misspelt name from a real colour.
    QVERIFY(!Theme().resolve(QStringLiteral("nonsense"), name).isValid());
}

void TestDesignTheme::cardShadow()
{
    const CardShadow shadow = Theme().cardShadow();
    QCOMPARE(shadow.color.name(), QStringLiteral("#111111"));
    // QColor stores alpha in 16 bits, so 0.08 comes back as about 5243/65535 = 0.080003. The
    // tolerance allows for that, but an alpha rounded to 8 bits (20/255 = 0.0784) would fail.
    QVERIFY(qAbs(shadow.color.alphaF() - 0.08) < 1e-4);
    QCOMPARE(shadow.radius, 12.0);
    QCOMPARE(shadow.x, 0.0);
    QCOMPARE(shadow.y, 8.0);
}

void TestDesignTheme::typeStyles_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("size");
    QTest::addColumn<double>("lineHeight");
    QTest::addColumn<int>("weight");
    const int regular = QFont::Normal, medium = QFont::Medium;
    QTest::newRow("caption") << "caption" << 12.0 << 16.0 << regular;
    QTest::newRow("calloutStrong") << "calloutStrong" << 14.0 << 20.0 << medium;
    QTest::newRow("callout") << "callout" << 14.0 << 20.0 << regular;
    QTest::newRow("body") << "body" << 16.0 << 24.0 << regular;
    QTest::newRow("label") << "label" << 16.0 << 24.0 << medium;
    QTest::newRow("bodyStrong") << "bodyStrong" << 16.0 << 24.0 << medium;
    QTest::newRow("title") << "title" << 18.0 << 24.0 << medium;
    QTest::newRow("largeTitle") << "largeTitle" << 24.0 << 32.0 << medium;
}

void TestDesignTheme::typeStyles()
{
    QFETCH(QString, name);
    QFETCH(double, size);
    QFETCH(double, lineHeight);
    QFETCH(int, weight);
    // The style is fetched by property name through the meta-object, so a style that is missing or
    // misspelt as a property yields a default value and fails the comparisons below.
    const TypeStyle style = Theme().property(name.toLatin1()).value<TypeStyle>();
    QCOMPARE(style.size, size);
    QCOMPARE(style.lineHeight, lineHeight);
    QCOMPARE(style.weightValue(), weight);
    const QFont font = style.font();
    QCOMPARE(font.pixelSize(), int(size));
    QCOMPARE(font.weight(), QFont::Weight(weight));
    // QFontInfo reports the font actually matched, not the one asked for. Without the fonts from
    // initTestCase this would name a fallback family.
    QCOMPARE(QFontInfo(font).family(), QStringLiteral("Inter"));
    // The baseline distance is the line height whenever the font fits in it.
    const double natural = style.naturalLineHeight();
    // The natural height includes room above and below the letters, so it exceeds the pixel size.
    // For body it must lie between 16 and 24, and the spacing is what remains up to 24.
    QVERIFY(natural > size);
    QVERIFY(natural <= lineHeight);
    QCOMPARE(style.lineSpacing(), lineHeight - natural);
    QCOMPARE(style.lineHeightPx(), lineHeight);
}

void TestDesignTheme::lineSpacingNeverNegative_data()
{
    QTest::addColumn<double>("size");
    QTest::addColumn<double>("lineHeight");
    QTest::addColumn<int>("weight");
    QTest::addColumn<bool>("zero");
    // The named styles must all leave real room between lines, so they are marked false and need a
    // spacing above zero.
    for (const auto &[name, style] : TypeStyle::all())
        QTest::newRow(name) << style->size << style->lineHeight << int(style->weight) << false;
    // A 24 pixel font is naturally taller than 24, so a line height of 12 would give a negative
    // difference. The result has to stop at zero.
    QTest::newRow("line height below the font") << 24.0 << 12.0 << int(QFont::Medium) << true;
    QTest::newRow("no line height") << 16.0 << 0.0 << int(QFont::Normal) << true;
    QTest::newRow("bold is measured as regular") << 16.0 << 10.0 << int(QFont::Bold) << true;
    // Comparisons with NaN are false, so a limit that lets NaN through would also fail the >= 0
    // check. The expected result is exactly zero.
    QTest::newRow("not a number") << 16.0 << qQNaN() << int(QFont::Normal) << true;
}

void TestDesignTheme::lineSpacingNeverNegative()
{
    QFETCH(double, size);
    QFETCH(double, lineHeight);
    QFETCH(int, weight);
    QFETCH(bool, zero);
    const TypeStyle style{size, lineHeight, QFont::Weight(weight)};
    QVERIFY(style.lineSpacing() >= 0);
    if (zero)
        QCOMPARE(style.lineSpacing(), 0.0);
    else
        QVERIFY(style.lineSpacing() > 0);
}

void TestDesignTheme::fontsBundled()
{
    // label and bodyStrong are two names for one look.
    QCOMPARE(TypeStyle::label.font(), TypeStyle::bodyStrong.font());
    // Equal fonts alone would not show that the two line heights agree, so the spacing is compared
    // as well.
    QCOMPARE(TypeStyle::label.lineSpacing(), TypeStyle::bodyStrong.lineSpacing());
    QVERIFY(QFontDatabase::families().contains(interFamily()));
    QVERIFY(QFontDatabase::families().contains(monoFamily()));
    QFont mono(monoFamily());
    // This asks the matched font, so it fails if the mono family is replaced by a proportional
    // fallback.
    QVERIFY(QFontInfo(mono).fixedPitch());
    QCOMPARE(QGuiApplication::font().family(), interFamily());
}

void TestDesignTheme::qmlNames()
{
    Theme theme;
    // The initial is the first user-perceived character in upper case, which can be longer than
    // one QChar. The sharp s becomes "SS", and an e followed by a combining acute keeps its
    // accent. Empty input gives empty output.
    QCOMPARE(theme.initialLetter(QStringLiteral("ada")), QStringLiteral("A"));
    QCOMPARE(theme.initialLetter(QStringLiteral("\u00dfabc")), QStringLiteral("SS"));
    QCOMPARE(theme.initialLetter(QStringLiteral("e\u0301mile")), QStringLiteral("E\u0301"));
    QCOMPARE(theme.initialLetter(QString()), QString());
    QCOMPARE(theme.imageUrl(QUrl(QStringLiteral("https://x.test/a.png"))),
             QUrl(QStringLiteral("https://x.test/a.png")));
    // QUrl lowers the scheme while parsing, so upper-case HTTP has to be accepted like http. The
    // file, qrc and data schemes below must each come back as an empty URL.
    QCOMPARE(theme.imageUrl(QUrl(QStringLiteral("HTTP://x.test/a.png"))).isEmpty(), false);
    QVERIFY(theme.imageUrl(QUrl(QStringLiteral("file:///etc/passwd"))).isEmpty());
    QVERIFY(theme.imageUrl(QUrl(QStringLiteral("qrc:/Talvo/Design/icons/logos/Face.svg"))).isEmpty());
    QVERIFY(theme.imageUrl(QUrl(QStringLiteral("data:image/png;base64,AAAA"))).isEmpty());
}

// The generated main creates the application object that fonts need before any test runs. The moc
// output is included because the Q_OBJECT class is declared in this source file.
QTEST_MAIN(TestDesignTheme)
#include "tst_designtheme.moc"
