/*
 * Exercises APIClient from building a request to reading a reply. Most tests script replies on a
 * local FakeService, run a call through finish() or start(), then compare the outcome, the
 * requests the service recorded, the client's token and the counters of a MemoryTokenStore. A
 * token reaches the client by setToken() or by a reply's "set-auth-token" header, and many tests
 * check when that header may replace it. Tests that act in the middle of a request wait until the
 * service holds it, then cancel, sign out or delete the client. Services, stores and clients are
 * local to each test, so rows do not depend on one another.
 */
#include "apiclient.h"
#include "cotesting.h"
#include "fakeservice.h"
#include "memorytokenstore.h"

#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <qcoro/qcorotask.h>

using namespace talvo;
using talvo::test::FakeService;
using talvo::test::finish;
using talvo::test::MemoryTokenStore;
using talvo::test::RecordedRequest;
using talvo::test::Reply;

// Qt Test calls the private slots itself. A slot named like another plus "_data" is no test: it
// fills the table, and its partner then runs once per row, reading the columns by name with
// QFETCH. A renamed column or slot must therefore change on both sides, and a mismatch shows up
// only at run time.
class TestAPIClient : public QObject {
    Q_OBJECT
private slots:
    void headers_data();
    void headers();
    void extraHeadersOverride();
    void urls_data();
    void urls();
    void pathSegmentsReachTheService_data();
    void pathSegmentsReachTheService();
    void statusBounds_data();
    void statusBounds();
    void errorBodies_data();
    void errorBodies();
    void rotation_data();
    void rotation();
    void rotationOnlyOfOneWellFormedValue_data();
    void rotationOnlyOfOneWellFormedValue();
    void rotationBeforeDecodeFailure();
    void rotationDroppedAfterLocalSignOut();
    void sentAheadGoesWithItsToken_data();
    void sentAheadGoesWithItsToken();
    void transportFailures();
    void cancellation();
    void clientGoneMidRequest();
    void oversizedBody();
    void noCookiesKept();
    void redirects_data();
    void redirects();
    void brokenBodyFailsAndRotatesNothing_data();
    void brokenBodyFailsAndRotatesNothing();
    void slowReaderHoldsOnlyTheReadBuffer_data();
    void slowReaderHoldsOnlyTheReadBuffer();
};

// A null token stands for signed out, and an empty expected value means that the header must be
// absent, not present and empty.
void TestAPIClient::headers_data()
{
    QTest::addColumn<QString>("origin");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("token");
    QTest::addColumn<bool>("withBody");
    QTest::addColumn<QByteArray>("expectOrigin");
    QTest::addColumn<QByteArray>("expectAuth");
    QTest::addColumn<QByteArray>("expectContentType");

    const QString o = QStringLiteral("https://talvo.example");
    QTest::newRow("GET v1, no token") << o << QByteArray("GET") << "/api/v1/auth/me" << QString() << false
                                      << QByteArray() << QByteArray() << QByteArray();
    QTest::newRow("GET v1 with token") << o << QByteArray("GET") << "/api/v1/auth/me"
                                       << "t1" << false << QByteArray() << QByteArray("Bearer t1") << QByteArray();
    // This GET carries an Origin, unlike the GETs under /api/v1 above; the POST and DELETE rows
    // expect one whatever their path.
    QTest::newRow("GET auth path") << o << QByteArray("GET") << "/api/auth/session" << QString() << false
                                   << QByteArray("https://talvo.example") << QByteArray() << QByteArray();
    QTest::newRow("POST with body") << o << QByteArray("POST") << "/api/v1/chat/messages"
                                    << "t" << true << QByteArray("https://talvo.example") << QByteArray("Bearer t")
                                    << QByteArray("application/json");
    QTest::newRow("DELETE without body") << o << QByteArray("DELETE") << "/api/v1/ula/files" << QString() << false
                                         << QByteArray("https://talvo.example") << QByteArray() << QByteArray();
    // An Origin header has scheme, host and port but no path, so the slash at the end of the
    // configured origin has to go.
    QTest::newRow("origin with trailing slash") << o + "/" << QByteArray("POST") << "/x" << QString() << false
                                                << QByteArray("https://talvo.example") << QByteArray() << QByteArray();
    QTest::newRow("origin with port") << QStringLiteral("http://127.0.0.1:8080/") << QByteArray("POST") << "/x"
                                      << QString() << false << QByteArray("http://127.0.0.1:8080") << QByteArray()
                                      << QByteArray();
}

// Checks makeRequest() alone: nothing is sent, so the made-up host is never contacted.
void TestAPIClient::headers()
{
    QFETCH(QString, origin);
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(QString, token);
    QFETCH(bool, withBody);
    QFETCH(QByteArray, expectOrigin);
    QFETCH(QByteArray, expectAuth);
    QFETCH(QByteArray, expectContentType);

    // The test is isNull(), not isEmpty(), because the table marks "no token" with a null string;
    // the store then holds nothing and setToken() below receives an empty optional.
    auto store = std::make_shared<MemoryTokenStore>(token.isNull() ? std::nullopt : std::optional<QString>(token));
    APIClient api(QUrl(origin), store);
    QCOMPARE(store->reads, 0); // the client starts without asking the store
    QVERIFY(!api.hasToken());
    api.setToken(store->stored); // as the session's restore does
    const auto prepared =
        api.makeRequest(method, path, {}, withBody ? std::optional(QJsonObject{{"a", 1}}) : std::nullopt);
    const auto &r = prepared.request;
    QCOMPARE(r.rawHeader("Accept"), QByteArray("application/json"));
    QCOMPARE(r.rawHeader("X-Talvo-Signup-Channel"), QByteArray("macos"));
    // rawHeader() returns an empty value for a missing header as well as for an empty one, so
    // presence is checked separately from the value.
    QCOMPARE(r.hasRawHeader("Origin"), !expectOrigin.isEmpty());
    QCOMPARE(r.rawHeader("Origin"), expectOrigin);
    QCOMPARE(r.hasRawHeader("Authorization"), !expectAuth.isEmpty());
    QCOMPARE(r.rawHeader("Authorization"), expectAuth);
    QCOMPARE(r.hasRawHeader("Content-Type"), !expectContentType.isEmpty());
    QCOMPARE(r.rawHeader("Content-Type"), expectContentType);
    QCOMPARE(prepared.body.has_value(), withBody);
    // The body may be dereferenced only when there is one. The expected text is compact JSON, so a
    // change to indented output would fail here.
    if (withBody)
        QCOMPARE(*prepared.body, QByteArray(R"({"a":1})"));
    // In milliseconds, so one minute. Qt's transfer timeout aborts a request when no bytes move
    // for that long; it does not limit the total time.
    QCOMPARE(r.transferTimeout(), 60000);
    QCOMPARE(prepared.method, method);
}

// Headers passed by the caller are applied over the standard ones: Accept replaces the default
// "application/json", the snapshot header is added, and Authorization and the signup channel stay
// as they were.
void TestAPIClient::extraHeadersOverride()
{
    FakeService service;
    service.on("GET", "/api/v1/chat", Reply::json(QByteArray("{}")));
    APIClient api(service.origin(), std::make_shared<MemoryTokenStore>());
    api.setToken(QStringLiteral("tok"));
    auto outcome = finish(api.send("GET", "/api/v1/chat", {{"limit", "50"}}, std::nullopt,
                                   {{"X-Talvo-Chat-Snapshot", "1"}, {"Accept", "application/x-ndjson"}}));
    QVERIFY(outcome.value);
    const auto req = service.last("GET", "/api/v1/chat");
    QCOMPARE(req.header("x-talvo-chat-snapshot"), QByteArray("1"));
    QCOMPARE(req.header("accept"), QByteArray("application/x-ndjson"));
    QCOMPARE(req.header("authorization"), QByteArray("Bearer tok"));
    QCOMPARE(req.header("x-talvo-signup-channel"), QByteArray("macos"));
    // A GET under /api/v1 without a body needs neither header, and passing extra headers must not
    // bring them in.
    QVERIFY(!req.hasHeader("origin"));
    QVERIFY(!req.hasHeader("content-type"));
    QCOMPARE(req.query, QByteArray("limit=50"));
}

void TestAPIClient::urls_data()
{
    QTest::addColumn<QString>("origin");
    QTest::addColumn<QString>("path");
    QTest::addColumn<Query>("query");
    QTest::addColumn<QString>("expected"); // empty: no URL

    const QString o = QStringLiteral("https://talvo.example");
    QTest::newRow("plain") << o << "/api/v1/chat" << Query{} << "https://talvo.example/api/v1/chat";
    QTest::newRow("no ? for empty query") << o << "/terms" << Query{} << "https://talvo.example/terms";
    // A plus left bare in a query is commonly read as a space, so "a+b c" must become "a%2Bb%20c"
    // to arrive unchanged.
    QTest::newRow("plus encoded") << o << "/s" << Query{{"q", "a+b c"}} << "https://talvo.example/s?q=a%2Bb%20c";
    // Only scheme, host and port of the configured origin count: "/base/path?x=1" disappears and
    // the request path stands alone.
    QTest::newRow("origin path dropped") << o + "/base/path?x=1"
                                         << "/p" << Query{} << "https://talvo.example/p";
    QTest::newRow("origin query dropped with items") << o + "/?x=1"
                                                     << "/p" << Query{{"y", "2"}} << "https://talvo.example/p?y=2";
    QTest::newRow("port kept") << QStringLiteral("http://127.0.0.1:9000") << "/p" << Query{}
                               << "http://127.0.0.1:9000/p";
    // The path is taken as already encoded. Encoding it again would give "a%252Fb%2525c", and
    // decoding it would turn "%2F" into a separator and name another resource.
    QTest::newRow("encoded id kept once")
        << o << "/api/v1/tasks/a%2Fb%25c" << Query{} << "https://talvo.example/api/v1/tasks/a%2Fb%25c";
    // Items keep the order in which they were given. The colons may stay as they are, but the plus
    // of the time zone must be encoded or "+02:00" could arrive as " 02:00".
    QTest::newRow("order of items") << o << "/p" << Query{{"before", "2024-01-01T00:00:00+02:00"}, {"limit", "50"}}
                                    << "https://talvo.example/p?before=2024-01-01T00:00:00%2B02:00&limit=50";
    QTest::newRow("path without slash") << o << "p" << Query{} << QString();
    // Resolving the dots would turn this into "/api/v1/me", another endpoint than the caller
    // named, so no URL is made. The encoded form in the next row means the same and is refused
    // too.
    QTest::newRow("dot segment") << o << "/api/v1/tasks/../me" << Query{} << QString();
    QTest::newRow("encoded dot segment") << o << "/api/v1/tasks/%2e%2E/me" << Query{} << QString();
    // "nonsense" parses as a relative URL with a path and no host, so there is nothing to connect
    // to.
    QTest::newRow("origin without host") << QStringLiteral("nonsense") << "/p" << Query{} << QString();
}

void TestAPIClient::urls()
{
    QFETCH(QString, origin);
    QFETCH(QString, path);
    QFETCH(Query, query);
    QFETCH(QString, expected);
    APIClient api(QUrl(origin), std::make_shared<MemoryTokenStore>());
    const auto url = api.url(path, query);
    // The same refusal shows in two ways: url() returns an empty optional, while makeRequest()
    // throws. Callers of send() thus meet a bad path as a TransportError, like any request that
    // could not go out.
    if (expected.isEmpty()) {
        QVERIFY(!url.has_value());
        QVERIFY_THROWS_EXCEPTION(TransportError, api.makeRequest("GET", path, query));
        return;
    }
    QVERIFY(url.has_value());
    // Compares the encoded form, because QUrl's default string form decodes some escapes and would
    // hide a wrong encoding.
    QCOMPARE(QString::fromUtf8(url->toEncoded()), expected);
}

// The ids are raw, as a caller would hold them, and rawPath is what must appear on the wire. An
// empty rawPath means that no request may leave the client.
void TestAPIClient::pathSegmentsReachTheService_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QByteArray>("rawPath");
    QTest::newRow("plain") << "t1" << QByteArray("/api/v1/tasks/t1/stop");
    QTest::newRow("slash") << "a/b" << QByteArray("/api/v1/tasks/a%2Fb/stop");
    QTest::newRow("query chars") << "a?b#c" << QByteArray("/api/v1/tasks/a%3Fb%23c/stop");
    QTest::newRow("percent") << "100%" << QByteArray("/api/v1/tasks/100%25/stop");
    // URLs decode "%2E" and drop dot segments: such ids are never sent.
    QTest::newRow("dot") << "." << QByteArray();
    QTest::newRow("dot dot") << ".." << QByteArray();
}

// Follows an id through pathSegment(), the URL and the network to the service's log. For "a/b" the
// segment is "a%2Fb", so the path still has a single segment between "tasks" and "stop".
void TestAPIClient::pathSegmentsReachTheService()
{
    QFETCH(QString, id);
    QFETCH(QByteArray, rawPath);
    FakeService service;
    APIClient api(service.origin(), std::make_shared<MemoryTokenStore>());
    // No reply is scripted for these paths: the test looks at what the service recorded and uses
    // the outcome only for ids that must be refused.
    auto outcome = finish(api.send("POST", "/api/v1/tasks/" + url::pathSegment(id) + "/stop", {}, QJsonObject{}));
    if (rawPath.isEmpty()) {
        QVERIFY(outcome.threw<TransportError>());
        QCOMPARE(service.requests().size(), 0);
        return;
    }
    QCOMPARE(service.requests().size(), 1);
    QCOMPARE(service.requests().first().path, rawPath);
}

// Success is 200 to 299 inclusive, so the rows sit on both sides of each bound: 199 and 300 fail,
// 200 and 299 succeed.
void TestAPIClient::statusBounds_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("succeeds");
    QTest::newRow("199") << 199 << false;
    QTest::newRow("200") << 200 << true;
    QTest::newRow("204") << 204 << true;
    QTest::newRow("299") << 299 << true;
    QTest::newRow("300") << 300 << false;
    QTest::newRow("401") << 401 << false;
    QTest::newRow("500") << 500 << false;
}

void TestAPIClient::statusBounds()
{
    QFETCH(int, status);
    QFETCH(bool, succeeds);
    FakeService service;
    // HTTP allows no body with a 204, so that row must send none; the stray bytes would otherwise
    // break the framing of the reply.
    service.on("GET", "/p", Reply::withStatus(status, status == 204 ? QByteArray() : QByteArray(R"({"message":"m"})")));
    APIClient api(service.origin(), std::make_shared<MemoryTokenStore>());
    auto outcome = finish(api.send("GET", "/p"));
    QCOMPARE(outcome.value.has_value(), succeeds);
    if (!succeeds) {
        // A failing status must surface as an APIError carrying that status, not as a
        // TransportError: the service did answer.
        auto error = outcome.errorAs<APIError>();
        QVERIFY(error);
        QCOMPARE(error->status(), status);
        if (status >= 200) // an informational status carries no body
            QCOMPARE(error->message(), QStringLiteral("m"));
    }
}

// Rows are grouped by where code and message are found: inside an "error" object, in "error" as
// plain text, or at the top level. The fallback text stands in whenever no usable message turns
// up.
void TestAPIClient::errorBodies_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("code"); // null: absent
    QTest::addColumn<QString>("message");
    const QString fallback = QStringLiteral("Something went wrong. Try again.");
    QTest::newRow("error object") << QByteArray(R"({"error":{"code":"c","message":"m"}})") << "c"
                                  << "m";
    QTest::newRow("error text") << QByteArray(R"({"error":"boom"})") << QString() << "boom";
    QTest::newRow("top level") << QByteArray(R"({"code":"c","message":"m"})") << "c"
                               << "m";
    // A "code" key inside "error" settles the matter even when its value is not text: 5 gives no
    // code at all, and "top" is not used in its place. The null in the next row acts the same way.
    QTest::newRow("inner numeric code wins")
        << QByteArray(R"({"error":{"code":5,"message":"m"},"code":"top"})") << QString() << "m";
    QTest::newRow("inner null code wins")
        << QByteArray(R"({"error":{"code":null},"code":"top"})") << QString() << fallback;
    // Code and message are looked up separately, so the code may come from "error" while the
    // message, missing there, comes from the top level.
    QTest::newRow("inner code, top message") << QByteArray(R"({"error":{"code":"c"},"message":"top"})") << "c"
                                             << "top";
    QTest::newRow("inner code only") << QByteArray(R"({"error":{"code":"c"}})") << "c" << fallback;
    // A "message" key that is present but not text ends the search: the text in "error" is not
    // tried, and the user sees the fallback.
    QTest::newRow("message not text") << QByteArray(R"({"message":7,"error":"e"})") << QString() << fallback;
    QTest::newRow("empty body") << QByteArray() << QString() << fallback;
    QTest::newRow("not json") << QByteArray("<html>") << QString() << fallback;
    // Valid JSON that is not an object is treated like an unreadable body, even with a message
    // somewhere inside it.
    QTest::newRow("array") << QByteArray(R"([{"message":"m"}])") << QString() << fallback;
    QTest::newRow("bare value") << QByteArray(R"("m")") << QString() << fallback;
}

// Calls fromBody() directly, without a service. It must yield an error for whatever body comes in,
// since it runs when a request has already failed.
void TestAPIClient::errorBodies()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, code);
    QFETCH(QString, message);
    const auto error = APIError::fromBody(422, body);
    QCOMPARE(error.status(), 422);
    QCOMPARE(error.code(), code.isNull() ? std::nullopt : std::optional<QString>(code));
    QCOMPARE(error.message(), message);
    QCOMPARE(error.description(), message);
    QVERIFY(error == APIError(422, code.isNull() ? std::nullopt : std::optional<QString>(code), message));
}

void TestAPIClient::rotation_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("headerName");
    QTest::addColumn<QByteArray>("headerValue");
    // Where the request is sent on before the reply that carries the header:
    // "a" the service itself, "b" another https origin.
    QTest::addColumn<QStringList>("hops");
    QTest::addColumn<QString>("expectToken");
    QTest::addColumn<int>("expectSaves");
    // Lower case here and mixed case in the second row: HTTP header names do not depend on case.
    const QByteArray rotates("set-auth-token");
    QTest::newRow("2xx rotates") << 200 << rotates << QByteArray("new") << QStringList{} << "new" << 1;
    QTest::newRow("header case ignored") << 200 << QByteArray("Set-Auth-Token") << QByteArray("new") << QStringList{}
                                         << "new" << 1;
    QTest::newRow("empty header ignored") << 200 << rotates << QByteArray("") << QStringList{} << "old" << 0;
    QTest::newRow("no header") << 200 << QByteArray("x-other") << QByteArray("v") << QStringList{} << "old" << 0;
    QTest::newRow("non-2xx ignored") << 401 << rotates << QByteArray("new") << QStringList{} << "old" << 0;
    QTest::newRow("after a hop on the origin") << 200 << rotates << QByteArray("new") << QStringList{"a"} << "new" << 1;
    QTest::newRow("from another origin ignored")
        << 200 << rotates << QByteArray("evil") << QStringList{"b"} << "old" << 0;
    QTest::newRow("from another origin, two hops, ignored")
        << 200 << rotates << QByteArray("evil") << QStringList{"b", "b"} << "old" << 0;
    // What counts is the origin of the reply that carries the header, not the route to it:
    // service, other, service again ends on the right origin and rotates.
    QTest::newRow("back on the origin after another")
        << 200 << rotates << QByteArray("new") << QStringList{"b", "a"} << "new" << 1;
}

// The token rotates from a successful reply of the service's own origin: a
// host that the service sends a request on to cannot replace it.
void TestAPIClient::rotation()
{
    QFETCH(int, status);
    QFETCH(QByteArray, headerName);
    QFETCH(QByteArray, headerValue);
    QFETCH(QStringList, hops);
    QFETCH(QString, expectToken);
    QFETCH(int, expectSaves);
    // Both use https because a redirect from https to http would be refused and the chain would
    // never reach its end.
    FakeService service(FakeService::Scheme::Https);
    FakeService other(FakeService::Scheme::Https);
    // "/p" on the service, then "/hop1", "/hop2"... where the hops say; the
    // last answers, and every hop offers a token of its own as well.
    QByteArray from = "/p";
    // "at" and "from" are the service and path that the next reply is scripted for. With hops
    // {"b", "a"}: "/p" on service redirects to "/hop1" on other, that one to "/hop2" on service,
    // and the final reply goes there.
    FakeService *at = &service;
    for (int k = 0; k < hops.size(); ++k) {
        FakeService *to = hops.at(k) == QLatin1String("a") ? &service : &other;
        const QByteArray path = "/hop" + QByteArray::number(k + 1);
        // The redirects' own tokens are decoys. If the client took one, the token would read
        // "hop1" or the like, or the store would count one save too many.
        at->on("GET", from,
               Reply::withStatus(302)
                   .header("location", to->origin().toEncoded() + path)
                   .header("set-auth-token", "hop" + QByteArray::number(k + 1)));
        at = to;
        from = path;
    }
    at->on("GET", from, Reply::withStatus(status, "{}").header(headerName, headerValue));
    service.on("GET", "/next", Reply::json(QByteArray("{}")));
    auto store = std::make_shared<MemoryTokenStore>(QStringLiteral("old"));
    APIClient api(service.origin(), store);
    api.setToken(store->stored);
    // The spy is attached after setToken(), so the change from no token to "old" is not counted.
    QSignalSpy hasToken(&api, &APIClient::hasTokenChanged);
    finish(api.send("GET", "/p"));
    // One request for "/p" and one per hop. This proves that the whole chain was walked; otherwise
    // a row that expects "old" could pass because the final reply was never fetched.
    QCOMPARE(int(service.requests().size() + other.requests().size()), int(hops.size()) + 1);
    QCOMPARE(api.token(), std::optional<QString>(expectToken));
    QCOMPARE(hasToken.count(), 0); // a token replaced by another: still a token
    QCOMPARE(store->stored, std::optional<QString>(expectToken));
    // The rows without a rotation expect 0, which also pins down that setToken() above did not
    // write to the store.
    QCOMPARE(store->saves, expectSaves);
    // The next request carries whatever token is current.
    finish(api.send("GET", "/next"));
    QCOMPARE(service.last("GET", "/next").header("authorization"), "Bearer " + expectToken.toUtf8());
}

namespace {
// Shared by the whole file because a Qt message handler is a plain function pointer and cannot
// carry a target of its own. A test that uses it clears it first.
QStringList capturedLog;
// While installed this replaces the normal handler, so messages are collected and not printed.
void captureAll(QtMsgType, const QMessageLogContext &, const QString &message)
{
    capturedLog.append(message);
}
} // namespace

void TestAPIClient::rotationOnlyOfOneWellFormedValue_data()
{
    QTest::addColumn<QList<QByteArray>>("values"); // one "set-auth-token" header each
    QTest::addColumn<bool>("accepted");
    QTest::newRow("token characters") << QList<QByteArray>{"abc.DEF-123_~+/=:;!"} << true;
    // The limit is inclusive: 4096 bytes are accepted and 4097 are not.
    QTest::newRow("4 KiB") << QList<QByteArray>{QByteArray(4096, 't')} << true;
    QTest::newRow("over 4 KiB") << QList<QByteArray>{QByteArray(4097, 't')} << false;
    // HTTP lets repeated headers be joined with a comma, so two headers and one value with a comma
    // can look alike. Both are refused, as it would be unclear which part is the token.
    QTest::newRow("two headers") << QList<QByteArray>{"one", "two"} << false;
    QTest::newRow("comma") << QList<QByteArray>{"one,two"} << false;
    QTest::newRow("space inside") << QList<QByteArray>{"one two"} << false;
    QTest::newRow("tab inside") << QList<QByteArray>{"one\ttwo"} << false;
    // A hex escape runs on for as long as hex digits follow. The "t" after "\x01" ends it; a
    // letter from a to f there would become part of the escape and change the byte.
    QTest::newRow("control byte") << QList<QByteArray>{"one\x01two"} << false;
    QTest::newRow("delete") << QList<QByteArray>{"one\x7ftwo"} << false;
    QTest::newRow("not ASCII") << QList<QByteArray>{"t\xc3\xb6ken"} << false;
    QTest::newRow("invalid UTF-8") << QList<QByteArray>{"t\xff\xfeken"} << false;
}

// Only one value of printable ASCII without spaces or commas, at most 4 KiB,
// becomes the token; anything else keeps the current one, and the value is
// never logged.
void TestAPIClient::rotationOnlyOfOneWellFormedValue()
{
    QFETCH(QList<QByteArray>, values);
    QFETCH(bool, accepted);
    FakeService service;
    Reply reply = Reply::json(QByteArray("{}"));
    // Each call adds another header line and does not replace the one before, which is how the row
    // with two values gets two headers.
    for (const QByteArray &value : values)
        reply.header("set-auth-token", value);
    service.on("GET", "/p", reply);
    auto store = std::make_shared<MemoryTokenStore>(QStringLiteral("old"));
    APIClient api(service.origin(), store);
    api.setToken(store->stored); // signed in
    // Earlier rows leave their messages behind, so the list is emptied before the handler goes in.
    capturedLog.clear();
    const QtMessageHandler previous = qInstallMessageHandler(captureAll);
    auto outcome = finish(api.send("GET", "/p"));
    // The handler is global to the process. It is put back before the checks, because a failing
    // QVERIFY returns from the function at once and would leave it installed for later tests.
    qInstallMessageHandler(previous);
    // A refused token value does not fail the request: the reply itself is still good.
    QVERIFY(outcome.value);
    const QString expected = accepted ? QString::fromLatin1(values.first()) : QStringLiteral("old");
    QCOMPARE(api.token(), std::optional<QString>(expected));
    QCOMPARE(store->stored, std::optional<QString>(expected));
    QCOMPARE(store->saves, accepted ? 1 : 0);
    // Looks for each value anywhere in a line, so a new row needs a value that does not occur in
    // ordinary messages.
    for (const QString &line : std::as_const(capturedLog))
        for (const QByteArray &value : values)
            QVERIFY(!line.contains(QString::fromLatin1(value)));
}

namespace {
// The smallest type that sendDecoded() can produce: it needs a static decode() taking a
// QJsonValue. A body without "id" makes the reader throw DecodeError.
struct Record {
    QString id;
    static Record decode(const QJsonValue &v) { return {json::Reader(v, "Record").string("id")}; }
};
} // namespace

// The token is taken as soon as a successful reply is in, before its body is decoded. Were it the
// other way round, a body that the client cannot read would lose the new token, and the next
// request would carry the old one.
void TestAPIClient::rotationBeforeDecodeFailure()
{
    FakeService service;
    service.on("GET", "/p", Reply::json(QByteArray(R"({"nope":1})")).header("set-auth-token", "fresh"));
    auto store = std::make_shared<MemoryTokenStore>();
    APIClient api(service.origin(), store);
    bool threw = false;
    // The lambda captures nothing and takes pointers as parameters on purpose. Parameters are
    // copied into the coroutine's frame, but captures live in the lambda object, which is gone at
    // the end of this statement while the coroutine still waits for the reply.
    [](APIClient *api, bool *threw) -> QCoro::Task<> {
        try {
            co_await api->sendDecoded<Record>("GET", "/p");
        } catch (const DecodeError &) {
            *threw = true;
        }
    }(&api, &threw);
    // Runs the event loop until the coroutine has resumed and caught the error; "threw" and "api"
    // must stay alive until then.
    QTRY_VERIFY(threw);
    // The client had no token before, so a reply can also bring the first one. Compare the
    // sign-out test below, where the token was dropped while the request was under way.
    QCOMPARE(api.token(), std::optional<QString>("fresh"));
    QCOMPARE(store->stored, std::optional<QString>("fresh"));
}

// A request that left before a sign-out may answer after it. Its rotation belongs to the session
// that has ended, and taking it would sign the user in again.
void TestAPIClient::rotationDroppedAfterLocalSignOut()
{
    FakeService service;
    service.on("GET", "/api/v1/auth/me",
               Reply::json(QByteArray(R"({"id":"u"})")).header("set-auth-token", "late").hold());
    auto store = std::make_shared<MemoryTokenStore>(QStringLiteral("old"));
    APIClient api(service.origin(), store);
    api.setToken(store->stored);
    QSignalSpy hasToken(&api, &APIClient::hasTokenChanged);
    auto outcome = talvo::test::start(api.send("GET", "/api/v1/auth/me"));
    // Waits until the request has reached the service, so that it was surely sent with "old".
    // Signing out sooner would test a request that never had a token.
    QTRY_COMPARE(service.heldCount(), 1);
    api.forgetToken();
    QCOMPARE(hasToken.count(), 1);
    service.release();
    QTRY_VERIFY(outcome->done);
    // Only the rotation is dropped; the call still returns its body.
    QVERIFY(outcome->value);
    QVERIFY(!api.token().has_value());
    QVERIFY(!store->stored.has_value());
}

// A reply sent ahead answered the session it went with: once another
// session takes its place (another token set, a sign-out), the first send of
// the same request asks the service again, with the token in hand. A
// rotation by the session's own reply is the same session: the reply sent
// ahead stays good.
void TestAPIClient::sentAheadGoesWithItsToken_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("taken"); // the send takes the reply sent ahead

    QTest::newRow("nothing changes") << "none" << true;
    QTest::newRow("rotated to the same token") << "rotated to a" << true;
    QTest::newRow("rotated to another token") << "rotated to b" << true;
    QTest::newRow("another token set") << "set b" << false;
    QTest::newRow("local sign-out") << "sign-out" << false;
}

// The two scripted replies for "/chat" are used in order, so the body tells where an answer came
// from: n is 1 for the reply sent ahead and 2 for a second request.
void TestAPIClient::sentAheadGoesWithItsToken()
{
    QFETCH(QString, change);
    QFETCH(bool, taken);
    FakeService service;
    service.on("GET", "/chat", Reply::json(QByteArray(R"({"n":1})")));
    service.on("GET", "/chat", Reply::json(QByteArray(R"({"n":2})")));
    service.on("GET", "/rotate/a", Reply::json(QByteArray("{}")).header("set-auth-token", "a"));
    service.on("GET", "/rotate/b", Reply::json(QByteArray("{}")).header("set-auth-token", "b"));
    auto store = std::make_shared<MemoryTokenStore>(QStringLiteral("a"));
    APIClient api(service.origin(), store);
    api.setToken(store->stored);
    api.sendAhead({QStringLiteral("/chat"), {}, {}});
    // The reply must have arrived before the session changes, so that the rows test a reply
    // already waiting, not a request still in flight.
    QTRY_COMPARE(api.sentAheadArrived(), 1);

    // The rotations go through other paths, so these sends cannot use up the reply waiting for
    // "/chat".
    if (change == QLatin1String("rotated to a"))
        QVERIFY(!finish(api.send("GET", "/rotate/a")).error);
    else if (change == QLatin1String("rotated to b"))
        QVERIFY(!finish(api.send("GET", "/rotate/b")).error);
    else if (change == QLatin1String("set b"))
        api.setToken(QStringLiteral("b"));
    else if (change == QLatin1String("sign-out"))
        api.forgetToken();
    // A waiting reply is discarded by the change of session itself, not at the next send: the
    // count is already 0 here for "set b" and "sign-out".
    QCOMPARE(api.sentAheadCount(), taken ? 1 : 0);

    const auto chat = finish(api.send("GET", "/chat"));
    QVERIFY(!chat.error);
    QCOMPARE(*chat.value, taken ? QByteArray(R"({"n":1})") : QByteArray(R"({"n":2})"));
    QCOMPARE(service.count("GET", "/chat"), taken ? 1 : 2);
    const QByteArray bearer = api.token() ? "Bearer " + api.token()->toUtf8() : QByteArray();
    // When the reply was taken, the last "/chat" request is the one sent ahead, still with "Bearer
    // a" even if the token is now "b". Otherwise it is the second request, with the current token,
    // or with no header after a sign-out.
    QCOMPARE(service.last("GET", "/chat").header("authorization"), taken ? QByteArray("Bearer a") : bearer);
}

void TestAPIClient::transportFailures()
{
    FakeService service;
    service.on("GET", "/reset", Reply::resetConnection());
    APIClient api(service.origin(), std::make_shared<MemoryTokenStore>());
    api.setToken(QStringLiteral("t"));
    auto outcome = finish(api.send("GET", "/reset"));
    QVERIFY(outcome.threw<TransportError>());
    QCOMPARE(outcome.errorAs<TransportError>()->description(), TransportError::unreachableText());
    // A failed connection says nothing about the session, so the token stays.
    QCOMPARE(api.token(), std::optional<QString>("t"));

    // Nothing listens on this port.
    QUrl closed = service.origin();
    {
        FakeService other;
        closed = other.origin();
    }
    APIClient offline(closed, std::make_shared<MemoryTokenStore>());
    auto refused = finish(offline.send("GET", "/p"));
    auto error = refused.errorAs<TransportError>();
    QVERIFY(error);
    // Shown in the app's words; the network stack's own text is kept for
    // the log.
    QCOMPARE(error->description(), TransportError::unreachableText());
    QCOMPARE(error->error(), QNetworkReply::ConnectionRefusedError);
    QVERIFY2(error->detail().contains("refused", Qt::CaseInsensitive), qPrintable(error->detail()));
    QCOMPARE(describe(*error), TransportError::unreachableText());
    // The user gets the plain text, while the log line appends the network's detail in brackets to
    // the same text.
    QCOMPARE(describeForLog(*error), TransportError::unreachableText() + " (" + error->detail() + ")");
}

void TestAPIClient::cancellation()
{
    FakeService service;
    service.on("GET", "/slow", Reply::json(QByteArray("{}")).hold());
    APIClient api(service.origin(), std::make_shared<MemoryTokenStore>());
    CancelToken token;
    auto outcome = talvo::test::start(api.send("GET", "/slow", {}, std::nullopt, {}, token));
    // Cancelling before the request has arrived would test the early refusal below and not the
    // abort of a running request.
    QTRY_COMPARE(service.heldCount(), 1);
    token.cancel();
    QTRY_VERIFY(outcome->done);
    QVERIFY(outcome->threw<Cancelled>());

    // A token cancelled before the call sends nothing.
    service.clearLog();
    // A cancelled token stays cancelled, so using it again here stands for a call made too late.
    // The log was cleared first, which makes the count of 0 cover this call alone.
    auto early = finish(api.send("GET", "/slow", {}, std::nullopt, {}, token));
    QVERIFY(early.threw<Cancelled>());
    QCOMPARE(service.requests().size(), 0);
}

void TestAPIClient::clientGoneMidRequest()
{
    // The network manager deletes its replies without finishing them: the
    // waiting call still ends.
    FakeService service;
    service.on("GET", "/slow", Reply::json(QByteArray("{}")).hold());
    // Held by a plain pointer so that the test can delete it at a chosen moment. The outcome is
    // separate from the client and outlives it.
    auto *api = new APIClient(service.origin(), std::make_shared<MemoryTokenStore>());
    auto outcome = talvo::test::start(api->send("GET", "/slow"));
    QTRY_COMPARE(service.heldCount(), 1);
    delete api;
    QTRY_VERIFY(outcome->done);
    // The caller sees Cancelled, not a network error: the end came from this side.
    QVERIFY(outcome->threw<Cancelled>());
}

void TestAPIClient::oversizedBody()
{
    FakeService service;
    // Just over the limit, by 1024 bytes. The size follows the constant, so a new limit needs no
    // change here. The failure is a TransportError although the status is a success.
    service.on("GET", "/big",
               Reply::bytes(QByteArray(APIClient::maxBodyBytes + 1024, 'x'), "application/octet-stream"));
    APIClient api(service.origin(), std::make_shared<MemoryTokenStore>());
    auto outcome = finish(api.send("GET", "/big"));
    QVERIFY(outcome.threw<TransportError>());
}

void TestAPIClient::noCookiesKept()
{
    FakeService service;
    // With "Path=/" the cookie applies to "/next" on the same origin, so a client that kept
    // cookies would send it there.
    service.on("GET", "/set", Reply::json(QByteArray("{}")).header("Set-Cookie", "sid=secret; Path=/"));
    service.on("GET", "/next", Reply::json(QByteArray("{}")));
    APIClient api(service.origin(), std::make_shared<MemoryTokenStore>());
    finish(api.send("GET", "/set"));
    finish(api.send("GET", "/next"));
    QVERIFY(!service.last("GET", "/next").hasHeader("cookie"));
}

void TestAPIClient::redirects_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<bool>("withBody");
    // Where each redirect in turn sends the request: "a" the service itself,
    // "b" another https origin, "c" an http origin.
    QTest::addColumn<QStringList>("hops");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("followed");
    QTest::newRow("GET to another https origin") << QByteArray("GET") << false << QStringList{"b"} << 302 << true;
    QTest::newRow("GET, same origin") << QByteArray("GET") << false << QStringList{"a"} << 302 << true;
    // Five hops is the last number allowed; the next row has six and fails. This chain also passes
    // through "a" again, so returning to the first origin is no obstacle.
    QTest::newRow("GET, five hops") << QByteArray("GET") << false << QStringList{"b", "b", "a", "b", "b"} << 301
                                    << true;
    QTest::newRow("GET, six hops") << QByteArray("GET") << false << QStringList{"b", "b", "b", "b", "b", "b"} << 302
                                   << false;
    QTest::newRow("GET from https to http") << QByteArray("GET") << false << QStringList{"c"} << 302 << false;
    QTest::newRow("GET to another origin, then to http")
        << QByteArray("GET") << false << QStringList{"b", "c"} << 302 << false;
    QTest::newRow("POST with a body to another origin")
        << QByteArray("POST") << true << QStringList{"b"} << 307 << false;
    // A 303 asks for a GET without the body, which would be harmless to repeat elsewhere by its
    // method. The method of the original request decides, so the redirect is still refused.
    QTest::newRow("POST with a body, 303 to another origin")
        << QByteArray("POST") << true << QStringList{"b"} << 303 << false;
    // A 307 keeps method and body, and on the same origin that is allowed.
    QTest::newRow("POST with a body, same origin") << QByteArray("POST") << true << QStringList{"a"} << 307 << true;
    QTest::newRow("DELETE to another origin") << QByteArray("DELETE") << false << QStringList{"b"} << 302 << false;
}

// A reply that redirects to another origin is followed for a GET only, to
// https only, without the bearer token or cookies, and for at most 5 hops.
void TestAPIClient::redirects()
{
    QFETCH(QByteArray, method);
    QFETCH(bool, withBody);
    QFETCH(QStringList, hops);
    QFETCH(int, status);
    QFETCH(bool, followed);
    FakeService a(FakeService::Scheme::Https);
    FakeService b(FakeService::Scheme::Https);
    // Plain http, the target for the rows that try to step down from https.
    FakeService c;
    const QHash<QString, FakeService *> services{{"a", &a}, {"b", &b}, {"c", &c}};

    // "/start" on the service, then "/hop1", "/hop2"... where the hops say;
    // the last answers.
    QByteArray from = "/start";
    FakeService *at = &a;
    for (int k = 0; k < hops.size(); ++k) {
        FakeService *to = services.value(hops.at(k));
        const QByteArray path = "/hop" + QByteArray::number(k + 1);
        // A redirect within one service uses a bare path and one to another service a full URL, so
        // both forms of Location are covered.
        const QByteArray location = to == at ? path : to->origin().toEncoded() + path;
        // Every redirect also tries to set a cookie, which the checks at the end look for in the
        // later requests.
        at->on(method, from,
               Reply::withStatus(status).header("location", location).header("set-cookie", "sid=s; Path=/"));
        at = to;
        from = path;
    }
    at->on(method, from, Reply::json(QByteArray(R"({"at":"end"})")));

    APIClient api(a.origin(), std::make_shared<MemoryTokenStore>(QStringLiteral("tok")));
    api.setToken(QStringLiteral("tok")); // signed in
    const std::optional<QJsonObject> body = withBody ? std::optional(QJsonObject{{"x", 1}}) : std::nullopt;
    auto outcome = finish(api.send(method, "/start", {}, body));
    QCOMPARE(outcome.value.has_value(), followed);
    if (followed)
        QCOMPARE(*outcome.value, QByteArray(R"({"at":"end"})"));
    else
        QVERIFY2(outcome.threw<TransportError>(), qPrintable(outcome.errorText()));

    // Every hop that was followed reached its service; a refused one sent
    // nothing.
    int reached = 0;
    for (FakeService *s : services)
        reached += int(s->requests().size());
    if (followed) {
        QCOMPARE(reached, int(hops.size()) + 1);
    } else {
        // The first request plus at most five hops. In the row with six hops, "/start" to "/hop5"
        // are asked for and "/hop6" is not.
        QVERIFY(reached <= 6);
        // After the loop "at" and "from" name the last stop. For {"b", "c"} that is "/hop2" on c:
        // b may be asked for "/hop1", but c must see nothing.
        const auto &last = at->requests();
        QVERIFY(std::none_of(last.begin(), last.end(), [&](const RecordedRequest &r) { return r.path == from; }));
    }
    // The token and the cookies stay with the service's own origin.
    QCOMPARE(a.requests().first().header("authorization"), QByteArray("Bearer tok"));
    for (const FakeService *other : {&b, &c}) {
        for (const RecordedRequest &r : other->requests()) {
            QVERIFY2(!r.hasHeader("authorization"), r.target.constData());
            QVERIFY2(!r.hasHeader("cookie"), r.target.constData());
        }
    }
    // Cookies are not returned even to the origin that set them.
    for (const RecordedRequest &r : a.requests())
        QVERIFY2(!r.hasHeader("cookie"), r.target.constData());
}

void TestAPIClient::brokenBodyFailsAndRotatesNothing_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("encoding");
    QTest::newRow("gzip, 200") << 200 << QByteArray("gzip");
    QTest::newRow("deflate, 200") << 200 << QByteArray("deflate");
    // (With an error status the network stack keeps that status's error and
    // drops the decoding one: the reply fails as an error reply.)
}

// A body that breaks on its way (here: it does not decompress) is a failed
// request whatever its status, and rotates no token.
void TestAPIClient::brokenBodyFailsAndRotatesNothing()
{
    QFETCH(int, status);
    QFETCH(QByteArray, encoding);
    FakeService service;
    const QByteArray garbage = QByteArray("\x1f\x8b\x08\x00not a compressed body at all ") + QByteArray(4000, 'x');
    // Status and token value would both be accepted on their own, so the broken body is the one
    // thing that can stop the rotation.
    service.on(
        "GET", "/p",
        Reply::withStatus(status, garbage).header("content-encoding", encoding).header("set-auth-token", "fresh"));
    auto store = std::make_shared<MemoryTokenStore>(QStringLiteral("old"));
    APIClient api(service.origin(), store);
    api.setToken(store->stored); // signed in
    auto outcome = finish(api.send("GET", "/p"));
    QVERIFY2(outcome.threw<TransportError>(), qPrintable(outcome.errorText()));
    QCOMPARE(api.token(), std::optional<QString>("old"));
    QCOMPARE(store->saves, 0);
}

void TestAPIClient::slowReaderHoldsOnlyTheReadBuffer_data()
{
    QTest::addColumn<bool>("apiSession"); // else a session that follows redirects itself
    QTest::addColumn<bool>("redirected");
    QTest::newRow("API session") << true << false;
    QTest::newRow("API session, after a redirect") << true << true;
    QTest::newRow("own redirect policy") << false << false;
    QTest::newRow("own redirect policy, after a redirect") << false << true;
}

// A reader that is slower than the network (a main thread busy drawing) finds
// at most the read buffer waiting for it: the sender waits, not our memory.
// The whole body still arrives, and its end is seen.
void TestAPIClient::slowReaderHoldsOnlyTheReadBuffer()
{
    QFETCH(bool, apiSession);
    QFETCH(bool, redirected);
    // 24 MiB, sent as pieces of 64 KiB: 384 of them. It has to be far larger than the read buffer,
    // or the whole body would fit and the limit would never be felt.
    constexpr qint64 total = qint64(24) * 1024 * 1024;
    FakeService service;
    service.on("GET", "/start", Reply::withStatus(302).header("location", "/flood"));
    service.on("GET", "/flood", Reply::stream({}, true));
    const QString path = redirected ? QStringLiteral("/start") : QStringLiteral("/flood");
    APIClient api(service.origin(), std::make_shared<MemoryTokenStore>());
    QNetworkAccessManager network;
    // Qt then follows redirects on its own, except from https to http. This covers
    // Exchange::open() on a session that is not set up by APIClient.
    network.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    const std::unique_ptr<Exchange> reply =
        apiSession ? api.exchange(api.makeRequest("GET", path))
                   : Exchange::open(&network, PreparedRequest{"GET", QNetworkRequest(*api.url(path)), std::nullopt});
    // (A session that follows redirects itself tells the status after one
    // only once the body starts.)
    const auto head = talvo::test::start(reply->head());
    // The stream must be open, after the redirect if there is one, before there is anything to
    // send the flood to.
    QTRY_COMPARE(service.openStreams("/flood"), 1);
    service.flood(QByteArray(qsizetype(64) * 1024, 'x'), "/flood", total);
    QTRY_VERIFY(head->done);
    QVERIFY2(head->value, qPrintable(head->errorText()));

    qint64 received = 0;
    qint64 largest = 0;
    // Reads until the body ends. There is no upper bound on the rounds because the size of each
    // piece depends on how the data arrives.
    for (int k = 0;; ++k) {
        // Four pauses of 50 ms let data pile up. qWait() keeps the event loop running, so the
        // network goes on receiving while nobody reads; the later rounds run at full speed to keep
        // the test short.
        if (k < 4)
            QTest::qWait(50); // the reader is busy elsewhere; the network is not
        const auto piece = finish(reply->next());
        QVERIFY2(piece.value, qPrintable(piece.errorText()));
        // There are two levels of optional: the outer one is empty if the call failed, the inner
        // one if the body has ended.
        if (!*piece.value)
            break;
        received += (*piece.value)->size();
        largest = std::max<qint64>(largest, (*piece.value)->size());
    }
    QCOMPARE(received, total);
    // A piece is what was waiting when the reader came back, so the largest one shows how much was
    // held in memory.
    QVERIFY2(largest <= Exchange::readBufferBytes, QByteArray::number(largest).constData());
}

// Runs the tests with a QCoreApplication: an event loop for the network and timers, but no display
// needed. The moc file is included below because the Q_OBJECT class is declared in a source file
// and not in a header.
QTEST_GUILESS_MAIN(TestAPIClient)
#include "tst_apiclient.moc"
