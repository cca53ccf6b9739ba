// The application: one instance per user, one window, the session, the
// navigation and the update controller made once per run.

#include "appnavigation.h"
#include "appupdater.h"
#include "callbackrouter.h"
#include "designsetup.h"
#include "environment.h"
#include "feedupdateengine.h"
#include "filechooser.h"
#include "firstwindow.h"
#include "fonts.h"
#include "framelog.h"
#include "modulepreload.h"
#include "previewfiles.h"
#include "quitonsignals.h"
#include "scenebackend.h"
#include "sessionstore.h"
#include "shellcontroller.h"
#include "theme.h"
#include "webauthsession.h"

#include <QGuiApplication>
#include <QMetaEnum>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Talvo_ClientPlugin)
Q_IMPORT_QML_PLUGIN(Talvo_DesignPlugin)
Q_IMPORT_QML_PLUGIN(Talvo_TasksPlugin)
Q_IMPORT_QML_PLUGIN(Talvo_ChatPlugin)
Q_IMPORT_QML_PLUGIN(Talvo_PagesPlugin)
Q_IMPORT_QML_PLUGIN(Talvo_AppPlugin)

namespace {

// "--quit-after-ms N": ends the run after N ms (used by the start-up test).
int quitAfterMs(const QStringList &arguments)
{
    const qsizetype i = arguments.indexOf(QStringLiteral("--quit-after-ms"));
    if (i < 0 || i + 1 >= arguments.size())
        return -1;
    bool ok = false;
    const int ms = arguments.at(i + 1).toInt(&ok);
    return ok && ms >= 0 ? ms : -1;
}

} // namespace

int main(int argc, char *argv[])
{
    // Run as the scene backend's OpenGL probe: answers and ends.
    if (const auto code = talvo::answerRendererProbe(argc, argv))
        return *code;
    // When asked to (TALVO_FRAME_LOG), a line at each step of the start: the
    // start-up benchmark's timeline.
    talvo::framelog::mark("main");
    talvo::FileChooser::preferPortalTheme();
    QGuiApplication app(argc, argv);
    talvo::framelog::mark("application");
    // The Qt modules the window's file imports, opened while the session
    // and the QML engine are set up.
    const talvo::ModulePreload preload({QStringLiteral("QtQuick"), QStringLiteral("QtQml"),
                                        QStringLiteral("QtQml.Models"), QStringLiteral("QtQml.WorkerScript"),
                                        QStringLiteral("QtQuick.Templates"), QStringLiteral("QtQuick.Controls.Basic"),
                                        QStringLiteral("QtQuick.Controls.impl")});
    QGuiApplication::setApplicationName(QStringLiteral("Talvo"));
    QGuiApplication::setDesktopFileName(QStringLiteral("talvo"));
    // Logout, shutdown, kill and Ctrl+C quit as the menu's Quit does: a
    // ready update is switched in, the keyring's last writes and the
    // clean-up below run.
    talvo::QuitOnSignals quitOnSignals;

    // A second start hands its callback URL to the running instance and ends.
    talvo::CallbackRouter router;
    if (auto code = router.handOverOrListen(app.arguments()))
        return *code;

    talvo::framelog::mark("instance-checked");
    talvo::SessionStore session(talvo::AppConfig::current());
    // When asked to (TALVO_FRAME_LOG), a line for each phase of the session.
    if (talvo::framelog::enabled()) {
        QObject::connect(&session, &talvo::SessionStore::phaseChanged, &session, [&session] {
            const char *phase = QMetaEnum::fromType<talvo::SessionStore::Phase>().valueToKey(int(session.phase()));
            talvo::framelog::mark(("phase-" + QByteArray(phase)).constData());
        });
    }
    // The session restores from now on, while the window is being made: the
    // keyring is read, and a stored session's user, its sign-up state, its
    // chat and its task list are asked for together as soon as the token is
    // there.
    session.setSentAheadOnRestore(talvo::ShellController::startupRequests());
    session.startRestore();

    talvo::framelog::mark("session");
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    talvo::BrowserWebAuthSession web(&router);
    session.setWebAuthSession(&web);
    talvo::AppNavigation navigation;
    // Builds without an update feed (development builds) do not update.
    talvo::AppUpdater updater(talvo::FeedUpdateEngine::forThisBuild());

    QQmlApplicationEngine engine;
    // The engine never loads a file itself (FirstWindow makes the window),
    // so it does not hand Qt.quit() and Qt.exit() to the application on its
    // own.
    QObject::connect(&engine, &QQmlEngine::quit, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    QObject::connect(&engine, &QQmlEngine::exit, &app, &QCoreApplication::exit, Qt::QueuedConnection);
    talvo::setUpDesign(&engine);
    talvo::framelog::mark("engine");
    // The window's files are read and compiled on the type loader's thread
    // while this one loads the fonts and takes the keyring's answer and the
    // first replies; the window is made when the session knows which screen
    // it opens on.
    talvo::FirstWindow first(&engine, &session);
    QObject::connect(&first, &talvo::FirstWindow::compiled, &session, [&engine, &session] {
        talvo::framelog::mark("window-compiled");
        // The window's imports have registered the design module's types:
        // its environment gets the client before the window exists.
        if (auto *environment = talvo::Environment::of(&engine))
            environment->setApi(session.api());
    });
    QObject::connect(&first, &talvo::FirstWindow::failed, &app, [] { QCoreApplication::exit(1); });
    QObject::connect(&first, &talvo::FirstWindow::made, &app, [&](QQuickWindow *window) {
        talvo::framelog::mark("window-created");
        const auto comeForward = [window] {
            window->show();
            window->raise();
            window->requestActivate();
        };
        // Another start, or the browser handing back a sign-in: the window
        // comes forward.
        QObject::connect(&router, &talvo::CallbackRouter::activationRequested, window, comeForward);
        QObject::connect(&router, &talvo::CallbackRouter::callbackDelivered, window, comeForward);
        // When asked to (TALVO_FRAME_LOG), a line for each frame.
        talvo::framelog::follow(window);
        // Scheduled update checks begin once the window is on screen.
        QObject::connect(window, &QQuickWindow::frameSwapped, &updater, &talvo::AppUpdater::windowShown,
                         Qt::SingleShotConnection);
    });
    first.open(QUrl(QStringLiteral("qrc:/Talvo/App/Main.qml")),
               {{QStringLiteral("session"), QVariant::fromValue(&session)},
                {QStringLiteral("navigation"), QVariant::fromValue(&navigation)},
                {QStringLiteral("updater"), QVariant::fromValue(&updater)}});

    // Meanwhile, what the window needs before it is made.
    talvo::loadFonts();
    // Opened now, while the window's files compile, rather than one by one
    // as the window's texts are made.
    talvo::TypeStyle::measureAll();
    talvo::framelog::mark("fonts");
    // Software drawing where OpenGL runs on the CPU.
    talvo::chooseSceneBackend();
    // Preview copies live only while their preview is open: whatever an
    // earlier run left goes now, and this run's at quit.
    talvo::PreviewFiles::clearAll();
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [] { talvo::PreviewFiles::clearAll(); });
    talvo::framelog::mark("preview-files");

    if (const int ms = quitAfterMs(app.arguments()); ms >= 0)
        QTimer::singleShot(ms, &app, &QCoreApplication::quit);

    return app.exec();
}
