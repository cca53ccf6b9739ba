// The chat page as a user runs it: the real ChatView with a chat model and a
// tasks model on the loopback fake service (on a thread of its own), in a
// window drawn with the scene backend the app would choose. Run it offscreen
// or on a display (Xvfb with Mesa's software OpenGL is the hard case: nothing
// waits for a display refresh and OpenGL draws on the CPU).
//  - a chat of 100, 1,000 and 5,000 messages opened and left alone for 16 s:
//    when the last frame was drawn (the caret blinks for 10 s after the page
//    opens, then stays on) and how many frames the last 5 s drew (goal:
//    none);
//  - a 2,000-line reply streamed at one delta line every 40 ms into a chat of
//    100 messages: frames per second in every second of it (goal: at least
//    50 while the face moves) and the memory it took (goal: under 50 MiB,
//    still so 5 s after the final message);
//  - the working face alone in an empty chat: CPU share over 10 s (goal:
//    under 10 % of a core).
// Prints each figure with its goal and "goal met" or "GOAL NOT MET".

#include "apiclient.h"
#include "chatmodel.h"
#include "designsetup.h"
#include "environment.h"
#include "fakeservice.h"
#include "fonts.h"
#include "json.h"
#include "memorytokenstore.h"
#include "scenebackend.h"
#include "servicethread.h"
#include "tasksmodel.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>
#include <cstdio>
#include <ctime>
#include <memory>

Q_IMPORT_QML_PLUGIN(Talvo_DesignPlugin)
Q_IMPORT_QML_PLUGIN(Talvo_TasksPlugin)
Q_IMPORT_QML_PLUGIN(Talvo_ChatPlugin)

using namespace talvo;
using talvo::test::FakeService;
using talvo::test::MemoryTokenStore;
using talvo::test::Reply;
using talvo::test::ServiceThread;

namespace {

const QByteArray chatPath = "/api/v1/chat";
const QByteArray streamPath = "/api/v1/chat/stream";

bool g_ok = true;

void verdict(const char *figure, double value, const char *unit, double goal, bool lowerIsBetter, const char *goalText)
{
    const bool met = lowerIsBetter ? value <= goal : value >= goal;
    g_ok = g_ok && met;
    std::printf("  %-52s %10.1f %-4s (goal %s): %s\n", figure, value, unit, goalText,
                met ? "goal met" : "GOAL NOT MET");
    std::fflush(stdout);
}

double processCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

double rssMiB()
{
    QFile file(QStringLiteral("/proc/self/statm"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = file.readAll().split(' ');
    return fields.value(1).toDouble() * 4096 / (1024.0 * 1024.0);
}

void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until `done` holds, looking every 10 ms (sleeping in
// between: the benchmark's own waiting costs no CPU).
template<typename Done>
bool spinUntil(Done done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        spin(10);
    }
    return true;
}

QJsonObject message(int i)
{
    static const QStringList texts = {
        QStringLiteral("Can you find me a cheaper phone plan?"),
        QStringLiteral(
            "Sure. I looked at **three** providers:\n\n- Alpha: 12 a month\n- Beta: 15 a month\n- Gamma: "
            "9 a month with `SAVE10`\n\nGamma is the cheapest; see [their page](https://example.com/gamma)."),
        QStringLiteral("Great, switch me to Gamma please."),
        QStringLiteral("Done. Your new plan starts on the first of next month, and I cancelled the old one so you are "
                       "not billed twice. I will keep an eye on the first bill."),
    };
    return {{"id", QStringLiteral("m%1").arg(i)},
            {"role", i % 2 ? "assistant" : "user"},
            {"content", texts.at(i % texts.size())},
            {"attachments", QJsonArray()}};
}

QJsonObject snapshot(int messages)
{
    QJsonArray list;
    for (int i = 0; i < messages; ++i)
        list.append(message(i));
    return {{"sessionId", "s1"}, {"messages", list}, {"cursor", "c0"}};
}

// One chat page in a window of its own, with its models.
struct Page {
    ServiceThread &service;
    APIClient api;
    ChatModel chat{&api};
    TasksModel tasks{&api};
    QQuickWindow window;
    std::unique_ptr<QQuickItem> root;
    int frames = 0;
    QElapsedTimer clock;
    qint64 lastFrameMs = -1;

    Page(QQmlEngine &engine, ServiceThread &s)
        : service(s),
          api(s.origin(), std::make_shared<MemoryTokenStore>(QStringLiteral("tok")))
    {
        Environment::of(&engine)->setApi(&api);
        clock.start();
        QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [this] {
            ++frames;
            lastFrameMs = clock.elapsed();
        });
        window.resize(1000, 800);
        window.setColor(Qt::white);
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport Talvo.Chat\nChatView {}", QUrl("qrc:/benchchat.qml"));
        root.reset(qobject_cast<QQuickItem *>(component.createWithInitialProperties(
            {{"chat", QVariant::fromValue(&chat)}, {"tasks", QVariant::fromValue(&tasks)}})));
        if (!root) {
            std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
            std::exit(2);
        }
        root->setParentItem(window.contentItem());
        root->setSize(window.size());
    }
    ~Page() { chat.disconnect(); }

    bool open()
    {
        chat.openChat();
        window.show();
        window.requestActivate();
        return spinUntil([this] { return chat.hasLoaded() && chat.isStreaming(); }, 60000);
    }
};

void idleAfterOpening(QQmlEngine &engine, int messages)
{
    ServiceThread service([messages](FakeService &s) {
        s.set("GET", chatPath, Reply::json(QJsonValue(snapshot(messages))));
        s.set("GET", streamPath, Reply::stream({}, true));
    });
    const double rss0 = rssMiB();
    QElapsedTimer timer;
    timer.start();
    Page page(engine, service);
    if (!page.open()) {
        std::printf("  %d messages: the chat did not open\n", messages);
        g_ok = false;
        return;
    }
    const qint64 openedMs = timer.elapsed();
    const double cpu0 = processCpuSeconds();
    spin(11000);
    const int framesBefore = page.frames;
    const double cpu1 = processCpuSeconds();
    spin(5000);
    const double cpuLast = processCpuSeconds() - cpu1;
    std::printf("%d messages: opened in %lld ms, RSS %.0f MiB (+%.0f)\n", messages, (long long)openedMs, rssMiB(),
                rssMiB() - rss0);
    std::printf("  %-52s %10.1f s\n", "last frame drawn, after the page opened",
                (page.lastFrameMs - openedMs) / 1000.0);
    std::printf("  %-52s %10.1f %%\n", "CPU in the first 11 s (the caret blinks)", 100 * (cpu1 - cpu0) / 11);
    verdict("frames drawn in the last 5 s", page.frames - framesBefore, "", 0, true, "0");
    verdict("CPU in the last 5 s", 100 * cpuLast / 5, "%", 1, true, "< 1 %");
}

void streamLongReply(QQmlEngine &engine)
{
    ServiceThread service([](FakeService &s) {
        s.set("GET", chatPath, Reply::json(QJsonValue(snapshot(100))));
        s.set("GET", streamPath, Reply::stream({}, true));
    });
    Page page(engine, service);
    if (!page.open()) {
        std::printf("  the chat did not open\n");
        g_ok = false;
        return;
    }
    spin(2000);
    const double rss0 = rssMiB();
    const auto push = [&service](const QJsonObject &line) {
        const QByteArray bytes = json::compact(line);
        service.post([bytes](FakeService &s) { s.pushLine(bytes, streamPath); });
    };
    push({{"type", "turn"}, {"turnId", "t1"}, {"status", "started"}});
    push({{"type", "activity"}, {"activity", QJsonObject{{"kind", "writing"}}}});

    constexpr int lines = 2000;
    QString text;
    qsizetype sent = 0; // characters: the stream counts graphemes, all ASCII here
    QList<int> perSecond;
    double rssPeak = rss0;
    int framesAtSecond = page.frames;
    // The longest time between two frames while the reply streams in.
    qint64 longestGap = 0, lastFrame = page.clock.elapsed();
    const auto gaps = QObject::connect(&page.window, &QQuickWindow::frameSwapped, &page.window, [&] {
        const qint64 now = page.clock.elapsed();
        longestGap = std::max(longestGap, now - lastFrame);
        lastFrame = now;
    });
    QElapsedTimer timer;
    timer.start();
    // One line every 40 ms on a timer of the main thread (the event loop
    // sleeps in between), a sample of frames and memory every second.
    QEventLoop loop;
    int sentLines = 0;
    QTimer lineTimer;
    lineTimer.setTimerType(Qt::PreciseTimer);
    lineTimer.setInterval(40);
    QObject::connect(&lineTimer, &QTimer::timeout, &loop, [&] {
        const int i = sentLines++;
        const QString line =
            (i % 25 == 0)  ? QStringLiteral("## Part %1\n").arg(i / 25 + 1)
            : (i % 5 == 0) ? QStringLiteral("- item %1 with **bold** and `code`\n").arg(i)
                           : QStringLiteral("Line %1 of the reply, plain words that wrap in the bubble.\n").arg(i);
        push({{"type", "message.delta"}, {"id", "r1"}, {"offset", sent}, {"text", line}});
        sent += line.size();
        text += line;
        if (sentLines == lines)
            loop.quit();
    });
    QTimer sampler;
    sampler.setInterval(1000);
    QObject::connect(&sampler, &QTimer::timeout, &loop, [&] {
        perSecond.append(page.frames - framesAtSecond);
        framesAtSecond = page.frames;
        rssPeak = std::max(rssPeak, rssMiB());
    });
    lineTimer.start();
    sampler.start();
    loop.exec();
    lineTimer.stop();
    sampler.stop();
    QObject::disconnect(gaps);
    push({{"type", "message"},
          {"message",
           QJsonObject{{"id", "r1"}, {"role", "assistant"}, {"content", text}, {"attachments", QJsonArray()}}}});
    push({{"type", "turn"}, {"turnId", "t1"}, {"status", "completed"}});
    if (!spinUntil([&] { return page.chat.drafts().isEmpty() && !page.chat.isWorking(); }, 30000)) {
        std::printf("  the reply did not end: GOAL NOT MET\n");
        g_ok = false;
    }
    spin(5000);
    const double rssEnd = rssMiB();
    // The first and the last second are partly outside the stream.
    int worst = 1 << 30;
    double sum = 0;
    for (int i = 1; i + 1 < perSecond.size(); ++i) {
        worst = std::min(worst, perSecond.at(i));
        sum += perSecond.at(i);
    }
    std::printf("a %d-line reply streamed at one delta every 40 ms (%.1f s), %lld characters\n", lines,
                timer.elapsed() / 1000.0, (long long)text.size());
    std::printf("  %-52s %10.1f /s\n", "frames, mean", perSecond.size() > 2 ? sum / (perSecond.size() - 2) : 0.0);
    verdict("frames in the slowest second", worst == (1 << 30) ? 0 : worst, "/s", 50, false, ">= 50");
    std::printf("  %-52s %10lld ms\n", "longest time between two frames", (long long)longestGap);
    std::printf("  %-52s %10.0f MiB\n", "RSS before the reply", rss0);
    verdict("RSS growth at its peak", rssPeak - rss0, "MiB", 50, true, "< 50 MiB");
    verdict("RSS growth 5 s after the final message", rssEnd - rss0, "MiB", 50, true, "< 50 MiB");
}

void faceAlone(QQmlEngine &engine)
{
    ServiceThread service([](FakeService &s) {
        const QJsonArray live{QJsonObject{{"type", "activity"}, {"activity", QJsonObject{{"kind", "thinking"}}}}};
        s.set("GET", chatPath,
              Reply::json(QJsonValue(QJsonObject{{"sessionId", "s1"}, {"messages", QJsonArray()}, {"live", live}})));
        s.set("GET", streamPath, Reply::stream({}, true));
    });
    Page page(engine, service);
    page.root->setProperty("caretBlinkTime", 0); // the face alone
    if (!page.open()) {
        std::printf("  the chat did not open\n");
        g_ok = false;
        return;
    }
    spin(2000);
    const int frames0 = page.frames;
    const double cpu0 = processCpuSeconds();
    QElapsedTimer timer;
    timer.start();
    spin(10000);
    const double seconds = timer.nsecsElapsed() / 1e9;
    std::printf("the working face alone, in an empty chat\n");
    std::printf("  %-52s %10.1f /s\n", "frames", (page.frames - frames0) / seconds);
    verdict("CPU", 100 * (processCpuSeconds() - cpu0) / seconds, "%", 10, true, "< 10 %");
}

} // namespace

int main(int argc, char **argv)
{
    if (const auto code = answerRendererProbe(argc, argv))
        return *code;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    for (const QString &arg : app.arguments()) {
        if (arg.startsWith(QLatin1String("--benchmark_filter="))) {
            const QRegularExpression filter(arg.mid(int(qstrlen("--benchmark_filter="))));
            if (!filter.match(QStringLiteral("ChatView")).hasMatch())
                return 0;
        }
    }
    loadFonts();
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    const QString backend = chooseSceneBackend();
    std::printf("chat page on %s, %s scene backend (OpenGL renderer: %s)\n",
                qPrintable(QGuiApplication::platformName()), qPrintable(backend),
                openGLRenderer().isEmpty() ? "none" : openGLRenderer().constData());
    QQmlEngine engine;
    setUpDesign(&engine);
    {
        QQmlComponent probe(&engine);
        probe.setData("import Talvo.Design\nimport QtQml\nQtObject {}", QUrl());
        std::unique_ptr<QObject>(probe.create());
    }
    QStringList only = qEnvironmentVariable("BENCH_CHATVIEW_CASES").split(QLatin1Char(','), Qt::SkipEmptyParts);
    const auto wanted = [&](const char *name) { return only.isEmpty() || only.contains(QLatin1String(name)); };
    if (wanted("idle"))
        for (int n : {100, 1000, 5000})
            idleAfterOpening(engine, n);
    if (wanted("stream"))
        streamLongReply(engine);
    if (wanted("face"))
        faceAlone(engine);
    return g_ok ? 0 : 1;
}
