/*
 * Renders two QML sheets in a real window, checks some properties and pixels of the gallery, and
 * saves both as screenshots. One engine and one window, prepared once, serve both tests: load()
 * puts a sheet into the window and grab() photographs it. The pictures the gallery shows are
 * painted here and served by a FakeService, so loading runs through real requests with known
 * colours. The item returned by load() has to stay alive until its grab is done.
 */
#include "designsetup.h"
#include "fakeservice.h"
#include "fonts.h"
#include "talvoicon.h"
#include "viewtesting.h"

#include <QBuffer>
#include <QDir>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <memory>

Q_IMPORT_QML_PLUGIN(Talvo_DesignPlugin)

using namespace talvo;
using talvo::test::FakeService;
using talvo::test::Reply;

namespace {

using talvo::test::outputDir;

using talvo::test::png;

// Three logos, one of each kind: a full-bleed square, a badge on a disc and a
// glyph on transparency.
QImage logo(const QString &kind)
{
    QImage image(96, 96, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so this fill is what makes the area around the disc and
    // the star transparent.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    if (kind == QLatin1String("square")) {
        p.fillRect(image.rect(), QColor(0x4f, 0x46, 0xe5));
        p.setBrush(Qt::white);
        p.drawEllipse(QRectF(28, 28, 40, 40));
    } else if (kind == QLatin1String("round")) {
        p.setBrush(QColor(0x0e, 0xa5, 0xe9));
        p.drawEllipse(QRectF(0, 0, 96, 96));
        p.setBrush(Qt::white);
        p.drawRoundedRect(QRectF(30, 30, 36, 36), 6, 6);
    } else {
        p.setBrush(QColor(0xea, 0x58, 0x0c));
        QPolygonF star;
        for (int i = 0; i < 10; ++i) {
            // Ten points 36 degrees apart alternate between radius 44 and 18, starting straight
            // up: i = 0 gives (48, 4), the top tip.
            const double r = i % 2 ? 18 : 44, a = M_PI / 5 * i - M_PI / 2;
            star << QPointF(48 + r * std::cos(a), 48 + r * std::sin(a));
        }
        p.drawPolygon(star);
    }
    return image;
}

QImage photo()
{
    QImage image(120, 80, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    QLinearGradient g(0, 0, 120, 80);
    g.setColorAt(0, QColor(0xf5, 0x9e, 0x0b));
    g.setColorAt(1, QColor(0xdb, 0x27, 0x77));
    p.fillRect(image.rect(), g);
    return image;
}

} // namespace

class TestDesignGallery : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void gallery();
    void iconSheet();

private:
    std::unique_ptr<QQuickItem> load(const QString &file, const QVariantMap &properties);
    QImage grab(QQuickItem *root, const QString &name);

    // Declared before the window and outliving the tests' local roots, since an engine must
    // outlive the objects it created.
    QQmlEngine m_engine;
    QQuickWindow m_window;
};

void TestDesignGallery::initTestCase()
{
    QVERIFY(loadFonts() > 0);
    setUpDesign(&m_engine);
    m_window.setColor(Qt::white);
}

// Set again before every test because Qt Test drops the pattern when a test function ends. It
// matches the qWarning() in load() too, so component errors fail the test with their text.
void TestDesignGallery::init()
{
    // Any QML warning (a binding loop, an unknown property) fails the test.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
}

// Returns null if the sheet can't be created, so callers verify the result. The caller owns the
// item: setParentItem() sets only the visual parent, and destroying the item takes it out of the
// window before the next test.
std::unique_ptr<QQuickItem> TestDesignGallery::load(const QString &file, const QVariantMap &properties)
{
    QQmlComponent component(&m_engine, QUrl::fromLocalFile(QStringLiteral(TALVO_DESIGN_TEST_DIR "/") + file));
    if (component.isError())
        qWarning() << component.errors();
    std::unique_ptr<QQuickItem> root(qobject_cast<QQuickItem *>(component.createWithInitialProperties(properties)));
    if (root) {
        m_window.resize(int(root->width()), int(root->height()));
        root->setParentItem(m_window.contentItem());
        m_window.show();
    }
    return root;
}

QImage TestDesignGallery::grab(QQuickItem *root, const QString &name)
{
    // The root may have changed size since load(). The wait then runs the event loop, so that the
    // resize and pending updates can reach the screen before the grab.
    m_window.resize(int(root->width()), int(root->height()));
    QTest::qWait(50);
    const QImage image = m_window.grabWindow();
    const QString path = outputDir() + QLatin1Char('/') + name;
    image.save(path);
    qInfo("screenshot: %s", qPrintable(path));
    return image;
}

void TestDesignGallery::gallery()
{
    // Declared before the root, so it is destroyed after it and can answer requests for as long as
    // the sheet exists.
    FakeService service;
    for (const char *kind : {"square", "round", "mark"})
        service.on("GET", QByteArray("/logos/") + kind + ".png",
                   Reply::bytes(png(logo(QString::fromLatin1(kind))), "image/png"));
    service.on("GET", "/photo.png", Reply::bytes(png(photo()), "image/png"));
    const auto root =
        load(QStringLiteral("DesignGallery.qml"),
             {{QStringLiteral("logoOrigin"), service.origin().toString() + QStringLiteral("/logos")},
              {QStringLiteral("avatarPhoto"), service.origin().toString() + QStringLiteral("/photo.png")}});
    QVERIFY(root);
    QVERIFY(QTest::qWaitForWindowExposed(&m_window));
    // The logos and the photo arrive asynchronously, so these values are polled. Grabbing before
    // all four hold could save a sheet with pictures still absent.
    QTRY_COMPARE(root->findChild<QQuickItem *>(QStringLiteral("tileSquare"))->property("fill").toString(),
                 QStringLiteral("square"));
    QTRY_COMPARE(root->findChild<QQuickItem *>(QStringLiteral("tileRound"))->property("fill").toString(),
                 QStringLiteral("round"));
    QTRY_COMPARE(root->findChild<QQuickItem *>(QStringLiteral("tileMark"))->property("fill").toString(),
                 QStringLiteral("mark"));
    QTRY_VERIFY(root->findChild<QQuickItem *>(QStringLiteral("avatarPhoto"))->property("photoShown").toBool());
    const QImage image = grab(root.get(), QStringLiteral("design-gallery.png"));
    QVERIFY(!image.isNull());
    QCOMPARE(image.pixelColor(5, 5).name(), QStringLiteral("#ffffff"));
    // The round tile is painted in the badge's colour.
    QQuickItem *round = root->findChild<QQuickItem *>(QStringLiteral("tileRound"));
    const QPointF inTile = round->mapToScene(QPointF(6, 22));
    // The grab is in device pixels while mapToScene() gives logical ones. On a display with ratio
    // 2, scene point (106, 72) is read at (212, 144).
    const double scale = double(image.width()) / m_window.width();
    const QColor tile = image.pixelColor((inTile * scale).toPoint());
    QCOMPARE(tile.name(), QStringLiteral("#0ea5e9"));
}

// No pixels are compared here; a load failure, a warning or a null grab fails the test. The list
// comes from allCases(), so a new icon joins the sheet without a change here.
void TestDesignGallery::iconSheet()
{
    QStringList raws;
    for (const TalvoIcon &icon : TalvoIcon::allCases())
        raws << icon.rawValue();
    const auto root = load(QStringLiteral("IconSheet.qml"), {{QStringLiteral("icons"), raws}});
    QVERIFY(root);
    QVERIFY(QTest::qWaitForWindowExposed(&m_window));
    const QImage image = grab(root.get(), QStringLiteral("design-icons.png"));
    QVERIFY(!image.isNull());
}

QTEST_MAIN(TestDesignGallery)
#include "tst_designgallery.moc"
