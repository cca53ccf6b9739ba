/*
 * Drives an AppUpdater on a fake engine and checks the state, signals and install action that
 * follow from engine events. A Fixture pairs the updater with the record its fake engine reads and
 * writes; reach() brings it to a start state, then a test sends one more event and compares. The
 * main table crosses seven events with six start states, and the smaller tests cover what a table
 * of states cannot show: repeated notifications, the held install action, the names QML sees, a
 * callback from another thread and download progress.
 */
#include "appupdater.h"
#include "fakeupdateengine.h"

#include <QSignalSpy>
#include <QTest>
#include <QThread>

using namespace talvo;
using talvo::test::FakeUpdateEngine;
using State = AppUpdater::State;

// Lets a State travel inside a QVariant, which the test table's columns and QFETCH need.
Q_DECLARE_METATYPE(State)

namespace {

// An updater on a fake engine, moved to `from` through the engine's own
// callbacks.
struct Fixture {
    // Declared before the updater because the fake engine is given its address during
    // construction; members are destroyed in reverse order, so the record also outlives the
    // engine.
    FakeUpdateEngine::Record record;
    AppUpdater updater{std::make_unique<FakeUpdateEngine>(&record)};

    // Expects a fresh fixture, since the paths start from Idle. A failed check in here returns
    // from reach() alone: the test is marked as failed, but its caller runs on.
    void reach(State state)
    {
        switch (state) {
        case State::Idle:
            break;
        case State::Checking:
            updater.checkForUpdates();
            break;
        case State::UpToDate:
            updater.checkForUpdates();
            updater.handleNoUpdateFound();
            break;
        case State::Downloading:
            updater.handleUpdateFound();
            break;
        case State::Ready:
            // Even an empty lambda counts as an install action, so Ready reached this way also
            // makes canInstallNow true. qmlNames expects the version given here.
            updater.handleUpdateReady("1.0", [] {});
            break;
        case State::Failed:
            // The check has to come first: the same abort in Idle leaves the updater in Idle, as
            // the "abort other" row of the table shows.
            updater.checkForUpdates();
            updater.handleAbort(5);
            break;
        case State::Unavailable:
            QFAIL("unavailable comes only from a failed start");
        }
        QCOMPARE(updater.state(), state);
    }
};

// Abort1001 is sent with the engine's noUpdateCode and has the same outcomes as NoUpdate;
// AbortOther is sent with 7 and turns a running check or download into Failed.
enum class Event { Check, Found, NoUpdate, Ready, Abort1001, AbortOther, Discarded };

} // namespace

// Has to stand at global scope, outside the unnamed namespace, because the macro specializes a Qt
// template.
Q_DECLARE_METATYPE(Event)

class TestAppUpdater : public QObject {
    Q_OBJECT
private slots:
    void transitions_data();
    void transitions();
    void startFailureIsUnavailable();
    void cannotCheckNow();
    void checkWhileReadyKeepsVersion();
    void secondCheckNotifiesNothing();
    void readyTwice();
    void installNow();
    void qmlNames();
    void callbackFromAnotherThread();
    void downloadProgress();
};

void TestAppUpdater::transitions_data()
{
    QTest::addColumn<State>("from");
    QTest::addColumn<Event>("event");
    QTest::addColumn<State>("to");

    // The order is the key to the table below: results[i] is the outcome when starting from
    // states[i], so a new state needs a new column in each row. Unavailable is left out because
    // reach() cannot get there.
    const QList<std::pair<State, const char *>> states = {
        {State::Idle, "idle"},         {State::Checking, "checking"},
        {State::UpToDate, "upToDate"}, {State::Downloading, "downloading"},
        {State::Ready, "ready"},       {State::Failed, "failed"}};
    // Rows: the event; columns follow `states`.
    const QList<std::tuple<Event, const char *, QList<State>>> table = {
        {Event::Check,
         "check",
         {State::Checking, State::Checking, State::Checking, State::Checking, State::Ready, State::Checking}},
        {Event::Found,
         "found",
         {State::Downloading, State::Downloading, State::Downloading, State::Downloading, State::Ready,
          State::Downloading}},
        {Event::NoUpdate,
         "no update",
         {State::Idle, State::UpToDate, State::UpToDate, State::Downloading, State::Ready, State::Failed}},
        {Event::Ready, "ready", {State::Ready, State::Ready, State::Ready, State::Ready, State::Ready, State::Ready}},
        {Event::Abort1001,
         "abort 1001",
         {State::Idle, State::UpToDate, State::UpToDate, State::Downloading, State::Ready, State::Failed}},
        {Event::AbortOther,
         "abort other",
         {State::Idle, State::Failed, State::UpToDate, State::Failed, State::Ready, State::Failed}},
        // The user skipped the version being fetched or ready.
        {Event::Discarded,
         "discarded",
         {State::Idle, State::Checking, State::UpToDate, State::UpToDate, State::UpToDate, State::Failed}},
    };
    // Gives 7 × 6 = 42 rows. For instance, the "no update" event with i = 3 becomes "no update,
    // downloading" and expects Downloading: a found update is not undone by a late "nothing
    // found".
    for (const auto &[event, eventName, results] : table)
        for (int i = 0; i < states.size(); ++i)
            QTest::addRow("%s, %s", eventName, states[i].second) << states[i].first << event << results[i];
}

void TestAppUpdater::transitions()
{
    QFETCH(State, from);
    QFETCH(Event, event);
    QFETCH(State, to);

    Fixture f;
    f.reach(from);
    // Reaching Checking, UpToDate or Failed has already used one check, so the test below compares
    // the increase and not the total.
    const int checksBefore = f.record.checks;
    switch (event) {
    case Event::Check:
        f.updater.checkForUpdates();
        // Holds for Ready too: the engine is asked again although the state stays as it was.
        QCOMPARE(f.record.checks, checksBefore + 1);
        break;
    case Event::Found:
        f.updater.handleUpdateFound();
        break;
    case Event::NoUpdate:
        f.updater.handleNoUpdateFound();
        break;
    case Event::Ready:
        f.updater.handleUpdateReady("2.4.1", [] {});
        break;
    case Event::Abort1001:
        f.updater.handleAbort(UpdateEngine::noUpdateCode);
        break;
    case Event::AbortOther:
        f.updater.handleAbort(7);
        break;
    case Event::Discarded:
        f.updater.handleUpdateDiscarded();
        break;
    }
    QCOMPARE(f.updater.state(), to);
    // A skipped version must take its install action with it, or the user could still install what
    // they had just turned down.
    if (event == Event::Discarded && from == State::Ready)
        QVERIFY(!f.updater.canInstallNow());
}

void TestAppUpdater::startFailureIsUnavailable()
{
    FakeUpdateEngine::Record record;
    // Set before the updater is built, because the engine is started during construction: the
    // state is already Unavailable on the next lines.
    record.startOk = false;
    AppUpdater updater(std::make_unique<FakeUpdateEngine>(&record));
    QCOMPARE(updater.state(), State::Unavailable);
    QVERIFY(!updater.hasUpdater());
    updater.checkForUpdates();
    QCOMPARE(updater.state(), State::Unavailable);
    QCOMPARE(record.checks, 0);

    QCOMPARE(updater.unavailableReason(), QStringLiteral("development"));

    // A release build that cannot replace itself says so, not "development".
    record.reason = UpdateEngine::Unavailable::NotUpdatable;
    // Shares the record, where startOk is still false, so this one fails to start as well and
    // differs just in the reason it gives.
    AppUpdater installed(std::make_unique<FakeUpdateEngine>(&record));
    QCOMPARE(installed.unavailableReason(), QStringLiteral("installation"));

    AppUpdater disabled(std::make_unique<DisabledUpdateEngine>());
    QCOMPARE(disabled.stateName(), QStringLiteral("unavailable"));
    QCOMPARE(disabled.unavailableReason(), QStringLiteral("development"));
    QCOMPARE(disabled.prompt(), nullptr);
    disabled.checkForUpdates();
    QCOMPARE(disabled.stateName(), QStringLiteral("unavailable"));
}

void TestAppUpdater::cannotCheckNow()
{
    Fixture f;
    // When the engine says it cannot check, the request stops before both the engine call and the
    // move to Checking; otherwise the updater would wait for an answer that was not asked for.
    f.record.canCheck = false;
    f.updater.checkForUpdates();
    QCOMPARE(f.updater.state(), State::Idle);
    QCOMPARE(f.record.checks, 0);
}

void TestAppUpdater::checkWhileReadyKeepsVersion()
{
    Fixture f;
    f.updater.handleUpdateReady("2.4.1", [] {});
    QSignalSpy spy(&f.updater, &AppUpdater::stateChanged);
    f.updater.checkForUpdates();
    QCOMPARE(f.record.checks, 1);
    QCOMPARE(f.updater.state(), State::Ready);
    QCOMPARE(f.updater.readyVersion(), QStringLiteral("2.4.1"));
    // The engine did get the request, yet nothing visible changed: a waiting update is not
    // replaced by a "checking" display.
    QCOMPARE(spy.count(), 0);
}

void TestAppUpdater::secondCheckNotifiesNothing()
{
    Fixture f;
    QSignalSpy spy(&f.updater, &AppUpdater::stateChanged);
    f.updater.checkForUpdates();
    f.updater.checkForUpdates();
    // Idle to Checking notifies once; the second call finds Checking already set and stays quiet,
    // though it still reaches the engine.
    QCOMPARE(spy.count(), 1);
    QCOMPARE(f.record.checks, 2);
}

void TestAppUpdater::readyTwice()
{
    Fixture f;
    QSignalSpy state(&f.updater, &AppUpdater::stateChanged);
    QSignalSpy install(&f.updater, &AppUpdater::installNowChanged);
    f.updater.handleUpdateReady("2.4.1", [] {});
    f.updater.handleUpdateReady("2.4.1", [] {});
    // The version counts as part of the state here: the same version twice gives one signal, while
    // 2.5.0 below gives a second one although the state remains Ready.
    QCOMPARE(state.count(), 1);
    QCOMPARE(install.count(), 2); // every assignment of the action notifies
    f.updater.handleUpdateReady("2.5.0", [] {});
    QCOMPARE(state.count(), 2);
    QCOMPARE(f.updater.readyVersion(), QStringLiteral("2.5.0"));
}

void TestAppUpdater::installNow()
{
    Fixture f;
    QVERIFY(!f.updater.canInstallNow());
    f.updater.installNow(); // nothing held: nothing happens
    int installs = 0;
    f.updater.handleUpdateReady("3.0", [&installs] { ++installs; });
    QVERIFY(f.updater.canInstallNow());
    f.updater.installNow();
    QCOMPARE(installs, 1);
    // It stays set after later events.
    f.updater.handleAbort(9);
    QVERIFY(f.updater.canInstallNow());
}

void TestAppUpdater::qmlNames()
{
    Fixture f;
    const QList<std::pair<State, QString>> names = {{State::Idle, "idle"},         {State::Checking, "checking"},
                                                    {State::UpToDate, "upToDate"}, {State::Downloading, "downloading"},
                                                    {State::Ready, "ready"},       {State::Failed, "failed"}};
    // Reads go through the property system by name, as QML does. A renamed property would still
    // compile and then read as an empty string, which fails the first comparison.
    for (const auto &[state, name] : names) {
        Fixture g;
        g.reach(state);
        QCOMPARE(g.updater.property("state").toString(), name);
        QCOMPARE(g.updater.property("readyVersion").toString(), state == State::Ready ? QString("1.0") : QString());
        QCOMPARE(g.updater.property("canInstallNow").toBool(), state == State::Ready);
    }
    // The index is -1 for a method the meta-object does not know, in which case QML could not call
    // it either.
    QVERIFY(f.updater.metaObject()->indexOfMethod("checkForUpdates()") >= 0);
    QVERIFY(f.updater.metaObject()->indexOfMethod("installNow()") >= 0);
}

void TestAppUpdater::callbackFromAnotherThread()
{
    Fixture f;
    f.updater.checkForUpdates();
    auto *delegate = f.record.delegate;
    QThread *thread = QThread::create([delegate] { delegate->noUpdateFound(); });
    thread->start();
    // Joining the thread first makes the next check certain: the callback has been made, but the
    // main thread has not yet run its event loop.
    thread->wait();
    delete thread;
    // Carried over to the main thread: applied once the loop runs.
    QCOMPARE(f.updater.state(), State::Checking);
    QTRY_COMPARE(f.updater.state(), State::UpToDate);
}

// A progress of -1.0 means no known fraction: before a download, when the total size is unknown,
// and once the update is ready.
void TestAppUpdater::downloadProgress()
{
    Fixture f;
    QSignalSpy spy(&f.updater, &AppUpdater::downloadProgressChanged);
    f.updater.handleDownloadProgress(10, 100); // not downloading: ignored
    QCOMPARE(f.updater.downloadProgress(), -1.0);
    f.updater.handleUpdateFound();
    f.updater.handleDownloadProgress(25, 100);
    QCOMPARE(f.updater.downloadProgress(), 0.25);
    f.updater.handleDownloadProgress(25, 100);
    // Covers three calls: starting the download leaves -1.0 in place, the first report changes it
    // to 25 / 100 = 0.25 and notifies, and the equal second report does not.
    QCOMPARE(spy.count(), 1);
    f.updater.handleDownloadProgress(5, -1); // size unknown
    QCOMPARE(f.updater.downloadProgress(), -1.0);
    f.updater.handleDownloadProgress(50, 100);
    f.updater.handleUpdateReady("2.0", [] {});
    QCOMPARE(f.updater.downloadProgress(), -1.0);
    QCOMPARE(f.updater.property("downloadProgress").toDouble(), -1.0);
}

QTEST_GUILESS_MAIN(TestAppUpdater)
#include "tst_appupdater.moc"
