#include "cotesting.h"
#include "privatebus.h"
#include "secretservice.h"
#include "tokenstore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUuid>
#include <optional>
#include <qt6keychain/keychain.h>

using namespace talvo;
using talvo::test::run;
using talvo::test::start;

// Against the real Secret Service of the test command's private D-Bus
// session (scripts/test starts an unlocked gnome-keyring in it).
class TestKeychain : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void saveReadClear();
    void writesKeepTheirOrder();
    void readWaitsOnTheEventLoop();
    void savedBeforeAKill();
    void storedTokenReadWithoutLibsecret();
    void backendChoice_data();
    void backendChoice();
    void foreignBytesReadAsNoToken();
    void noSecretService_data();
    void noSecretService();

private:
    // A service name of this run only, so runs never see each other's items.
    QString service() const { return m_service; }
    // Runs the keychain probe (a process of its own) and returns what it printed.
    QString probe(const QStringList &args, const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment());
    QString m_service;
};

void TestKeychain::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        QSKIP("No D-Bus session: run through scripts/test (dbus-run-session with a keyring).");
    m_service = QStringLiteral("app.talvo.desktop.test-%1.session").arg(QUuid::createUuid().toString(QUuid::Id128));
}

QString TestKeychain::probe(const QStringList &args, const QProcessEnvironment &env)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(TALVO_KEYCHAIN_PROBE), args);
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return QStringLiteral("<timed out>");
    }
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

void TestKeychain::saveReadClear()
{
    KeychainTokenStore store(service());
    QCOMPARE(store.account(), QStringLiteral("bearer"));
    QCOMPARE(run(store.read()), std::nullopt);
    store.clear(); // nothing stored: nothing happens

    store.save(QStringLiteral("token-1 ✓"));
    // A new store (a new run) reads what the last one saved.
    KeychainTokenStore next(service());
    QCOMPARE(run(next.read()), std::optional<QString>(QStringLiteral("token-1 ✓")));

    store.save(QStringLiteral("token-2"));
    QCOMPARE(run(store.read()), std::optional<QString>(QStringLiteral("token-2")));

    store.clear();
    QCOMPARE(run(next.read()), std::nullopt);
}

void TestKeychain::writesKeepTheirOrder()
{
    KeychainTokenStore store(service(), QStringLiteral("order"));
    store.save(QStringLiteral("a"));
    store.clear();
    store.save(QStringLiteral("b"));
    store.save(QStringLiteral("c"));
    QCOMPARE(run(store.read()), std::optional<QString>(QStringLiteral("c")));
    store.save(QStringLiteral("d"));
    store.clear();
    QCOMPARE(run(store.read()), std::nullopt);
}

void TestKeychain::readWaitsOnTheEventLoop()
{
    // The read never blocks its caller: the window goes on drawing meanwhile.
    KeychainTokenStore store(service(), QStringLiteral("async"));
    store.save(QStringLiteral("t"));
    int ticks = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this, [&ticks] { ++ticks; });
    ticker.start(0);
    auto read = start(store.read());
    QVERIFY(!read->done);
    QTRY_VERIFY(read->done);
    QVERIFY(ticks > 0);
    QCOMPARE(read->value, std::optional<std::optional<QString>>(QStringLiteral("t")));
    store.clear();
}

void TestKeychain::savedBeforeAKill()
{
    // A process that saves a rotated token and is killed right after: the
    // next start still finds the token.
    QCOMPARE(probe({QStringLiteral("save"), service(), QStringLiteral("rotated-1")}), QString());
    QCOMPARE(probe({QStringLiteral("read"), service()}), QStringLiteral("token rotated-1"));
    KeychainTokenStore(service()).clear();
    QCOMPARE(probe({QStringLiteral("read"), service()}), QStringLiteral("none"));
}

void TestKeychain::storedTokenReadWithoutLibsecret()
{
    // A start with a token stored reads it without loading libsecret (and the
    // GLib, GIO and libgcrypt it brings); what QtKeychain wrote is what it
    // reads.
    QCOMPARE(probe({QStringLiteral("save"), service(), QStringLiteral("stored ✓")}), QString());
    QCOMPARE(probe({QStringLiteral("read"), service(), QStringLiteral("--libsecret")}),
             QStringLiteral("token stored ✓"));
    // Nothing stored: QtKeychain makes sure of it.
    KeychainTokenStore(service()).clear();
    QCOMPARE(probe({QStringLiteral("read"), service(), QStringLiteral("--libsecret")}),
             QStringLiteral("none\nlibsecret"));
    // Another item of the same service and a token of another service are not
    // this one's.
    KeychainTokenStore(service(), QStringLiteral("other")).save(QStringLiteral("not mine"));
    KeychainTokenStore(service() + QStringLiteral(".other")).save(QStringLiteral("not mine either"));
    QCOMPARE(probe({QStringLiteral("read"), service()}), QStringLiteral("none"));
    KeychainTokenStore(service(), QStringLiteral("other")).clear();
    KeychainTokenStore(service() + QStringLiteral(".other")).clear();
}

void TestKeychain::backendChoice_data()
{
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<bool>("secretService");
    QTest::newRow("nothing set") << QStringList{} << true;
    QTest::newRow("GNOME") << QStringList{"XDG_CURRENT_DESKTOP=GNOME", "DESKTOP_SESSION=gnome"} << true;
    QTest::newRow("Ubuntu's GNOME") << QStringList{"XDG_CURRENT_DESKTOP=ubuntu:GNOME"} << true;
    QTest::newRow("XFCE") << QStringList{"XDG_CURRENT_DESKTOP=XFCE", "DESKTOP_SESSION=xfce"} << true;
    QTest::newRow("asked for libsecret") << QStringList{"QTKEYCHAIN_BACKEND=libsecret"} << true;
    QTest::newRow("KDE") << QStringList{"XDG_CURRENT_DESKTOP=KDE", "KDE_SESSION_VERSION=5"} << false;
    QTest::newRow("KDE in a list") << QStringList{"XDG_CURRENT_DESKTOP=foo:kde"} << false;
    QTest::newRow("Plasma session") << QStringList{"DESKTOP_SESSION=plasmawayland"} << false;
    QTest::newRow("KDE4 session") << QStringList{"DESKTOP_SESSION=kde4"} << false;
    QTest::newRow("full KDE session") << QStringList{"KDE_FULL_SESSION=true"} << false;
    QTest::newRow("asked for a wallet") << QStringList{"QTKEYCHAIN_BACKEND=kwallet5"} << false;
}

void TestKeychain::backendChoice()
{
    QFETCH(QStringList, environment);
    QFETCH(bool, secretService);
    const auto value = [&environment](const char *name) {
        const QString prefix = QString::fromLatin1(name) + u'=';
        for (const QString &pair : environment) {
            if (pair.startsWith(prefix))
                return pair.mid(prefix.size()).toUtf8();
        }
        return QByteArray();
    };
    QCOMPARE(secretservice::qtKeychainUsesSecretService(value), secretService);
}

void TestKeychain::foreignBytesReadAsNoToken()
{
    // An item some other writer left that is not UTF-8.
    const QString service = this->service();
    const int written = KeychainTokenStore::runJob([service] {
        auto *job = new QKeychain::WritePasswordJob(service);
        job->setKey(QStringLiteral("foreign"));
        job->setInsecureFallback(false);
        job->setBinaryData(QByteArray("\xff\xfe\x80", 3));
        return job;
    });
    QCOMPARE(written, int(QKeychain::NoError));
    const int found = KeychainTokenStore::runJob([service] {
        auto *job = new QKeychain::ReadPasswordJob(service);
        job->setKey(QStringLiteral("foreign"));
        return job;
    });
    QCOMPARE(found, int(QKeychain::NoError)); // the item is there

    KeychainTokenStore store(service, QStringLiteral("foreign"));
    QCOMPARE(run(store.read()), std::nullopt);
    store.clear();
}

void TestKeychain::noSecretService_data()
{
    QTest::addColumn<bool>("withBus");
    QTest::newRow("no session bus") << false;
    QTest::newRow("a session bus without a Secret Service") << true;
}

void TestKeychain::noSecretService()
{
    QFETCH(bool, withBus);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir.path() + "/no-bus");

    // A bus of its own that activates nothing.
    std::optional<talvo::test::PrivateBus> bus;
    if (withBus) {
        bus.emplace();
        QVERIFY(!bus->address().isEmpty());
        env.insert("DBUS_SESSION_BUS_ADDRESS", bus->address());
    }

    QElapsedTimer clock;
    clock.start();
    QCOMPARE(probe({QStringLiteral("read"), service()}, env), QStringLiteral("unavailable"));
    QVERIFY2(clock.elapsed() < 20000, qPrintable(QString::number(clock.elapsed())));
}

QTEST_GUILESS_MAIN(TestKeychain)
#include "tst_keychain.moc"
