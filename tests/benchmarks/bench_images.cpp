// Remote images under load, measured in an optimised build against the
// loopback fake service:
//  - 200 plugin logos (1024 x 1024 PNGs, each at its own address) load into
//    200 tiles of a shown window: the longest stall of the main thread while
//    they arrive, and the main thread's busy time.
//  - a transcript of 100 rows, each with a large picture (4000 x 3000 JPEG)
//    fetched from the service, scrolled from top to bottom and back: the
//    memory held afterwards (RSS) and its peak, and the longest stall.
// The fake service answers from a thread of its own. Prints each figure with
// its goal and "goal met" or "GOAL NOT MET", and exits non-zero when a goal
// is missed or a case could not be measured.

#include "apiclient.h"
#include "chatimage.h"
#include "fakeservice.h"
#include "fonts.h"
#include "logotile.h"
#include "measure.h"
#include "memorytokenstore.h"
#include "processmemory.h"
#include "servicethread.h"
#include "spinuntil.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QRandomGenerator>
#include <QThread>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>
#include <cstdio>
#include <ctime>
#include <functional>

Q_IMPORT_QML_PLUGIN(Talvo_DesignPlugin)
Q_IMPORT_QML_PLUGIN(Talvo_ChatPlugin)

using namespace talvo;
using talvo::test::threadCpuMs;
using talvo::test::FakeService;
using talvo::test::MemoryTokenStore;
using talvo::test::RecordedRequest;
using talvo::test::Reply;
using talvo::test::ServiceThread;
using talvo::test::spinUntil;
using talvo::test::statusKiB;

namespace {

QByteArray encoded(const QImage &image, const char *format, int quality = -1)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return bytes;
}

// A gradient, with noise so that it does not compress to nothing (photos),
// or without (logos: small to send, as costly to decode).
QImage picture(int width, int height, bool alpha, bool noise)
{
    QImage image(width, height, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    auto *random = QRandomGenerator::global();
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int grain = noise ? int(random->bounded(48)) : 0;
            line[x] = qRgba((x * 255 / width + grain) & 0xff, (y * 255 / height + grain) & 0xff, 120 + grain / 2,
                            alpha ? 255 - (x + y) % 64 : 255);
        }
    }
    return image;
}

// Watches the main thread with a 1 ms timer: the longest gap between two
// ticks is the longest stall as the user sees it (on a busy machine it
// includes time the thread waited for a core); the most CPU the thread spent
// between two ticks is the longest stretch of its own work; the CPU it spent
// in all is its busy time.
class StallProbe {
public:
    StallProbe()
    {
        m_timer.setInterval(1);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            m_worst = std::max(m_worst, m_clock.restart());
            const double cpu = threadCpuMs();
            m_worstCpu = std::max(m_worstCpu, cpu - m_lastCpu);
            m_lastCpu = cpu;
        });
        m_startCpu = m_lastCpu = threadCpuMs();
        m_clock.start();
        m_timer.start();
    }
    qint64 worstMs() const { return m_worst; }
    double worstCpuMs() const { return m_worstCpu; }
    double cpuMs() const { return threadCpuMs() - m_startCpu; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_worst = 0;
    double m_startCpu = 0;
    double m_lastCpu = 0;
    double m_worstCpu = 0;
};

void spin(int ms)
{
    spinUntil([] { return false; }, ms);
}

bool g_ok = true;

void verdict(const char *figure, double value, const char *unit, double goal, bool lowerIsBetter = true)
{
    const bool met = lowerIsBetter ? value <= goal : value >= goal;
    g_ok = g_ok && met;
    std::printf("  %-46s %10.1f %-4s (goal %s %.0f %s): %s\n", figure, value, unit, lowerIsBetter ? "<=" : ">=", goal,
                unit, met ? "goal met" : "GOAL NOT MET");
}

void logos()
{
    constexpr int count = 200;
    const QByteArray logo = encoded(picture(1024, 1024, true, false), "PNG");
    ServiceThread service([logo](FakeService &s) {
        s.setRecording(false);
        s.handlePrefix("GET", "/logos/", [logo](const RecordedRequest &) { return Reply::bytes(logo, "image/png"); });
    });

    QQuickWindow window;
    window.resize(12 * 48, 17 * 48);
    QList<LogoTile *> tiles;
    for (int i = 0; i < count; ++i) {
        auto *tile = new LogoTile(window.contentItem());
        tile->setSize(44);
        tile->setWidth(44);
        tile->setHeight(44);
        tile->setPosition(QPointF((i % 12) * 48, (i / 12) * 48));
        tiles.append(tile);
    }
    window.show();
    spin(300);

    StallProbe probe;
    QElapsedTimer wall;
    wall.start();
    for (int i = 0; i < count; ++i) {
        tiles[i]->setUrl(service.origin().resolved(QUrl(QStringLiteral("/logos/%1.png").arg(i))));
    }
    const qint64 starting = wall.elapsed();
    const bool done = spinUntil(
        [&] {
            for (LogoTile *tile : tiles)
                if (tile->loading())
                    return false;
            return true;
        },
        120000);
    const qint64 elapsed = wall.elapsed();
    spin(200); // the frames that draw them
    g_ok = g_ok && done;
    std::printf("200 logos of 1024 x 1024 (PNG, %lld KiB each)%s\n", qint64(logo.size() / 1024),
                done ? "" : " (NOT ALL LOADED: GOAL NOT MET)");
    std::printf("  %-46s %10lld ms\n", "all loaded in", elapsed);
    std::printf("  %-46s %10lld ms\n", "of which starting the 200 loads", starting);
    std::printf("  %-46s %10lld ms\n", "longest gap between main-thread ticks", probe.worstMs());
    verdict("longest main-thread stretch of work (CPU)", probe.worstCpuMs(), "ms", 50);
    std::printf("  %-46s %10.0f ms\n", "main-thread CPU while loading", probe.cpuMs());
    std::printf("  %-46s %10lld MiB\n", "RSS with the 200 logos shown", statusKiB("VmRSS:") / 1024);
}

void chatPictures()
{
    constexpr int count = 100;
    const QByteArray photo = encoded(picture(4000, 3000, false, true), "JPG", 85);
    ServiceThread service([photo](FakeService &s) {
        s.handlePrefix("GET", "/api/v1/agent/media/images/",
                       [photo](const RecordedRequest &) { return Reply::bytes(photo, "image/jpeg"); });
    });
    APIClient api(service.origin(), std::make_shared<MemoryTokenStore>(QStringLiteral("tok")));

    QQuickView view;
    view.engine()->addImportPath(QStringLiteral("qrc:/"));
    view.rootContext()->setContextProperty(QStringLiteral("imageApi"), &api);
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(720, 900);
    view.setSource(QUrl());
    QQmlComponent component(view.engine());
    component.setData("import QtQuick\nimport Talvo.Chat\n"
                      "ListView { id: list; model: " +
                          QByteArray::number(count) +
                          "; spacing: 12\n"
                          "  delegate: Item { width: ListView.view.width; height: 222\n"
                          "    ChatImage { objectName: 'picture'; x: 16; width: 280; height: 210; api: imageApi\n"
                          "      attachment: ({ id: 'a' + index, type: 'image', data: { imageId: 'p' + index, width: "
                          "4000, height: 3000 } }) } } }",
                      QUrl());
    auto *list = qobject_cast<QQuickItem *>(component.create(view.rootContext()));
    if (!list) {
        std::printf("chat pictures: %s\n", qPrintable(component.errorString()));
        g_ok = false;
        return;
    }
    view.setContent(QUrl(), &component, list);
    view.show();
    spin(300);
    const qint64 rssBefore = statusKiB("VmRSS:");

    auto shownLoaded = [&] {
        // Delegates are not QObject children of the list: walk the items.
        int shown = 0;
        std::function<bool(QQuickItem *)> walk = [&](QQuickItem *item) {
            if (auto *p = qobject_cast<ChatImage *>(item)) {
                const QRectF inView = p->mapRectToItem(list, QRectF(0, 0, p->width(), p->height()));
                if (p->isVisible() && inView.bottom() > 0 && inView.top() < list->height()) {
                    ++shown;
                    if (!p->hasImage() && !p->failed())
                        return false;
                }
            }
            for (QQuickItem *child : item->childItems())
                if (!walk(child))
                    return false;
            return true;
        };
        return walk(list) && shown > 0;
    };
    StallProbe probe;
    QElapsedTimer wall;
    wall.start();
    const qreal end = count * 222.0 - list->height();
    int unshown = 0; // scroll positions whose pictures did not all arrive
    for (int pass = 0; pass < 2; ++pass) {
        for (qreal y = 0; y <= end + 100; y += 300) {
            list->setProperty("contentY", pass == 0 ? std::min(y, end) : std::max(end - y, 0.0));
            if (!spinUntil(shownLoaded, 20000))
                ++unshown;
        }
    }
    g_ok = g_ok && unshown == 0;
    const qint64 elapsed = wall.elapsed();
    spin(500);
    const qint64 rssAfter = statusKiB("VmRSS:");
    std::printf("100 pictures of 4000 x 3000 (JPEG, %lld KiB each), scrolled down and up%s\n",
                qint64(photo.size() / 1024), unshown == 0 ? "" : " (NOT ALL SHOWN: GOAL NOT MET)");
    std::printf("  %-46s %10lld ms\n", "scrolled in", elapsed);
    std::printf("  %-46s %10lld requests\n", "picture requests", qint64(service.requests()));
    verdict("memory held after scrolling (RSS growth)", (rssAfter - rssBefore) / 1024.0, "MiB", 64);
    std::printf("  %-46s %10lld MiB\n", "peak RSS of the process", statusKiB("VmHWM:") / 1024);
    std::printf("  %-46s %10lld ms\n", "longest gap between main-thread ticks", probe.worstMs());
    verdict("longest main-thread stretch of work (CPU)", probe.worstCpuMs(), "ms", 50);
    std::printf("  %-46s %10.0f ms\n", "main-thread CPU while scrolling", probe.cpuMs());
    delete list;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    loadFonts();
    const QStringList args = app.arguments();
    if (args.size() < 2 || args.contains(QStringLiteral("logos")))
        logos();
    if (args.size() < 2 || args.contains(QStringLiteral("chat")))
        chatPictures();
    return g_ok ? 0 : 1;
}
