/*
 * Checks how picture bytes are recognised, decoded, cached and fetched. Some tests call
 * sniffImageFormat, decodeImage, ImageCache and cacheLifetime directly with bytes made in memory;
 * the others run an ImageLoader against a FakeService and judge it by the requests that reached
 * the service. Loads are coroutine tasks: a test starts them, steers the service (hold, release,
 * cancel) while they are in flight, and then runs them to their end with wait(). Each test builds
 * its own service, loader and caches, so no picture or request count carries over from one test to
 * the next.
 */
#include "apiclient.h"
#include "fakeservice.h"
#include "imagefixtures.h"
#include "imageloader.h"
#include "memorytokenstore.h"
#include "waiting.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QGuiApplication>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <qcoro/qcorotask.h>

using namespace talvo;
using namespace talvo::test;
using talvo::test::FakeService;
using talvo::test::MemoryTokenStore;
using talvo::test::Reply;

namespace {

// Runs an event loop until the task ends, so network events for this thread are still delivered
// while the test stands still. The task is moved in: a stored one has to be handed over with
// std::move and can be waited for only once.
template<typename T>
T wait(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}

// ARGB32 takes 4 bytes a pixel, which the byte sums in cacheIsBounded rely on. A new QImage of a
// given size holds undefined pixels until fill() has run.
QImage filled(int width, int height, QColor color = QColor(0, 128, 128))
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(color);
    return image;
}

// media is set in the loads that go through loadFromService; plain loads by address leave it
// false.
ImageOptions boxOf(int width, int height, bool media = false)
{
    ImageOptions options;
    options.box = QSize(width, height);
    options.media = media;
    return options;
}

DecodedImage pixels(int width, int height)
{
    return DecodedImage{filled(width, height), {}};
}

// Counts files at every depth, hidden ones included, so that a cache written to a subfolder or a
// dot file would show up too.
int filesUnder(const QString &dir)
{
    int n = 0;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        // hasNext() only looks ahead; without next() the loop would never end.
        it.next();
        ++n;
    }
    return n;
}

} // namespace

// QTest runs the private slots in the order they are declared. A slot whose name ends in _data
// fills the table for the slot of the same name without the suffix, so the two have to be renamed
// together.
class TestDesignImages : public QObject {
    Q_OBJECT
private slots:
    void sniffing_data();
    void sniffing();
    void decoding_data();
    void decoding();
    void decodesOnAWorker();
    void cacheIsBounded();
    void lifetime_data();
    void lifetime();
    void overlappingLoadsShareOneFetch();
    void cancelledLoads();
    void serviceMediaFollowCacheControl_data();
    void serviceMediaFollowCacheControl();
    void serviceMediaLeaveWithTheSession();
};

// Formats are told by their bytes alone, with no name or content type to help. Real pictures in
// formats that aren't accepted (SVG, TIFF, BMP) have to come out as Unknown, just like a web page.
void TestDesignImages::sniffing_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("format");
    QTest::newRow("png") << encodedAs(filled(4, 4), "PNG") << int(ImageFormat::Png);
    QTest::newRow("jpeg") << encodedAs(filled(4, 4), "JPG") << int(ImageFormat::Jpeg);
    QTest::newRow("webp") << encodedAs(filled(4, 4), "WEBP") << int(ImageFormat::WebP);
    QTest::newRow("gif") << gif() << int(ImageFormat::Gif);
    QTest::newRow("svg") << svg() << int(ImageFormat::Unknown);
    QTest::newRow("tiff") << encodedAs(filled(4, 4), "TIFF") << int(ImageFormat::Unknown);
    QTest::newRow("bmp") << encodedAs(filled(4, 4), "BMP") << int(ImageFormat::Unknown);
    QTest::newRow("html") << QByteArray("<html><body>Not found</body></html>") << int(ImageFormat::Unknown);
    // The length of 16 is given because the text holds zero bytes; without it the array would end
    // after the fifth byte. WebP shares the RIFF start, so the name at offset 8 has to be looked
    // at as well.
    QTest::newRow("riff, not webp") << QByteArray("RIFF\x10\0\0\0WAVEfmt ", 16) << int(ImageFormat::Unknown);
    // Six of the eight signature bytes: a matching start isn't enough.
    QTest::newRow("png signature cut short") << QByteArray("\x89PNG\r\n") << int(ImageFormat::Unknown);
    QTest::newRow("empty") << QByteArray() << int(ImageFormat::Unknown);
}

void TestDesignImages::sniffing()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, format);
    QCOMPARE(int(sniffImageFormat(bytes)), format);
}

// The expected sizes follow one rule: scale by the larger of the two ratios between box and
// picture, but never above 1. For 400 x 300 in 100 x 100 the ratios are 0.25 and 0.333; the larger
// gives 133 x 100, which covers the box and keeps the proportions.
void TestDesignImages::decoding_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("box");
    QTest::addColumn<QSize>("size"); // invalid: refused
    QTest::newRow("png scaled to cover its box")
        << encodedAs(filled(400, 300), "PNG") << QSize(100, 100) << QSize(133, 100);
    QTest::newRow("png never scaled up") << encodedAs(filled(40, 30), "PNG") << QSize(100, 100) << QSize(40, 30);
    QTest::newRow("png without a box") << encodedAs(filled(40, 30), "PNG") << QSize() << QSize(40, 30);
    // 80 / 600 is the larger ratio: 800 becomes 106.7, rounded to 107. In the WebP row below, 32 /
    // 48 turns 64 into 42.7, so 43.
    QTest::newRow("jpeg decoded small") << encodedAs(filled(800, 600), "JPG") << QSize(80, 80) << QSize(107, 80);
    QTest::newRow("webp") << encodedAs(filled(64, 48), "WEBP") << QSize(32, 32) << QSize(43, 32);
    QTest::newRow("gif") << gif() << QSize(32, 32) << QSize(1, 1);
    QTest::newRow("svg served as a picture") << svg() << QSize(32, 32) << QSize();
    QTest::newRow("tiff") << encodedAs(filled(64, 64), "TIFF") << QSize(32, 32) << QSize();
    QTest::newRow("bmp") << encodedAs(filled(64, 64), "BMP") << QSize(32, 32) << QSize();
    QTest::newRow("html") << QByteArray("<html>oops</html>") << QSize(32, 32) << QSize();
    QTest::newRow("empty") << QByteArray() << QSize(32, 32) << QSize();
    // The first 40 bytes still hold the whole signature (8) and header chunk (25), so the size can
    // be read but the pixels can't. Such a picture is refused, not returned half drawn.
    QTest::newRow("png cut short") << encodedAs(filled(64, 64), "PNG").left(40) << QSize(32, 32) << QSize();
    // Headers that declare more than 40 megapixels are refused before a
    // pixel is decoded: a 20000 x 20000 header over one row, a real 42
    // megapixel PNG, a GIF's logical screen.
    QTest::newRow("png header of 20000 x 20000") << greyPng(20000, 20000, 1) << QSize(32, 32) << QSize();
    QTest::newRow("png of 7000 x 6000") << greyPng(7000, 6000) << QSize(32, 32) << QSize();
    QTest::newRow("gif screen of 10000 x 5000") << gif(10000, 5000) << QSize(32, 32) << QSize();
    // The same greyPng helper at a harmless size does decode, so the refusals above come from the
    // declared size and not from the way the helper writes its files.
    QTest::newRow("png of 100 x 40") << greyPng(100, 40) << QSize(50, 20) << QSize(50, 20);
}

void TestDesignImages::decoding()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, box);
    QFETCH(QSize, size);
    ImageOptions options;
    options.box = box;
    const auto decoded = decodeImage(bytes, options);
    // A default QSize is -1 x -1 and therefore invalid, which is how a row says that decodeImage
    // has to return nothing.
    QCOMPARE(decoded.has_value(), size.isValid());
    if (decoded)
        QCOMPARE(decoded->image.size(), size);
}

// The inspect hook notes the thread and the size it is given. That shows two things at once:
// decoding stays off the calling thread, and the hook sees the picture before it is scaled down.
void TestDesignImages::decodesOnAWorker()
{
    FakeService service;
    ImageLoader loader;
    service.on("GET", "/a.png", Reply::bytes(encodedAs(filled(300, 300), "PNG"), "image/png"));
    QThread *decodedOn = nullptr;
    QSize inspected;
    ImageOptions options = boxOf(30, 30);
    options.tag = QStringLiteral("probe");
    // The hook writes to this function's locals from another thread. They are read only after
    // wait() has returned, when the hook has already run.
    options.inspect = [&decodedOn, &inspected](const QImage &image) {
        decodedOn = QThread::currentThread();
        inspected = image.size();
        // Whatever the hook returns comes back with the picture as its note, checked at the end.
        return QVariant(42);
    };
    const auto result = wait(loader.load(service.origin().resolved(QUrl("/a.png")), options));
    QVERIFY(result.loaded());
    QVERIFY(decodedOn);
    QVERIFY(decodedOn != QThread::currentThread());
    QCOMPARE(inspected, QSize(300, 300)); // inspected whole, kept scaled
    QCOMPARE(result.image.image.size(), QSize(30, 30));
    QCOMPARE(result.image.note.toInt(), 42);
}

// Each part uses a cache with one tight limit and one generous one, so that only the limit under
// test can push an entry out.
void TestDesignImages::cacheIsBounded()
{
    // By count: the least recently used goes first.
    ImageCache byCount(3, 1 << 20);
    byCount.insert("a", pixels(2, 2));
    byCount.insert("b", pixels(2, 2));
    byCount.insert("c", pixels(2, 2));
    // A find counts as a use. Without this line "a" would be the oldest entry and would leave in
    // place of "b" when "d" comes in.
    QVERIFY(byCount.find("a")); // a is now the most recent
    byCount.insert("d", pixels(2, 2));
    QCOMPARE(byCount.count(), 3);
    QVERIFY(!byCount.find("b"));
    QVERIFY(byCount.find("a") && byCount.find("c") && byCount.find("d"));

    // By bytes: 10 x 10 x 4 = 400 bytes an entry, 1,000 allowed.
    ImageCache byBytes(100, 1000);
    byBytes.insert("a", pixels(10, 10));
    byBytes.insert("b", pixels(10, 10));
    byBytes.insert("c", pixels(10, 10));
    // Three entries would need 1,200 bytes. Dropping the oldest, "a", leaves 800, which fits in
    // 1,000.
    QCOMPARE(byBytes.count(), 2);
    QCOMPARE(byBytes.bytes(), 800);
    QVERIFY(!byBytes.find("a"));
    // Larger than the whole budget: not kept, nothing else lost.
    byBytes.insert("huge", pixels(100, 100));
    QVERIFY(!byBytes.find("huge"));
    QCOMPARE(byBytes.count(), 2);
    // The same key again replaces its entry.
    byBytes.insert("b", pixels(5, 5));
    // 400 bytes for "c" plus 5 x 5 x 4 = 100 for the new "b". The bytes of the replaced entry have
    // to be taken off, or the sum would drift upwards to 900.
    QCOMPARE(byBytes.bytes(), 500);

    // An entry past its expiry is gone.
    ImageCache expiring(10, 1 << 20);
    // The expiry is a point in time in milliseconds on QDeadlineTimer's clock, not a duration: one
    // millisecond ago here, a minute ahead in the next line.
    expiring.insert("old", pixels(2, 2), QDeadlineTimer::current().deadline() - 1);
    expiring.insert("new", pixels(2, 2), QDeadlineTimer::current().deadline() + 60000);
    QVERIFY(!expiring.find("old"));
    QVERIFY(expiring.find("new"));
    QCOMPARE(expiring.count(), 1);
}

// The rules behind the rows: no header, or one without a limit, means unlimited; a readable
// max-age counts in seconds less the Age header; and whatever forbids keeping, or can't be read,
// means none. A broken max-age is thus treated strictly, not as if it were missing.
void TestDesignImages::lifetime_data()
{
    QTest::addColumn<QByteArray>("cacheControl");
    QTest::addColumn<QByteArray>("age");
    QTest::addColumn<int>("kind");
    QTest::addColumn<qint64>("seconds");
    const int unlimited = CacheLifetime::Unlimited, limited = CacheLifetime::Seconds, none = CacheLifetime::None;
    QTest::newRow("no header") << QByteArray() << QByteArray() << unlimited << qint64(0);
    QTest::newRow("max-age") << QByteArray("max-age=600") << QByteArray() << limited << qint64(600);
    QTest::newRow("private, max-age") << QByteArray("private, Max-Age=60") << QByteArray() << limited << qint64(60);
    QTest::newRow("quoted") << QByteArray("max-age=\"30\"") << QByteArray() << limited << qint64(30);
    // 600 - 100 = 500 seconds left. In the next row 60 - 60 leaves nothing, which becomes None and
    // not a lifetime of zero seconds.
    QTest::newRow("less its age") << QByteArray("max-age=600") << QByteArray("100") << limited << qint64(500);
    QTest::newRow("used up") << QByteArray("max-age=60") << QByteArray("60") << none << qint64(0);
    QTest::newRow("max-age=0") << QByteArray("max-age=0") << QByteArray() << none << qint64(0);
    QTest::newRow("no-store") << QByteArray("max-age=600, no-store") << QByteArray() << none << qint64(0);
    QTest::newRow("no-cache") << QByteArray("no-cache") << QByteArray() << none << qint64(0);
    QTest::newRow("not a number") << QByteArray("max-age=soon") << QByteArray() << none << qint64(0);
    QTest::newRow("negative") << QByteArray("max-age=-5") << QByteArray() << none << qint64(0);
    QTest::newRow("two, the smaller wins")
        << QByteArray("max-age=600, max-age=60") << QByteArray() << limited << qint64(60);
    // The number is too large for 64 bits, so it must neither wrap around nor count as unreadable:
    // it is cut to 365 x 24 x 3600 = 31,536,000 seconds.
    QTest::newRow("huge, a year at most")
        << QByteArray("max-age=99999999999999999999") << QByteArray() << limited << qint64(365LL * 24 * 3600);
    QTest::newRow("public only") << QByteArray("public") << QByteArray() << unlimited << qint64(0);
}

void TestDesignImages::lifetime()
{
    QFETCH(QByteArray, cacheControl);
    QFETCH(QByteArray, age);
    QFETCH(int, kind);
    QFETCH(qint64, seconds);
    const CacheLifetime got = cacheLifetime(cacheControl, age);
    QCOMPARE(int(got.kind), kind);
    QCOMPARE(got.seconds, seconds);
}

// The reply is held back, so the single fetch is still open when all 50 loads have been started.
// Only then is it certain that they joined it and weren't served from the cache.
void TestDesignImages::overlappingLoadsShareOneFetch()
{
    FakeService service;
    ImageLoader loader;
    service.on("GET", "/same.png", Reply::bytes(encodedAs(filled(64, 64), "PNG"), "image/png").hold());
    const QUrl url = service.origin().resolved(QUrl("/same.png"));
    std::vector<QCoro::Task<ImageLoader::Result>> loads;
    loads.reserve(50);
    for (int i = 0; i < 50; ++i)
        loads.push_back(loader.load(url, boxOf(44, 44)));
    QTRY_COMPARE(service.heldCount(), 1);
    // One held request proves little by itself, as a second could still be on its way. The pause
    // gives it time to arrive before the count is taken.
    waitWhileNothingMoreShouldHappen(50);
    QCOMPARE(service.count("GET", "/same.png"), 1);
    service.release();
    for (auto &load : loads)
        QVERIFY(wait(std::move(load)).loaded());
    // Later loads come from the cache.
    QVERIFY(wait(loader.load(url, boxOf(44, 44))).loaded());
    QCOMPARE(service.count("GET", "/same.png"), 1);
    QCOMPARE(loader.fetches(), 1);
}

// A fetch belongs to all the loads waiting for it: one that is cancelled leaves alone, and the
// last one to leave takes the fetch with it.
void TestDesignImages::cancelledLoads()
{
    FakeService service;
    ImageLoader loader;
    const QByteArray png = encodedAs(filled(64, 64), "PNG");
    service.on("GET", "/slow.png", Reply::bytes(png, "image/png").hold());
    const QUrl url = service.origin().resolved(QUrl("/slow.png"));

    // One of two loads gives up: the other still gets the picture.
    CancelToken first;
    auto a = loader.load(url, boxOf(44, 44), first);
    auto b = loader.load(url, boxOf(44, 44));
    QTRY_COMPARE(service.heldCount(), 1);
    first.cancel();
    // The service still holds its reply here, so a cancelled load has to end at once and can't
    // wait for the network.
    QCOMPARE(int(wait(std::move(a)).outcome), int(ImageLoader::Outcome::Failed));
    service.release();
    QVERIFY(wait(std::move(b)).loaded());
    QCOMPARE(service.count("GET", "/slow.png"), 1);

    // Every load gives up: the fetch ends, and the next load starts afresh.
    service.set("GET", "/slower.png", Reply::bytes(png, "image/png").hold());
    const QUrl slower = service.origin().resolved(QUrl("/slower.png"));
    CancelToken only;
    auto c = loader.load(slower, boxOf(44, 44), only);
    QTRY_COMPARE(service.heldCount(), 1);
    only.cancel();
    QCOMPARE(int(wait(std::move(c)).outcome), int(ImageLoader::Outcome::Failed));
    // From now on the address answers without being held, so the fresh load can finish by itself.
    service.set("GET", "/slower.png", Reply::bytes(png, "image/png"));
    QVERIFY(wait(loader.load(slower, boxOf(44, 44))).loaded());
    // The abandoned request and the fresh one. A count of 1 would mean that the new load had hung
    // on to the fetch that was given up.
    QCOMPARE(service.count("GET", "/slower.png"), 2);
}

// Two loads of one address cost one request if the picture may be kept and two if it may not.
void TestDesignImages::serviceMediaFollowCacheControl_data()
{
    QTest::addColumn<QByteArray>("cacheControl");
    QTest::addColumn<int>("requests"); // for two loads
    QTest::newRow("no header: kept") << QByteArray() << 1;
    QTest::newRow("max-age=600: kept") << QByteArray("private, max-age=600") << 1;
    QTest::newRow("max-age=0: not kept") << QByteArray("max-age=0") << 2;
    QTest::newRow("no-store: not kept") << QByteArray("no-store") << 2;
}

void TestDesignImages::serviceMediaFollowCacheControl()
{
    QFETCH(QByteArray, cacheControl);
    QFETCH(int, requests);
    FakeService service;
    ImageLoader loader;
    APIClient api(service.origin(), std::make_shared<MemoryTokenStore>(QStringLiteral("tok1")));
    api.setToken(QStringLiteral("tok1")); // signed in
    Reply reply = Reply::bytes(encodedAs(filled(600, 400), "JPG"), "image/jpeg");
    if (!cacheControl.isEmpty())
        reply.header("cache-control", cacheControl);
    // One registered reply serves both loads in the rows that fetch twice.
    service.on("GET", "/api/v1/agent/media/images/p1", reply);
    // A cache folder of this test's own: nothing else writes there.
    QTemporaryDir home;
    const QByteArray oldCacheHome = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_CACHE_HOME", home.path().toLocal8Bit());
    // A failed check returns from the function early, so the variable is put back by a guard and
    // not by a last line. The guard is declared after the folder and therefore runs before the
    // folder is removed.
    const auto restore = qScopeGuard([&] { qputenv("XDG_CACHE_HOME", oldCacheHome); });
    const QString cacheDir = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    // Makes sure the override took effect; otherwise the file counts below would be taken in some
    // other folder and prove nothing.
    QCOMPARE(cacheDir, home.path());
    const int filesBefore = filesUnder(cacheDir);
    for (int i = 0; i < 2; ++i) {
        const auto result = wait(loader.loadFromService(&api, "/api/v1/agent/media/images/p1", boxOf(280, 210, true)));
        QVERIFY(result.loaded());
        // 600 x 400 in a 280 x 210 box: the ratios are 0.467 and 0.525, and the larger gives 315 x
        // 210.
        QCOMPARE(result.image.image.size(), QSize(315, 210));
    }
    QCOMPARE(service.count("GET", "/api/v1/agent/media/images/p1"), requests);
    QCOMPARE(service.last("GET", "/api/v1/agent/media/images/p1").header("authorization"), "Bearer tok1");
    // Kept in memory only: nothing lands in the cache folders.
    QCOMPARE(filesUnder(cacheDir), filesBefore);
    // An error reply is no picture, whatever its body.
    service.on("GET", "/api/v1/agent/media/images/gone",
               Reply::withStatus(404, encodedAs(filled(8, 8), "PNG")).header("content-type", "image/png"));
    // The body is a sound PNG, so the refusal rests on the status alone. Logos loaded by plain
    // address behave differently: there a picture sent with a 404 is accepted.
    QCOMPARE(int(wait(loader.loadFromService(&api, "/api/v1/agent/media/images/gone", boxOf(8, 8, true))).outcome),
             int(ImageLoader::Outcome::Failed));
}

// Pictures fetched with a session's token mustn't outlive it. The count is read straight after
// forgetToken(), with no event loop in between, so the cache has to be emptied during that call.
void TestDesignImages::serviceMediaLeaveWithTheSession()
{
    FakeService service;
    ImageLoader loader;
    APIClient api(service.origin(), std::make_shared<MemoryTokenStore>(QStringLiteral("tok1")));
    api.setToken(QStringLiteral("tok1")); // signed in
    service.on("GET", "/api/v1/agent/media/images/p1", Reply::bytes(encodedAs(filled(60, 40), "PNG"), "image/png"));
    QVERIFY(wait(loader.loadFromService(&api, "/api/v1/agent/media/images/p1", boxOf(30, 20, true))).loaded());
    QCOMPARE(loader.media().count(), 1);
    api.forgetToken();
    QCOMPARE(loader.media().count(), 0);
}

// The class with Q_OBJECT lives in a source file and not in a header, so moc's result has to be
// included below it.
QTEST_MAIN(TestDesignImages)
#include "tst_designimages.moc"
