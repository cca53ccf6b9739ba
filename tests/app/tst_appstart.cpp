#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

// Starts the real application and checks that it quits cleanly: when it
// asks itself to, when a signal asks it to (logout, shutdown, kill, Ctrl+C,
// a closed terminal) and when a person presses Ctrl+Q in its window on an X
// display; that a signal ignored at start (nohup, a background job) stays
// ignored; and that a start maps none of the libraries only an update or a
// PDF preview uses.
class TestAppStart : public QObject {
    Q_OBJECT
private slots:
    void startsAndQuits();
    void signalQuitsInOrder_data();
    void signalQuitsInOrder();
    void ignoredSignalStaysIgnored_data();
    void ignoredSignalStaysIgnored();
    void ctrlQQuitsOnADisplay();
    void startMapsNoLaterLibraries();

private:
    // Starts the program in `home` (its runtime, cache and data folders
    // inside) with `arguments`, and `frameLog` as its TALVO_FRAME_LOG when
    // given.
    static void start(QProcess &app, const QString &home, const QStringList &arguments,
                      const QString &frameLog = {}, const QString &display = {});
    // Waits for `app` to end; its output, and whether it ended.
    static bool finish(QProcess &app, QByteArray *output);
    // Whether the app started in `home` holds its single-instance lock.
    static bool holdsLock(const QString &home);
};

bool TestAppStart::holdsLock(const QString &home)
{
    const QByteArray lock = QFile::encodeName(home + "/instance/talvo.lock");
    const int fd = ::open(lock.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool busy = ::flock(fd, LOCK_SH | LOCK_NB) != 0;
    ::close(fd);
    return busy;
}

void TestAppStart::start(QProcess &app, const QString &home, const QStringList &arguments, const QString &frameLog,
                         const QString &display)
{
    QDir().mkpath(home + "/runtime");
    QFile::setPermissions(home + "/runtime", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (display.isEmpty()) {
        env.insert("QT_QPA_PLATFORM", "offscreen");
    } else {
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("DISPLAY", display);
    }
    env.insert("XDG_RUNTIME_DIR", home + "/runtime");
    env.insert("TALVO_INSTANCE_DIR", home + "/instance"); // its own instance socket
    env.insert("XDG_CACHE_HOME", home + "/cache");
    env.insert("XDG_DATA_HOME", home + "/data");
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home + "/no-bus"); // no keyring: no token
    env.insert("ASAN_OPTIONS", "detect_leaks=0");
    if (!frameLog.isEmpty())
        env.insert("TALVO_FRAME_LOG", frameLog);
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.start(QStringLiteral(TALVO_APP_BINARY), arguments);
}

bool TestAppStart::finish(QProcess &app, QByteArray *output)
{
    // A sanitized build on a busy machine takes a few seconds to start.
    const bool finished = app.waitForFinished(30000);
    *output = app.readAll();
    if (!finished) {
        app.kill();
        app.waitForFinished(1000);
    }
    return finished;
}

void TestAppStart::startsAndQuits()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QProcess app;
    start(app, home.path(), {"--quit-after-ms", "500"});
    QVERIFY2(app.waitForStarted(10000), qPrintable(app.errorString()));
    QByteArray output;
    QVERIFY2(finish(app, &output), output.constData());
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QVERIFY2(app.exitCode() == 0, output.constData());
    // The window loaded without QML errors.
    QVERIFY2(!output.contains("qrc:/Talvo/App/"), output.constData());
}

void TestAppStart::signalQuitsInOrder_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGHUP") << SIGHUP;
}

void TestAppStart::signalQuitsInOrder()
{
    QFETCH(int, signal);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QProcess app;
    start(app, home.path(), {});
    QVERIFY2(app.waitForStarted(10000), qPrintable(app.errorString()));

    // Running: it holds the single-instance lock.
    const auto held = [&home] { return holdsLock(home.path()); };
    QVERIFY2(QTest::qWaitFor(held, 30000), app.readAll().constData());
    // A preview copy open in this run goes when it quits.
    const QString copy = home.path() + "/cache/Talvo/previews/ABC/report.pdf";
    QVERIFY(QDir().mkpath(QFileInfo(copy).absolutePath()));
    QFile file(copy);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    ::kill(pid_t(app.processId()), signal);
    QByteArray output;
    QVERIFY2(finish(app, &output), output.constData());
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QVERIFY2(app.exitCode() == 0, output.constData());
    QVERIFY(!QFileInfo::exists(copy));
    QVERIFY(!held());
}

void TestAppStart::ignoredSignalStaysIgnored_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGHUP under nohup") << SIGHUP;
    QTest::newRow("SIGINT in a background job") << SIGINT;
}

void TestAppStart::ignoredSignalStaysIgnored()
{
    QFETCH(int, signal);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QProcess app;
    // As nohup and a shell's background job start a program: the signal's
    // action is "ignore" before it runs.
    app.setChildProcessModifier([signal] { ::signal(signal, SIG_IGN); });
    start(app, home.path(), {});
    QVERIFY2(app.waitForStarted(10000), qPrintable(app.errorString()));
    const auto held = [&home] { return holdsLock(home.path()); };
    QVERIFY2(QTest::qWaitFor(held, 30000), app.readAll().constData());

    ::kill(pid_t(app.processId()), signal);
    // A second start hands itself over to the running one and ends: the
    // running one's event loop has turned after the signal came.
    QProcess second;
    start(second, home.path(), {});
    QByteArray secondOutput;
    QVERIFY2(finish(second, &secondOutput), secondOutput.constData());
    QCOMPARE(second.exitCode(), 0);
    QVERIFY2(!app.waitForFinished(300), app.readAll().constData());
    QVERIFY(held());

    ::kill(pid_t(app.processId()), SIGTERM);
    QByteArray output;
    QVERIFY2(finish(app, &output), output.constData());
    QVERIFY2(app.exitCode() == 0, output.constData());
}

void TestAppStart::ctrlQQuitsOnADisplay()
{
    // A display of its own: Xvfb takes a free number and writes it out.
    QProcess xvfb;
    xvfb.start(QStringLiteral("Xvfb"), {"-displayfd", "1", "-screen", "0", "1280x900x24", "-nolisten", "tcp"});
    if (!xvfb.waitForStarted(10000))
        QFAIL("Xvfb did not start (scripts/setup installs it)");
    const auto stopXvfb = qScopeGuard([&xvfb] {
        xvfb.terminate();
        if (!xvfb.waitForFinished(5000))
            xvfb.kill();
    });
    QVERIFY(QTest::qWaitFor([&xvfb] { return xvfb.canReadLine(); }, 20000));
    const QString display = ':' + QString::fromLatin1(xvfb.readLine().trimmed());

    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString frameLog = home.filePath("frames.log");
    QProcess app;
    start(app, home.path(), {}, frameLog, display);
    QVERIFY2(app.waitForStarted(10000), qPrintable(app.errorString()));
    const auto drawn = [&frameLog] {
        QFile log(frameLog);
        return log.open(QIODevice::ReadOnly) && log.readAll().contains("\nframe ");
    };
    QVERIFY2(QTest::qWaitFor(drawn, 30000), app.readAll().constData());

    // As a person does: the window takes the keyboard and Ctrl+Q is typed.
    // (No window manager runs, so the focus is set directly.)
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    const auto xdotool = [&env](const QStringList &arguments) {
        QProcess run;
        run.setProcessEnvironment(env);
        run.setProcessChannelMode(QProcess::MergedChannels);
        run.start(QStringLiteral("xdotool"), arguments);
        const bool done = run.waitForFinished(20000);
        const QByteArray said = run.readAll();
        if (!done || run.exitCode() != 0)
            qWarning().noquote() << "xdotool" << arguments.join(' ') << ":" << said;
        return done && run.exitCode() == 0;
    };
    QVERIFY(xdotool({"search", "--sync", "--onlyvisible", "--pid", QString::number(app.processId()), "--name",
                     "^Talvo$", "windowfocus", "--sync", "%1"}));
    // Typed through the X server's test extension, to the focused window.
    QVERIFY(xdotool({"key", "ctrl+q"}));

    QByteArray output;
    QVERIFY2(finish(app, &output), output.constData());
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QVERIFY2(app.exitCode() == 0, output.constData());
    QVERIFY2(!output.contains("no receivers connected"), output.constData());
    QVERIFY(!holdsLock(home.path()));
}

void TestAppStart::startMapsNoLaterLibraries()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QProcess app;
    const QString frameLog = home.filePath("frames.log");
    start(app, home.path(), {}, frameLog);
    QVERIFY2(app.waitForStarted(10000), qPrintable(app.errorString()));
    // The first frame is drawn: every library the start needs is in.
    const auto drawn = [&frameLog] {
        QFile log(frameLog);
        return log.open(QIODevice::ReadOnly) && log.readAll().contains("\nframe ");
    };
    QVERIFY2(QTest::qWaitFor(drawn, 30000), app.readAll().constData());
    QFile maps(QStringLiteral("/proc/%1/maps").arg(app.processId()));
    QVERIFY(maps.open(QIODevice::ReadOnly));
    const QByteArray mapped = maps.readAll();
    // The update and PDF modules load when first used. No module of QML
    // types that the window's own file does not import is loaded either:
    // the type loader's thread would wait for the main thread to set it up
    // while that thread is busy making the window.
    for (const char *library : {"/libcrypto.so", "/libssl.so", "/libarchive.so", "/libtalvo_updatekit.so",
                                "/libtalvo_pdfkit.so", "/libquickwindowplugin.so", "/libqquicklayoutsplugin.so"})
        QVERIFY2(!mapped.contains(library), library);
    ::kill(pid_t(app.processId()), SIGTERM);
    QByteArray output;
    QVERIFY2(finish(app, &output), output.constData());
}

QTEST_GUILESS_MAIN(TestAppStart)
#include "tst_appstart.moc"
