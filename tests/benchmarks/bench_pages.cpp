// Long lists on the pages that show them, in an optimised build: a library
// folder of 5,000 entries beside one of 50, and a plugins catalogue of 1,000
// beside one of 50, in the same run. For each page: the time from creating
// it (its model already holding the list) to its first frame on screen, and
// the heap it holds once that frame is shown. The pages make only the rows in
// view, so the large list should cost about what the small one does: the
// figure is the ratio of the two. Prints each figure with its goal and "goal
// met" or "GOAL NOT MET", and exits non-zero when a goal is missed or a page
// could not be measured.

#include "apiclient.h"
#include "designsetup.h"
#include "fakeservice.h"
#include "fonts.h"
#include "librarymodel.h"
#include "measure.h"
#include "memorytokenstore.h"
#include "pluginsmodel.h"
#include "spinuntil.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <malloc.h>
#include <memory>

Q_IMPORT_QML_PLUGIN(Talvo_DesignPlugin)
Q_IMPORT_QML_PLUGIN(Talvo_PagesPlugin)

using namespace talvo;
using talvo::test::median;
using talvo::test::FakeService;
using talvo::test::MemoryTokenStore;
using talvo::test::Reply;
using talvo::test::spinUntil;

namespace {

constexpr int rounds = 5;
bool g_ok = true;

// Heap bytes in use.
double heapKb()
{
    return double(mallinfo2().uordblks) / 1024.0;
}

int countRows(QQuickItem *item, const QString &prefix)
{
    int n = 0;
    for (QQuickItem *child : item->childItems())
        n += child->objectName().startsWith(prefix) ? 1 : countRows(child, prefix);
    return n;
}

struct Figures {
    double ms = 0;
    double kb = 0;
    int rows = 0;
};

// Creates the page from `qml` with `model`, waits for its first frame, and
// takes it down again. The heap is read once the frame is shown, beside what
// it was before the page was made.
Figures showOnce(QQmlEngine &engine, QQuickWindow &window, const QByteArray &qml, QObject *model,
                 const QString &rowPrefix)
{
    Figures figures;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    malloc_trim(0);
    const double before = heapKb();
    bool swapped = false;
    const auto connection = QObject::connect(&window, &QQuickWindow::frameSwapped, [&] { swapped = true; });
    QElapsedTimer clock;
    clock.start();
    QQmlComponent component(&engine);
    component.setData(qml, QUrl(QStringLiteral("qrc:/benchpage.qml")));
    std::unique_ptr<QQuickItem> page(
        qobject_cast<QQuickItem *>(component.createWithInitialProperties({{"model", QVariant::fromValue(model)}})));
    if (!page) {
        qWarning() << component.errors();
        g_ok = false;
        return figures;
    }
    page->setSize(window.size());
    page->setParentItem(window.contentItem());
    window.update();
    if (!spinUntil([&] { return swapped; }, 10000)) {
        qWarning("no frame");
        g_ok = false;
    }
    figures.ms = double(clock.nsecsElapsed()) / 1e6;
    figures.kb = heapKb() - before;
    figures.rows = countRows(page.get(), rowPrefix);
    QObject::disconnect(connection);
    page.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return figures;
}

// The small and the large page, one after the other, `rounds` times; the
// medians of each.
std::pair<Figures, Figures> compare(QQmlEngine &engine, QQuickWindow &window, const QByteArray &qml, QObject *small,
                                    QObject *large, const QString &rowPrefix)
{
    // The first page made pays for compiling the components.
    showOnce(engine, window, qml, small, rowPrefix);
    QList<double> ms[2], kb[2];
    Figures out[2];
    for (int i = 0; i < rounds; ++i) {
        for (int which = 0; which < 2; ++which) {
            const Figures f = showOnce(engine, window, qml, which == 0 ? small : large, rowPrefix);
            ms[which].append(f.ms);
            kb[which].append(f.kb);
            out[which].rows = f.rows;
        }
    }
    for (int which = 0; which < 2; ++which) {
        out[which].ms = median(ms[which]);
        out[which].kb = median(kb[which]);
    }
    return {out[0], out[1]};
}

void report(const char *what, int smallCount, int largeCount, const Figures &small, const Figures &large)
{
    std::printf("%s\n", what);
    std::printf("  %6d: first frame %7.1f ms, heap %8.0f KiB, %4d rows made\n", smallCount, small.ms, small.kb,
                small.rows);
    std::printf("  %6d: first frame %7.1f ms, heap %8.0f KiB, %4d rows made\n", largeCount, large.ms, large.kb,
                large.rows);
    const double timeRatio = large.ms / std::max(0.1, small.ms);
    const double heapRatio = large.kb / std::max(1.0, small.kb);
    constexpr double goal = 2.0;
    g_ok = g_ok && timeRatio <= goal && heapRatio <= goal;
    std::printf("  first frame, large / small %24.2f (goal <= %.0f): %s\n", timeRatio, goal,
                timeRatio <= goal ? "goal met" : "GOAL NOT MET");
    std::printf("  heap held, large / small %26.2f (goal <= %.0f): %s\n", heapRatio, goal,
                heapRatio <= goal ? "goal met" : "GOAL NOT MET");
}

QJsonObject folderPage(int count)
{
    QJsonArray entries;
    for (int i = 0; i < count; ++i) {
        const QString name = QStringLiteral("Scan %1.pdf").arg(i, 5, 10, QLatin1Char('0'));
        entries.append(QJsonObject{{"name", name},
                                   {"path", name},
                                   {"kind", "file"},
                                   {"size", 120000 + i},
                                   {"modifiedAt", "2026-03-01T10:00:00Z"},
                                   {"modifiedBy", i % 3 ? "user" : "agent"}});
    }
    return QJsonObject{{"entries", entries}};
}

QJsonObject catalogue(int count)
{
    QJsonArray catalog;
    for (int i = 0; i < count; ++i)
        catalog.append(QJsonObject{{"id", QStringLiteral("p%1").arg(i)},
                                   {"slug", QStringLiteral("p%1").arg(i)},
                                   {"title", QStringLiteral("Plugin %1").arg(i, 4, 10, QLatin1Char('0'))},
                                   {"summary", QStringLiteral("Connects the assistant to service number %1").arg(i)},
                                   {"popular", i % 7 == 0}});
    return QJsonObject{{"catalog", catalog}, {"servers", QJsonArray()}, {"google", QJsonArray()}};
}

// A library model that holds one folder (the root) of `count` entries.
std::unique_ptr<LibraryModel> libraryOf(FakeService &service, APIClient &api, int count)
{
    service.set("GET", "/api/v1/ula/files", Reply::json(QJsonDocument(folderPage(count)).toJson()));
    auto model = std::make_unique<LibraryModel>(&api);
    model->load(QString());
    if (!spinUntil([&] { return model->isLoaded(QString()); }, 30000)) {
        std::printf("the library folder of %d entries did not load: GOAL NOT MET\n", count);
        g_ok = false;
    }
    return model;
}

std::unique_ptr<PluginsModel> pluginsOf(FakeService &service, APIClient &api, int count)
{
    service.set("GET", "/api/v1/agent/customize", Reply::json(QJsonDocument(catalogue(count)).toJson()));
    auto model = std::make_unique<PluginsModel>(&api);
    model->load();
    if (!spinUntil([&] { return model->hasItems(); }, 30000)) {
        std::printf("the catalogue of %d plugins did not load: GOAL NOT MET\n", count);
        g_ok = false;
    }
    return model;
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    loadFonts();
    QQmlEngine engine;
    setUpDesign(&engine);
    FakeService service;
    service.setRecording(false);
    auto tokens = std::make_shared<MemoryTokenStore>(QStringLiteral("t1"));
    APIClient api(service.origin(), tokens);
    api.setToken(tokens->stored);

    QQuickWindow window;
    window.resize(960, 760);
    window.setColor(Qt::white);
    window.show();
    spinUntil([&] { return window.isExposed(); }, 5000);

    {
        auto small = libraryOf(service, api, 50);
        auto large = libraryOf(service, api, 5000);
        // The loads the pages start on appearing wait, so that only the
        // first frame is measured.
        service.set("GET", "/api/v1/ula/files", Reply::json(QByteArray("{\"entries\":[]}")).hold());
        const auto [s, l] = compare(engine, window, "import QtQuick\nimport Talvo.Pages\nLibraryView {}", small.get(),
                                    large.get(), QStringLiteral("libraryRow_"));
        report("Library folder page", 50, 5000, s, l);
        service.release();
    }
    {
        auto small = pluginsOf(service, api, 50);
        auto large = pluginsOf(service, api, 1000);
        service.set("GET", "/api/v1/agent/customize", Reply::json(QJsonDocument(catalogue(0)).toJson()).hold());
        const auto [s, l] = compare(engine, window, "import QtQuick\nimport Talvo.Pages\nPluginsView {}", small.get(),
                                    large.get(), QStringLiteral("pluginRow_"));
        report("Plugins page", 50, 1000, s, l);
        service.release();
    }
    return g_ok ? 0 : 1;
}
