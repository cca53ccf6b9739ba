/*
 * Drives ChatModel against a scripted FakeService and checks three things: the model's state, the
 * requests the service recorded and the critical log lines. A Fixture ties the service, a fake
 * sleeper and the model together; its open() is the usual first step, because it leaves a loaded
 * model with one open stream for the test to push lines into. Back-off waits and the idle time-out
 * run on the fake sleeper, so they pass when a test advances it, while QTRY checks and short quiet
 * waits spend real time in the event loop. The model's coroutines are started without being
 * awaited and report their end through a shared Run. The captured log is global, and building a
 * Fixture empties it.
 */
#include "chatmodel.h"
#include "json.h"
#include "serviceclient.h"
#include "sleeper.h"
#include "talvo_build.h"
#include "waiting.h"

#include <QAbstractItemModelTester>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace talvo;
using namespace std::chrono_literals;
using talvo::test::FakeService;
using talvo::test::RecordedRequest;
using talvo::test::Reply;
using talvo::test::ServiceClient;
using talvo::test::waitWhileNothingMoreShouldHappen;

namespace {

// Snapshots and pages of older messages are both GET requests on this path. They differ in the
// query and in the snapshot header.
const QByteArray chatPath = "/api/v1/chat";
const QByteArray streamPath = "/api/v1/chat/stream";
const QByteArray messagesPath = "/api/v1/chat/messages";
const QByteArray stopPath = "/api/v1/chat/stop";
const QByteArray inputsPath = "/api/v1/chat/inputs";
// The app's own sentence for a reply that does not decode. Tests compare it with the whole error
// text, so it must match the app's wording exactly.
const QString unreadableReply = QStringLiteral("The data couldn't be read because it isn't in the correct format.");

// Critical lines of the chat's logging category, captured.
QStringList chatLog;
// Filled by initTestCase with the handler that was active before. captureLog calls it without a
// null check, so it must be set before captureLog can run.
QtMessageHandler previousHandler = nullptr;
// Messages of the chat category stop here: critical ones are kept in chatLog and lower levels are
// dropped. Tests that expect an empty chatLog therefore rule out critical lines, not warnings.
void captureLog(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // The macro and ".chat" are joined as string literals at compile time. The match is exact, so
    // a longer category name that merely begins this way goes on to the previous handler.
    if (context.category && QByteArray(context.category) == TALVO_LOG_SUBSYSTEM ".chat") {
        if (type == QtCriticalMsg)
            chatLog.append(message);
        return;
    }
    previousHandler(type, context, message);
}

// A complete message, with an empty attachments array. Tests that need a message that fails to
// decode build the object by hand instead.
QJsonObject message(const QString &id, const QString &role, const QString &content)
{
    return {{"id", id}, {"role", role}, {"content", content}, {"attachments", QJsonArray()}};
}

// The result has no newline. Callers of pushLine pass it as it is, while callers of pushRaw add
// the line ending themselves, which lets them choose how lines are split or ended.
QByteArray line(const QJsonObject &o)
{
    return json::compact(o);
}

// An empty cursor leaves the key out altogether. Such a line moves the transcript on without
// touching the cursor the model would resume from.
QByteArray messageLine(const QJsonObject &m, const QString &cursor = {})
{
    QJsonObject o{{"type", "message"}, {"message", m}};
    if (!cursor.isEmpty())
        o.insert("cursor", cursor);
    return line(o);
}

// The offset is the number of characters the draft holds before this text. After "ab" at 0 comes
// "cd" at 2, and after "partial" the next piece has offset 7.
QByteArray deltaLine(const QString &id, qint64 offset, const QString &text, const QString &cursor = {})
{
    QJsonObject o{{"type", "message.delta"}, {"id", id}, {"offset", offset}, {"text", text}};
    if (!cursor.isEmpty())
        o.insert("cursor", cursor);
    return line(o);
}

// For lines that need nothing beyond their type, such as ready, reconnect and moved, and for types
// the model does not know.
QByteArray typed(const char *type, const QString &cursor = {})
{
    QJsonObject o{{"type", type}};
    if (!cursor.isEmpty())
        o.insert("cursor", cursor);
    return line(o);
}

// The defaults describe an empty chat in session s1 with cursor c1, so a test sets just what it is
// about. Resetting an optional stands for a chat without a session, a cursor or older pages.
struct Snapshot {
    std::optional<QString> sessionId = QStringLiteral("s1");
    QJsonArray messages;
    std::optional<qint64> olderThan;
    std::optional<QString> cursor = QStringLiteral("c1");
    // Objects shaped like stream lines (a turn, a delta, an input) that bring a client that opens
    // the chat up to what is going on right now.
    QJsonArray live;

    QJsonObject json() const
    {
        QJsonObject o{{"messages", messages}};
        json::putOptional(o, "sessionId", sessionId);
        json::putOptional(o, "olderThan", olderThan);
        json::putOptional(o, "cursor", cursor);
        // Left out when there is nothing live, so the plain snapshots also check that the model
        // does without the key.
        if (!live.isEmpty())
            o.insert("live", live);
        return o;
    }
    // Built objects go to Reply::json as a QJsonValue. Tests that need exact bytes, such as a
    // reply with a field left out, pass a QByteArray instead.
    Reply reply() const { return Reply::json(QJsonValue(json())); }
};

// A question with two options. The labels matter to the answer tests: picking "o2" must record
// "Second". The turn id is t1 whichever turn is running.
QJsonObject inputJson(const QString &requestId)
{
    QJsonObject request{{"requestId", requestId},
                        {"kind", "choice"},
                        {"prompt", "Which?"},
                        {"options", QJsonArray{QJsonObject{{"id", "o1"}, {"label", "First"}},
                                               QJsonObject{{"id", "o2"}, {"label", "Second"}}}}};
    return {{"turnId", "t1"}, {"request", request}};
}

// Runs a task to its end (or gives up after a while).
template<typename T>
struct Run {
    bool done = false;
    // Empty until the task has returned, so comparing it with optional(false) tells a task that
    // returned false from one that has not finished.
    std::optional<T> value;
};
// Needed because std::optional<void> is not a valid type. A task without a result has just the
// done flag.
template<>
struct Run<void> {
    bool done = false;
};

// Starts the task and returns at once. The task and the Run are parameters of the lambda and not
// captures: a coroutine keeps copies of its parameters in its own frame, but captures live in the
// lambda object, which here is a temporary gone at the end of the statement. A captured Run would
// dangle at the first suspension.
std::shared_ptr<Run<void>> start(QCoro::Task<> task)
{
    auto run = std::make_shared<Run<void>>();
    [](QCoro::Task<> t, std::shared_ptr<Run<void>> r) -> QCoro::Task<> {
        co_await std::move(t);
        r->done = true;
    }(std::move(task), run);
    // Callers may drop this pointer, and several do. The coroutine holds its own share, so writing
    // done later is still valid.
    return run;
}

std::shared_ptr<Run<bool>> start(QCoro::Task<bool> task)
{
    auto run = std::make_shared<Run<bool>>();
    [](QCoro::Task<bool> t, std::shared_ptr<Run<bool>> r) -> QCoro::Task<> {
        // The value is stored before done is set, so a test that has waited for done can read it.
        r->value = co_await std::move(t);
        r->done = true;
    }(std::move(task), run);
    return run;
}

// The service, API client, token store and sleeper come from the base class. They are built before
// the model and destroyed after it, so the model's pointer to the client stays valid for its whole
// life.
struct Fixture : ServiceClient {
    // Held by pointer so that a test can destroy the model while requests or a stream are still
    // under way.
    std::unique_ptr<ChatModel> model = std::make_unique<ChatModel>(&api);
    // Watches the signals of the transcript through each test and reports a breach of the item
    // model rules, such as wrong row numbers in an insertion, as a test failure.
    QAbstractItemModelTester tester{model->transcript(), QAbstractItemModelTester::FailureReportingMode::QtTest};

    Fixture() : ServiceClient(QStringLiteral("tok1"))
    {
        // Must come before anything starts a stream. Waits asked of another sleeper would not show
        // in backoffs() and could not be skipped with advance().
        model->setSleeper(&sleeper);
        chatLog.clear();
        // The default stream sends no line and stays open. The same reply serves reconnections
        // too, until a test scripts another one.
        service.on("GET", streamPath, Reply::stream({}, true));
    }

    // Counts the stream requests made so far, closed ones included. service.openStreams() tells
    // how many are open at the moment.
    int streams() const { return service.count("GET", streamPath); }
    // Pages of older messages are counted as well, since they use the same path. One open and two
    // pages give 3.
    int opens() const { return service.count("GET", chatPath); }
    // Backoff waits asked for, without the idle time-outs.
    QList<qint64> backoffs() const
    {
        QList<qint64> out;
        // The sleeper records both kinds of wait, and they are told apart by length alone. That
        // works because the longest back-off in these tests is 30 s and the idle time-out is 300
        // s. Durations are in milliseconds, so 2000 is reported as 2. The list covers the whole
        // test and is never reset.
        for (auto d : sleeper.requested())
            if (d != model->idleTimeout())
                out.append(d.count() / 1000);
        return out;
    }
    // Opens the chat with `snapshot` and waits until its stream is open.
    bool open(const Snapshot &snapshot = {})
    {
        // Replaces whatever was scripted for this path, so a test that needs other snapshot
        // replies must script them after this call.
        service.set("GET", chatPath, snapshot.reply());
        auto run = start(model->open());
        // Waiting for done alone is not enough: the service may not have seen the stream request
        // yet, and a line pushed then would have no connection to go to. Asking for exactly one
        // open stream also proves that an earlier one was closed.
        if (!QTest::qWaitFor([&] { return run->done && service.openStreams(streamPath) == 1; }, 5000))
            return false;
        return true;
    }
    bool waitForStreams(int n)
    {
        // The number is a total since the start of the test, not the number of new connections.
        // One connection too many makes the wait run out after 5 s, and the warning then tells
        // which of the two counts was wrong.
        if (QTest::qWaitFor([&] { return streams() == n && service.openStreams(streamPath) == 1; }, 5000))
            return true;
        qWarning("streams %d, open %d", streams(), service.openStreams(streamPath));
        return false;
    }
    // The ids in the order the model holds them, so comparing lists checks order and duplicates as
    // well as presence.
    QStringList messageIds() const
    {
        QStringList ids;
        for (const auto &m : model->messages())
            ids.append(m.id);
        return ids;
    }
};

} // namespace

// QtTest runs initTestCase first and then the slots in the order declared here. A slot whose name
// ends in _data supplies the rows for the slot named without that ending, which runs once per row.
class TestChatModel : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void openSendsSnapshotRequestThenStream();
    void openFailureShowsErrorAndStartsNoStream();
    void overlappingOpensApplyOnlyTheLast();
    void closeStreamWhileOpening();
    void snapshotLiveLinesAndReconciliation();
    void cursorBookkeeping();
    void reconnectLine();
    void emptyStreamWaitsBeforeReconnecting();
    void movedReopensOnce();
    void movedReopenFailureRetriesWithBackoff();
    void backoffSequenceAndReset();
    void streamFailures_data();
    void streamFailures();
    void serviceTextIsLoggedSafely();
    void idleTimeoutAndResetSurvived();
    void closeStreamDuringBackoff();
    void closeStreamMidStream();
    void startStreamTwice();
    void modelDestroyedMidStream();
    void modelDestroyedWhileRequestsWait();
    void lineFraming();
    void turnEdgesInOneChunk();
    void oversizedLineFailsTheConnection_data();
    void oversizedLineFailsTheConnection();
    void sendCases_data();
    void sendCases();
    void sendEchoBeforeReply();
    void sendTimesOut_data();
    void sendTimesOut();
    void oneStreamConnectionAtATime();
    void sendFailsThenRetried();
    void sendFailsOnTheWire();
    void sendTrimsAndSkipsBlank();
    void discardWhileSending();
    void answers_data();
    void answers();
    void answerWithoutSession();
    void stop();
    void loadOlder();
    void loadOlderFailure();
    void olderPageGoesAboveQuestions();
    void tokenRotatesOnSnapshotNotStream();
};

void TestChatModel::initTestCase()
{
    previousHandler = qInstallMessageHandler(captureLog);
}

// The order of the two requests is the point: the stream resumes from the cursor in the snapshot,
// so c1 in the reply must turn up as cursor=c1 in the stream request.
void TestChatModel::openSendsSnapshotRequestThenStream()
{
    Fixture f;
    Snapshot s;
    s.messages = {message("m1", "user", "hi"), message("m2", "assistant", "hello")};
    s.olderThan = 77;
    QSignalSpy loaded(f.model.get(), &ChatModel::hasLoadedChanged);
    QVERIFY(f.open(s));
    QVERIFY(f.model->hasLoaded());
    // The flag changes once for the whole open, so a view bound to it does not flicker.
    QCOMPARE(loaded.count(), 1);
    QVERIFY(!f.model->loadError());
    QCOMPARE(f.model->sessionId(), std::optional<QString>("s1"));
    QCOMPARE(f.messageIds(), (QStringList{"m1", "m2"}));
    QCOMPARE(f.model->olderThan(), std::optional<qint64>(77));
    QCOMPARE(f.model->transcript()->rowCount(), 2);

    const RecordedRequest open = f.service.last("GET", chatPath);
    QCOMPARE(open.query, QByteArray("limit=40"));
    // This header marks the request as one for a snapshot. loadOlder checks that a page request
    // goes without it.
    QCOMPARE(open.header("x-talvo-chat-snapshot"), QByteArray("1"));
    QCOMPARE(open.header("accept"), QByteArray("application/json"));
    QCOMPARE(open.header("authorization"), QByteArray("Bearer tok1"));

    QCOMPARE(f.streams(), 1);
    const RecordedRequest stream = f.service.last("GET", streamPath);
    QCOMPARE(stream.query, QByteArray("cursor=c1"));
    QCOMPARE(stream.header("accept"), QByteArray("application/x-ndjson"));
    QCOMPARE(stream.header("authorization"), QByteArray("Bearer tok1"));
    QVERIFY(!stream.hasHeader("origin"));
    QVERIFY(chatLog.isEmpty());

    // Without a cursor the stream has no query at all.
    Snapshot bare;
    bare.cursor.reset();
    bare.sessionId.reset();
    f.service.set("GET", chatPath, bare.reply());
    // Opening again replaces the running stream. waitForStreams(2) passes when the second is up
    // and the first is closed.
    start(f.model->open());
    QVERIFY(f.waitForStreams(2));
    QVERIFY(!f.service.last("GET", streamPath).hasQuery);
    QVERIFY(!f.model->sessionId());
    QVERIFY(!f.model->cursor());
}

// A failed open must leave a message for the screen and a line in the log, and must not start a
// stream, for which there would be no cursor.
void TestChatModel::openFailureShowsErrorAndStartsNoStream()
{
    Fixture f;
    f.service.on("GET", chatPath, Reply::error(500, "The chat is resting."));
    auto run = start(f.model->open());
    QTRY_VERIFY(run->done);
    // Loaded means that an attempt has finished, not that it worked. loadError tells the two
    // apart.
    QVERIFY(f.model->hasLoaded());
    QCOMPARE(f.model->loadError(), std::optional<QString>("The chat is resting."));
    QCOMPARE(f.model->loadErrorText(), "The chat is resting.");
    QCOMPARE(chatLog, (QStringList{"Opening the chat failed: The chat is resting."}));
    // That something does not happen cannot be polled for, so the test gives the model time to do
    // it and then looks.
    waitWhileNothingMoreShouldHappen(50);
    QCOMPARE(f.streams(), 0);
    QVERIFY(!f.model->isStreaming());

    // A good open clears the error; a bad reply body fails like an error.
    QVERIFY(f.open());
    QVERIFY(!f.model->loadError());
    // This message has an id but no role, content or attachments, so the reply is valid JSON that
    // does not decode.
    f.service.set("GET", chatPath, Reply::json(QByteArray(R"({"messages":[{"id":"m"}]})")));
    run = start(f.model->open());
    QTRY_VERIFY(run->done);
    // The screen shows the app's sentence; what was wrong goes to the log.
    QCOMPARE(f.model->loadError(), std::optional<QString>(unreadableReply));
    QCOMPARE(chatLog.size(), 2);
    QVERIFY(chatLog.last().startsWith("Opening the chat failed: "));
    QVERIFY2(chatLog.last().contains("(WireMessage."), qPrintable(chatLog.last()));
}

// The reply to the first open arrives after the second open has finished. It must be dropped
// whole: the messages, the cursor and the single stream all belong to the second.
void TestChatModel::overlappingOpensApplyOnlyTheLast()
{
    Fixture f;
    Snapshot first;
    first.messages = {message("old", "assistant", "first")};
    first.cursor = "cA";
    Snapshot second;
    second.messages = {message("new", "assistant", "second")};
    second.cursor = "cB";
    f.service.on("GET", chatPath, first.reply().hold());
    f.service.on("GET", chatPath, second.reply());
    auto a = start(f.model->open());
    // Replies are handed out in the order requests arrive. Without this wait the second open could
    // be given the reply meant for the first.
    QTRY_COMPARE(f.service.heldCount(), 1);
    auto b = start(f.model->open());
    QTRY_VERIFY(b->done);
    f.service.release();
    QTRY_VERIFY(a->done);
    waitWhileNothingMoreShouldHappen(50);
    QCOMPARE(f.messageIds(), (QStringList{"new"}));
    QCOMPARE(f.streams(), 1);
    QCOMPARE(f.service.last("GET", streamPath).queryValue("cursor"), "cB");
}

// Closing the stream also calls off an open that is still waiting for its snapshot. The late reply
// changes nothing, and hasLoaded stays false.
void TestChatModel::closeStreamWhileOpening()
{
    Fixture f;
    Snapshot s;
    s.messages = {message("m", "assistant", "x")};
    f.service.on("GET", chatPath, s.reply().hold());
    auto run = start(f.model->open());
    QTRY_COMPARE(f.service.heldCount(), 1);
    f.model->closeStream();
    f.service.release();
    QTRY_VERIFY(run->done);
    waitWhileNothingMoreShouldHappen(50);
    QVERIFY(f.model->messages().isEmpty());
    QVERIFY(!f.model->hasLoaded());
    QCOMPARE(f.streams(), 0);
}

void TestChatModel::snapshotLiveLinesAndReconciliation()
{
    Fixture f;
    // Two entries on their way: one the snapshot acknowledges, one that
    // failed and matches nothing.
    f.service.on("POST", messagesPath, Reply::json(QByteArray(R"({"sessionId":"s1","deliveryId":"d1"})")));
    f.service.on("POST", messagesPath, Reply::error(500, "Not now"));
    // The reply names the same session. With a different session and no cursor the send would open
    // the chat again, which this test does on its own terms further down.
    f.model->setSessionId("s1");
    auto sent = start(f.model->send("hello"));
    QTRY_VERIFY(sent->done);
    // value(0) gives a default entry when the list is empty, where first() would assert. That
    // matters in a check that is polled.
    QTRY_COMPARE(f.model->pending().value(0).deliveryId, std::optional<QString>("d1"));
    auto failed = start(f.model->send("lost"));
    QTRY_VERIFY(failed->done);
    QCOMPARE(f.model->pending().size(), 2);

    Snapshot s;
    // The text differs from "hello" on purpose, so the delivery id d1 is the one thing that can
    // link this message to the pending entry.
    QJsonObject echoed = message("u1", "user", "different text");
    echoed.insert("deliveryIds", QJsonArray{"d1"});
    s.messages = {echoed};
    // The three live lines must act as if the stream had brought them: a running turn t9, a draft
    // "Wor" and an open question.
    s.live = {QJsonObject{{"type", "turn"}, {"turnId", "t9"}, {"status", "started"}},
              QJsonObject{{"type", "message.delta"}, {"id", "a1"}, {"offset", 0}, {"text", "Wor"}},
              QJsonObject{{"type", "input"}, {"input", inputJson("r1")}}};
    QVERIFY(f.open(s));
    QCOMPARE(f.model->runningTurn(), std::optional<QString>("t9"));
    QVERIFY(f.model->isWorking());
    QCOMPARE(f.model->drafts().value(0).text, "Wor");
    QCOMPARE(f.model->inputs().size(), 1);
    // The acknowledged entry is gone because its message is now in the transcript. The failed one
    // stays with its error, so the user can still retry it after the open.
    QCOMPARE(f.model->pending().size(), 1);
    QCOMPARE(f.model->pending().first().text, "lost");
    QVERIFY(f.model->pending().first().failed);
    QCOMPARE(f.model->sendError(), std::optional<QString>("Not now"));
    // The transcript follows changes step by step, while rows() gives the model's own list. After
    // so many changes at once the two must still agree.
    QCOMPARE(f.model->transcript()->rows(), f.model->rows());
}

// The cursor moves on with each line that carries a string cursor, even when the line itself
// cannot be used: c2 from ready, c3 from a message without content, c4 from an unknown type. If
// such lines kept the old cursor, a reconnection would fetch them again.
void TestChatModel::cursorBookkeeping()
{
    Fixture f;
    QVERIFY(f.open());
    QJsonObject noContent{{"id", "x"}, {"role", "assistant"}, {"attachments", QJsonArray()}};
    f.service.pushLine(typed("ready", "c2"));
    f.service.pushLine(line({{"type", "message"}, {"message", noContent}, {"cursor", "c3"}}));
    f.service.pushLine(typed("some.future.type", "c4"));
    f.service.pushLine(deltaLine("a1", 0, "Hi")); // no cursor: keeps c4
    f.service.pushLine(line({{"type", "ready"}, {"cursor", 5}})); // a cursor of another type
    f.service.pushLine("not json at all");
    f.service.pushLine("[1,2]");
    // The draft comes from the fourth line. The three after it leave no trace to wait for, so a
    // short quiet wait gives them time to be read.
    QTRY_COMPARE(f.model->drafts().size(), 1);
    waitWhileNothingMoreShouldHappen(20);
    QCOMPARE(f.model->cursor(), std::optional<QString>("c4"));
    QVERIFY(f.model->messages().isEmpty());

    // A clean end after lines: the next connection starts at once, from c4.
    f.service.endStream(streamPath);
    QVERIFY(f.waitForStreams(2));
    QCOMPARE(f.service.last("GET", streamPath).queryValue("cursor"), "c4");
    // No wait is asked for, because this connection delivered lines before it ended cleanly.
    QVERIFY(f.backoffs().isEmpty());
    QVERIFY(chatLog.isEmpty());
}

// The service asks the client to connect again. The cursor on that line is taken over before the
// connection is left, so the next one starts from c7.
void TestChatModel::reconnectLine()
{
    Fixture f;
    QVERIFY(f.open());
    f.service.pushLine(typed("reconnect", "c7"));
    f.service.pushLine(deltaLine("a1", 0, "after")); // not read: the connection ended
    QVERIFY(f.waitForStreams(2));
    QCOMPARE(f.service.last("GET", streamPath).queryValue("cursor"), "c7");
    waitWhileNothingMoreShouldHappen(20);
    QVERIFY(f.model->drafts().isEmpty());
    QVERIFY(f.backoffs().isEmpty());
}

// A stream that ends cleanly without a single line is followed by a wait of 1 s; otherwise a
// service that closes at once would be asked again without pause. It is not a failure, so nothing
// is logged and the 2 s of the failure back-off do not apply.
void TestChatModel::emptyStreamWaitsBeforeReconnecting()
{
    Fixture f;
    f.service.set("GET", streamPath, Reply::stream({}, false)); // ends at once, no line
    f.service.on("GET", chatPath, Snapshot().reply());
    start(f.model->open());
    QTRY_COMPARE(f.streams(), 1);
    QTRY_COMPARE(f.backoffs(), (QList<qint64>{1}));
    // Real time passes here but the sleeper stands still, so a second request now would mean that
    // the model did not wait.
    waitWhileNothingMoreShouldHappen(30);
    QCOMPARE(f.streams(), 1);
    f.sleeper.advance(1s);
    QTRY_COMPARE(f.streams(), 2);
    QVERIFY(chatLog.isEmpty());
    f.model->closeStream();
}

// A moved line calls for a new snapshot, not just a new connection. The cursor c9 on the line
// itself must not be used: the stream resumes from c20, which belongs to the new session s2.
void TestChatModel::movedReopensOnce()
{
    Fixture f;
    QVERIFY(f.open());
    Snapshot moved;
    moved.sessionId = "s2";
    moved.cursor = "c20";
    moved.messages = {message("n1", "assistant", "new place")};
    f.service.set("GET", chatPath, moved.reply());
    f.service.pushLine(typed("moved", "c9"));
    QTRY_COMPARE(f.opens(), 2);
    QVERIFY(f.waitForStreams(2));
    waitWhileNothingMoreShouldHappen(50);
    QCOMPARE(f.streams(), 2);
    QCOMPARE(f.service.openStreams(streamPath), 1);
    QCOMPARE(f.service.last("GET", streamPath).queryValue("cursor"), "c20");
    QCOMPARE(f.model->sessionId(), std::optional<QString>("s2"));
    QCOMPARE(f.messageIds(), (QStringList{"n1"}));
    QVERIFY(f.model->isStreaming());
}

void TestChatModel::movedReopenFailureRetriesWithBackoff()
{
    Fixture f;
    QVERIFY(f.open());
    // set() replaces the replies for the path and on() adds to them, so the reopen meets two
    // failures and then a snapshot.
    f.service.set("GET", chatPath, Reply::error(503, "Moving house"));
    f.service.on("GET", chatPath, Reply::error(503, "Moving house"));
    f.service.on("GET", chatPath, Snapshot().reply());
    f.service.pushLine(typed("moved"));
    QTRY_COMPARE(f.opens(), 2);
    // The waits double: the second request fails and waits 2 s, the third fails and waits 4 s, and
    // the fourth succeeds.
    QTRY_COMPARE(f.backoffs(), (QList<qint64>{2}));
    QCOMPARE(f.model->loadError(), std::optional<QString>("Moving house"));
    f.sleeper.advance(2s);
    QTRY_COMPARE(f.opens(), 3);
    QTRY_COMPARE(f.backoffs(), (QList<qint64>{2, 4}));
    f.sleeper.advance(4s);
    QTRY_COMPARE(f.opens(), 4);
    QVERIFY(f.waitForStreams(2));
    waitWhileNothingMoreShouldHappen(50);
    QCOMPARE(f.streams(), 2);
    QVERIFY(!f.model->loadError());
    QCOMPARE(chatLog.count("Opening the chat failed: Moving house"), 2);

    // Disconnecting during the reopen's back-off ends it for good.
    f.service.set("GET", chatPath, Reply::error(503, "Again"));
    f.service.pushLine(typed("moved"));
    QTRY_COMPARE(f.opens(), 5);
    QTRY_COMPARE(f.backoffs().size(), 3);
    f.model->closeStream();
    // Longer than the longest back-off of 30 s, so a wait that had survived the close would end
    // here and show up as a sixth request.
    f.sleeper.advance(60s);
    waitWhileNothingMoreShouldHappen(50);
    QCOMPARE(f.opens(), 5);

    // A stream started while the reopen's snapshot is on its way (a send
    // whose reply carries a cursor) takes over: the failed reopen neither
    // waits to retry nor leaves a second connection running.
    QVERIFY(f.open());
    f.service.set("GET", chatPath, Reply::error(503, "Still moving").hold());
    f.service.on("POST", messagesPath, Reply::json(QByteArray(R"({"sessionId":"s1","cursor":"c80"})")));
    // The record of waits covers the whole test, so the check below compares with this count.
    const auto waits = f.backoffs().size();
    f.service.pushLine(typed("moved"));
    QTRY_COMPARE(f.service.heldCount(), 1);
    // The moved line has ended the old stream and the snapshot is held, so the stream this send
    // starts from c80 is the only one.
    auto sending = start(f.model->send("hi"));
    QTRY_VERIFY(sending->done);
    QTRY_COMPARE(f.service.openStreams(streamPath), 1);
    QCOMPARE(f.service.last("GET", streamPath).queryValue("cursor"), "c80");
    f.service.release();
    // The failed reopen still reports its error. What it must not do is ask for another wait or
    // touch the stream that took over.
    QTRY_VERIFY(f.model->loadError().has_value());
    waitWhileNothingMoreShouldHappen(50);
    QCOMPARE(f.backoffs().size(), waits);
    QCOMPARE(f.service.openStreams(streamPath), 1);
    QVERIFY(f.model->isStreaming());
    f.model->closeStream();
    QTRY_COMPARE(f.service.openStreams(streamPath), 0);
}

// Failures in a row wait 2, 4, 8 and 16 s; the next step would be 32 s and is cut to 30, where it
// stays. Even a 401 is retried like this and leaves the token alone.
void TestChatModel::backoffSequenceAndReset()
{
    Fixture f;
    f.service.set("GET", streamPath, Reply::error(401, "Signed out elsewhere"));
    f.service.on("GET", chatPath, Snapshot().reply());
    start(f.model->open());
    QTRY_COMPARE(f.streams(), 1);
    for (int i = 2; i <= 7; ++i) {
        // Waiting for the request to sleep comes first: advancing before the model has asked for
        // its wait would skip nothing.
        QTRY_COMPARE(f.backoffs().size(), i - 1);
        f.sleeper.advanceToNext();
        QTRY_COMPARE(f.streams(), i);
    }
    QTRY_COMPARE(f.backoffs(), (QList<qint64>{2, 4, 8, 16, 30, 30, 30}));
    QCOMPARE(chatLog.count("Chat stream ended: Signed out elsewhere"), 7);
    QVERIFY(!chatLog.join('\n').contains("tok1")); // never a token
    QVERIFY(f.api.hasToken()); // a 401 on the stream signs nobody out

    // A connection that ends normally resets the count.
    f.service.set("GET", streamPath, Reply::stream({typed("ready")}, false));
    // The eighth connection reads a line and ends cleanly, so the ninth follows without a wait.
    // Its 500 is then the first failure of a new series and waits 2 s, not 30.
    f.service.on("GET", streamPath, Reply::error(500, "Down"));
    f.sleeper.advanceToNext();
    QTRY_COMPARE(f.backoffs().size(), 8);
    QCOMPARE(f.backoffs().last(), 2);
    f.model->closeStream();
}

// A JSON error body puts its own message in the log. A body that is not JSON, or is empty, gives
// the app's general sentence, so no raw HTML is logged.
void TestChatModel::streamFailures_data()
{
    QTest::addColumn<int>("kind"); // 0: error reply, 1: connection reset
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("logged"); // empty: any description
    QTest::newRow("error body") << 0 << 500 << QByteArray(R"({"error":{"message":"Broken"}})")
                                << "Chat stream ended: Broken";
    QTest::newRow("not json") << 0 << 502 << QByteArray("<html>bad gateway</html>")
                              << "Chat stream ended: Something went wrong. Try again.";
    QTest::newRow("not found") << 0 << 404 << QByteArray() << "Chat stream ended: Something went wrong. Try again.";
    QTest::newRow("reset before head") << 1 << 0 << QByteArray() << QString();
}

void TestChatModel::streamFailures()
{
    QFETCH(int, kind);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, logged);
    Fixture f;
    // (The network stack itself tries a reset request again a few times.)
    f.service.set("GET", streamPath, kind == 0 ? Reply::withStatus(status, body) : Reply::resetConnection());
    // The snapshot succeeds, so the failure under test is that of the stream alone.
    f.service.on("GET", chatPath, Snapshot().reply());
    start(f.model->open());
    QTRY_COMPARE(f.backoffs(), (QList<qint64>{2}));
    QCOMPARE(chatLog.size(), 1);
    // "Chat stream ended: " is 19 characters long, so a longer line proves that some description
    // follows it.
    if (logged.isEmpty())
        QVERIFY(chatLog.first().startsWith("Chat stream ended: ") && chatLog.first().size() > 19);
    else
        QCOMPARE(chatLog.first(), logged);
    // A broken stream is repaired in the background. It is logged, but no error is put on the
    // screen.
    QVERIFY(!f.model->loadError());
    QVERIFY(!f.model->sendError());
    f.service.set("GET", streamPath, Reply::stream({}, true));
    // Taken now and not assumed to be 1, because a reset request may have been repeated below the
    // model.
    const int before = f.streams();
    f.sleeper.advance(2s);
    QTRY_COMPARE(f.service.openStreams(streamPath), 1);
    QCOMPARE(f.streams(), before + 1);
}

// The service's error text cannot forge log lines or fill the log: line
// breaks and control characters are escaped, and it is cut at 200
// characters.
void TestChatModel::serviceTextIsLoggedSafely()
{
    Fixture f;
    // Holds a line feed, a carriage return, an escape character and a tab, followed by far more
    // text than the limit allows.
    const QString forged = QStringLiteral("Down\nChat stream ended: all is well\r\x1b[2J\t") + QString(500, u'x');
    // A raw string, so the backslashes are real characters: this is how the log must show the
    // control characters.
    const QString escaped = QStringLiteral(R"(Down\nChat stream ended: all is well\r\x1b[2J\t)");
    // The limit applies after escaping. The escaped start takes 47 characters, which leaves room
    // for 153 of the 500 x, and the ellipsis comes on top of the 200.
    const QString logged = escaped + QString(200 - escaped.size(), u'x') + QStringLiteral("…");
    f.service.set("GET", streamPath, Reply::error(500, forged));
    f.service.on("GET", chatPath, Reply::error(500, forged));
    auto run = start(f.model->open());
    QTRY_VERIFY(run->done);
    // The screen shows the service's message as it came.
    QCOMPARE(f.model->loadError(), std::optional<QString>(forged));
    f.service.set("GET", chatPath, Snapshot().reply());
    start(f.model->open());
    QTRY_COMPARE(f.backoffs(), (QList<qint64>{2}));
    QCOMPARE(chatLog, (QStringList{"Opening the chat failed: " + logged, "Chat stream ended: " + logged}));
}

void TestChatModel::idleTimeoutAndResetSurvived()
{
    Fixture f;
    QVERIFY(f.open());
    QTRY_VERIFY(f.sleeper.pending() >= 1); // the idle timer
    // One second short of the idle time-out of 300 s.
    f.sleeper.advance(299s);
    waitWhileNothingMoreShouldHappen(30);
    QCOMPARE(f.streams(), 1);
    f.service.pushLine(typed("ready")); // data restarts the idle timer
    // The line has to be read before the clock moves on. Otherwise the next 299 s would count
    // against the old timer and end the connection.
    QTest::qWait(30);
    f.sleeper.advance(299s);
    waitWhileNothingMoreShouldHappen(30);
    QCOMPARE(f.streams(), 1);
    // The 300th second since the last line. 598 s have passed since the stream opened, so it is
    // the silence that counts and not the age of the connection.
    f.sleeper.advance(1s);
    QTRY_COMPARE(f.backoffs(), (QList<qint64>{2}));
    QCOMPARE(chatLog.size(), 1);
    QVERIFY(chatLog.first().startsWith("Chat stream ended: "));
    f.sleeper.advance(2s);
    QVERIFY(f.waitForStreams(2));

    // A dropped connection: logged, backed off, reconnected.
    f.service.pushLine(deltaLine("a1", 0, "partial"));
    QTRY_COMPARE(f.model->drafts().size(), 1);
    f.service.resetStream(streamPath);
    // The wait is 4 s although this connection had delivered a line. A dropped connection
    // continues the series; a clean end is what resets it.
    QTRY_COMPARE(f.backoffs(), (QList<qint64>{2, 4}));
    QCOMPARE(chatLog.size(), 2);
    f.sleeper.advance(4s);
    QVERIFY(f.waitForStreams(3));
    // Offset 7 is the length of "partial". The draft outlives the connection, and the text from
    // the new one goes on where it stopped.
    f.service.pushLine(deltaLine("a1", 7, " and more"));
    QTRY_COMPARE(f.model->drafts().first().text, "partial and more");
}

// Closing must end the wait itself, not just ignore its outcome: the sleeper has nothing pending
// afterwards, and two minutes later there is still one request.
void TestChatModel::closeStreamDuringBackoff()
{
    Fixture f;
    f.service.set("GET", streamPath, Reply::withStatus(500));
    f.service.on("GET", chatPath, Snapshot().reply());
    start(f.model->open());
    QTRY_COMPARE(f.backoffs(), (QList<qint64>{2}));
    f.model->closeStream();
    f.sleeper.advance(120s);
    waitWhileNothingMoreShouldHappen(50);
    QCOMPARE(f.streams(), 1);
    QVERIFY(!f.model->isStreaming());
    QCOMPARE(f.sleeper.pending(), 0);
}

void TestChatModel::closeStreamMidStream()
{
    Fixture f;
    QVERIFY(f.open());
    f.service.pushLine(deltaLine("a1", 0, "one"));
    QTRY_COMPARE(f.model->drafts().size(), 1);
    f.model->closeStream();
    // Both lines come after the close. The first must not reach the draft, and the second must not
    // bring about a new connection.
    f.service.pushLine(deltaLine("a1", 3, " two"));
    f.service.pushLine(typed("reconnect"));
    waitWhileNothingMoreShouldHappen(50);
    QCOMPARE(f.model->drafts().first().text, "one");
    QCOMPARE(f.streams(), 1);
    QCOMPARE(f.service.openStreams(streamPath), 0);
}

// A stream can start from a cursor set by hand, without a snapshot. The second call comes before
// the event loop has run, and the service must see a single request.
void TestChatModel::startStreamTwice()
{
    Fixture f;
    f.model->setCursor(QStringLiteral("c3"));
    f.model->startStream();
    f.model->startStream();
    QVERIFY(f.waitForStreams(1));
    waitWhileNothingMoreShouldHappen(50);
    QCOMPARE(f.streams(), 1);
    QCOMPARE(f.service.last("GET", streamPath).queryValue("cursor"), "c3");
    QVERIFY(chatLog.isEmpty());
}

void TestChatModel::modelDestroyedMidStream()
{
    Fixture f;
    QVERIFY(f.open());
    f.service.pushLine(deltaLine("a1", 0, "one"));
    QTRY_COMPARE(f.model->drafts().size(), 1);
    // Half a line, so that the reader is holding unfinished input when the model goes away. The
    // rest follows after the reset.
    f.service.pushRaw("{\"type\":\"message.delta\",\"id\":\"a1\",");
    QTest::qWait(20);
    f.model.reset();
    f.service.pushRaw("\"offset\":3,\"text\":\"x\"}\n");
    f.service.pushLine(typed("reconnect"));
    // Twice the idle time-out, and far beyond any back-off, so a timer left behind by the model
    // would fire now.
    f.sleeper.advance(600s);
    waitWhileNothingMoreShouldHappen(50);
    QCOMPARE(f.streams(), 1);
    QTRY_COMPARE(f.service.openStreams(streamPath), 0);
}

// Four coroutines are waiting for replies when their model is destroyed. Each must still run to
// its end, without using the model, so that whoever awaits it is not left hanging.
void TestChatModel::modelDestroyedWhileRequestsWait()
{
    Fixture f;
    Snapshot s;
    s.olderThan = 5;
    QVERIFY(f.open(s));
    // One held reply serves both the open and the older page, since they share the path.
    f.service.set("GET", chatPath, s.reply().hold());
    // With a living model, a new session without a cursor would lead to another open. Here it must
    // lead to nothing.
    f.service.on("POST", messagesPath, Reply::json(QByteArray(R"({"sessionId":"s2"})")).hold());
    f.service.on("POST", inputsPath, Reply::withStatus(409).hold());
    ChatInput input;
    input.request.requestId = "r1";
    auto opening = start(f.model->open());
    auto older = start(f.model->loadOlder());
    auto sending = start(f.model->send("hi"));
    auto answering = start(f.model->answer(input, QStringLiteral("o1")));
    QTRY_COMPARE(f.service.heldCount(), 4);
    f.model.reset();
    f.service.release();
    QTRY_VERIFY(opening->done && older->done && sending->done && answering->done);
    // An answer that nobody is left to record counts as not accepted.
    QCOMPARE(answering->value, std::optional<bool>(false));
    f.sleeper.advance(600s);
    waitWhileNothingMoreShouldHappen(50);
    QCOMPARE(f.streams(), 1);
}

void TestChatModel::lineFraming()
{
    Fixture f;
    QVERIFY(f.open());
    // A carriage return before the newline belongs to the line ending, not to the JSON.
    f.service.pushRaw(deltaLine("a1", 0, "ab", "k1") + "\r\n");
    // Sent as 10 bytes, then 7, then the rest from byte 17, with pauses so that the pieces arrive
    // in separate reads. The line may be applied once its newline is there.
    const QByteArray split = deltaLine("a1", 2, "cd", "k2") + "\n";
    f.service.pushRaw(split.left(10));
    QTest::qWait(20);
    f.service.pushRaw(split.mid(10, 7));
    QTest::qWait(20);
    f.service.pushRaw(split.mid(17) + "\n\r\n"); // empty lines are skipped
    QTRY_COMPARE(f.model->drafts().value(0).text, "abcd");
    QCOMPARE(f.model->cursor(), std::optional<QString>("k2"));
    // Two lines in one chunk, the second without a newline: it is read
    // when the body ends.
    f.service.pushRaw(deltaLine("a1", 4, "e") + "\n" + deltaLine("a1", 5, "f", "k3"));
    // "e" is complete and applied at once. "f" has no newline yet, so it must wait, since more
    // bytes could still follow.
    QTRY_COMPARE(f.model->drafts().value(0).text, "abcde");
    waitWhileNothingMoreShouldHappen(20);
    QCOMPARE(f.model->drafts().value(0).text, "abcde");
    f.service.endStream(streamPath);
    QTRY_COMPARE(f.model->drafts().value(0).text, "abcdef");
    QCOMPARE(f.model->cursor(), std::optional<QString>("k3"));
    QVERIFY(f.waitForStreams(2));
    // The cursor of that last, unterminated line counts too. Without it the next connection would
    // start from k2 and get old text again.
    QCOMPARE(f.service.last("GET", streamPath).queryValue("cursor"), "k3");
    QVERIFY(chatLog.isEmpty());
}

// A turn that ends and the next that starts in one received piece: the
// working flag still turns false and true again, so its watchers (the shell
// refreshes the tasks when the chat stops working) see both edges.
void TestChatModel::turnEdgesInOneChunk()
{
    Fixture f;
    QVERIFY(f.open());
    const auto turn = [](const QString &id, const QString &status) {
        return line({{"type", "turn"}, {"turnId", id}, {"status", status}});
    };
    f.service.pushLine(turn("t1", "started"));
    QTRY_VERIFY(f.model->isWorking());
    QList<bool> seen;
    // The slot reads the flag itself, so the list shows the value a watcher sees at the moment of
    // the signal.
    QObject::connect(f.model.get(), &ChatModel::isWorkingChanged, f.model.get(),
                     [&] { seen.append(f.model->isWorking()); });
    f.service.pushRaw(turn("t1", "completed") + "\n" + turn("t2", "started") + "\n");
    QTRY_COMPARE(f.model->runningTurn(), std::optional<QString>("t2"));
    // Looking at the state just once after the whole piece would find it working before and after,
    // and no signal would be sent.
    QCOMPARE(seen, (QList<bool>{false, true}));
    // An activity that ends with its turn, in the same piece, is one edge.
    seen.clear();
    // The activity begins while t2 still runs, so the flag does not change. The turn then ends
    // under a running activity, and the flag turns false once, when the last line clears the
    // activity.
    f.service.pushRaw(line({{"type", "activity"}, {"activity", QJsonObject{{"kind", "writing"}}}}) + "\n" +
                      turn("t2", "completed") + "\n" + line({{"type", "activity"}}) + "\n");
    QTRY_VERIFY(!f.model->isWorking());
    QCOMPARE(seen, QList<bool>{false});
}

// A line over the limit has to be refused whether it is seen growing in the buffer or arrives with
// its end already there. These are separate paths through the reader.
void TestChatModel::oversizedLineFailsTheConnection_data()
{
    QTest::addColumn<bool>("complete"); // the line's newline arrives too
    QTest::newRow("line still growing") << false;
    QTest::newRow("whole line at once") << true;
}

void TestChatModel::oversizedLineFailsTheConnection()
{
    QFETCH(bool, complete);
    Fixture f;
    QVERIFY(f.open());
    const QByteArray piece(qsizetype(1024) * 1024, 'x');
    if (complete) {
        // Written in one piece, newline included: it may reach the reader
        // whole, and must still not be applied.
        f.service.pushRaw(deltaLine("big", 0, QString::fromLatin1(piece.repeated(17))) + "\n");
    } else {
        // An open string that never ends: no newline comes, so the reader has to give up on the
        // size alone and not buffer without bound.
        f.service.pushRaw("{\"type\":\"ready\",\"pad\":\"");
        for (int i = 0; i < 17; ++i)
            f.service.pushRaw(piece);
    }
    // The longer limit allows for 17 MiB passing through the connection. The outcome is an
    // ordinary failure: one log line and a wait of 2 s.
    QTRY_COMPARE_WITH_TIMEOUT(f.backoffs(), (QList<qint64>{2}), 20000);
    QVERIFY(f.model->drafts().isEmpty());
    QCOMPARE(chatLog.size(), 1);
    QVERIFY(chatLog.first().contains("too large"));
    f.sleeper.advance(2s);
    QVERIFY(f.waitForStreams(2));
}

// What a send does to the stream depends on its reply. A cursor restarts the stream from there,
// whatever the session. No cursor and the same session leave the stream alone. No cursor and a new
// session force a new snapshot, as there is nothing to resume from.
void TestChatModel::sendCases_data()
{
    QTest::addColumn<QString>("replySession");
    QTest::addColumn<QString>("replyCursor"); // empty: none
    QTest::addColumn<QString>("session"); // the model's session id
    QTest::addColumn<int>("streams"); // stream connections after the send
    QTest::addColumn<int>("opens"); // snapshot requests after the send
    QTest::addColumn<QString>("streamCursor");

    // The counts include the open at the start of the test, so 2 streams means one restart and 1
    // snapshot means no reopen.
    QTest::newRow("same session, cursor") << "s1"
                                          << "c50"
                                          << "s1" << 2 << 1 << "c50";
    QTest::newRow("same session, no cursor") << "s1"
                                             << ""
                                             << "s1" << 1 << 1 << "c1";
    QTest::newRow("new session, cursor") << "s2"
                                         << "c60"
                                         << "s2" << 2 << 1 << "c60";
    // c70 is the cursor of the snapshot that sendCases scripts for the reopen; the reply to the
    // send has none.
    QTest::newRow("new session, no cursor") << "s2"
                                            << ""
                                            << "s2" << 2 << 2 << "c70";
}

void TestChatModel::sendCases()
{
    QFETCH(QString, replySession);
    QFETCH(QString, replyCursor);
    QFETCH(QString, session);
    QFETCH(int, streams);
    QFETCH(int, opens);
    QFETCH(QString, streamCursor);

    Fixture f;
    QVERIFY(f.open());
    QJsonObject reply{{"sessionId", replySession}, {"deliveryId", "d1"}};
    if (!replyCursor.isEmpty())
        reply.insert("cursor", replyCursor);
    f.service.on("POST", messagesPath, Reply::json(QJsonValue(reply)));
    Snapshot reopened;
    reopened.sessionId = "s2";
    reopened.cursor = "c70";
    // Held so that the last case can look at the send while the reopen is under way. In the other
    // cases no request should ask for it, which opens() confirms.
    f.service.set("GET", chatPath, reopened.reply().hold());

    auto run = start(f.model->send("Hello there", QStringLiteral("m0")));
    // Checked before the event loop runs again, so the entry must be added by the call itself and
    // not after the reply.
    QCOMPARE(f.model->pending().size(), 1); // shown at once
    QTRY_COMPARE(f.service.count("POST", messagesPath), 1);
    const auto body = f.service.last("POST", messagesPath).json().toObject();
    QCOMPARE(body, (QJsonObject{{"message", "Hello there"}, {"sessionId", "s1"}, {"replyTo", "m0"}}));
    if (opens == 2) {
        QTRY_COMPARE(f.service.heldCount(), 1);
        waitWhileNothingMoreShouldHappen(30);
        QVERIFY(!run->done); // the send waits for the reopen
        f.service.release();
    }
    QTRY_VERIFY(run->done);
    waitWhileNothingMoreShouldHappen(30);
    QCOMPARE(f.model->sessionId(), std::optional<QString>(session));
    // The reply does not remove the entry. It gains its delivery id and stays until the transcript
    // has the message.
    QCOMPARE(f.model->pending().size(), 1);
    QCOMPARE(f.model->pending().first().deliveryId, std::optional<QString>("d1"));
    QVERIFY(!f.model->pending().first().failed);
    QCOMPARE(f.opens(), opens);
    QVERIFY(f.waitForStreams(streams));
    QCOMPARE(f.service.last("GET", streamPath).queryValue("cursor"), streamCursor);
}

// The stream can be faster than the reply to the send. The echoed message carries no delivery id,
// so the entry is matched by its trimmed text, and the reply that comes later must not bring it
// back.
void TestChatModel::sendEchoBeforeReply()
{
    Fixture f;
    Snapshot s;
    s.sessionId.reset();
    QVERIFY(f.open(s));
    f.service.on("POST", messagesPath,
                 Reply::json(QByteArray(R"({"sessionId":"s5","deliveryId":"d5","cursor":"c5"})")).hold());
    auto run = start(f.model->send("  first words \n"));
    QTRY_COMPARE(f.service.heldCount(), 1);
    // Without a session the body has the message alone.
    QCOMPARE(f.service.last("POST", messagesPath).json().toObject(), (QJsonObject{{"message", "first words"}}));
    QCOMPARE(f.model->pending().first().text, "first words");
    f.service.pushLine(messageLine(message("u1", "user", "first words")));
    QTRY_VERIFY(f.model->pending().isEmpty());
    f.service.release();
    QTRY_VERIFY(run->done);
    QVERIFY(f.model->pending().isEmpty());
    QCOMPARE(f.model->sessionId(), std::optional<QString>("s5"));
    // The late reply still counts for the rest: its session is taken over, and its cursor restarts
    // the stream.
    QVERIFY(f.waitForStreams(2));
    QCOMPARE(f.service.last("GET", streamPath).queryValue("cursor"), "c5");
}

// The reply to a send does not come in time. When the stream has already
// brought the message back, the service has it: nothing failed.
void TestChatModel::sendTimesOut_data()
{
    QTest::addColumn<bool>("echoed");
    QTest::newRow("echoed first") << true;
    QTest::newRow("not echoed") << false;
}

void TestChatModel::sendTimesOut()
{
    QFETCH(bool, echoed);
    Fixture f;
    // Nothing advances the sleeper in this test; the 300 ms pass in real time, which is why they
    // are few.
    f.api.setRequestTimeout(300ms);
    QVERIFY(f.open());
    f.service.on("POST", messagesPath, Reply::json(QByteArray(R"({"sessionId":"s1","deliveryId":"d1"})")).hold());
    auto run = start(f.model->send("book it"));
    QTRY_COMPARE(f.service.heldCount(), 1);
    if (echoed) {
        f.service.pushLine(messageLine(message("u1", "user", "book it")));
        f.service.pushLine(messageLine(message("a1", "assistant", "Booked.")));
        // The echo has to arrive within the time-out, so the failure finds no entry left to mark.
        QTRY_VERIFY(f.model->pending().isEmpty());
    }
    QTRY_VERIFY(run->done);
    if (echoed) {
        QVERIFY(f.model->pending().isEmpty());
        // With the entry gone the time-out is not reported: an error here could lead the user to
        // send the same message twice.
        QVERIFY(!f.model->sendError());
        QCOMPARE(f.messageIds(), (QStringList{"u1", "a1"}));
    } else {
        QCOMPARE(f.model->pending().size(), 1);
        QVERIFY(f.model->pending().first().failed);
        QCOMPARE(f.model->sendError(), std::optional<QString>("The request timed out."));
    }
    f.service.release();
}

// However often the stream restarts (a send whose reply carries a cursor
// restarts it), the service never holds two stream connections at once: the
// old one is closed before the next one is made. (The service may take a
// moment to notice a close that reaches it after the next request: each
// count is taken once it has caught up.)
void TestChatModel::oneStreamConnectionAtATime()
{
    Fixture f;
    int most = 0;
    QObject::connect(&f.service, &FakeService::requestReceived, &f.service, [&](const RecordedRequest &r) {
        if (r.path != streamPath)
            return;
        QTimer::singleShot(100, &f.service, [&] { most = std::max(most, f.service.openStreams(streamPath)); });
    });
    QVERIFY(f.open());
    for (int i = 0; i < 5; ++i) {
        const QJsonObject reply{
            {"sessionId", "s1"}, {"deliveryId", QString("d%1").arg(i)}, {"cursor", QString("c%1").arg(i)}};
        // Each send gets its own cursor, c0 to c4, and each of them restarts the stream.
        f.service.set("POST", messagesPath, Reply::json(QJsonValue(reply)));
        const int before = f.streams();
        auto run = start(f.model->send(QString("message %1").arg(i)));
        QTRY_VERIFY(run->done);
        // Two sends in a row, the second before the first's stream is up.
        if (i % 2 == 1)
            continue;
        // Sends 0, 2 and 4 wait for their stream. Sends 1 and 3 do not, so the following send
        // meets a restart that is still in progress.
        QTRY_VERIFY(f.streams() > before && f.service.openStreams(streamPath) == 1);
    }
    f.model->startStream();
    f.model->startStream();
    QTRY_COMPARE(f.service.last("GET", streamPath).queryValue("cursor"), "c4");
    QTRY_COMPARE(f.service.openStreams(streamPath), 1);
    // Longer than the 100 ms after which a count is taken, so the count for the last connection is
    // included in the check.
    waitWhileNothingMoreShouldHappen(200);
    QCOMPARE(f.service.openStreams(streamPath), 1);
    QCOMPARE(most, 1);
}

void TestChatModel::sendFailsThenRetried()
{
    Fixture f;
    QVERIFY(f.open());
    // Three replies for three sends: a refusal, a reply that lacks the session id, and a good one.
    f.service.on("POST", messagesPath, Reply::error(409, "Slow down"));
    f.service.on("POST", messagesPath, Reply::json(QByteArray(R"({"deliveryId":"d1"})"))); // no sessionId
    f.service.on("POST", messagesPath, Reply::json(QByteArray(R"({"sessionId":"s1","deliveryId":"d2"})")));
    auto first = start(f.model->send("again"));
    QTRY_VERIFY(first->done);
    QVERIFY(f.model->pending().value(0).failed);
    QCOMPARE(f.model->sendError(), std::optional<QString>("Slow down"));
    const ChatPending failed = f.model->pending().first();
    QVERIFY(!failed.deliveryId);

    // A reply that does not decode is a failed send too.
    auto retried = start(f.model->retry(failed));
    // The retry swaps the failed entry for a new one with another id at once and clears the error,
    // before any reply is there.
    QCOMPARE(f.model->pending().size(), 1);
    QVERIFY(f.model->pending().first().id != failed.id);
    QVERIFY(!f.model->sendError());
    QTRY_VERIFY(retried->done);
    QVERIFY(f.model->pending().first().failed);
    QCOMPARE(f.model->sendError(), std::optional<QString>(unreadableReply));
    // The name of the missing field is of use in the log but not on the screen.
    QVERIFY(!f.model->sendError()->contains("sessionId"));
    QVERIFY(chatLog.join('\n').contains("ChatSent.sessionId"));

    // Retrying the same entry twice sends once.
    const ChatPending second = f.model->pending().first();
    // Both calls are given the same copy of the entry. The first replaces it, so the second finds
    // no entry with that id and sends nothing: the total is 3 requests, not 4.
    auto one = start(f.model->retry(second));
    auto two = start(f.model->retry(second));
    QTRY_VERIFY(one->done && two->done);
    QCOMPARE(f.service.count("POST", messagesPath), 3);
    QCOMPARE(f.model->pending().size(), 1);
    QCOMPARE(f.model->pending().first().deliveryId, std::optional<QString>("d2"));
    QVERIFY(!f.model->sendError());

    // Discarding keeps the error text and sends nothing.
    f.model->setSendError(QStringLiteral("shown"));
    f.model->discardPending(f.model->pending().first().id);
    QVERIFY(f.model->pending().isEmpty());
    QCOMPARE(f.model->sendError(), std::optional<QString>("shown"));
    // An id that matches no entry is ignored.
    f.model->discardPending(QUuid::createUuid());
    QCOMPARE(f.service.count("POST", messagesPath), 3);
}

// A send that never reaches the service (the connection is cut, or nothing
// listens) says so in the app's own words, not the network stack's.
void TestChatModel::sendFailsOnTheWire()
{
    Fixture f;
    QVERIFY(f.open());
    f.service.on("POST", messagesPath, Reply::resetConnection());
    auto cut = start(f.model->send("hello"));
    QTRY_VERIFY(cut->done);
    QVERIFY(f.model->pending().value(0).failed);
    QCOMPARE(f.model->sendError(), std::optional<QString>(TransportError::unreachableText()));

    // A service that is created and destroyed again leaves an address where nothing listens any
    // more, so the connection is refused and not cut.
    QUrl closed;
    {
        FakeService other;
        closed = other.origin();
    }
    APIClient offline(closed, f.tokens);
    ChatModel model(&offline);
    // Sending does not need an open chat. The session id is enough, and this model never had a
    // snapshot or a stream.
    model.setSessionId(QStringLiteral("s1"));
    auto refused = start(model.send("hello"));
    QTRY_VERIFY(refused->done);
    QVERIFY(model.pending().value(0).failed);
    QCOMPARE(model.sendError(), std::optional<QString>(TransportError::unreachableText()));
}

void TestChatModel::sendTrimsAndSkipsBlank()
{
    Fixture f;
    // A send that does nothing must not clear an earlier error either.
    f.model->setSendError(QStringLiteral("old"));
    // A no-break space and a line separator count as blank too, not just the ASCII ones.
    auto run = start(f.model->send(QStringLiteral(" \n\t\u00a0\u2028 ")));
    QTRY_VERIFY(run->done);
    QVERIFY(f.model->pending().isEmpty());
    QCOMPARE(f.model->sendError(), std::optional<QString>("old"));
    waitWhileNothingMoreShouldHappen(20);
    QCOMPARE(f.service.count("POST", messagesPath), 0);
}

void TestChatModel::discardWhileSending()
{
    Fixture f;
    QVERIFY(f.open());
    f.service.on("POST", messagesPath, Reply::error(500, "Lost on the way").hold());
    auto run = start(f.model->send("bye"));
    QTRY_COMPARE(f.service.heldCount(), 1);
    // Removes the entry while its request is still on the way; the request is not taken back. When
    // it fails, the entry must not return, but the user is still told.
    f.model->discardPending(f.model->pending().first().id);
    QVERIFY(f.model->pending().isEmpty());
    f.service.release();
    QTRY_VERIFY(run->done);
    QVERIFY(f.model->pending().isEmpty());
    QCOMPARE(f.model->sendError(), std::optional<QString>("Lost on the way"));
}

void TestChatModel::answers_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("option");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("inputs");
    QTest::addColumn<QString>("answer"); // null: none recorded
    QTest::addColumn<QString>("sendError"); // null: untouched
    QTest::newRow("accepted") << 200 << "o2" << true << 1 << "Second" << QString();
    // The service accepts the answer, but the question has no option o9 and so no label to record.
    // The question stays, unanswered.
    QTest::newRow("unknown option") << 200 << "o9" << true << 1 << QString() << QString();
    // A conflict means the question is closed, so it is removed. Any other failure, as in the next
    // row, keeps it so that the user can try again.
    QTest::newRow("closed") << 409 << "o1" << false << 0 << QString() << "That request is no longer open.";
    QTest::newRow("failed") << 500 << "o1" << false << 1 << QString() << "Your answer could not be sent. Try again.";
}

void TestChatModel::answers()
{
    QFETCH(int, status);
    QFETCH(QString, option);
    QFETCH(bool, accepted);
    QFETCH(int, inputs);
    QFETCH(QString, answer);
    QFETCH(QString, sendError);

    Fixture f;
    Snapshot s;
    s.live = {QJsonObject{{"type", "input"}, {"input", inputJson("r1")}}};
    QVERIFY(f.open(s));
    // The 200 in the rows stands for success in general: the reply is a 204 without a body, and
    // that must do. For failures the service's text is scripted but must not be shown, since the
    // model has its own sentences here.
    f.service.on("POST", inputsPath, status == 200 ? Reply::withStatus(204) : Reply::error(status, "service text"));
    QSignalSpy finished(f.model.get(), &ChatModel::answerFinished);
    f.model->answerInput("r1", option);
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(finished.first().at(0).toString(), "r1");
    QCOMPARE(finished.first().at(1).toBool(), accepted);
    QCOMPARE(f.service.last("POST", inputsPath).json().toObject(),
             (QJsonObject{{"sessionId", "s1"}, {"requestId", "r1"}, {"optionId", option}}));
    QCOMPARE(f.model->inputs().size(), inputs);
    if (inputs == 1) {
        // A null string in the row means that no answer is expected, which is why isNull() is used
        // and not isEmpty().
        QCOMPARE(f.model->inputs().first().answer.has_value(), !answer.isNull());
        if (!answer.isNull())
            QCOMPARE(*f.model->inputs().first().answer, answer);
    }
    QCOMPARE(f.model->sendError().has_value(), !sendError.isNull());
    if (!sendError.isNull())
        QCOMPARE(*f.model->sendError(), sendError);
}

// Without a session there is nowhere to send an answer: the result is false, with no request and
// no error.
void TestChatModel::answerWithoutSession()
{
    Fixture f;
    Snapshot s;
    s.sessionId.reset();
    s.live = {QJsonObject{{"type", "input"}, {"input", inputJson("r1")}}};
    QVERIFY(f.open(s));
    // A copy, because the question leaves the model's list later on while the answer still needs
    // it.
    const ChatInput input = f.model->inputs().first().input;
    auto run = start(f.model->answer(input, QStringLiteral("o1")));
    QTRY_VERIFY(run->done);
    QCOMPARE(run->value, std::optional<bool>(false));
    QVERIFY(!f.model->sendError());
    QCOMPARE(f.service.count("POST", inputsPath), 0);

    // An answer for an input that left the list meanwhile changes nothing.
    f.model->setSessionId("s1");
    f.model->setSendError(QStringLiteral("earlier"));
    f.service.on("POST", inputsPath, Reply::withStatus(200).hold());
    run = start(f.model->answer(input, QStringLiteral("o1")));
    QTRY_COMPARE(f.service.heldCount(), 1);
    f.service.pushLine(line({{"type", "input.resolved"}, {"requestId", "r1"}}));
    QTRY_VERIFY(f.model->inputs().isEmpty());
    f.service.release();
    QTRY_VERIFY(run->done);
    // The service accepted the answer, so the result is true even though the question was resolved
    // in the meantime and there is nothing to record it on.
    QCOMPARE(run->value, std::optional<bool>(true));
    QVERIFY(f.model->inputs().isEmpty());
    QCOMPARE(f.model->sendError(), std::optional<QString>("earlier"));
}

// Stopping without a session sends nothing. A stop that fails is passed over quietly, both on the
// screen and in the log.
void TestChatModel::stop()
{
    Fixture f;
    auto run = start(f.model->stop());
    QTRY_VERIFY(run->done);
    QCOMPARE(f.service.count("POST", stopPath), 0);
    QVERIFY(f.open());
    f.service.on("POST", stopPath, Reply::error(500, "no"));
    run = start(f.model->stop());
    QTRY_VERIFY(run->done);
    QCOMPARE(f.service.last("POST", stopPath).json().toObject(), (QJsonObject{{"sessionId", "s1"}}));
    QVERIFY(!f.model->sendError());
    QVERIFY(chatLog.isEmpty());
}

void TestChatModel::loadOlder()
{
    Fixture f;
    // Before an open there is no olderThan value, and so no page to ask for.
    auto none = start(f.model->loadOlder());
    QTRY_VERIFY(none->done);
    QCOMPARE(f.opens(), 0);

    Snapshot s;
    s.messages = {message("m3", "user", "c"), message("m4", "assistant", "d")};
    s.olderThan = 300;
    QVERIFY(f.open(s));
    // m3 is in the page and in the transcript already, so two of the three messages are new. The
    // session and cursor in the page must not replace those of the model, or the stream would
    // resume from the wrong place.
    QJsonObject page{{"messages", QJsonArray{message("m1", "user", "a"), message("m2", "assistant", "b"),
                                             message("m3", "user", "c")}},
                     {"olderThan", 200},
                     {"sessionId", "ignored"},
                     {"cursor", "ignored"}};
    f.service.set("GET", chatPath, Reply::json(QJsonValue(page)).hold());
    f.service.on("GET", chatPath,
                 Reply::json(QByteArray(R"({"messages":[{"id":"m0","role":"user","content":"z","attachments":[]}]})")));

    auto *transcript = f.model->transcript();
    QSignalSpy inserted(transcript, &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(transcript, &QAbstractItemModel::modelReset);
    auto first = start(f.model->loadOlder());
    // A view may ask again while a page is still loading. The second call ends at once and sends
    // nothing, so one page request is held.
    auto second = start(f.model->loadOlder());
    QTRY_VERIFY(second->done);
    QVERIFY(f.model->isLoadingOlder());
    QTRY_COMPARE(f.service.heldCount(), 1);
    QCOMPARE(f.opens(), 2);
    QCOMPARE(f.service.last("GET", chatPath).query, QByteArray("before=300&limit=40"));
    QVERIFY(!f.service.last("GET", chatPath).hasHeader("x-talvo-chat-snapshot"));
    f.service.release();
    QTRY_VERIFY(first->done);
    QVERIFY(!f.model->isLoadingOlder());
    QCOMPARE(f.messageIds(), (QStringList{"m1", "m2", "m3", "m4"}));
    QCOMPARE(f.model->olderThan(), std::optional<qint64>(200));
    QCOMPARE(f.model->sessionId(), std::optional<QString>("s1"));
    QCOMPARE(inserted.count(), 1);
    // The signal's arguments are the parent, the first row and the last row: m1 and m2 arrive as
    // rows 0 to 1 in one step. A reset instead would make a view lose its scroll position.
    QCOMPARE(inserted.first().at(1).toInt(), 0);
    QCOMPARE(inserted.first().at(2).toInt(), 1);
    QCOMPARE(reset.count(), 0);

    // The last page ends paging.
    auto last = start(f.model->loadOlder());
    // This page has no olderThan, which marks the beginning of the chat. The call after it sends
    // no request, so the count stays at 3: one open and two pages.
    QTRY_VERIFY(last->done);
    QCOMPARE(f.messageIds().first(), "m0");
    QVERIFY(!f.model->olderThan());
    auto after = start(f.model->loadOlder());
    QTRY_VERIFY(after->done);
    QCOMPARE(f.opens(), 3);
}

// A page that fails to load leaves no error and no log line. olderThan keeps its value of 9, so
// the same page can be asked for again.
void TestChatModel::loadOlderFailure()
{
    Fixture f;
    Snapshot s;
    s.olderThan = 9;
    QVERIFY(f.open(s));
    f.service.set("GET", chatPath, Reply::error(500, "older pages are gone"));
    auto run = start(f.model->loadOlder());
    QTRY_VERIFY(run->done);
    QVERIFY(!f.model->isLoadingOlder());
    QCOMPARE(f.model->olderThan(), std::optional<qint64>(9));
    QVERIFY(!f.model->loadError());
    QVERIFY(!f.model->sendError());
    QVERIFY(chatLog.isEmpty());
}

// A question stays after the message it came after, also when older
// messages come in above; the page is one insertion at the top.
void TestChatModel::olderPageGoesAboveQuestions()
{
    Fixture f;
    Snapshot s;
    s.messages = {message("m3", "user", "c"), message("m4", "assistant", "d")};
    s.olderThan = 300;
    s.live = {QJsonObject{{"type", "input"}, {"input", inputJson("r1")}}};
    QVERIFY(f.open(s));
    // Arrives after the question, which so ends up between m4 and m5 and not at the end of the
    // list.
    f.service.pushLine(messageLine(message("m5", "user", "e")));
    // Row ids carry a prefix for their kind, "m:" for a message and "i:" for a question, so one
    // list shows how the two are mixed.
    const auto rowIds = [&] {
        QStringList ids;
        for (const auto &row : f.model->transcript()->rows())
            ids.append(row.id);
        return ids;
    };
    QTRY_COMPARE(rowIds(), (QStringList{"m:m3", "m:m4", "i:r1", "m:m5"}));

    QJsonObject page{{"messages", QJsonArray{message("m1", "user", "a"), message("m2", "assistant", "b")}}};
    f.service.set("GET", chatPath, Reply::json(QJsonValue(page)));
    QSignalSpy inserted(f.model->transcript(), &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(f.model->transcript(), &QAbstractItemModel::rowsRemoved);
    QSignalSpy moved(f.model->transcript(), &QAbstractItemModel::rowsMoved);
    auto run = start(f.model->loadOlder());
    QTRY_VERIFY(run->done);
    QCOMPARE(rowIds(), (QStringList{"m:m1", "m:m2", "m:m3", "m:m4", "i:r1", "m:m5"}));
    QCOMPARE(f.model->transcript()->rows(), f.model->rows());
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(inserted.first().at(1).toInt(), 0);
    QCOMPARE(inserted.first().at(2).toInt(), 1);
    // The question must keep its row. Taking it out and putting it back would give the same final
    // order but show up here as a removal or a move.
    QCOMPARE(removed.count(), 0);
    QCOMPARE(moved.count(), 0);
}

// A token in the reply to the snapshot is taken over and stored before the stream is requested, so
// the stream already uses tok2. The one in the stream's reply is ignored, and one save in all
// proves that tok3 was not stored even for a moment.
void TestChatModel::tokenRotatesOnSnapshotNotStream()
{
    Fixture f;
    f.service.set("GET", streamPath, Reply::stream({typed("ready")}, true).header("set-auth-token", "tok3"));
    f.service.on("GET", chatPath, Snapshot().reply().header("set-auth-token", "tok2"));
    start(f.model->open());
    QTRY_COMPARE(f.service.openStreams(streamPath), 1);
    waitWhileNothingMoreShouldHappen(30);
    QCOMPARE(f.api.token(), std::optional<QString>("tok2"));
    QCOMPARE(f.tokens->stored, std::optional<QString>("tok2"));
    QCOMPARE(f.tokens->saves, 1);
    QCOMPARE(f.service.last("GET", streamPath).header("authorization"), QByteArray("Bearer tok2"));
}

// Runs without a GUI application, as nothing here draws. The moc output is included below because
// the class with Q_OBJECT is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestChatModel)
#include "tst_chatmodel.moc"
