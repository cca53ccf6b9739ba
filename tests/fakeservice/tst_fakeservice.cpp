/*
 * Runs the fake service against a real QNetworkAccessManager over loopback. Each test makes its
 * own service and client, scripts the routes, sends requests and then checks both the reply and
 * what the service counted or logged. Network work needs the event loop, so results are awaited
 * with the QTRY_ macros before they are compared. The manager is declared after the service and so
 * is destroyed first.
 */
#include "fakeservice.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>

using namespace talvo::test;

// The fake service itself: what every other test leans on.
class TestFakeService : public QObject {
    Q_OBJECT
private slots:
    void queuedRepliesThenLastRepeats();
    void requestLogKeepsRawTarget();
    void streamPushedLineByLine();
    void streamReset();
    void floodTakesThePaceOfTheReader();
    void heldAndDelayed();
    void chosenPortAndTakenPort();
    // Qt Test pairs this with the test below by the _data suffix and runs that test once per row.
    void prefixHandlersLongestWins_data();
    void prefixHandlersLongestWins();
    void recordingOff();
};

// The manager is the parent of the reply, so a reply a test does not delete goes with `nam`.
static QNetworkReply *get(QNetworkAccessManager &nam, const QUrl &url)
{
    return nam.get(QNetworkRequest(url));
}

void TestFakeService::queuedRepliesThenLastRepeats()
{
    FakeService service;
    service.on("GET", "/p", Reply::json(QByteArray(R"({"n":1})")));
    service.on("GET", "/p", Reply::withStatus(500, "no"));
    QNetworkAccessManager nam;
    QList<int> statuses;
    // One request more than there are queued replies, so the third shows the last reply repeating.
    // Each finishes before the next is sent, which keeps the statuses in queue order.
    for (int i = 0; i < 3; ++i) {
        auto *reply = get(nam, service.origin().resolved(QUrl("/p")));
        QTRY_VERIFY(reply->isFinished());
        statuses << reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        reply->deleteLater();
    }
    QCOMPARE(statuses, (QList<int>{200, 500, 500}));
    auto *missing = get(nam, service.origin().resolved(QUrl("/none")));
    QTRY_VERIFY(missing->isFinished());
    QCOMPARE(missing->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 404);
}

void TestFakeService::requestLogKeepsRawTarget()
{
    FakeService service;
    QNetworkAccessManager nam;
    // fromEncoded keeps the escapes as written. A decoded %2F would turn into a path separator,
    // and a decoded %2B could no longer be told from a literal plus.
    QNetworkRequest request(
        QUrl::fromEncoded("http://127.0.0.1:" + QByteArray::number(service.port()) + "/a%2Fb?q=a%2Bb&x"));
    request.setRawHeader("X-Test", "1");
    auto *reply = nam.post(request, QByteArray(R"({"k":"v"})"));
    QTRY_VERIFY(reply->isFinished());
    // The route has no script, so the answer is an error, yet the request is logged all the same.
    // first() needs a non-empty log, which the finished reply ensures.
    const auto r = service.requests().first();
    QCOMPARE(r.method, QByteArray("POST"));
    QCOMPARE(r.path, QByteArray("/a%2Fb"));
    QCOMPARE(r.query, QByteArray("q=a%2Bb&x"));
    // Only this accessor decodes: the raw a%2Bb compared above comes out as a+b.
    QCOMPARE(r.queryValue("q"), QStringLiteral("a+b"));
    QCOMPARE(r.header("X-TEST"), QByteArray("1"));
    QCOMPARE(r.json().toObject().value("k").toString(), QStringLiteral("v"));
}

void TestFakeService::streamPushedLineByLine()
{
    FakeService service;
    // stream() keeps the connection open by default, so the reply does not finish after this first
    // line.
    service.on("GET", "/s", Reply::stream({R"({"type":"ready"})"}));
    QNetworkAccessManager nam;
    auto *reply = get(nam, service.origin().resolved(QUrl("/s")));
    QByteArray received;
    connect(reply, &QNetworkReply::readyRead, this, [&] { received += reply->readAll(); });
    QTRY_COMPARE(received, QByteArray("{\"type\":\"ready\"}\n"));
    QCOMPARE(service.openStreams("/s"), 1);
    // One JSON line is split over two chunks to show that chunks need not match lines and that
    // pushRaw adds no line break. In chunked transfer an empty chunk ends the body, so the empty
    // push between them must send nothing.
    service.pushRaw("{\"a\":");
    service.pushRaw(""); // not the end of the stream
    service.pushRaw("1}\r\n");
    QTRY_COMPARE(received, QByteArray("{\"type\":\"ready\"}\n{\"a\":1}\r\n"));
    service.pushLine("last");
    service.endStream();
    QTRY_VERIFY(reply->isFinished());
    // Picks up whatever the readyRead handler has not taken by the time the reply finishes.
    received += reply->readAll();
    QVERIFY(received.endsWith("last\n"));
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QCOMPARE(service.openStreams(), 0);
}

void TestFakeService::streamReset()
{
    FakeService service;
    service.on("GET", "/s", Reply::stream());
    QNetworkAccessManager nam;
    auto *reply = get(nam, service.origin().resolved(QUrl("/s")));
    QTRY_COMPARE(service.openStreams(), 1);
    // Reset once the head has arrived: a connection cut before any reply is
    // one the client may silently send again.
    QTRY_VERIFY(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid());
    service.resetStream();
    QTRY_VERIFY(reply->isFinished());
    // Without the terminating chunk the client must see a failure, unlike the clean endStream()
    // above. Which error it is does not matter here.
    QVERIFY(reply->error() != QNetworkReply::NoError);
}

// A flood sends as fast as the reader takes it, and no faster: a reader that
// stops holds the service at what the connection buffers.
void TestFakeService::floodTakesThePaceOfTheReader()
{
    FakeService service;
    service.on("GET", "/s", Reply::stream());
    QNetworkAccessManager nam;
    auto *reply = get(nam, service.origin().resolved(QUrl("/s")));
    // Without this limit the client would buffer the whole flood by itself, and the service would
    // never be held back.
    reply->setReadBufferSize(qint64(64) * 1024);
    QTRY_COMPARE(service.openStreams(), 1);
    // 10 * 6554 = 65540 bytes. The total is no multiple of that, so the flood has to shorten its
    // last piece to 5 bytes.
    const QByteArray piece = QByteArray("0123456789").repeated(6554);
    const qint64 total = 512 * piece.size() + 5; // 32 MiB, and a last piece cut short
    service.flood(piece, "/s", total);
    QTRY_VERIFY(service.flooded() > 0);
    QTest::qWait(100); // the reader reads nothing meanwhile
    // Half the total, about 16 MiB, leaves ample room for what the sockets and the service buffer
    // while still proving that the flood stalled.
    QVERIFY2(service.flooded() < total / 2, QByteArray::number(service.flooded()).constData());

    QByteArray last;
    qint64 received = 0;
    connect(reply, &QNetworkReply::readyRead, this, [&] {
        const QByteArray piece = reply->readAll();
        received += piece.size();
        // Keeps the last ten bytes even when they arrive spread over several reads.
        last = (last + piece).right(10);
    });
    // What arrived before the handler was connected is counted here, and before readAll() empties
    // it. Reading also makes room in the full buffer, which lets the flood go on.
    received += reply->bytesAvailable();
    last = reply->readAll().right(10);
    // The default wait of five seconds may be too short for 32 MiB through a 64 KiB buffer.
    QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 20000);
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QCOMPARE(received, total);
    // The last whole piece ends in 56789 and the shortened one adds 01234.
    QCOMPARE(last, QByteArray("5678901234"));
    QCOMPARE(service.flooded(), total);
    QCOMPARE(service.openStreams(), 0);
}

void TestFakeService::heldAndDelayed()
{
    FakeService service;
    service.on("GET", "/h", Reply::json(QByteArray("{}")).hold());
    service.on("GET", "/d", Reply::json(QByteArray("{}")).delay(50));
    QNetworkAccessManager nam;
    auto *held = get(nam, service.origin().resolved(QUrl("/h")));
    auto *delayed = get(nam, service.origin().resolved(QUrl("/d")));
    // /h was requested first, so /d finishing while /h is still open shows that a held reply does
    // not block others.
    QTRY_VERIFY(delayed->isFinished());
    QVERIFY(!held->isFinished());
    QCOMPARE(service.heldCount(), 1);
    service.release("/h");
    QTRY_VERIFY(held->isFinished());
    QCOMPARE(held->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
}

void TestFakeService::chosenPortAndTakenPort()
{
    // The cast picks the port constructor; a bare 0 would also convert to a null parent pointer
    // and be ambiguous.
    FakeService first(quint16(0));
    QVERIFY(first.isListening());
    QVERIFY(first.port() != 0);
    // A second service cannot take the same port: it says so, it does not abort.
    FakeService second(first.port());
    QVERIFY(!second.isListening());
    QVERIFY(!second.errorString().isEmpty());
}

void TestFakeService::prefixHandlersLongestWins_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("answeredBy");
    // This path also starts with "/t/", so the row shows that a route of its own beats a prefix.
    QTest::newRow("exact route first") << "/t/list" << 200 << "exact";
    QTest::newRow("short prefix") << "/t/abc" << 200 << "short";
    QTest::newRow("longest prefix") << "/t/x/y" << 200 << "long";
    // "/u/" has a handler for POST only, so the GET gets 404: the method is part of the match.
    QTest::newRow("no match") << "/u/abc" << 404 << "";
}

void TestFakeService::prefixHandlersLongestWins()
{
    QFETCH(QString, path);
    QFETCH(int, status);
    QFETCH(QString, answeredBy);
    FakeService service;
    service.on("GET", "/t/list", Reply::json(QJsonObject{{"by", "exact"}}));
    service.handlePrefix("GET", "/t/", [](const RecordedRequest &) {
        return Reply::json(QJsonObject{{"by", "short"}});
    });
    // "/t/x/y" matches both GET prefixes, and the longer one must answer.
    service.handlePrefix("GET", "/t/x/", [](const RecordedRequest &) {
        return Reply::json(QJsonObject{{"by", "long"}});
    });
    service.handlePrefix("POST", "/u/", [](const RecordedRequest &) {
        return Reply::json(QJsonObject{{"by", "post"}});
    });
    QNetworkAccessManager nam;
    auto *reply = get(nam, service.origin().resolved(QUrl(path)));
    QTRY_VERIFY(reply->isFinished());
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), status);
    // The 404 row names no handler, so its body is not examined.
    if (!answeredBy.isEmpty())
        QCOMPARE(QJsonDocument::fromJson(reply->readAll()).object().value("by").toString(), answeredBy);
    reply->deleteLater();
}

void TestFakeService::recordingOff()
{
    FakeService service;
    service.setRecording(false);
    service.on("GET", "/p", Reply::json(QByteArray("{}")));
    QNetworkAccessManager nam;
    auto *reply = get(nam, service.origin().resolved(QUrl("/p")));
    QTRY_VERIFY(reply->isFinished());
    // The scripted answer still arrives, so turning recording off affects the log and not the
    // replies.
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    QVERIFY(service.requests().isEmpty());
}

// No window system is needed, only the core event loop. The include below brings in the
// meta-object code for the Q_OBJECT class defined in this source.
QTEST_GUILESS_MAIN(TestFakeService)
#include "tst_fakeservice.moc"
