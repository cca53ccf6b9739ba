/*
 * Tests the dock of open asks and the detail page of one task, both on top of the shared tasks
 * model and a fake service. A test registers replies, drives the model and then checks its state
 * and the requests that arrived. Replies registered with on() for one path are served in order,
 * while set() puts a new one in place. A reply marked hold() waits for release(), which lets a
 * test look at the state while a request is under way, or delete the model then. Poll pauses go to
 * the fake sleeper, so the tests move time themselves.
 */
#include "modelchecks.h"
#include "taskasksdockmodel.h"
#include "taskdetailmodel.h"
#include "taskfixture.h"
#include "waiting.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

// Lets a Reply be a column of a test table. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(talvo::test::Reply)

using namespace talvo;
using namespace talvo::test;
using namespace std::chrono_literals;

namespace {
QStringList keys(const TaskDetailRowsModel *rows)
{
    QStringList out;
    for (const auto &r : rows->rows())
        out.append(r.key);
    return out;
}
} // namespace

class TestTaskPages : public QObject {
    Q_OBJECT
private slots:
    void dockShowsOpenUnhiddenAsks();
    void dockAnswerFlow_data();
    void dockAnswerFlow();
    void dockAnswersTheClickedTask();
    void dockGoneWhileAnswering();
    void detailRows();
    void detailPollPauses();
    void detailSend_data();
    void detailSend();
    void detailStop_data();
    void detailStop();
    void detailAnswer();
    void detailGoneWhileActionsRun();
    void composerState();
};

void TestTaskPages::dockShowsOpenUnhiddenAsks()
{
    TasksFixture f;
    // Two tasks share the id t1, and i1 must get the title of the first. i2 is answered and i3
    // will be hidden, so both stay out; i4 belongs to a task that is not in the list and is shown
    // without a title.
    f.list(
        listJson({taskJson("t1", "needs_you", "c", "l", true, std::nullopt, "First"),
                  taskJson("t1", "done", "c", "l", true, std::nullopt, "Second")},
                 {askJson("i1", "t1"), askJson("i2", "t1", "answered"), askJson("i3", "t1"), askJson("i4", "gone")}));
    run(f.model.load());
    TaskAsksDockModel dock;
    // Attached before the dock has a model, so the first fill is checked as well.
    ModelChecks checks{dock.asks()};
    dock.setModel(&f.model);
    dock.setHidden({"i3"});
    const auto &rows = dock.asks()->rows();
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[0].ask.interactionId, QString("i1"));
    QCOMPARE(rows[0].taskTitle, std::optional<QString>("First"));
    QCOMPARE(rows[1].ask.interactionId, QString("i4"));
    QVERIFY(!rows[1].taskTitle);
    // The call replaces the hidden set and does not add to it, which is why i3 is named again.
    dock.setHidden({"i1", "i4", "i3"});
    QVERIFY(!dock.hasAsks());
}

void TestTaskPages::dockAnswerFlow_data()
{
    QTest::addColumn<Reply>("answerReply");
    QTest::addColumn<QString>("error");
    QTest::newRow("success") << Reply::withStatus(200) << "";
    // The user sees the same sentence for a refusal and a dropped connection; the server's own
    // "Boom" is not shown.
    QTest::newRow("refused") << Reply::error(500, "Boom") << "Your answer could not be sent. Try again.";
    QTest::newRow("dropped") << Reply::resetConnection() << "Your answer could not be sent. Try again.";
}

void TestTaskPages::dockAnswerFlow()
{
    QFETCH(Reply, answerReply);
    QFETCH(QString, error);
    TasksFixture f;
    f.list(listJson({taskJson("t1", "needs_you"), taskJson("t2", "needs_you")},
                    {askJson("i1", "t1"), askJson("i2", "t2")}));
    run(f.model.load());
    TaskAsksDockModel dock;
    ModelChecks checks{dock.asks()};
    dock.setModel(&f.model);
    f.service.on("POST", "/api/v1/tasks/t2/answers", answerReply);
    // The reload after the answer is held: the buttons stay off until it ends.
    f.service.set("GET", TasksFixture::listPath,
                  Reply::json(listJson({taskJson("t1", "needs_you"), taskJson("t2", "working")},
                                       {askJson("i1", "t1"), askJson("i2", "t2", "answered")}))
                      .hold());
    dock.answer("t2", "i2", "approve");
    // The second call comes while the first answer is still under way. Just one reload is expected
    // to be held below.
    dock.answer("t2", "i2", "approve");
    QVERIFY(dock.isAnswering("t2", "i2"));
    QVERIFY(!dock.isAnswering("t1", "i1"));
    // The held request is the list reload, which follows a failed answer too. By then the answer
    // itself is settled, so its error can be checked.
    QTRY_COMPARE(f.service.heldCount(), 1);
    QCOMPARE(dock.error(), error);
    QVERIFY(dock.isAnswering("t2", "i2"));
    // The task is named in the path alone; the body carries the ask and the chosen option.
    QCOMPARE(QJsonDocument::fromJson(f.service.last("POST", "/api/v1/tasks/t2/answers").body).object(),
             (QJsonObject{{"interactionId", "i2"}, {"optionId", "approve"}}));
    f.service.release();
    QTRY_VERIFY(!dock.isAnswering("t2", "i2"));
    // The reloaded list says i2 is answered, so i1 is left, even in the rows where the answer
    // failed.
    QCOMPARE(dock.asks()->rowCount(), 1);
    // A new answer clears the error before it is sent.
    f.service.set("GET", TasksFixture::listPath, Reply::json(listJson({}, {})));
    f.service.on("POST", "/api/v1/tasks/t1/answers", Reply::withStatus(200).hold());
    dock.answer("t1", "i1", "decline");
    // Checked before the event loop runs again, so the error must have been cleared inside
    // answer() itself.
    QCOMPARE(dock.error(), QString());
    QTRY_COMPARE(f.service.heldCount(), 1);
    f.service.release();
    QTRY_VERIFY(!dock.isAnswering("t1", "i1"));
}

// Two tasks' asks may share an interaction id: the answer goes to the task
// of the card that was clicked, and only that card waits for it.
void TestTaskPages::dockAnswersTheClickedTask()
{
    TasksFixture f;
    f.list(listJson({taskJson("t1", "needs_you"), taskJson("t2", "needs_you")},
                    {askJson("same", "t1"), askJson("same", "t2")}));
    run(f.model.load());
    TaskAsksDockModel dock;
    dock.setModel(&f.model);
    // Both cards are there: the shared id does not make them one row.
    QCOMPARE(dock.asks()->rowCount(), 2);
    f.service.on("POST", "/api/v1/tasks/t2/answers", Reply::withStatus(200).hold());
    dock.answer("t2", "same", "approve");
    QVERIFY(dock.isAnswering("t2", "same"));
    QVERIFY(!dock.isAnswering("t1", "same"));
    QTRY_COMPARE(f.service.heldCount(), 1);
    QCOMPARE(f.service.count("POST", "/api/v1/tasks/t1/answers"), 0);
    QCOMPARE(QJsonDocument::fromJson(f.service.last("POST", "/api/v1/tasks/t2/answers").body).object(),
             (QJsonObject{{"interactionId", "same"}, {"optionId", "approve"}}));
    f.service.release();
    QTRY_VERIFY(!dock.isAnswering("t2", "same"));
    // An ask of a task the dock does not show is not answered.
    dock.answer("t3", "same", "approve");
    QVERIFY(!dock.isAnswering("t3", "same"));
}

void TestTaskPages::dockGoneWhileAnswering()
{
    TasksFixture f;
    f.list(listJson({taskJson("t1", "needs_you")}, {askJson("i1", "t1")}));
    run(f.model.load());
    f.service.on("POST", "/api/v1/tasks/t1/answers", Reply::error(500, "x").hold());
    // On the heap, so that it can be deleted while its answer is still waiting for a reply.
    auto *dock = new TaskAsksDockModel;
    dock->setModel(&f.model);
    dock->answer("t1", "i1", "approve");
    QTRY_COMPARE(f.service.heldCount(), 1);
    // The answer finishes after this, so what runs then must not touch the dock.
    delete dock;
    f.service.release();
    // The first load and the reload after the answer. The reload still happens without the dock,
    // as the list belongs to the tasks model.
    QTRY_COMPARE(f.service.count("GET", TasksFixture::listPath), 2);
}

void TestTaskPages::detailRows()
{
    // Message 2 answers an ask that is on the page and closed, so it gets no row. Message 5 names
    // an ask the page does not have and stays. Message 6 carries its open ask. The two free asks
    // have no message and get rows of their own at the end, while the closed one without a message
    // gets none.
    const QJsonObject page = pageJson(
        taskJson("t", "working"),
        {messageJson(1, "assistant", "Hello", false), messageJson(2, "user", "Yes", false, QString("a-answered")),
         messageJson(3, "assistant", "From chat", true), messageJson(4, "user", "Plain", false),
         messageJson(5, "user", "Unknown ref", false, QString("nobody")),
         messageJson(6, "assistant", "Approve?", false, QString("a-open-ref"))},
        {askJson("a-answered", "t", "answered"), askJson("a-open-ref", "t"), askJson("a-free", "t"),
         askJson("a-free", "t", "open", "approval", "Second with the same id"), askJson("a-closed", "t", "answered")});
    const auto rows = taskDetailRows(TaskPage::decode(page));
    // Folds a row into one string: the key, ">" for trailing or "<" for not, "c" if it came from
    // the chat, then "+" and the ask id. "m:3>c" is message 3, trailing, from the chat.
    QStringList got;
    for (const auto &r : rows)
        got.append(r.key + (r.trailing ? ">" : "<") + (r.fromChat ? "c" : "") +
                   (r.ask ? "+" + r.ask->interactionId : ""));
    QCOMPARE(got, (QStringList{"m:1<", "m:3>c", "m:4>", "m:5>", "m:6<+a-open-ref", "a:a-free<+a-free",
                               "a:a-free#2<+a-free"}));
    // Both free asks have the same id, so the prompt shows that the "#2" row holds the second one
    // and not the first twice.
    QCOMPARE(rows.last().text, QString("Second with the same id"));
}

void TestTaskPages::detailPollPauses()
{
    TasksFixture f;
    const QByteArray path = "/api/v1/tasks/t";
    // Four replies for four polls: a failure before there is a page, a working task, a failure
    // with a page on show, and a task that needs the user.
    f.service.on("GET", path, Reply::error(404, "This task is gone"));
    f.service.on("GET", path, Reply::json(pageJson(taskJson("t", "working"), {messageJson(1, "assistant", "Hi")})));
    f.service.on("GET", path, Reply::error(500, "later failure"));
    f.service.on("GET", path, Reply::json(pageJson(taskJson("t", "needs_you"), {messageJson(1, "assistant", "Hi")})));
    TaskDetailModel detail;
    ModelChecks checks{detail.rows()};
    detail.setModel(&f.model);
    detail.setTaskId("t");
    detail.setActive(true);
    // The loop asks for its next pause after a fetch has ended, so the number of requests to the
    // sleeper tells how many polls are done.
    QTRY_COMPARE(f.sleeper.requested().size(), 1);
    // The pause is 15 s with no page or with a task that is not working, and 3 s while it works.
    QCOMPARE(f.sleeper.requested()[0], 15000ms);
    QVERIFY(!detail.hasPage());
    // With no page to show, the server's message is shown instead.
    QCOMPARE(detail.error(), QString("This task is gone"));
    // A 404 for one task says nothing about the whole service, so its availability stays
    // undecided.
    QCOMPARE(f.model.isAvailableValue(), QVariant());
    f.sleeper.advanceToNext();
    QTRY_COMPARE(f.sleeper.requested().size(), 2);
    QCOMPARE(f.sleeper.requested()[1], 3000ms);
    QVERIFY(detail.hasPage());
    QCOMPARE(detail.error(), QString());
    QVERIFY(detail.isWorking());
    f.sleeper.advanceToNext();
    QTRY_COMPARE(f.sleeper.requested().size(), 3);
    QCOMPARE(f.sleeper.requested()[2], 3000ms); // the failure keeps the page and says nothing
    QVERIFY(detail.hasPage());
    QCOMPARE(detail.error(), QString());
    f.sleeper.advanceToNext();
    QTRY_COMPARE(f.sleeper.requested().size(), 4);
    QCOMPARE(f.sleeper.requested()[3], 15000ms);
    // A task that needs the user is not working, hence the long pause, but it still counts as
    // live.
    QVERIFY(detail.isLive());
    // Leaving the page ends the loop without another fetch.
    detail.setActive(false);
    // Longer than either pause, so a loop that was still running would fetch a fifth time.
    f.sleeper.advance(1h);
    waitWhileNothingMoreShouldHappen(20);
    QCOMPARE(f.service.count("GET", path), 4);
}

void TestTaskPages::detailSend_data()
{
    QTest::addColumn<Reply>("sendReply");
    QTest::addColumn<bool>("fails");
    QTest::newRow("sent") << Reply::withStatus(200) << false;
    QTest::newRow("refused") << Reply::error(409, "Busy") << true;
}

void TestTaskPages::detailSend()
{
    QFETCH(Reply, sendReply);
    QFETCH(bool, fails);
    TasksFixture f;
    f.list(listJson({taskJson("t", "done")}));
    f.service.on("GET", "/api/v1/tasks/t", Reply::json(pageJson(taskJson("t", "done"))));
    f.service.on("POST", "/api/v1/tasks/t/messages", Reply(sendReply).hold());
    TaskDetailModel detail;
    ModelChecks checks{detail.rows()};
    detail.setModel(&f.model);
    detail.setTaskId("t");
    // A draft of white space alone must not send a request.
    detail.setDraft("  \n ");
    detail.sendDraft();
    QCOMPARE(f.service.count("POST", "/api/v1/tasks/t/messages"), 0);
    // Both ends are trimmed, while the line break and the two spaces inside are kept: "first
    // line\n  second" is sent.
    detail.setDraft(" \n first line\n  second \t\n");
    detail.sendDraft();
    // The draft is emptied on sending, not when the reply comes, so the user can go on typing.
    QCOMPARE(detail.draft(), QString());
    QTRY_COMPARE(f.service.heldCount(), 1);
    QCOMPARE(QJsonDocument::fromJson(f.service.last("POST", "/api/v1/tasks/t/messages").body).object(),
             (QJsonObject{{"message", "first line\n  second"}}));
    // Typed while the message is under way. It survives if the message is sent; if sending fails,
    // the text that was sent takes its place.
    detail.setDraft("newer text");
    f.service.release();
    // The list and the page are each loaded once after the send, whether or not it worked.
    QTRY_COMPARE(f.service.count("GET", TasksFixture::listPath), 1);
    QCOMPARE(f.service.count("GET", "/api/v1/tasks/t"), 1);
    if (fails) {
        QCOMPARE(detail.draft(), QString("first line\n  second"));
        // The follow-up reload stored a page, which clears the error.
        QCOMPARE(detail.error(), QString());
    } else {
        QCOMPARE(detail.draft(), QString("newer text"));
    }
}

void TestTaskPages::detailStop_data()
{
    QTest::addColumn<Reply>("stopReply");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("listLoads");
    // A stop that worked reloads the list; a refused one has changed nothing there, so no list
    // load is expected.
    QTest::newRow("stopped") << Reply::withStatus(200) << "" << 1;
    QTest::newRow("refused") << Reply::error(500, "x") << "The task could not be stopped. Try again." << 0;
}

void TestTaskPages::detailStop()
{
    QFETCH(Reply, stopReply);
    QFETCH(QString, error);
    QFETCH(int, listLoads);
    TasksFixture f;
    f.list(listJson({taskJson("t", "stopped")}));
    // The page is gone for the follow-up reload, so an action's error stays.
    f.service.on("GET", "/api/v1/tasks/t", Reply::json(pageJson(taskJson("t", "working"))));
    // Second reply for the same path: the first serves the load that shows the stop button, this
    // one the reload after the stop.
    f.service.on("GET", "/api/v1/tasks/t", Reply::resetConnection());
    f.service.on("POST", "/api/v1/tasks/t/stop", stopReply);
    TaskDetailModel detail;
    ModelChecks checks{detail.rows()};
    detail.setModel(&f.model);
    detail.setTaskId("t");
    run(detail.reload());
    QVERIFY(detail.showsStop());
    detail.stopTask();
    // Waits for the reload after the stop, so the error is compared once that has gone out. When
    // the stop worked, the failed reload must not leave an error, as a page is still shown.
    QTRY_VERIFY(f.service.count("GET", "/api/v1/tasks/t") >= 2);
    QTRY_COMPARE(detail.error(), error);
    QCOMPARE(f.service.count("GET", TasksFixture::listPath), listLoads);
    QCOMPARE(f.service.count("POST", "/api/v1/tasks/t/stop"), 1);
}

void TestTaskPages::detailAnswer()
{
    TasksFixture f;
    f.list(listJson({}));
    // Two open asks share an id: each row answers its own ask, to that ask's task.
    f.service.on("GET", "/api/v1/tasks/t",
                 Reply::json(pageJson(taskJson("t", "needs_you"), {},
                                      {askJson("i1", "first-task"), askJson("i1", "other-task")})));
    // Held, and registered for the second ask's task alone, so the answer has to arrive there.
    f.service.on("POST", "/api/v1/tasks/other-task/answers", Reply::error(500, "x").hold());
    TaskDetailModel detail;
    ModelChecks checks{detail.rows()};
    detail.setModel(&f.model);
    detail.setTaskId("t");
    run(detail.reload());
    // The second row with the same ask id is numbered, which gives both a key of their own.
    QCOMPARE(keys(detail.rows()), (QStringList{"a:i1", "a:i1#2"}));
    // Takes the key of a row and not an ask id, since the id alone would not tell the two asks
    // apart.
    detail.answerRow("a:i1#2", "approve");
    QVERIFY(detail.answering());
    QTRY_COMPARE(f.service.heldCount(), 1);
    // The reload after the answer has to fail: a stored page would clear the error that is checked
    // below.
    f.service.set("GET", "/api/v1/tasks/t", Reply::error(500, "y"));
    f.service.release();
    QTRY_VERIFY(!detail.answering());
    QCOMPARE(detail.error(), QString("Your answer could not be sent. Try again."));
    // The list is reloaded after an answer even when it was refused.
    QCOMPARE(f.service.count("GET", TasksFixture::listPath), 1);
    QCOMPARE(f.service.count("POST", "/api/v1/tasks/first-task/answers"), 0);
}

void TestTaskPages::detailGoneWhileActionsRun()
{
    TasksFixture f;
    f.list(listJson({}));
    f.service.on("GET", "/api/v1/tasks/t", Reply::json(pageJson(taskJson("t", "working"), {}, {askJson("i1", "t")})));
    f.service.on("POST", "/api/v1/tasks/t/messages", Reply::error(500, "x").hold());
    f.service.on("POST", "/api/v1/tasks/t/stop", Reply::withStatus(200).hold());
    f.service.on("POST", "/api/v1/tasks/t/answers", Reply::withStatus(200).hold());
    auto *detail = new TaskDetailModel;
    detail->setModel(&f.model);
    detail->setTaskId("t");
    detail->setActive(true);
    // One pending pause means the first page has arrived and the loop is asleep, so the ask row
    // that is answered below exists.
    QTRY_COMPARE(f.sleeper.pending(), 1);
    detail->setDraft("hello");
    detail->sendDraft();
    detail->stopTask();
    detail->answerRow("a:i1", "approve");
    // All three requests are out together: sending, stopping and answering do not wait for one
    // another.
    QTRY_COMPARE(f.service.heldCount(), 3);
    // Deleted with three actions open and the poll loop asleep; none of the four may use the page
    // afterwards.
    delete detail;
    f.service.release();
    // Each action still reloads the task list; nothing touches the gone page.
    QTRY_COMPARE(f.service.count("GET", TasksFixture::listPath), 3);
    // Still the one load from the start: neither the loop nor an action asks for the page again.
    QCOMPARE(f.service.count("GET", "/api/v1/tasks/t"), 1);
}

void TestTaskPages::composerState()
{
    TasksFixture f;
    // The two reloads below take these in order: a task that needs the user, then one that is
    // done.
    f.service.on("GET", "/api/v1/tasks/t", Reply::json(pageJson(taskJson("t", "needs_you"))));
    f.service.on("GET", "/api/v1/tasks/t", Reply::json(pageJson(taskJson("t", "done"))));
    TaskDetailModel detail;
    ModelChecks checks{detail.rows()};
    detail.setModel(&f.model);
    detail.setTaskId("t");
    // Loading a task the list does not hold: nothing says it has ended.
    QCOMPARE(detail.placeholder(), QString("Message this task"));
    QVERIFY(!detail.showsStop());
    run(detail.reload());
    QCOMPARE(detail.placeholder(), QString("Message this task"));
    // The stop button is not for working tasks alone: one that needs the user can be stopped as
    // well.
    QVERIFY(detail.showsStop());
    detail.setDraft("x");
    // Text in the draft hides the stop button. White space does not count as text, so the next
    // draft brings it back.
    QVERIFY(!detail.showsStop());
    detail.setDraft(" \n");
    QVERIFY(detail.showsStop());
    run(detail.reload());
    QVERIFY(!detail.showsStop());
    // The draft is still the white space from above, so there is nothing to send, though the
    // placeholder invites a message that starts the task again.
    QVERIFY(!detail.canSend());
    QCOMPARE(detail.placeholder(), QString("Message to start it again"));
}

QTEST_MAIN(TestTaskPages)
#include "tst_taskpages.moc"
