/*
 * Drives a task-list model, its JSON records and its small text and date helpers through Qt Test.
 * Tests of the model register canned HTTP replies on a fixture's service, start an operation, and
 * then compare the model's state, its signals and the logged requests. Time is virtual: the poll
 * loop asks a sleeper for a pause and goes on when the test advances it, so pauses of minutes pass
 * at once. Replies can be held back and released later, which lets a test act while a request is
 * in flight. Slots whose names end in _data supply rows to the slot of the same base name.
 */
#include "dates.h"
#include "taskfixture.h"
#include "tasktext.h"
#include "waiting.h"

#include <QAbstractItemModelTester>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>
#include <qcoro/qcorotask.h>

// Reply is a column type in stopReloadsOnlyOnSuccess_data and sits inside a QList in
// pollPauses_data, so Qt's meta-type system has to know it. The macro specialises a global
// template, so it stands outside any namespace and spells the type out in full.
Q_DECLARE_METATYPE(talvo::test::Reply)

using namespace talvo;
using namespace talvo::test;
using namespace std::chrono_literals;

namespace {
// Keeps the order of the input, so comparing the result with a list checks membership and sorting
// in one step.
QStringList ids(const QList<TalvoTask> &tasks)
{
    QStringList out;
    for (const auto &t : tasks)
        out.append(t.taskId);
    return out;
}
// Request bodies are compared as objects so that member order and spacing don't matter. Text that
// isn't a JSON object gives an empty object, which then fails against a non-empty expectation.
QJsonObject parseObject(const QByteArray &text)
{
    return QJsonDocument::fromJson(text).object();
}
} // namespace

// Qt Test runs each private slot as a test and calls the matching _data slot first to build the
// rows. The pairing is by name alone, so renaming one of a pair means renaming the other. The
// tests share no members: each builds what it needs locally and can be run alone or in any order.
class TestTasksModel : public QObject {
    Q_OBJECT
private slots:
    void decodeList_data();
    void decodeList();
    void decodePage_data();
    void decodePage();
    void recordEquality();
    void taskPathSegment_data();
    void taskPathSegment();
    void unreachableIdsAreNeverSent_data();
    void unreachableIdsAreNeverSent();
    void loadOrdersTasks();
    void tasksAtWorkFilterAndOrder();
    void pollPauses_data();
    void pollPauses();
    void availableAgainAfterSuccess();
    void cancelDuringSleep();
    void cancelDuringHeldLoad();
    void overlappingLoadsLastReplyWins();
    void unchangedReloadNotifiesNobody();
    void dismissDuringPolling();
    void dismissTwiceSendsOnce();
    void dismissRotatesTokenForNextPoll();
    void pageOperation();
    void sendAndAnswerBodies();
    void stopReloadsOnlyOnSuccess_data();
    void stopReloadsOnlyOnSuccess();
    void modelGoneWhileOperationsRun();
    void rowsDiff_data();
    void rowsDiff();
    void statusWord_data();
    void statusWord();
    void relativeDay_data();
    void relativeDay();
    void answersMode_data();
    void answersMode();
};

// The check column picks the assertions decodeList makes after a successful decode. Rows that must
// fail leave it empty, since decoding throws before it is read.
void TestTasksModel::decodeList_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("check");
    // Deliberately left without its closing brace, so that a row can append further members and
    // then close the object itself.
    const QByteArray task =
        R"({"taskId":"a","title":"T","status":"working","createdAt":"c","lastActivityAt":"l","fromWebChat":true)";
    QTest::newRow("minimal") << QByteArray(R"({"tasks":[)" + task + R"(}],"asks":[]})") << true << "plain";
    // An explicit null in an optional member must read the same as a member that is absent, hence
    // the same check as the minimal row.
    QTest::newRow("null optionals") << QByteArray(R"({"tasks":[)" + task +
                                                  R"(,"result":null,"dismissedAt":null}],"asks":[]})")
                                    << true << "plain";
    QTest::newRow("result and dismissal")
        << QByteArray(R"({"tasks":[)" + task + R"(,"result":"r","dismissedAt":"d"}],"asks":[]})") << true << "result";
    // A status the program has no special case for is kept as text, and members it doesn't know
    // are ignored, so a newer server doesn't break decoding.
    QTest::newRow("unknown status and extra member")
        << QByteArray(
               R"({"tasks":[{"taskId":"a","title":"T","status":"paused","createdAt":"c","lastActivityAt":"l","fromWebChat":false,"extra":1}],"asks":[]})")
        << true << "paused";
    // This flag has no default: a task without it fails the whole list. The next row shows that
    // text isn't converted to a boolean either.
    QTest::newRow("missing fromWebChat")
        << QByteArray(
               R"({"tasks":[{"taskId":"a","title":"T","status":"done","createdAt":"c","lastActivityAt":"l"}],"asks":[]})")
        << false << "";
    QTest::newRow("fromWebChat as text")
        << QByteArray(
               R"({"tasks":[{"taskId":"a","title":"T","status":"done","createdAt":"c","lastActivityAt":"l","fromWebChat":"yes"}],"asks":[]})")
        << false << "";
    // Null is accepted only for optional members; in a required one it is an error.
    QTest::newRow("null title")
        << QByteArray(
               R"({"tasks":[{"taskId":"a","title":null,"status":"done","createdAt":"c","lastActivityAt":"l","fromWebChat":true}],"asks":[]})")
        << false << "";
    // Both arrays are required, even when there would be nothing in them.
    QTest::newRow("no asks member") << QByteArray(R"({"tasks":[]})") << false << "";
    // The approved member has three states. False must survive as a value of its own and not
    // collapse into absent, which the next row covers.
    QTest::newRow("ask approved false")
        << QByteArray(
               R"({"tasks":[],"asks":[{"interactionId":"i","taskId":"a","kind":"approval","prompt":"p","options":[],"status":"answered","approved":false}]})")
        << true << "approvedFalse";
    QTest::newRow("ask approved null")
        << QByteArray(
               R"({"tasks":[],"asks":[{"interactionId":"i","taskId":"a","kind":"approval","prompt":"p","options":[{"id":"x","label":"X"}],"status":"open","approved":null}]})")
        << true << "approvedAbsent";
    // An error two levels down, in one option of one ask, still rejects the complete body.
    QTest::newRow("ask option without label")
        << QByteArray(
               R"({"tasks":[],"asks":[{"interactionId":"i","taskId":"a","kind":"k","prompt":"p","options":[{"id":"x"}],"status":"open"}]})")
        << false << "";
    QTest::newRow("not an object") << QByteArray("[]") << false << "";
}

void TestTasksModel::decodeList()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, ok);
    QFETCH(QString, check);
    try {
        // Calling object() on an array document would yield an empty object, and the row would
        // then fail for missing members instead of for its type. The branch hands the array on as
        // an array.
        const TaskList list = TaskList::decode(QJsonDocument::fromJson(body).isObject()
                                                   ? QJsonValue(QJsonDocument::fromJson(body).object())
                                                   : QJsonValue(QJsonDocument::fromJson(body).array()));
        // Reaching this line means decode didn't throw, so a row marked as failing ends here.
        QVERIFY2(ok, "decoded a body that should fail");
        if (check == "plain") {
            QCOMPARE(list.tasks.size(), 1);
            QVERIFY(!list.tasks[0].result);
            QVERIFY(!list.tasks[0].dismissedAt);
        } else if (check == "result") {
            QCOMPARE(list.tasks[0].result, std::optional<QString>("r"));
            QCOMPARE(list.tasks[0].dismissedAt, std::optional<QString>("d"));
        } else if (check == "paused") {
            QCOMPARE(list.tasks[0].status, QString("paused"));
        } else if (check == "approvedFalse") {
            QCOMPARE(list.asks[0].approved, std::optional<bool>(false));
            QVERIFY(list.asks[0].options.isEmpty());
        } else if (check == "approvedAbsent") {
            QVERIFY(!list.asks[0].approved);
            QCOMPARE(list.asks[0].options.size(), 1);
        }
    } catch (const DecodeError &) {
        // Only DecodeError counts as the expected failure. Another exception type leaves the
        // function and fails the test, whatever the row says.
        QVERIFY2(!ok, "a valid body failed to decode");
    }
}

// The rows vary a single message, mostly its numeric id; decodePage puts it into a page that is
// otherwise the same each time.
void TestTasksModel::decodePage_data()
{
    QTest::addColumn<QJsonValue>("message");
    QTest::addColumn<bool>("ok");
    QTest::newRow("full") << QJsonValue(messageJson(7, "assistant", "hi", true, QString("i1"))) << true;
    // 9007199254740991 is 2^53 - 1, the top of the range in which a double holds each whole number
    // exactly. JSON numbers arrive as doubles, so ids up to here must be accepted.
    QTest::newRow("large id")
        << QJsonValue(QJsonObject{
               {"id", 9007199254740991.0}, {"role", "user"}, {"content", ""}, {"createdAt", "c"}, {"fromChat", false}})
        << true;
    QTest::newRow("id as text")
        << QJsonValue(
               QJsonObject{{"id", "7"}, {"role", "user"}, {"content", ""}, {"createdAt", "c"}, {"fromChat", false}})
        << false;
    // A fraction has to be refused, not cut down to 1, or the message would take on the id of
    // another.
    QTest::newRow("fractional id")
        << QJsonValue(
               QJsonObject{{"id", 1.5}, {"role", "user"}, {"content", ""}, {"createdAt", "c"}, {"fromChat", false}})
        << false;
    QTest::newRow("no fromChat") << QJsonValue(
                                        QJsonObject{{"id", 1}, {"role", "user"}, {"content", ""}, {"createdAt", "c"}})
                                 << false;
}

void TestTasksModel::decodePage()
{
    QFETCH(QJsonValue, message);
    QFETCH(bool, ok);
    // Task and ask are the same valid ones in each row, so a row that fails can only fail because
    // of its message.
    const QJsonObject body = pageJson(taskJson("a", "working"), QJsonArray{message}, QJsonArray{askJson("i1", "a")});
    try {
        const TaskPage page = TaskPage::decode(body);
        QVERIFY(ok);
        QCOMPARE(page.task.taskId, QString("a"));
        QCOMPARE(page.messages.size(), 1);
        QCOMPARE(page.asks.size(), 1);
    } catch (const DecodeError &) {
        QVERIFY(!ok);
    }
}

// Equality has to take in the optional fields too. If result or approved were left out, two
// records that differ only there would count as equal and a change in them could go unnoticed.
void TestTasksModel::recordEquality()
{
    TalvoTask a = TalvoTask::decode(taskJson("a", "done"));
    TalvoTask b = a;
    QCOMPARE(a, b);
    b.result = QStringLiteral("r");
    QVERIFY(!(a == b));
    TaskAsk x = TaskAsk::decode(askJson("i", "a"));
    TaskAsk y = x;
    y.approved = false;
    QVERIFY(!(x == y));
}

// Pairs a task id with the path segment it must become. Letters, digits and a set of punctuation
// marks pass unchanged; other characters turn into the percent-encoded bytes of their UTF-8 form.
void TestTasksModel::taskPathSegment_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QByteArray>("segment");
    QTest::newRow("plain") << "t-1_x~y" << QByteArray("t-1_x~y");
    QTest::newRow("space") << "a b" << QByteArray("a%20b");
    QTest::newRow("question mark") << "a?b" << QByteArray("a%3Fb");
    QTest::newRow("number sign") << "a#b" << QByteArray("a%23b");
    // The percent sign itself is encoded, so an id that already looks encoded comes back unchanged
    // when decoded once: a%252F gives a%2F and not a/.
    QTest::newRow("percent") << "a%2F" << QByteArray("a%252F");
    // One character, two UTF-8 bytes, C3 and A4, and therefore two escapes.
    QTest::newRow("non-ascii") << QStringLiteral("ä") << QByteArray("%C3%A4");
    QTest::newRow("path marks") << "a!$&'()*+,=:@b" << QByteArray("a!$&'()*+,=:@b");
    // Encoded, unlike the punctuation in the row above.
    QTest::newRow("semicolon") << "a;b" << QByteArray("a%3Bb");
    // A slash inside an id must not start a new path segment, or the request would go to a
    // different route.
    QTest::newRow("slash") << "a/b" << QByteArray("a%2Fb");
    // Only the slashes need encoding here. The dots can stay, because the segment as a whole is no
    // longer just two dots.
    QTest::newRow("climbing") << "../../auth/me" << QByteArray("..%2F..%2Fauth%2Fme");
}

// Sends the same id through page, send, answer, stop and dismiss, to show that the five build
// their paths with the same encoding. Page also has to return the id in its raw form.
void TestTasksModel::taskPathSegment()
{
    QFETCH(QString, id);
    QFETCH(QByteArray, segment);
    TasksFixture f;
    const QByteArray base = "/api/v1/tasks/" + segment;
    // Needed although no load is called here: stop and dismiss fetch the list again after their
    // own request.
    f.list(listJson({}));
    f.service.on("GET", base, Reply::json(pageJson(taskJson(id, "done"))));
    f.service.on("POST", base + "/messages", Reply::withStatus(200));
    f.service.on("POST", base + "/answers", Reply::withStatus(200));
    f.service.on("POST", base + "/stop", Reply::withStatus(200));
    f.service.on("POST", base + "/dismiss", Reply::withStatus(200));

    const TaskPage page = run(f.model.page(id));
    QCOMPARE(page.task.taskId, id);
    run(f.model.send("hi", id));
    // The answer call gets no separate task id; it takes the path from the ask, so the ask has to
    // carry the id under test.
    TaskAsk ask = TaskAsk::decode(askJson("i1", id));
    run(f.model.answer(ask, "approve"));
    run(f.model.stop(id));
    run(f.model.dismiss(id));

    // The list reloads made by stop and dismiss are left out. What remains is in call order, since
    // each run call finishes its operation before the next one starts.
    QStringList seen;
    for (const auto &r : f.service.requests())
        if (r.path != TasksFixture::listPath)
            seen.append(QString::fromLatin1(r.method + " " + r.path));
    QCOMPARE(seen, (QStringList{"GET " + base, "POST " + base + "/messages", "POST " + base + "/answers",
                                "POST " + base + "/stop", "POST " + base + "/dismiss"}));
}

void TestTasksModel::unreachableIdsAreNeverSent_data()
{
    QTest::addColumn<QString>("id");
    // Percent-encoding can't help with these two ids: dots stay as they are, and URL handling
    // resolves a segment of one or two dots away, so the request would reach a different path.
    QTest::newRow("dot") << ".";
    QTest::newRow("dot dot") << "..";
    // "/api/v1/tasks/" is the list, not a task.
    QTest::newRow("empty") << "";
}

// Ids that can't form a segment of their own must fail before anything goes out. Page, send,
// answer and stop report this as a TransportError, while dismiss finishes without throwing.
void TestTasksModel::unreachableIdsAreNeverSent()
{
    QFETCH(QString, id);
    TasksFixture f;
    f.list(listJson({}));
    QVERIFY_THROWS_EXCEPTION(TransportError, run(f.model.page(id)));
    QVERIFY_THROWS_EXCEPTION(TransportError, run(f.model.send("hi", id)));
    QVERIFY_THROWS_EXCEPTION(TransportError, run(f.model.answer(TaskAsk::decode(askJson("i", id)), "x")));
    QVERIFY_THROWS_EXCEPTION(TransportError, run(f.model.stop(id)));
    // No exception here, but the mark that dismiss sets on the task must be gone again, or the
    // task would stay hidden.
    run(f.model.dismiss(id));
    QVERIFY(f.model.dismissing().isEmpty());
    QStringList seen;
    for (const auto &r : f.service.requests())
        seen.append(QString::fromLatin1(r.method + " " + r.path));
    // The one request is the reload that ends a dismiss, which happens even though its POST was
    // never sent.
    QCOMPARE(seen, QStringList{"GET /api/v1/tasks"});
}

// Tasks are ordered by last activity, newest first, comparing the timestamps as text. The two ties
// keep the order in which the server sent them, so the sort has to be stable. Asks aren't sorted:
// i2 stays ahead of i1.
void TestTasksModel::loadOrdersTasks()
{
    TasksFixture f;
    f.list(listJson({taskJson("old", "done", "c", "2026-01-01T10:00:00Z"),
                     taskJson("frac", "done", "c", "2026-01-02T10:00:00.500Z"),
                     taskJson("new", "done", "c", "2026-01-02T10:00:00Z"),
                     taskJson("tie1", "done", "c", "2026-01-01T12:00:00Z"),
                     taskJson("tie2", "done", "c", "2026-01-01T12:00:00Z")},
                    {askJson("i2", "old"), askJson("i1", "new")}));
    QSignalSpy avail(&f.model, &TasksModel::isAvailableChanged);
    // This tests that the optional is empty, meaning that nothing is known yet; an optional
    // holding false would fail here.
    QVERIFY(!f.model.isAvailable());
    run(f.model.load());
    // A fractional second sorts as older than a whole one: "." < "Z".
    QCOMPARE(ids(f.model.tasks()), (QStringList{"new", "frac", "tie1", "tie2", "old"}));
    QCOMPARE(f.model.asks()[0].interactionId, QString("i2"));
    QCOMPARE(f.model.isAvailable(), std::optional<bool>(true));
    // Going from unknown to true is one change, so one signal is expected.
    QCOMPARE(avail.count(), 1);
    QCOMPARE(f.model.taskRows()->rowCount(), 5);
    QCOMPARE(f.model.taskRows()->get(0).value("taskId").toString(), QString("new"));
    // The list is asked for with the bearer token alone: no query and no body.
    const auto req = f.service.last("GET", TasksFixture::listPath);
    QCOMPARE(req.header("authorization"), QByteArray("Bearer t1"));
    QVERIFY(!req.hasQuery);
    QVERIFY(req.body.isEmpty());
}

// A task counts as being at work when its status is exactly working or needs_you, it came from the
// web chat and it hasn't been dismissed. Those that need the user come first whatever their age,
// then the newer of the others: needs-old from 07:00 leads, followed by w-new from 09:00 and w-old
// from 08:00. Status matching is case-sensitive, so Working is left out.
void TestTasksModel::tasksAtWorkFilterAndOrder()
{
    TasksFixture f;
    f.list(listJson({taskJson("w-old", "working", "2026-01-01T08:00:00Z"),
                     taskJson("w-new", "working", "2026-01-01T09:00:00Z"),
                     taskJson("needs-old", "needs_you", "2026-01-01T07:00:00Z"),
                     taskJson("not-chat", "working", "2026-01-01T09:30:00Z", "2026-01-01T10:00:00Z", false),
                     taskJson("hidden", "working", "2026-01-01T09:30:00Z", "2026-01-01T10:00:00Z", true, QString("d")),
                     taskJson("done", "done"), taskJson("caps", "Working")}));
    run(f.model.load());
    QCOMPARE(ids(f.model.tasksAtWork()), (QStringList{"needs-old", "w-new", "w-old"}));
    QCOMPARE(f.model.atWorkRows()->rowCount(), 3);
    QCOMPARE(f.model.atWorkRows()->get(0).value("taskId").toString(), QString("needs-old"));
}

// Each row lists the replies to successive loads and the pause, in milliseconds, expected after
// each one. The pause is 3000 while a task in the list is working, 15000 when none is, and 300000
// after a 404. The available and taskCount columns describe the state after the last load; an
// empty QVariant means availability is still unknown.
void TestTasksModel::pollPauses_data()
{
    QTest::addColumn<QList<Reply>>("replies");
    QTest::addColumn<QList<qint64>>("pauses");
    QTest::addColumn<QVariant>("available");
    QTest::addColumn<int>("taskCount");
    const Reply working = Reply::json(listJson({taskJson("a", "working"), taskJson("b", "done")}));
    const Reply needs = Reply::json(listJson({taskJson("a", "needs_you"), taskJson("b", "done")}));
    const Reply empty = Reply::json(listJson({}));
    QTest::newRow("working") << QList<Reply>{working} << QList<qint64>{3000} << QVariant(true) << 2;
    // A task that waits for the user doesn't call for the fast pace; only working does.
    QTest::newRow("needs_you only") << QList<Reply>{needs} << QList<qint64>{15000} << QVariant(true) << 2;
    QTest::newRow("empty") << QList<Reply>{empty} << QList<qint64>{15000} << QVariant(true) << 0;
    // A dropped connection says nothing about whether the service offers tasks, so availability
    // stays unknown. With no working task in the list the pause is 15000.
    QTest::newRow("first load transport failure")
        << QList<Reply>{Reply::resetConnection()} << QList<qint64>{15000} << QVariant() << 0;
    QTest::newRow("first load 404") << QList<Reply>{Reply::error(404, "nope")} << QList<qint64>{300000}
                                    << QVariant(false) << 0;
    // Availability turns false, yet the two tasks loaded before are kept.
    QTest::newRow("404 after shown keeps lists")
        << QList<Reply>{working, Reply::error(404, "nope")} << QList<qint64>{3000, 300000} << QVariant(false) << 2;
    // The pace follows the list that is still held, not the failed reply: task a is still working
    // there, so the second pause is 3000 again.
    QTest::newRow("500 keeps list and pace")
        << QList<Reply>{working, Reply::error(500, "boom")} << QList<qint64>{3000, 3000} << QVariant(true) << 2;
    // One malformed task rejects the whole reply. The earlier list stays, and as it holds no
    // working task, so does its pause of 15000.
    QTest::newRow("undecodable keeps list")
        << QList<Reply>{needs, Reply::json(QByteArray(R"({"tasks":[{"taskId":1}],"asks":[]})"))}
        << QList<qint64>{15000, 15000} << QVariant(true) << 2;
    QTest::newRow("reset after shown") << QList<Reply>{working, Reply::resetConnection()} << QList<qint64>{3000, 3000}
                                       << QVariant(true) << 2;
}

// Plays the replies through a running poll loop, one per pause. Advancing the sleeper is what
// starts the next load.
void TestTasksModel::pollPauses()
{
    QFETCH(QList<Reply>, replies);
    QFETCH(QList<qint64>, pauses);
    QFETCH(QVariant, available);
    QFETCH(int, taskCount);
    TasksFixture f;
    for (const auto &r : replies)
        f.service.on("GET", TasksFixture::listPath, r);
    CancelToken token;
    // A QCoro task begins to run as soon as it is called, so the first request is already under
    // way here. The returned task is kept to wait for the loop's end below.
    auto loop = f.model.poll(token);
    for (int i = 0; i < pauses.size(); ++i) {
        // A recorded pause shows that the load before it has been dealt with, so this is the point
        // at which its outcome can be compared.
        QTRY_COMPARE(f.sleeper.requested().size(), i + 1);
        QCOMPARE(f.sleeper.requested()[i].count(), pauses[i]);
        // The network layer may retry a dropped idempotent request once.
        QVERIFY(f.service.count("GET", TasksFixture::listPath) >= i + 1);
        // After the last pause the clock stays put; one more step would start a load that the row
        // has no expectation for.
        if (i + 1 < pauses.size())
            f.sleeper.advanceToNext();
    }
    // The QVariant form maps an unset optional to an invalid QVariant, which is what the column
    // holds for unknown.
    QCOMPARE(f.model.isAvailableValue(), available);
    QCOMPARE(f.model.tasks().size(), taskCount);
    // The loop uses the model and the sleeper, so it has to be over before the fixture goes out of
    // scope.
    token.cancel();
    QTRY_VERIFY(loop.isReady());
}

// A 404 slows polling down but doesn't end it: after 300 seconds the list is tried again, and a
// good reply makes it available once more.
void TestTasksModel::availableAgainAfterSuccess()
{
    TasksFixture f;
    f.service.on("GET", TasksFixture::listPath, Reply::error(404, "no"));
    f.service.on("GET", TasksFixture::listPath, Reply::json(listJson({taskJson("a", "done")})));
    QSignalSpy avail(&f.model, &TasksModel::isAvailableChanged);
    CancelToken token;
    auto loop = f.model.poll(token);
    QTRY_COMPARE(f.sleeper.requested().size(), 1);
    QCOMPARE(f.model.isAvailable(), std::optional<bool>(false));
    // 299 of the 300 seconds: the second request must not have gone out yet. The single second
    // further down completes the pause.
    f.sleeper.advance(299s);
    waitWhileNothingMoreShouldHappen(20);
    QCOMPARE(f.service.count("GET", TasksFixture::listPath), 1);
    f.sleeper.advance(1s);
    QTRY_COMPARE(f.sleeper.requested().size(), 2);
    QCOMPARE(f.model.isAvailable(), std::optional<bool>(true));
    // Task a is done, so the pace after recovery is the 15 seconds used when nothing is working.
    QCOMPARE(f.sleeper.requested()[1], 15000ms);
    // Unknown to false, then false to true.
    QCOMPARE(avail.count(), 2);
    token.cancel();
    QTRY_VERIFY(loop.isReady());
}

void TestTasksModel::cancelDuringSleep()
{
    TasksFixture f;
    f.list(listJson({taskJson("a", "working")}));
    CancelToken token;
    auto loop = f.model.poll(token);
    // Waiting for a pending sleep makes sure that the first load is over and that the cancel lands
    // in the pause.
    QTRY_COMPARE(f.sleeper.pending(), 1);
    token.cancel();
    QTRY_VERIFY(loop.isReady());
    // An hour is far more than the 3 seconds asked for, so a sleep that had survived the cancel
    // would wake up and send a second request.
    f.sleeper.advance(1h);
    waitWhileNothingMoreShouldHappen(20);
    QCOMPARE(f.service.count("GET", TasksFixture::listPath), 1);
}

// Cancelling has to end the loop while its request is still unanswered, and the reply that comes
// later must be dropped: no tasks, no availability and no pause requested.
void TestTasksModel::cancelDuringHeldLoad()
{
    TasksFixture f;
    f.service.on("GET", TasksFixture::listPath, Reply::json(listJson({taskJson("a", "working")})).hold());
    CancelToken token;
    auto loop = f.model.poll(token);
    QTRY_COMPARE(f.service.heldCount(), 1);
    token.cancel();
    QTRY_VERIFY(loop.isReady());
    f.service.release();
    waitWhileNothingMoreShouldHappen(30);
    QCOMPARE(f.service.count("GET", TasksFixture::listPath), 1);
    QCOMPARE(f.sleeper.requested().size(), 0);
    QVERIFY(f.model.tasks().isEmpty());
    QVERIFY(!f.model.isAvailable());
}

// Loads aren't numbered or cancelled by later ones: each reply is applied when it arrives. The
// load started first therefore overwrites the second one's result, because its reply comes last.
void TestTasksModel::overlappingLoadsLastReplyWins()
{
    TasksFixture f;
    f.service.on("GET", TasksFixture::listPath, Reply::json(listJson({taskJson("first", "done")})).hold());
    f.service.on("GET", TasksFixture::listPath, Reply::json(listJson({taskJson("second", "done")})));
    auto one = f.model.load();
    // The first load must have claimed the held reply before the second starts, or the two could
    // get each other's replies.
    QTRY_COMPARE(f.service.heldCount(), 1);
    run(f.model.load());
    QCOMPARE(ids(f.model.tasks()), QStringList{"second"});
    f.service.release();
    QTRY_VERIFY(one.isReady());
    QCOMPARE(ids(f.model.tasks()), QStringList{"first"});
}

void TestTasksModel::unchangedReloadNotifiesNobody()
{
    TasksFixture f;
    f.list(listJson({taskJson("a", "working")}, {askJson("i", "a")}));
    run(f.model.load());
    // The spies are created after the first load, so they count only what the second, identical
    // one emits.
    QSignalSpy tasks(&f.model, &TasksModel::tasksChanged);
    QSignalSpy asks(&f.model, &TasksModel::asksChanged);
    QSignalSpy avail(&f.model, &TasksModel::isAvailableChanged);
    QSignalSpy rows(f.model.taskRows(), &QAbstractItemModel::dataChanged);
    run(f.model.load());
    QCOMPARE(tasks.count() + asks.count() + avail.count() + rows.count(), 0);
    // Only a result changes: the row reports a change, nothing is reset.
    f.service.set("GET", TasksFixture::listPath,
                  Reply::json(listJson({[] {
                                           auto t = taskJson("a", "working");
                                           t.insert("result", "r");
                                           return t;
                                       }()},
                                       {askJson("i", "a")})));
    QSignalSpy resets(f.model.taskRows(), &QAbstractItemModel::modelReset);
    run(f.model.load());
    QCOMPARE(tasks.count(), 1);
    // The row is matched with the one already shown and updated in place, so a view keeps its
    // selection and scroll position.
    QCOMPARE(rows.count(), 1);
    QCOMPARE(resets.count(), 0);
    // The two lists are compared separately: a change in the tasks doesn't announce a change in
    // the asks.
    QCOMPARE(asks.count(), 0);
}

// A dismissed task is hidden at once and comes back if the server refuses. While the POST is held,
// a poll that still delivers the task must not make it reappear.
void TestTasksModel::dismissDuringPolling()
{
    TasksFixture f;
    f.list(listJson({taskJson("a", "working"), taskJson("b", "working", "2026-01-01T09:00:00Z")}));
    f.service.on("POST", "/api/v1/tasks/a/dismiss", Reply::error(500, "no").hold());
    CancelToken token;
    auto loop = f.model.poll(token);
    QTRY_COMPARE(f.sleeper.pending(), 1);
    QCOMPARE(ids(f.model.tasksAtWork()), (QStringList{"a", "b"}));
    QSignalSpy dismissing(&f.model, &TasksModel::dismissingChanged);
    // The call runs up to its first suspension before it returns, so the following checks can
    // compare directly, without waiting for the event loop.
    auto d = f.model.dismiss("a");
    // Gone from the strip at once, before any reply.
    QCOMPARE(ids(f.model.tasksAtWork()), QStringList{"b"});
    QCOMPARE(f.model.atWorkRows()->rowCount(), 1);
    QCOMPARE(dismissing.count(), 1);
    QTRY_COMPARE(f.service.heldCount(), 1);
    f.sleeper.advanceToNext(); // a poll runs meanwhile
    QTRY_COMPARE(f.service.count("GET", TasksFixture::listPath), 2);
    // The polled list still contains a without a dismissal date; it is the mark in dismissing()
    // that keeps it out of the strip.
    QCOMPARE(ids(f.model.tasksAtWork()), QStringList{"b"});
    f.service.release();
    QTRY_VERIFY(d.isReady());
    // Two loads by the poll loop and one by dismiss, which reloads after a failure as well.
    QCOMPARE(f.service.count("GET", TasksFixture::listPath), 3);
    // With the mark removed, a is filtered like the other tasks again and returns to its former
    // place.
    QCOMPARE(ids(f.model.tasksAtWork()), (QStringList{"a", "b"}));
    // One signal for setting the mark and one for removing it.
    QCOMPARE(dismissing.count(), 2);
    QVERIFY(f.model.dismissing().isEmpty());
    token.cancel();
    QTRY_VERIFY(loop.isReady());
}

// While a dismissal of a task is under way, a second one for the same task does nothing. Otherwise
// a double click would send two POSTs and reload twice.
void TestTasksModel::dismissTwiceSendsOnce()
{
    TasksFixture f;
    f.list(listJson({taskJson("a", "working")}));
    f.service.on("POST", "/api/v1/tasks/a/dismiss", Reply::withStatus(200));
    run(f.model.load());
    f.model.dismissTask("a");
    f.model.dismissTask("a");
    // dismissTask gives back nothing to wait for, so the emptied mark serves as the sign that the
    // operation is over. The reload is counted directly below, so it must have gone out before the
    // mark is dropped.
    QTRY_VERIFY(f.model.dismissing().isEmpty());
    QCOMPARE(f.service.count("POST", "/api/v1/tasks/a/dismiss"), 1);
    // The explicit load above and one reload.
    QCOMPARE(f.service.count("GET", TasksFixture::listPath), 2);
    QVERIFY(f.service.last("POST", "/api/v1/tasks/a/dismiss").body.isEmpty());
}

// A reply may carry a new token in its set-auth-token header. It has to be stored and then used by
// later requests, including those of a poll loop that was already running when it changed.
void TestTasksModel::dismissRotatesTokenForNextPoll()
{
    TasksFixture f;
    f.list(listJson({taskJson("a", "working")}));
    f.service.on("POST", "/api/v1/tasks/a/dismiss", Reply::withStatus(200).header("set-auth-token", "t2"));
    CancelToken token;
    auto loop = f.model.poll(token);
    QTRY_COMPARE(f.sleeper.pending(), 1);
    run(f.model.dismiss("a"));
    QCOMPARE(f.tokens->stored, std::optional<QString>("t2"));
    f.sleeper.advanceToNext();
    // The poll's first load, the reload after the dismissal and the poll's second load, whose
    // header is checked next.
    QTRY_COMPARE(f.service.count("GET", TasksFixture::listPath), 3);
    QCOMPARE(f.service.requests("GET", TasksFixture::listPath).last().header("authorization"), QByteArray("Bearer t2"));
    token.cancel();
    QTRY_VERIFY(loop.isReady());
}

// The two replies for the page are given in the order they are registered: first the 404, then a
// page whose message lacks fromChat and so can't be decoded.
void TestTasksModel::pageOperation()
{
    TasksFixture f;
    f.list(listJson({taskJson("a", "done")}));
    run(f.model.load());
    f.service.on("GET", "/api/v1/tasks/a", Reply::error(404, "No such task", "not_found"));
    f.service.on(
        "GET", "/api/v1/tasks/a",
        Reply::json(pageJson(taskJson("a", "done"),
                             {QJsonObject{{"id", 1}, {"role", "user"}, {"content", ""}, {"createdAt", "c"}}})));
    try {
        run(f.model.page("a"));
        QFAIL("a 404 page should fail");
    } catch (const APIError &e) {
        QCOMPARE(e.status(), 404);
        QCOMPARE(e.description(), QString("No such task"));
    }
    // A missing page is not a missing service: unlike a 404 for the list, this one leaves
    // availability alone.
    QCOMPARE(f.model.isAvailable(), std::optional<bool>(true));
    QVERIFY_THROWS_EXCEPTION(DecodeError, run(f.model.page("a")));
}

void TestTasksModel::sendAndAnswerBodies()
{
    TasksFixture f;
    f.service.on("POST", "/api/v1/tasks/a/messages", Reply::withStatus(204));
    f.service.on("POST", "/api/v1/tasks/other/answers", Reply::withStatus(200));
    // An empty message is sent as it stands and not held back by the model.
    run(f.model.send("", "a"));
    const auto sent = f.service.last("POST", "/api/v1/tasks/a/messages");
    QCOMPARE(parseObject(sent.body), (QJsonObject{{"message", ""}}));
    QCOMPARE(sent.header("content-type"), QByteArray("application/json"));
    // The answer goes to the ask's own task.
    TaskAsk ask = TaskAsk::decode(askJson("i/1", "other"));
    run(f.model.answer(ask, "approve"));
    // In the body the interaction id keeps its slash; percent-encoding applies to path segments
    // only.
    QCOMPARE(parseObject(f.service.last("POST", "/api/v1/tasks/other/answers").body),
             (QJsonObject{{"interactionId", "i/1"}, {"optionId", "approve"}}));
    // Neither send nor answer reloads the list, in contrast to stop and dismiss.
    QCOMPARE(f.service.count("GET", TasksFixture::listPath), 0);
    f.service.set("POST", "/api/v1/tasks/a/messages", Reply::error(409, "Busy"));
    QVERIFY_THROWS_EXCEPTION(APIError, run(f.model.send("x", "a")));
}

// In the rows where stop fails, the list reply would say stopped. An unwanted reload would
// therefore show up in the final status as well as in the count.
void TestTasksModel::stopReloadsOnlyOnSuccess_data()
{
    QTest::addColumn<Reply>("stopReply");
    QTest::addColumn<Reply>("listReply");
    QTest::addColumn<bool>("fails");
    QTest::addColumn<int>("listLoads");
    QTest::addColumn<QString>("status");
    QTest::newRow("success reloads") << Reply::withStatus(200) << Reply::json(listJson({taskJson("a", "stopped")}))
                                     << false << 1 << "stopped";
    // Once the stop has been accepted, a failed reload isn't passed on as a failure of stop. The
    // old list stays, so the status still reads working.
    QTest::newRow("success, reload fails")
        << Reply::withStatus(200) << Reply::error(500, "x") << false << 1 << "working";
    QTest::newRow("refused") << Reply::error(409, "Already stopped")
                             << Reply::json(listJson({taskJson("a", "stopped")})) << true << 0 << "working";
    QTest::newRow("dropped") << Reply::resetConnection() << Reply::json(listJson({taskJson("a", "stopped")})) << true
                             << 0 << "working";
}

void TestTasksModel::stopReloadsOnlyOnSuccess()
{
    QFETCH(Reply, stopReply);
    QFETCH(Reply, listReply);
    QFETCH(bool, fails);
    QFETCH(int, listLoads);
    QFETCH(QString, status);
    TasksFixture f;
    f.list(listJson({taskJson("a", "working")}));
    run(f.model.load());
    // Replaced only after the first load, so that the model starts with a working task and the
    // row's reply is left for the reload.
    f.service.set("GET", TasksFixture::listPath, listReply);
    f.service.on("POST", "/api/v1/tasks/a/stop", stopReply);
    // Clears the first load from the log; the count below then covers only what stop causes.
    f.service.clearLog();
    bool threw = false;
    try {
        run(f.model.stop("a"));
    } catch (const std::exception &) {
        // Just the fact of a failure is recorded, as the rows don't tell a refusal from a dropped
        // connection.
        threw = true;
    }
    QCOMPARE(threw, fails);
    QCOMPARE(f.service.count("GET", TasksFixture::listPath), listLoads);
    QCOMPARE(f.model.tasks()[0].status, status);
}

// Deletes the model while a poll load, a dismissal and a refresh are all waiting for replies. When
// these arrive, none of the three may touch the model or start anything new.
void TestTasksModel::modelGoneWhileOperationsRun()
{
    ServiceClient c;
    c.service.on("GET", "/api/v1/tasks", Reply::json(listJson({taskJson("a", "working")})).hold());
    c.service.on("POST", "/api/v1/tasks/a/dismiss", Reply::withStatus(200).hold());
    // Created with new so that the test can choose the moment of deletion. The client holding the
    // service, the API object and the sleeper must outlive it.
    auto *model = new TasksModel(&c.api);
    model->setSleeper(&c.sleeper);
    model->startPolling();
    model->dismissTask("a");
    model->refresh();
    // One GET from polling, one from the refresh and the POST. Deleting before they have arrived
    // would test less than intended.
    QTRY_COMPARE(c.service.heldCount(), 3);
    delete model;
    c.service.release();
    waitWhileNothingMoreShouldHappen(50);
    // Wakes a poll pause, should one have been started after the deletion.
    c.sleeper.advance(1h);
    waitWhileNothingMoreShouldHappen(20);
    // The poll's and the refresh's request. A third would mean that the dismissal went on to its
    // reload or that the loop kept running.
    QCOMPARE(c.service.count("GET", "/api/v1/tasks"), 2);
}

// Key lists before and after an update, chosen so that rows have to be inserted, removed and
// moved, alone and together.
void TestTasksModel::rowsDiff_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("after");
    QTest::newRow("same") << QStringList{"a", "b", "c"} << QStringList{"a", "b", "c"};
    QTest::newRow("insert front and back") << QStringList{"b"} << QStringList{"a", "b", "c"};
    QTest::newRow("remove middle") << QStringList{"a", "b", "c"} << QStringList{"a", "c"};
    QTest::newRow("reverse") << QStringList{"a", "b", "c", "d"} << QStringList{"d", "c", "b", "a"};
    // Everything at once: c and d go, x and y are new, and e, b and a change places.
    QTest::newRow("mixed") << QStringList{"a", "b", "c", "d", "e"} << QStringList{"e", "x", "b", "a", "y"};
    // Ids may repeat, so the diff can't assume that a key names one row: here one more a is added
    // while b moves to the front.
    QTest::newRow("repeated keys") << QStringList{"a", "a", "b"} << QStringList{"b", "a", "a", "a"};
    QTest::newRow("to empty") << QStringList{"a", "b"} << QStringList{};
}

// Turns one list of rows into another and checks that the model reaches the target without a
// reset, with each signal consistent with its row count and contents.
void TestTasksModel::rowsDiff()
{
    QFETCH(QStringList, before);
    QFETCH(QStringList, after);
    auto tasks = [](const QStringList &keys, const QString &status) {
        QList<TalvoTask> out;
        for (const auto &k : keys)
            out.append(TalvoTask::decode(taskJson(k, status)));
        return out;
    };
    TaskRowsModel rows;
    // The tester listens to the model's signals and checks them as they come; in this mode a
    // broken rule, such as a wrong row range, fails the running test. It is attached before the
    // first fill so that this is covered too.
    QAbstractItemModelTester tester(&rows, QAbstractItemModelTester::FailureReportingMode::QtTest);
    rows.setTasks(tasks(before, "working"));
    QSignalSpy resets(&rows, &QAbstractItemModel::modelReset);
    // The status changes for each task, so rows that stay or move must also take over the new
    // contents, not just the new position.
    rows.setTasks(tasks(after, "done"));
    QCOMPARE(ids(rows.tasks()), after);
    for (const auto &t : rows.tasks())
        QCOMPARE(t.status, QString("done"));
    QCOMPARE(rows.rowCount(), after.size());
    QCOMPARE(resets.count(), 0);
}

// Maps raw status text to the words shown to the user. Known statuses have fixed wording; others
// are built from their parts.
void TestTasksModel::statusWord_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("word");
    QTest::newRow("working") << "working"
                             << "Working";
    // Fixed wording with a small y; the general rule for unknown statuses would have made it Needs
    // You.
    QTest::newRow("needs_you") << "needs_you"
                               << "Needs you";
    QTest::newRow("done") << "done"
                          << "Done";
    QTest::newRow("failed") << "failed"
                            << "Failed";
    QTest::newRow("stopped") << "stopped"
                             << "Stopped";
    // The rule for unknown statuses: split at underscores, capitalise each part and join with
    // spaces.
    QTest::newRow("two words") << "waiting_for_input"
                               << "Waiting For Input";
    // The rest of each part is lowered, so ON becomes On.
    QTest::newRow("capitals") << "ON_HOLD"
                              << "On Hold";
    QTest::newRow("capitalised known") << "Done"
                                       << "Done";
    QTest::newRow("empty") << ""
                           << "";
}

void TestTasksModel::statusWord()
{
    QFETCH(QString, status);
    QFETCH(QString, word);
    QCOMPARE(taskStatusWord(status), word);
}

// The label depends on calendar days in the given zone, not on hours elapsed. Today or later gives
// the time, one day back gives Yesterday, two to six days give the weekday, and seven or more give
// day and month without the year. A missing or unreadable date gives an empty label.
void TestTasksModel::relativeDay_data()
{
    QTest::addColumn<QString>("zone");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("now");
    QTest::addColumn<QString>("date");
    QTest::addColumn<QString>("label");
    const QString berlin = "Europe/Berlin";
    QTest::newRow("no date") << berlin << "en_US"
                             << "2026-03-10T12:00:00Z"
                             << ""
                             << "";
    QTest::newRow("unparseable") << berlin << "en_US"
                                 << "2026-03-10T12:00:00Z"
                                 << "yesterday"
                                 << "";
    // Berlin is one hour ahead of UTC on this date, so 08:05 becomes 9:05.
    QTest::newRow("earlier today") << berlin << "en_US"
                                   << "2026-03-10T12:00:00Z"
                                   << "2026-03-10T08:05:00Z"
                                   << "9:05 AM";
    QTest::newRow("fractional seconds") << berlin << "en_US"
                                        << "2026-03-10T12:00:00Z"
                                        << "2026-03-10T08:05:00.250Z"
                                        << "9:05 AM";
    QTest::newRow("later today") << berlin << "en_US"
                                 << "2026-03-10T12:00:00Z"
                                 << "2026-03-10T20:00:00Z"
                                 << "9:00 PM";
    // Ten days ahead still shows only the time; there is no wording for future days.
    QTest::newRow("future day") << berlin << "en_US"
                                << "2026-03-10T12:00:00Z"
                                << "2026-03-20T08:00:00Z"
                                << "9:00 AM";
    // In Berlin these are 00:01 on the 10th and 23:59 on the 9th: two minutes apart, yet on
    // different days.
    QTest::newRow("23:59 yesterday at 00:01") << berlin << "en_US"
                                              << "2026-03-09T23:01:00Z"
                                              << "2026-03-09T22:59:00Z"
                                              << "Yesterday";
    // The opposite case: from 00:01 on Sunday the 8th to 23:59 on Tuesday the 10th is almost 72
    // hours but only two calendar days.
    QTest::newRow("00:01 two days back at 23:59") << berlin << "en_US"
                                                  << "2026-03-10T22:59:00Z"
                                                  << "2026-03-07T23:01:00Z"
                                                  << "Sun";
    QTest::newRow("six days back") << berlin << "en_US"
                                   << "2026-03-10T12:00:00Z"
                                   << "2026-03-04T12:00:00Z"
                                   << "Wed";
    // A week back falls on the same weekday as today, so a weekday would be ambiguous; from here
    // on the date is shown.
    QTest::newRow("seven days back") << berlin << "en_US"
                                     << "2026-03-10T12:00:00Z"
                                     << "2026-03-03T12:00:00Z"
                                     << "Mar 3";
    QTest::newRow("a year back") << berlin << "en_US"
                                 << "2026-03-10T12:00:00Z"
                                 << "2025-01-05T12:00:00Z"
                                 << "Jan 5";
    QTest::newRow("German weekday") << berlin << "de_DE"
                                    << "2026-03-10T12:00:00Z"
                                    << "2026-03-04T12:00:00Z"
                                    << "Mi.";
    QTest::newRow("German day and month") << berlin << "de_DE"
                                          << "2026-03-10T12:00:00Z"
                                          << "2025-01-05T12:00:00Z"
                                          << "5. Jan.";
    QTest::newRow("German time") << berlin << "de_DE"
                                 << "2026-03-10T12:00:00Z"
                                 << "2026-03-10T08:05:00Z"
                                 << "09:05";
    // The day period before the hour, where Qt's own short format printed "B9:05".
    QTest::newRow("Taiwanese time") << berlin << "zh_TW"
                                    << "2026-03-10T12:00:00Z"
                                    << "2026-03-10T08:05:00Z" << QStringLiteral("\u4e0a\u53489:05");
    // 29 March 2026 has 23 hours in Berlin: still one day.
    QTest::newRow("short DST day") << berlin << "en_US"
                                   << "2026-03-30T00:30:00+02:00"
                                   << "2026-03-29T00:30:00+01:00"
                                   << "Yesterday";
    // 25 October 2026 has 25 hours: 00:10 on the 26th is still one day after 00:05 on the 25th.
    QTest::newRow("long DST day") << berlin << "en_US"
                                  << "2026-10-26T00:10:00+01:00"
                                  << "2026-10-25T00:05:00+02:00"
                                  << "Yesterday";
    // New York is four hours behind UTC on this date: now is 23:00 on the 9th and the date 19:00
    // on the 9th, so the time is shown. Counted in UTC, they would be a day apart.
    QTest::newRow("zone decides the day") << "America/New_York"
                                          << "en_US"
                                          << "2026-03-10T03:00:00Z"
                                          << "2026-03-09T23:00:00Z"
                                          << "7:00 PM";
}

void TestTasksModel::relativeDay()
{
    QFETCH(QString, zone);
    QFETCH(QString, locale);
    QFETCH(QString, now);
    QFETCH(QString, date);
    QFETCH(QString, label);
    const auto nowDate = parseServerDate(now);
    QVERIFY(nowDate);
    // An empty string in the table stands for a date the server didn't send. It is passed as an
    // unset optional, while unreadable text goes through the parser.
    const auto d = parseServerDate(date.isEmpty() ? std::nullopt : std::optional<QString>(date));
    // Zone, locale and the current time are passed in, so the result doesn't depend on the
    // settings or clock of the machine running the test.
    QString got = relativeDayLabel(d, *nowDate, QTimeZone(zone.toLatin1()), QLocale(locale));
    got.replace(QChar(0x202F), u' '); // narrow no-break space before AM/PM in newer locale data
    QCOMPARE(got, label);
}

// An open ask gets buttons, whatever its kind or approved value. Once it is no longer open, an
// approved value of true gives Approved unless the ask has expired; otherwise the kind approval
// gives Cancelled and other kinds give Nothing.
void TestTasksModel::answersMode_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QVariant>("approved");
    QTest::addColumn<int>("mode");
    const int buttons = int(AskAnswersMode::Buttons), approved = int(AskAnswersMode::Approved),
              cancelled = int(AskAnswersMode::Cancelled), nothing = int(AskAnswersMode::Nothing);
    QTest::newRow("open approval already approved") << "open"
                                                    << "approval" << QVariant(true) << buttons;
    QTest::newRow("open other kind") << "open"
                                     << "choice" << QVariant() << buttons;
    QTest::newRow("answered approved") << "answered"
                                       << "approval" << QVariant(true) << approved;
    QTest::newRow("answered declined") << "answered"
                                       << "approval" << QVariant(false) << cancelled;
    QTest::newRow("answered no value") << "answered"
                                       << "approval" << QVariant() << cancelled;
    // Expiry outweighs a recorded approval.
    QTest::newRow("expired approved") << "expired"
                                      << "approval" << QVariant(true) << cancelled;
    QTest::newRow("closed other kind") << "answered"
                                       << "choice" << QVariant() << nothing;
    QTest::newRow("other kind approved") << "answered"
                                         << "choice" << QVariant(true) << approved;
    // The status is compared case-sensitively, so Open counts as closed and a choice without a
    // value shows nothing.
    QTest::newRow("capitalised Open") << "Open"
                                      << "choice" << QVariant() << nothing;
}

void TestTasksModel::answersMode()
{
    QFETCH(QString, status);
    QFETCH(QString, kind);
    QFETCH(QVariant, approved);
    QFETCH(int, mode);
    // An invalid QVariant has to stay an unset optional. Calling toBool on it would give false and
    // merge no value with declined.
    std::optional<bool> a;
    if (approved.isValid())
        a = approved.toBool();
    QCOMPARE(int(askAnswersMode(status, kind, a)), mode);
    // The option whose id is approve moves to the front and the rest keep their order. The match
    // is on the id, as the label here is B.
    const auto ordered = orderedAskOptions({{"a", "A"}, {"approve", "B"}, {"c", "C"}});
    QCOMPARE(ordered[0].id, QString("approve"));
    QCOMPARE(ordered[1].id, QString("a"));
    QCOMPARE(ordered[2].id, QString("c"));
}

// Supplies main with an application object, which the event loop and network need. The moc output
// is included after it because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(TestTasksModel)
#include "tst_tasksmodel.moc"
