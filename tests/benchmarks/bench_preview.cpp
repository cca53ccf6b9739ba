// The text preview of a library file, in an optimised build: the time from
// opening a file to the preview window's first frame, for
// 1 MiB of one unbroken run (a hex dump, as minified data looks) and 1 MiB
// of one unbroken run of Thai (a script whose break opportunities come from
// a dictionary, whose finder costs the square of the run it is given)
// beside 1 MiB of worded paragraphs. How the text is laid out must not
// depend on where it can break, nor on the script: the figures are the
// ratios of each run to the worded text (goal: at most 2 each).
// Then the longest frame while the unbroken text is scrolled from its top to
// its end, a screen at a time. Exits non-zero when the goal is not met.
//
// bench_preview [--kib N] (default 1024) sets the size of the texts (in
// bytes of UTF-8: a Thai letter is three).

#include "apiclient.h"
#include "designsetup.h"
#include "fakeservice.h"
#include "fonts.h"
#include "libraryfolder.h"
#include "librarymodel.h"
#include "measure.h"
#include "memorytokenstore.h"
#include "samplefiles.h"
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

constexpr int rounds = 7;

QQuickItem *findVisual(QQuickItem *item, const QString &name)
{
    if (!item)
        return nullptr;
    if (item->objectName() == name)
        return item;
    for (QQuickItem *child : item->childItems())
        if (QQuickItem *found = findVisual(child, name))
            return found;
    return nullptr;
}

// Paragraphs of words of 2 to 9 letters, a blank line between paragraphs.
QByteArray wordedText(qint64 bytes)
{
    QByteArray out;
    out.reserve(bytes);
    quint32 state = 12345;
    int inParagraph = 0;
    while (out.size() < bytes) {
        state = state * 1664525U + 1013904223U;
        const int letters = 2 + int((state >> 24) % 8);
        for (int i = 0; i < letters; ++i)
            out.append(char('a' + (state >> (i * 3)) % 26));
        inParagraph += letters + 1;
        if (inParagraph > 600) {
            out.append(".\n\n");
            inParagraph = 0;
        } else {
            out.append(' ');
        }
    }
    out.truncate(bytes);
    return out;
}

struct Preview {
    QQmlEngine &engine;
    LibraryFolder &folder;
    std::unique_ptr<QQuickWindow> window;

    Preview(QQmlEngine &engine, LibraryFolder &folder) : engine(engine), folder(folder)
    {
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport Talvo.Pages\nLibraryPreview { width: 760; height: 600 }",
                          QUrl(QStringLiteral("qrc:/benchpreview.qml")));
        window.reset(qobject_cast<QQuickWindow *>(
            component.createWithInitialProperties({{"folderState", QVariant::fromValue(&folder)}})));
        if (!window)
            qFatal("%s", qPrintable(component.errorString()));
    }

    // Opens the file as a click on its row does and returns the
    // milliseconds to the window's first frame (-1 when none came). (The window's bindings see
    // a new preview before any connection of ours could start a clock, so
    // the fetch of the file is in the figure, alike for both texts.)
    double open(const QString &path)
    {
        bool swapped = false;
        const auto frame = QObject::connect(window.get(), &QQuickWindow::frameSwapped, [&] {
            if (!folder.preview().isEmpty())
                swapped = true;
        });
        QElapsedTimer clock;
        clock.start();
        folder.open(path);
        const bool framed = spinUntil([&] { return swapped; }, 600000);
        const double ms = framed ? double(clock.nsecsElapsed()) / 1e6 : -1;
        QObject::disconnect(frame);
        return ms;
    }

    // The longest frame while the text view is moved down a screen at a
    // time, from its top to its end (0 when there is no list to move).
    double longestScrollFrame()
    {
        auto *view = findVisual(window->contentItem(), QStringLiteral("libraryPreviewText"));
        if (!view || !view->inherits("QQuickFlickable"))
            return 0;
        double longest = 0;
        for (int step = 0; step < 100000; ++step) {
            const qreal y = view->property("contentY").toReal();
            const qreal end = view->property("contentHeight").toReal() + view->property("originY").toReal() -
                              view->height() + view->property("bottomMargin").toReal();
            if (y >= end - 0.5)
                break;
            bool swapped = false;
            const auto frame = QObject::connect(window.get(), &QQuickWindow::frameSwapped, [&] { swapped = true; });
            QElapsedTimer clock;
            clock.start();
            view->setProperty("contentY", std::min(end, y + view->height()));
            window->update();
            spinUntil([&] { return swapped; }, 60000);
            longest = std::max(longest, double(clock.nsecsElapsed()) / 1e6);
            QObject::disconnect(frame);
        }
        return longest;
    }

    void close()
    {
        folder.closePreview();
        spinUntil([&] { return !window->isVisible(); }, 5000);
    }
};

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    qint64 kib = 1024;
    const QStringList args = app.arguments();
    const auto size = args.indexOf(QStringLiteral("--kib"));
    if (size >= 0 && size + 1 < args.size())
        kib = std::max<qint64>(1, args.at(size + 1).toLongLong());

    loadFonts();
    QQmlEngine engine;
    setUpDesign(&engine);
    FakeService service;
    service.setRecording(false);
    auto tokens = std::make_shared<MemoryTokenStore>(QStringLiteral("t1"));
    APIClient api(service.origin(), tokens);
    api.setToken(tokens->stored);

    const qint64 bytes = kib * 1024;
    const QByteArray unbroken = talvo::test::samples::hexDump(bytes);
    const QByteArray worded = wordedText(bytes);
    // U+0E01 THAI CHARACTER KO KAI, over and over.
    const QByteArray thai = QString(int(bytes / 3), QChar(0x0E01)).toUtf8();
    const QStringList names{QStringLiteral("dump.txt"), QStringLiteral("words.txt"), QStringLiteral("thai.txt")};
    const QList<const QByteArray *> bodies{&unbroken, &worded, &thai};
    QJsonArray entries;
    for (const QString &name : names)
        entries.append(QJsonObject{{"name", name}, {"path", name}, {"kind", "file"}});
    service.set("GET", "/api/v1/ula/files", Reply::json(QJsonDocument(QJsonObject{{"entries", entries}}).toJson()));
    service.handle("GET", "/api/v1/ula/files/content", [&](const talvo::test::RecordedRequest &r) {
        return Reply::bytes(*bodies.at(std::max<qsizetype>(0, names.indexOf(r.queryValue("path")))), "text/plain");
    });
    LibraryModel model(&api);
    LibraryFolder folder;
    folder.setModel(&model);
    folder.setFolder(QString());
    model.load(QString());
    spinUntil([&] { return model.isLoaded(QString()); }, 30000);

    QList<double> ms[3];
    double scroll = 0;
    bool measured = true;
    for (int round = 0; round <= rounds; ++round) {
        for (int which = 0; which < 3; ++which) {
            Preview preview(engine, folder);
            const double t = preview.open(names.at(which));
            measured = measured && t >= 0;
            // The first round pays for compiling the view.
            if (round > 0)
                ms[which].append(t);
            if (round == rounds && which == 0)
                scroll = preview.longestScrollFrame();
            preview.close();
        }
    }
    const double unbrokenMs = median(ms[0]);
    const double wordedMs = median(ms[1]);
    const double thaiMs = median(ms[2]);
    const double ratio = unbrokenMs / std::max(0.1, wordedMs);
    const double thaiRatio = thaiMs / std::max(0.1, wordedMs);
    constexpr double goal = 2.0;
    const bool met = measured && ratio <= goal && thaiRatio <= goal;
    std::printf("Text preview, %lld KiB\n", static_cast<long long>(kib));
    std::printf("  unbroken run:     first frame %9.1f ms\n", unbrokenMs);
    std::printf("  Thai run:         first frame %9.1f ms\n", thaiMs);
    std::printf("  worded text:      first frame %9.1f ms\n", wordedMs);
    std::printf("  first frame, unbroken / worded %10.2f (goal <= %.0f): %s\n", ratio, goal,
                measured && ratio <= goal ? "goal met" : "GOAL NOT MET");
    std::printf("  first frame, Thai / worded     %10.2f (goal <= %.0f): %s\n", thaiRatio, goal,
                measured && thaiRatio <= goal ? "goal met" : "GOAL NOT MET");
    if (!measured)
        std::printf("  a preview showed no frame: not measured\n");
    std::printf("  longest frame scrolling the unbroken run to its end: %.1f ms\n", scroll);
    return met ? 0 : 1;
}
