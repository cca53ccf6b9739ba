/*
 * Drives a real SessionStore through start, sign-in, refresh and sign-out against a fake service,
 * an in-memory keyring and a fake browser page, then checks the phase, the token, the error text
 * and the requests that arrived. Each test builds its own Fixture, registers replies, and runs a
 * coroutine either to its end with finish or in the background with start. Holding replies or
 * keyring reads and releasing them later fixes the order of events, and FakeSleeper lets a time
 * limit pass on demand. The last tests replace the fake page with the real browser session and
 * callback router.
 */
#include "callbackrouter.h"
#include "cotesting.h"
#include "fakeservice.h"
#include "fakesleeper.h"
#include "fakewebauthsession.h"
#include "fakexdgopen.h"
#include "googleoauth.h"
#include "memorytokenstore.h"
#include "sessionstore.h"
#include "sleeper.h"
#include "waiting.h"
#include "webauthsession.h"

#include <QFile>
#include <QJsonDocument>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>

using namespace talvo;
using talvo::test::FakeService;
using talvo::test::finish;
using talvo::test::Reply;
using talvo::test::start;
using talvo::test::waitWhileNothingMoreShouldHappen;
using Phase = talvo::SessionStore::Phase;
using talvo::test::FakeSleeper;
using talvo::test::FakeWebAuthSession;
using talvo::test::FakeXdgOpen;
using talvo::test::MemoryTokenStore;

// Makes Reply usable as a column of a test table, which QFETCH copies out by type. The macro
// specialises a Qt template, so it has to stay at global scope, before the namespace below opens.
Q_DECLARE_METATYPE(talvo::test::Reply)

namespace {

// Replies are registered and requests counted by path without the query: a request for
// /api/v1/chat?limit=40 is found under /api/v1/chat.
const QByteArray mePath = "/api/v1/auth/me";
const QByteArray signupPath = "/api/v1/auth/signup";
const QByteArray verifyPath = "/api/auth/one-time-token/verify";
const QByteArray socialPath = "/api/auth/sign-in/social";
const QByteArray signOutPath = "/api/auth/sign-out";
const QString clientID = QStringLiteral("123-abc.apps.googleusercontent.com");
// This is the client ID with its dot-separated parts in reverse order:
// 123-abc.apps.googleusercontent.com gives com.googleusercontent.apps.123-abc. The two constants
// have to change together.
const QString googleScheme = QStringLiteral("com.googleusercontent.apps.123-abc");

// The extra text goes in just before the closing brace, so it has to begin with a comma, as in
// ,"name":"Ann". Without it the user has no onboardingCompletedAt, which decides the phase when
// the sign-up request fails.
Reply user(const QByteArray &extra = {})
{
    return Reply::json(QByteArray(R"({"id":"u1","email":"ann@example.com")") + extra + "}");
}
// The reply includes legacyAppleRestore because a sign-up state without it does not decode.
Reply signup(const char *step)
{
    return Reply::json(QByteArray(R"({"step":")") + step + R"(","legacyAppleRestore":false})");
}

// A store on the fake service with an in-memory keyring.
struct Fixture {
    // The member order matters. The store's configuration asks the service for its origin, so the
    // service has to exist first, and on destruction the store goes before the page, the keyring
    // and the service it may still be using.
    FakeService service;
    std::shared_ptr<MemoryTokenStore> tokens;
    FakeWebAuthSession web;
    SessionStore store;

    // A token given here lies in the keyring only; the store's API client has none until the
    // keyring has been read. Passing nullopt for google makes a build without Google sign-in.
    explicit Fixture(std::optional<QString> token = std::nullopt, std::optional<QString> google = clientID)
        : tokens(std::make_shared<MemoryTokenStore>(std::move(token))),
          store(AppConfig{service.origin(), std::move(google), {}, {}}, tokens)
    {
        // Both Google addresses point at the fake service, so the code exchange is answered and
        // logged there beside the app's own requests. The page address is handed to the web
        // session and not fetched.
        QUrl auth = service.origin(), exchange = service.origin();
        auth.setPath(QStringLiteral("/o/oauth2/v2/auth"));
        exchange.setPath(QStringLiteral("/token"));
        store.setGoogleEndpoints({auth, exchange, 500});
    }

    // Skips restore(): the token is put into the keyring and the API client by hand, and a refresh
    // then brings the phase to SignedIn. Routes and log are emptied at the end, so a test counts
    // its own requests and has to register its own replies. A failed check returns from this
    // helper and not from the calling test.
    void signedIn()
    {
        tokens->stored = QStringLiteral("t1");
        store.api()->setToken(QStringLiteral("t1"));
        service.on("GET", mePath, user());
        service.on("GET", signupPath, signup("complete"));
        QVERIFY(!finish(store.refresh()).error);
        QCOMPARE(store.phase(), Phase::SignedIn);
        service.clearRoutes();
        service.clearLog();
    }

    // Answers the Google page like Google would: the state back, and a code.
    void answerGoogle(const QString &query = QStringLiteral("state={state}&code=c0de"))
    {
        // The closure runs after this call has returned, so it holds query by value. {state} is
        // replaced by the state found in the page's URL, which makes the default query a matching
        // answer; a query without the placeholder lets a test send back a wrong state or none.
        web.respond = [query](const FakeWebAuthSession::Call &call) -> std::optional<QUrl> {
            const QUrlQuery asked(call.url);
            QString q = query;
            q.replace(QLatin1String("{state}"), asked.queryItemValue(QStringLiteral("state")));
            // A single slash follows the scheme, as in the redirect_uri the page was given.
            return QUrl(call.callbackScheme + QLatin1String(":/oauthredirect?") + q);
        };
    }
};

// A value that is not an object gives an empty one, so a missing idToken shows as {} in the failed
// comparison.
QByteArray compact(const QJsonValue &v)
{
    return QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact);
}

} // namespace

class TestSession : public QObject {
    Q_OBJECT
private slots:
    void restore_data();
    void restore();
    void restoreReadsTheKeyring();
    void tokenReadAhead_data();
    void tokenReadAhead();
    void keyringSlowToAnswer_data();
    void keyringSlowToAnswer();
    void lateKeyringAnswerThenSignIn_data();
    void lateKeyringAnswerThenSignIn();
    void restoreSendsAhead_data();
    void restoreSendsAhead();
    void sentAheadWhileRestoring();
    void restoreAsksAllAtOnce();
    void propertiesNotifyOnlyOnChange();
    void appleSignIn_data();
    void appleSignIn();
    void googleSignIn();
    void googleCallback_data();
    void googleCallback();
    void googleTokenReply_data();
    void googleTokenReply();
    void googleNotConfigured();
    void signOut_data();
    void signOut();
    void signOutDuringHeldRefresh_data();
    void signOutDuringHeldRefresh();
    void signOutLocallyKeepsErrorText();
    void cancelWaitingSignIn();
    void viewsReadTheSession();
    void googleThroughTheBrowser();
    void noBrowserToContinueIn_data();
    void noBrowserToContinueIn();
};

// Of these failures, a 401 alone empties the keyring. After the others the user is signed out but
// the token stays for a later start. The count is 2 even when the user's request fails, because
// the sign-up request goes out beside it and does not wait for its result.
void TestSession::restore_data()
{
    QTest::addColumn<QString>("token"); // empty: nothing stored
    QTest::addColumn<Reply>("me");
    QTest::addColumn<Reply>("signupReply");
    QTest::addColumn<Phase>("phase");
    QTest::addColumn<QString>("error"); // "*": any text
    QTest::addColumn<bool>("tokenKept");
    // The user and, beside it, the sign-up state; -1: at least one (Qt
    // retries a dropped GET once).
    QTest::addColumn<int>("requests");

    // Used where the reply has no influence on the outcome of the row.
    const Reply none = Reply::withStatus(404);
    QTest::newRow("no token: no request") << QString() << none << none << Phase::SignedOut << QString() << false << 0;
    QTest::newRow("401: signed out, keyring cleared")
        << "t1" << Reply::error(401, "Unauthorized") << none << Phase::SignedOut << QString() << false << 2;
    QTest::newRow("500: signed out with the message")
        << "t1" << Reply::error(500, "Service is down") << none << Phase::SignedOut << "Service is down" << true << 2;
    QTest::newRow("offline: signed out with the description")
        << "t1" << Reply::resetConnection() << none << Phase::SignedOut << "*" << true << -1;
    QTest::newRow("user does not decode")
        << "t1" << Reply::json(QByteArray(R"({"email":"x"})")) << none << Phase::SignedOut << "*" << true << 2;
    QTest::newRow("complete") << "t1" << user() << signup("complete") << Phase::SignedIn << QString() << true << 2;
    QTest::newRow("unfinished step") << "t1" << user() << signup("phone") << Phase::NeedsSignup << QString() << true
                                     << 2;
    // When the sign-up state cannot be had, the user's onboardingCompletedAt decides: set means
    // signed in, absent means sign-up is still to be done. Neither case shows an error.
    QTest::newRow("sign-up fails, onboarding done")
        << "t1" << user(R"(,"onboardingCompletedAt":"2025-01-01T00:00:00Z")") << Reply::error(500, "x")
        << Phase::SignedIn << QString() << true << 2;
    QTest::newRow("sign-up fails, onboarding not done")
        << "t1" << user() << Reply::error(500, "x") << Phase::NeedsSignup << QString() << true << 2;
    // The step says phone, but the reply does not decode, so the step is not used. The user's
    // finished onboarding then gives SignedIn and not NeedsSignup.
    QTest::newRow("sign-up without legacyAppleRestore")
        << "t1" << user(R"(,"onboardingCompletedAt":"2025-01-01T00:00:00Z")")
        << Reply::json(QByteArray(R"({"step":"phone"})")) << Phase::SignedIn << QString() << true << 2;
}

void TestSession::restore()
{
    QFETCH(QString, token);
    QFETCH(Reply, me);
    QFETCH(Reply, signupReply);
    QFETCH(Phase, phase);
    QFETCH(QString, error);
    QFETCH(bool, tokenKept);
    QFETCH(int, requests);

    // An empty column becomes nullopt, since an empty string would be a stored token.
    Fixture f(token.isEmpty() ? std::nullopt : std::optional<QString>(token));
    f.service.on("GET", mePath, me);
    f.service.on("GET", signupPath, signupReply);
    QCOMPARE(f.store.phase(), Phase::Restoring);

    // A failed restore shows in the phase and the error text. The coroutine itself has to end
    // without an exception in every row.
    QVERIFY(!finish(f.store.restore()).error);
    QCOMPARE(f.store.phase(), phase);
    if (requests >= 0)
        QCOMPARE(f.service.requests().size(), requests);
    else
        QVERIFY(f.service.count("GET", mePath) >= 1);
    if (requests != 0)
        QCOMPARE(f.service.last("GET", mePath).header("Authorization"), "Bearer " + token.toUtf8());
    if (error == QLatin1String("*"))
        QVERIFY(f.store.hasError() && !f.store.errorText().isEmpty());
    else
        QCOMPARE(f.store.errorMessage(), error.isEmpty() ? std::nullopt : std::optional<QString>(error));
    QCOMPARE(f.tokens->stored.has_value(), tokenKept);
    // The API client and the keyring have to agree. After a 500 both still have the token although
    // the phase is SignedOut; after a 401 both have lost it.
    QCOMPARE(f.store.api()->hasToken(), tokenKept);
    // The user is also set in NeedsSignup, not just once signed in.
    QCOMPARE(f.store.hasUser(), phase != Phase::SignedOut);
    QVERIFY(!f.store.isWorking());
}

void TestSession::restoreReadsTheKeyring()
{
    // Nothing is read before the restore; while the keyring takes its time the
    // phase stays restoring and nothing is sent.
    Fixture f(QStringLiteral("t1"));
    QCOMPARE(f.tokens->reads, 0);
    QVERIFY(!f.store.api()->hasToken());
    // Has to be set before the restore starts, or the read would be answered at once.
    f.tokens->holdReads = true;
    f.service.on("GET", mePath, user());
    f.service.on("GET", signupPath, signup("complete"));
    auto restoring = start(f.store.restore());
    // Gives a request sent too early the time to arrive. Checked right away, the count of 0 would
    // pass even if one was about to go out.
    waitWhileNothingMoreShouldHappen(50);
    QVERIFY(!restoring->done);
    QCOMPARE(f.store.phase(), Phase::Restoring);
    QCOMPARE(f.service.requests().size(), 0);
    f.tokens->releaseReads();
    QTRY_VERIFY(restoring->done);
    QCOMPARE(f.store.phase(), Phase::SignedIn);
    QCOMPARE(f.service.last("GET", mePath).header("Authorization"), QByteArray("Bearer t1"));

    // Restoring again (a window shown again) keeps the token in hand.
    QVERIFY(!finish(f.store.restore()).error);
    // Two restores but one read: a token the API client already has is not asked for again.
    QCOMPARE(f.tokens->reads, 1);

    // A keyring that cannot be asked: signed out with one sentence saying so,
    // nothing sent, and the stored token left for a later start.
    Fixture off(QStringLiteral("t1"));
    // There is a token in this keyring, but it cannot be reached. That has to be told apart from
    // an empty keyring, which signs the user out without any text.
    off.tokens->unavailable = true;
    QVERIFY(!finish(off.store.restore()).error);
    QCOMPARE(off.store.phase(), Phase::SignedOut);
    QCOMPARE(off.store.errorText(), KeyringUnavailable().description());
    QCOMPARE(off.service.requests().size(), 0);
    QCOMPARE(off.tokens->clears, 0);
    // A sign-in clears the text as any attempt does.
    off.service.on("POST", verifyPath, Reply::json(QByteArray("{}")).header("set-auth-token", "s2"));
    off.service.on("GET", mePath, user());
    off.service.on("GET", signupPath, signup("complete"));
    // The page hands back the one-time token ott. The verify request trades it for the session
    // token s2, which comes in the set-auth-token header while the body stays {}.
    off.web.respond = [](const FakeWebAuthSession::Call &) { return QUrl("talvo://auth?token=ott"); };
    QVERIFY(!finish(off.store.perform([&] { return off.store.signInWithApple(&off.web); })).error);
    QCOMPARE(off.store.phase(), Phase::SignedIn);
    QVERIFY(!off.store.hasError());
}

// The stored token read ahead of the restore (the program starts it before
// its window exists): a token read while nothing else has happened is taken
// at once and what the restore sends ahead goes out then; the restore that
// follows reads the keyring no more and decides as it would have.
void TestSession::tokenReadAhead_data()
{
    QTest::addColumn<QString>("keyring"); // what the keyring holds, or "unavailable"
    QTest::addColumn<bool>("signInFirst"); // a sign-in ends before the read does
    QTest::addColumn<int>("sentAhead"); // chat requests before the restore runs
    QTest::addColumn<Phase>("phase");
    QTest::addColumn<QString>("bearer"); // of the user's request, empty: none sent

    QTest::newRow("a token") << "t1" << false << 1 << Phase::SignedIn << "t1";
    QTest::newRow("nothing stored") << QString() << false << 0 << Phase::SignedOut << QString();
    QTest::newRow("keyring unavailable") << "unavailable" << false << 0 << Phase::SignedOut << QString();
    // By the time the read brings t1, the sign-in has put s2 in place. So t1 is not used, and
    // nothing is sent ahead.
    QTest::newRow("a sign-in before the read ends") << "t1" << true << 0 << Phase::SignedIn << "s2";
}

void TestSession::tokenReadAhead()
{
    QFETCH(QString, keyring);
    QFETCH(bool, signInFirst);
    QFETCH(int, sentAhead);
    QFETCH(Phase, phase);
    QFETCH(QString, bearer);

    const AheadRequest chat{QStringLiteral("/api/v1/chat"), {}, {}};
    // In the unavailable row that word also lands in the keyring as if it were a token, but the
    // flag set next makes the read fail.
    Fixture f(keyring.isEmpty() ? std::nullopt : std::optional<QString>(keyring));
    f.tokens->unavailable = keyring == QLatin1String("unavailable");
    f.store.setSentAheadOnRestore({chat});
    f.service.on("GET", mePath, user());
    f.service.on("GET", signupPath, signup("complete"));
    f.service.on("GET", "/api/v1/chat", Reply::json(QByteArray("{}")));
    f.service.on("POST", verifyPath, Reply::json(QByteArray("{}")).header("set-auth-token", "s2"));
    // Held in the sign-in row alone, where the sign-in has to end before the read does.
    f.tokens->holdReads = signInFirst;

    f.store.readStoredTokenAhead();
    f.store.readStoredTokenAhead(); // once per run
    if (signInFirst) {
        f.web.respond = [](const FakeWebAuthSession::Call &) { return QUrl("talvo://auth?token=ott"); };
        QVERIFY(!finish(f.store.perform([&] { return f.store.signInWithApple(&f.web); })).error);
        f.tokens->releaseReads();
    }
    QTRY_COMPARE(f.tokens->reads, 1);
    // An expected count of 0 passes here at once. The wait on the next line is what shows that
    // nothing was sent in those rows.
    QTRY_COMPARE(f.service.count("GET", "/api/v1/chat"), sentAhead);
    waitWhileNothingMoreShouldHappen(50);
    // There are two ways to have a token by now: t1 from the read ahead, which also sent the chat
    // request, or s2 from the sign-in.
    QCOMPARE(f.store.api()->hasToken(), sentAhead > 0 || signInFirst);
    // Reading ahead sends the chat request and no more. The user is not asked for and the phase
    // does not move until restore() runs.
    if (!signInFirst) {
        QCOMPARE(f.service.count("GET", mePath), 0);
        QCOMPARE(f.store.phase(), Phase::Restoring);
    }

    QVERIFY(!finish(f.store.restore()).error);
    // Still one read, even where it found nothing or failed: restore() goes by the outcome of the
    // read ahead and reports its failure.
    QCOMPARE(f.tokens->reads, 1);
    QCOMPARE(f.store.phase(), phase);
    QCOMPARE(f.store.hasError(), keyring == QLatin1String("unavailable"));
    if (bearer.isEmpty())
        QCOMPARE(f.service.count("GET", mePath), 0);
    else
        QCOMPARE(f.service.last("GET", mePath).header("Authorization"), "Bearer " + bearer.toUtf8());
    // In the first row this is still 1: the restore keeps the request already sent and neither
    // drops it nor adds another.
    QCOMPARE(f.store.api()->sentAheadCount(), sentAhead);
}

void TestSession::keyringSlowToAnswer_data()
{
    // The test compares these phrases to choose its steps. A misspelt one would not fail by itself
    // but would run as a plain late answer.
    QTest::addColumn<QString>("answer"); // what the keyring does, and when
    QTest::addColumn<Phase>("phase");
    QTest::addColumn<bool>("keyringText"); // the keyring's sentence stays

    QTest::newRow("answers in time") << "token in time" << Phase::SignedIn << false;
    QTest::newRow("never answers") << "never" << Phase::SignedOut << true;
    // Late (say, once the user has typed the keyring's password): the
    // restore goes on from what it says.
    QTest::newRow("a token, late") << "token late" << Phase::SignedIn << false;
    QTest::newRow("nothing stored, late") << "nothing late" << Phase::SignedOut << false;
    QTest::newRow("a failure, late") << "failure late" << Phase::SignedOut << true;
    // A late answer does not undo what the user did meanwhile.
    QTest::newRow("a token, after a sign-in") << "token after sign-in" << Phase::SignedIn << false;
}

void TestSession::keyringSlowToAnswer()
{
    QFETCH(QString, answer);
    QFETCH(Phase, phase);
    QFETCH(bool, keyringText);
    Fixture f(QStringLiteral("t1"));
    FakeSleeper sleeper;
    // Set before the restore starts, so that its wait for the keyring goes through the fake and
    // ends when the test says so.
    f.store.setSleeper(&sleeper);
    f.tokens->holdReads = true;
    f.service.on("GET", mePath, user());
    f.service.on("GET", signupPath, signup("complete"));
    auto restoring = start(f.store.restore());
    // The restoring state waits a few seconds for the keyring, not the
    // D-Bus time-out of 25 s.
    QVERIFY(QTest::qWaitFor([&] { return sleeper.pending() == 1; }, 5000));
    // Limits the wait without fixing its length: any bound up to 5 s passes.
    QVERIFY(sleeper.requested().constFirst() <= std::chrono::seconds(5));
    QCOMPARE(f.store.phase(), Phase::Restoring);

    if (answer == "token in time") {
        f.tokens->releaseReads();
        QTRY_VERIFY(restoring->done);
        // An answer in time also has to end the sleep, so none may be left pending.
        QCOMPARE(sleeper.pending(), 0);
    } else {
        // Lets the bound run out. The sign-in screen appears with the keyring's text, but the read
        // itself stays open, so a late answer can still be picked up.
        sleeper.advanceToNext();
        QTRY_COMPARE(f.store.phase(), Phase::SignedOut);
        QCOMPARE(f.store.errorText(), KeyringUnavailable().description());
        QCOMPARE(f.service.requests().size(), 0);
    }
    if (answer == "token after sign-in") {
        f.service.on("POST", verifyPath, Reply::json(QByteArray("{}")).header("set-auth-token", "s2"));
        f.web.respond = [](const FakeWebAuthSession::Call &) { return QUrl("talvo://auth?token=ott"); };
        QVERIFY(!finish(f.store.perform([&] { return f.store.signInWithApple(&f.web); })).error);
        QCOMPARE(f.store.phase(), Phase::SignedIn);
    }
    // Changed while the read is still held, so that the release further down answers with the new
    // state.
    if (answer == "nothing late")
        f.tokens->stored.reset();
    if (answer == "failure late")
        f.tokens->unavailable = true;
    // In the never row the read stays held to the end of the test.
    if (answer != "never" && answer != "token in time") {
        f.tokens->releaseReads();
        QTRY_VERIFY(restoring->done);
    }
    waitWhileNothingMoreShouldHappen(50);
    QCOMPARE(f.store.phase(), phase);
    // The text stays if the keyring never answers or fails late. A late "nothing stored" takes it
    // away, since the keyring could be asked after all.
    QCOMPARE(f.store.hasError(), keyringText);
    if (keyringText)
        QCOMPARE(f.store.errorText(), KeyringUnavailable().description());
    if (phase == Phase::SignedIn) {
        const QByteArray bearer = answer == "token after sign-in" ? "Bearer s2" : "Bearer t1";
        QCOMPARE(f.service.last("GET", mePath).header("Authorization"), bearer);
        // Cuts the seven characters of "Bearer " off, so "Bearer s2" gives s2. The token in hand
        // has to be the one the last user request was sent with.
        QCOMPARE(f.store.api()->token(), std::optional<QString>(QString::fromLatin1(bearer.mid(7))));
    } else {
        QCOMPARE(f.service.requests().size(), 0);
    }
    // Holds in the never row too: an open read must not leave the sign-in screen busy.
    QVERIFY(!f.store.isWorking());
}

// The keyring answers after its bound with account A's token while the
// sign-in screen shows, and the service is slow to answer A's user request:
// the screen is busy while A's session is checked. Should a sign-in as B
// happen meanwhile, B's session is the one that stays, whatever A's replies
// say when they come: B's user, B's token in hand and in the keyring, and the
// first chat the signed-in window asks for is B's, not the one sent ahead
// with A's token.
void TestSession::lateKeyringAnswerThenSignIn_data()
{
    // Two ways for A's late reply to harm B: a user that would replace B's, and a 401 that would
    // clear the keyring, which by then holds B's token.
    QTest::addColumn<Reply>("meOfA");
    QTest::newRow("A's user comes after B's") << Reply::json(QByteArray(R"({"id":"ua","email":"a@example.com"})"));
    QTest::newRow("A's token had expired") << Reply::error(401, "Unauthorized");
}

void TestSession::lateKeyringAnswerThenSignIn()
{
    QFETCH(Reply, meOfA);
    const AheadRequest chat{QStringLiteral("/api/v1/chat"), {}, {}};
    const QByteArray chatOfA = R"({"owner":"a"})", chatOfB = R"({"owner":"b"})";
    Fixture f(QStringLiteral("token-a"));
    FakeSleeper sleeper;
    f.store.setSleeper(&sleeper);
    f.store.setSentAheadOnRestore({chat});
    f.tokens->holdReads = true;
    // The service answers in the order it is asked: A's requests first.
    f.service.on("GET", mePath, meOfA.hold());
    f.service.on("GET", mePath, Reply::json(QByteArray(R"({"id":"ub","email":"b@example.com"})")));
    // One reply is enough for both accounts, because the last reply registered for a path answers
    // all further requests to it.
    f.service.on("GET", signupPath, signup("complete"));
    f.service.on("GET", "/api/v1/chat", Reply::json(chatOfA));
    f.service.on("GET", "/api/v1/chat", Reply::json(chatOfB));
    f.service.on("POST", verifyPath, Reply::json(QByteArray("{}")).header("set-auth-token", "token-b"));

    auto restoring = start(f.store.restore());
    QVERIFY(QTest::qWaitFor([&] { return sleeper.pending() == 1; }, 5000));
    sleeper.advanceToNext();
    QTRY_COMPARE(f.store.phase(), Phase::SignedOut);
    QCOMPARE(f.store.errorText(), KeyringUnavailable().description());

    // The keyring answers late: A's user request goes out, with what the
    // window wants first, and the sign-in screen is busy meanwhile.
    f.tokens->releaseReads();
    // A's user request is the one that is held, so a count of 1 means it has reached the service.
    QTRY_COMPARE(f.service.heldCount(), 1);
    QTRY_COMPARE(f.service.count("GET", "/api/v1/chat"), 1);
    QCOMPARE(f.service.last("GET", mePath).header("Authorization"), QByteArray("Bearer token-a"));
    // Signed out and working at the same time: A's token is being checked behind the sign-in
    // screen. The keyring's text is gone because the keyring has answered.
    QCOMPARE(f.store.phase(), Phase::SignedOut);
    QVERIFY(!f.store.hasError());
    QVERIFY(f.store.isWorking());

    // B signs in all the same, and is signed in before A's reply comes.
    f.web.respond = [](const FakeWebAuthSession::Call &) { return QUrl("talvo://auth?token=ott-b"); };
    QVERIFY(!finish(f.store.perform([&] { return f.store.signInWithApple(&f.web); })).error);
    QCOMPARE(f.store.phase(), Phase::SignedIn);
    // A's token is in the API client at this point, but the request that signs B in must not carry
    // it.
    QVERIFY(!f.service.last("POST", verifyPath).hasHeader("Authorization"));
    // A's user reply comes now, with B already signed in.
    f.service.release(mePath);
    QTRY_VERIFY(restoring->done);
    QVERIFY(!restoring->error);
    waitWhileNothingMoreShouldHappen(50);

    QCOMPARE(f.store.phase(), Phase::SignedIn);
    QCOMPARE(f.store.user()->id, QStringLiteral("ub"));
    QCOMPARE(f.store.api()->token(), std::optional<QString>(QStringLiteral("token-b")));
    QCOMPARE(f.tokens->stored, std::optional<QString>(QStringLiteral("token-b")));
    // In the 401 row a clear here would have erased token-b. The rejection concerns token-a, which
    // is no longer in use.
    QCOMPARE(f.tokens->clears, 0);
    QVERIFY(!f.store.hasError());
    QVERIFY(!f.store.isWorking());
    QCOMPARE(f.service.last("GET", mePath).header("Authorization"), QByteArray("Bearer token-b"));
    // A's chat reply was asked for with A's token and has to be dropped, or the next send would
    // show it to B.
    QCOMPARE(f.store.api()->sentAheadCount(), 0);

    // The signed-in window's first chat request: B's chat, asked with B's token.
    const auto first = finish(f.store.api()->send("GET", chat.path));
    QVERIFY(!first.error);
    // The chat path answers with A's chat first and B's second. Getting the second shows that this
    // send reached the service and was not served from what was sent ahead.
    QCOMPARE(*first.value, chatOfB);
    QCOMPARE(f.service.count("GET", "/api/v1/chat"), 2);
    QCOMPARE(f.service.last("GET", "/api/v1/chat").header("Authorization"), QByteArray("Bearer token-b"));
}

// What the first restore sends ahead goes out once the stored token is read,
// beside the user's request. Its reply waits for the first send of the same
// request when the restore ends signed in, and only then; the next send goes
// to the service again. A reply that failed is sent for afresh.
void TestSession::restoreSendsAhead_data()
{
    QTest::addColumn<QString>("token"); // empty: nothing stored
    QTest::addColumn<Reply>("me");
    QTest::addColumn<Reply>("signupReply");
    QTest::addColumn<Reply>("ahead");
    QTest::addColumn<Phase>("phase");
    QTest::addColumn<int>("sentAhead"); // requests to the chat made by the restore
    QTest::addColumn<bool>("taken"); // the first send takes the reply sent ahead

    // The number n tells the replies apart: 1 is the one sent ahead, 2 comes from a later send.
    const Reply chat = Reply::json(QByteArray(R"({"messages":[],"n":1})"));
    const Reply none = Reply::withStatus(404);
    QTest::newRow("signed in: taken once")
        << "t1" << user() << signup("complete") << chat << Phase::SignedIn << 1 << true;
    QTest::newRow("no token: nothing ahead") << QString() << none << none << chat << Phase::SignedOut << 0 << false;
    QTest::newRow("401: dropped") << "t1" << Reply::error(401, "Unauthorized") << none << chat << Phase::SignedOut << 1
                                  << false;
    QTest::newRow("service down: dropped")
        << "t1" << Reply::error(503, "Down") << none << chat << Phase::SignedOut << 1 << false;
    QTest::newRow("sign-up unfinished: dropped")
        << "t1" << user() << signup("phone") << chat << Phase::NeedsSignup << 1 << false;
    // The request did go out, so sentAhead is 1, but its failure is not handed to the window: the
    // first send asks again.
    QTest::newRow("failed ahead: sent afresh")
        << "t1" << user() << signup("complete") << Reply::error(500, "Not now") << Phase::SignedIn << 1 << false;
}

void TestSession::restoreSendsAhead()
{
    QFETCH(QString, token);
    QFETCH(Reply, me);
    QFETCH(Reply, signupReply);
    QFETCH(Reply, ahead);
    QFETCH(Phase, phase);
    QFETCH(int, sentAhead);
    QFETCH(bool, taken);

    // The later send takes path, query and headers from this same object, so that both are the
    // same request.
    const AheadRequest chat{QStringLiteral("/api/v1/chat"),
                            {{QStringLiteral("limit"), QStringLiteral("40")}},
                            {{"X-Talvo-Chat-Snapshot", "1"}}};
    Fixture f(token.isEmpty() ? std::nullopt : std::optional<QString>(token));
    f.store.setSentAheadOnRestore({chat});
    // The user's reply waits until the request sent ahead has arrived.
    Reply heldMe = me;
    f.service.on("GET", mePath, heldMe.hold());
    f.service.on("GET", signupPath, signupReply);
    f.service.on("GET", "/api/v1/chat", ahead);
    f.service.on("GET", "/api/v1/chat", Reply::json(QByteArray(R"({"messages":[],"n":2})")));
    auto restoring = start(f.store.restore());
    QTRY_COMPARE(f.service.count("GET", "/api/v1/chat"), sentAhead);
    if (!token.isEmpty()) {
        // Waits until the user's request is held at the service, so that there is something to
        // release.
        QTRY_COMPARE(f.service.heldCount(), 1);
        f.service.release(mePath);
    }
    QTRY_VERIFY(restoring->done);
    QCOMPARE(f.store.phase(), phase);
    if (sentAhead) {
        const auto sent = f.service.requests("GET", "/api/v1/chat").first();
        QCOMPARE(sent.target, QByteArray("/api/v1/chat?limit=40"));
        // Looked up in lower case although it was set in mixed case, as header names do not depend
        // on case.
        QCOMPARE(sent.header("x-talvo-chat-snapshot"), QByteArray("1"));
        QCOMPARE(sent.header("authorization"), "Bearer " + token.toUtf8());
    }
    // Here the restore did not end signed in. What was sent ahead has to be gone already, so that
    // a later sign-in cannot take it.
    if (phase != Phase::SignedIn) {
        QCOMPARE(f.store.api()->sentAheadCount(), 0);
        return;
    }
    // Signed in (the same client, as for a sign-in after a failed restore).
    f.store.api()->setToken(QStringLiteral("t1"));
    const auto send = [&] {
        return finish(f.store.api()->send("GET", chat.path, chat.query, std::nullopt, chat.headers));
    };
    const auto first = send();
    QVERIFY(!first.error);
    // Taken: the first send gets n 1 and makes no request, so the service has seen 1, and the
    // second send makes it 2. Not taken: the request ahead failed, so the first send is the second
    // request and gets n 2, and the next one is the third.
    QCOMPARE(*first.value, taken ? QByteArray(R"({"messages":[],"n":1})") : QByteArray(R"({"messages":[],"n":2})"));
    QCOMPARE(f.service.count("GET", "/api/v1/chat"), taken ? 1 : 2);
    QVERIFY(!send().error);
    QCOMPARE(f.service.count("GET", "/api/v1/chat"), taken ? 2 : 3);
}

// The request sent ahead and the user's are on their way together; one that
// is still on its way when the restore ends is waited for by the send that
// takes it, not sent twice. A local sign-out drops one not taken yet.
void TestSession::sentAheadWhileRestoring()
{
    const AheadRequest chat{QStringLiteral("/api/v1/chat"), {}, {}};
    {
        Fixture f(QStringLiteral("t1"));
        f.store.setSentAheadOnRestore({chat});
        f.service.on("GET", mePath, user().hold());
        f.service.on("GET", signupPath, signup("complete"));
        f.service.on("GET", "/api/v1/chat", Reply::json(QByteArray("{}")).hold());
        auto restoring = start(f.store.restore());
        QTRY_COMPARE(f.service.heldCount(), 2); // both held at the service at once
        // Releases the user's reply alone, so the restore ends while the chat request is still
        // open.
        f.service.release(mePath);
        QTRY_VERIFY(restoring->done);
        QCOMPARE(f.store.phase(), Phase::SignedIn);
        auto taking = start(f.store.api()->send("GET", chat.path));
        waitWhileNothingMoreShouldHappen(50);
        // The send has joined the open request and waits for its reply. Had it sent its own, the
        // count below would be 2.
        QVERIFY(!taking->done);
        // Without a path, whatever is held goes out; here that is the chat reply.
        f.service.release();
        QTRY_VERIFY(taking->done);
        QVERIFY(!taking->error);
        QCOMPARE(f.service.count("GET", "/api/v1/chat"), 1);
    }
    Fixture f(QStringLiteral("t1"));
    f.store.setSentAheadOnRestore({chat});
    f.service.on("GET", mePath, user());
    f.service.on("GET", signupPath, signup("complete"));
    f.service.on("GET", "/api/v1/chat", Reply::json(QByteArray("{}")));
    QVERIFY(!finish(f.store.restore()).error);
    // Nobody has taken the reply yet, so there is something for the local sign-out to drop.
    QCOMPARE(f.store.api()->sentAheadCount(), 1);
    f.store.signOutLocally();
    QCOMPARE(f.store.api()->sentAheadCount(), 0);
}

// At start the user, the sign-up state and what the window wants first all
// go out as soon as the stored token is read, side by side; starting the
// restore again while it runs sends nothing more.
void TestSession::restoreAsksAllAtOnce()
{
    const AheadRequest chat{QStringLiteral("/api/v1/chat"), {}, {}};
    Fixture f(QStringLiteral("t1"));
    f.store.setSentAheadOnRestore({chat});
    f.service.on("GET", mePath, user().hold());
    f.service.on("GET", signupPath, signup("complete").hold());
    f.service.on("GET", "/api/v1/chat", Reply::json(QByteArray("{}")).hold());
    // Unlike restore(), this gives the test no handle to wait on, so what follows watches the
    // service and the phase.
    f.store.startRestore();
    f.store.startRestore();
    // Three requests can be held at once only if none of them waits for the reply to another.
    QTRY_COMPARE(f.service.heldCount(), 3);
    waitWhileNothingMoreShouldHappen(50);
    // Two starts, but three requests and not six.
    QCOMPARE(f.service.requests().size(), 3);
    QCOMPARE(f.store.phase(), Phase::Restoring);
    f.service.release();
    QTRY_COMPARE(f.store.phase(), Phase::SignedIn);
    QCOMPARE(f.service.count("GET", mePath), 1);
    QCOMPARE(f.service.count("GET", signupPath), 1);
    QCOMPARE(f.store.api()->sentAheadCount(), 1); // the chat's, for the shell
    // Polled because the phase can change before the chat reply is in. The count above already
    // includes a request that is still on its way.
    QTRY_COMPARE(f.store.api()->sentAheadArrived(), 1);
}

void TestSession::propertiesNotifyOnlyOnChange()
{
    Fixture f(QStringLiteral("t1"));
    QSignalSpy phase(&f.store, &SessionStore::phaseChanged);
    QSignalSpy userSpy(&f.store, &SessionStore::userChanged);
    f.service.on("GET", mePath, user());
    f.service.on("GET", signupPath, signup("complete"));
    // The restore and the refresh after it get the same user and end in the same phase, so the
    // second run must not signal again.
    finish(f.store.restore());
    finish(f.store.refresh());
    QCOMPARE(phase.count(), 1);
    QCOMPARE(userSpy.count(), 1);
    QCOMPARE(f.store.user()->email, std::optional<QString>("ann@example.com"));

    // A different user is a change; the same phase is not.
    f.service.set("GET", mePath, user(R"(,"onboardingIntroCompletedAt":"2025-01-01T00:00:00Z")"));
    finish(f.store.refresh());
    // Id and email are as before and only onboardingIntroCompletedAt is new, so the comparison has
    // to cover more than the identity of the user.
    QCOMPARE(userSpy.count(), 2);
    QCOMPARE(phase.count(), 1);
}

void TestSession::appleSignIn_data()
{
    QTest::addColumn<QString>("callback"); // empty: the user closes the page
    QTest::addColumn<Reply>("verify");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("sentToken"); // empty: no verify request
    QTest::addColumn<Phase>("phase");

    const Reply ok = Reply::json(QByteArray("{}")).header("set-auth-token", "session-1");
    // Shown whenever the page returns without a usable token, be it missing, empty or without a
    // value.
    const QString failed = QStringLiteral("Apple sign-in didn't finish. Try again.");
    QTest::newRow("page closed") << QString() << ok << QString() << QString() << Phase::SignedOut;
    // Cancelling on the page is the user's choice and ends as quietly as closing it.
    QTest::newRow("page reports cancelled")
        << "talvo://auth?error=cancelled" << ok << QString() << QString() << Phase::SignedOut;
    QTest::newRow("no token") << "talvo://auth" << ok << failed << QString() << Phase::SignedOut;
    QTest::newRow("empty token") << "talvo://auth?token=" << ok << failed << QString() << Phase::SignedOut;
    QTest::newRow("valueless token") << "talvo://auth?token" << ok << failed << QString() << Phase::SignedOut;
    QTest::newRow("other error, no token")
        << "talvo://auth?error=denied" << ok << failed << QString() << Phase::SignedOut;
    // The token outweighs the error beside it. In the row above, the same error ends the attempt
    // because there is no token to go on with.
    QTest::newRow("other error beside a token")
        << "talvo://auth?error=denied&token=ott-2" << ok << QString() << "ott-2" << Phase::SignedIn;
    // The token is decoded from the URL before it is sent on: ott%2B1 reaches the service as
    // ott+1.
    QTest::newRow("token") << "talvo://auth?token=ott%2B1" << ok << QString() << "ott+1" << Phase::SignedIn;
    // The service's own message is shown and not the general one.
    QTest::newRow("verify rejected") << "talvo://auth?token=ott-3" << Reply::error(400, "That link has expired.")
                                     << "That link has expired."
                                     << "ott-3" << Phase::SignedOut;
}

void TestSession::appleSignIn()
{
    QFETCH(QString, callback);
    QFETCH(Reply, verify);
    QFETCH(QString, error);
    QFETCH(QString, sentToken);
    QFETCH(Phase, phase);

    Fixture f;
    // With nothing stored this leaves Restoring for SignedOut without any request, so the counts
    // below concern the sign-in alone.
    finish(f.store.restore());
    f.web.respond = [callback](const FakeWebAuthSession::Call &) -> std::optional<QUrl> {
        if (callback.isEmpty())
            return std::nullopt;
        return QUrl(callback);
    };
    f.service.on("POST", verifyPath, verify);
    f.service.on("GET", mePath, user());
    f.service.on("GET", signupPath, signup("complete"));
    QSignalSpy working(&f.store, &SessionStore::isWorkingChanged);

    // perform() turns a failed attempt into the error text, so done.error stays empty even in the
    // rows that fail.
    auto done = finish(f.store.perform([&] { return f.store.signInWithApple(&f.web); }));
    QVERIFY(!done.error);
    // One change to working and one back, in every row. More would mean that the screen became
    // free between the verify request and the loading of the user.
    QCOMPARE(working.count(), 2);
    QVERIFY(!f.store.isWorking());
    QCOMPARE(f.store.errorText(), error);
    QCOMPARE(f.store.phase(), phase);

    QCOMPARE(f.web.calls.size(), 1);
    QUrl page = f.service.origin();
    page.setPath(QStringLiteral("/mac/sign-in/apple"));
    QCOMPARE(f.web.calls[0].url, page);
    QCOMPARE(f.web.calls[0].callbackScheme, QStringLiteral("talvo"));
    // Apple's page is asked for in an ephemeral session, Google's further down in one that is not.
    QVERIFY(f.web.calls[0].ephemeral);

    QCOMPARE(f.service.count("POST", verifyPath), sentToken.isEmpty() ? 0 : 1);
    if (!sentToken.isEmpty()) {
        const auto sent = f.service.last("POST", verifyPath);
        QCOMPARE(sent.body, QJsonDocument(QJsonObject{{"token", sentToken}}).toJson(QJsonDocument::Compact));
        QCOMPARE(sent.header("Content-Type"), "application/json");
    }
    // The session token has to reach two places: the header of the next request and the keyring.
    // If the sign-in failed, the user is not asked for at all.
    if (phase == Phase::SignedIn) {
        QCOMPARE(f.service.last("GET", mePath).header("Authorization"), "Bearer session-1");
        QCOMPARE(f.tokens->stored, std::optional<QString>("session-1"));
    } else {
        QCOMPARE(f.service.count("GET", mePath), 0);
    }
}

// Follows one sign-in through its three steps: the page returns a code, the exchange trades the
// code for an identity token, and the app's service trades that for a session token. Values that
// have to match tie the steps together: the verifier sent in the exchange belongs to the challenge
// on the page, and the nonce on the page is the one in the social body.
void TestSession::googleSignIn()
{
    Fixture f;
    finish(f.store.restore());
    f.answerGoogle();
    f.service.on("POST", "/token",
                 Reply::json(QByteArray(R"({"id_token":"idt","access_token":"at","expires_in":3599})")));
    f.service.on("POST", socialPath, Reply::json(QByteArray("{}")).header("set-auth-token", "session-g"));
    f.service.on("GET", mePath, user());
    // The unfinished step makes this end in NeedsSignup, which shows that the session token is
    // stored even though sign-up is still to be done.
    f.service.on("GET", signupPath, signup("phone"));

    QVERIFY(!finish(f.store.perform([&] { return f.store.signInWithGoogle(&f.web); })).error);
    QCOMPARE(f.store.errorMessage(), std::nullopt);
    QCOMPARE(f.store.phase(), Phase::NeedsSignup);
    QCOMPARE(f.tokens->stored, std::optional<QString>("session-g"));

    // The page: Google's authorisation endpoint with the PKCE items in order.
    QCOMPARE(f.web.calls.size(), 1);
    const auto call = f.web.calls[0];
    QCOMPARE(call.callbackScheme, googleScheme);
    QVERIFY(!call.ephemeral);
    QCOMPARE(call.url.path(), QStringLiteral("/o/oauth2/v2/auth"));
    const QUrlQuery asked(call.url);
    QStringList names;
    for (const auto &item : asked.queryItems())
        names << item.first;
    QCOMPARE(names, (QStringList{"client_id", "redirect_uri", "response_type", "scope", "code_challenge",
                                 "code_challenge_method", "state", "nonce", "prompt"}));
    QCOMPARE(asked.queryItemValue("client_id"), clientID);
    QCOMPARE(asked.queryItemValue("redirect_uri"), googleScheme + ":/oauthredirect");
    QCOMPARE(asked.queryItemValue("response_type"), QStringLiteral("code"));
    QCOMPARE(asked.queryItemValue("scope", QUrl::FullyDecoded), QStringLiteral("openid email profile"));
    QCOMPARE(asked.queryItemValue("code_challenge_method"), QStringLiteral("S256"));
    QCOMPARE(asked.queryItemValue("prompt"), QStringLiteral("select_account"));
    const QString state = asked.queryItemValue("state"), nonce = asked.queryItemValue("nonce");
    QCOMPARE(state.size(), 43);
    QCOMPARE(nonce.size(), 43);
    // The two have separate uses: the state comes back in the redirect and is checked there, while
    // the nonce is passed on to the service.
    QVERIFY(state != nonce);

    // The token exchange: form body in order, none of the service's headers.
    const auto exchange = f.service.last("POST", "/token");
    QCOMPARE(exchange.header("Content-Type"), "application/x-www-form-urlencoded");
    // The exchange is meant for Google and not for the app's service, so what the client adds to
    // its own requests must not go along.
    for (const char *header : {"Authorization", "X-Talvo-Signup-Channel", "Origin", "Cookie"})
        QVERIFY2(!exchange.hasHeader(header), header);
    const QUrlQuery form(QString::fromUtf8(exchange.body));
    names.clear();
    for (const auto &item : form.queryItems())
        names << item.first;
    QCOMPARE(names, (QStringList{"code", "client_id", "redirect_uri", "code_verifier", "grant_type"}));
    QCOMPARE(form.queryItemValue("code"), QStringLiteral("c0de"));
    QCOMPARE(form.queryItemValue("redirect_uri", QUrl::FullyDecoded), googleScheme + ":/oauthredirect");
    QCOMPARE(form.queryItemValue("grant_type"), QStringLiteral("authorization_code"));
    const QString verifier = form.queryItemValue("code_verifier");
    QCOMPARE(verifier.size(), 64);
    // The page carries a hash of the verifier, as S256 says, and the verifier itself is sent in
    // the exchange alone. Google compares the two, so both have to come from the same attempt.
    QCOMPARE(asked.queryItemValue("code_challenge"), GoogleOAuth::codeChallenge(verifier));

    // The social body: the identity token, the nonce that the page carried and
    // the access token; no user.
    const auto social = f.service.last("POST", socialPath);
    // Both sides go through compact, which sorts the keys, so the order in which they are written
    // does not matter.
    QCOMPARE(compact(social.json()),
             compact(QJsonObject{{"provider", "google"},
                                 {"idToken", QJsonObject{{"token", "idt"}, {"nonce", nonce}, {"accessToken", "at"}}}}));
    // This request goes to the app's own service, so it has an Origin again. There is no session
    // yet, hence no Authorization.
    QVERIFY(social.hasHeader("Origin"));
    QVERIFY(!social.hasHeader("Authorization"));
}

void TestSession::googleCallback_data()
{
    QTest::addColumn<QString>("query");
    QTest::newRow("other state") << "state=forged&code=c0de";
    // With two states the first one counts, so a right one behind it does not rescue the reply.
    QTest::newRow("first state differs") << "state=forged&state={state}&code=c0de";
    QTest::newRow("no state") << "code=c0de";
    QTest::newRow("no code") << "state={state}";
    QTest::newRow("empty code") << "state={state}&code=";
    // The state matches but there is no code, so this ends with the same text as the rows without
    // one.
    QTest::newRow("error reply") << "state={state}&error=access_denied";
}

void TestSession::googleCallback()
{
    QFETCH(QString, query);
    Fixture f;
    finish(f.store.restore());
    f.answerGoogle(query);
    // With a usable exchange reply in place, a callback accepted by mistake would show up as a
    // request in the count below.
    f.service.on("POST", "/token", Reply::json(QByteArray(R"({"id_token":"idt"})")));
    finish(f.store.perform([&] { return f.store.signInWithGoogle(&f.web); }));
    QCOMPARE(f.store.errorText(), QStringLiteral("Google sign-in did not finish. Try again."));
    QCOMPARE(f.service.requests().size(), 0);
    QCOMPARE(f.store.phase(), Phase::SignedOut);
}

void TestSession::googleTokenReply_data()
{
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<QString>("error"); // "*": a decoding error
    // Empty means that the exchange fails and the service is not asked. {nonce} is filled in by
    // the test, because the nonce differs from one attempt to the next.
    QTest::addColumn<QByteArray>("idToken"); // the social body's idToken

    const QString unfinished = QStringLiteral("Google sign-in did not finish. Try again.");
    QTest::newRow("no access token") << Reply::json(QByteArray(R"({"id_token":"idt"})")) << QString()
                                     << QByteArray(R"({"nonce":"{nonce}","token":"idt"})");
    QTest::newRow("access token null") << Reply::json(QByteArray(R"({"id_token":"idt","access_token":null})"))
                                       << QString() << QByteArray(R"({"nonce":"{nonce}","token":"idt"})");
    // A body with an identity token is used even with status 500. The error reply in the next row
    // fails because it has no such token, not because of its 400.
    QTest::newRow("status not looked at") << Reply::json(QByteArray(R"({"id_token":"idt"})"), 500) << QString()
                                          << QByteArray(R"({"nonce":"{nonce}","token":"idt"})");
    QTest::newRow("OAuth error reply")
        << Reply::json(QByteArray(R"({"error":"invalid_grant","error_description":"Bad Request"})"), 400) << unfinished
        << QByteArray();
    // Null counts as absent and gives the general text, while the number in the next row is of the
    // wrong type and gives a decoding error.
    QTest::newRow("id token null") << Reply::json(QByteArray(R"({"id_token":null})")) << unfinished << QByteArray();
    QTest::newRow("id token not text") << Reply::json(QByteArray(R"({"id_token":5})")) << "*" << QByteArray();
    QTest::newRow("not JSON") << Reply::bytes("<html>", "text/html") << "*" << QByteArray();
    QTest::newRow("a JSON list") << Reply::json(QByteArray("[]")) << "*" << QByteArray();
    QTest::newRow("connection dropped") << Reply::resetConnection() << "*" << QByteArray();
    // The reply is held and not released, so the sign-in has to end through its own time limit.
    QTest::newRow("no answer in time") << Reply::json(QByteArray(R"({"id_token":"idt"})")).hold()
                                       << "The request timed out." << QByteArray();
}

void TestSession::googleTokenReply()
{
    QFETCH(Reply, reply);
    QFETCH(QString, error);
    QFETCH(QByteArray, idToken);

    Fixture f;
    finish(f.store.restore());
    f.answerGoogle();
    f.service.on("POST", "/token", reply);
    f.service.on("POST", socialPath, Reply::json(QByteArray("{}")).header("set-auth-token", "session-g"));
    f.service.on("GET", mePath, user());
    f.service.on("GET", signupPath, signup("complete"));
    finish(f.store.perform([&] { return f.store.signInWithGoogle(&f.web); }));

    if (error == QLatin1String("*")) {
        QVERIFY(f.store.hasError());
        // These failures have to keep a text of their own and not fall back to the general
        // sentence.
        QVERIFY(f.store.errorText() != QStringLiteral("Google sign-in did not finish. Try again."));
    } else {
        QCOMPARE(f.store.errorText(), error);
    }
    QCOMPARE(f.service.count("POST", socialPath), idToken.isEmpty() ? 0 : 1);
    if (!idToken.isEmpty()) {
        const QString nonce = QUrlQuery(f.web.calls[0].url).queryItemValue("nonce");
        // Completes the expected body with the nonce from the page's URL, which has to be the one
        // passed on to the service.
        idToken.replace("{nonce}", nonce.toUtf8());
        QCOMPARE(compact(f.service.last("POST", socialPath).json()["idToken"]), idToken);
        QCOMPARE(f.store.phase(), Phase::SignedIn);
    } else {
        QCOMPARE(f.store.phase(), Phase::SignedOut);
    }
}

void TestSession::googleNotConfigured()
{
    Fixture f(std::nullopt, std::nullopt);
    QVERIFY(!f.store.googleAvailable());
    finish(f.store.perform([&] { return f.store.signInWithGoogle(&f.web); }));
    QCOMPARE(f.store.errorText(), QStringLiteral("Google sign-in needs a client ID in this build."));
    // The missing client ID is noticed before a page is opened.
    QVERIFY(f.web.calls.isEmpty());
}

void TestSession::signOut_data()
{
    // Whatever the service answers, even nothing, the user ends up signed out here with the token
    // gone from memory and keyring.
    QTest::addColumn<Reply>("reply");
    QTest::newRow("accepted") << Reply::json(QByteArray("{}"));
    QTest::newRow("offline") << Reply::resetConnection();
    QTest::newRow("service error") << Reply::error(500, "No");
    // A token that comes with the sign-out reply must not be stored, or it would bring back the
    // session that was just ended.
    QTest::newRow("reply rotates a token") << Reply::json(QByteArray("{}")).header("set-auth-token", "late");
}

void TestSession::signOut()
{
    QFETCH(Reply, reply);
    Fixture f;
    f.signedIn();
    f.service.on("POST", signOutPath, reply);
    QVERIFY(!finish(f.store.signOut()).error);
    QCOMPARE(f.store.phase(), Phase::SignedOut);
    QVERIFY(!f.store.hasUser());
    QVERIFY(!f.store.api()->hasToken());
    QCOMPARE(f.tokens->stored, std::nullopt);
    const auto sent = f.service.last("POST", signOutPath);
    QCOMPARE(sent.body, QByteArray("{}"));
    // The request still carries the token, so the token may be dropped only once it has been sent
    // along.
    QCOMPARE(sent.header("Authorization"), "Bearer t1");
}

void TestSession::signOutDuringHeldRefresh_data()
{
    QTest::addColumn<QByteArray>("held");
    QTest::addColumn<Reply>("me");
    // A reply may bring a new token in its header. One that arrives after the sign-out must not be
    // taken in.
    const Reply me = user().header("set-auth-token", "rotated");
    QTest::newRow("user reply held") << mePath << me;
    // Here the user's reply is not held and can bring its new token in before the sign-out, so the
    // keyring has to end up empty in that order too.
    QTest::newRow("sign-up reply held") << signupPath << me;
    QTest::newRow("user reply held, then rejected") << mePath << Reply::error(401, "Unauthorized");
    // Before a sign-out this failure would show its message; arriving late, it must not put a text
    // on the sign-in screen.
    QTest::newRow("user reply held, then failing") << mePath << Reply::error(500, "Service is down");
}

void TestSession::signOutDuringHeldRefresh()
{
    QFETCH(QByteArray, held);
    QFETCH(Reply, me);
    Fixture f(QStringLiteral("t1"));
    Reply state = signup("complete").header("set-auth-token", "rotated");
    (held == mePath ? me : state).hold();
    f.service.on("GET", mePath, me);
    f.service.on("GET", signupPath, state);

    auto restoring = start(f.store.restore());
    QTRY_COMPARE(f.service.heldCount(), 1);
    // Ends the session without asking the service, while one reply of the restore is still on its
    // way.
    f.store.signOutLocally();
    f.service.release();
    QTRY_VERIFY(restoring->done);
    QVERIFY(!restoring->error);

    QCOMPARE(f.store.phase(), Phase::SignedOut);
    QVERIFY(!f.store.hasUser());
    QVERIFY(!f.store.api()->hasToken());
    QCOMPARE(f.tokens->stored, std::nullopt);
    QCOMPARE(f.tokens->clears, 1); // the late reply signs nobody out again
    QCOMPARE(f.store.errorMessage(), std::nullopt);
}

void TestSession::signOutLocallyKeepsErrorText()
{
    Fixture f(QStringLiteral("t1"));
    f.service.on("GET", mePath, Reply::error(503, "Try later"));
    finish(f.store.restore());
    QCOMPARE(f.store.errorText(), QStringLiteral("Try later"));
    // The failed restore has already led to SignedOut but left the token stored. The local
    // sign-out clears that token and leaves the text that tells the user what went wrong.
    f.store.signOutLocally();
    QCOMPARE(f.store.errorText(), QStringLiteral("Try later"));
    QCOMPARE(f.tokens->clears, 1);
}

void TestSession::cancelWaitingSignIn()
{
    Fixture f;
    finish(f.store.restore());
    // The fake page has no respond function here, so it stays open until it is cancelled.
    f.store.setWebAuthSession(&f.web);
    f.store.startGoogleSignIn();
    // Checked without waiting: the store has to be busy as soon as the start returns, before the
    // event loop runs again.
    QVERIFY(f.store.isWorking());
    QTRY_VERIFY(f.web.isWaiting());
    f.store.cancelSignIn();
    QTRY_VERIFY(!f.store.isWorking());
    // Cancelling is what the user asked for, so it leaves no error text.
    QCOMPARE(f.store.errorMessage(), std::nullopt);
    QCOMPARE(f.service.requests().size(), 0);

    // The view actions without a browser sign-in end with a text, not a crash.
    f.store.setWebAuthSession(nullptr);
    f.store.startAppleSignIn();
    QTRY_VERIFY(!f.store.isWorking());
    QVERIFY(f.store.hasError());
}

void TestSession::viewsReadTheSession()
{
    Fixture f(QStringLiteral("t1"));
    f.service.on("GET", mePath, user(R"(,"name":"Ann Example","image":"https://img.example/a.png")"));
    f.service.on("GET", signupPath, signup("complete"));
    finish(f.store.restore());

    QQmlEngine engine;
    QQmlContext context(&engine);
    context.setContextProperty(QStringLiteral("session"), &f.store);
    QQmlExpression expression(&context, nullptr,
                              QStringLiteral("[session.hasUser, session.user.displayName, session.user.email, "
                                             "session.user.image, session.phase, session.isWorking, "
                                             "session.errorMessage, session.api.originHost].join('|')"));
    const QString shown = expression.evaluate().toString();
    QVERIFY2(!expression.hasError(), qPrintable(expression.error().toString()));
    // QML sees the phase as a number, so the expected text is filled in from the enum.
    QCOMPARE(shown, QStringLiteral("true|Ann Example|ann@example.com|https://img.example/a.png|%1|false||127.0.0.1")
                        .arg(int(Phase::SignedIn)));
}

void TestSession::googleThroughTheBrowser()
{
    // The whole road: the browser opens Google's page, Google redirects to the
    // reversed client id, the desktop starts a second process that hands the
    // URL to the router, and the store signs in.
    QTemporaryDir instance;
    const QByteArray instanceBefore = qgetenv("TALVO_INSTANCE_DIR");
    qputenv("TALVO_INSTANCE_DIR", QFile::encodeName(instance.path() + QStringLiteral("/instance")));
    // The variable is set before the router is built. The guard puts the earlier value back
    // however the test ends, also on the early return of a failed check.
    const auto restore = qScopeGuard([instanceBefore] { qputenv("TALVO_INSTANCE_DIR", instanceBefore); });
    Fixture f;
    finish(f.store.restore());
    CallbackRouter router(QStringLiteral("session-test"));
    QVERIFY(router.listen());
    FakeSleeper sleeper;
    // Declared after the router and the sleeper, whose addresses it is given, so it is destroyed
    // before them.
    BrowserWebAuthSession browser(
        &router,
        [&](QUrl page) -> QCoro::Task<bool> {
            // Plays both the browser and Google: it takes redirect_uri and state from the page's
            // URL and builds the redirect out of them, so the state matches.
            const QUrlQuery asked(page);
            const QUrl back(asked.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded) +
                            QStringLiteral("?state=") + asked.queryItemValue(QStringLiteral("state")) +
                            QStringLiteral("&code=c0de"));
            // Delivered on a later turn of the event loop, so that this opener has returned and
            // the page counts as opened before the redirect arrives.
            QTimer::singleShot(0, &router, [&router, back] { router.deliver(back); });
            co_return true;
        },
        &sleeper);
    f.store.setWebAuthSession(&browser);
    f.service.on("POST", "/token", Reply::json(QByteArray(R"({"id_token":"idt"})")));
    f.service.on("POST", socialPath, Reply::json(QByteArray("{}")).header("set-auth-token", "session-b"));
    f.service.on("GET", mePath, user());
    f.service.on("GET", signupPath, signup("complete"));

    f.store.startGoogleSignIn();
    QTRY_COMPARE(f.store.phase(), Phase::SignedIn);
    QVERIFY(!f.store.isWorking());
    QCOMPARE(f.store.errorMessage(), std::nullopt);
    // The code has travelled from the redirect through the router and the browser session into the
    // exchange.
    QCOMPARE(f.service.last("POST", "/token").body.startsWith("code=c0de&"), true);
    // With the sign-in over, the router no longer waits for the scheme and no time limit is left
    // running.
    QVERIFY(!router.isExpecting(googleScheme));
    QCOMPARE(sleeper.pending(), 0);
}

// The page opens in the desktop's browser through xdg-open, whose exit says
// whether a browser took it ("no method available": none could). A sign-in
// whose page no browser took ends with a line that says so, and the next try
// starts afresh.
void TestSession::noBrowserToContinueIn_data()
{
    QTest::addColumn<QByteArray>("xdgOpen"); // what it does once it has noted its page; empty: none installed
    QTest::addColumn<bool>("opened");

    QTest::newRow("a browser takes the page") << QByteArray("exit 0") << true;
    // Here $1 is the page handed to the script. The message goes to the error output and the exit
    // code says that nothing was opened.
    QTest::newRow("no method available")
        << QByteArray("echo \"xdg-open: no method available for opening '$1'\" >&2\nexit 3") << false;
    QTest::newRow("the browser fails") << QByteArray("exit 4") << false;
    // $$ is the shell's own process ID: the script kills itself, so there is no exit code to go
    // by.
    QTest::newRow("killed") << QByteArray("kill -9 $$") << false;
    QTest::newRow("no xdg-open") << QByteArray() << false;
}

void TestSession::noBrowserToContinueIn()
{
    QFETCH(QByteArray, xdgOpen);
    QFETCH(bool, opened);
    const QString noBrowser = QStringLiteral("Talvo couldn't open your web browser. Set a default browser, then try again.");

    FakeXdgOpen desktop(xdgOpen);
    // The fake is in place once constructed, so having no xdg-open at all means taking it away
    // again.
    if (xdgOpen.isEmpty())
        QVERIFY(desktop.remove());
    Fixture f;
    finish(f.store.restore());
    f.service.on("POST", verifyPath, Reply::json(QByteArray("{}")).header("set-auth-token", "session-1"));
    f.service.on("GET", mePath, user());
    f.service.on("GET", signupPath, signup("complete"));
    CallbackRouter router(QStringLiteral("session-nobrowser"));
    QVERIFY(router.listen());
    FakeSleeper sleeper;
    // The empty opener leaves the session to its own way of opening a page, which goes through
    // xdg-open.
    BrowserWebAuthSession browser(&router, {}, &sleeper);
    f.store.setWebAuthSession(&browser);
    const QString page = f.store.api()->url(QStringLiteral("/mac/sign-in/apple"))->toString(QUrl::FullyEncoded);

    f.store.startAppleSignIn();
    // Without a script there is nothing that could note the page.
    if (!xdgOpen.isEmpty())
        QTRY_COMPARE(desktop.asked(), QStringList{page});
    if (opened) {
        // An exit code of 0 means that a browser took the page, so the sign-in goes on waiting.
        // The pause gives a wrong early end the time to show.
        waitWhileNothingMoreShouldHappen(200);
        QVERIFY(browser.isWaiting());
        QVERIFY(f.store.isWorking());
        QVERIFY(!f.store.hasError());
    } else {
        // The attempt ends by itself as soon as opening has failed: the fake sleeper is not moved
        // on here, so no time limit can be what ended it.
        QTRY_VERIFY(!f.store.isWorking());
        QCOMPARE(f.store.errorText(), noBrowser);
        QVERIFY(!browser.isWaiting());
        // A router still waiting for this scheme would belong to an attempt that is over.
        QVERIFY(!router.isExpecting(QStringLiteral("talvo")));
        QCOMPARE(f.store.phase(), Phase::SignedOut);
        QCOMPARE(sleeper.pending(), 0);

        // Once a browser is there, the next try waits for it as usual.
        desktop.forgetAsked();
        // The pages noted so far were forgotten just before, so the one compared below comes from
        // the second try.
        QVERIFY(desktop.install("exit 0"));
        f.store.startAppleSignIn();
        QTRY_COMPARE(desktop.asked(), QStringList{page});
        QTRY_VERIFY(browser.isWaiting());
        QVERIFY(!f.store.hasError());
    }
    // Both branches arrive here with a page open and a sign-in waiting, and the same redirect
    // completes either.
    QVERIFY(router.deliver(QUrl(QStringLiteral("talvo://auth?token=ott"))));
    QTRY_COMPARE(f.store.phase(), Phase::SignedIn);
    QVERIFY(!f.store.isWorking());
    QVERIFY(!f.store.hasError());
}

// A QCoreApplication is enough even for the QML test, which evaluates an expression and draws
// nothing.
QTEST_GUILESS_MAIN(TestSession)
#include "tst_session.moc"
