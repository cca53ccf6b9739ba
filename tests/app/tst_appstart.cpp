#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// Starts the real application offscreen and checks that it quits cleanly.
class TestAppStart : public QObject {
    Q_OBJECT
private slots:
    void startsAndQuits();
};

void TestAppStart::startsAndQuits()
{
    QTemporaryDir runtime;
    QVERIFY(runtime.isValid());
    QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_RUNTIME_DIR", runtime.path()); // its own instance socket
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + runtime.path() + "/no-bus"); // no keyring: no token
    env.insert("ASAN_OPTIONS", "detect_leaks=0");
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.start(QStringLiteral(TALVO_APP_BINARY), {"--quit-after-ms", "500"});
    QVERIFY2(app.waitForStarted(10000), qPrintable(app.errorString()));
    // A sanitized build on a busy machine takes a few seconds to start.
    const bool finished = app.waitForFinished(30000);
    const QByteArray output = app.readAll();
    if (!finished) {
        app.kill();
        app.waitForFinished(1000);
    }
    QVERIFY2(finished, output.constData());
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QVERIFY2(app.exitCode() == 0, output.constData());
    // The window loaded without QML errors.
    QVERIFY2(!output.contains("qrc:/Talvo/App/"), output.constData());
}

QTEST_GUILESS_MAIN(TestAppStart)
#include "tst_appstart.moc"
