/*
 * Runs the dev service inside the test process and talks to it over HTTP, with raw requests and
 * with the app's own APIClient, ChatModel and TasksModel. init() makes a fresh service, signed-in
 * client and network manager for each test function and data row, and cleanup() takes them down,
 * so what one test sends or deletes does not reach the next. Tests that need other options build a
 * second DevService or replace the shared one. The keyring test starts the service's program as a
 * process instead, on a bus and in a home folder of its own.
 */
#include "accountrecords.h"
#include "apiclient.h"
#include "areas.h"
#include "chatmodel.h"
#include "chatrecords.h"
#include "cotesting.h"
#include "devservice.h"
#include "json.h"
#include "libraryentry.h"
#include "memorytokenstore.h"
#include "privatebus.h"
#include "pluginsrecords.h"
#include "settingsrecords.h"
#include "taskrecords.h"
#include "tasksmodel.h"
#include "tokenstore.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QScopeGuard>
#include <QSet>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBoundaryFinder>
#include <QUrlQuery>
#include <functional>
#include <memory>

using namespace talvo;
using talvo::test::MemoryTokenStore;
using talvo::test::run;

namespace {

// Records of the library, plugins and settings replies: the app's own
// records, and a strict reading of every key as well.
void decodeLibraryPage(const QJsonValue &value)
{
    // The record itself is dropped: what counts is whether decoding throws. The Reader then goes
    // through the keys one by one, and an exception from either reading ends in the catch of
    // repliesDecode().
    LibraryPage::decode(value);
    json::Reader page(value, "library page");
    page.list("entries", [](const QJsonValue &v) {
        json::Reader e(v, "library entry");
        e.string("name");
        e.string("path");
        e.string("kind");
        e.optInt64("size");
        e.optString("modifiedAt");
        e.optString("modifiedBy");
        e.optInt64("itemCount");
        // The 0 is only filler: nothing here uses what page.list() gives back.
        return 0;
    });
    page.optString("nextCursor");
    page.optBoolean("indexing");
}

// Reads the plugins reply twice, through the app's PluginsSnapshot and then key by key. An empty
// catalog fails in between and returns, because the readings of its entries would have nothing to
// look at and would pass.
void decodePlugins(const QJsonValue &value)
{
    const auto snapshot = PluginsSnapshot::decode(value);
    QVERIFY(!snapshot.catalog.isEmpty());
    json::Reader s(value, "plugins");
    s.list("catalog", [](const QJsonValue &v) {
        json::Reader e(v, "catalog entry");
        e.string("id");
        e.string("slug");
        e.string("title");
        e.string("summary");
        e.optString("iconUrl");
        e.optBoolean("popular");
        return 0;
    });
    s.list("servers", [](const QJsonValue &v) {
        json::Reader e(v, "server");
        e.optString("catalogEntryId");
        e.optString("connectedAt");
        return 0;
    });
    s.list("google", [](const QJsonValue &v) {
        json::Reader e(v, "google");
        e.string("kind");
        e.string("status");
        return 0;
    });
}

// Reads the settings reply as the app does, then key by key. The three parts of the snapshot may
// be absent, so they are checked before `credentials` is dereferenced. The counts, three logins
// and one card, are those of the service's sample data and change with it.
void decodeSettings(const QJsonValue &value)
{
    const auto snapshot = SettingsSnapshot::decode(value);
    QVERIFY(snapshot.usage && snapshot.channels && snapshot.credentials);
    QCOMPARE(snapshot.credentials->logins.size(), 3);
    QCOMPARE(snapshot.credentials->cards.size(), 1);
    json::Reader s(value, "settings");
    if (auto usage = s.optObject("usage")) {
        json::Reader u(*usage, "usage");
        u.optString("plan");
        u.optInt64("packCredits");
        if (auto allowance = u.optObject("allowance")) {
            json::Reader a(*allowance, "allowance");
            a.optInt64("creditLimit");
            a.optInt64("creditsLeft");
        }
    }
    if (auto channels = s.optObject("channels"))
        json::Reader(*channels, "channels").optString("primary");
    if (auto credentials = s.optObject("credentials")) {
        json::Reader c(*credentials, "credentials");
        c.list("logins", JSONValue::decode);
        c.list("cards", JSONValue::decode);
        c.optList("addresses", JSONValue::decode);
    }
}

// Gives 0 when the reply carries no HTTP status, as after a failed connection, because an invalid
// QVariant converts to 0. The tests read it once the reply has finished.
int statusOf(const QNetworkReply *reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

// The lines of one NDJSON response, as they arrive.
struct StreamLines {
    // Set by attach() and not owned: a reply is a child of the network manager that made it and
    // goes with that at the latest.
    QNetworkReply *reply = nullptr;
    // The bytes after the last newline, a line that is still on its way.
    QByteArray buffer;
    // Complete lines without their newline, in the order they arrived.
    QList<QByteArray> lines;

    // Cuts the body into lines while the response is still open. One read may bring several lines
    // or stop in the middle of one: after `{"a":1}\n{"b"` the list gains `{"a":1}` and the buffer
    // keeps `{"b"` until the rest comes. The lambda holds `this`, so the object must stay in its
    // place, neither moved nor gone, while the event loop can still deliver data.
    void attach(QNetworkReply *r)
    {
        reply = r;
        QObject::connect(r, &QNetworkReply::readyRead, r, [this] {
            buffer += reply->readAll();
            qsizetype nl;
            while ((nl = buffer.indexOf('\n')) >= 0) {
                lines.append(buffer.left(nl));
                buffer.remove(0, nl + 1);
            }
        });
    }
    // Decodes every line again on each call, so a polling check always sees the newest state.
    // Entry i here belongs to entry i of `lines`, which the flood test uses to read a cursor from
    // the raw line.
    QList<ChatLine> decoded() const
    {
        QList<ChatLine> out;
        for (const auto &l : lines)
            out.append(ChatLine::decode(l));
        return out;
    }
};

} // namespace

class TestDevService : public QObject {
    Q_OBJECT

    std::unique_ptr<dev::DevService> service;
    std::unique_ptr<APIClient> api;
    // Raw requests built by the client, for replies read by hand; they go
    // with it after each test.
    std::unique_ptr<QNetworkAccessManager> raw;

    // Points `api` at the current `service` and sets the session token by hand, so no sign-in
    // request is needed. Call it again after replacing `service`: the new one has an origin of its
    // own, and the old client would go on asking the old one. The returned reference holds until
    // the next call.
    APIClient &signedInClient()
    {
        api = std::make_unique<APIClient>(service->origin(), std::make_shared<MemoryTokenStore>());
        api->setToken(QString::fromLatin1(dev::DevService::sessionToken()));
        return *api;
    }
    // Opens the chat stream through `raw`, so the test can read lines while the response stays
    // open. makeRequest() prepares the request as the client would send it. With nullopt the
    // cursor parameter is left out altogether; a string is passed on as it is, even one that the
    // service cannot know.
    StreamLines *openStream(StreamLines &lines, const std::optional<QString> &cursor)
    {
        Query query;
        if (cursor)
            query.append({QStringLiteral("cursor"), cursor});
        const auto prepared = api->makeRequest("GET", QStringLiteral("/api/v1/chat/stream"), query);
        lines.attach(raw->get(prepared.request));
        return &lines;
    }

private slots:
    void init()
    {
        dev::Options options;
        // Port 0 asks the system for a free port, so test programs running at the same time do not
        // collide.
        options.port = 0;
        // With the chat timings cut to a millisecond, a whole turn fits well within the five
        // seconds that QTRY_VERIFY waits by default.
        options.deltaIntervalMs = 1;
        options.thinkMs = 1;
        options.taskStepMs = 400; // long enough to see a task working, short enough to wait for
        options.taskReplyMs = 10;
        options.logRequests = false;
        service = std::make_unique<dev::DevService>(options);
        QVERIFY(service->isListening());
        signedInClient();
        raw = std::make_unique<QNetworkAccessManager>();
    }
    void cleanup()
    {
        // The order runs from the users of the connection to its owner: replies that are still
        // streaming end with `raw`, then the client goes, and the service last.
        raw.reset();
        api.reset();
        service.reset();
    }

    // The shared service holds its port, so a second one on the same number cannot listen. The
    // constructor still returns: the failure has to be asked for through isListening() and
    // errorString().
    void takenPortIsReported()
    {
        dev::Options options;
        options.port = service->port();
        options.logRequests = false;
        dev::DevService second(options);
        QVERIFY(!second.isListening());
        QVERIFY(!second.errorString().isEmpty());
    }

    // Walks through a whole session. The sign-in page redirects to the app's own scheme with a
    // one-time token, the client trades that for the session token and stores it, and the user and
    // signup replies can then be read. After the sign-out the same client gets a 401.
    void signInThroughThePageThenSignOut()
    {
        QNetworkAccessManager nam;
        QNetworkRequest page(service->origin().resolved(QUrl("/mac/sign-in/apple")));
        // Without the manual policy the network manager would deal with the redirect itself. The
        // test needs the 302 and its Location, a `talvo:` address that HTTP cannot fetch.
        page.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        auto *reply = nam.get(page);
        QTRY_VERIFY(reply->isFinished());
        QCOMPARE(statusOf(reply), 302);
        const QUrl callback(QString::fromUtf8(reply->rawHeader("Location")));
        QCOMPARE(callback.scheme(), QStringLiteral("talvo"));
        QCOMPARE(QUrlQuery(callback).queryItemValue("token"), dev::DevService::oneTimeToken());
        reply->deleteLater();

        // This client begins without a token, so whatever the store holds further down came from
        // the service's answer.
        auto store = std::make_shared<MemoryTokenStore>();
        APIClient fresh(service->origin(), store);
        run(fresh.send("POST", "/api/auth/one-time-token/verify", {},
                       OneTimeTokenBody{QUrlQuery(callback).queryItemValue("token")}.encode()));
        QCOMPARE(store->stored, std::optional<QString>(QString::fromLatin1(dev::DevService::sessionToken())));
        const auto user = run(fresh.sendDecoded<AuthUser>("GET", "/api/v1/auth/me"));
        QCOMPARE(user.id, QStringLiteral("user-dev-1"));
        QVERIFY(user.onboardingCompletedAt.has_value());
        QVERIFY(run(fresh.sendDecoded<SignupState>("GET", "/api/v1/auth/signup")).isComplete());

        run(fresh.send("POST", "/api/auth/sign-out", {}, EmptyBody{}.encode()));
        const auto after = talvo::test::finish(fresh.sendDecoded<AuthUser>("GET", "/api/v1/auth/me"));
        QVERIFY(after.errorAs<APIError>());
        QCOMPARE(after.errorAs<APIError>()->status(), 401);
    }

    // An unknown one-time token gives 401, while the two social sign-in bodies give 400. The rows
    // carry path and body, so another refusal needs only another row.
    void signInRefusals_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<int>("status");
        QTest::newRow("wrong one-time token")
            << QByteArray("/api/auth/one-time-token/verify") << QJsonObject{{"token", "guess"}} << 401;
        QTest::newRow("social without a token")
            << QByteArray("/api/auth/sign-in/social")
            << QJsonObject{{"provider", "google"}, {"idToken", QJsonObject{{"token", ""}}}} << 400;
        QTest::newRow("social, other provider")
            << QByteArray("/api/auth/sign-in/social")
            << QJsonObject{{"provider", "apple"}, {"idToken", QJsonObject{{"token", "t"}}}} << 400;
    }
    void signInRefusals()
    {
        QFETCH(QByteArray, path);
        QFETCH(QJsonObject, body);
        QFETCH(int, status);
        auto store = std::make_shared<MemoryTokenStore>();
        APIClient fresh(service->origin(), store);
        const auto done = talvo::test::finish(fresh.send("POST", QString::fromLatin1(path), {}, body));
        QVERIFY(done.errorAs<APIError>());
        QCOMPARE(done.errorAs<APIError>()->status(), status);
        // The client writes to this store when a sign-in succeeds, so a refused one has to leave
        // it empty.
        QVERIFY(!store->stored);
    }

    // Sign-in posts from another site's page are refused.
    void signInFromAnotherOriginIsRefused_data()
    {
        QTest::addColumn<QByteArray>("origin");
        QTest::addColumn<int>("status");
        QTest::newRow("another site") << QByteArray("http://evil.example") << 403;
        QTest::newRow("another port") << QByteArray("http://127.0.0.1:1") << 403;
        QTest::newRow("none") << QByteArray() << 403;
        // "self" is a mark and not an origin. Qt Test calls a data function before init(), when
        // there is no service and no port yet, so the test puts the real origin in its place
        // later.
        QTest::newRow("the service") << QByteArray("self") << 200;
    }
    void signInFromAnotherOriginIsRefused()
    {
        QFETCH(QByteArray, origin);
        QFETCH(int, status);
        // A plain network manager leaves the Origin header wholly to the test: a row either sets
        // it or sends none.
        QNetworkAccessManager nam;
        QNetworkRequest request(service->origin().resolved(QUrl("/api/auth/one-time-token/verify")));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        if (origin == "self")
            origin = service->origin().toString().toUtf8();
        if (!origin.isEmpty())
            request.setRawHeader("Origin", origin);
        auto *reply = nam.post(request, QByteArray(R"({"token":"dev-one-time-token"})"));
        QTRY_VERIFY(reply->isFinished());
        QCOMPARE(statusOf(reply), status);
        // Checked in both directions: the accepted post must carry the session token header, and a
        // 403 that carries it fails as well.
        QCOMPARE(reply->hasRawHeader("set-auth-token"), status == 200);
        reply->deleteLater();
    }

    // The dev service takes a made-up id token for `google` and answers with the same session
    // token as the one-time route. The client puts it into the store by itself; the test never
    // calls save().
    void socialSignInGivesTheSessionToken()
    {
        auto store = std::make_shared<MemoryTokenStore>();
        APIClient fresh(service->origin(), store);
        SocialSignInBody body{QStringLiteral("google"),
                              IDTokenPayload{QStringLiteral("id-token"), QStringLiteral("n"), {}, {}}};
        run(fresh.send("POST", "/api/auth/sign-in/social", {}, body.encode()));
        QCOMPARE(store->stored, std::optional<QString>(QString::fromLatin1(dev::DevService::sessionToken())));
    }

    // With `needsSignup` the user has no onboarding date, and the signup state is incomplete at
    // the first read and complete at the second. The two equal requests in a row are therefore the
    // point: merge them, or read the state once before, and a check fails.
    void needsSignupOnceAfterSignIn()
    {
        dev::Options options;
        options.port = 0;
        options.logRequests = false;
        options.needsSignup = true;
        dev::DevService pending(options);
        APIClient client(pending.origin(), std::make_shared<MemoryTokenStore>());
        client.setToken(QString::fromLatin1(dev::DevService::sessionToken()));
        QVERIFY(!run(client.sendDecoded<AuthUser>("GET", "/api/v1/auth/me")).onboardingCompletedAt);
        QVERIFY(!run(client.sendDecoded<SignupState>("GET", "/api/v1/auth/signup")).isComplete());
        QVERIFY(run(client.sendDecoded<SignupState>("GET", "/api/v1/auth/signup")).isComplete());
    }

    void withoutTheSessionTokenEveryCallIsRefused_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        // The path serves as the row's name too. `task-table` and `img-sunset` are in the sample
        // data, so a refusal here cannot be mistaken for a missing item.
        for (const char *p :
             {"/api/v1/auth/me", "/api/v1/chat", "/api/v1/tasks", "/api/v1/tasks/task-table", "/api/v1/ula/files",
              "/api/v1/agent/customize", "/api/v1/settings", "/api/v1/agent/media/images/img-sunset"})
            QTest::newRow(p) << QByteArray("GET") << QString::fromLatin1(p);
        QTest::newRow("send") << QByteArray("POST") << QStringLiteral("/api/v1/chat/messages");
        QTest::newRow("delete") << QByteArray("DELETE") << QStringLiteral("/api/v1/ula/files");
    }
    void withoutTheSessionTokenEveryCallIsRefused()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        APIClient stranger(service->origin(), std::make_shared<MemoryTokenStore>());
        // The client does send a token, just not the service's, so this tests that the token is
        // compared and not merely present.
        stranger.setToken(QStringLiteral("someone-else"));
        const auto done = talvo::test::finish(stranger.send(method, path, {}, QJsonObject{{"message", "hi"}}));
        QVERIFY(done.errorAs<APIError>());
        QCOMPARE(done.errorAs<APIError>()->status(), 401);
        QCOMPARE(done.errorAs<APIError>()->message(), QStringLiteral("Sign in to continue."));
    }

    // Every reply decodes with the app's own records.
    void repliesDecode_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<Query>("query");
        // A column of functions lets each row bring its own check. The values streamed into a row
        // must have exactly the column's type, which is why the lambdas are wrapped in D; string
        // literals become QString through an overload of their own.
        QTest::addColumn<std::function<void(const QJsonValue &)>>("decode");
        using D = std::function<void(const QJsonValue &)>;
        QTest::newRow("user") << "/api/v1/auth/me" << Query{} << D([](const QJsonValue &v) { AuthUser::decode(v); });
        QTest::newRow("signup") << "/api/v1/auth/signup" << Query{}
                                << D([](const QJsonValue &v) { SignupState::decode(v); });
        QTest::newRow("chat") << "/api/v1/chat" << Query{{"limit", "40"}}
                              << D([](const QJsonValue &v) { QVERIFY(!ChatOpened::decode(v).messages.isEmpty()); });
        QTest::newRow("older page") << "/api/v1/chat" << Query{{"before", "5"}, {"limit", "40"}}
                                    << D([](const QJsonValue &v) {
                                           const auto page = ChatOpened::decode(v);
                                           // With `before` at 5 there are four messages left in
                                           // the sample history, and `olderThan` is empty because
                                           // no page lies behind them.
                                           QCOMPARE(page.messages.size(), 4);
                                           QVERIFY(!page.olderThan);
                                       });
        QTest::newRow("tasks") << "/api/v1/tasks" << Query{} << D([](const QJsonValue &v) { TaskList::decode(v); });
        QTest::newRow("task page") << "/api/v1/tasks/task-table" << Query{}
                                   << D([](const QJsonValue &v) { QCOMPARE(TaskPage::decode(v).asks.size(), 1); });
        QTest::newRow("library root") << "/api/v1/ula/files" << Query{{"path", ""}, {"limit", "500"}}
                                      << D(decodeLibraryPage);
        QTest::newRow("library folder") << "/api/v1/ula/files" << Query{{"path", "Travel/Lisbon"}, {"limit", "500"}}
                                        << D(decodeLibraryPage);
        QTest::newRow("plugins") << "/api/v1/agent/customize" << Query{} << D(decodePlugins);
        QTest::newRow("settings") << "/api/v1/settings" << Query{} << D(decodeSettings);
    }
    void repliesDecode()
    {
        QFETCH(QString, path);
        QFETCH(Query, query);
        QFETCH(std::function<void(const QJsonValue &)>, decode);
        // Fetched as bytes and parsed here rather than through sendDecoded(), which needs the
        // record's type at compile time; this one function serves rows of many types.
        const QByteArray body = run(api->send("GET", path, query));
        // A decoding error arrives as an exception. Caught here, it becomes the failure of this
        // row, in the decoder's own words.
        try {
            decode(json::parse(body));
        } catch (const std::exception &e) {
            QFAIL(qPrintable(describe(e)));
        }
    }

    // Opens the chat with a small page and follows `olderThan` back to the beginning. With a limit
    // of 5 over 12 messages, full pages come to 5, 5 and 2, and the last one has no `olderThan`,
    // which ends the loop.
    void snapshotHasCursorAndPagesBack()
    {
        const auto opened = run(api->sendDecoded<ChatOpened>("GET", "/api/v1/chat", Query{{"limit", "5"}}, std::nullopt,
                                                             Headers{{"X-Talvo-Chat-Snapshot", "1"}}));
        QVERIFY(opened.sessionId);
        QVERIFY(opened.cursor);
        QVERIFY(opened.live);
        QCOMPARE(opened.messages.size(), 5);
        QVERIFY(opened.olderThan);
        QStringList seen;
        for (const auto &m : opened.messages)
            seen << m.id;
        std::optional<qint64> older = opened.olderThan;
        while (older) {
            const auto page = run(api->sendDecoded<ChatOpened>(
                "GET", "/api/v1/chat", Query{{"before", QString::number(*older)}, {"limit", "5"}}));
            for (const auto &m : page.messages) {
                // Pages that overlap would bring an id twice. The check stops at the first such id
                // and names it, which the total at the end could not do.
                QVERIFY2(!seen.contains(m.id), qPrintable(m.id));
                seen << m.id;
            }
            older = page.olderThan;
        }
        QCOMPARE(seen.size(), 12); // the whole history, each message once
    }

    // Follows one turn through the stream: the echo of the user's message, the pieces of the
    // reply, then the final message, whose text must equal the pieces put together. A second
    // connection, from the cursor that the send returned, has to replay the same turn.
    void chatSendStreamsEchoDeltasAndFinalMessage()
    {
        const auto opened = run(api->sendDecoded<ChatOpened>("GET", "/api/v1/chat", Query{{"limit", "40"}},
                                                             std::nullopt, Headers{{"X-Talvo-Chat-Snapshot", "1"}}));
        StreamLines live;
        openStream(live, opened.cursor);
        // The send waits for this line, so the stream is connected before the turn begins.
        QTRY_VERIFY(!live.lines.isEmpty()); // "ready"
        // The waving hand with its skin tone is one grapheme but two code points and four UTF-16
        // units. The reply quotes this text, so offsets counted in any other unit than graphemes
        // would not add up.
        const QString text = QStringLiteral("Hello there, what can you do? 👋🏽");
        // The blanks and the newline around the text are there on purpose: the echo has to come
        // back without them.
        const auto sent = run(
            api->sendDecoded<ChatSent>("POST", "/api/v1/chat/messages", {},
                                       QJsonObject{{"message", "  " + text + "\n"}, {"sessionId", *opened.sessionId}}));
        QCOMPARE(sent.sessionId, *opened.sessionId);
        QVERIFY(sent.deliveryId && sent.cursor);

        // The turn is over at the first Turn line with a status other than "started", whether it
        // ended well or not.
        auto ended = [&] {
            for (const auto &l : live.decoded()) {
                if (auto t = l.as<ChatLine::Turn>(); t && t->status != QLatin1String("started"))
                    return true;
            }
            return false;
        };
        QTRY_VERIFY(ended());

        std::optional<WireMessage> echo, final;
        QString grown;
        qint64 nextOffset = 0;
        for (const auto &line : live.decoded()) {
            if (auto m = line.as<ChatLine::Message>()) {
                if (m->message.isUser())
                    echo = m->message;
                else
                    final = m->message;
            }
            if (auto d = line.as<ChatLine::Delta>()) {
                QVERIFY(!final); // deltas come before the final message
                QCOMPARE(d->offset, nextOffset);
                grown += d->text;
                // Offsets count graphemes, and the finder steps over one with each call until it
                // returns -1. Pieces of "Hi " and "👋🏽!" would have the offsets 0 and 3, and the
                // piece after them 5.
                QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, d->text);
                while (finder.toNextBoundary() != -1)
                    ++nextOffset;
            }
        }
        QVERIFY(echo);
        QCOMPARE(echo->content, text);
        QCOMPARE(echo->deliveryId, sent.deliveryId);
        QVERIFY(final);
        QVERIFY(nextOffset > 4); // several pieces
        QCOMPARE(final->content, grown);
        QVERIFY(final->content.contains(text));

        // A connection from the reply's cursor replays the turn from the echo on.
        StreamLines resumed;
        openStream(resumed, sent.cursor);
        // The replay ends with the ready line (on a busy machine it arrives in pieces).
        QTRY_VERIFY(resumed.lines.size() >= 3 && resumed.decoded().last().is<ChatLine::Ready>());
        const auto replayed = resumed.decoded();
        QVERIFY(replayed.at(0).is<ChatLine::Turn>());
        QVERIFY(replayed.at(1).is<ChatLine::Message>());
        QCOMPARE(replayed.at(1).as<ChatLine::Message>()->message.deliveryId, sent.deliveryId);
        QVERIFY(replayed.last().is<ChatLine::Ready>());
    }

    // --flood: the first stream connection gets activity lines with cursors
    // for as long as asked, then one that clears the activity; the stream
    // stays open and a later connection gets no flood.
    void floodOfActivityLines()
    {
        dev::Options options;
        options.port = 0;
        options.logRequests = false;
        options.floodMs = 200;
        // Replaces the service made by init(), so the client has to be made again for the new
        // origin. `raw` is bound to no origin and can stay.
        service = std::make_unique<dev::DevService>(options);
        QVERIFY(service->isListening());
        signedInClient();
        StreamLines flood;
        openStream(flood, std::nullopt);
        // An activity line without an activity closes the flood. More than two lines are required,
        // so a ready line followed by nothing but the clearing line does not pass for one.
        const auto cleared = [&] {
            const auto lines = flood.decoded();
            return lines.size() > 2 && lines.last().is<ChatLine::Activity>() &&
                   !lines.last().as<ChatLine::Activity>()->activity;
        };
        QTRY_VERIFY_WITH_TIMEOUT(cleared(), 10000);
        const auto lines = flood.decoded();
        QVERIFY(lines.first().is<ChatLine::Ready>());
        QVERIFY(lines.size() > 1000);
        qint64 previous = 0;
        // Entry 0 is the ready line and the last entry clears the activity, so the flood is what
        // lies between. A cursor is `c` and a number that must grow from line to line: after `c7`,
        // `c8` or `c12` will do, but `c7` again fails.
        for (qsizetype i = 1; i < lines.size() - 1; ++i) {
            const auto activity = lines.at(i).as<ChatLine::Activity>();
            QVERIFY(activity && activity->activity && activity->activity->label);
            const auto cursor = ChatLine::decodeCursor(json::parse(flood.lines.at(i)));
            QVERIFY(cursor && cursor->startsWith(u'c'));
            QVERIFY(cursor->mid(1).toLongLong() > previous);
            previous = cursor->mid(1).toLongLong();
        }
        QCOMPARE(flood.reply->isRunning(), true);

        StreamLines later;
        openStream(later, std::nullopt);
        QTRY_VERIFY(!later.lines.isEmpty());
        // Gives a second flood 50 ms to show itself. Without this pause the count below would be
        // taken right after the ready line and prove nothing.
        QTest::qWait(50);
        QCOMPARE(later.decoded().size(), 1); // "ready" only
    }

    // --history makes a long chat, and "long reply" streams 2,000 lines, a
    // line at a time, at the right offsets.
    void longChatAndLongReply()
    {
        dev::Options options;
        options.port = 0;
        options.deltaIntervalMs = 0;
        options.thinkMs = 1;
        options.logRequests = false;
        options.extraHistory = 300;
        service = std::make_unique<dev::DevService>(options);
        QVERIFY(service->isListening());
        signedInClient();
        ChatModel chat(api.get());
        run(chat.open());
        QVERIFY(!chat.loadError());
        QVERIFY(chat.olderThan());
        // Each round fetches one older page, until the model has no older position left to ask
        // from.
        while (chat.olderThan())
            run(chat.loadOlder());
        // The 300 extra messages and the 12 of the sample history.
        QCOMPARE(chat.messages().size(), 312);
        // The reply comes through the stream, so the stream has to be up before the message is
        // sent.
        QTRY_VERIFY(chat.isStreaming());
        const auto before = chat.messages().size();
        run(chat.send(QStringLiteral("A long reply, please")));
        // Two more messages are the echo and the reply. The time limit is raised from the usual
        // five seconds because the reply comes in some 2,000 pieces.
        QTRY_VERIFY_WITH_TIMEOUT(chat.messages().size() == before + 2 && !chat.runningTurn(), 30000);
        const WireMessage reply = chat.messages().last();
        QCOMPARE(reply.role, QStringLiteral("assistant"));
        QCOMPARE(reply.content.count(QLatin1Char('\n')), 2000);
        QVERIFY(reply.content.startsWith(QStringLiteral("## Part 1\n")));
        chat.disconnect();
    }

    // The app's own chat model against the service: open, send, the reply
    // streams in and its question is answered.
    void chatModelConversation()
    {
        ChatModel chat(api.get());
        run(chat.open());
        QVERIFY(!chat.loadError());
        QCOMPARE(chat.messages().size(), 12);
        QTRY_VERIFY(chat.isStreaming());
        const auto before = chat.messages().size();
        // The service answers this text with a question, which the second half of the test needs.
        run(chat.send(QStringLiteral("Could you help me plan the weekend?")));
        QVERIFY(!chat.sendError());
        // Both conditions count: the final message may already be in the list while the turn is
        // still marked as running, and the checks below want the turn closed.
        QTRY_VERIFY(chat.messages().size() == before + 2 && !chat.runningTurn());
        QVERIFY(chat.pending().isEmpty()); // the echo took the pending entry away
        QVERIFY(chat.drafts().isEmpty()); // the final message replaced the draft
        QCOMPARE(chat.messages().at(before).content, QStringLiteral("Could you help me plan the weekend?"));
        QCOMPARE(chat.messages().last().role, QStringLiteral("assistant"));
        QCOMPARE(chat.inputs().size(), 1);
        const ChatInput input = chat.inputs().first().input;
        // Answers with the first option's id. That brings one more assistant message, which quotes
        // the option's label, so the list grows from 12 to 14 and then to 15.
        QVERIFY(run(chat.answer(input, input.request.options->first().id)));
        QTRY_VERIFY(chat.messages().size() == before + 3 && !chat.runningTurn());
        QVERIFY(chat.messages().last().content.contains(input.request.options->first().label));
        chat.closeStream();
    }

    // The service's own cursors are `c` and a number. One row has that shape but is far ahead of
    // anything sent, another does not have it at all.
    void unknownCursorAsksForAReopen_data()
    {
        QTest::addColumn<QString>("cursor");
        QTest::newRow("ahead") << "c999999";
        QTest::newRow("not ours") << "abc";
        QTest::newRow("empty") << "";
    }
    void unknownCursorAsksForAReopen()
    {
        QFETCH(QString, cursor);
        StreamLines lines;
        openStream(lines, cursor);
        // A stream with a usable cursor stays open. For one that it cannot resume from, the
        // service sends a single Moved line and ends the response, so the test can wait for the
        // end before it counts.
        QTRY_VERIFY(lines.reply->isFinished());
        QCOMPARE(lines.lines.size(), 1);
        QVERIFY(lines.decoded().first().is<ChatLine::Moved>());
    }

    // Takes the question off the stream, answers it with the second option and waits for the line
    // that resolves it. The very same answer is then sent again and has to get a 409, as the
    // request is closed by then.
    void questionIsAnsweredOnce()
    {
        StreamLines live;
        openStream(live, std::nullopt);
        QTRY_VERIFY(!live.lines.isEmpty());
        run(api->send("POST", "/api/v1/chat/messages", {}, QJsonObject{{"message", "Help me plan dinner"}}));
        std::optional<ChatInput> input;
        // QTRY_VERIFY calls the lambda anew for each try. The try that succeeds leaves `input`
        // filled, and the rest of the test reads the request and its options from there.
        QTRY_VERIFY([&] {
            for (const auto &l : live.decoded()) {
                if (auto i = l.as<ChatLine::Input>())
                    input = i->input;
            }
            return input.has_value();
        }());
        QVERIFY(input->request.options && input->request.options->size() == 3);
        const QJsonObject answer{{"sessionId", service->chat().sessionId()},
                                 {"requestId", input->request.requestId},
                                 {"optionId", input->request.options->at(1).id}};
        run(api->send("POST", "/api/v1/chat/inputs", {}, answer));
        QTRY_VERIFY([&] {
            for (const auto &l : live.decoded()) {
                // The answer named the option by its id; the stream reports it by its label.
                if (auto r = l.as<ChatLine::InputResolved>())
                    return r->answer == input->request.options->at(1).label;
            }
            return false;
        }());
        const auto again = talvo::test::finish(api->send("POST", "/api/v1/chat/inputs", {}, answer));
        QVERIFY(again.errorAs<APIError>());
        QCOMPARE(again.errorAs<APIError>()->status(), 409);
        QCOMPARE(again.errorAs<APIError>()->message(), QStringLiteral("That request is no longer open."));
    }

    // Uses a second service, slow enough for the reply to be still under way when the stop
    // arrives. The service lives in this process, so its state can be read directly and no stream
    // is needed.
    void stopEndsTheRunningTurn()
    {
        dev::Options options;
        options.port = 0;
        options.logRequests = false;
        options.thinkMs = 1;
        options.deltaIntervalMs = 5000; // the reply would take minutes
        dev::DevService slow(options);
        APIClient client(slow.origin(), std::make_shared<MemoryTokenStore>());
        client.setToken(QString::fromLatin1(dev::DevService::sessionToken()));
        const auto sent = run(client.sendDecoded<ChatSent>("POST", "/api/v1/chat/messages", {},
                                                           QJsonObject{{"message", "Tell me a story"}}));
        QVERIFY(slow.chat().isTurnRunning());
        run(client.send("POST", "/api/v1/chat/stop", {}, QJsonObject{{"sessionId", sent.sessionId}}));
        // Checked without waiting: the turn has to be over by the time the stop request is
        // answered.
        QVERIFY(!slow.chat().isTurnRunning());
    }

    // A 200 alone would not do: the bytes have to decode to a picture of 640 by 400. An image id
    // that the service does not know gives a 404.
    void chatImageIsAPicture()
    {
        const QByteArray bytes = run(api->fetchData("/api/v1/agent/media/images/img-sunset"));
        QImage image;
        QVERIFY(image.loadFromData(bytes, "PNG"));
        QCOMPARE(image.size(), QSize(640, 400));
        const auto missing = talvo::test::finish(api->fetchData("/api/v1/agent/media/images/nope"));
        QCOMPARE(missing.errorAs<APIError>()->status(), 404);
    }

    void taskListHasEveryStatusAndAnOpenAsk()
    {
        const auto list = run(api->sendDecoded<TaskList>("GET", "/api/v1/tasks"));
        QSet<QString> statuses;
        for (const auto &t : list.tasks)
            statuses << t.status;
        // A set leaves out order and repeats: the sample has six tasks, which share these five
        // statuses.
        QCOMPARE(statuses, (QSet<QString>{"working", "needs_you", "done", "failed", "stopped"}));
        int open = 0;
        // The comparison adds 1 for an open ask and 0 for any other.
        for (const auto &a : list.asks)
            open += a.status == QLatin1String("open");
        QCOMPARE(open, 1);
    }

    // Approves the sample's open ask and follows the task from "working" to "done". The ask keeps
    // the answer, and the task's messages refer to it by `interactionId`.
    void answeringAnAskMovesTheTaskOn()
    {
        run(api->send("POST", "/api/v1/tasks/task-table/answers", {},
                      QJsonObject{{"interactionId", "ask-table"}, {"optionId", "approve"}}));
        // Read at once, while the task is still at work. init() gives a task step 400 ms, and with
        // a much shorter one this read could already find "done".
        auto page = run(api->sendDecoded<TaskPage>("GET", "/api/v1/tasks/task-table"));
        QCOMPARE(page.task.status, QStringLiteral("working"));
        QCOMPARE(page.asks.first().status, QStringLiteral("answered"));
        QCOMPARE(page.asks.first().approved, std::optional<bool>(true));
        QCOMPARE(page.messages.last().interactionId, std::optional<QString>(QStringLiteral("ask-table")));
        // Each try sends a new request, until the step has passed and the task reports "done".
        QTRY_COMPARE(run(api->sendDecoded<TaskPage>("GET", "/api/v1/tasks/task-table")).task.status,
                     QStringLiteral("done"));
        // A closed ask stays closed: even the identical answer is refused with 409 rather than
        // taken as a harmless repeat.
        const auto again =
            talvo::test::finish(api->send("POST", "/api/v1/tasks/task-table/answers", {},
                                          QJsonObject{{"interactionId", "ask-table"}, {"optionId", "approve"}}));
        QCOMPARE(again.errorAs<APIError>()->status(), 409);
    }

    // The app's own tasks model: the list loads, the tasks at work are the
    // chat's running and waiting ones, and an answer moves its task on.
    void tasksModelFollowsTheService()
    {
        TasksModel tasks(api.get());
        run(tasks.load());
        QCOMPARE(tasks.isAvailable(), std::optional<bool>(true));
        QCOMPARE(tasks.tasks().size(), 6);
        QStringList atWork;
        for (const auto &t : tasks.tasksAtWork())
            atWork << t.taskId;
        QCOMPARE(atWork, (QStringList{"task-table", "task-flights"})); // the waiting one first
        const auto page = run(tasks.page(QStringLiteral("task-table")));
        run(tasks.answer(page.asks.first(), QStringLiteral("decline")));
        // Loads the list again, so the status checked below is the service's and does not depend
        // on what answer() does to the model's own list.
        run(tasks.load());
        const auto table = std::find_if(tasks.tasks().cbegin(), tasks.tasks().cend(),
                                        [](const TalvoTask &t) { return t.taskId == QLatin1String("task-table"); });
        QVERIFY(table != tasks.tasks().cend());
        // Either status is right: on a slow machine the 400 ms step may have ended between the
        // answer and this read.
        QVERIFY(table->status == QLatin1String("working") || table->status == QLatin1String("done"));
        QCOMPARE(run(tasks.page(QStringLiteral("task-table"))).asks.first().approved, std::optional<bool>(false));
    }

    // The refusals tell two cases apart: 409 for a task that exists but is past stopping, and 404
    // for a task or an action that the service does not know.
    void taskActions_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status"); // 0: success
        QTest::newRow("stop a working task") << "/api/v1/tasks/task-flights/stop" << 0;
        QTest::newRow("stop a finished task") << "/api/v1/tasks/task-insurance/stop" << 409;
        QTest::newRow("dismiss") << "/api/v1/tasks/task-parcel/dismiss" << 0;
        QTest::newRow("unknown task") << "/api/v1/tasks/no-such-task/stop" << 404;
        QTest::newRow("unknown action") << "/api/v1/tasks/task-flights/fly" << 404;
    }
    void taskActions()
    {
        QFETCH(QString, path);
        QFETCH(int, status);
        const auto done = talvo::test::finish(api->send("POST", path));
        if (status == 0)
            QVERIFY2(!done.error, qPrintable(done.errorText()));
        else
            QCOMPARE(done.errorAs<APIError>()->status(), status);
    }

    void taskMessageGetsAnAnswer()
    {
        run(api->send("POST", "/api/v1/tasks/task-flights/messages", {},
                      QJsonObject{{"message", "Window seat please"}}));
        auto answered = [&] {
            const auto page = run(api->sendDecoded<TaskPage>("GET", "/api/v1/tasks/task-flights"));
            // The answer counts only after the message it belongs to. Set afresh for each page
            // read, this flag keeps the same sentence earlier in the task from passing as the
            // reply.
            bool sent = false;
            for (const auto &m : page.messages) {
                if (m.role == QLatin1String("user") && m.content == QLatin1String("Window seat please"))
                    sent = true;
                else if (sent && m.content == QLatin1String("Noted. I'll take that into account."))
                    return true;
            }
            return false;
        };
        QTRY_VERIFY(answered());
    }

    // With tasks switched off the route answers 404, not an empty list, so a client can tell "no
    // tasks" from "no such feature".
    void tasksCanBeOff()
    {
        dev::Options options;
        options.port = 0;
        options.logRequests = false;
        options.tasksOff = true;
        dev::DevService off(options);
        APIClient client(off.origin(), std::make_shared<MemoryTokenStore>());
        client.setToken(QString::fromLatin1(dev::DevService::sessionToken()));
        const auto done = talvo::test::finish(client.send("GET", "/api/v1/tasks"));
        QCOMPARE(done.errorAs<APIError>()->status(), 404);
    }

    // Two notes at one per page make two requests: the first reply carries a cursor, the second
    // does not. The paths must come out complete and in order.
    void libraryListsInPages()
    {
        QStringList paths;
        std::optional<QString> cursor;
        int requests = 0;
        do {
            Query q{{"path", "Notes"}, {"limit", "1"}};
            if (cursor)
                q.append({"cursor", cursor});
            const auto page = json::parse(run(api->send("GET", "/api/v1/ula/files", q)));
            decodeLibraryPage(page);
            for (const auto &e : page.toObject().value("entries").toArray())
                paths << e.toObject().value("path").toString();
            const auto next = page.toObject().value("nextCursor");
            // A `nextCursor` that is missing or null is no string, and so it ends the paging.
            cursor = next.isString() ? std::optional<QString>(next.toString()) : std::nullopt;
            // The count also bounds the loop: if the cursors never ran out, it would stop after
            // ten requests and the comparison below would fail, where the test would otherwise
            // hang.
            ++requests;
        } while (cursor && requests < 10);
        QCOMPARE(requests, 2);
        QCOMPARE(paths, (QStringList{"Notes/Ideas.md", "Notes/Weekly plan.md"}));
    }

    void uploadInPartsThenDownloadAndDelete()
    {
        const QByteArray content = QByteArray("first part|") + QByteArray(1000, 'x') + "|second part";
        // "first part|" is 11 bytes long, so the cut falls right behind it: part 0 has 11 bytes
        // and part 1 the other 1012. The download has to give back all 1023 in one piece.
        const QList<QByteArray> parts{content.left(11), content.mid(11)};
        for (int k = 0; k < parts.size(); ++k) {
            // The parts of one upload share an `uploadId` and count from 0, and `last` is "1" on
            // the final part alone. Each reply is awaited before the next part goes out, because a
            // part out of its order is refused (see uploadRefusals()).
            const Query q{{"folder", "Travel"},
                          {"name", "Tickets.txt"},
                          {"uploadId", "up_0123456789abcdef0123456789abcdef"},
                          {"part", QString::number(k)},
                          {"last", k == parts.size() - 1 ? "1" : "0"}};
            auto prepared = api->makeRequest("POST", "/api/v1/ula/files/upload", q);
            prepared.request.setHeader(QNetworkRequest::ContentTypeHeader, "application/octet-stream");
            auto *reply = raw->post(prepared.request, parts.at(k));
            QTRY_VERIFY(reply->isFinished());
            QCOMPARE(statusOf(reply), 200);
            reply->deleteLater();
        }
        QVERIFY(service->library().contains("Travel/Tickets.txt"));
        const QByteArray downloaded = run(
            api->send("GET", "/api/v1/ula/files/content", Query{{"path", "Travel/Tickets.txt"}, {"download", "1"}}));
        QCOMPARE(downloaded, content);

        // Deleting a folder takes everything beneath it: the file just uploaded, and the sample
        // file one folder further down.
        run(api->send("DELETE", "/api/v1/ula/files", Query{{"path", "Travel"}}));
        QVERIFY(!service->library().contains("Travel/Tickets.txt"));
        QVERIFY(!service->library().contains("Travel/Lisbon/Itinerary.md"));
        const auto gone = talvo::test::finish(
            api->send("GET", "/api/v1/ula/files/content", Query{{"path", "Travel/Tickets.txt"}, {"download", "1"}}));
        QCOMPARE(gone.errorAs<APIError>()->status(), 404);
    }

    // With --hostile: a folder whose cursors go round, deletes of the
    // assistant's files refused, programs refused on upload, a download
    // that fails.
    void hostileLibrary()
    {
        dev::Options options;
        options.port = 0;
        options.logRequests = false;
        options.hostile = true;
        dev::DevService hostile(options);
        APIClient client(hostile.origin(), std::make_shared<MemoryTokenStore>());
        client.setToken(QString::fromLatin1(dev::DevService::sessionToken()));
        QStringList cursors;
        std::optional<QString> cursor;
        // Each round sends the cursor of the round before. Four rounds show the ring, A, B, A, B:
        // a client that follows cursors until they run out would never finish with this folder.
        for (int i = 0; i < 4; ++i) {
            Query q{{"path", "Going round"}, {"limit", "500"}};
            if (cursor)
                q.append({"cursor", cursor});
            const auto page = json::parse(run(client.send("GET", "/api/v1/ula/files", q)));
            cursor = page.toObject().value("nextCursor").toString();
            cursors << *cursor;
        }
        QCOMPARE(cursors, (QStringList{"A", "B", "A", "B"}));

        // One delete is refused and one allowed within the same folder, so the refusal goes by the
        // file and not by the folder.
        const auto refused =
            talvo::test::finish(client.send("DELETE", "/api/v1/ula/files", Query{{"path", "Downloads/install.sh"}}));
        QCOMPARE(refused.errorAs<APIError>()->status(), 403);
        QVERIFY(hostile.library().contains("Downloads/install.sh"));
        run(client.send("DELETE", "/api/v1/ula/files", Query{{"path", "Downloads/Letter.desktop"}}));
        QVERIFY(!hostile.library().contains("Downloads/Letter.desktop"));

        // A file whose download fails, and the name whose controls reorder it.
        const auto broken = talvo::test::finish(client.send(
            "GET", "/api/v1/ula/files/content", Query{{"path", "Downloads/broken.bin"}, {"download", "1"}}));
        QCOMPARE(broken.errorAs<APIError>()->status(), 500);
        // U+202E makes the text after it run from right to left, so this name is displayed as
        // "invoiceexe.pdf" though it ends in ".exe". The library has to hold it unchanged.
        QVERIFY(hostile.library().contains(QString::fromUtf8("Downloads/invoice\u202Efdp.exe")));

        const Query q{{"folder", ""},
                      {"name", "tool.exe"},
                      {"uploadId", "up_0123456789abcdef0123456789abcdef"},
                      {"part", "0"},
                      {"last", "1"}};
        auto prepared = client.makeRequest("POST", "/api/v1/ula/files/upload", q);
        prepared.request.setHeader(QNetworkRequest::ContentTypeHeader, "application/octet-stream");
        // The name and these two leading bytes are both those of a Windows program; the test does
        // not tell which of them the service goes by.
        prepared.body = QByteArray("MZ");
        const auto reply = client.exchange(std::move(prepared));
        // The refusal shows in the head of the response already, so the body is not read.
        const auto head = talvo::test::finish(reply->head());
        QCOMPARE(head.errorAs<APIError>()->status(), 415);
    }

    // In each row one thing is wrong and the rest is well formed, so the status belongs to that
    // one thing. "part out of order" sends part 1 of an upload that never had a part 0.
    void uploadRefusals_data()
    {
        QTest::addColumn<Query>("query");
        QTest::addColumn<int>("status");
        const QString id = QStringLiteral("up_0123456789abcdef0123456789abcdef");
        QTest::newRow("name with a separator")
            << Query{{"folder", ""}, {"name", "../x"}, {"uploadId", id}, {"part", "0"}, {"last", "1"}} << 400;
        QTest::newRow("dot dot")
            << Query{{"folder", ""}, {"name", ".."}, {"uploadId", id}, {"part", "0"}, {"last", "1"}} << 400;
        QTest::newRow("no such folder")
            << Query{{"folder", "Nope"}, {"name", "a.txt"}, {"uploadId", id}, {"part", "0"}, {"last", "1"}} << 404;
        QTest::newRow("part out of order")
            << Query{{"folder", ""}, {"name", "a.txt"}, {"uploadId", id}, {"part", "1"}, {"last", "1"}} << 409;
        QTest::newRow("bad last")
            << Query{{"folder", ""}, {"name", "a.txt"}, {"uploadId", id}, {"part", "0"}, {"last", "yes"}} << 400;
    }
    void uploadRefusals()
    {
        QFETCH(Query, query);
        QFETCH(int, status);
        auto prepared = api->makeRequest("POST", "/api/v1/ula/files/upload", query);
        prepared.request.setHeader(QNetworkRequest::ContentTypeHeader, "application/octet-stream");
        auto *reply = raw->post(prepared.request, QByteArray("data"));
        QTRY_VERIFY(reply->isFinished());
        QCOMPARE(statusOf(reply), status);
        reply->deleteLater();
    }

    // A path of the wrong kind gets the same 404 as an unknown one: a file that is listed as a
    // folder, and a folder whose content is asked for.
    void missingLibraryItems_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<Query>("query");
        QTest::newRow("unknown folder") << "/api/v1/ula/files" << Query{{"path", "Nope"}, {"limit", "500"}};
        QTest::newRow("a file is no folder")
            << "/api/v1/ula/files" << Query{{"path", "Budget 2026.csv"}, {"limit", "500"}};
        QTest::newRow("a folder has no content")
            << "/api/v1/ula/files/content" << Query{{"path", "Notes"}, {"download", "1"}};
        QTest::newRow("unknown file") << "/api/v1/ula/files/content"
                                      << Query{{"path", "Notes/none.md"}, {"download", "1"}};
    }
    void missingLibraryItems()
    {
        QFETCH(QString, path);
        QFETCH(Query, query);
        const auto done = talvo::test::finish(api->send("GET", path, query));
        QVERIFY(done.errorAs<APIError>());
        QCOMPARE(done.errorAs<APIError>()->status(), 404);
    }

    void deletingTheRootIsRefused()
    {
        const auto done = talvo::test::finish(api->send("DELETE", "/api/v1/ula/files", Query{{"path", ""}}));
        QCOMPARE(done.errorAs<APIError>()->status(), 400);
    }

    // --signed-in keeps the session token in the keyring before the service
    // listens. A keyring that cannot keep it (no Secret Service, or one whose
    // default collection is missing and cannot be made: its password prompt
    // has no display here) stops the program before it listens, with a
    // sentence that says why and what to do.
    void signedInWithoutAKeyringThatKeepsIt_data()
    {
        QTest::addColumn<bool>("withKeyring"); // a Secret Service with no default collection
        // The whole of standard error, compared after trimming. A change to the program's wording
        // has to be made here too.
        QTest::addColumn<QString>("said");

        QTest::newRow("a keyring without a default collection")
            << true
            << "talvo-devservice: cannot keep the session token: the keyring has no default collection (a login "
               "keyring) and could not make one. Unlock or create your login keyring, or start the service "
               "under scripts/with-keyring (see README.md).";
        QTest::newRow("no Secret Service")
            << false
            << "talvo-devservice: cannot keep the session token: no keyring (Secret Service) answers on this D-Bus "
               "session. Start one, or start the service under scripts/with-keyring (see README.md).";
    }
    void signedInWithoutAKeyringThatKeepsIt()
    {
        QFETCH(bool, withKeyring);
        QFETCH(QString, said);
        // On the shared session bus a keyring that is already running could answer, and the row
        // without a Secret Service would find one.
        talvo::test::PrivateBus bus;
        QVERIFY(!bus.address().isEmpty());
        QTemporaryDir home;
        QVERIFY(home.isValid());
        QVERIFY(QDir(home.path()).mkpath("run"));
        // The XDG base directory rules want the runtime folder open to its owner alone, hence the
        // 0700.
        QVERIFY(QFile::setPermissions(home.filePath("run"),
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        // The home and XDG folders lead into the temporary home, so neither the keyring nor the
        // program finds or changes the keyring files of whoever runs the tests.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DBUS_SESSION_BUS_ADDRESS", bus.address());
        env.insert("HOME", home.path());
        env.insert("XDG_DATA_HOME", home.filePath(".local/share"));
        env.insert("XDG_CONFIG_HOME", home.filePath(".config"));
        env.insert("XDG_CACHE_HOME", home.filePath(".cache"));
        env.insert("XDG_RUNTIME_DIR", home.filePath("run"));
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");

        // A fresh gnome-keyring: no login collection, so no default one.
        QProcess keyring;
        // A failing QVERIFY returns from the middle of the test. The guard ends the daemon on that
        // way out too, and does nothing in the row that never starts it.
        const auto endKeyring = qScopeGuard([&keyring] {
            if (keyring.state() != QProcess::NotRunning) {
                keyring.kill();
                keyring.waitForFinished();
            }
        });
        if (withKeyring) {
            keyring.setProcessEnvironment(env);
            keyring.start(QStringLiteral("gnome-keyring-daemon"),
                          {QStringLiteral("--foreground"), QStringLiteral("--components=secrets")});
            QVERIFY(keyring.waitForStarted());
            QDBusConnection connection = QDBusConnection::connectToBus(bus.address(), QStringLiteral("keyring"));
            // The process runs before it owns its name on the bus. If the program started in
            // between, it would find no Secret Service and print the other row's sentence.
            QTRY_VERIFY_WITH_TIMEOUT(
                connection.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")).value(),
                20000);
        }

        // Listening without naming a port makes the system pick a free one. close() gives it up
        // again, so the program can be told to take it.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const QString port = QString::number(probe.serverPort());
        probe.close();
        QProcess program;
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(TALVO_DEVSERVICE_PROGRAM),
                      {QStringLiteral("--signed-in"), QStringLiteral("--quiet"), QStringLiteral("--port"), port});
        const bool ended = program.waitForFinished(60000);
        // A program that is still running has got past the keyring and is serving. It is killed
        // first, as the check below returns from the test when it fails.
        if (!ended) {
            program.kill();
            program.waitForFinished();
        }
        QVERIFY2(ended, "it listened without the token kept");
        // Comes before the exit code, which means something only after a normal exit.
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 1);
        QCOMPARE(QString::fromUtf8(program.readAllStandardError()).trimmed(), said);
        // With "--quiet" and no service started, nothing may appear on standard output; the
        // explanation belongs on standard error alone.
        QCOMPARE(program.readAllStandardOutput(), QByteArray());
    }
};

// Runs on a QCoreApplication: QImage decodes pictures without a GUI application, so these tests
// need no display.
QTEST_GUILESS_MAIN(TestDevService)
#include "tst_devservice.moc"
