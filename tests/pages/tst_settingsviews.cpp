/*
 * Runs the settings view in a real window against a fake HTTP service and checks what it shows,
 * what it requests and which addresses it opens. A fixture holds the service, session, settings
 * model, fake updater and link recorder, and a harness loads the QML view on top of it. Replies
 * and updater state are normally set before the harness is built, because the view starts loading
 * settings as soon as it appears. Tests then click, press keys, hide the view or move window
 * activation, and compare the row texts with the service's request log. Waits that poll cover what
 * should happen, and short fixed waits cover what should not.
 */
#include "cotesting.h"
#include "designsetup.h"
#include "fakeservice.h"
#include "fonts.h"
#include "markdown.h"
#include "memorytokenstore.h"
#include "sessionstore.h"
#include "settingsmodel.h"
#include "settingspage.h"
#include "tokenstore.h"
#include "versionstatus.h"
#include "viewtesting.h"
#include "waiting.h"

#include <QGuiApplication>
#include <QJsonDocument>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>
#include <QtQml/qqmlextensionplugin.h>
#include <memory>

// The QML modules are linked in statically, so their plugins must be referenced here for the
// harness's `import Talvo.Design` and `import Talvo.Pages` to resolve.
Q_IMPORT_QML_PLUGIN(Talvo_DesignPlugin)
Q_IMPORT_QML_PLUGIN(Talvo_PagesPlugin)

using namespace talvo;
using namespace talvo::test;

namespace {

const QByteArray settingsPath = "/api/v1/settings";
const QByteArray mePath = "/api/v1/auth/me";
const QByteArray signupPath = "/api/v1/auth/signup";
const QByteArray signOutPath = "/api/auth/sign-out";

// Gives a value to each row that can vary: creditsLeft 1234 becomes "1,234 credits left", and two
// logins with one card become "2 logins, 1 card". The address entry and creditLimit do not appear
// in the expected texts.
const QByteArray fullSnapshot = R"({"usage":{"plan":"paid","allowance":{"creditLimit":5000,"creditsLeft":1234}},
"channels":{"primary":"whatsapp"},"credentials":{"logins":[{},{}],"cards":[{}],"addresses":[{}]}})";
const QByteArray annJson = R"({"id":"u1","name":"Ann Lee","username":"ann","email":"ann@example.com"})";

// The update controller as the version line reads it.
class FakeUpdater : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString state MEMBER m_state NOTIFY stateChanged)
    Q_PROPERTY(QString readyVersion MEMBER m_readyVersion NOTIFY stateChanged)
    Q_PROPERTY(bool canInstallNow MEMBER m_canInstallNow NOTIFY stateChanged)
    Q_PROPERTY(double downloadProgress MEMBER progress NOTIFY stateChanged)
    Q_PROPERTY(QString unavailableReason MEMBER reason NOTIFY stateChanged)
public:
    // Stores the three values first and then emits once, so bindings re-evaluate against a
    // consistent state. Omitted arguments reset their values: set("checking") also clears the
    // version and the install permission. `progress` and `reason` are plain members that share
    // this signal, so assign them before calling set() for a live page to notice.
    void set(const QString &state, const QString &readyVersion = {}, bool canInstallNow = false)
    {
        m_state = state;
        m_readyVersion = readyVersion;
        m_canInstallNow = canInstallNow;
        emit stateChanged();
    }
    // Both actions just count. The state does not move by itself after a click, so a test decides
    // when the next state arrives by calling set().
    Q_INVOKABLE void checkForUpdates() { ++checks; }
    Q_INVOKABLE void installNow() { ++installs; }
    int checks = 0;
    int installs = 0;
    // A negative value means no known progress: the status line then carries no percentage,
    // whereas 0.42 shows as "42%".
    double progress = -1;
    QString reason;
signals:
    void stateChanged();

private:
    QString m_state = QStringLiteral("idle");
    QString m_readyVersion;
    bool m_canInstallNow = false;
};

// Keeps the addresses the page hands to the browser.
class RecordingOpener : public markdown::LinkOpener {
public:
    // Installs itself as the current opener for its lifetime. The destructor clears the slot
    // instead of restoring an earlier opener, so with two fixtures alive the one built last does
    // the recording.
    RecordingOpener() { setCurrent(this); }
    ~RecordingOpener() override { setCurrent(nullptr); }
    bool open(const QUrl &url) override
    {
        // Reports the address as opened without starting a browser.
        opened.append(url);
        return true;
    }
    QList<QUrl> opened;
};

// A session, a settings model and an updater on the loopback fake service.
struct PageFixture {
    // Declaration order matters: the session takes the service's origin and the token store, and
    // the model takes the session's API client. Members are destroyed in reverse, so the model
    // goes before the session and the session before the service.
    FakeService service;
    std::shared_ptr<MemoryTokenStore> tokens = std::make_shared<MemoryTokenStore>(QStringLiteral("t1"));
    SessionStore session{AppConfig{service.origin(), std::nullopt, {}, {}}, tokens};
    SettingsModel model{session.api()};
    FakeUpdater updater;
    RecordingOpener opener;

    // Both replies must be in place before the refresh, which needs a completed signup as well as
    // the user. The refresh leaves one GET of the user in the service log, so tests that count
    // such requests must allow for it or clear the log.
    void signIn(const QByteArray &user)
    {
        service.set("GET", mePath, Reply::json(user));
        service.set("GET", signupPath, Reply::json(QByteArray(R"({"step":"complete","legacyAppleRestore":false})")));
        run(session.refresh());
    }
    int loads() const { return service.count("GET", settingsPath); }
};

// The settings page on the harness, in a window that is already active.
struct SettingsHarness : ViewHarness {
    // The view is created at the size of its window. Activating the window before loading keeps
    // the initial activation from being taken for a return to the page, which would trigger a
    // second load. Session and updater are passed as plain QObject pointers, while the model keeps
    // its own type.
    SettingsHarness(QQmlEngine &engine, PageFixture &f, QSize size = {640, 900})
        : ViewHarness(engine,
                      QByteArray("import QtQuick\nimport Talvo.Design\nimport Talvo.Pages\n"
                                 "SettingsView { width: %1; height: %2 }")
                          .replace("%1", QByteArray::number(size.width()))
                          .replace("%2", QByteArray::number(size.height())),
                      {{"model", QVariant::fromValue(&f.model)},
                       {"session", QVariant::fromValue(static_cast<QObject *>(&f.session))},
                       {"updater", QVariant::fromValue(static_cast<QObject *>(&f.updater))}},
                      {.size = size, .activeBeforeLoad = true, .shotPrefix = "settings-"})
    {
    }
    // The value a row shows; "-" when it shows none.
    QString rowValue(const QString &row) const
    {
        // A row that cannot be found gives "<missing>", so a renamed item fails differently from a
        // row without a value. isVisible() also depends on the parents, so "-" comes back for a
        // value inside a hidden page too.
        QQuickItem *item = find(row, "rowValue");
        if (!item)
            return QStringLiteral("<missing>");
        return item->isVisible() ? item->property("text").toString() : QStringLiteral("-");
    }
    SettingsPage *page() const { return root ? root->property("page").value<SettingsPage *>() : nullptr; }
};

// Activation is granted asynchronously by the window system, so this waits up to two seconds and
// returns false if it never comes.
bool activate(QWindow *window)
{
    window->requestActivate();
    return QTest::qWaitForWindowActive(window, 2000);
}

} // namespace

class TestSettingsViews : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void values_data();
    void values();
    void valuesFollowReloads();
    void loadsEachTimeShown();
    void leavingCancelsItsLoad();
    void windowActivation();
    void activationWhileHiddenReloadsNothing();
    void failedRefreshKeepsUser();
    void links_data();
    void links();
    void webSettingsAddress_data();
    void webSettingsAddress();
    void signOut();
    void versionLine_data();
    void versionLine();
    void versionLineRestart();
    void versionLineFades();
    void keyboard();
    void screenshot();

private:
    // Shared by the tests, so the design setup is done once. Page state lives in the fixtures,
    // which each test builds afresh.
    QQmlEngine m_engine;
};

// Prepares what the views depend on before the first one is created: fonts, the design setup on
// the shared engine and a fixed locale.
void TestSettingsViews::initTestCase()
{
    QVERIFY(loadFonts() > 0);
    setUpDesign(&m_engine);
    // Expected texts such as "1,234 credits left" use US digit grouping, so the result must not
    // depend on the machine's locale.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

// The rows cover the fallbacks for missing, empty and unusual data. Title, subtitle and initial
// come from the user, and the other three columns from the snapshot.
void TestSettingsViews::values_data()
{
    QTest::addColumn<QByteArray>("snapshot"); // empty: the load fails
    QTest::addColumn<QByteArray>("user"); // empty: nobody signed in
    QTest::addColumn<QString>("usage"); // "-": no value
    QTest::addColumn<QString>("channels");
    QTest::addColumn<QString>("credentials");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("subtitle");
    QTest::addColumn<QString>("initial");

    // With nothing loaded, usage and channels show no value, while credentials falls back to a
    // general description. The initial is taken from the title shown, so "Your account" gives "Y".
    QTest::newRow("before any snapshot, no user") << QByteArray() << QByteArray() << "-"
                                                  << "-"
                                                  << "Logins and cards"
                                                  << "Your account"
                                                  << "Name, username, timezone, photo"
                                                  << "Y";
    QTest::newRow("full") << fullSnapshot << annJson << "1,234 credits left"
                          << "WhatsApp"
                          << "2 logins, 1 card"
                          << "Ann Lee"
                          << "ann@example.com"
                          << "A";
    // An empty name falls through to the username, and the missing email gives the general
    // subtitle. A paid plan without creditsLeft is shown by its plan text, "Regular".
    QTest::newRow("paid without credits, web")
        << QByteArray(R"({"usage":{"plan":"paid","allowance":{}},"channels":{"primary":"web"}})")
        << QByteArray(R"({"id":"u1","name":"","username":"jdoe"})") << "Regular"
        << "Web and apps"
        << "Logins and cards"
        << "jdoe"
        << "Name, username, timezone, photo"
        << "J";
    // The plan is matched with regard to case, so "Paid" counts as free. An unknown channel is
    // turned into words: "sms_text" becomes "Sms Text". Logins are counted by array length,
    // whatever the entries hold, and an empty card list adds nothing. An email that is present but
    // empty gives an empty subtitle, unlike an absent one.
    QTest::newRow("free, other channel, one login")
        << QByteArray(R"({"usage":{"plan":"Paid"},"channels":{"primary":"sms_text"},
                         "credentials":{"logins":[1],"cards":[]}})")
        << QByteArray(R"({"id":"u1","email":""})") << "Free"
        << "Sms Text"
        << "1 login"
        << "Your account"
        << ""
        << "Y";
    // Zero credits is a real value and must not be treated as missing. The initial is upper-cased
    // while the name stays as given, and the malformed image address must leave the avatar without
    // an image.
    QTest::newRow("iMessage, zero credits")
        << QByteArray(
               R"({"usage":{"plan":"paid","allowance":{"creditsLeft":0}},"channels":{"primary":"apple_messages"}})")
        << QByteArray(R"({"id":"u1","name":"zoë","image":"not a url %zz"})") << "0 credits left"
        << "iMessage"
        << "Logins and cards"
        << "zoë"
        << "Name, username, timezone, photo"
        << "Z";
}

// Signs in and sets the settings reply before building the view, lets the load finish, then reads
// the rows and the account card.
void TestSettingsViews::values()
{
    QFETCH(QByteArray, snapshot);
    QFETCH(QByteArray, user);
    QFETCH(QString, usage);
    QFETCH(QString, channels);
    QFETCH(QString, credentials);
    QFETCH(QString, title);
    QFETCH(QString, subtitle);
    QFETCH(QString, initial);

    PageFixture f;
    if (!user.isEmpty())
        f.signIn(user);
    f.service.set("GET", settingsPath, snapshot.isEmpty() ? Reply::error(500, "Boom") : Reply::json(snapshot));
    SettingsHarness s(m_engine, f);
    QVERIFY(s.root);
    QTRY_COMPARE(f.loads(), 1);
    // The service counts a request when it arrives, which is before the model has applied the
    // reply. A successful load can be awaited through hasSnapshot(); a failed one changes nothing
    // to wait for, so the short pause below gives the error time to be handled.
    if (!snapshot.isEmpty())
        QTRY_VERIFY(f.model.hasSnapshot());
    waitWhileNothingMoreShouldHappen(20);

    QCOMPARE(s.rowValue("usageRow"), usage);
    QCOMPARE(s.rowValue("channelsRow"), channels);
    QCOMPARE(s.rowValue("credentialsRow"), credentials);
    QCOMPARE(s.rowValue("developersRow"), QStringLiteral("Submit an MCP server"));
    // The data row has no value to show, even with a full snapshot.
    QCOMPARE(s.rowValue("dataRow"), QStringLiteral("-"));
    QCOMPARE(s.text(s.find("accountButton", "accountTitle")), title);
    QCOMPARE(s.text(s.find("accountButton", "accountSubtitle")), subtitle);
    QCOMPARE(s.text(s.find("accountButton", "avatarInitial")), initial);
    QVERIFY(s.find("accountAvatar")->property("imageUrl").toUrl().isEmpty());
    QCOMPARE(s.text(s.find("settingsHeader", "pageTitle")), QStringLiteral("Settings"));
    QCOMPARE(s.find("signOutButton")->property("text").toString(), QStringLiteral("Sign out"));
}

void TestSettingsViews::valuesFollowReloads()
{
    PageFixture f;
    // Replies added with on() are used in turn: the page's own load gets the full snapshot and the
    // explicit load below gets the second one.
    f.service.on("GET", settingsPath, Reply::json(fullSnapshot));
    f.service.on("GET", settingsPath, Reply::json(QByteArray(R"({"usage":{"allowance":{"creditsLeft":999}}})")));
    SettingsHarness s(m_engine, f);
    QTRY_COMPARE(s.rowValue("usageRow"), QStringLiteral("1,234 credits left"));
    // Loading through the model rather than the page shows that the rows follow the model. The new
    // snapshot replaces the old one whole: channels and credentials are absent from it, so those
    // rows return to their fallbacks instead of keeping "WhatsApp" and "2 logins, 1 card".
    run(f.model.load());
    QCOMPARE(s.rowValue("usageRow"), QStringLiteral("999 credits left"));
    QCOMPARE(s.rowValue("channelsRow"), QStringLiteral("-"));
    QCOMPARE(s.rowValue("credentialsRow"), QStringLiteral("Logins and cards"));
    // A failed load leaves the page as it was.
    f.service.set("GET", settingsPath, Reply::withStatus(401));
    run(f.model.load());
    QCOMPARE(s.rowValue("usageRow"), QStringLiteral("999 credits left"));
}

void TestSettingsViews::loadsEachTimeShown()
{
    PageFixture f;
    f.service.set("GET", settingsPath, Reply::json(fullSnapshot));
    SettingsHarness s(m_engine, f);
    QTRY_COMPARE(f.loads(), 1);
    QTRY_VERIFY(f.model.hasSnapshot());
    // Hides the view and not its window, as happens when another section is shown. Hiding must not
    // load; showing again must.
    s.root->setVisible(false);
    waitWhileNothingMoreShouldHappen(20);
    QCOMPARE(f.loads(), 1);
    s.root->setVisible(true);
    QTRY_COMPARE(f.loads(), 2);
    // A new page for the section loads again.
    SettingsHarness again(m_engine, f);
    // The first page is still visible on the same model, so the count going from 2 to 3 is the new
    // page's own load.
    QTRY_COMPARE(f.loads(), 3);
}

void TestSettingsViews::leavingCancelsItsLoad()
{
    PageFixture f;
    // Held replies stay at the service until release(), which keeps the load under way while the
    // page is hidden or destroyed.
    f.service.set("GET", settingsPath, Reply::json(fullSnapshot).hold());
    {
        // The inner scope destroys the harness while the fixture lives on, so the model can still
        // be inspected after the page is gone.
        SettingsHarness s(m_engine, f);
        QTRY_COMPARE(f.service.heldCount(), 1);
        s.root->setVisible(false);
        // Lets the cancellation take effect before the reply is released. The late reply must then
        // leave the model without a snapshot.
        QTest::qWait(20);
        f.service.release();
        waitWhileNothingMoreShouldHappen(50);
        QVERIFY(!f.model.hasSnapshot());

        // Shown again, then torn down while its load is under way.
        s.root->setVisible(true);
        QTRY_COMPARE(f.service.heldCount(), 1);
    }
    QTest::qWait(20);
    f.service.release();
    waitWhileNothingMoreShouldHappen(50);
    QVERIFY(!f.model.hasSnapshot());
    // One load from the first showing and one from the second; neither was repeated after being
    // cancelled.
    QCOMPARE(f.loads(), 2);
}

void TestSettingsViews::windowActivation()
{
    PageFixture f;
    f.signIn(annJson);
    // Drops the requests made by signing in, so the counts and the order below start with the
    // page's own load.
    f.service.clearLog();
    f.service.set("GET", settingsPath, Reply::json(fullSnapshot));
    // A second window is needed to take the active state away from the page's window and give it
    // back.
    QWindow other;
    other.resize(100, 100);
    other.show();

    SettingsHarness s(m_engine, f);
    QTRY_COMPARE(f.loads(), 1);
    QVERIFY(s.window.isActive());
    // Losing the active state reloads nothing.
    QVERIFY(activate(&other));
    waitWhileNothingMoreShouldHappen(30);
    QCOMPARE(f.loads(), 1);

    // The other window gives way: this one becomes active.
    f.service.set("GET", mePath, Reply::json(QByteArray(R"({"id":"u1","name":"Ann Berg","email":"ann@example.com"})")));
    // Becoming active again reloads the settings and refreshes the session's user. The changed
    // name in the new reply proves that the refresh reached the account card.
    QVERIFY(activate(&s.window));
    QTRY_COMPARE(f.service.count("GET", mePath), 1);
    QTRY_COMPARE(s.text(s.find("accountButton", "accountTitle")), QStringLiteral("Ann Berg"));
    QCOMPARE(f.loads(), 2);
    // The settings load first, then the session's user.
    QStringList order;
    for (const auto &r : f.service.requests())
        order << QString::fromLatin1(r.path);
    // The first entry is the load on showing, and the next two come from the activation. Requests
    // after the third are left out of the comparison, so the refresh may go on to ask for more.
    QCOMPARE(order.mid(0, 3), QStringList({"/api/v1/settings", "/api/v1/settings", "/api/v1/auth/me"}));

    // Losing the active state reloads nothing.
    QVERIFY(activate(&other));
    waitWhileNothingMoreShouldHappen(30);
    QCOMPARE(f.loads(), 2);
    QCOMPARE(f.service.count("GET", mePath), 1);
}

// Activation reloads only a visible page. Nobody signs in here, so a single request for the user
// would already mean that the hidden page had refreshed the session.
void TestSettingsViews::activationWhileHiddenReloadsNothing()
{
    PageFixture f;
    f.service.set("GET", settingsPath, Reply::json(fullSnapshot));
    QWindow other;
    other.resize(100, 100);
    other.show();
    SettingsHarness s(m_engine, f);
    QTRY_COMPARE(f.loads(), 1);
    s.root->setVisible(false); // another section is shown
    QVERIFY(activate(&other));
    QVERIFY(activate(&s.window));
    waitWhileNothingMoreShouldHappen(30);
    QCOMPARE(f.loads(), 1);
    QCOMPARE(f.service.count("GET", mePath), 0);
}

void TestSettingsViews::failedRefreshKeepsUser()
{
    PageFixture f;
    f.signIn(annJson);
    f.service.set("GET", settingsPath, Reply::json(fullSnapshot));
    QWindow other;
    other.resize(100, 100);
    other.show();
    SettingsHarness s(m_engine, f);
    QTRY_COMPARE(f.loads(), 1);
    QVERIFY(activate(&other));
    // Replaced after signing in and after the first load, so the refresh caused by activation is
    // the one that fails.
    f.service.set("GET", mePath, Reply::error(500, "Boom"));
    QVERIFY(activate(&s.window));
    // One request from signing in plus one from the activation. The pause after it lets the error
    // be handled before checking that the old user and the signed-in phase remain.
    QTRY_COMPARE(f.service.count("GET", mePath), 2);
    waitWhileNothingMoreShouldHappen(30);
    QCOMPARE(s.text(s.find("accountButton", "accountTitle")), QStringLiteral("Ann Lee"));
    QCOMPARE(f.session.phase(), SessionStore::Phase::SignedIn);
}

// Pairs each clickable item with the section name in its address. The two need not match: the
// usage row leads to "subscription".
void TestSettingsViews::links_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("section");
    QTest::newRow("account") << "accountButton"
                             << "account";
    QTest::newRow("usage") << "usageRow"
                           << "subscription";
    QTest::newRow("channels") << "channelsRow"
                              << "channels";
    QTest::newRow("credentials") << "credentialsRow"
                                 << "credentials";
    QTest::newRow("developers") << "developersRow"
                                << "developers";
    QTest::newRow("data") << "dataRow"
                          << "data";
}

// A click must open exactly one address, built from the service's own origin with the path
// "/settings" and the section as query.
void TestSettingsViews::links()
{
    QFETCH(QString, item);
    QFETCH(QString, section);
    PageFixture f;
    f.service.set("GET", settingsPath, Reply::json(fullSnapshot));
    SettingsHarness s(m_engine, f);
    QTRY_VERIFY(f.model.hasSnapshot());
    s.click(item);
    QCOMPARE(f.opener.opened.size(), qsizetype(1));
    QUrl expected = f.service.origin();
    expected.setPath("/settings");
    expected.setQuery("section=" + section);
    QCOMPARE(f.opener.opened.first(), expected);
    // Nothing was sent for it.
    QCOMPARE(f.service.requests().size(), qsizetype(1));
}

void TestSettingsViews::webSettingsAddress_data()
{
    QTest::addColumn<QString>("origin");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("address"); // empty: nothing opens
    QTest::newRow("plain") << "https://talvo.example"
                           << "data"
                           << "https://talvo.example/settings?section=data";
    QTest::newRow("port") << "https://talvo.example:8443"
                          << "account"
                          << "https://talvo.example:8443/settings?section=account";
    // The address keeps scheme, host and port from the origin, and its path and query are replaced
    // rather than extended.
    QTest::newRow("origin path and query replaced") << "https://talvo.example/app/?x=1"
                                                    << "channels"
                                                    << "https://talvo.example/settings?section=channels";
    // An unencoded "&" would start another parameter, and "+" is commonly read as a space in
    // queries, so both must be escaped. "a+b c&d" becomes "a%2Bb%20c%26d".
    QTest::newRow("plus and space encoded") << "https://talvo.example"
                                            << "a+b c&d"
                                            << "https://talvo.example/settings?section=a%2Bb%20c%26d";
    QTest::newRow("not a web origin") << "file:///etc"
                                      << "data"
                                      << "";
}

// Tests the address function directly, without a page. A missing result is compared as an empty
// string, which is how the data rows write "nothing opens"; a null client must give no address
// either.
void TestSettingsViews::webSettingsAddress()
{
    QFETCH(QString, origin);
    QFETCH(QString, section);
    QFETCH(QString, address);
    APIClient api(QUrl(origin), std::make_shared<MemoryTokenStore>());
    const auto url = SettingsPage::webSettingsUrl(&api, section);
    // Full encoding is needed for the comparison, since the default form of toString() would show
    // "%20" as a space.
    QCOMPARE(url ? url->toString(QUrl::FullyEncoded) : QString(), address);
    QVERIFY(!SettingsPage::webSettingsUrl(nullptr, section));
}

void TestSettingsViews::signOut()
{
    PageFixture f;
    f.signIn(annJson);
    f.service.set("GET", settingsPath, Reply::json(fullSnapshot));
    // The delay keeps the reply outstanding long enough for the page to be destroyed between the
    // request and its answer.
    f.service.set("POST", signOutPath, Reply::json(QByteArray("{}")).delay(50));
    SettingsHarness s(m_engine, f);
    QTRY_VERIFY(f.model.hasSnapshot());
    s.click("signOutButton");
    QTRY_COMPARE(f.service.count("POST", signOutPath), 1);
    QCOMPARE(f.service.last("POST", signOutPath).json(), QJsonValue(QJsonObject{}));
    // The sign-out runs to its end even when the page goes away meanwhile.
    s.root.reset();
    QTRY_COMPARE(f.session.phase(), SessionStore::Phase::SignedOut);
    QVERIFY(!f.session.hasUser());
    QVERIFY(!f.tokens->stored);
}

// `link` tells whether the status can be used, and `checks` how often one click starts a check.
// The two differ for "ready", which is a link whose action is installing rather than checking.
void TestSettingsViews::versionLine_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("link");
    QTest::addColumn<int>("checks"); // after one click
    QTest::addColumn<double>("progress");
    QTest::addColumn<QString>("reason");
    QTest::newRow("idle") << "idle"
                          << "Check for updates" << true << 1 << -1.0 << "";
    QTest::newRow("checking") << "checking" << QString::fromUtf8("Checking for updates\u2026") << false << 0 << -1.0
                              << "";
    QTest::newRow("upToDate") << "upToDate"
                              << "Up to date" << true << 1 << -1.0 << "";
    QTest::newRow("downloading") << "downloading" << QString::fromUtf8("Downloading the update\u2026") << false << 0
                                 << -1.0 << "";
    QTest::newRow("failed") << "failed"
                            << "Couldn't check. Try again" << true << 1 << -1.0 << "";
    QTest::newRow("unavailable") << "unavailable"
                                 << "Updates are off in development builds" << false << 0 << -1.0 << "";
    QTest::newRow("ready") << "ready"
                           << "Restart to update to 2.4" << true << 0 << -1.0 << "";
    // The fraction is shown as a whole percentage, 0.42 as "42%"; the plain downloading row above
    // has -1 and shows none.
    QTest::newRow("downloading, 42%") << "downloading" << QString::fromUtf8("Downloading the update\u2026 42%") << false
                                      << 0 << 0.42 << "";
    // The same state as the earlier unavailable row; the reason alone changes the text.
    QTest::newRow("unavailable, this installation")
        << "unavailable"
        << "Updates are off for this installation" << false << 0 << -1.0 << "installation";
}

// Checks the text, the underline and the enabled state, then clicks the status even when it is not
// a link, to prove that the click does nothing there.
void TestSettingsViews::versionLine()
{
    QFETCH(QString, state);
    QFETCH(QString, status);
    QFETCH(bool, link);
    QFETCH(int, checks);
    PageFixture f;
    f.service.set("GET", settingsPath, Reply::json(fullSnapshot));
    QFETCH(double, progress);
    QFETCH(QString, reason);
    // Progress and reason go in before set(), so its one signal announces them together with the
    // state.
    f.updater.progress = progress;
    f.updater.reason = reason;
    f.updater.set(state, "2.4");
    SettingsHarness s(m_engine, f);
    QVERIFY(s.root);
    QCOMPARE(s.text(s.find("versionLine", "versionText")), VersionStatus::appVersionString(AppConfig::current()));
    QVERIFY(s.text(s.find("versionLine", "versionText")).startsWith("Talvo for Linux "));
    QCOMPARE(s.text(s.find("versionLine", "versionDot")), QString(QChar(0x00B7)));
    QCOMPARE(s.text(s.find("versionLine", "updateStatus")), status);
    QCOMPARE(s.find("versionLine", "updateStatusUnderline")->isVisible(), link);
    QCOMPARE(s.find("versionLine", "updateStatusLink")->property("enabled").toBool(), link);
    s.click(s.find("versionLine", "updateStatus"));
    QCOMPARE(f.updater.checks, checks);
    // set() was called without install permission, so even the "ready" row must not install.
    QCOMPARE(f.updater.installs, 0); // no install action held
}

void TestSettingsViews::versionLineRestart()
{
    PageFixture f;
    // With permission given, the same "ready" status installs on click instead of doing nothing.
    f.updater.set("ready", "2.4", true);
    SettingsHarness s(m_engine, f);
    s.click(s.find("versionLine", "updateStatus"));
    QCOMPARE(f.updater.installs, 1);
    QCOMPARE(f.updater.checks, 0);
    // The line follows the controller.
    f.updater.set("upToDate");
    // The new text can be read without waiting because the signal updates the bindings directly
    // within set(). The next click must then follow the new state and check, leaving the install
    // count at 1.
    QCOMPARE(s.text(s.find("versionLine", "updateStatus")), QStringLiteral("Up to date"));
    s.click(s.find("versionLine", "updateStatus"));
    QCOMPARE(f.updater.checks, 1);
    QCOMPARE(f.updater.installs, 1);
}

// The account card and the update link are reached with Tab and act on
// Return and Space; a status that is not a link is passed over.
void TestSettingsViews::keyboard()
{
    PageFixture f;
    f.service.set("GET", settingsPath, Reply::json(fullSnapshot));
    SettingsHarness s(m_engine, f);
    QVERIFY(s.root);
    QTRY_VERIFY(f.model.hasSnapshot());
    QVERIFY(activate(&s.window));
    // Tabs until `item` has the keys; false when a round never reaches it.
    auto tabTo = [&](QQuickItem *item) {
        // Twenty presses bound the search, so an item that is no Tab stop ends in false instead of
        // an endless loop. An item that already has focus needs no press.
        for (int i = 0; i < 20 && !item->hasActiveFocus(); ++i)
            QTest::keyClick(&s.window, Qt::Key_Tab);
        return item->hasActiveFocus();
    };
    QUrl account = f.service.origin();
    account.setPath("/settings");
    account.setQuery("section=account");

    QQuickItem *card = s.find("accountButton");
    QVERIFY(tabTo(card));
    QVERIFY(s.find("accountFocusRing")->isVisible());
    QTest::keyClick(&s.window, Qt::Key_Return);
    QTest::keyClick(&s.window, Qt::Key_Space);
    // One address for Return and one for Space.
    QCOMPARE(f.opener.opened, QList<QUrl>({account, account}));
    s.shoot("account-focus");

    QQuickItem *link = s.find("versionLine", "updateStatus");
    QVERIFY(tabTo(link));
    QVERIFY(s.find("versionLine", "updateStatusFocusRing")->isVisible());
    QTest::keyClick(&s.window, Qt::Key_Return);
    QTest::keyClick(&s.window, Qt::Key_Space);
    // The updater is still in its initial "idle" state, where the status is a link, so the two
    // keys start two checks. The fake does not change state on its own, so the second key is not
    // swallowed.
    QCOMPARE(f.updater.checks, 2);

    // A check starts: the text keeps the keys, without its ring, and is no
    // Tab stop once they move on.
    f.updater.set("checking");
    // Focus must not vanish under the user when the link stops being one. Return is pressed in
    // this state too, and the unchanged count of 2 further down shows that it was ignored.
    QVERIFY(link->hasActiveFocus());
    QVERIFY(!s.find("versionLine", "updateStatusFocusRing")->isVisible());
    QTest::keyClick(&s.window, Qt::Key_Return);
    QTest::keyClick(&s.window, Qt::Key_Tab);
    QVERIFY(!link->hasActiveFocus());
    // A full round of presses must not land on the status while checking; once it is a link again,
    // it can be reached as before.
    QVERIFY(!tabTo(link));
    QCOMPARE(f.updater.checks, 2);
    f.updater.set("upToDate");
    QVERIFY(tabTo(link));
}

// The status appears at full opacity when the page loads, and the fade runs only on a later change
// of status.
void TestSettingsViews::versionLineFades()
{
    PageFixture f;
    f.updater.set("checking");
    SettingsHarness s(m_engine, f);
    QObject *fade = s.root->findChild<QObject *>("statusFade");
    QVERIFY(fade);
    QQuickItem *status = s.find("versionLine", "updateStatus");
    QCOMPARE(fade->property("running").toBool(), false);
    QCOMPARE(status->opacity(), 1.0);
    f.updater.set("upToDate");
    // Read straight after set(), before the event loop can advance the animation: the fade has
    // started and the opacity has already dropped below 1. The final wait lets it return to full.
    QVERIFY(fade->property("running").toBool());
    QCOMPARE(fade->property("duration").toInt(), 150);
    QVERIFY(status->opacity() < 1.0);
    QTRY_COMPARE(status->opacity(), 1.0);
}

// Takes two pictures: the filled page with a signed-in user, and the page after a failed load with
// an update ready to install. Each has its own fixture, so the second starts without a user or
// snapshot.
void TestSettingsViews::screenshot()
{
    PageFixture f;
    f.signIn(annJson);
    f.service.set("GET", settingsPath, Reply::json(fullSnapshot));
    f.updater.set("upToDate");
    SettingsHarness s(m_engine, f, {720, 860});
    QTRY_VERIFY(f.model.hasSnapshot());
    s.shoot("page");

    PageFixture empty;
    empty.service.set("GET", settingsPath, Reply::error(500, "Boom"));
    empty.updater.set("ready", "2.4", true);
    SettingsHarness before(m_engine, empty, {720, 860});
    QTRY_COMPARE(empty.loads(), 1);
    before.shoot("no-snapshot");
}

// The classes marked Q_OBJECT are declared in this source file, so the generated moc code must be
// included after them for their signals, properties and test slots to work.
QTEST_MAIN(TestSettingsViews)
#include "tst_settingsviews.moc"
