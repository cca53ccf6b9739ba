/*
 * Runs the task views in real windows against scripted service replies and checks what a user
 * would see and do. A test usually queues replies in a TasksFixture, loads its model, hands the
 * model to a QML snippet through a harness, then finds items by object name, sends them input and
 * compares properties or recorded requests. Order matters: replies are set before the load or view
 * that asks for them, and the fixture is built before the harness that points at its model. Plain
 * comparisons demand that a state holds at once, while the QTRY forms allow for layout, animation
 * or network turns. The QML engine and the pinned clock are shared by the tests and prepared once
 * in initTestCase.
 */
#include "designsetup.h"
#include "fonts.h"
#include "frametimer.h"
#include "spinnerarc.h"
#include "taskfixture.h"
#include "tasktext.h"
#include "viewtesting.h"
#include "waiting.h"
#include "windowmapping.h"

#include <QAccessible>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <memory>

// The QML modules are linked in statically, so their plugins must be named here; otherwise the
// imports that TasksHarness puts before each snippet would not resolve.
Q_IMPORT_QML_PLUGIN(Talvo_DesignPlugin)
Q_IMPORT_QML_PLUGIN(Talvo_TasksPlugin)

using namespace talvo;
using namespace talvo::test;

namespace {

// A QML snippet (the design and tasks modules imported) with the tasks model
// as `tasks`.
struct TasksHarness : ViewHarness {
    // The imports are joined in front of the snippet, so a snippet starts directly with its root
    // type. The model goes in as an initial property called `tasks`, which is why each root
    // declares one. It is a raw pointer: tests declare the fixture before the harness, so the
    // window and its bindings are destroyed before the model.
    TasksHarness(QQmlEngine &engine, const QByteArray &qml, TasksModel *model, QSize size)
        : ViewHarness(engine, "import QtQuick\nimport Talvo.Design\nimport Talvo.Tasks\n" + qml,
                      {{"tasks", QVariant::fromValue(model)}}, {.size = size, .shotPrefix = "tasks-"})
    {
    }
};

// The page of the task "t", filling a window of `size`.
struct DetailHarness : TasksHarness {
    // The same size goes to the page and to the window, so the page has no margin and its edges
    // can be measured against the window. The id is fixed, so replies for this page belong at
    // /api/v1/tasks/t.
    DetailHarness(QQmlEngine &engine, TasksModel *model, QSize size)
        : TasksHarness(engine,
                       QStringLiteral("TaskDetailView {\n    property TasksModel tasks\n    width: %1; height: %2\n"
                                      "    model: tasks\n    taskId: \"t\"\n}")
                           .arg(size.width())
                           .arg(size.height())
                           .toUtf8(),
                       model, size)
    {
    }
};

// A missing item gives an empty string instead of a crash, so a comparison with some expected text
// fails cleanly. A comparison with an empty string, though, also passes when the item does not
// exist.
QString textOf(QQuickItem *item)
{
    return item ? item->property("text").toString() : QString();
}

// Makes tasks t0 to t(n-1): t0 needs the user, the others are working. The index becomes the hour
// of the first timestamp, so t3 gets 03:00 and later ids are newer; the leading zero is part of
// the pattern, so n must stay at 10 or below for valid times.
QJsonArray atWork(int n)
{
    QJsonArray tasks;
    const QStringList titles{"Book a table for four at Nolla",
                             "Compare flights to Lisbon",
                             "Renew the parking permit",
                             "Find a plumber for Tuesday",
                             "Collect the receipts from March",
                             "Cancel the gym membership",
                             "Order printer toner"};
    // Titles wrap around by remainder, so an eighth task would repeat the first title.
    for (int i = 0; i < n; ++i)
        tasks.append(taskJson(QString("t%1").arg(i), i == 0 ? "needs_you" : "working",
                              QString("2026-03-10T0%1:00:00Z").arg(i), "2026-03-10T10:00:00Z", true, std::nullopt,
                              titles[i % titles.size()]));
    return tasks;
}

// The strip sits 20 pixels inside a canvas-coloured page, which leaves room to park the pointer
// outside it and to sample the page colour at its corners. Its height is left unset so that tests
// can measure the one it picks. The handlers assign a new array made by concat, because pushing
// into a `var` array in place would not signal a change.
const QByteArray stripQml = R"(
Rectangle {
    property TasksModel tasks
    property var opened: []
    property var dismissed: []
    width: 420; height: 360; color: Theme.canvas
    TasksAtWork {
        objectName: "strip"
        x: 20; y: 20; width: 380
        tasks: parent.tasks.atWorkRows
        asksHere: parent.tasks.openAskTaskIds
        onOpen: id => parent.opened = parent.opened.concat([id])
        onDismiss: id => parent.dismissed = parent.dismissed.concat([id])
    }
})";

} // namespace

// Qt Test runs the private slots in the order declared here, initTestCase first; a slot ending in
// _data fills the table for the slot of the same name, which then runs once per row.
class TestTaskViews : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void stripForms_data();
    void stripForms();
    void stripNameKeepsTheTitleAsWritten();
    void stripExpandAndCollapse();
    void stripAnimatesOnlyFolding();
    void stripRowClicks();
    void stripStatusIcons();
    void spinnerStepsSlowlyOnlyWhileSeen();
    void dockAnswers();
    void dockClickAnswersItsOwnTask();
    void listStates();
    void listOpensTaskInPlace();
    void detailPage();
    void detailFollowsTheEnd_data();
    void detailFollowsTheEnd();
    void detailSendFailure();
    void detailStop();
    void detailFirstLoadFails();
    void detailTitleBeforeThePage();
    void detailComposerBeforeThePage_data();
    void detailComposerBeforeThePage();
    void emptyIdIsATask();

private:
    // The harnesses take the engine by reference. As a member it outlives the harnesses, which are
    // locals of the test functions.
    QQmlEngine m_engine;
};

// Prepares what the tests share. A failure here makes Qt Test skip the tests, which is wanted for
// the fonts: without them texts would have other sizes and wrap elsewhere.
void TestTaskViews::initTestCase()
{
    QVERIFY(loadFonts() > 0);
    setUpDesign(&m_engine);
    // Pins "now" to Tuesday 10 March 2026, 12:00 UTC, which is 13:00 in Berlin. Time zone and
    // locale are fixed too, so labels such as "Yesterday", "Fri" and "Feb 20" come out the same on
    // any machine and day.
    TaskClock::pin(QDateTime::fromString("2026-03-10T12:00:00Z", Qt::ISODate), QTimeZone("Europe/Berlin"),
                   QLocale("en_US"));
}

// The rows sit on the borders between forms: one task is a single card, two start the stack, three
// add its second sheet behind, and seven are too many for the open list without scrolling. The
// stack's height stays 56 however many tasks it holds.
void TestTaskViews::stripForms_data()
{
    QTest::addColumn<int>("n");
    QTest::addColumn<QString>("form");
    QTest::addColumn<qreal>("height");
    QTest::newRow("1 task") << 1 << "single" << 44.0;
    QTest::newRow("2 tasks") << 2 << "collapsed" << 56.0;
    QTest::newRow("3 tasks") << 3 << "collapsed" << 56.0;
    QTest::newRow("7 tasks") << 7 << "collapsed" << 56.0;
}

// Checks the resting look for each count, then opens the strip in the seven-task row to check the
// scrolling list.
void TestTaskViews::stripForms()
{
    QFETCH(int, n);
    QFETCH(QString, form);
    QFETCH(qreal, height);
    TasksFixture f;
    // The open ask belongs to t0, the task that leads the strip, so the icon at the front is the
    // one the ask affects.
    f.list(listJson(atWork(n), {askJson("i1", "t0")}));
    run(f.model.load());
    TasksHarness s(m_engine, stripQml, &f.model, {420, 360});
    QVERIFY(s.root);
    auto *strip = s.find("strip");
    QCOMPARE(strip->property("form").toString(), form);
    // The height gets time to settle here; stripAnimatesOnlyFolding covers which changes may take
    // time.
    QTRY_COMPARE(strip->height(), height);
    // These three follow the count alone: with 2 tasks the stack shows without its back sheet, and
    // from 3 on the back sheet joins it.
    QCOMPARE(s.shows("singleCard"), n == 1);
    QCOMPARE(s.shows("collapsedStack"), n > 1);
    QCOMPARE(s.shows("backSheet"), n >= 3);
    if (n > 1) {
        // The cards behind stand out from the page.
        for (const char *sheet : {"middleSheet", "backSheet"})
            if (s.shows(sheet))
                QVERIFY(s.find(sheet)->property("color").value<QColor>() != QColor(Qt::white));
        // The front card is not part of the count, so 7 tasks read "+6", and the accessible name
        // says "6 more".
        QCOMPARE(textOf(s.find("moreCount")), QString("+%1").arg(n - 1));
        QCOMPARE(textOf(s.find("frontTitle")), QString("Book a table for four at Nolla"));
        QCOMPARE(accessibleName(s.find("collapsedStack")),
                 QString("Book a table for four at Nolla, and %1 more open tasks").arg(n - 1));
    }
    // The first task waits for the user and has an open ask: it spins.
    QVERIFY(s.shows(n == 1 ? "statusSpinner" : "frontStatusIcon"));
    s.shoot(QString("strip-%1").arg(n));
    if (n == 7) {
        s.click("collapsedStack");
        QTRY_COMPARE(strip->height(), 36.0 + 1 + 288);
        QCOMPARE(s.find("atWorkList")->height(), 288.0);
        s.shoot("strip-7-expanded");
        // The scroll bar has a lane of its own beside the hide buttons.
        QQuickItem *bar = s.find("atWorkScrollBar");
        QVERIFY(bar && bar->isVisible());
        // The bar and the buttons have different parents, so both edges are turned into scene
        // coordinates before they are compared.
        const qreal barLeft = bar->mapToScene({0, 0}).x();
        const auto rows = s.all("hideButton");
        QVERIFY(!rows.isEmpty());
        // The search can return buttons that are not on show, so those are skipped. A visible one
        // must end at least 4 pixels left of the bar, or a click meant for one could hit the
        // other.
        for (QQuickItem *hide : rows)
            if (hide->isVisible())
                QVERIFY(hide->mapToScene({hide->width(), 0}).x() + 4 <= barLeft);
    }
}

void TestTaskViews::stripNameKeepsTheTitleAsWritten()
{
    // Placeholders in a title are the user's text, not the sentence's.
    TasksFixture f;
    // If the title were filled in first and the count in a second pass, the title's own %1 would
    // take the count, giving "Save 1 on %2 plans". The title therefore carries both markers.
    f.list(listJson({taskJson("a", "working", "2026-03-10T09:00:00Z", "2026-03-10T10:00:00Z", true, std::nullopt,
                              "Save %1 on %2 plans"),
                     taskJson("b", "working", "2026-03-10T08:00:00Z")}));
    run(f.model.load());
    TasksHarness s(m_engine, stripQml, &f.model, {420, 360});
    QTRY_COMPARE(accessibleName(s.find("collapsedStack")), QString("Save %1 on %2 plans, and 1 more open tasks"));
}

// Follows the strip's open state through clicks and then through reloads with other counts, where
// the state must outlast some changes and be dropped on others.
void TestTaskViews::stripExpandAndCollapse()
{
    TasksFixture f;
    f.list(listJson(atWork(6)));
    run(f.model.load());
    TasksHarness s(m_engine, stripQml, &f.model, {420, 420});
    auto *strip = s.find("strip");
    s.click("collapsedStack");
    QCOMPARE(strip->property("form").toString(), QString("expanded"));
    // Six rows of 44 make 264, below the 288 limit, so the list shows in full.
    QCOMPARE(s.find("atWorkList")->height(), 264.0);
    QCOMPARE(textOf(s.find("listHeaderText")), QString("6 open tasks"));
    // The list makes its rows in its own time, so the test waits for t1 before it counts dividers.
    QTRY_VERIFY(s.find("atWorkRow_t1") != nullptr);
    // Dividers above every row but the first.
    int dividers = 0;
    // The first row has its divider hidden, not missing, so visible ones are counted: 6 rows give
    // 5.
    for (auto *d : s.all("rowDivider"))
        dividers += d->isVisible() ? 1 : 0;
    QCOMPARE(dividers, 5);
    // The card's rounded corners clip a tinted row under the pointer.
    QTRY_COMPARE(strip->height(), 36.0 + 1 + 264);
    // t1 really is the bottom row: t0 comes first because it needs the user, and the working tasks
    // follow newest first, which leaves t1 with 01:00 at the end. The corner check below depends
    // on this.
    auto *last = s.find("atWorkRow_t1");
    // Two moves at slightly different points make sure the row sees motion inside it, not just a
    // pointer that is already there.
    QTest::mouseMove(&s.window, last->mapToScene({60, 10}).toPoint());
    QTest::mouseMove(&s.window, last->mapToScene({62, 12}).toPoint());
    QTRY_VERIFY(last->property("isHovered").toBool());
    // The wait above is for the hover property; this pause gives the tint time to reach the
    // picture before it is grabbed.
    QTest::qWait(30);
    const QImage hovered = s.window.grabWindow();
    const QColor canvas = s.root->property("color").value<QColor>();
    // The point is 1 pixel in from the left and 2 up from the bottom: inside the strip's rectangle
    // but outside its rounded outline, so the page colour must show through. A tint drawn square
    // would cover it.
    const QPoint corner = strip->mapToScene({1, strip->height() - 2}).toPoint();
    QCOMPARE(hovered.pixelColor(corner).name(), canvas.name());
    // A point well inside the row must differ from the page, or the corner check would also pass
    // with no card drawn at all.
    QVERIFY(hovered.pixelColor(last->mapToScene({60, 30}).toPoint()).name() != canvas.name());
    s.shoot("strip-6-expanded-hover");
    s.click("listHeader");
    QCOMPARE(strip->property("form").toString(), QString("collapsed"));
    s.click("collapsedStack");
    // Down to 3 keeps the list; down to 1 resets it.
    f.service.set("GET", TasksFixture::listPath, Reply::json(listJson(atWork(3))));
    run(f.model.load());
    QCOMPARE(strip->property("form").toString(), QString("expanded"));
    // One task has no list to open, so the form becomes single.
    f.service.set("GET", TasksFixture::listPath, Reply::json(listJson(atWork(1))));
    run(f.model.load());
    QCOMPARE(strip->property("form").toString(), QString("single"));
    // Going back to two tests that the open state was dropped at one task. Had it only been
    // covered by the single form, the strip would come back expanded.
    f.service.set("GET", TasksFixture::listPath, Reply::json(listJson(atWork(2))));
    run(f.model.load());
    QCOMPARE(strip->property("form").toString(), QString("collapsed"));
}

// Opening and folding the list spring to the new height; a change in the
// number of tasks takes its height at once.
void TestTaskViews::stripAnimatesOnlyFolding()
{
    // Which comparison is used matters in this test: a plain one right after a step means the
    // height must already be there, a QTRY one means it may still be moving.
    TasksFixture f;
    f.list(listJson(atWork(3)));
    run(f.model.load());
    TasksHarness s(m_engine, stripQml, &f.model, {420, 420});
    QVERIFY(QTest::qWaitForWindowExposed(&s.window));
    auto *strip = s.find("strip");
    QCOMPARE(strip->height(), 56.0);
    s.click("collapsedStack");
    QCOMPARE(strip->property("form").toString(), QString("expanded"));
    // The open strip is 36 + 1 + 3 × 44 = 169 high. Straight after the click it must still be
    // below that, or the spring did not run.
    QVERIFY(strip->height() < 36.0 + 1 + 132); // on its way
    QTRY_COMPARE(strip->height(), 36.0 + 1 + 132);

    f.service.set("GET", TasksFixture::listPath, Reply::json(listJson(atWork(5))));
    run(f.model.load());
    // The two added rows take the height from 169 to 257 without any steps between, so no waiting
    // is allowed here.
    QCOMPARE(strip->height(), 36.0 + 1 + 220);
    f.service.set("GET", TasksFixture::listPath, Reply::json(listJson(atWork(2))));
    run(f.model.load());
    QCOMPARE(strip->height(), 36.0 + 1 + 88);

    s.click("listHeader");
    QCOMPARE(strip->property("form").toString(), QString("collapsed"));
    // Folding starts from 36 + 1 + 88 = 125 and must still be above 56 just after the click.
    QVERIFY(strip->height() > 56.0);
    QTRY_COMPARE(strip->height(), 56.0);
    f.service.set("GET", TasksFixture::listPath, Reply::json(listJson(atWork(1))));
    run(f.model.load());
    // From stack to single card the form changes as well, but the cause is the number of tasks, so
    // 44 must be there at once; the same holds for the way back to 56.
    QCOMPARE(strip->height(), 44.0);
    f.service.set("GET", TasksFixture::listPath, Reply::json(listJson(atWork(2))));
    run(f.model.load());
    QCOMPARE(strip->height(), 56.0);
}

// Checks that one card holds two separate targets, open and hide, and that the space around them
// belongs to neither.
void TestTaskViews::stripRowClicks()
{
    TasksFixture f;
    f.list(listJson(atWork(1)));
    f.service.on("POST", "/api/v1/tasks/t0/dismiss", Reply::withStatus(200));
    run(f.model.load());
    TasksHarness s(m_engine, stripQml, &f.model, {420, 120});
    auto *open = s.find("openButton");
    auto *hide = s.find("hideButton");
    QVERIFY(open && hide);
    QCOMPARE(hide->width(), 24.0);
    QCOMPARE(accessibleName(open), QString("Book a table for four at Nolla, Needs you"));
    QCOMPARE(accessibleName(hide), QString("Hide from the chat"));
    // The row tints while the pointer is over it.
    auto *background = s.find("rowBackground");
    const QColor resting = background->property("color").value<QColor>();
    // Parks the pointer off the strip, which covers x 20 to 400 and y 20 to 64 here, so that the
    // next moves count as entering the row.
    QTest::mouseMove(&s.window, {410, 110});
    QTest::mouseMove(&s.window, open->mapToScene({20, 20}).toPoint());
    QTest::mouseMove(&s.window, open->mapToScene({22, 21}).toPoint());
    QTRY_VERIFY(background->property("color").value<QColor>() != resting);
    QTest::mouseMove(&s.window, {410, 110});
    QTRY_COMPARE(background->property("color").value<QColor>(), resting);
    // The hide button's help text shows while the pointer is over it.
    QTest::mouseMove(&s.window, hide->mapToScene({11, 11}).toPoint());
    QTest::mouseMove(&s.window, hide->mapToScene({12, 12}).toPoint());
    QTRY_VERIFY(hide->property("hovered").toBool());
    s.click(hide);
    // Hiding must not also open the task, so the list of opened ids is checked to be still empty.
    QCOMPARE(s.root->property("dismissed").toStringList(), QStringList{"t0"});
    QCOMPARE(s.root->property("opened").toStringList(), QStringList{});
    s.click(open, {open->width() - 4, 2}); // the title's stretched width, near the top
    QCOMPARE(s.root->property("opened").toStringList(), QStringList{"t0"});
    // The gap between the buttons and the side padding take no clicks.
    s.click(s.find("singleCard"), {5, 22});
    // This point is 5 pixels right of the open button, in the gap before the hide button; 22 is
    // half of the card's height of 44.
    s.click(s.find("singleCard"), {open->x() + open->width() + 5, 22});
    // Both counts still stand at one from the earlier clicks, so the two clicks in empty space
    // reached no handler.
    QCOMPARE(s.root->property("opened").toStringList().size(), 1);
    QCOMPARE(s.root->property("dismissed").toStringList().size(), 1);
}

// Compares three tasks that differ in one respect each: one waits with an open ask, one waits
// without, and one is working.
void TestTaskViews::stripStatusIcons()
{
    TasksFixture f;
    f.list(
        listJson({taskJson("a", "needs_you", "2026-03-10T09:00:00Z"),
                  taskJson("b", "needs_you", "2026-03-10T08:00:00Z"), taskJson("c", "working", "2026-03-10T07:00:00Z")},
                 {askJson("i", "a")}));
    run(f.model.load());
    TasksHarness s(m_engine, stripQml, &f.model, {420, 420});
    s.click("collapsedStack");
    QTRY_VERIFY(s.find("atWorkRow_c"));
    auto spins = [&](const QString &row) {
        // Each row holds an icon with the same object name, so the row is found first and the icon
        // is then searched for inside it.
        auto *icon = ViewHarness::find(s.find(row), "rowStatusIcon");
        return icon->property("spinning").toBool();
    };
    QVERIFY(spins("atWorkRow_a")); // open ask
    QVERIFY(!spins("atWorkRow_b")); // waits, no ask: attention glyph
    QVERIFY(spins("atWorkRow_c"));
    auto *glyph = ViewHarness::find(ViewHarness::find(s.find("atWorkRow_b"), "rowStatusIcon"), "statusGlyph");
    // A task that waits for the user but has no open ask must not look busy, so it gets a still
    // glyph.
    QCOMPARE(glyph->property("icon").toString(), QString("attention"));
    // Spinner and glyph alike fill the icon's square.
    QCOMPARE(glyph->size(), QSizeF(16, 16));
    // Equal sizes keep the icon from jumping when a task's state swaps the spinner for the glyph.
    QCOMPARE(ViewHarness::find(ViewHarness::find(s.find("atWorkRow_c"), "rowStatusIcon"), "statusSpinner")->size(),
             QSizeF(16, 16));
}

// The working spinner is drawn once and turned in steps, about 13 a second
// however fast the window could draw, whether its window has the keyboard
// or not, and not at all while hidden, minimised or unmapped.
void TestTaskViews::spinnerStepsSlowlyOnlyWhileSeen()
{
    // No model is needed, but the harness still sets `tasks`, so the root declares it as a plain
    // var that can hold null.
    TasksHarness s(m_engine,
                   "Item { property var tasks; width: 40; height: 40\n"
                   "  TaskStatusIcon { objectName: 'icon'; status: 'working'; size: 16 } }",
                   nullptr, {40, 40});
    QVERIFY(QTest::qWaitForWindowExposed(&s.window));
    // The clock is looked up as a plain QObject child, while the arc is found through the item
    // search.
    QObject *clock = s.find("icon")->findChild<QObject *>("spinnerClock");
    auto *arc = qobject_cast<SpinnerArc *>(ViewHarness::find(s.find("icon"), "spinnerArc"));
    QVERIFY(clock && arc);
    QVERIFY(clock->property("ticking").toBool());
    // A step of at least 75 ms means at most 1000 / 75, or about 13, steps a second.
    QVERIFY(clock->property("interval").toInt() >= 75);
    // Lets the frames drawn for the first show pass before counting starts.
    QTest::qWait(100);
    int frames = 0;
    // The signal can come from the scene graph's render thread. With a direct connection the count
    // rises as the frame is rendered, not when the test's event loop gets round to a queued call.
    connect(
        &s.window, &QQuickWindow::afterRendering, this, [&] { ++frames; }, Qt::DirectConnection);
    const int paints = arc->paintCount();
    const qreal turned = arc->rotation();
    QElapsedTimer timer;
    timer.start();
    // It turns (however long a busy machine takes to show three frames), and
    // never faster than its step.
    QTRY_VERIFY(frames >= 3 && arc->rotation() != turned);
    // The limit grows with the time really spent, so a slow machine does not fail the test. After
    // 300 ms it allows 300 / 75 + 2 = 6 frames, the 2 covering frames at the edges of the
    // measurement; drawing at 60 a second would give about 18.
    QVERIFY2(frames <= double(timer.elapsed()) / 75 + 2, qPrintable(QString::number(frames)));
    // Turning must be a change of rotation on the finished picture. If the arc painted itself
    // again for each step, its paint count would have risen.
    QCOMPARE(arc->paintCount(), paints); // turned, not painted again

    // Behind another application's window it turns on, at the same pace.
    QWindow front;
    // Puts the window behind another one, so it loses the keyboard while still being on screen.
    // The spinner must not take that for being hidden.
    QVERIFY(putBehind(&s.window, front));
    QVERIFY(clock->property("ticking").toBool());
    QSet<qreal> angles;
    // Collects distinct angles, which proves that it keeps turning: frames alone could come from
    // something else, and one angle reported again does not add to the set.
    connect(arc, &QQuickItem::rotationChanged, this, [&] { angles.insert(arc->rotation()); });
    frames = 0;
    timer.restart();
    QTRY_VERIFY(angles.size() > 3 && frames > 3);
    QVERIFY2(frames <= double(timer.elapsed()) / 75 + 2, qPrintable(QString::number(frames)));
    // Brings the window back to the front and active, so that the checks below start from the
    // normal state.
    front.hide();
    s.window.requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(&s.window));

    // Tells whether no frame at all is drawn in the given time. The count is reset after a short
    // pause, since a frame requested earlier may still arrive and would be blamed on the spinner.
    auto idleFor = [&](int ms) {
        QTest::qWait(50); // a frame asked for before
        frames = 0;
        QTest::qWait(ms);
        return frames == 0;
    };
    // Hiding and showing the item is settled inside the process, so the clock has to follow at
    // once, with no waiting.
    s.find("icon")->setVisible(false);
    QVERIFY(!clock->property("ticking").toBool());
    s.find("icon")->setVisible(true);
    QVERIFY(clock->property("ticking").toBool());
    // Minimising goes through the window system, whose answer comes later, so here the clock is
    // given time to follow.
    s.window.showMinimized();
    QTRY_VERIFY(!clock->property("ticking").toBool());
    s.window.showNormal();
    QTRY_VERIFY(clock->property("ticking").toBool());
    // Unmapped by a window manager: still visible and "Windowed".
    setMapped(&s.window, false);
    // Shows why the window's visibility is not enough to go by: it still says Windowed after the
    // unmapping, and yet the clock must have stopped.
    QCOMPARE(s.window.visibility(), QWindow::Windowed);
    QVERIFY(!clock->property("ticking").toBool());
    QVERIFY(!ViewHarness::find(s.find("icon"), "statusSpinner")->property("turning").toBool());
    // In 400 ms a running clock would make about five steps, so a single missed stop would show up
    // as frames.
    QVERIFY(idleFor(400));
    setMapped(&s.window, true);
    QVERIFY(clock->property("ticking").toBool());
    // Inactive and hidden.
    s.window.hide();
    QVERIFY(!clock->property("ticking").toBool());
    s.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&s.window));
    QVERIFY(clock->property("ticking").toBool());
    // A finished task has nothing to spin, so a change of status has to stop the clock even while
    // the window is in full view.
    s.find("icon")->setProperty("status", "done");
    QVERIFY(!clock->property("ticking").toBool());
    // The probe is set through a static function and so does not belong to this test's window; it
    // is cleared before later tests run.
    FrameTimer::setExposureProbe(nullptr);
}

// Takes a dock with several asks through an answer that fails and checks which card is locked,
// what the error says and when the dock disappears.
void TestTaskViews::dockAnswers()
{
    TasksFixture f;
    // The three asks differ on purpose: i1 belongs to a listed task, i2 to t9, which is not in the
    // list, and i3 to the listed task again but is on the dock's hidden list.
    f.list(
        listJson({taskJson("t1", "needs_you", "c", "2026-03-10T10:00:00Z", true, std::nullopt,
                           "Book a table for four at Nolla")},
                 {askJson("i1", "t1", "open", "approval", "Book **Nolla** for Friday at 19:30? The deposit is 20 €."),
                  askJson("i2", "t9", "open", "choice", "Which seat do you prefer?",
                          {QJsonObject{{"id", "window"}, {"label", "Window"}},
                           QJsonObject{{"id", "aisle"}, {"label", "Aisle"}}}),
                  askJson("i3", "t1", "open", "approval", "Hidden: the chat shows it")}));
    run(f.model.load());
    // The reply is held until release(), which leaves the answer under way for as long as the test
    // needs to look at the buttons. It then fails with a 500.
    f.service.on("POST", "/api/v1/tasks/t9/answers", Reply::error(500, "x").hold());
    TasksHarness s(m_engine, R"(
Rectangle {
    property TasksModel tasks
    property var opened: []
    width: 560; height: 480; color: Theme.canvas
    TaskAsksDock {
        objectName: "dock"
        x: 20; y: 20; width: 520
        model: parent.tasks
        hidden: ["i3"]
        onOpen: id => parent.opened = parent.opened.concat([id])
    }
})",
                   &f.model, {560, 480});
    QVERIFY(s.root);
    QTRY_VERIFY(s.find("askCard_t9_i2"));
    // This absence means something because the card of i2 has already appeared, so the dock has
    // built its cards by now.
    QVERIFY(!s.find("askCard_t1_i3"));
    // The list has no title for t9, so the card falls back to the word "Task" and still can be
    // opened and answered.
    QCOMPARE(textOf(ViewHarness::find(s.find("askCard_t9_i2"), "askTaskTitle")), QString("Task"));
    QCOMPARE(textOf(ViewHarness::find(s.find("askCard_t1_i1"), "askTaskTitle")),
             QString("Book a table for four at Nolla"));
    // "approve" comes first, as the primary button.
    auto *approve = ViewHarness::find(s.find("askCard_t1_i1"), "answer_approve");
    auto *decline = ViewHarness::find(s.find("askCard_t1_i1"), "answer_decline");
    // Positions are set when the row is laid out, which can come after the buttons exist, so the
    // order is waited for.
    QTRY_VERIFY(approve->x() < decline->x());
    QCOMPARE(approve->property("kind").toString(), QString("primary"));
    s.shoot("dock");
    auto *header = ViewHarness::find(s.find("askCard_t9_i2"), "askHeader");
    QTest::mouseMove(&s.window, header->mapToScene({5, 5}).toPoint());
    QTest::mouseMove(&s.window, header->mapToScene({6, 6}).toPoint());
    QTRY_VERIFY(header->property("hovered").toBool()); // its help text shows
    s.click(header);
    QCOMPARE(s.root->property("opened").toStringList(), QStringList{"t9"});
    s.click(ViewHarness::find(s.find("askCard_t9_i2"), "answer_window"));
    // One held request means the answer has reached the service and has no reply yet.
    QTRY_COMPARE(f.service.heldCount(), 1);
    // Only the card being answered is locked, against a second answer; the other card stays
    // usable.
    QVERIFY(!ViewHarness::find(s.find("askCard_t9_i2"), "answerButtons")->isEnabled());
    QVERIFY(ViewHarness::find(s.find("askCard_t1_i1"), "answerButtons")->isEnabled());
    f.service.release();
    // After the failure the buttons come back, so that the advice to try again can be followed.
    QTRY_VERIFY(ViewHarness::find(s.find("askCard_t9_i2"), "answerButtons")->isEnabled());
    QVERIFY(s.shows("dockError"));
    QCOMPARE(textOf(s.find("dockError")), QString("Your answer could not be sent. Try again."));
    s.shoot("dock-error");
    // With no ask left to show the dock takes no room, its error included.
    auto *dock = s.find("dock");
    dock->setProperty("hidden", QStringList{"i1", "i2", "i3"});
    QVERIFY(!dock->isVisible());
    // Showing the asks again brings the error back as well: hiding the dock covers the error but
    // does not clear it.
    dock->setProperty("hidden", QStringList{"i3"});
    QVERIFY(dock->isVisible());
    QVERIFY(s.shows("dockError"));
}

// Two tasks each have an ask with the same id, so a dock that went by ask id alone would answer or
// lock the wrong one. Task and ask id together have to pick the card and the request.
void TestTaskViews::dockClickAnswersItsOwnTask()
{
    TasksFixture f;
    f.list(listJson({taskJson("t1", "needs_you", "c", "l", true, std::nullopt, "First"),
                     taskJson("t2", "needs_you", "c", "l", true, std::nullopt, "Second")},
                    {askJson("same", "t1", "open", "approval", "First task asks"),
                     askJson("same", "t2", "open", "approval", "Second task asks")}));
    run(f.model.load());
    // The reply is set up for t2 and held, so the test can see which of the two cards is waiting.
    f.service.on("POST", "/api/v1/tasks/t2/answers", Reply::withStatus(200).hold());
    TasksHarness s(m_engine, R"(
Rectangle {
    property TasksModel tasks
    width: 560; height: 480; color: Theme.canvas
    TaskAsksDock { x: 20; y: 20; width: 520; model: parent.tasks }
})",
                   &f.model, {560, 480});
    QVERIFY(s.root);
    QTRY_VERIFY(s.find("askCard_t1_same") && s.find("askCard_t2_same"));
    s.click(ViewHarness::find(s.find("askCard_t2_same"), "answer_approve"));
    QTRY_COMPARE(f.service.heldCount(), 1);
    // The held request could in principle have been one of two; no answer sent for t1 settles that
    // it was the right one.
    QCOMPARE(f.service.count("POST", "/api/v1/tasks/t1/answers"), 0);
    QVERIFY(!ViewHarness::find(s.find("askCard_t2_same"), "answerButtons")->isEnabled());
    QVERIFY(ViewHarness::find(s.find("askCard_t1_same"), "answerButtons")->isEnabled());
    f.service.release();
    QTRY_VERIFY(ViewHarness::find(s.find("askCard_t2_same"), "answerButtons")->isEnabled());
}

// Takes the list through its states in one window: not loaded yet, loaded but empty, filled, and
// failing after a good load.
void TestTaskViews::listStates()
{
    TasksFixture f;
    TasksHarness s(m_engine, R"(
TasksView {
    property TasksModel tasks
    objectName: "view"
    width: 900; height: 600
    model: tasks
})",
                   &f.model, {900, 600});
    QVERIFY(s.root);
    // The view is created before the first load, so this is the state in which nothing is known
    // yet. It must look different from an empty list, or the user would be told there are no tasks
    // too early.
    QVERIFY(s.shows("tasksSkeleton"));
    QVERIFY(!s.shows("tasksEmpty"));
    f.list(listJson({}));
    run(f.model.load());
    QVERIFY(s.shows("tasksEmpty"));
    QVERIFY(!s.shows("tasksSkeleton"));
    s.shoot("list-empty");
    // The replacement list has one task for each kind of time label, one very long title and one
    // status that has no name of its own.
    f.service.set(
        "GET", TasksFixture::listPath,
        Reply::json(listJson(
            {taskJson("a", "working", "c", "2026-03-10T11:05:00Z", true, std::nullopt, "Compare flights to Lisbon"),
             taskJson("b", "needs_you", "c", "2026-03-09T18:00:00Z", true, std::nullopt,
                      "Book a table for four at Nolla"),
             taskJson("c", "done", "c", "2026-03-06T09:00:00Z", false, std::nullopt, "Renew the parking permit"),
             taskJson(
                 "d", "failed", "c", "2026-02-20T09:00:00Z", false, std::nullopt,
                 "Find a plumber for Tuesday and ask about the boiler as well, which has been making a knocking noise"),
             taskJson("e", "paused_by_service", "c", "bad date", false, std::nullopt,
                      "Collect the receipts from March")})));
    run(f.model.load());
    QTRY_VERIFY(s.find("taskRow_e"));
    QVERIFY(!s.shows("tasksEmpty"));
    // 18:00 UTC on 9 March is 19:00 in Berlin, the day before the pinned one. Four days back gives
    // the weekday, 18 days back gives month and day, and a date that cannot be read gives an empty
    // label instead of a wrong one.
    QCOMPARE(textOf(ViewHarness::find(s.find("taskRow_b"), "listTime")), QString("Yesterday"));
    QCOMPARE(textOf(ViewHarness::find(s.find("taskRow_c"), "listTime")), QString("Fri"));
    QCOMPARE(textOf(ViewHarness::find(s.find("taskRow_d"), "listTime")), QString("Feb 20"));
    QCOMPARE(textOf(ViewHarness::find(s.find("taskRow_e"), "listTime")), QString());
    // A status the views do not know is turned into words, paused_by_service becoming "Paused By
    // Service", so the user still gets something readable.
    QCOMPARE(accessibleName(s.find("taskRow_e")), QString("Collect the receipts from March, Paused By Service"));
    // The row without a time keeps the minimum height of 56.
    QVERIFY(s.find("taskRow_e")->height() >= 56);
    s.shoot("list");
    // A 404 later keeps the rows.
    f.service.set("GET", TasksFixture::listPath, Reply::error(404, "no"));
    run(f.model.load());
    QVERIFY(s.shows("taskRow_a"));
}

// Moves between list and page inside one view, by click, by setting the id and by keyboard, and
// checks that nothing typed for one task turns up in another.
void TestTaskViews::listOpensTaskInPlace()
{
    TasksFixture f;
    f.list(listJson({taskJson("a", "done"), taskJson("b", "done")}));
    f.service.on("GET", "/api/v1/tasks/a", Reply::json(pageJson(taskJson("a", "done"))));
    f.service.on("GET", "/api/v1/tasks/b", Reply::json(pageJson(taskJson("b", "done"))));
    run(f.model.load());
    TasksHarness s(m_engine, R"(
TasksView {
    property TasksModel tasks
    width: 900; height: 600
    model: tasks
})",
                   &f.model, {900, 600});
    // Waits until the second row has moved below the first. Before layout both lie at 0, and a
    // click on one could land on the other.
    QTRY_VERIFY(s.find("taskRow_b") && s.find("taskRow_b")->y() > 0);
    QVERIFY(QTest::qWaitForWindowExposed(&s.window));
    s.click("taskRow_a");
    QCOMPARE(s.root->property("taskId").toString(), QString("a"));
    QTRY_COMPARE(textOf(s.find("detailTitle")), QString("Task a"));
    QVERIFY(!s.shows("tasksList"));
    auto *detail = s.find("taskDetail");
    // Puts an unsent draft into the state kept for task a; the switch to b below must not carry it
    // over.
    detail->findChild<QObject *>("detailState")->setProperty("draft", "left over");
    s.root->setProperty("taskId", "b");
    QTRY_COMPARE(textOf(s.find("detailTitle")), QString("Task b"));
    // The page is looked up again, because the earlier pointer may not be the page now shown.
    QCOMPARE(s.find("taskDetail")->findChild<QObject *>("detailState")->property("draft").toString(), QString());
    s.click("backButton");
    QCOMPARE(s.root->property("taskId").toString(), QString());
    QTRY_VERIFY(s.shows("tasksList"));
    s.click("taskRow_b");
    QTRY_VERIFY(s.find("taskDetail"));
    // An item gets active focus only in an active window, so the window asks for activation before
    // the field takes the focus.
    s.window.requestActivate();
    // Also while the composer has the keyboard focus.
    s.find("composerField")->forceActiveFocus();
    QTRY_VERIFY(s.find("composerField")->hasActiveFocus());
    // The shortcut has to work for the whole view: with the text field focused, the key press goes
    // through the field first and could be swallowed there.
    QTest::keyClick(&s.window, Qt::Key_BracketLeft, Qt::ControlModifier);
    QTRY_COMPARE(s.root->property("taskId").toString(), QString());
}

// Loads one rich conversation and checks how messages, asks and their outcomes are joined into
// rows, then sends a message from the composer.
void TestTaskViews::detailPage()
{
    TasksFixture f;
    f.list(listJson({}));
    // The first two asks are tied to messages through their ids, while ask-deposit has no message.
    // Of the answered ones, ask-time carries `approved` and ask-note does not, which is what
    // separates "Approved" from "Cancelled" below.
    const QJsonObject page =
        pageJson(taskJson("t", "working", "c", "l", true, std::nullopt, "Book a table for four at Nolla"),
                 {messageJson(1, "user", "Book a table for four at Nolla on Friday evening.", false, std::nullopt,
                              "2026-03-09T17:58:00Z"),
                  messageJson(2, "assistant", "Nolla has tables at **19:30** and **21:00**. Shall I book 19:30?", false,
                              QString("ask-time"), "2026-03-09T18:00:00Z"),
                  messageJson(3, "user", "Approve", false, QString("ask-time"), "2026-03-09T18:01:00Z"),
                  messageJson(4, "assistant", "I'm on it: the booking form is open.", true, std::nullopt,
                              "2026-03-09T18:02:00Z"),
                  messageJson(5, "assistant", "Shall I add a birthday note?", true, QString("ask-note"),
                              "2026-03-09T18:03:00Z")},
                 {[] {
                      auto a = askJson("ask-time", "t", "answered", "approval", "Book 19:30?");
                      a.insert("approved", true);
                      return a;
                  }(),
                  askJson("ask-note", "t", "answered", "approval", "Add a note?"),
                  askJson("ask-deposit", "t", "open", "approval",
                          "The restaurant asks for a **20 €** deposit. Pay it with the saved card?")});
    f.service.on("GET", "/api/v1/tasks/t", Reply::json(page));
    f.service.on("POST", "/api/v1/tasks/t/messages", Reply::withStatus(200));
    DetailHarness s(m_engine, &f.model, {900, 760});
    QVERIFY(s.root);
    // An open ask that no message refers to gets a row of its own, with "a:" before its id where
    // message rows have "m:".
    QTRY_VERIFY(s.find("detailRow_a:ask-deposit"));
    QCOMPARE(textOf(s.find("detailTitle")), QString("Book a table for four at Nolla"));
    // The task's own times here are not dates, so "Yesterday" comes from the messages, which are
    // all from 9 March.
    QCOMPARE(textOf(s.find("detailCaption")), QString("Yesterday \u00B7 Started from your chat"));
    QVERIFY(!s.find("detailRow_m:3")); // the user's answer to an ask is not shown
    QVERIFY(s.shows("workingFace"));
    QCOMPARE(textOf(s.find("workingText")), QString("Working"));
    QVERIFY(s.shows("stopButton"));
    // With an empty field and a task at work the composer offers Stop in the place of Send.
    QVERIFY(!s.shows("sendButton"));
    // The first pause asked for between two reads is the one for a working task. value(0) gives a
    // default if no pause was requested, so that case fails the comparison without a crash.
    QCOMPARE(f.sleeper.requested().value(0), TasksModel::workingPause);
    QCOMPARE(ViewHarness::find(s.find("detailRow_m:2"), "outcomeText")->property("text").toString(),
             QString("Approved"));
    QVERIFY(ViewHarness::find(s.find("detailRow_m:4"), "talvoCaption")->isVisible());
    // An ask's answers sit on their row's side, under the bubble.
    auto answersEdges = [&](const QString &row) {
        // Returns the free space left and right of the answers within their row, so 0 on one side
        // means they are flush with that edge.
        auto *r = s.find(row);
        auto *answers = ViewHarness::find(r, "rowAnswers");
        const QRectF box = answers->mapRectToItem(r, QRectF(0, 0, answers->width(), answers->height()));
        return std::pair{box.left(), r->width() - box.right()};
    };
    QTRY_COMPARE(answersEdges("detailRow_m:2").first, 0.0);
    QCOMPARE(textOf(ViewHarness::find(s.find("detailRow_m:5"), "outcomeText")), QString("Cancelled"));
    QVERIFY(ViewHarness::find(s.find("detailRow_m:5"), "outcomeCheck")->isVisible()); // its mark beside it
    QTRY_COMPARE(answersEdges("detailRow_m:5").second, 0.0);
    // The free space on the other side shows that the answers hug the right edge and do not simply
    // fill the row's width.
    QVERIFY(answersEdges("detailRow_m:5").first > 400);
    s.shoot("detail");
    // Typing turns Stop into Send; Return sends the trimmed text.
    auto *field = s.find("composerField");
    auto *box = s.find("composerBox");
    // `border` is a grouped property, so its colour is reached through the object it returns. The
    // resting colour is taken first to have something to compare the focused one with.
    const QColor unfocused = box->property("border").value<QObject *>()->property("color").value<QColor>();
    field->forceActiveFocus();
    QTRY_VERIFY(box->property("border").value<QObject *>()->property("color").value<QColor>() != unfocused);
    s.type("  On my way ");
    QTRY_VERIFY(s.shows("sendButton"));
    QTest::keyClick(&s.window, Qt::Key_Return);
    QTRY_COMPARE(f.service.count("POST", "/api/v1/tasks/t/messages"), 1);
    // The body is compared as a JSON object, so spacing does not matter but an extra key would
    // fail. "  On my way " must arrive as "On my way".
    QCOMPARE(QJsonDocument::fromJson(f.service.last("POST", "/api/v1/tasks/t/messages").body).object(),
             (QJsonObject{{"message", "On my way"}}));
    // The field is emptied once the message is on its way; detailSendFailure covers the failing
    // case, where the text is still there.
    QCOMPARE(textOf(field), QString());
}

// The page keeps the end of the conversation in view only while the user is
// there: whatever moved the view (a drag, the wheel, the scroll bar, the
// keys), a new message leaves a view scrolled up where it is and follows a
// view at the end.
void TestTaskViews::detailFollowsTheEnd_data()
{
    // The name picks a branch in `move`; a name that matches none of the first three is handled as
    // keys.
    QTest::addColumn<QString>("input");
    QTest::newRow("drag") << "drag";
    QTest::newRow("wheel") << "wheel";
    QTest::newRow("scroll bar") << "scroll bar";
    QTest::newRow("keys") << "keys";
}

void TestTaskViews::detailFollowsTheEnd()
{
    QFETCH(QString, input);
    TasksFixture f;
    f.list(listJson({}));
    // The handler below reads this count by reference at each request, so raising it is all it
    // takes for the next read to bring one more message.
    int messages = 30;
    f.service.handle("GET", "/api/v1/tasks/t", [&](const RecordedRequest &) {
        QJsonArray list;
        for (int i = 1; i <= messages; ++i)
            list.append(
                messageJson(i, i % 2 ? "assistant" : "user", QString("Message %1 of the conversation.").arg(i)));
        return Reply::json(pageJson(taskJson("t", "needs_you"), list));
    });
    DetailHarness s(m_engine, &f.model, {700, 500});
    QVERIFY(s.root);
    // The window must be active, since one of the inputs under test is the keyboard.
    s.window.requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(&s.window));
    QQuickItem *scroller = s.find("detailScroll");
    QTRY_VERIFY(s.find("detailRow_m:30"));
    // The end is the largest scroll position: content height less the visible height. Both are
    // read afresh on each call, because a new message moves the end.
    auto endY = [&] { return scroller->property("contentHeight").toReal() - scroller->height(); };
    auto contentY = [&] { return scroller->property("contentY").toReal(); };
    // The scroll bar may round the position to a whole pixel.
    auto atEnd = [&] { return qAbs(contentY() - endY()) < 1; };
    // Makes sure there is enough above the view to scroll up by a clear distance.
    QTRY_VERIFY(endY() > 600);
    QTRY_VERIFY(atEnd());
    // One more message on the next poll.
    auto nextMessage = [&] {
        // The old height is noted and the count raised before the sleeper lets the poll run, so
        // that this very read brings the message. The result is false if the content does not grow
        // in time.
        const qreal before = scroller->property("contentHeight").toReal();
        ++messages;
        f.sleeper.advanceToNext();
        return QTest::qWaitFor([&] { return scroller->property("contentHeight").toReal() > before; });
    };
    const QPoint middle(350, 250);
    // Kept outside `move`, so that the wheel's timestamps go on rising from one call to the next.
    ulong wheelTime = 1000;
    // Moves the view by about `dy` (up when negative) with the input under test.
    auto move = [&](qreal dy) {
        // Just the sign of `dy` is used: each input makes a gesture of fixed size, so a longer way
        // takes repeated calls.
        if (input == "drag") {
            // Dragging the finger down moves the view up. For a negative `dy` the press is at y
            // 130 and 12 steps of 20 take it to 370, well inside the 500 high window.
            QPoint at = middle - QPoint(0, dy > 0 ? -120 : 120);
            QTest::mousePress(&s.window, Qt::LeftButton, {}, at);
            for (int i = 0; i < 12; ++i) {
                at.ry() += dy > 0 ? -20 : 20;
                QTest::mouseMove(&s.window, at, 16);
            }
            QTest::mouseRelease(&s.window, Qt::LeftButton, {}, at, 16);
            // The flick settles.
            QTest::qWaitFor([&] { return !scroller->property("moving").toBool(); });
        } else if (input == "wheel") {
            // A positive wheel angle scrolls up. 600 equals five notches of 120, and six such
            // events are sent.
            const QPoint delta(0, dy > 0 ? -600 : 600);
            for (int i = 0; i < 6; ++i) {
                QWheelEvent wheel(middle, s.window.mapToGlobal(middle), QPoint(), delta, Qt::NoButton, Qt::NoModifier,
                                  Qt::NoScrollPhase, false);
                // The events are sent in one go, but their timestamps are 20 apart, so the view
                // can work out a sensible speed from them.
                wheel.setTimestamp(wheelTime += 20);
                QGuiApplication::sendEvent(&s.window, &wheel);
            }
            QTest::qWait(50);
            QTest::qWaitFor([&] { return !scroller->property("moving").toBool(); });
        } else if (input == "scroll bar") {
            QQuickItem *bar = s.find("detailScrollBar");
            QQuickItem *handle = bar->property("contentItem").value<QQuickItem *>();
            // Takes hold of the handle at its middle, wherever it is at that moment, and then
            // drags it 10 steps of 10 pixels.
            QPoint at = handle->mapToScene(QPointF(handle->width() / 2, handle->height() / 2)).toPoint();
            QTest::mousePress(&s.window, Qt::LeftButton, {}, at);
            const int step = dy > 0 ? 10 : -10;
            for (int i = 0; i < 10; ++i) {
                at.ry() += step;
                QTest::mouseMove(&s.window, at, 16);
            }
            QTest::mouseRelease(&s.window, Qt::LeftButton, {}, at, 16);
        } else {
            // The keys go to the focused item, so the scrolling view takes the focus first.
            scroller->forceActiveFocus();
            QTest::keyClick(&s.window, dy > 0 ? Qt::Key_End : Qt::Key_PageUp);
        }
    };

    move(-300);
    QTRY_VERIFY(contentY() < endY() - 100);
    // The position is noted only after the view has clearly left the end, since near the end it
    // would be right for it to follow.
    const qreal away = contentY();
    QVERIFY(nextMessage());
    QTRY_VERIFY(s.find("detailRow_m:31"));
    // The row exists by now; this wait gives an unwanted jump to the end the time to happen before
    // the position is checked.
    waitWhileNothingMoreShouldHappen(100);
    QVERIFY2(qAbs(contentY() - away) < 1,
             qPrintable(QString("%1 %2").arg(contentY()).arg(away))); // left where the user put it

    // One gesture may not reach the end, so it is repeated up to 20 times. It stops as soon as the
    // end is reached, and the check after it catches the case where 20 were not enough.
    for (int i = 0; i < 20 && !atEnd(); ++i)
        move(100000);
    QTRY_VERIFY(atEnd());
    QVERIFY(nextMessage());
    QTRY_VERIFY(s.find("detailRow_m:32"));
    QTRY_VERIFY(atEnd()); // followed to the new end
}

// Checks that a failed send keeps the user's text and says what happened, then how the field grows
// with longer text.
void TestTaskViews::detailSendFailure()
{
    TasksFixture f;
    f.list(listJson({}));
    // Replies for the same request are used in the order given: the first read brings the page and
    // the next one loses its connection, which must not take the page away.
    f.service.on(
        "GET", "/api/v1/tasks/t",
        Reply::json(pageJson(taskJson("t", "done"), {messageJson(1, "assistant", "Done: the permit is renewed.")})));
    f.service.on("GET", "/api/v1/tasks/t", Reply::resetConnection());
    f.service.on("POST", "/api/v1/tasks/t/messages", Reply::error(500, "x"));
    DetailHarness s(m_engine, &f.model, {900, 600});
    QTRY_VERIFY(s.find("detailRow_m:1"));
    // The task is done, so a message would start it again, and the placeholder says so.
    QCOMPARE(textOf(s.find("composerPlaceholder")), QString("Message to start it again"));
    QVERIFY(!s.find("sendButton")->isEnabled());
    QCOMPARE(s.find("sendButton")->opacity(), 0.4);
    s.find("composerField")->forceActiveFocus();
    s.type("Also renew the bike permit");
    s.click("sendButton");
    QTRY_COMPARE(textOf(s.find("footerError")), QString("Your message could not be sent. Try again."));
    QVERIFY(s.shows("footerError"));
    // The text stays after the failure, so the user can send it again without retyping.
    QCOMPARE(textOf(s.find("composerField")), QString("Also renew the bike permit"));
    s.shoot("detail-send-failed");
    // The field grows with its text up to ten lines, all of them in full
    // view, then scrolls.
    auto *scroll = s.find("composerScroll");
    QQuickItem *field = s.find("composerField");
    // One line is the base for the growth checks, which keeps them free of fixed font heights.
    const qreal oneLine = scroll->height();
    field->setProperty("text", "1\n2\n3");
    QTRY_VERIFY(scroll->height() > oneLine + 20);
    const qreal threeLines = scroll->height();
    field->setProperty("text", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10");
    QTRY_VERIFY(scroll->height() > threeLines);
    QTRY_COMPARE(field->property("lineCount").toInt(), 10);
    const qreal tenLines = scroll->height();
    // At exactly ten lines the text must still fit the view; if the limit left out some padding,
    // the field would already scroll here.
    QVERIFY2(field->height() <= tenLines, qPrintable(QString("text %1, view %2").arg(field->height()).arg(tenLines)));
    QCOMPARE(scroll->property("contentY").toReal(), 0.0);
    field->setProperty("text", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n13");
    QTRY_COMPARE(field->property("lineCount").toInt(), 13);
    // Leaves time for a late change of height, which the plain comparison below would otherwise
    // miss.
    QTest::qWait(20);
    QCOMPARE(scroll->height(), tenLines);
    // With 13 lines the text is higher than the view, which has stopped growing, so the rest is
    // reached by scrolling.
    QVERIFY(field->height() > tenLines);
}

// The list calls the task stopped while its page says it needs the user. Stop being on offer shows
// that a loaded page counts for more than the list.
void TestTaskViews::detailStop()
{
    TasksFixture f;
    f.list(listJson({taskJson("t", "stopped")}));
    // The first read shows the task waiting and the one after the stop shows it stopped, so the
    // composer's change comes from a fresh read.
    f.service.on("GET", "/api/v1/tasks/t", Reply::json(pageJson(taskJson("t", "needs_you"))));
    f.service.on("GET", "/api/v1/tasks/t", Reply::json(pageJson(taskJson("t", "stopped"))));
    f.service.on("POST", "/api/v1/tasks/t/stop", Reply::withStatus(200));
    DetailHarness s(m_engine, &f.model, {900, 600});
    QTRY_VERIFY(s.shows("stopButton"));
    QCOMPARE(textOf(s.find("composerPlaceholder")), QString("Message this task"));
    QVERIFY(!s.shows("workingFace"));
    s.click("stopButton");
    QTRY_VERIFY(s.shows("sendButton"));
    QCOMPARE(f.service.count("POST", "/api/v1/tasks/t/stop"), 1);
    // The test does not load the list itself, so this one read was made on the app's side, and it
    // was made just once.
    QCOMPARE(f.service.count("GET", TasksFixture::listPath), 1);
    QCOMPARE(textOf(s.find("composerPlaceholder")), QString("Message to start it again"));
}

// The first read fails and the next succeeds, which checks both the failed state and the way out
// of it without any action by the user.
void TestTaskViews::detailFirstLoadFails()
{
    TasksFixture f;
    f.service.on("GET", "/api/v1/tasks/t", Reply::error(404, "This task no longer exists."));
    f.service.on("GET", "/api/v1/tasks/t",
                 Reply::json(pageJson(taskJson("t", "done"),
                                      {messageJson(1, "assistant", "All done.", false, std::nullopt, "not a date")})));
    DetailHarness s(m_engine, &f.model, {900, 600});
    QTRY_VERIFY(s.shows("detailFailed"));
    QCOMPARE(s.find("detailFailed")->property("message").toString(), QString("This task no longer exists."));
    // A title, and the state in the middle of the page, not at its foot.
    QCOMPARE(textOf(s.find("detailTitle")), QString("Task"));
    QQuickItem *failed = s.find("detailFailed");
    QQuickItem *scroll = s.find("detailScroll");
    // Compares the vertical centres in scene coordinates and allows less than 2 pixels for
    // rounding.
    QTRY_VERIFY(qAbs(failed->mapToScene({0, failed->height() / 2}).y() -
                     scroll->mapToScene({0, scroll->height() / 2}).y()) < 2);
    QCOMPARE(s.find("detailFailed")->property("title").toString(), QString("This task didn't open"));
    // A page that did not open is reported in the page itself, not also at the composer.
    QVERIFY(!s.shows("footerError"));
    QVERIFY(s.shows("sendButton"));
    // Polling goes on after a failure, at the slower pace of a task that is not working; that is
    // how the page recovers below.
    QCOMPARE(f.sleeper.requested().value(0), TasksModel::idlePause);
    s.shoot("detail-failed");
    f.sleeper.advanceToNext();
    QTRY_VERIFY(s.find("detailRow_m:1"));
    QVERIFY(!s.shows("detailFailed"));
    // The message's date cannot be read, so the day is left out and the rest of the caption stays.
    QCOMPARE(textOf(s.find("detailCaption")), QString(" · Started from your chat"));
}

// Before its page comes, the page is titled as the task list names the task.
void TestTaskViews::detailTitleBeforeThePage()
{
    // The list and the page use different titles for the same task, so the text on screen tells
    // which of them it came from.
    TasksFixture f;
    f.list(listJson({taskJson("t", "working", "c", "l", true, std::nullopt, "Renew the parking permit")}));
    run(f.model.load());
    f.service.on(
        "GET", "/api/v1/tasks/t",
        Reply::json(pageJson(taskJson("t", "working", "c", "l", true, std::nullopt, "Renew the permit"))).hold());
    DetailHarness s(m_engine, &f.model, {900, 600});
    // The request has arrived and its reply is held, so the page is certainly still loading during
    // the next checks.
    QTRY_COMPARE(f.service.heldCount(), 1);
    QVERIFY(s.shows("detailSkeleton"));
    QCOMPARE(textOf(s.find("detailTitle")), QString("Renew the parking permit"));
    f.service.release();
    QTRY_COMPARE(textOf(s.find("detailTitle")), QString("Renew the permit"));
}

// While its page loads, the composer follows what the task list says of the
// task: a task at work is not offered as one that has ended.
void TestTaskViews::detailComposerBeforeThePage_data()
{
    QTest::addColumn<QString>("listed"); // the task list's status for the task; empty: not listed
    QTest::addColumn<QString>("placeholder");
    QTest::addColumn<bool>("stop");
    QTest::newRow("working") << "working"
                             << "Message this task" << true;
    QTest::newRow("needs you") << "needs_you"
                               << "Message this task" << true;
    QTest::newRow("ended") << "stopped"
                           << "Message to start it again" << false;
    // A task missing from the list is not taken for an ended one, so the placeholder stays
    // neutral. As nothing says it is at work either, Stop is not offered.
    QTest::newRow("not listed") << ""
                                << "Message this task" << false;
}

void TestTaskViews::detailComposerBeforeThePage()
{
    QFETCH(QString, listed);
    QFETCH(QString, placeholder);
    QFETCH(bool, stop);
    TasksFixture f;
    // An empty status stands for a task that is not listed, so the list itself is then empty; a
    // task with an empty status would be a different case.
    f.list(listJson(listed.isEmpty() ? QJsonArray{} : QJsonArray{taskJson("t", listed)}));
    run(f.model.load());
    f.service.on("GET", "/api/v1/tasks/t", Reply::json(pageJson(taskJson("t", "working"))).hold());
    DetailHarness s(m_engine, &f.model, {900, 600});
    QTRY_COMPARE(f.service.heldCount(), 1);
    QVERIFY(s.shows("detailSkeleton"));
    QCOMPARE(textOf(s.find("composerPlaceholder")), placeholder);
    QCOMPARE(s.shows("stopButton"), stop);
    // Exactly one of the two buttons shows, whatever the list says.
    QCOMPARE(s.shows("sendButton"), !stop);
    if (listed == "working")
        s.shoot("detail-loading");
    f.service.release();
    // The page says "working" for every row of the table, so the composer must end up the same in
    // each, even where the list called the task stopped.
    QTRY_VERIFY(s.shows("workingFace"));
    QVERIFY(s.shows("stopButton"));
    QCOMPARE(textOf(s.find("composerPlaceholder")), QString("Message this task"));
}

// An empty task id is a task (one that cannot be reached), not the list.
void TestTaskViews::emptyIdIsATask()
{
    // The view tells "no task" from "a task with an empty id" by whether taskId is undefined, so
    // the test goes through both values and back.
    TasksFixture f;
    f.list(listJson({taskJson("a", "done")}));
    run(f.model.load());
    TasksHarness s(m_engine, R"(
TasksView {
    property TasksModel tasks
    width: 900; height: 600
    model: tasks
})",
                   &f.model, {900, 600});
    QTRY_VERIFY(s.shows("taskRow_a"));
    // An undefined QML value arrives here as an invalid QVariant, while an empty string is a valid
    // one. Comparing strings would not tell them apart, since both read as empty.
    QVERIFY(!s.root->property("taskId").isValid());
    s.root->setProperty("taskId", QString(""));
    QTRY_VERIFY(s.shows("detailFailed"));
    QVERIFY(!s.shows("tasksList"));
    QCOMPARE(s.find("detailFailed")->property("message").toString(), QString("This task can't be reached."));
    // With an empty id the address would end right after "tasks/" and ask for something other than
    // a task, so the page must fail without sending a request.
    QCOMPARE(f.service.count("GET", "/api/v1/tasks/"), 0);
    s.click("backButton");
    QTRY_VERIFY(s.shows("tasksList"));
    // Going back must leave undefined and not an empty string, which would open the unreachable
    // task again.
    QVERIFY(!s.root->property("taskId").isValid());
}

// Creates the application object before the test object, which the engine member and the windows
// depend on.
QTEST_MAIN(TestTaskViews)
#include "tst_taskviews.moc"
