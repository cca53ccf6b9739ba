// The signed-in window's own making, on the main thread: the app's window
// (Main.qml) with a stored session that has signed in and an empty chat, so
// that what is made is the menu bar, the sidebar, the chat page's chrome and
// composer, and no transcript rows. It is made in one
// QQmlComponent::create at the app's size, offscreen, with the app's scene
// backend, as the app makes it once its files are compiled, beside the
// 200-row list window of the start-up benchmark made the same way.
//
// Each run is a fresh process (the first window of a process pays for what
// later ones find ready: font engines, icons, property caches), the shell's
// and the list's runs alternating. Printed: the median time to make each
// window and to its first frame, and the ratios.
//   Goal: the signed-in window's first frame in at most 2.2 times the list
//   window's (the list makes its rows when it first lays itself out, inside
//   its first frame: the making alone is not comparable). A guard against
//   the window growing heavier again: it was 2.2 to 2.8 times before its
//   menus were made on first opening and its bindings compiled, 1.9 after.
//   (The start-up benchmark holds the goal for the whole start.)
//
// `--child=shell|list [--repeat=N]` is one run: it makes the window (N times,
// for a profiler) and prints "made <ms> frame <ms>" for each.

#include "appnavigation.h"
#include "appupdater.h"
#include "designsetup.h"
#include "environment.h"
#include "fakeservice.h"
#include "feedupdateengine.h"
#include "fonts.h"
#include "listwindow.h"
#include "measure.h"
#include "memorytokenstore.h"
#include "scenebackend.h"
#include "servicethread.h"
#include "sessionstore.h"
#include "shellcontroller.h"
#include "spinuntil.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QtQml/qqmlextensionplugin.h>
#include <algorithm>
#include <cstdio>
#include <memory>

Q_IMPORT_QML_PLUGIN(Talvo_ClientPlugin)
Q_IMPORT_QML_PLUGIN(Talvo_DesignPlugin)
Q_IMPORT_QML_PLUGIN(Talvo_TasksPlugin)
Q_IMPORT_QML_PLUGIN(Talvo_ChatPlugin)
Q_IMPORT_QML_PLUGIN(Talvo_PagesPlugin)
Q_IMPORT_QML_PLUGIN(Talvo_AppPlugin)

using namespace talvo;
using talvo::test::median;
using talvo::test::FakeService;
using talvo::test::MemoryTokenStore;
using talvo::test::Reply;
using talvo::test::ServiceThread;
using talvo::test::spinUntil;

namespace {

constexpr int runsPerWindow = 9;

// Compiles `component` (loading on the type loader's thread, as the app
// does) and waits for it.
bool compiled(QQmlComponent &component)
{
    if (!spinUntil([&component] { return !component.isLoading(); }, 30000) || !component.isReady()) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return false;
    }
    return true;
}

// Makes the window `repeat` times, each time timing its making and its first
// frame; prints one line for each.
bool makeWindow(QQmlComponent &component, const QVariantMap &properties, int repeat)
{
    for (int i = 0; i < repeat; ++i) {
        QElapsedTimer clock;
        clock.start();
        std::unique_ptr<QQuickWindow> window(
            qobject_cast<QQuickWindow *>(component.createWithInitialProperties(properties)));
        const double madeMs = double(clock.nsecsElapsed()) / 1e6;
        if (!window) {
            std::fprintf(stderr, "no window: %s\n", qPrintable(component.errorString()));
            return false;
        }
        bool framed = false;
        QObject::connect(window.get(), &QQuickWindow::frameSwapped, window.get(), [&framed] { framed = true; });
        window->show();
        if (!spinUntil([&framed] { return framed; }, 10000))
            return false;
        const double frameMs = double(clock.nsecsElapsed()) / 1e6;
        std::printf("made %.2f frame %.2f\n", madeMs, frameMs);
        std::fflush(stdout);
    }
    return true;
}

int listRun(QQmlEngine &engine, int repeat)
{
    QQmlComponent component(&engine);
    component.setData(bench::listWindow, QUrl(QStringLiteral("qrc:/benchlist.qml")));
    return compiled(component) && makeWindow(component, {}, repeat) ? 0 : 2;
}

int shellRun(QQmlEngine &engine, int repeat)
{
    ServiceThread service([](FakeService &s) {
        s.set("GET", "/api/v1/auth/me",
              Reply::json(QByteArray(R"({"id":"u1","email":"ana@example.com","name":"Ana Lima"})")));
        s.set("GET", "/api/v1/auth/signup",
              Reply::json(QByteArray(R"({"step":"complete","legacyAppleRestore":false})")));
        s.set("GET", "/api/v1/chat",
              Reply::json(QJsonValue(
                  QJsonObject{{"sessionId", "s1"}, {"messages", QJsonArray()}, {"cursor", QJsonValue::Null}})));
        s.set("GET", "/api/v1/chat/stream", Reply::stream({}, true));
        s.set("GET", "/api/v1/tasks", Reply::json(QJsonObject{{"tasks", QJsonArray()}, {"asks", QJsonArray()}}));
    });
    SessionStore session(AppConfig{service.origin(), std::nullopt, {}, {}},
                         std::make_shared<MemoryTokenStore>(QStringLiteral("t1")));
    session.setSentAheadOnRestore(ShellController::startupRequests());
    AppNavigation navigation;
    AppUpdater updater(FeedUpdateEngine::forThisBuild());
    if (auto *environment = Environment::of(&engine))
        environment->setApi(session.api());
    session.startRestore();

    // Both files compiled, as the app has them compiled while the session
    // restores.
    QQmlComponent window(&engine, QUrl(QStringLiteral("qrc:/Talvo/App/Main.qml")), QQmlComponent::Asynchronous);
    QQmlComponent shell(&engine, QUrl(QStringLiteral("qrc:/Talvo/App/AppShell.qml")), QQmlComponent::Asynchronous);
    if (!compiled(window) || !compiled(shell))
        return 2;
    // Signed in, and the chat's reply (sent ahead beside the user's) in.
    if (!spinUntil([&session] { return session.phase() == SessionStore::Phase::SignedIn; }, 10000)) {
        std::fprintf(stderr, "did not sign in\n");
        return 2;
    }
    spinUntil([] { return false; }, 100);
    const QVariantMap properties{{"session", QVariant::fromValue(&session)},
                                 {"navigation", QVariant::fromValue(&navigation)},
                                 {"updater", QVariant::fromValue(&updater)}};
    return makeWindow(window, properties, repeat) ? 0 : 2;
}

int childRun(const QString &kind, int repeat)
{
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    loadFonts();
    chooseSceneBackend();
    QQmlEngine engine;
    setUpDesign(&engine);
    {
        QQmlComponent probe(&engine); // registers the design module's types
        probe.setData("import Talvo.Design\nimport QtQml\nQtObject {}", QUrl());
        std::unique_ptr<QObject>(probe.create());
    }
    return kind == QLatin1String("list") ? listRun(engine, repeat) : shellRun(engine, repeat);
}

struct Times {
    double made = 0;
    double frame = 0;
};

bool run(const QString &kind, Times *times)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child=") + kind});
    if (!child.waitForFinished(60000) || child.exitCode() != 0)
        return false;
    static const QRegularExpression line(QStringLiteral(R"(made ([0-9.]+) frame ([0-9.]+))"));
    const auto match = line.match(QString::fromUtf8(child.readAllStandardOutput()));
    if (!match.hasMatch())
        return false;
    times->made = match.captured(1).toDouble();
    times->frame = match.captured(2).toDouble();
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QString child;
    int repeat = 1;
    for (const QString &arg : app.arguments()) {
        if (arg.startsWith(QLatin1String("--child=")))
            child = arg.mid(8);
        else if (arg.startsWith(QLatin1String("--repeat=")))
            repeat = std::max(1, arg.mid(9).toInt());
        else if (arg.startsWith(QLatin1String("--benchmark_filter="))
                 && !QRegularExpression(arg.mid(19)).match(QStringLiteral("Shell")).hasMatch())
            return 0;
    }
    if (!child.isEmpty())
        return childRun(child, repeat);

    QList<double> shellMade, shellFrame, listMade, listFrame, madeRatios, frameRatios;
    for (int i = 0; i < runsPerWindow; ++i) {
        Times shell, list;
        // Alternating which goes first, so a change of the machine's load
        // falls on both.
        const bool shellFirst = i % 2 == 0;
        if (!(shellFirst ? run(QStringLiteral("shell"), &shell) : run(QStringLiteral("list"), &list))
            || !(shellFirst ? run(QStringLiteral("list"), &list) : run(QStringLiteral("shell"), &shell))) {
            std::printf("signed-in window: a run failed: GOAL NOT MET\n");
            return 1;
        }
        shellMade << shell.made;
        shellFrame << shell.frame;
        listMade << list.made;
        listFrame << list.frame;
        madeRatios << shell.made / list.made;
        frameRatios << shell.frame / list.frame;
    }
    std::printf("signed-in window, empty chat, beside a 200-row list window (%s, medians of %d runs each)\n",
                qPrintable(QGuiApplication::platformName()), runsPerWindow);
    std::printf("  made:        shell %7.1f ms, list %7.1f ms, ratio %.2f\n", median(shellMade), median(listMade),
                median(madeRatios));
    std::printf("  first frame: shell %7.1f ms, list %7.1f ms, ratio %.2f\n", median(shellFrame),
                median(listFrame), median(frameRatios));
    const bool met = median(frameRatios) <= 2.2;
    std::printf("  %-52s %10.2f x (goal <= 2.20): %s\n", "signed-in window's first frame, beside the list",
                median(frameRatios), met ? "goal met" : "GOAL NOT MET");
    return met ? 0 : 1;
}
