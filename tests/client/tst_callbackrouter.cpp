/*
 * Tests that one running instance owns a named local socket, that later starts hand their callback
 * URL to it, and that a browser sign-in ends with that URL or with a failure. In the hand-over
 * cases a CallbackRouter here plays the running instance while runProbe() starts a second process
 * under the same router name; its exit code tells how that start ended, and the URL arrives
 * through the function given to expect(). The sign-in cases call deliver() directly and use a fake
 * sleeper instead of real time. initTestCase() must set the environment first, since the socket's
 * folder comes from it.
 */
#include "callbackrouter.h"
#include "cotesting.h"
#include "fakesleeper.h"
#include "sleeper.h"
#include "waiting.h"
#include "waker.h"
#include "webauthsession.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace talvo;
using namespace std::chrono_literals;
using talvo::test::FakeSleeper;
using talvo::test::start;
using talvo::test::waitWhileNothingMoreShouldHappen;

namespace {
// lstat() looks at a link itself and not at its target, so a link put in place of a directory does
// not pass for that directory. A path that cannot be looked up gives -1, which equals no real
// mode.
int modeOf(const QString &path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    // The mask drops the file type and keeps the permissions with setuid, setgid and sticky:
    // 040700 for a private directory becomes 0700.
    return int(st.st_mode & 07777);
}
} // namespace

// QTest runs the private slots in the order declared here, and a test with a _data slot once for
// each of its rows. The test functions use different router names, so a socket or lock that one
// leaves in the shared folder does not get in the way of another.
class TestCallbackRouter : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void callbackArgument_data();
    void callbackArgument();
    void handOver_data();
    void handOver();
    void acceptedOnce();
    void secondStartWithoutURL();
    void handOverWhateverTheRuntimeFolder_data();
    void handOverWhateverTheRuntimeFolder();
    void instanceFolderFromTheUserId();
    void firstStartBecomesTheInstance();
    void startHoldsItsProgramFile();
    void secondListener();
    void cannotHandOver_data();
    void cannotHandOver();
    void socketOfACrashedRun();
    void socketDirectoryIsPrivate();
    void badMessages_data();
    void badMessages();
    void browserSignIn();
    void browserSignInCancelAndTimeout();
    void browserCannotOpen_data();
    void browserCannotOpen();
    void browserWithoutSocket();
    void desktopEntry();

private:
    // Runs the probe (the program's start) and returns its exit code; its
    // error output goes to `errors`. The event loop runs meanwhile, unless
    // `blockEvents`.
    int runProbe(const QString &router, const QStringList &args, QByteArray *errors = nullptr, bool blockEvents = false,
                 const QProcessEnvironment &environment = {});
    // The instance folder of this test's routers (TALVO_INSTANCE_DIR): no
    // other test run's.
    QString instanceFolder() const { return m_runtime.path() + QStringLiteral("/instance"); }
    // Removed with its contents when the test object goes. The instance folder is one level below,
    // so a test can delete it or put a link in its place while this folder stays.
    QTemporaryDir m_runtime;
};

void TestCallbackRouter::initTestCase()
{
    QVERIFY(m_runtime.isValid());
    QFile::setPermissions(m_runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Child processes inherit both variables, so a probe started later looks for the instance in
    // the same folder as the routers made here.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
    qputenv("TALVO_INSTANCE_DIR", QFile::encodeName(instanceFolder()));
}

// Results below zero are the helper's own and cannot be mistaken for an exit code: -1 means the
// probe did not start or had not ended after 20 seconds, -2 that it crashed. The tests rely on
// these codes from the probe: 0 for handed over, 1 for a failure, 3 when it became the instance
// itself, 4 after --crash.
int TestCallbackRouter::runProbe(const QString &router, const QStringList &args, QByteArray *errors, bool blockEvents,
                                 const QProcessEnvironment &environment)
{
    QProcess probe;
    // Without an environment of its own, the QProcess passes on this process's variables,
    // including the ones initTestCase() set.
    if (!environment.isEmpty())
        probe.setProcessEnvironment(environment);
    // The spy records nothing sent before it was made, so it has to be there before the probe
    // starts.
    QSignalSpy finished(&probe, &QProcess::finished);
    probe.start(QStringLiteral(TALVO_CALLBACK_PROBE), QStringList{QStringLiteral("--router=") + router} + args);
    // waitForFinished() does not run the event loop: a router of this process
    // cannot answer meanwhile.
    const bool ended = blockEvents ? probe.waitForFinished(20000) : finished.wait(20000);
    if (!ended) {
        probe.kill();
        // The second wait collects the killed process, so it is gone before the next case begins.
        probe.waitForFinished();
        return -1;
    }
    if (errors)
        *errors = probe.readAllStandardError();
    return probe.exitStatus() == QProcess::NormalExit ? probe.exitCode() : -2;
}

void TestCallbackRouter::callbackArgument_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("url");
    QTest::newRow("none") << QStringList{"talvo"} << QString();
    // The URL is compared fully encoded, so %2B has to come through as it is; decoded to a plus
    // sign, it could later be read as a space.
    QTest::newRow("callback") << QStringList{"talvo", "talvo://auth?token=a%2Bb"} << "talvo://auth?token=a%2Bb";
    QTest::newRow("after options") << QStringList{"talvo", "--verbose", "talvo://x"} << "talvo://x";
    QTest::newRow("reversed client id") << QStringList{"talvo", "com.example.app:/oauthredirect?code=1"}
                                        << "com.example.app:/oauthredirect?code=1";
    // The first argument is the program's own name and is skipped, even where it would pass for a
    // callback.
    QTest::newRow("program name is not one") << QStringList{"talvo://self"} << QString();
    // Having a scheme is not enough: a file manager may pass a file URL, and that is not a
    // callback.
    QTest::newRow("a file") << QStringList{"talvo", "file:///etc/passwd"} << QString();
    QTest::newRow("a relative path") << QStringList{"talvo", "notes.txt"} << QString();
}

void TestCallbackRouter::callbackArgument()
{
    QFETCH(QStringList, args);
    QFETCH(QString, url);
    const auto found = CallbackRouter::callbackArgument(args);
    // An empty url column stands for "no callback found". The text is compared only after a find,
    // because an empty optional must not be dereferenced.
    QCOMPARE(found.has_value(), !url.isEmpty());
    if (found)
        QCOMPARE(found->toString(QUrl::FullyEncoded), url);
}

void TestCallbackRouter::handOver_data()
{
    QTest::addColumn<QString>("waiting"); // the scheme a sign-in waits for; empty: none
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("delivered");
    QTest::newRow("talvo callback") << "talvo"
                                    << "talvo://auth?token=ott%2B1&x=%20" << true;
    QTest::newRow("reversed client id") << "com.googleusercontent.apps.1"
                                        << "com.googleusercontent.apps.1:/oauthredirect?state=s&code=c" << true;
    // QUrl lowercases the scheme while parsing, so TALVO meets the waiter for talvo. The expected
    // value goes through QUrl too and compares equal.
    QTest::newRow("scheme in other case") << "talvo"
                                          << "TALVO://auth?token=t" << true;
    QTest::newRow("another scheme") << "talvo"
                                    << "https://evil.example/?token=t" << false;
    QTest::newRow("no sign-in waiting") << QString() << "talvo://auth?token=t" << false;
}

void TestCallbackRouter::handOver()
{
    QFETCH(QString, waiting);
    QFETCH(QString, url);
    QFETCH(bool, delivered);

    // The name has to match the one given to the probe; it is how the two processes find the same
    // socket.
    CallbackRouter router(QStringLiteral("handover"));
    QVERIFY(router.listen());
    QObject context;
    QList<QUrl> received;
    if (!waiting.isEmpty())
        router.expect(waiting, &context, [&](const QUrl &u) { received.append(u); });

    // Exit code 0 means that the running instance took the message, not that a sign-in wanted it:
    // the rows with another scheme or no waiter also expect 0.
    QCOMPARE(runProbe(QStringLiteral("handover"), {url}), 0);
    // The message is handled after the acknowledgement.
    if (delivered)
        QTRY_COMPARE(received.size(), 1);
    // For a delivered URL this pause would reveal a second delivery; for the other rows it gives
    // an unwanted one time to show up.
    waitWhileNothingMoreShouldHappen(50);
    QCOMPARE(received.size(), delivered ? 1 : 0);
    if (delivered)
        QCOMPARE(received[0], QUrl::fromEncoded(url.toUtf8()));
    // A delivery uses up the waiter, while a URL with another scheme leaves it in place for the
    // right one.
    if (!waiting.isEmpty())
        QCOMPARE(router.isExpecting(waiting), !delivered);
}

void TestCallbackRouter::acceptedOnce()
{
    CallbackRouter router(QStringLiteral("once"));
    QVERIFY(router.listen());
    QObject context;
    QStringList tokens;
    router.expect(QStringLiteral("talvo"), &context,
                  [&](const QUrl &u) { tokens.append(QUrlQuery(u).queryItemValue(QStringLiteral("token"))); });
    QSignalSpy delivered(&router, &CallbackRouter::callbackDelivered);
    QCOMPARE(runProbe(QStringLiteral("once"), {QStringLiteral("talvo://auth?token=first")}), 0);
    // The waiter went with the first URL, yet this start still succeeds, because the instance
    // acknowledges a message whether or not it is wanted.
    QCOMPARE(runProbe(QStringLiteral("once"), {QStringLiteral("talvo://auth?token=second")}), 0);
    QTRY_COMPARE(delivered.count(), 1);
    waitWhileNothingMoreShouldHappen(50);
    QCOMPARE(tokens, QStringList{QStringLiteral("first")});
    // The signal counts URLs that a waiter took, so the second hand-over must not raise it.
    QCOMPARE(delivered.count(), 1);

    // A waiter whose owner is gone takes nothing.
    {
        // The context object is destroyed at the end of this block, and the waiter has to go with
        // it. Its lambda would otherwise add "x" and make the list two long.
        QObject gone;
        router.expect(QStringLiteral("talvo"), &gone, [&](const QUrl &) { tokens.append(QStringLiteral("x")); });
    }
    QVERIFY(!router.deliver(QUrl(QStringLiteral("talvo://auth?token=third"))));
    QCOMPARE(tokens.size(), 1);
}

void TestCallbackRouter::secondStartWithoutURL()
{
    CallbackRouter router(QStringLiteral("activate"));
    QVERIFY(router.listen());
    QSignalSpy activated(&router, &CallbackRouter::activationRequested);
    // With no URL to hand over, the second start asks the running instance to come forward, which
    // shows here as activationRequested.
    QCOMPARE(runProbe(QStringLiteral("activate"), {}), 0);
    QTRY_COMPARE(activated.count(), 1);
}

void TestCallbackRouter::handOverWhateverTheRuntimeFolder_data()
{
    QTest::addColumn<QString>("runtime"); // the second start's XDG_RUNTIME_DIR
    QTest::newRow("the same runtime folder") << "same";
    QTest::newRow("another runtime folder") << "other";
    QTest::newRow("no runtime folder") << "none";
}

// As on a person's desktop (no TALVO_INSTANCE_DIR): a second start from a
// shell with another runtime folder, or none (ssh, su, a cron job), finds the
// running instance and hands its address over instead of starting anew.
void TestCallbackRouter::handOverWhateverTheRuntimeFolder()
{
    QFETCH(QString, runtime);
    const QByteArray given = qgetenv("TALVO_INSTANCE_DIR");
    qunsetenv("TALVO_INSTANCE_DIR");
    // A failed QCOMPARE returns from the function at once; the guard still puts the variable back,
    // so later tests stay in their own folder.
    const auto restore = qScopeGuard([given] { qputenv("TALVO_INSTANCE_DIR", given); });
    // A name no other run of this test uses at the same time.
    const QString name = QStringLiteral("anywhere-%1").arg(QCoreApplication::applicationPid());
    QString lock;
    {
        // The inner block ends the router before its lock file is removed below, which is why the
        // path is copied out while the router still lives.
        CallbackRouter router(name);
        QVERIFY(router.listen());
        lock = router.lockPath();
        QObject context;
        QList<QUrl> received;
        router.expect(QStringLiteral("talvo"), &context, [&](const QUrl &u) { received.append(u); });

        QTemporaryDir other;
        // Copied after the variable was unset above, so the probe has no TALVO_INSTANCE_DIR either
        // and must find the folder by itself. For "same" the copy is passed on unchanged.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (runtime == QLatin1String("other"))
            env.insert(QStringLiteral("XDG_RUNTIME_DIR"), other.path());
        else if (runtime == QLatin1String("none"))
            env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        QByteArray errors;
        QCOMPARE(runProbe(name, {QStringLiteral("talvo://auth?token=anywhere")}, &errors, false, env), 0);
        QTRY_COMPARE(received.size(), 1);
        QCOMPARE(received[0], QUrl(QStringLiteral("talvo://auth?token=anywhere")));
    }
    QFile::remove(lock);
}

void TestCallbackRouter::instanceFolderFromTheUserId()
{
    const QByteArray given = qgetenv("TALVO_INSTANCE_DIR");
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    // Both values are captured by copy and put back on each way out, including a failed check in
    // the middle.
    const auto restore = qScopeGuard([given, runtime] {
        qputenv("TALVO_INSTANCE_DIR", given);
        qputenv("XDG_RUNTIME_DIR", runtime);
    });
    qunsetenv("TALVO_INSTANCE_DIR");
    // For user id 1000 this is /tmp/talvo-1000. The value must stay the same with XDG_RUNTIME_DIR
    // set, changed or missing, since two starts that disagree on it would not find each other.
    const QString expected = QStringLiteral("/tmp/talvo-%1").arg(::getuid());
    QCOMPARE(CallbackRouter::instanceDirectory(), expected);
    qputenv("XDG_RUNTIME_DIR", "/run/user/elsewhere");
    QCOMPARE(CallbackRouter::instanceDirectory(), expected);
    qunsetenv("XDG_RUNTIME_DIR");
    QCOMPARE(CallbackRouter::instanceDirectory(), expected);
    // An explicit folder wins over the one made from the user id; the other tests depend on this
    // to keep to themselves.
    qputenv("TALVO_INSTANCE_DIR", "/tmp/somewhere");
    QCOMPARE(CallbackRouter::instanceDirectory(), QStringLiteral("/tmp/somewhere"));
}

void TestCallbackRouter::firstStartBecomesTheInstance()
{
    // Nobody runs: the probe listens itself and reports it (and a socket file
    // it leaves behind does not stop the next instance).
    QCOMPARE(runProbe(QStringLiteral("first"), {QStringLiteral("talvo://auth?token=t")}), 3);
    CallbackRouter router(QStringLiteral("first"));
    QVERIFY(router.listen());
    // The same command that gave 3 now gives 0, because this time an instance is there to answer.
    QCOMPARE(runProbe(QStringLiteral("first"), {}), 0);
}

void TestCallbackRouter::startHoldsItsProgramFile()
{
    // While a start's router lives, nobody can lock the program file alone
    // (the install scripts' question whether a copy runs from a folder).
    const auto heldByOthers = [] {
        // A new open() gives a file description of its own, and flock() locks belong to
        // descriptions, so a lock held by this same process still conflicts here.
        const int fd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
        // LOCK_NB makes the call fail with EWOULDBLOCK instead of waiting. Another error does not
        // count as held. If the lock is granted, the close below gives it up again, so asking
        // leaves nothing behind.
        const bool held = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        if (fd >= 0)
            ::close(fd);
        return held;
    };
    QVERIFY(!heldByOthers());
    {
        CallbackRouter router(QStringLiteral("program"));
        // No other instance runs under this name, so the call returns no value and the router goes
        // on living, which the next check needs.
        QCOMPARE(router.handOverOrListen({QStringLiteral("talvo")}), std::nullopt);
        QVERIFY(heldByOthers());
    }
    QVERIFY(!heldByOthers());
}

void TestCallbackRouter::secondListener()
{
    // One instance holds the role; a second listener in the same place is
    // refused and leaves the first one's socket alone, also when it goes.
    CallbackRouter first(QStringLiteral("second"));
    QVERIFY(first.listen());
    QObject context;
    QList<QUrl> received;
    first.expect(QStringLiteral("talvo"), &context, [&](const QUrl &u) { received.append(u); });
    {
        CallbackRouter second(QStringLiteral("second"));
        QVERIFY(!second.listen());
        QVERIFY(!second.isListening());
    }
    // Checked after the second router is destroyed, since its clean-up could take away the file as
    // well as its listen().
    QVERIFY(QFile::exists(first.socketPath()));
    QVERIFY(first.isListening());
    // A socket file may exist with nobody behind it; a full hand-over shows that the first router
    // still answers.
    QCOMPARE(runProbe(QStringLiteral("second"), {QStringLiteral("talvo://auth?token=t1")}), 0);
    QTRY_COMPARE(received.size(), 1);
}

void TestCallbackRouter::cannotHandOver_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("busy"); // the running instance does not answer
    QTest::addColumn<QString>("why");
    // The filler alone is as long as the limit, so the address is over it before the command word
    // is added.
    QTest::newRow("address over 16 KiB") << "talvo://auth?token=" +
                                                QString(CallbackRouter::maxMessageBytes, QLatin1Char('s'))
                                         << false << "too long";
    QTest::newRow("running instance busy") << "talvo://auth?token=secret-busy" << true << "did not answer";
}

void TestCallbackRouter::cannotHandOver()
{
    QFETCH(QString, url);
    QFETCH(bool, busy);
    QFETCH(QString, why);
    CallbackRouter running(QStringLiteral("cannot"));
    QVERIFY(running.listen());
    QObject context;
    QList<QUrl> received;
    running.expect(QStringLiteral("talvo"), &context, [&](const QUrl &u) { received.append(u); });

    // The second start says why on its error output (never the address) and
    // exits with a failure; it neither listens nor removes the socket.
    QByteArray errors;
    // With `busy` set, runProbe() blocks this thread and the router cannot answer. The probe must
    // then give up by itself within the helper's 20 seconds, or the result is -1 and not 1.
    QCOMPARE(runProbe(QStringLiteral("cannot"), {url}, &errors, busy), 1);
    QVERIFY2(QString::fromUtf8(errors).contains(why), errors.constData());
    // The sign-in token is a secret, and error output may end up in a log, so not even the start
    // of the parameter may appear.
    QVERIFY2(!errors.contains("token="), errors.constData());
    QVERIFY(running.isListening());
    QVERIFY(QFile::exists(running.socketPath()));

    // The running instance still takes what the next start hands over.
    QTest::qWait(100); // whatever the busy instance finds queued is handled first
    received.clear();
    // The busy row's message may have been handled during the pause and have used up the waiter,
    // so a new one is set and the list is emptied before the next start.
    running.expect(QStringLiteral("talvo"), &context, [&](const QUrl &u) { received.append(u); });
    QCOMPARE(runProbe(QStringLiteral("cannot"), {QStringLiteral("talvo://auth?token=later")}), 0);
    QTRY_COMPARE(received.size(), 1);
    QCOMPARE(QUrlQuery(received[0]).queryItemValue(QStringLiteral("token")), QStringLiteral("later"));
}

void TestCallbackRouter::socketOfACrashedRun()
{
    // A run that ends without cleaning up leaves its socket file; its lock
    // ends with the process, so the next start takes over.
    QCOMPARE(runProbe(QStringLiteral("crashed"), {QStringLiteral("--crash")}), 4);
    CallbackRouter router(QStringLiteral("crashed"));
    // Makes sure that the case is the intended one: without a file left behind, the listen() below
    // would prove nothing.
    QVERIFY(QFile::exists(router.socketPath()));
    QVERIFY(router.listen());
    QCOMPARE(runProbe(QStringLiteral("crashed"), {}), 0);
}

void TestCallbackRouter::socketDirectoryIsPrivate()
{
    CallbackRouter router(QStringLiteral("perm"));
    const QString dir = instanceFolder();
    QCOMPARE(router.socketDirectory(), dir);
    QCOMPARE(modeOf(dir), 0700);
    QVERIFY(router.socketPath().startsWith(dir + QLatin1Char('/')));

    // A directory that others may enter is tightened.
    QVERIFY(::chmod(QFile::encodeName(dir).constData(), 0755) == 0);
    QCOMPARE(router.socketDirectory(), dir);
    QCOMPARE(modeOf(dir), 0700);

    // A link in its place is refused: no socket, no listening.
    QTemporaryDir elsewhere;
    // The real folder has to go first, since link() does not replace an existing name.
    QVERIFY(QDir(dir).removeRecursively());
    QVERIFY(QFile::link(elsewhere.path(), dir));
    QCOMPARE(router.socketDirectory(), QString());
    QVERIFY(!router.listen());
    // Removes the link and not its target, so the next test's router can have a real folder here
    // again.
    QFile::remove(dir);
}

// `answered` tells whether "ok" comes back. That reply means a complete line within the limit was
// read, not that its content was accepted.
void TestCallbackRouter::badMessages_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<bool>("answered");
    // The line never ends, so the router has to give up on size alone; waiting for a newline would
    // let the buffer grow without limit.
    QTest::newRow("too long, no newline") << QByteArray(CallbackRouter::maxMessageBytes + 10, 'a') << false;
    QTest::newRow("too long line") << "open talvo://auth?token=" + QByteArray(CallbackRouter::maxMessageBytes, 'a') +
                                          "\n"
                                   << false;
    QTest::newRow("not a URL") << QByteArray("open ::::\n") << true;
    QTest::newRow("unknown command") << QByteArray("run rm -rf\n") << true;
    QTest::newRow("file URL") << QByteArray("open file:///etc/passwd\n") << true;
}

void TestCallbackRouter::badMessages()
{
    QFETCH(QByteArray, message);
    QFETCH(bool, answered);
    CallbackRouter router(QStringLiteral("bad"));
    QVERIFY(router.listen());
    QObject context;
    int calls = 0;
    router.expect(QStringLiteral("talvo"), &context, [&](const QUrl &) { ++calls; });
    // A waiter for "file" makes that row strict: the URL must be turned down for its scheme, and
    // not merely because nobody waits for it.
    router.expect(QStringLiteral("file"), &context, [&](const QUrl &) { ++calls; });

    // A plain socket is used because the probe would not send such messages.
    QLocalSocket socket;
    socket.connectToServer(router.socketPath());
    QVERIFY(socket.waitForConnected(2000));
    socket.write(message);
    // Ends on a reply or on a closed connection, as the too-long messages get no reply at all.
    QTRY_VERIFY(socket.state() == QLocalSocket::UnconnectedState || socket.bytesAvailable() > 0);
    QCOMPARE(socket.readAll() == "ok\n", answered);
    // The test never disconnects, so reaching this state means that the router closed the
    // connection, after a reply as well as without one.
    QTRY_COMPARE(socket.state(), QLocalSocket::UnconnectedState);
    QCOMPARE(calls, 0);
    QVERIFY(router.isExpecting(QStringLiteral("talvo")));
}

void TestCallbackRouter::browserSignIn()
{
    CallbackRouter router(QStringLiteral("browser"));
    QList<QUrl> opened;
    FakeSleeper sleeper;
    BrowserWebAuthSession web(
        &router,
        [&](QUrl u) -> QCoro::Task<bool> {
            // Stands in for the desktop's opener: it notes the page and reports success, so no
            // browser starts.
            opened.append(u);
            co_return true;
        },
        &sleeper);

    auto result = start(
        web.start(QUrl(QStringLiteral("https://talvo.example/mac/sign-in/apple")), QStringLiteral("talvo"), true));
    // The event loop has not run since start(), so the page must be opened, the waiter set and the
    // time-out requested before the sign-in first has to wait.
    QCOMPARE(opened, QList<QUrl>{QUrl(QStringLiteral("https://talvo.example/mac/sign-in/apple"))});
    QVERIFY(web.isWaiting());
    QVERIFY(router.isExpecting(QStringLiteral("talvo")));
    QCOMPARE(sleeper.requested(), QList<std::chrono::milliseconds>{10min});

    QVERIFY(!router.deliver(QUrl(QStringLiteral("other://x?token=t")))); // another scheme
    QVERIFY(router.deliver(QUrl(QStringLiteral("talvo://auth?token=t1"))));
    QVERIFY(!router.deliver(QUrl(QStringLiteral("talvo://auth?token=t2")))); // once
    QTRY_VERIFY(result->done);
    QCOMPARE(result->value, std::optional<QUrl>(QUrl(QStringLiteral("talvo://auth?token=t1"))));
    // Success has to clear away as much as failure does, or a later sign-in would meet a stale
    // waiter or time-out.
    QVERIFY(!web.isWaiting());
    QCOMPARE(sleeper.pending(), 0); // the time-out stopped
}

void TestCallbackRouter::browserSignInCancelAndTimeout()
{
    CallbackRouter router(QStringLiteral("cancel"));
    FakeSleeper sleeper;
    BrowserWebAuthSession web(
        &router, [](QUrl) -> QCoro::Task<bool> { co_return true; }, &sleeper);

    // Cancelled from the window.
    auto cancelled = start(web.start(QUrl(QStringLiteral("https://a.example/")), QStringLiteral("talvo"), true));
    // Cancelling must also take the waiter out of the router, which the isExpecting() check below
    // confirms.
    web.cancel();
    QTRY_VERIFY(cancelled->done);
    QVERIFY(cancelled->threw<LoginCancelled>());
    QVERIFY(!router.isExpecting(QStringLiteral("talvo")));

    // A new sign-in replaces a waiting one, which ends cancelled.
    auto first = start(web.start(QUrl(QStringLiteral("https://a.example/")), QStringLiteral("talvo"), true));
    auto second = start(web.start(QUrl(QStringLiteral("https://a.example/")), QStringLiteral("talvo"), true));
    QTRY_VERIFY(first->done);
    QVERIFY(first->threw<LoginCancelled>());
    // Both sign-ins wait for the same scheme, so the first one's clean-up must not remove the
    // waiter that now belongs to the second.
    QVERIFY(router.isExpecting(QStringLiteral("talvo")));

    // Ten minutes without a callback: a cancelled login; a late callback is ignored.
    sleeper.advance(10min - 1ms);
    waitWhileNothingMoreShouldHappen(20);
    QVERIFY(!second->done);
    sleeper.advance(1ms);
    QTRY_VERIFY(second->done);
    QVERIFY(second->threw<LoginCancelled>());
    QVERIFY(!router.deliver(QUrl(QStringLiteral("talvo://auth?token=late"))));
}

void TestCallbackRouter::browserWithoutSocket()
{
    // The runtime directory is not private: the router cannot listen, and a
    // sign-in says so at once instead of waiting for an answer that cannot come.
    CallbackRouter router(QStringLiteral("nosocket"));
    const QString dir = instanceFolder();
    QTemporaryDir elsewhere;
    // With a link where the folder should be, the router refuses to use it, as
    // socketDirectoryIsPrivate() checks.
    QVERIFY(QDir(dir).removeRecursively());
    QVERIFY(QFile::link(elsewhere.path(), dir));
    QList<QUrl> opened;
    FakeSleeper sleeper;
    BrowserWebAuthSession web(
        &router,
        [&](QUrl u) -> QCoro::Task<bool> {
            opened.append(u);
            co_return true;
        },
        &sleeper);
    auto result = start(web.start(QUrl(QStringLiteral("https://a.example/")), QStringLiteral("talvo"), true));
    // Taken away before the checks, so that a failed one does not leave the link behind for later
    // tests.
    QFile::remove(dir);
    QTRY_VERIFY(result->done);
    // The error must differ from a cancelled login: the person did not cancel, and nothing was
    // opened for them.
    QVERIFY(result->error && !result->threw<LoginCancelled>());
    QVERIFY(opened.isEmpty());
    QVERIFY(!web.isWaiting());
}

void TestCallbackRouter::browserCannotOpen_data()
{
    QTest::addColumn<QString>("when");
    QTest::newRow("at once") << "at once";
    QTest::newRow("after a while") << "later";
    QTest::newRow("opener throws") << "throws";
}

// The desktop says no browser took the page, at once or once it has looked
// for one (xdg-open's exit): the wait ends with a failure that says so.
void TestCallbackRouter::browserCannotOpen()
{
    QFETCH(QString, when);
    CallbackRouter router(QStringLiteral("noopen"));
    FakeSleeper sleeper;
    // Lets the test decide when the opener's answer comes, in the row where the desktop needs a
    // while.
    Waker looked;
    BrowserWebAuthSession web(
        &router,
        [&](QUrl) -> QCoro::Task<bool> {
            if (when == QLatin1String("later"))
                co_await looked.wait();
            // An exception from the opener must reach the caller as NoBrowser too, and not as this
            // Failure with its own text.
            if (when == QLatin1String("throws"))
                throw Failure(QStringLiteral("no desktop"));
            co_return false;
        },
        &sleeper);
    auto result = start(web.start(QUrl(QStringLiteral("https://a.example/")), QStringLiteral("talvo"), true));
    if (when == QLatin1String("later")) {
        // While the opener is still looking, the sign-in has to stay open; no answer yet is not a
        // failure.
        waitWhileNothingMoreShouldHappen(20);
        QVERIFY(!result->done);
        QVERIFY(web.isWaiting());
        looked.wake();
    }
    QTRY_VERIFY(result->done);
    QVERIFY(result->threw<NoBrowser>());
    QCOMPARE(result->errorText(),
             QStringLiteral("Talvo couldn't open your web browser. Set a default browser, then try again."));
    // From here on the failed sign-in must leave nothing behind: no waiter, no time-out, and a
    // late callback finds no taker.
    QVERIFY(!router.isExpecting(QStringLiteral("talvo")));
    QVERIFY(!web.isWaiting());
    QCOMPARE(sleeper.pending(), 0);
    QVERIFY(!router.deliver(QUrl(QStringLiteral("talvo://auth?token=late"))));
}

void TestCallbackRouter::desktopEntry()
{
    QFile file(QStringLiteral(TALVO_DESKTOP_FILE));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    QString mime, exec;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        // "MimeType=" has nine characters and "Exec=" five, so mid() leaves just the value.
        if (line.startsWith(QLatin1String("MimeType=")))
            mime = line.mid(9);
        if (line.startsWith(QLatin1String("Exec=")))
            exec = line.mid(5);
    }
    // In a desktop entry %u stands for one URL, passed as an argument; without it the program
    // would start but not learn the callback address.
    QVERIFY(exec.endsWith(QLatin1String(" %u")));
    QStringList expected{QStringLiteral("x-scheme-handler/talvo")};
    const QString clientID = QStringLiteral(TALVO_TEST_GOOGLE_CLIENT_ID).trimmed();
    if (!clientID.isEmpty()) {
        QStringList parts = clientID.split(QLatin1Char('.'), Qt::SkipEmptyParts);
        std::reverse(parts.begin(), parts.end());
        // Google's redirect scheme is the client ID with its parts reversed:
        // 1.apps.googleusercontent.com gives com.googleusercontent.apps.1. A build without a
        // client ID expects the talvo scheme alone.
        expected << QStringLiteral("x-scheme-handler/") + parts.join(QLatin1Char('.'));
    }
    // The value may end with a semicolon, and skipping empty parts drops the blank entry after it.
    // The order of the types counts in this comparison.
    QCOMPARE(mime.split(QLatin1Char(';'), Qt::SkipEmptyParts), expected);
}

// Runs with a QCoreApplication, so no display is needed, yet sockets, processes and timers have an
// event loop. The .moc include below is needed because the Q_OBJECT class is defined in this
// source file.
QTEST_GUILESS_MAIN(TestCallbackRouter)
#include "tst_callbackrouter.moc"
