/*
 * Checks how logos and photos from the web are loaded, classified and painted. classifyFill sorts
 * a picture into square, round or mark, loadLogo returns the picture together with that fill, and
 * LogoTile and RemoteImage draw the result. The item tests set a loader first and then an address,
 * let the event loop run until the item settles, and paint it into a QImage to compare single
 * pixels. A FakeService supplies the replies; those it holds back make it possible to change an
 * address or destroy a tile in the middle of a load.
 */
#include "fakeservice.h"
#include "imagefixtures.h"
#include "logotile.h"
#include "viewtesting.h"
#include "waiting.h"

#include <QBuffer>
#include <QFile>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <qcoro/qcorotask.h>

using namespace talvo;
using talvo::test::FakeService;
using talvo::test::Reply;
// Lets a whole Reply be a column in a data table, as failedLogoShowsThePlaceholder needs. The
// macro has to stand outside any namespace, hence the full name.
Q_DECLARE_METATYPE(talvo::test::Reply)

namespace {

// A 32 x 32 image (drawn 1:1 into the classifier's buffer) from a rule that
// gives each pixel's colour.
QImage synthetic(const std::function<QColor(int x, int y)> &pixel, int side = 32)
{
    // The image starts with undefined pixels; the loops set each one, so no fill is needed first.
    QImage image(side, side, QImage::Format_ARGB32);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            image.setPixelColor(x, y, pixel(x, y));
    return image;
}

// Tells whether a pixel lies in a disc around the middle of the square. The middle falls between
// pixels: 15.5 for a side of 32. With a radius of 16.2 the edge pixel (0, 16), 15.5 away, is
// inside, while the corner, 21.9 away, is outside.
bool inDisc(int x, int y, double radius, int side = 32)
{
    const double c = (side - 1) / 2.0;
    return (x - c) * (x - c) + (y - c) * (y - c) <= radius * radius;
}

using talvo::test::png;
using talvo::test::waitWhileNothingMoreShouldHappen;

// Blocks the test but keeps the event loop turning, so replies still arrive. It uses the task up.
template<typename T>
T wait(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}

const QColor teal(0, 128, 128);

// The box is larger than the 32 x 32 pictures used with it, so they come back unscaled. The task
// works with the loader through a pointer, so the loader has to live until the task has ended.
QCoro::Task<std::optional<LoadedLogo>> logoAt(ImageLoader &loader, QUrl url)
{
    return loadLogo(&loader, std::move(url), QSize(88, 88));
}

} // namespace

// Each slot builds its own service and loader. Where items are used, the loader is declared before
// them and so is destroyed after them.
class TestDesignLogoTile : public QObject {
    Q_OBJECT
private slots:
    void classify_data();
    void classify();
    void averageChannelUsesStoredBytes();
    void loadsOnceAndRetriesFailures();
    void errorStatusWithImageBody();
    void onlyHttpAndHttps_data();
    void onlyHttpAndHttps();
    void redirectsFollowedWithoutCookies();
    void staleResultNeverWins();
    void failedRunClearsLogo();
    void painting_data();
    void painting();
    void remotePhoto_data();
    void remotePhoto();
    void remotePhotoNewerSourceWins();
    void failedLogoShowsThePlaceholder_data();
    void failedLogoShowsThePlaceholder();
    void fiftyTilesOneFetch();
    void logoKeptAtTileSize();
    void avatarFetchedOncePerAddress();
};

// Round rows also name the expected colour, since that is what the tile is painted with behind the
// logo. The others leave it invalid, and classify() doesn't look at it.
void TestDesignLogoTile::classify_data()
{
    QTest::addColumn<QImage>("image");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QColor>("color");
    const int square = LogoFill::Square, round = LogoFill::Round, mark = LogoFill::Mark;

    QTest::newRow("opaque square") << synthetic([](int, int) { return teal; }) << square << QColor();
    QTest::newRow("opaque square, large") << synthetic([](int, int) { return Qt::red; }, 300) << square << QColor();
    // A disc that touches its square's edges: about 78 % opaque.
    QTest::newRow("disc touching edges") << synthetic([](int x, int y) {
        return inDisc(x, y, 16.2) ? teal : QColor(Qt::transparent);
    }) << round << teal;
    // A radius of 12 covers about 44 % of the square and stays clear of its edges, so this is a
    // mark on a transparent ground and not a round logo.
    QTest::newRow("disc with a margin") << synthetic([](int x, int y) {
        return inDisc(x, y, 12) ? teal : QColor(Qt::transparent);
    }) << mark << QColor();
    // Only 3 x 3 = 9 of the 1,024 pixels are transparent, but they take one corner. All four
    // corners have to be opaque for a square.
    QTest::newRow("three corners opaque")
        << synthetic([](int x, int y) { return (x > 28 && y > 28) ? QColor(Qt::transparent) : teal; }) << round << teal;
    // Together with the next row this fixes where a pixel starts to count as opaque: above 200,
    // not at 200.
    QTest::newRow("alpha 200 everywhere")
        << synthetic([](int, int) { return QColor(0, 0, 0, 200); }) << mark << QColor();
    QTest::newRow("alpha 201 everywhere")
        << synthetic([](int, int) { return QColor(0, 0, 0, 201); }) << square << QColor();
    QTest::newRow("empty") << synthetic([](int, int) { return QColor(Qt::transparent); }) << mark << QColor();
    // A null image has no pixels to read and has to be handled before any are looked at. It ends
    // as a mark, like an empty one.
    QTest::newRow("null image") << QImage() << mark << QColor();

    // Edge middles opaque, corners not, and an exact number of opaque pixels:
    // the rows from the top are filled first, then the edge middles.
    auto counted = [](int opaqueCount) {
        QImage image(32, 32, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        const QList<QPoint> middles{{16, 1}, {16, 30}, {1, 16}, {30, 16}};
        int n = 0;
        // These four go in first and are counted. They lie outside the inner area filled next, so
        // none of them is counted twice.
        for (const QPoint &p : middles) {
            image.setPixelColor(p, Qt::black);
            ++n;
        }
        // The inner area is 28 x 28 = 784 pixels. For 614, the 610 still missing fill 21 rows of
        // 28 (588) and 22 pixels of the next.
        for (int y = 2; y < 30 && n < opaqueCount; ++y)
            for (int x = 2; x < 30 && n < opaqueCount; ++x)
                if (image.pixelColor(x, y).alpha() == 0) {
                    image.setPixelColor(x, y, Qt::black);
                    ++n;
                }
        for (int y = 0; y < 32 && n < opaqueCount; ++y)
            for (int x = 0; x < 32 && n < opaqueCount; ++x) {
                // Counts above 784 + 4 = 788 spill over into the border. The corners stay open
                // even then, so the picture can't turn into a square.
                const bool corner = (x == 0 || x == 31) && (y == 0 || y == 31);
                if (!corner && image.pixelColor(x, y).alpha() == 0) {
                    image.setPixelColor(x, y, Qt::black);
                    ++n;
                }
            }
        return image;
    };
    // 614 of 1,024 is 59.96 % and 615 is 60.06 %, so a single pixel separates a mark from a round
    // logo.
    QTest::newRow("614 opaque pixels") << counted(614) << mark << QColor();
    QTest::newRow("615 opaque pixels") << counted(615) << round << QColor(Qt::black);
}

void TestDesignLogoTile::classify()
{
    QFETCH(QImage, image);
    QFETCH(int, kind);
    QFETCH(QColor, color);
    const LogoFill fill = classifyFill(image);
    QCOMPARE(int(fill.kind), kind);
    if (kind == LogoFill::Round) {
        QCOMPARE(fill.color.rgb(), color.rgb());
        // rgb() leaves the alpha of a QColor out, so opacity needs a check of its own.
        QCOMPARE(fill.color.alpha(), 255);
    }
}

// Calls averageChannel with a buffer made by hand, so the expected averages can be worked out
// exactly.
void TestDesignLogoTile::averageChannelUsesStoredBytes()
{
    // Premultiplied bytes are averaged as stored: a half-transparent white
    // sample counts as 128, not 255.
    uchar pixels[32 * 32 * 4] = {};
    // Pixel numbers, counted row by row: 264 = 8 x 32 + 8 is the pixel (8, 8). The other three are
    // (23, 8), (8, 23) and (23, 23), so the four lie evenly around the middle.
    const QList<int> samples{264, 279, 744, 759};
    const uchar values[4][4] = {{255, 0, 0, 255}, {255, 0, 0, 255}, {128, 128, 128, 128}, {0, 0, 0, 0}};
    // Four bytes a pixel: sample 264 starts at byte 1,056.
    for (int i = 0; i < 4; ++i)
        std::copy(values[i], values[i] + 4, pixels + 4 * qsizetype(samples[i]));
    // The transparent fourth sample adds nothing but still counts in the division: 638 / 4 =
    // 159.5, and over 255 that is about 0.625.
    QCOMPARE(averageChannel(0, samples, pixels), (255 + 255 + 128) / 4.0 / 255.0);
    QCOMPARE(averageChannel(1, samples, pixels), 128 / 4.0 / 255.0);
    QCOMPARE(averageChannel(2, samples, pixels), 128 / 4.0 / 255.0);
    QCOMPARE(averageChannel(3, samples, pixels), 0.0); // only colour channels
}

// Successes are remembered and failures aren't. The two replies registered for one address are
// given out in order, first a web page and then a picture, so a second try can succeed only if it
// really asks again.
void TestDesignLogoTile::loadsOnceAndRetriesFailures()
{
    FakeService service;
    ImageLoader loader;
    const QUrl url = service.origin().resolved(QUrl(QStringLiteral("/logos/mail.png")));
    service.on("GET", "/logos/mail.png", Reply::bytes("<html>oops</html>", "text/html"));
    service.on("GET", "/logos/mail.png", Reply::bytes(png(synthetic([](int, int) { return teal; })), "image/png"));

    QVERIFY(!wait(logoAt(loader, url)).has_value()); // not an image: nothing kept
    QCOMPARE(service.count("GET", "/logos/mail.png"), 1);
    const auto logo = wait(logoAt(loader, url)); // tried again
    QVERIFY(logo.has_value());
    QCOMPARE(int(logo->fill.kind), int(LogoFill::Square));
    QCOMPARE(service.count("GET", "/logos/mail.png"), 2);
    for (int i = 0; i < 3; ++i)
        QVERIFY(wait(logoAt(loader, url)).has_value());
    // Still the two requests from before: the three further loads came from the cache.
    QCOMPARE(service.count("GET", "/logos/mail.png"), 2); // never fetched again
    // A plain GET: nothing of the service's own headers.
    const auto request = service.last("GET", "/logos/mail.png");
    QVERIFY(!request.hasHeader("authorization"));
    QVERIFY(!request.hasHeader("cookie"));
}

// For a logo the body decides and not the status: a 404 that carries a picture still gives a logo.
// An error without a picture and a broken connection both end as "no logo".
void TestDesignLogoTile::errorStatusWithImageBody()
{
    FakeService service;
    ImageLoader loader;
    service.on(
        "GET", "/logo.png",
        Reply::withStatus(404, png(synthetic([](int, int) { return teal; }))).header("content-type", "image/png"));
    QVERIFY(wait(logoAt(loader, service.origin().resolved(QUrl(QStringLiteral("/logo.png"))))).has_value());
    service.on("GET", "/gone.png", Reply::error(500, QStringLiteral("broken")));
    QVERIFY(!wait(logoAt(loader, service.origin().resolved(QUrl(QStringLiteral("/gone.png"))))).has_value());
    service.on("GET", "/reset.png", Reply::resetConnection());
    QVERIFY(!wait(logoAt(loader, service.origin().resolved(QUrl(QStringLiteral("/reset.png"))))).has_value());
}

void TestDesignLogoTile::onlyHttpAndHttps_data()
{
    QTest::addColumn<QUrl>("url");
    QTest::newRow("file") << QUrl(QStringLiteral("file:///etc/hostname"));
    QTest::newRow("qrc") << QUrl(QStringLiteral("qrc:/Talvo/Design/icons/logos/Face.svg"));
    QTest::newRow("data") << QUrl(QStringLiteral("data:image/png;base64,iVBORw0KGgo="));
    QTest::newRow("ftp") << QUrl(QStringLiteral("ftp://127.0.0.1/logo.png"));
    QTest::newRow("empty") << QUrl();
    QTest::newRow("relative") << QUrl(QStringLiteral("/logo.png"));
}

// Goes through all three ways in: the check itself, the logo loader and the plain load. Both loads
// have to end by themselves with a failure, since wait() would otherwise never return.
void TestDesignLogoTile::onlyHttpAndHttps()
{
    QFETCH(QUrl, url);
    ImageLoader loader;
    QVERIFY(!ImageLoader::isLoadable(url));
    QVERIFY(!wait(logoAt(loader, url)).has_value());
    QVERIFY(!wait(loader.load(url, ImageOptions{})).loaded());
}

void TestDesignLogoTile::redirectsFollowedWithoutCookies()
{
    // Logos often sit behind a redirect to another host; the image loads from
    // there, and no cookie set on the way is ever sent back.
    FakeService service, other;
    ImageLoader loader;
    const QByteArray image = png(synthetic([](int, int) { return teal; }));
    other.on("GET", "/logo.png", Reply::bytes(image, "image/png"));
    // This redirect leads to the second service and the next one stays on the same host, so both
    // kinds of target are covered.
    service.on("GET", "/away.png",
               Reply::withStatus(302)
                   .header("location", other.origin().resolved(QUrl("/logo.png")).toEncoded())
                   .header("set-cookie", "s=1; Path=/"));
    // The cookie is valid for every path of this host, so a client that kept cookies would send it
    // along with the next request for /logo.png. That makes this the stricter of the two cases.
    service.on("GET", "/here.png",
               Reply::withStatus(302).header("location", "/logo.png").header("set-cookie", "s=1; Path=/"));
    service.on("GET", "/logo.png", Reply::bytes(image, "image/png"));

    const auto away = wait(logoAt(loader, service.origin().resolved(QUrl(QStringLiteral("/away.png")))));
    QVERIFY(away.has_value());
    QCOMPARE(away->fill.kind, LogoFill::Square);
    QCOMPARE(other.count("GET", "/logo.png"), 1);
    QVERIFY(!other.last("GET", "/logo.png").hasHeader("cookie"));
    QVERIFY(wait(logoAt(loader, service.origin().resolved(QUrl(QStringLiteral("/here.png"))))).has_value());
    QCOMPARE(service.count("GET", "/logo.png"), 1);
    QVERIFY(!service.last("GET", "/logo.png").hasHeader("cookie"));

    // A redirect never reaches a local file, even one that is an image.
    QTemporaryDir dir;
    QFile local(dir.filePath(QStringLiteral("logo.png")));
    // The file holds a sound picture and is closed, and so fully written, before the load starts.
    // If the redirect were followed, a logo would come back and the test would fail.
    QVERIFY(local.open(QIODevice::WriteOnly) && local.write(image) == image.size());
    local.close();
    service.on("GET", "/local.png",
               Reply::withStatus(302).header("location", QUrl::fromLocalFile(local.fileName()).toEncoded()));
    QVERIFY(!wait(logoAt(loader, service.origin().resolved(QUrl(QStringLiteral("/local.png"))))).has_value());
}

// The two pictures differ in shape, so fillName() tells which of the replies the tile is showing.
void TestDesignLogoTile::staleResultNeverWins()
{
    FakeService service;
    ImageLoader loader;
    const QByteArray square = png(synthetic([](int, int) { return teal; }));
    const QByteArray disc =
        png(synthetic([](int x, int y) { return inDisc(x, y, 16.2) ? teal : QColor(Qt::transparent); }));
    service.on("GET", "/slow.png", Reply::bytes(square, "image/png").hold());
    service.on("GET", "/fast.png", Reply::bytes(disc, "image/png"));

    LogoTile tile;
    tile.setLoader(&loader);
    tile.setUrl(service.origin().resolved(QUrl(QStringLiteral("/slow.png"))));
    // The first request has to be at the service before the address changes; otherwise no older
    // run would be in flight to compete with the new one.
    QTRY_COMPARE(service.heldCount(), 1);
    tile.setUrl(service.origin().resolved(QUrl(QStringLiteral("/fast.png"))));
    QTRY_COMPARE(tile.fillName(), QStringLiteral("round"));
    QVERIFY(!tile.loading());
    // Set up only after the newer logo has arrived, so the spy counts nothing but signals caused
    // by the older run.
    QSignalSpy changed(&tile, &LogoTile::logoChanged);
    service.release();
    // The older address's run ends (cancelled or answered) without a say.
    waitWhileNothingMoreShouldHappen(100);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(tile.fillName(), QStringLiteral("round"));
    QCOMPARE(tile.logoFillColor().rgb(), teal.rgb());
}

// A tile mustn't go on showing the last logo when its new address gives none. The failure clears
// the tile only: the first logo stays in the loader's cache, as the return to it shows.
void TestDesignLogoTile::failedRunClearsLogo()
{
    FakeService service;
    ImageLoader loader;
    service.on("GET", "/a.png", Reply::bytes(png(synthetic([](int, int) { return teal; })), "image/png"));
    service.on("GET", "/b.png", Reply::bytes("not an image", "text/plain"));
    LogoTile tile;
    tile.setLoader(&loader);
    tile.setUrl(service.origin().resolved(QUrl(QStringLiteral("/a.png"))));
    QTRY_COMPARE(tile.fillName(), QStringLiteral("square"));
    tile.setUrl(service.origin().resolved(QUrl(QStringLiteral("/b.png"))));
    QTRY_VERIFY(!tile.loading());
    QCOMPARE(tile.fillName(), QString());
    // Back to the first address: from the cache, no new fetch.
    tile.setUrl(service.origin().resolved(QUrl(QStringLiteral("/a.png"))));
    QTRY_COMPARE(tile.fillName(), QStringLiteral("square"));
    QCOMPARE(service.count("GET", "/a.png"), 1);
}

// nearCorner and inMargin together tell the ways of painting apart: a square logo and a round
// one's colour reach both points, while a mark leaves them on the white ground.
void TestDesignLogoTile::painting_data()
{
    QTest::addColumn<QString>("path"); // remote logo ("" for none)
    QTest::addColumn<QString>("bundled"); // built-in asset ("" for none)
    QTest::addColumn<QString>("fill");
    QTest::addColumn<QColor>("nearCorner"); // at (6, 6): inside the rounded corner
    QTest::addColumn<QColor>("inMargin"); // at (12, 50): within the 18 % margin
    const QColor white(Qt::white), indigo(0x4f, 0x46, 0xe5), sky(0x0e, 0xa5, 0xe9);
    QTest::newRow("square fills the tile") << "/square.png"
                                           << ""
                                           << "square" << indigo << indigo;
    QTest::newRow("round on its colour") << "/round.png"
                                         << ""
                                         << "round" << sky << sky;
    QTest::newRow("mark with a margin") << "/mark.png"
                                        << ""
                                        << "mark" << white << white;
    // fillName() still reports the loaded logo as "square", although the built-in one is what gets
    // painted. The pixels therefore have to be white and not indigo.
    QTest::newRow("built-in wins over a loaded logo") << "/square.png"
                                                      << "Gmail"
                                                      << "square" << white << white;
    const QColor surface(0xf2, 0xf2, 0xf2);
    QTest::newRow("nothing: the placeholder") << ""
                                              << ""
                                              << "" << surface << surface;
    QTest::newRow("not a picture: the placeholder") << "/page.html"
                                                    << ""
                                                    << "" << surface << surface;
}

// One path through the tile for each row: load if there is an address, paint once, then probe the
// pixels. The replies for all rows are registered each time, and a row asks for one of them at
// most.
void TestDesignLogoTile::painting()
{
    QFETCH(QString, path);
    QFETCH(QString, bundled);
    QFETCH(QString, fill);
    QFETCH(QColor, nearCorner);
    QFETCH(QColor, inMargin);
    FakeService service;
    ImageLoader loader;
    const QColor indigo(0x4f, 0x46, 0xe5), sky(0x0e, 0xa5, 0xe9);
    service.on("GET", "/square.png", Reply::bytes(png(synthetic([&](int, int) { return indigo; }, 64)), "image/png"));
    service.on(
        "GET", "/round.png",
        Reply::bytes(
            png(synthetic([&](int x, int y) { return inDisc(x, y, 32.4, 64) ? sky : QColor(Qt::transparent); }, 64)),
            "image/png"));
    // A mark: an opaque blob in the middle of a transparent square.
    service.on(
        "GET", "/mark.png",
        Reply::bytes(
            png(synthetic([](int x, int y) { return inDisc(x, y, 20, 64) ? QColor(Qt::red) : QColor(Qt::transparent); },
                          64)),
            "image/png"));
    service.on("GET", "/page.html", Reply::bytes("<html>Moved</html>", "text/html"));
    LogoTile tile;
    tile.setLoader(&loader);
    // At a size of 100 a percentage of the tile reads directly as pixels: the 18 % margin ends at
    // x = 18, so the point (12, 50) is inside it.
    tile.setSize(100);
    tile.setBundled(bundled);
    // Without an address nothing is loaded and there is nothing to wait for, so the placeholder
    // and the built-in logo have to work straight away.
    if (!path.isEmpty()) {
        tile.setUrl(service.origin().resolved(QUrl(path)));
        QTRY_VERIFY(!tile.loading());
    }
    QCOMPARE(tile.fillName(), fill);
    QCOMPARE(tile.width(), 100.0);
    QImage image(100, 100, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The painter gets a block of its own, so that it has finished with the image before any
        // pixel is read.
        QPainter painter(&image);
        tile.paint(&painter);
    }
    QCOMPARE(image.pixelColor(6, 6).rgb(), nearCorner.rgb());
    QCOMPARE(image.pixelColor(12, 50).rgb(), inMargin.rgb());
    // Outside the rounded corner nothing is drawn; the hairline runs along the edge.
    QCOMPARE(image.pixelColor(0, 0).alpha(), 0);
    // The hairline's colour is compared only where no square logo was loaded. That leaves out the
    // built-in row too, because its fillName is "square".
    if (fill != QLatin1String("square"))
        QCOMPARE(image.pixelColor(50, 0).name(), QStringLiteral("#e5e5e5"));
    // Either source is enough: the placeholder shows only if there is neither a loaded logo nor a
    // built-in one.
    QCOMPARE(tile.showsPlaceholder(), fill.isEmpty() && bundled.isEmpty());
    if (tile.showsPlaceholder()) {
        // A plug in the secondary ink colour in the middle.
        int glyph = 0;
        // Only exact matches count, and smoothed edge pixels have mixed colours. The check
        // therefore asks for a minimum in the middle 40 x 40 pixels and not for an exact number.
        for (int y = 30; y < 70; ++y)
            for (int x = 30; x < 70; ++x)
                glyph += image.pixelColor(x, y).rgb() == QColor(0x6b, 0x6b, 0x6b).rgb() ? 1 : 0;
        QVERIFY2(glyph > 20, qPrintable(QString::number(glyph)));
    }
    if (!bundled.isEmpty()) {
        // The built-in glyph is drawn in ink inside the margin only.
        int ink = 0;
        // 18 to 81 is the area that the margin leaves free on a tile of 100.
        for (int y = 18; y < 82; ++y)
            for (int x = 18; x < 82; ++x)
                ink += image.pixelColor(x, y).rgb() == QColor(0x11, 0x11, 0x11).rgb() ? 1 : 0;
        QVERIFY(ink > 50);
        // The strip to the left of the glyph, starting at 1 to leave out the tile's outermost
        // pixels. A glyph drawn too large would put ink here.
        for (int y = 1; y < 99; ++y)
            for (int x = 1; x < 17; ++x)
                QVERIFY(image.pixelColor(x, y).rgb() != QColor(0x11, 0x11, 0x11).rgb());
    }
}

// The number of requests is a lower bound, except for 0, which is checked exactly: a file address
// must not reach the service at all.
void TestDesignLogoTile::remotePhoto_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("ready");
    QTest::addColumn<int>("requests");
    QTest::newRow("photo") << "/photo.png" << true << 1;
    QTest::newRow("error page") << "/missing.png" << false << 1;
    QTest::newRow("reset") << "/reset.png" << false << 1;
    QTest::newRow("file address") << "file:///etc/hostname" << false << 0;
}

void TestDesignLogoTile::remotePhoto()
{
    QFETCH(QString, path);
    QFETCH(bool, ready);
    QFETCH(int, requests);
    FakeService service;
    ImageLoader loader;
    service.on("GET", "/photo.png", Reply::bytes(png(synthetic([](int, int) { return teal; })), "image/png"));
    service.on("GET", "/missing.png", Reply::error(404, QStringLiteral("Not found")));
    service.on("GET", "/reset.png", Reply::resetConnection());
    RemoteImage photo;
    photo.setLoader(&loader);
    photo.setSize(QSizeF(40, 40));
    // Paths belong to the fake service, whose origin is known only at run time; anything else in
    // the table is already a full address.
    const QUrl url = path.startsWith(u'/') ? service.origin().resolved(QUrl(path)) : QUrl(path);
    photo.setSource(url);
    // (Qt's network access tries a reset GET once more by itself.)
    QTRY_VERIFY(int(service.requests().size()) >= requests);
    // "At least 0" holds from the start and would prove nothing, so this case is compared by
    // itself.
    if (requests == 0)
        QCOMPARE(int(service.requests().size()), 0);
    if (ready) {
        QTRY_VERIFY(photo.ready());
        QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        photo.paint(&painter);
        // Ended by hand because the pixels are read while the painter is still in scope.
        painter.end();
        QCOMPARE(image.pixelColor(20, 20).rgb(), teal.rgb());
        // The circle has a radius of 20 and this pixel lies about 26 from its middle, so it stays
        // transparent.
        QCOMPARE(image.pixelColor(1, 1).alpha(), 0); // clipped to the circle
    } else {
        // A new photo isn't ready to begin with. The pause lets the failure arrive first, so the
        // check isn't passed merely by looking too early.
        waitWhileNothingMoreShouldHappen(50);
        QVERIFY(!photo.ready());
    }
}

// The same race as for the tile: the old picture is held back until the new one is showing, and is
// then let go. Red and teal tell them apart.
void TestDesignLogoTile::remotePhotoNewerSourceWins()
{
    FakeService service;
    ImageLoader loader;
    service.on("GET", "/old.png",
               Reply::bytes(png(synthetic([](int, int) { return QColor(Qt::red); })), "image/png").hold());
    service.on("GET", "/new.png", Reply::bytes(png(synthetic([](int, int) { return teal; })), "image/png"));
    RemoteImage photo;
    photo.setLoader(&loader);
    photo.setSize(QSizeF(40, 40));
    photo.setSource(service.origin().resolved(QUrl(QStringLiteral("/old.png"))));
    QTRY_COMPARE(service.heldCount(), 1);
    photo.setSource(service.origin().resolved(QUrl(QStringLiteral("/new.png"))));
    QTRY_VERIFY(photo.ready());
    QSignalSpy changed(&photo, &RemoteImage::readyChanged);
    service.release();
    waitWhileNothingMoreShouldHappen(100);
    // No signal means that nobody was told of a change. The painting below also rules out that the
    // picture was swapped without a signal.
    QCOMPARE(changed.count(), 0);
    QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    photo.paint(&painter);
    painter.end();
    QCOMPARE(image.pixelColor(20, 20).rgb(), teal.rgb());
}

// Each row is a different way to end without a logo: a format that isn't accepted, too many
// pixels, an error status, no bytes at all, a broken connection. The SVG row claims to be a PNG,
// so the claimed type mustn't be believed.
void TestDesignLogoTile::failedLogoShowsThePlaceholder_data()
{
    using namespace talvo::test;
    QTest::addColumn<Reply>("reply");
    QTest::newRow("svg served as png") << Reply::bytes(svg(), "image/png");
    QTest::newRow("tiff") << Reply::bytes(encodedAs(synthetic([](int, int) { return teal; }), "TIFF"), "image/tiff");
    QTest::newRow("png header of 20000 x 20000") << Reply::bytes(greyPng(20000, 20000, 1), "image/png");
    QTest::newRow("png of 7000 x 6000") << Reply::bytes(greyPng(7000, 6000), "image/png");
    QTest::newRow("404 page") << Reply::error(404, QStringLiteral("Not found"));
    QTest::newRow("empty body") << Reply::bytes({}, "image/png");
    QTest::newRow("reset") << Reply::resetConnection();
}

// Whatever the reason for the failure, the tile has to stop loading and look the same as a tile
// that never had an address.
void TestDesignLogoTile::failedLogoShowsThePlaceholder()
{
    QFETCH(Reply, reply);
    FakeService service;
    ImageLoader loader;
    // The address leads to the reply through a redirect, so the failure comes from its target and
    // not from the address that was set.
    service.on("GET", "/redirect", Reply::withStatus(302).header("location", "/logo"));
    service.on("GET", "/logo", reply);
    LogoTile tile;
    tile.setLoader(&loader);
    QVERIFY(tile.showsPlaceholder()); // while loading: the surface colour
    tile.setUrl(service.origin().resolved(QUrl(QStringLiteral("/redirect"))));
    QTRY_VERIFY(!tile.loading());
    // At least one and not exactly one, because Qt may repeat a request whose connection was
    // reset.
    QVERIFY(service.count("GET", "/logo") >= 1);
    QCOMPARE(tile.fillName(), QString());
    QVERIFY(tile.showsPlaceholder());
    QImage image(44, 44, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    tile.paint(&painter);
    painter.end();
    QCOMPARE(image.pixelColor(6, 6).rgb(), QColor(0xf2, 0xf2, 0xf2).rgb()); // never a white tile
}

// Many tiles with one logo, as in a long list: the loader they share has to join their loads into
// one request.
void TestDesignLogoTile::fiftyTilesOneFetch()
{
    FakeService service;
    ImageLoader loader;
    service.on("GET", "/popular.png",
               Reply::bytes(png(synthetic([](int, int) { return teal; }, 256)), "image/png").hold());
    const QUrl url = service.origin().resolved(QUrl(QStringLiteral("/popular.png")));
    // Tiles are QObjects and can't be copied or moved, so the vector holds pointers. It is
    // declared after the loader, so the tiles are destroyed first.
    std::vector<std::unique_ptr<LogoTile>> tiles;
    for (int i = 0; i < 50; ++i) {
        tiles.push_back(std::make_unique<LogoTile>());
        tiles.back()->setLoader(&loader);
        tiles.back()->setUrl(url);
    }
    QTRY_COMPARE(service.heldCount(), 1);
    waitWhileNothingMoreShouldHappen(50);
    QCOMPARE(service.count("GET", "/popular.png"), 1);
    service.release();
    for (auto &tile : tiles)
        QTRY_COMPARE(tile->fillName(), QStringLiteral("square"));
    QCOMPARE(service.count("GET", "/popular.png"), 1);
    // A tile gone while its logo loads ends nothing for the others.
    service.set("GET", "/other.png", Reply::bytes(png(synthetic([](int, int) { return teal; })), "image/png").hold());
    auto gone = std::make_unique<LogoTile>();
    gone->setLoader(&loader);
    gone->setUrl(service.origin().resolved(QUrl(QStringLiteral("/other.png"))));
    LogoTile stays;
    stays.setLoader(&loader);
    stays.setUrl(service.origin().resolved(QUrl(QStringLiteral("/other.png"))));
    // Both tiles are waiting for the same held request at this point.
    QTRY_COMPARE(service.heldCount(), 1);
    // Destroyed while the request is open. Its load must neither touch the dead tile nor take the
    // fetch away from the tile that stays.
    gone.reset();
    service.release();
    QTRY_COMPARE(stays.fillName(), QStringLiteral("square"));
}

void TestDesignLogoTile::logoKeptAtTileSize()
{
    // A large logo is classified from the whole picture and kept at the
    // tile's size in device pixels.
    FakeService service;
    ImageLoader loader;
    // The middle is at 511.5, so a radius of 520 reaches all four edges and leaves the corners
    // clear: the same shape as the small round logo, at 32 times the side.
    const QByteArray disc =
        png(synthetic([](int x, int y) { return inDisc(x, y, 520, 1024) ? teal : QColor(Qt::transparent); }, 1024));
    service.on("GET", "/big.png", Reply::bytes(disc, "image/png"));
    const auto logo =
        wait(loadLogo(&loader, service.origin().resolved(QUrl(QStringLiteral("/big.png"))), QSize(88, 88)));
    QVERIFY(logo.has_value());
    QCOMPARE(int(logo->fill.kind), int(LogoFill::Round));
    QCOMPARE(logo->image.size(), QSize(88, 88));
    // 88 x 88 x 4 = 30,976 bytes, against 4,194,304 for the whole picture at the same depth.
    // Exceeding the limit would mean that the large original had been kept as well.
    QVERIFY(loader.pictures().bytes() <= qint64(88) * 88 * 4);
}

// What is shared belongs to the loader and not to the item: each round makes a new RemoteImage and
// destroys it at the end, and only the loader lives on.
void TestDesignLogoTile::avatarFetchedOncePerAddress()
{
    FakeService service;
    ImageLoader loader;
    service.on(
        "GET", "/me.jpg",
        Reply::bytes(talvo::test::encodedAs(synthetic([](int, int) { return teal; }, 512), "JPG"), "image/jpeg"));
    const QUrl url = service.origin().resolved(QUrl(QStringLiteral("/me.jpg")));
    // The sidebar's avatar and the settings page's, at their own sizes; the
    // settings page made again later.
    for (const double size : {32.0, 40.0, 40.0}) {
        RemoteImage photo;
        photo.setLoader(&loader);
        photo.setSize(QSizeF(size, size));
        photo.setSource(url);
        QTRY_VERIFY(photo.ready());
    }
    // The larger size comes after the smaller one and still causes no second request.
    QCOMPARE(service.count("GET", "/me.jpg"), 1);
}

// The test object is built and run by the generated main(); moc's result follows because the class
// is declared in this source file.
QTEST_MAIN(TestDesignLogoTile)
#include "tst_designlogotile.moc"
