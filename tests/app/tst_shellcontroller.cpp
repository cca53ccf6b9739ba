/*
 * Drives a shell controller against a fake service and checks how the tasks poll, the navigation
 * state and the chat's running turn affect each other. Calling appear() starts the poll, and its
 * first answer settles whether tasks are available; a 404 also moves the user off the tasks
 * section. Tests then change the section, the open task or the running turn, and look at the
 * resulting state, signals or number of requests. Calling disappear() ends both the polling and
 * the reactions to navigation.
 */
#include "appnavigation.h"
#include "chatmodel.h"
#include "cotesting.h"
#include "serviceclient.h"
#include "shellcontroller.h"
#include "tasksmodel.h"
#include "waiting.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

using namespace talvo;
using namespace talvo::test;
namespace S = talvo::AppSection;

// Lets the optional serve as a test data column for addColumn and QFETCH.
Q_DECLARE_METATYPE(std::optional<bool>)

namespace {

const QByteArray tasksPath = "/api/v1/tasks";

// A shell controller on the fake service; the tasks poll sleeps on a fake
// clock, so only the first load of the poll happens by itself.
struct Shell : ServiceClient {
    AppNavigation navigation;
    // Declared after the navigation it points to, so it is built later and destroyed first; the
    // client in the base class outlives both.
    ShellController shell{&api, &navigation};

    // Puts the answer and the fake clock in place before a test calls appear(), so the first poll
    // already uses them.
    explicit Shell(const Reply &tasks)
    {
        service.set("GET", tasksPath, tasks);
        shell.tasks()->setSleeper(&sleeper);
    }
    // Counts from the start of the test, the poll's own first load included, so compare against an
    // earlier count to see extra loads.
    int taskLoads() const { return service.count("GET", tasksPath); }
};

// A successful answer without entries still counts as tasks being available.
Reply emptyList()
{
    return Reply::json(QJsonObject{{"tasks", QJsonArray{}}, {"asks", QJsonArray{}}});
}

} // namespace

class TestShellController : public QObject {
    Q_OBJECT
private slots:
    void modelsMadeOnce();
    void availabilityIsMirrored_data();
    void availabilityIsMirrored();
    void refreshAfterChat_data();
    void refreshAfterChat();
    void openTaskSetsIdThenSection();
    void leavingTasksClearsTheOpenTask();
    void disappearStopsTheWork();
};

void TestShellController::modelsMadeOnce()
{
    Shell s(emptyList());
    const QList<QObject *> models{s.shell.chat(), s.shell.tasks(), s.shell.library(), s.shell.plugins(),
                                  s.shell.settings()};
    QVERIFY(!models.contains(nullptr));
    APIClient other(s.service.origin(), s.tokens);
    s.shell.setApi(&other); // a shell keeps its first client and models
    QCOMPARE(
        (QList<QObject *>{s.shell.chat(), s.shell.tasks(), s.shell.library(), s.shell.plugins(), s.shell.settings()}),
        models);
    // Compares addresses: the other client has the same origin and tokens, so nothing else would
    // tell them apart.
    QCOMPARE(s.shell.api(), &s.api);
    QCOMPARE(s.service.requests().size(), 0); // nothing is asked before it shows
}

void TestShellController::availabilityIsMirrored_data()
{
    QTest::addColumn<Reply>("tasks");
    QTest::addColumn<int>("section");
    QTest::addColumn<std::optional<bool>>("available");
    QTest::addColumn<int>("sectionAfter");

    QTest::newRow("available, on library") << emptyList() << int(S::Library) << std::optional(true) << int(S::Library);
    QTest::newRow("available, on tasks") << emptyList() << int(S::Tasks) << std::optional(true) << int(S::Tasks);
    QTest::newRow("404, on tasks") << Reply::error(404, "Not found") << int(S::Tasks) << std::optional(false)
                                   << int(S::Chat);
    // Only a user standing on the tasks section is moved; elsewhere a 404 changes the availability
    // alone.
    QTest::newRow("404, on library") << Reply::error(404, "Not found") << int(S::Library) << std::optional(false)
                                     << int(S::Library);
}

void TestShellController::availabilityIsMirrored()
{
    QFETCH(Reply, tasks);
    QFETCH(int, section);
    QFETCH(std::optional<bool>, available);
    QFETCH(int, sectionAfter);

    Shell s(tasks);
    s.navigation.setSection(S::Section(section));
    // Set in each row so that closing can be told from keeping: "404, on tasks" ends on Chat and
    // loses the id, while "404, on library" stays where it was and keeps it.
    s.navigation.setTaskId(QString("t1"));
    s.shell.appear();
    // The checks below don't wait again, so section and task id must have settled by the time the
    // availability shows.
    QTRY_COMPARE(s.navigation.tasksAvailable(), available);
    QCOMPARE(int(s.navigation.section()), sectionAfter);
    QCOMPARE(s.shell.showsTasks(), available.value_or(false));
    // Returning to the chat also closes the open task.
    QCOMPARE(s.navigation.taskId().has_value(), sectionAfter == S::Tasks || sectionAfter == section);
}

void TestShellController::refreshAfterChat_data()
{
    QTest::addColumn<bool>("tasksAvailable");
    QTest::addColumn<bool>("startWorking");
    QTest::addColumn<bool>("endWorking");
    QTest::addColumn<int>("extraLoads");

    QTest::newRow("working -> idle, tasks available") << true << true << false << 1;
    QTest::newRow("idle -> working") << true << false << true << 0;
    QTest::newRow("working -> idle, tasks unavailable") << false << true << false << 0;
}

void TestShellController::refreshAfterChat()
{
    QFETCH(bool, tasksAvailable);
    QFETCH(bool, startWorking);
    QFETCH(bool, endWorking);
    QFETCH(int, extraLoads);

    Shell s(tasksAvailable ? emptyList() : Reply::error(404, "Not found"));
    ChatModel *chat = s.shell.chat();
    // Done before appear() and before the count is taken, so this change can't be mistaken for an
    // extra load.
    if (startWorking)
        chat->setRunningTurn(QString("turn-1"));
    s.shell.appear();
    QTRY_COMPARE(s.navigation.tasksAvailable(), std::optional(tasksAvailable));
    QTRY_COMPARE(s.sleeper.pending(), 1); // the poll sleeps after its first load
    // The fake clock isn't advanced from here on, so a further load can only come from the turn
    // change below.
    const int before = s.taskLoads();
    // The "idle -> working" row goes from no turn to "turn-2" and expects no load; the other two
    // go from "turn-1" to none, which adds one load only if tasks are available.
    chat->setRunningTurn(endWorking ? std::optional<QString>("turn-2") : std::nullopt);
    // A retrying comparison would pass at once in the rows expecting no extra load, before a late
    // request could show up.
    waitWhileNothingMoreShouldHappen(100);
    QCOMPARE(s.taskLoads(), before + extraLoads);
}

void TestShellController::openTaskSetsIdThenSection()
{
    Shell s(emptyList());
    s.shell.appear();
    QList<QString> order;
    connect(&s.navigation, &AppNavigation::taskIdChanged, this, [&] { order << "taskId"; });
    // A failed comparison in here returns from the lambda only, but the test is still marked as
    // failed.
    connect(&s.navigation, &AppNavigation::sectionChanged, this, [&] {
        order << "section";
        // The page built for the section already sees the id.
        QCOMPARE(s.navigation.taskId(), std::optional<QString>("t7"));
    });
    s.shell.openTask("t7");
    QCOMPARE(order, (QList<QString>{"taskId", "section"}));
    s.shell.openTask("t7"); // already there: nothing changes
    QCOMPARE(order.size(), 2);
}

void TestShellController::leavingTasksClearsTheOpenTask()
{
    Shell s(emptyList());
    s.shell.appear();
    s.shell.openTask("t1");
    s.navigation.setSection(S::Plugins);
    QCOMPARE(s.navigation.taskId(), std::nullopt);
    // Only leaving the tasks section clears the id; one set while elsewhere survives entering it.
    s.navigation.setTaskId(QString("t2"));
    s.navigation.setSection(S::Tasks);
    QCOMPARE(s.navigation.taskId(), std::optional<QString>("t2"));
}

void TestShellController::disappearStopsTheWork()
{
    Shell s(emptyList());
    s.shell.appear();
    QVERIFY(s.shell.tasks()->isPolling());
    // Polling is checked right after each call without waiting, so starting and stopping must both
    // take effect before the call returns.
    s.shell.disappear();
    QVERIFY(!s.shell.tasks()->isPolling());
    // The reactions stop with it.
    s.navigation.setTaskId(QString("t1"));
    s.navigation.setSection(S::Library);
    QCOMPARE(s.navigation.taskId(), std::optional<QString>("t1"));
}

// Needs an application object for the event loop that the waits run on, but no GUI.
QTEST_GUILESS_MAIN(TestShellController)
#include "tst_shellcontroller.moc"
