/*
 * Runs the application's root view against a fake service, a fake token store and a fake browser
 * session, and checks what a person would see and click. App owns these objects and the view: a
 * test first sets the replies, then calls show(), which starts restoring the session, and then
 * waits for a named item to appear. The user's reply and the sign-up step decide between the
 * sign-in screen, the finish-sign-up screen and the shell; the later tests work inside the shell
 * on its tabs, tasks, account, update button and sign-out. Replies put on hold let a test look at
 * the states in between.
 */
#include "appfixture.h"
#include "callbackrouter.h"
#include "cotesting.h"
#include "fakesleeper.h"
#include "fakexdgopen.h"
#include "fonts.h"
#include "shellcontroller.h"
#include "tasksmodel.h"
#include "viewtesting.h"
#include "waiting.h"

#include <QAccessible>
#include <QDesktopServices>
#include <QJsonArray>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <memory>

// The QML modules are linked in statically. These imports keep their plugins in the program and
// register them; without them the harness could not resolve "import Talvo.App". They have to stay
// outside any namespace.
Q_IMPORT_QML_PLUGIN(Talvo_ClientPlugin)
Q_IMPORT_QML_PLUGIN(Talvo_DesignPlugin)
Q_IMPORT_QML_PLUGIN(Talvo_TasksPlugin)
Q_IMPORT_QML_PLUGIN(Talvo_ChatPlugin)
Q_IMPORT_QML_PLUGIN(Talvo_PagesPlugin)
Q_IMPORT_QML_PLUGIN(Talvo_AppPlugin)

using namespace talvo;
using namespace talvo::test;
using Phase = SessionStore::Phase;

namespace {

const QByteArray mePath = "/api/v1/auth/me";
const QByteArray signupPath = "/api/v1/auth/signup";
const QByteArray tasksPath = "/api/v1/tasks";

// `extra` holds JSON members without braces, placed after the id and email; it must not be empty,
// since a comma comes before it. For example, "image":"x" gives an object with id, email and
// image.
Reply me(const QByteArray &extra = R"("name":"Ana")")
{
    return Reply::json(QByteArray(R"({"id":"u1","email":"ana@example.com",)") + extra + "}");
}
// The step decides where a stored session leads: "complete" opens the shell, "phone" the
// finish-sign-up screen.
Reply signup(const char *step)
{
    return Reply::json(QByteArray(R"({"step":")") + step + R"(","legacyAppleRestore":false})");
}
// One finished task with the id t1, which gives the list the row "taskRow_t1" that the tests
// click.
QJsonObject taskList()
{
    return QJsonObject{{"tasks", QJsonArray{QJsonObject{{"taskId", "t1"},
                                                        {"title", "Book a table"},
                                                        {"status", "completed"},
                                                        {"createdAt", "2026-01-01T10:00:00Z"},
                                                        {"lastActivityAt", "2026-01-01T10:00:00Z"},
                                                        {"fromWebChat", false}}}},
                       {"asks", QJsonArray{}}};
}

// Records the links the views hand to the browser.
class UrlSink : public QObject {
    Q_OBJECT
public:
    UrlSink()
    {
        // The handler is registered for the whole process and is called by slot name, so open()
        // must remain a slot that takes a QUrl. While a sink lives, http and https links end up in
        // its list and no real browser starts.
        QDesktopServices::setUrlHandler("http", this, "open");
        QDesktopServices::setUrlHandler("https", this, "open");
    }
    ~UrlSink() override
    {
        // Qt keeps a plain pointer to the handler, so both schemes must be released before this
        // object is gone.
        QDesktopServices::unsetUrlHandler("http");
        QDesktopServices::unsetUrlHandler("https");
    }
    QList<QUrl> opened;
public slots:
    void open(const QUrl &url) { opened.append(url); }
};

// The root view on the view harness, on the fake service.
struct App : AppObjects {
    QSize size;
    std::unique_ptr<ViewHarness> view;

    // No token means no stored session, so the view leads to the sign-in screen. In the
    // initializer list the first `size` is the member and the one in parentheses the parameter.
    explicit App(std::optional<QString> token, QSize size = {1200, 800}) : AppObjects(std::move(token)), size(size) {}
    ~App()
    {
        // The view is bound to objects in the AppObjects base, which are destroyed after this
        // body. Dropping the view here, and running the events it leaves behind, happens while
        // they still exist.
        view.reset();
        QCoreApplication::processEvents();
    }

    // Kept apart from the constructor so that a test can set replies, token behaviour or another
    // browser session before the view starts asking for things.
    void show()
    {
        view = std::make_unique<ViewHarness>(engine, "import Talvo.App\nRootView {}", properties(),
                                             ViewSetup{.size = size, .fillWindow = true, .shotPrefix = "app-"});
        QVERIFY(view->root);
    }
    // A signed-in start: /me and a complete sign-up; the task list as given.
    void signedIn(const Reply &tasks = Reply::json(taskList()))
    {
        service.on("GET", mePath, me());
        service.on("GET", signupPath, signup("complete"));
        service.set("GET", tasksPath, tasks);
        show();
        QTRY_VERIFY(shows("appShell"));
    }

    // Null before show() and when no item has the name. The helpers around it tolerate a missing
    // view too, so a failed show() ends in a failed check and not in a crash.
    QQuickItem *find(const QString &name) const { return view ? view->find(name) : nullptr; }
    bool shows(const QString &name) const { return view && view->shows(name); }
    QString text(const QString &name) const { return view ? view->text(name) : QStringLiteral("<no view>"); }
    void click(const QString &name)
    {
        QVERIFY(view);
        view->click(name);
    }
    ShellController *shell() const
    {
        // The controller belongs to the shell on screen, so the result is null on the other
        // screens, and a pointer kept across a sign-out dangles unless it is a QPointer.
        QQuickItem *item = find("appShell");
        return item ? item->property("controller").value<ShellController *>() : nullptr;
    }
    // After the entrance animations.
    void shoot(const QString &name) { view->shoot(name, std::chrono::milliseconds(300)); }
};

} // namespace

class TestAppViews : public QObject {
    Q_OBJECT
private slots:
    // Runs once before the first test, so that text is measured and drawn with the application's
    // own fonts in all of them.
    void initTestCase() { talvo::loadFonts(); }
    void rootFollowsPhase_data();
    void rootFollowsPhase();
    void spinnerWhileRestoring();
    void chatShowsWithTheShell();
    void keyring();
    void signInTexts();
    void signInLinks();
    void signInPlacement();
    void signInError();
    void signInButtonsWhileWorking_data();
    void signInButtonsWhileWorking();
    void signInWithoutABrowser();
    void signInButtonsStayPut_data();
    void signInButtonsStayPut();
    void finishSignup();
    void finishSignupThenSignedIn();
    void shellSections();
    void tasksTabFollowsAvailability();
    void unavailableTasksReturnToChat();
    void openTaskFromChat();
    void openTaskWithTheEmptyId();
    void sidebarAccount_data();
    void sidebarAccount();
    void updateButton();
    void tabHover();
    void signOutRemovesShell();
    void screenshots();
};

void TestAppViews::rootFollowsPhase_data()
{
    QTest::addColumn<QString>("token");
    QTest::addColumn<QByteArray>("step");
    QTest::addColumn<QString>("screen");
    QTest::newRow("no token") << QString() << QByteArray("complete") << "signInView";
    QTest::newRow("signed in") << "t1" << QByteArray("complete") << "appShell";
    QTest::newRow("sign-up unfinished") << "t1" << QByteArray("phone") << "finishSignupView";
}

void TestAppViews::rootFollowsPhase()
{
    QFETCH(QString, token);
    QFETCH(QByteArray, step);
    QFETCH(QString, screen);
    // The table cannot hold an absent value in a QString column, so an empty token stands for no
    // stored session.
    App app(token.isEmpty() ? std::nullopt : std::optional(token));
    app.service.on("GET", mePath, me());
    app.service.on("GET", signupPath, signup(step.constData()));
    app.show();
    QTRY_VERIFY(app.shows(screen));
    // The screens exclude one another: a leftover spinner or a second screen under the right one
    // fails here.
    for (const QString other : {"signInView", "appShell", "finishSignupView", "restoringSpinner"})
        if (other != screen)
            QVERIFY2(!app.shows(other), qPrintable(other));
    // Without a token there is nothing to ask the service about, so not even the user is
    // requested.
    if (token.isEmpty())
        QCOMPARE(app.service.requests().size(), 0);
}

void TestAppViews::spinnerWhileRestoring()
{
    App app(QStringLiteral("t1"));
    app.service.on("GET", mePath, me().hold());
    app.service.on("GET", signupPath, signup("complete"));
    app.show();
    // Checked straight after show(), before the event loop has been waited on: the view has to
    // start in the restoring state and not flash another screen. The next line then waits until
    // the request is really under way.
    QVERIFY(app.shows("restoringSpinner"));
    QTRY_COMPARE(app.service.count("GET", mePath), 1);
    QVERIFY(app.shows("restoringSpinner"));
    app.service.release();
    QTRY_VERIFY(app.shows("appShell"));
    QVERIFY(!app.shows("restoringSpinner"));
}

// A stored session: the chat and the task list are asked for beside the
// user, and the shell's first frame shows the transcript; neither is asked
// for again.
void TestAppViews::chatShowsWithTheShell()
{
    App app(QStringLiteral("t1"));
    const QByteArray chatPath = "/api/v1/chat";
    // Three messages, m0 to m2, by user, assistant and user. The last one, in row "row_m:m2", is
    // the one looked for in the first frame.
    QJsonArray messages;
    for (int i = 0; i < 3; ++i)
        messages.append(QJsonObject{{"id", QStringLiteral("m%1").arg(i)},
                                    {"role", i % 2 ? "assistant" : "user"},
                                    {"content", QStringLiteral("Message %1").arg(i)},
                                    {"attachments", QJsonArray()}});
    app.service.on("GET", mePath, me().hold());
    app.service.on("GET", signupPath, signup("complete"));
    app.service.set("GET", tasksPath, Reply::json(taskList()));
    app.service.set(
        "GET", chatPath,
        Reply::json(QJsonValue(QJsonObject{{"sessionId", "s1"}, {"messages", messages}, {"cursor", "c1"}})));
    app.service.set("GET", "/api/v1/chat/stream", Reply::stream({}, true));
    app.show();
    QTRY_COMPARE(app.service.count("GET", chatPath), 1);
    // Together with the count of three below, this fixes the moment under test: the user's reply
    // alone is missing, so releasing it is what brings up the shell.
    QTRY_COMPARE(app.service.heldCount(), 1); // the user's reply is still on its way
    // The chat's, the task list's and the sign-up state's are here.
    QTRY_COMPARE(app.session.api()->sentAheadArrived(), 3);

    // Empty until a frame with the shell has been rendered, then the verdict on that frame. Later
    // frames leave it alone; otherwise a transcript that arrived late would still pass.
    std::optional<bool> transcriptInFirstFrame;
    // The direct connection makes the lambda run while the frame is being finished. A queued one
    // would look at the items later, when the view might have moved on.
    connect(
        &app.view->window, &QQuickWindow::afterRendering, this,
        [&] {
            if (!transcriptInFirstFrame && app.shows("appShell"))
                transcriptInFirstFrame = app.shows("row_m:m2") && !app.shows("openingSpinner");
        },
        Qt::DirectConnection);
    app.service.release(mePath);
    QTRY_VERIFY(transcriptInFirstFrame.has_value());
    QVERIFY(*transcriptInFirstFrame);
    QTRY_COMPARE(app.service.count("GET", "/api/v1/chat/stream"), 1);
    // The chat and task replies fetched ahead were handed to the shell's models: a model that
    // asked again would raise a count to 2.
    QCOMPARE(app.service.count("GET", chatPath), 1);
    QCOMPARE(app.service.count("GET", tasksPath), 1);
}

void TestAppViews::keyring()
{
    // The window shows the restoring state while the keyring is read.
    {
        App app(QStringLiteral("t1"));
        // Set before show(), because showing the view starts the read of the stored token.
        app.tokens->holdReads = true;
        app.service.on("GET", mePath, me());
        app.service.on("GET", signupPath, signup("complete"));
        app.show();
        QVERIFY(app.shows("restoringSpinner"));
        // Leaves time for a wrong step to happen. Nothing may be requested yet, since it is not
        // known whether there is a token.
        waitWhileNothingMoreShouldHappen(50);
        QVERIFY(app.shows("restoringSpinner"));
        QCOMPARE(app.service.requests().size(), 0);
        app.tokens->releaseReads();
        QTRY_VERIFY(app.shows("appShell"));
    }
    // The keyring answers only once the sign-in screen shows its sentence:
    // the screen is busy while the stored session is checked (no sign-in
    // can race it), then the shell shows.
    {
        App app(QStringLiteral("t1"));
        FakeSleeper sleeper;
        app.session.setSleeper(&sleeper);
        app.tokens->holdReads = true;
        app.service.on("GET", mePath, me().hold());
        app.service.on("GET", signupPath, signup("complete"));
        app.show();
        // The one pending sleep is the session's limit on waiting for the keyring. Advancing the
        // fake clock ends it at once, so the test need not wait in real time.
        QTRY_COMPARE(sleeper.pending(), 1);
        sleeper.advanceToNext();
        QTRY_VERIFY(app.shows("signInError"));
        // After the time limit the person may sign in by hand, so the buttons have to work
        // although the keyring read is still open.
        QVERIFY(app.find("appleButton")->isEnabled());
        app.tokens->releaseReads();
        // The late token starts a check of the stored session, and the held user reply freezes
        // that moment: still the sign-in screen, with the sentence gone and the buttons off.
        QTRY_COMPARE(app.service.heldCount(), 1);
        QVERIFY(app.shows("signInView"));
        QVERIFY(!app.shows("signInError"));
        QVERIFY(!app.find("appleButton")->isEnabled());
        QVERIFY(!app.find("googleButton")->isEnabled());
        app.service.release();
        QTRY_VERIFY(app.shows("appShell"));
    }
    // No keyring: the sign-in screen says so.
    App app(QStringLiteral("t1"));
    app.tokens->unavailable = true;
    app.show();
    QTRY_VERIFY(app.shows("signInView"));
    QVERIFY(app.shows("signInError"));
    QCOMPARE(app.text("signInError"),
             QStringLiteral("Talvo can't open the system keyring, so it can't keep you signed in."));
    app.shoot("signin-nokeyring");
}

void TestAppViews::signInTexts()
{
    App app(std::nullopt);
    app.show();
    QTRY_VERIFY(app.shows("signInView"));
    QCOMPARE(app.text("signInTitle"), QStringLiteral("Save money and time."));
    // The host in this sentence is that of the service in use, here the fake one on the local
    // machine; the finish-sign-up texts do the same.
    QCOMPARE(app.text("signInSubtitle"),
             QStringLiteral("Sign in with the account you use on 127.0.0.1 or in the app."));
    QCOMPARE(app.text("appleButton"), QStringLiteral("Continue with Apple"));
    QCOMPARE(app.text("googleButton"), QStringLiteral("Continue with Google"));
    QCOMPARE(app.text("termsLink"), QStringLiteral("Terms"));
    QCOMPARE(app.text("privacyLink"), QStringLiteral("Privacy"));
    QCOMPARE(app.find("signInButtons")->width(), 320.0);
    QVERIFY(!app.shows("signInError"));
}

void TestAppViews::signInLinks()
{
    // Created before the view, so that no click can reach a real browser.
    UrlSink sink;
    App app(std::nullopt);
    app.show();
    QTRY_VERIFY(app.shows("signInView"));
    app.click("termsLink");
    app.click("privacyLink");
    QUrl terms = app.service.origin(), privacy = app.service.origin();
    terms.setPath("/terms");
    privacy.setPath("/privacy");
    // Comparing the whole list also proves the order and that one click opens one link.
    QCOMPARE(sink.opened, (QList<QUrl>{terms, privacy}));
}

// The screen is a column of a flexible space, the main stack, a flexible
// space and the footer with 24 below it: the two spaces share what is left,
// so the main stack sits half the footer's room above the window's centre.
void TestAppViews::signInPlacement()
{
    App app(std::nullopt, {900, 700});
    app.show();
    QTRY_VERIFY(app.shows("signInView"));
    QQuickItem *main = app.find("signInMain");
    QQuickItem *footer = app.find("signInFooter");
    QQuickItem *view = app.find("signInView");
    // The stack and the footer have different parents to measure from, so both are mapped into the
    // view's coordinates before their edges are compared.
    const QRectF box = main->mapRectToItem(view, QRectF(0, 0, main->width(), main->height()));
    const QRectF foot = footer->mapRectToItem(view, QRectF(0, 0, footer->width(), footer->height()));
    QCOMPARE(view->height() - foot.bottom(), 24.0);
    const double above = box.top();
    const double below = foot.top() - box.bottom();
    // Half a pixel is allowed for rounding. For example, a stack of 300 and a footer of 40 leave
    // 700 - 300 - 40 - 24 = 336, or 168 for each space; the stack's centre is then at 318, which
    // is 32, half of 40 + 24, above the middle at 350.
    QVERIFY2(qAbs(above - below) <= 0.5, qPrintable(QStringLiteral("%1 above, %2 below").arg(above).arg(below)));
    QCOMPARE(box.center().x(), view->width() / 2);
}

void TestAppViews::signInError()
{
    App app(QStringLiteral("t1"));
    const QString message = QStringLiteral("The service is down for maintenance tonight; everything you had is safe "
                                           "and will be back in an hour or so.");
    app.service.on("GET", mePath, Reply::error(500, message));
    app.show();
    QTRY_VERIFY(app.shows("signInView"));
    QVERIFY(app.shows("signInError"));
    QCOMPARE(app.text("signInError"), message);
    QQuickItem *error = app.find("signInError");
    QVERIFY(error->width() <= 320);
    QVERIFY(error->height() > 30); // wrapped
}

void TestAppViews::signInButtonsWhileWorking_data()
{
    // For the first row the value is also the name of the button to click, which the last branch
    // of the test uses directly; the other two values are handled before it.
    QTest::addColumn<QString>("how");
    QTest::newRow("Cancel") << "cancelSignInButton";
    QTest::newRow("Escape") << "escape";
    QTest::newRow("the browser page closed") << "browser";
}

void TestAppViews::signInButtonsWhileWorking()
{
    QFETCH(QString, how);
    App app(std::nullopt);
    app.show();
    QTRY_VERIFY(app.shows("signInView"));
    QVERIFY(app.find("signInButtons")->isEnabled());
    QVERIFY(!app.shows("signInWaiting"));
    app.click("appleButton");
    // The click starts the sign-in asynchronously, so the buttons are checked once the session
    // reports that it is working.
    QTRY_VERIFY(app.session.isWorking());
    QVERIFY(!app.find("appleButton")->isEnabled());
    QVERIFY(!app.find("googleButton")->isEnabled());
    // While the browser page is open, the screen says so and offers a way out.
    QTRY_VERIFY(app.shows("signInWaiting"));
    QCOMPARE(app.text("signInWaitingText"), QStringLiteral("Continue in your browser to finish signing in."));
    QCOMPARE(app.text("cancelSignInButton"), QStringLiteral("Cancel"));
    QVERIFY(app.find("cancelSignInButton")->isEnabled());
    if (how == QLatin1String("cancelSignInButton"))
        app.shoot("signin-waiting");
    if (how == QLatin1String("escape"))
        QTest::keyClick(&app.view->window, Qt::Key_Escape);
    else if (how == QLatin1String("browser"))
        app.web.cancel();
    else
        app.click(how);
    // A quiet cancel: no text, the buttons back.
    QTRY_VERIFY(!app.session.isWorking());
    QVERIFY(!app.shows("signInWaiting"));
    QVERIFY(app.find("appleButton")->isEnabled());
    QVERIFY(app.find("googleButton")->isEnabled());
    QVERIFY(!app.shows("signInError"));
    // The session must be back in the signed-out phase as well, not just look that way on screen.
    QCOMPARE(app.session.phase(), Phase::SignedOut);
}

// The desktop has no browser to open the sign-in page in (xdg-open: "no
// method available"): the screen says so instead of asking the person to
// continue in a browser, and the buttons try again.
void TestAppViews::signInWithoutABrowser()
{
    FakeXdgOpen desktop("exit 3");
    App app(std::nullopt);
    CallbackRouter router(QStringLiteral("views-nobrowser"));
    FakeSleeper sleeper;
    BrowserWebAuthSession browser(&router, {}, &sleeper);
    // Replaces the fake browser session with the real one, which runs the fake xdg-open. This has
    // to come before the click that starts a sign-in.
    app.session.setWebAuthSession(&browser);
    app.show();
    QTRY_VERIFY(app.shows("signInView"));
    // The second round shows that a failed attempt leaves nothing blocked: the desktop is asked
    // again, so the count goes from 1 to 2, and the same sentence returns.
    for (int tries = 1; tries <= 2; ++tries) {
        app.click("appleButton");
        QTRY_COMPARE(desktop.asked().size(), tries);
        QTRY_VERIFY(!app.session.isWorking());
        QVERIFY(app.shows("signInError"));
        QCOMPARE(app.text("signInError"),
                 QStringLiteral("Talvo couldn't open your web browser. Set a default browser, then try again."));
        QVERIFY(!app.shows("signInWaiting"));
        QVERIFY(app.find("appleButton")->isEnabled());
        QVERIFY(app.find("googleButton")->isEnabled());
    }
    app.shoot("signin-nobrowser");
}

void TestAppViews::signInButtonsStayPut_data()
{
    QTest::addColumn<QString>("line"); // what comes under the buttons first
    QTest::newRow("no browser") << "noBrowser";
    QTest::newRow("Google without a client ID") << "google";
    QTest::newRow("waiting in the browser") << "waiting";
}

// A line that comes or goes under the buttons (an error, the browser wait)
// never moves them: a second click lands where the first did.
void TestAppViews::signInButtonsStayPut()
{
    QFETCH(QString, line);
    FakeXdgOpen desktop("exit 3");
    App app(std::nullopt);
    CallbackRouter router(QStringLiteral("views-stayput"));
    FakeSleeper sleeper;
    BrowserWebAuthSession browser(&router, {}, &sleeper);
    // Just this row needs the browser that cannot open; the others keep the fake session, whose
    // sign-in waits until it is cancelled.
    if (line == QLatin1String("noBrowser"))
        app.session.setWebAuthSession(&browser);
    app.show();
    QTRY_VERIFY(app.shows("signInView"));
    // Takes the position and size in the window, so a move of a parent item counts too. A missing
    // button gives an empty rectangle.
    const auto where = [&app] {
        QList<QRectF> rects;
        for (const QString name : {"appleButton", "googleButton"}) {
            QQuickItem *button = app.find(name);
            rects << (button ? button->mapRectToScene(QRectF(0, 0, button->width(), button->height())) : QRectF());
        }
        return rects;
    };
    const QList<QRectF> before = where();
    // Guards the comparisons below: two missing buttons would give equal empty rectangles and pass
    // as "not moved".
    QVERIFY(!before.at(0).isEmpty() && !before.at(1).isEmpty());

    if (line == QLatin1String("google")) {
        // Fails before a browser is involved, because no client ID is set here; the error is
        // another text of its own length under the buttons.
        app.click("googleButton");
        QTRY_VERIFY(app.shows("signInError"));
        QCOMPARE(app.text("signInError"), QStringLiteral("Google sign-in needs a client ID in this build."));
    } else {
        app.click("appleButton");
        if (line == QLatin1String("noBrowser")) {
            QTRY_VERIFY(app.shows("signInError"));
            QCOMPARE(app.text("signInError"),
                     QStringLiteral("Talvo couldn't open your web browser. Set a default browser, then try again."));
        } else {
            QTRY_VERIFY(app.shows("signInWaiting"));
        }
    }
    // The error rows have to finish working first, so that the positions are taken at rest. The
    // waiting row is still working at this point, as it should be.
    QTRY_VERIFY(!app.session.isWorking() || line == QLatin1String("waiting"));
    QCOMPARE(where(), before);
    app.shoot("signin-line-" + line);

    // The line goes: a sign-in that waits in the browser takes its place,
    // then is cancelled.
    if (line != QLatin1String("waiting")) {
        // Back to the fake session, which keeps waiting, so that an error is replaced by the
        // waiting line without a restart of the view.
        app.session.setWebAuthSession(&app.web);
        app.click("appleButton");
        QTRY_VERIFY(app.shows("signInWaiting"));
        QVERIFY(!app.shows("signInError"));
        QCOMPARE(where(), before);
    }
    // Whichever line came first, a sign-in is waiting in the browser by now, so the three rows
    // share this ending with nothing left under the buttons.
    app.click("cancelSignInButton");
    QTRY_VERIFY(!app.session.isWorking());
    QVERIFY(!app.shows("signInWaiting"));
    QVERIFY(!app.shows("signInError"));
    QCOMPARE(where(), before);
}

void TestAppViews::finishSignup()
{
    UrlSink sink;
    App app(QStringLiteral("t1"));
    app.service.on("GET", mePath, me());
    app.service.on("GET", signupPath, signup("phone"));
    app.show();
    QTRY_VERIFY(app.shows("finishSignupView"));
    QCOMPARE(app.text("finishSignupTitle"), QStringLiteral("Finish setting up"));
    QCOMPARE(app.text("finishSignupMessage"),
             QStringLiteral("Add your phone number on 127.0.0.1, then come back here."));
    QCOMPARE(app.text("openOnboardingButton"), QStringLiteral("Open 127.0.0.1"));
    QCOMPARE(app.text("finishedButton"), QStringLiteral("I've finished"));
    QCOMPARE(app.text("signOutButton"), QStringLiteral("Sign out"));

    app.click("openOnboardingButton");
    QUrl onboarding = app.service.origin();
    onboarding.setPath("/onboarding");
    // The link is built from the service's address, so the person finishes the sign-up on the same
    // service the application talks to.
    QCOMPARE(sink.opened, QList<QUrl>{onboarding});

    // Still unfinished, then unreachable: the screen stays, no error shows.
    app.service.clearLog();
    app.click("finishedButton");
    // Two requests: the user and the sign-up step are both read again. The log was cleared just
    // before, so the ones made at the start do not count.
    QTRY_COMPARE(app.service.requests().size(), 2);
    waitWhileNothingMoreShouldHappen(50);
    QVERIFY(app.shows("finishSignupView"));
    app.service.set("GET", mePath, Reply::resetConnection());
    app.click("finishedButton");
    // There is no visible change to wait for, so the test gives the failed request time to do
    // harm, such as dropping the session.
    waitWhileNothingMoreShouldHappen(200);
    QVERIFY(app.shows("finishSignupView"));

    // Sign out leads to the sign-in screen even when the service fails.
    app.service.on("POST", "/api/auth/sign-out", Reply::error(500, "no"));
    app.click("signOutButton");
    QTRY_VERIFY(app.shows("signInView"));
}

void TestAppViews::finishSignupThenSignedIn()
{
    App app(QStringLiteral("t1"));
    app.service.on("GET", mePath, me());
    app.service.on("GET", signupPath, signup("phone"));
    app.show();
    QTRY_VERIFY(app.shows("finishSignupView"));
    // Replaces the earlier reply, as if the person had completed the sign-up in the browser in the
    // meantime; the next click then finds it complete.
    app.service.set("GET", signupPath, signup("complete"));
    app.click("finishedButton");
    QTRY_VERIFY(app.shows("appShell"));
}

void TestAppViews::shellSections()
{
    App app(QStringLiteral("t1"));
    app.signedIn();
    QTRY_VERIFY(app.shows("tab_tasks"));
    QVERIFY(app.find("tab_chat")->property("isActive").toBool());

    ShellController *shell = app.shell();
    QVERIFY(shell);
    // One section: what to click, where the navigation goes, which page appears, and the property
    // through which that page gets its model. The chat page calls it "chat", the others "model".
    struct Step {
        const char *tab;
        AppSection::Section section;
        const char *page;
        const char *modelProperty;
        QObject *model;
    };
    // The shell starts on the chat, so the chat comes last: its click is then a real change of
    // section. The chat is opened through the logo and Settings through the account tab.
    for (const Step &step : {Step{"tab_books", AppSection::Library, "libraryPage", "model", shell->library()},
                             Step{"tab_blocks-add", AppSection::Plugins, "pluginsPage", "model", shell->plugins()},
                             Step{"accountTab", AppSection::Settings, "settingsPage", "model", shell->settings()},
                             Step{"tab_tasks", AppSection::Tasks, "tasksPage", "model", shell->tasks()},
                             Step{"logoButton", AppSection::Chat, "chatPage", "chat", shell->chat()}}) {
        app.click(step.tab);
        QCOMPARE(app.navigation.section(), step.section);
        QTRY_VERIFY2(app.shows(step.page), step.page);
        // The section's page is built on the shell's model of it.
        QVERIFY2(step.model, step.page);
        // Compares the objects themselves: a page that made its own model would show the right
        // content and still miss the shell's updates. The check above keeps two null pointers from
        // matching.
        QCOMPARE(app.find(step.page)->property(step.modelProperty).value<QObject *>(), step.model);
    }
    // Settings highlights the account tab and no section tab.
    app.click("accountTab");
    QVERIFY(app.find("accountTab")->property("isActive").toBool());
    for (const char *tab : {"tab_chat", "tab_tasks", "tab_books", "tab_blocks-add"})
        QVERIFY(!app.find(tab)->property("isActive").toBool());
}

void TestAppViews::tasksTabFollowsAvailability()
{
    App app(QStringLiteral("t1"));
    app.signedIn(Reply::json(taskList()).hold());
    // Not answered yet: no Tasks tab, availability unknown.
    QVERIFY(!app.find("tab_tasks"));
    // Unknown differs from false: the first means that no answer has come, the second that the
    // service has no tasks for this user.
    QCOMPARE(app.navigation.tasksAvailable(), std::nullopt);
    QVERIFY(app.shows("tab_chat") && app.shows("tab_books") && app.shows("tab_blocks-add"));
    // The person moves on before the answer arrives; when it does, the new tab must appear without
    // pulling them out of the Library.
    app.navigation.setSection(AppSection::Library);
    QTRY_COMPARE(app.service.heldCount(), 1);
    app.service.release(tasksPath);
    QTRY_VERIFY(app.shows("tab_tasks"));
    QCOMPARE(app.navigation.tasksAvailable(), std::optional(true));
    QCOMPARE(app.navigation.section(), AppSection::Library);
    // The tabs in order: chat, tasks, library, plugins.
    const auto y = [&](const char *name) { return app.find(name)->mapToScene({0, 0}).y(); };
    QTRY_VERIFY(y("tab_chat") < y("tab_tasks")); // after the column lays out again
    QVERIFY(y("tab_tasks") < y("tab_books"));
    QVERIFY(y("tab_books") < y("tab_blocks-add"));
}

void TestAppViews::unavailableTasksReturnToChat()
{
    App app(QStringLiteral("t1"));
    app.signedIn();
    QTRY_VERIFY(app.shows("tab_tasks"));
    app.click("tab_tasks");
    QTRY_VERIFY(app.shows("taskRow_t1"));
    app.click("taskRow_t1");
    QTRY_COMPARE(app.navigation.taskId(), std::optional<QString>("t1"));

    // A 404 for the list means that tasks are not available at all, as opposed to a passing
    // failure, so the next refresh has to take the tab away.
    app.service.set("GET", tasksPath, Reply::error(404, "Not found"));
    app.shell()->tasks()->refresh();
    QTRY_COMPARE(app.navigation.tasksAvailable(), std::optional(false));
    QCOMPARE(app.navigation.section(), AppSection::Chat);
    // The open task has to be forgotten with the section, or its page would come back if tasks
    // became available later.
    QCOMPARE(app.navigation.taskId(), std::nullopt);
    // Looks for the item itself, not its visibility: the tab is removed and not merely hidden.
    // That may take a turn of the event loop, hence the wait.
    QTRY_VERIFY(!app.find("tab_tasks"));
    QVERIFY(app.shows("chatPage"));
}

void TestAppViews::openTaskFromChat()
{
    App app(QStringLiteral("t1"));
    app.signedIn();
    QTRY_VERIFY(app.shows("tab_tasks"));
    app.shell()->openTask("t1");
    QCOMPARE(app.navigation.section(), AppSection::Tasks);
    QCOMPARE(app.navigation.taskId(), std::optional<QString>("t1"));
    QTRY_VERIFY(app.shows("tasksPage"));
    // The page gets the id from the navigation, so opening a task from elsewhere needs no call to
    // the page itself.
    QCOMPARE(app.find("tasksPage")->property("taskId").toString(), QStringLiteral("t1"));
    // Leaving the section clears the open task; back on Tasks the list shows.
    app.click("tab_books");
    QCOMPARE(app.navigation.taskId(), std::nullopt);
    app.click("tab_tasks");
    QTRY_VERIFY(app.shows("tasksPage"));
    QCOMPARE(app.find("tasksPage")->property("taskId").toString(), QString());
}

// The empty text is an id like any other: it opens a task page (which
// cannot reach that task), not the list.
void TestAppViews::openTaskWithTheEmptyId()
{
    App app(QStringLiteral("t1"));
    app.signedIn();
    QTRY_VERIFY(app.shows("tab_tasks"));
    app.shell()->openTask("");
    QCOMPARE(app.navigation.section(), AppSection::Tasks);
    // The optional keeps an empty id apart from no id. Code that tested for an empty string
    // instead would show the list here.
    QCOMPARE(app.navigation.taskId(), std::optional<QString>(""));
    QTRY_VERIFY(app.shows("detailFailed"));
    QVERIFY(!app.shows("tasksList"));
    QCOMPARE(app.navigation.taskId(), std::optional<QString>(""));
    // An empty id would turn the address of one task into this path, so the failure has to be
    // shown without sending a request.
    QCOMPARE(app.service.count("GET", "/api/v1/tasks/"), 0);
    // Back to the list: the id is absent again.
    app.click("backButton");
    QTRY_VERIFY(app.shows("tasksList"));
    QCOMPARE(app.navigation.taskId(), std::nullopt);
}

void TestAppViews::sidebarAccount_data()
{
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<QString>("title");
    // The rows walk down the choices for the title: the name, then the username if the name is
    // empty, then the plain word "Settings".
    QTest::newRow("name") << QByteArray(R"("name":"Ana")") << "Ana";
    QTest::newRow("empty name, username") << QByteArray(R"("name":"","username":"ana")") << "ana";
    // Also covers a picture address that is not a valid URL: the avatar must get an empty one and
    // not try to load it.
    QTest::newRow("neither") << QByteArray(R"("image":"not a url")") << "Settings";
}

void TestAppViews::sidebarAccount()
{
    QFETCH(QByteArray, user);
    QFETCH(QString, title);
    App app(QStringLiteral("t1"));
    app.service.on("GET", mePath, me(user));
    app.service.on("GET", signupPath, signup("complete"));
    app.show();
    QTRY_VERIFY(app.shows("appShell"));
    QQuickItem *tab = app.find("accountTab");
    QCOMPARE(tab->property("title").toString(), title);
    QCOMPARE(accessibleName(tab), "Settings, " + title);
    QCOMPARE(app.find("accountAvatar")->property("imageUrl").toUrl(), QUrl());
}

void TestAppViews::updateButton()
{
    App app(QStringLiteral("t1"));
    app.signedIn();
    QVERIFY(!app.shows("updateButton"));
    // Ready with an empty install action: the button shows, but there is nothing to run yet.
    app.updater.handleUpdateReady("2.4.1", {});
    QTRY_VERIFY(app.shows("updateButton"));
    QQuickItem *button = app.find("updateButton");
    QCOMPARE(button->width(), 32.0);
    QCOMPARE(button->property("helpText").toString(), QStringLiteral("Restart Talvo to update to 2.4.1"));
    QCOMPARE(accessibleName(button), QStringLiteral("Update Talvo to 2.4.1"));
    app.click("updateButton"); // no install action held: nothing happens

    int installs = 0;
    // The same version again, now with an action. The button has to use the newest action it was
    // given, not the empty one from before.
    app.updater.handleUpdateReady("2.4.1", [&installs] { ++installs; });
    // The button moves or grows while it enters; a click aimed at it during that time could miss.
    QTest::qWait(300); // the entrance animation
    app.click("updateButton");
    QCOMPARE(installs, 1);
    // The footer holds the account tab beside the button.
    QVERIFY(app.find("accountTab")->mapToScene({0, 0}).x() < button->mapToScene({0, 0}).x());

    // A failed later check must not take away an update that is already waiting to be installed.
    app.updater.handleAbort(5); // ready stays ready
    QVERIFY(app.shows("updateButton"));
}

void TestAppViews::tabHover()
{
    App app(QStringLiteral("t1"));
    app.signedIn();
    // Reads the colour of the tab's background item, so the checks need no screenshot. An alpha of
    // 0 means nothing is drawn behind the tab.
    const auto fill = [&](const char *tab) {
        QQuickItem *background = talvo::test::findItem(app.find(tab), "tabBackground");
        return background ? background->property("color").value<QColor>() : QColor();
    };
    QCOMPARE(fill("tab_books").alpha(), 0); // inactive, not hovered: clear
    const auto hover = [&](const char *tab) {
        QQuickItem *item = app.find(tab);
        // Two moves: the first only gives the window a pointer position.
        QTest::mouseMove(&app.view->window,
                         item->mapToScene(QPointF(item->width() / 2 - 2, item->height() / 2)).toPoint());
        QTest::mouseMove(&app.view->window, item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
    };
    // A move can go undelivered on a loaded machine: move again until the
    // tab takes it (a check with a side effect cannot go in QTRY_VERIFY).
    const auto hoverUntilHovered = [&](const char *tab) {
        const auto isHovered = [&] { return app.find(tab)->property("isHovered").toBool(); };
        // Up to 200 attempts with 50 ms between them, so about 10 seconds before the test gives
        // up. Once the tab is hovered the loop ends without another move.
        for (int attempt = 0; attempt < 200 && !isHovered(); ++attempt) {
            hover(tab);
            QTest::qWait(50);
        }
        return isHovered();
    };
    QVERIFY(hoverUntilHovered("tab_books"));
    // Compared with a float because alphaF() returns one; QCOMPARE needs the same type on both
    // sides.
    QCOMPARE(fill("tab_books").alphaF(), 0.6f);
    // Moving here also takes the pointer off the Library tab, which the last line relies on when
    // it expects that tab to be clear again.
    QVERIFY(hoverUntilHovered("tab_chat")); // active: the full surface colour, hovered or not
    QCOMPARE(fill("tab_chat").alpha(), 255);
    QCOMPARE(fill("tab_books").alpha(), 0);
}

void TestAppViews::signOutRemovesShell()
{
    App app(QStringLiteral("t1"));
    app.signedIn();
    QTRY_VERIFY(app.shows("tab_tasks"));
    // QPointers turn null when their object is destroyed, which is how the end of the shell and
    // its models can be seen below.
    QPointer<ShellController> first = app.shell();
    QPointer<TasksModel> tasks = first->tasks();
    // Makes sure there is something to stop: a tasks model that outlived the shell would go on
    // asking the service after sign-out.
    QVERIFY(tasks->isPolling());
    // Leaves the starting section, so that the check at the end can tell a kept value from a reset
    // one.
    app.navigation.setSection(AppSection::Library);

    app.service.on("POST", "/api/auth/sign-out", Reply::json(QByteArray("{}")));
    app.session.startSignOut();
    QTRY_VERIFY(app.shows("signInView"));
    // Waited for, because the shell may be destroyed a little after the sign-in screen appears.
    // The tasks model has to be gone at that same moment.
    QTRY_VERIFY(!first); // the shell and its models are gone
    QVERIFY(!tasks);
    // The navigation keeps its values.
    QCOMPARE(app.navigation.section(), AppSection::Library);
    QCOMPARE(app.navigation.tasksAvailable(), std::optional(true));
}

void TestAppViews::screenshots()
{
    {
        // The blocks give each picture an application of its own, torn down before the next is
        // built, so no state or window carries over.
        App app(QStringLiteral("t1"));
        app.service.on("GET", mePath, Reply::error(500, "The service could not be reached."));
        app.show();
        QTRY_VERIFY(app.shows("signInView"));
        app.shoot("signin");
    }
    {
        App app(QStringLiteral("t1"));
        app.service.on("GET", mePath, me());
        app.service.on("GET", signupPath, signup("phone"));
        app.show();
        QTRY_VERIFY(app.shows("finishSignupView"));
        app.shoot("finishsignup");
    }
    {
        App app(QStringLiteral("t1"));
        app.signedIn();
        QTRY_VERIFY(app.shows("tab_tasks"));
        app.updater.handleUpdateReady("2.4.1", {});
        // The updater and the navigation are set directly, not through clicks, so no tab is left
        // hovered in the picture.
        app.navigation.setSection(AppSection::Library);
        app.shoot("shell");
        app.navigation.setSection(AppSection::Settings);
        app.shoot("shell-settings");
    }
}

// Unlike the updater test, this one shows windows and sends them mouse and key events, so it needs
// a GUI application and not just an event loop.
QTEST_MAIN(TestAppViews)
#include "tst_appviews.moc"
