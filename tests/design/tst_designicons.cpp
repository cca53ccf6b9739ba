/*
 * Pins down the icon catalogue and the way its names turn into pictures: case order, raw values,
 * reverse lookup, line and filled asset names, the rendered SVGs and the tinted image provider.
 * The tests share no state, and the table-driven ones take their rows from the matching _data
 * function. The expected totals are literals that depend on each other: 80 icons, 37 of them
 * line-only, leave 43 with a filled image and so 123 icon assets. Adding or removing an icon means
 * updating them together.
 */
#include "fonts.h"
#include "iconprovider.h"
#include "talvoicon.h"

#include <QFile>
#include <QGuiApplication>
#include <QSet>
#include <QSvgRenderer>
#include <QTest>

using namespace talvo;

class TestDesignIcons : public QObject {
    Q_OBJECT
private slots:
    void order();
    void rawValues_data();
    void rawValues();
    void lookup_data();
    void lookup();
    void lineOnlySet();
    void assetNames_data();
    void assetNames();
    void everyAssetLoads();
    void providerTints_data();
    void providerTints();
    void hashLikeRawValue();
    void unsafeAssetNames_data();
    void unsafeAssetNames();
};

void TestDesignIcons::order()
{
    // The fixed positions 0, 31, 70 and 79 act as anchors, so inserting or moving a case before
    // one of them shows up even if the total is unchanged.
    const auto &all = TalvoIcon::allCases();
    QCOMPARE(all.size(), 80);
    QCOMPARE(all.first(), TalvoIcon::add);
    QCOMPARE(all.last(), TalvoIcon::heart);
    QCOMPARE(all.at(31), TalvoIcon::folderAdd);
    QCOMPARE(all.at(70), TalvoIcon::notHelpful);
    // A set drops duplicates, so 80 entries prove that no two icons share a raw value, which
    // lookup by raw value relies on.
    QSet<QString> raws;
    for (const TalvoIcon &icon : all)
        raws.insert(icon.rawValue());
    QCOMPARE(raws.size(), 80);
}

void TestDesignIcons::rawValues_data()
{
    QTest::addColumn<int>("icon");
    QTest::addColumn<QString>("raw");
    QTest::newRow("arrowDown") << int(TalvoIcon::arrowDown) << "arrow-down";
    QTest::newRow("chevronDown") << int(TalvoIcon::chevronDown) << "chevron-down";
    QTest::newRow("chevronRight") << int(TalvoIcon::chevronRight) << "chevron-right";
    QTest::newRow("folderAdd") << int(TalvoIcon::folderAdd) << "folder-add";
    QTest::newRow("blocksAdd") << int(TalvoIcon::blocksAdd) << "blocks-add";
    QTest::newRow("checkIn") << int(TalvoIcon::checkIn) << "check-in";
    QTest::newRow("notHelpful") << int(TalvoIcon::notHelpful) << "not-helpful";
    QTest::newRow("home") << int(TalvoIcon::home) << "home";
    QTest::newRow("eye") << int(TalvoIcon::eye) << "eye";
}

void TestDesignIcons::rawValues()
{
    QFETCH(int, icon);
    QFETCH(QString, raw);
    QCOMPARE(TalvoIcon(TalvoIcon::Case(icon)).rawValue(), raw);
    // Every other case's raw value is its own name.
    const QMetaEnum meta = QMetaEnum::fromType<TalvoIcon::Case>();
    // The seven hyphenated values are exactly the seven hyphenated rows of rawValues_data(). An
    // eighth would break the count, which is the cue to give it a row of its own.
    int hyphenated = 0;
    for (const TalvoIcon &i : TalvoIcon::allCases()) {
        if (i.rawValue().contains(u'-'))
            ++hyphenated;
        else
            QCOMPARE(i.rawValue(), QString::fromLatin1(meta.valueToKey(i.value())));
    }
    QCOMPARE(hyphenated, 7);
}

// Lookup is an exact match on the raw value: no trimming, no case folding, and neither the C++
// case name nor the name of a filled image is accepted.
void TestDesignIcons::lookup_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("icon"); // -1: none
    QTest::newRow("raw value") << "folder-add" << int(TalvoIcon::folderAdd);
    QTest::newRow("plain") << "heart" << int(TalvoIcon::heart);
    QTest::newRow("case name is not a raw value") << "folderAdd" << -1;
    QTest::newRow("capitals") << "Folder-Add" << -1;
    QTest::newRow("capital word") << "Home" << -1;
    QTest::newRow("empty") << "" << -1;
    QTest::newRow("spaces") << " home" << -1;
    QTest::newRow("filled name") << "home-filled" << -1;
}

void TestDesignIcons::lookup()
{
    QFETCH(QString, text);
    QFETCH(int, icon);
    const auto found = TalvoIcon::fromRawValue(text);
    // The -1 marker becomes an expected empty result; a wrong match stops here, before the value
    // is compared.
    QCOMPARE(found.has_value(), icon >= 0);
    if (found)
        QCOMPARE(int(found->value()), icon);
}

void TestDesignIcons::lineOnlySet()
{
    const auto &set = TalvoIcon::lineOnly();
    QCOMPARE(set.size(), 37);
    QCOMPARE(set.first(), TalvoIcon::add);
    QCOMPARE(set.at(10), TalvoIcon::share);
    QCOMPARE(set.last(), TalvoIcon::heart);
    int filled = 0;
    // Counts through isLineOnly() instead of the list, so the two have to agree: 80 - 37 = 43.
    for (const TalvoIcon &icon : TalvoIcon::allCases())
        filled += icon.isLineOnly() ? 0 : 1;
    QCOMPARE(filled, 43);
    QVERIFY(TalvoIcon(TalvoIcon::pause).isLineOnly());
    QVERIFY(!TalvoIcon(TalvoIcon::play).isLineOnly());
}

// An asset name is "TalvoLine/" plus the raw value, with "-filled" added only if a filled image is
// wanted and the icon has one. The send icon is line-only, so asking for filled still gives
// "TalvoLine/send".
void TestDesignIcons::assetNames_data()
{
    QTest::addColumn<int>("icon");
    QTest::addColumn<bool>("filled");
    QTest::addColumn<QString>("asset");
    QTest::newRow("send filled is its line image") << int(TalvoIcon::send) << true << "TalvoLine/send";
    QTest::newRow("home filled") << int(TalvoIcon::home) << true << "TalvoLine/home-filled";
    QTest::newRow("home line") << int(TalvoIcon::home) << false << "TalvoLine/home";
    QTest::newRow("folder-add line") << int(TalvoIcon::folderAdd) << false << "TalvoLine/folder-add";
    QTest::newRow("not-helpful filled") << int(TalvoIcon::notHelpful) << true << "TalvoLine/not-helpful-filled";
}

void TestDesignIcons::assetNames()
{
    QFETCH(int, icon);
    QFETCH(bool, filled);
    QFETCH(QString, asset);
    const TalvoIcon i{TalvoIcon::Case(icon)};
    QCOMPARE(i.assetName(filled), asset);
    // TalvoIcons takes the raw string where TalvoIcon takes the case; both routes must give the
    // same name.
    QCOMPARE(TalvoIcons().assetName(i.rawValue(), filled), asset);
}

void TestDesignIcons::everyAssetLoads()
{
    QStringList names;
    for (const TalvoIcon &icon : TalvoIcon::allCases()) {
        names << icon.lineAssetName();
        if (!icon.isLineOnly())
            names << icon.filledImageAssetName();
    }
    // These five stand outside the icon enum and have no "TalvoLine/" prefix, hence the separate 5
    // in the total.
    names << QStringLiteral("Gmail") << QStringLiteral("GoogleCalendar") << QStringLiteral("GoogleG")
          << QStringLiteral("AppleLogo") << QStringLiteral("Face");
    QCOMPARE(names.size(), 123 + 5);
    for (const QString &name : names) {
        const QString path = assetResourcePath(name);
        // A rejected name gives an empty path, which fails here before the renderer is tried.
        QVERIFY2(QFile::exists(path), qPrintable(name));
        QSvgRenderer renderer(path);
        QVERIFY2(renderer.isValid(), qPrintable(name));
        const QImage image = renderSvg(path, QSize(24, 24), Qt::black);
        // Something is drawn, and not the whole square.
        int painted = 0;
        // Partly transparent edge pixels count as painted. Of 576 pixels, a blank render gives 0
        // and a solid block 576, and both fail.
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 24; ++x)
                painted += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
        QVERIFY2(painted > 10 && painted < 24 * 24, qPrintable(name));
    }
}

void TestDesignIcons::providerTints_data()
{
    // An id is a name followed by a query. The colour's # is written %23, because a bare # would
    // start a URL fragment.
    QTest::addColumn<QString>("id");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QSize>("requested");
    QTest::addColumn<QColor>("color"); // invalid: nothing drawn
    const int icon = int(IconImageProvider::Kind::Icon), asset = int(IconImageProvider::Kind::Asset);
    QTest::newRow("line red") << "stop?color=%23ff0000&filled=0" << icon << QSize(40, 40) << QColor(255, 0, 0);
    QTest::newRow("filled blue hidpi") << "home?color=%230000ff&filled=1" << icon << QSize(64, 64) << QColor(0, 0, 255);
    // A line-only icon asked for as filled must still draw, using its line image.
    QTest::newRow("line-only filled") << "send?color=%23111111&filled=1" << icon << QSize(48, 48) << QColor(17, 17, 17);
    QTest::newRow("asset") << "Gmail?color=%23202020" << asset << QSize(44, 44) << QColor(32, 32, 32);
    QTest::newRow("unknown icon") << "nope?color=%23000000" << icon << QSize(20, 20) << QColor();
    QTest::newRow("escaping asset name") << "..%2F..%2Fetc?color=%23000000" << asset << QSize(20, 20) << QColor();
}

void TestDesignIcons::providerTints()
{
    QFETCH(QString, id);
    QFETCH(int, kind);
    QFETCH(QSize, requested);
    QFETCH(QColor, color);
    IconImageProvider provider{IconImageProvider::Kind(kind)};
    QSize size;
    const QImage image = provider.requestImage(id, &size, requested);
    // This holds for the rows that draw nothing too: an unknown name gives a transparent image of
    // the requested size, not a null one.
    QCOMPARE(size, requested);
    QCOMPARE(image.size(), requested);
    int opaque = 0, drawn = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() > 0)
                ++drawn;
            // Only fully opaque pixels are compared, since antialiased edges can lose colour
            // precision through premultiplied alpha.
            if (c.alpha() == 255) {
                ++opaque;
                QCOMPARE(c.rgb(), color.rgb());
            }
        }
    }
    // Without the opaque count, a blank image would pass the loop above with no comparison made.
    if (color.isValid())
        QVERIFY(opaque > 0);
    else
        QCOMPARE(drawn, 0);
}

void TestDesignIcons::hashLikeRawValue()
{
    const TalvoIcon icon(TalvoIcon::checkIn);
    // The same seed goes to both sides, as hashes are only comparable under equal seeds.
    QCOMPARE(qHash(icon, 7), qHash(QStringLiteral("check-in"), 7));
    // Home is listed twice on purpose: a size of 2 needs equality and hash to agree.
    QSet<TalvoIcon> set{TalvoIcon::home, TalvoIcon::home, TalvoIcon::eye};
    QCOMPARE(set.size(), 2);
}

void TestDesignIcons::unsafeAssetNames_data()
{
    QTest::addColumn<QString>("name");
    // Each row must be refused by name alone, giving an empty path. "TalvoLine/../logos/Face"
    // begins with a valid folder, so checking the prefix isn't enough, and "Face?x" is a real
    // asset name spoiled by the character that starts the query in provider ids.
    QTest::newRow("parent") << "../fonts/Inter-Regular";
    QTest::newRow("absolute") << "/etc/passwd";
    QTest::newRow("nested") << "TalvoLine/../logos/Face";
    QTest::newRow("empty") << "";
    QTest::newRow("query") << "Face?x";
}

void TestDesignIcons::unsafeAssetNames()
{
    QFETCH(QString, name);
    QVERIFY(assetResourcePath(name).isEmpty());
    // The QML-facing source must refuse the same names, so that no provider request is built from
    // them.
    QVERIFY(TalvoIcons().assetSource(name, Qt::black).isEmpty());
}

QTEST_MAIN(TestDesignIcons)
#include "tst_designicons.moc"
