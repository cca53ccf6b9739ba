#include "tokenstore.h"

#include <QCoreApplication>
#include <QTest>
#include <QUuid>
#include <qt6keychain/keychain.h>

using namespace talvo;

// Against the real Secret Service of the test command's private D-Bus
// session (scripts/test starts an unlocked gnome-keyring in it).
class TestKeychain : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void saveReadClear();
    void writesKeepTheirOrder();
    void foreignBytesReadAsNoToken();

private:
    // A service name of this run only, so runs never see each other's items.
    QString service() const { return m_service; }
    QString m_service;
};

void TestKeychain::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        QSKIP("No D-Bus session: run through scripts/test (dbus-run-session with a keyring).");
    m_service = QStringLiteral("app.talvo.desktop.test-%1.session").arg(QUuid::createUuid().toString(QUuid::Id128));
}

void TestKeychain::saveReadClear()
{
    KeychainTokenStore store(service());
    QCOMPARE(store.account(), QStringLiteral("bearer"));
    QCOMPARE(store.read(), std::nullopt);
    store.clear(); // nothing stored: nothing happens
    store.flush();

    store.save(QStringLiteral("token-1 ✓"));
    store.flush();
    // A new store (a new run) reads what the last one saved.
    QCOMPARE(KeychainTokenStore(service()).read(), std::optional<QString>(QStringLiteral("token-1 ✓")));

    store.save(QStringLiteral("token-2"));
    QCOMPARE(store.read(), std::optional<QString>(QStringLiteral("token-2"))); // read waits for the write

    store.clear();
    store.flush();
    QCOMPARE(KeychainTokenStore(service()).read(), std::nullopt);
}

void TestKeychain::writesKeepTheirOrder()
{
    KeychainTokenStore store(service(), QStringLiteral("order"));
    store.save(QStringLiteral("a"));
    store.clear();
    store.save(QStringLiteral("b"));
    store.save(QStringLiteral("c"));
    QCOMPARE(store.read(), std::optional<QString>(QStringLiteral("c")));
    store.save(QStringLiteral("d"));
    store.clear();
    QCOMPARE(store.read(), std::nullopt);
}

void TestKeychain::foreignBytesReadAsNoToken()
{
    // An item some other writer left that is not UTF-8.
    auto *job = new QKeychain::WritePasswordJob(service());
    job->setKey(QStringLiteral("foreign"));
    job->setInsecureFallback(false);
    job->setBinaryData(QByteArray("\xff\xfe\x80", 3));
    std::optional<QKeychain::Error> written;
    connect(job, &QKeychain::Job::finished, this, [&] { written = job->error(); }); // the job deletes itself
    job->start();
    QTRY_VERIFY(written.has_value());
    QCOMPARE(*written, QKeychain::NoError);

    auto *check = new QKeychain::ReadPasswordJob(service());
    check->setKey(QStringLiteral("foreign"));
    QByteArray stored;
    connect(check, &QKeychain::Job::finished, this, [&] { stored = check->binaryData(); });
    check->start();
    QTRY_COMPARE(stored, QByteArray("\xff\xfe\x80", 3)); // the item is there

    KeychainTokenStore store(service(), QStringLiteral("foreign"));
    QCOMPARE(store.read(), std::nullopt);
    store.clear();
    store.flush();
}

QTEST_GUILESS_MAIN(TestKeychain)
#include "tst_keychain.moc"
