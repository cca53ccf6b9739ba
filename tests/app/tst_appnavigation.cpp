/*
 * Checks the section list, the navigation state, the commands that move between sections, and the
 * account title and image. Most tests use plain values or a lone AppNavigation; commands() also
 * restores a real SessionStore against a fake service, because what is enabled depends on being
 * signed in. A recurring theme is that an absent value, an empty text and false are different
 * states, both in C++ and through the Qt properties that views use.
 */
#include "accountlabel.h"
#include "appcommands.h"
#include "appnavigation.h"
#include "appsection.h"
#include "cotesting.h"
#include "fakeservice.h"
#include "memorytokenstore.h"
#include "sessionstore.h"
#include "tokenstore.h"

#include <QSignalSpy>
#include <QTest>

using namespace talvo;
using namespace talvo::test;
namespace S = talvo::AppSection;

// Lets the optional user travel through a test data column, which stores its values as metatypes.
Q_DECLARE_METATYPE(std::optional<AuthUser>)

class TestAppNavigation : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs these slots in this order; one ending in _data is not a test but fills the rows
    // for the slot it is named after.
    void sections();
    void sidebarTabs_data();
    void sidebarTabs();
    void startsAtChat();
    void notifiesOnlyOnChange();
    void taskIdFromViews();
    void commands_data();
    void commands();
    void accountTitle_data();
    void accountTitle();
    void accountImage_data();
    void accountImage();
};

void TestAppNavigation::sections()
{
    // The outer brackets keep the commas of the list from splitting the macro's arguments.
    QCOMPARE(S::all(), (QList<S::Section>{S::Chat, S::Tasks, S::Library, S::Plugins, S::Settings}));
    QStringList titles, icons;
    for (auto s : S::all()) {
        titles << S::title(s);
        icons << S::icon(s);
    }
    QCOMPARE(titles, (QStringList{"Chat", "Tasks", "Library", "Plugins", "Settings"}));
    QCOMPARE(icons, (QStringList{"chat", "tasks", "books", "blocks-add", "settings"}));

    AppSections forViews;
    const QVariantList all = forViews.allEntries();
    QCOMPARE(all.size(), 5);
    // Shortcuts count from one: entry 0 has Ctrl+1 and entry 4 has Ctrl+5.
    QCOMPARE(all.at(0).toMap().value("shortcut").toString(), QStringLiteral("Ctrl+1"));
    QCOMPARE(all.at(4).toMap().value("shortcut").toString(), QStringLiteral("Ctrl+5"));
    QCOMPARE(all.at(4).toMap().value("title").toString(), QStringLiteral("Settings"));
}

// Settings is in neither row: it is a section but never a sidebar tab. Hiding tasks must leave the
// order of the others unchanged.
void TestAppNavigation::sidebarTabs_data()
{
    QTest::addColumn<bool>("showsTasks");
    QTest::addColumn<QList<S::Section>>("tabs");
    QTest::newRow("tasks shown") << true << QList<S::Section>{S::Chat, S::Tasks, S::Library, S::Plugins};
    QTest::newRow("tasks hidden") << false << QList<S::Section>{S::Chat, S::Library, S::Plugins};
}

void TestAppNavigation::sidebarTabs()
{
    QFETCH(bool, showsTasks);
    QFETCH(QList<S::Section>, tabs);
    QCOMPARE(S::sidebarTabs(showsTasks), tabs);
    QCOMPARE(AppSections().sidebarTabs(showsTasks).size(), tabs.size());
}

void TestAppNavigation::startsAtChat()
{
    AppNavigation nav;
    QCOMPARE(nav.section(), S::Chat);
    // Absent means not known yet, which is a third state beside true and false.
    QCOMPARE(nav.tasksAvailable(), std::nullopt);
    QCOMPARE(nav.taskId(), std::nullopt);
    // Views see an absent value as an invalid QVariant, not as false or an empty text.
    QVERIFY(!nav.property("tasksAvailable").isValid());
    QVERIFY(!nav.property("taskId").isValid());
}

void TestAppNavigation::notifiesOnlyOnChange()
{
    AppNavigation nav;
    // The spies count from here to the end of the test, so each number below is a running total.
    QSignalSpy section(&nav, &AppNavigation::sectionChanged);
    QSignalSpy available(&nav, &AppNavigation::tasksAvailableChanged);
    QSignalSpy task(&nav, &AppNavigation::taskIdChanged);

    // Chat is already the section at the start, so setting it must stay silent.
    nav.setSection(S::Chat);
    QCOMPARE(section.count(), 0);
    nav.setSection(S::Library);
    QCOMPARE(section.count(), 1);
    QCOMPARE(available.count(), 0);
    QCOMPARE(task.count(), 0);

    nav.setTasksAvailable(false); // absent -> false is a change
    QCOMPARE(available.count(), 1);
    nav.setTasksAvailable(false);
    QCOMPARE(available.count(), 1);
    nav.setTasksAvailable(true);
    QCOMPARE(available.count(), 2);

    nav.setTaskId(QString("")); // absent -> empty text is a change
    QCOMPARE(task.count(), 1);
    nav.setTaskId(QString("t1"));
    nav.setTaskId(QString("t1"));
    // Two calls with "t1" add one signal: the total goes from 1 to 2, not 3.
    QCOMPARE(task.count(), 2);
    nav.setTaskId(std::nullopt);
    QCOMPARE(task.count(), 3);
    // Still 1 from the move to Library: changes of task id or availability must not announce a
    // section change.
    QCOMPARE(section.count(), 1);

    nav.setSectionValue(99); // not a section
    QCOMPARE(nav.section(), S::Library);
}

// Goes through setProperty() and property(), the way views reach the object, to pin down which
// values clear the id and which set it.
void TestAppNavigation::taskIdFromViews()
{
    AppNavigation nav;
    QVERIFY(nav.setProperty("taskId", QStringLiteral("t9")));
    QCOMPARE(nav.taskId(), std::optional<QString>("t9"));
    // An invalid QVariant, which is what QML's undefined becomes, clears the id.
    QVERIFY(nav.setProperty("taskId", QVariant()));
    QCOMPARE(nav.taskId(), std::nullopt);
    // The empty text is an id, not the absence of one, both ways.
    QVERIFY(nav.setProperty("taskId", QString("")));
    QCOMPARE(nav.taskId(), std::optional<QString>(""));
    QVERIFY(nav.property("taskId").isValid());
    QCOMPARE(nav.property("taskId").toString(), QString(""));
    // A null QString is still a text inside a valid QVariant, so it sets the empty id instead of
    // clearing it.
    QVERIFY(nav.setProperty("taskId", QString()));
    QCOMPARE(nav.taskId(), std::optional<QString>(""));
    // QML's null arrives as a nullptr value and clears the id like undefined does.
    QVERIFY(nav.setProperty("taskId", QVariant::fromValue(nullptr)));
    QCOMPARE(nav.taskId(), std::nullopt);
}

void TestAppNavigation::commands_data()
{
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<std::optional<bool>>("tasksAvailable");
    QTest::addColumn<QList<bool>>("enabled"); // chat, tasks, library, plugins, settings

    const QList<bool> none{false, false, false, false, false};
    // Tasks are available here, so the row shows that being signed out alone disables every
    // command.
    QTest::newRow("signed out") << false << std::optional<bool>(true) << none;
    // Unknown availability must act like false: only a definite true enables tasks.
    QTest::newRow("signed in, tasks unknown")
        << true << std::optional<bool>() << QList<bool>{true, false, true, true, true};
    QTest::newRow("signed in, no tasks") << true << std::optional<bool>(false)
                                         << QList<bool>{true, false, true, true, true};
    QTest::newRow("signed in, tasks") << true << std::optional<bool>(true) << QList<bool>{true, true, true, true, true};
}

void TestAppNavigation::commands()
{
    QFETCH(bool, signedIn);
    QFETCH(std::optional<bool>, tasksAvailable);
    QFETCH(QList<bool>, enabled);

    FakeService service;
    // The stored token decides the outcome of the restore: with one the session signs in, without
    // one it ends signed out.
    auto tokens = std::make_shared<MemoryTokenStore>(signedIn ? std::optional<QString>("t1") : std::nullopt);
    SessionStore session(AppConfig{service.origin(), std::nullopt, {}, {}}, tokens);
    service.on("GET", "/api/v1/auth/me", Reply::json(QByteArray(R"({"id":"u1","name":"Ana"})")));
    service.on("GET", "/api/v1/auth/signup",
               Reply::json(QByteArray(R"({"step":"complete","legacyAppleRestore":false})")));
    run(session.restore());
    // Checked before any command, so a failed restore shows up here and not as a puzzling command
    // result.
    QCOMPARE(session.phase(), signedIn ? SessionStore::Phase::SignedIn : SessionStore::Phase::SignedOut);

    AppNavigation nav;
    nav.setTasksAvailable(tasksAvailable);
    AppCommands commands(&session, &nav);
    QCOMPARE(commands.signedIn(), signedIn);
    for (auto s : S::all()) {
        // The section's number is the index into the row, so the row must list its values in the
        // order of the sections.
        QCOMPARE(commands.canGoTo(s), enabled.at(s));
        // Starts from a section other than `s`: Chat when `s` is Plugins, Plugins otherwise. A
        // refused command then leaves `before`, which cannot be mistaken for a move.
        nav.setSection(S::Plugins == s ? S::Chat : S::Plugins);
        const S::Section before = nav.section();
        commands.goTo(s);
        QCOMPARE(nav.section(), enabled.at(s) ? s : before);
    }

    // The settings command and Go's "Settings" lead to the same place; again
    // while there changes nothing.
    nav.setSection(S::Chat);
    nav.setTaskId(QString("t1"));
    // Made after the return to Chat, so that move is not counted. Signed in, the first command
    // gives one signal and the second none; signed out, both are refused.
    QSignalSpy spy(&nav, &AppNavigation::sectionChanged);
    commands.openSettings();
    commands.goTo(S::Settings);
    QCOMPARE(spy.count(), signedIn ? 1 : 0);
    QCOMPARE(nav.taskId(), std::optional<QString>("t1")); // commands leave the open task alone

    if (signedIn) {
        // The reply must be in place before signOut() sends its request.
        service.on("POST", "/api/auth/sign-out", Reply::json(QByteArray("{}")));
        QSignalSpy phase(&session, &SessionStore::phaseChanged);
        commands.signOut();
        // Signing out finishes later, so this keeps the event loop running until the phase changes
        // or the wait times out.
        QTRY_COMPARE(session.phase(), SessionStore::Phase::SignedOut);
        QVERIFY(!commands.signedIn());
        QVERIFY(!commands.canGoTo(S::Chat));
    }
}

namespace {
// Passing {} leaves a field absent while "" sets it to an empty text; the title rows rely on that
// difference.
AuthUser userWith(std::optional<QString> name, std::optional<QString> username, std::optional<QString> image = {})
{
    AuthUser u;
    u.id = "u1";
    u.name = std::move(name);
    u.username = std::move(username);
    u.image = std::move(image);
    return u;
}
} // namespace

// An empty name gives way to the username, but a username that is present is used even when empty.
// So "both empty" expects "", while "Settings" appears for no user or when both are absent.
void TestAppNavigation::accountTitle_data()
{
    QTest::addColumn<std::optional<AuthUser>>("user");
    QTest::addColumn<QString>("title");
    QTest::newRow("no user") << std::optional<AuthUser>() << "Settings";
    QTest::newRow("name") << std::optional(userWith("Ana", "ana")) << "Ana";
    QTest::newRow("empty name, username") << std::optional(userWith("", "ana")) << "ana";
    QTest::newRow("neither") << std::optional(userWith({}, {})) << "Settings";
    QTest::newRow("both empty") << std::optional(userWith("", "")) << "";
    QTest::newRow("no name, empty username") << std::optional(userWith({}, "")) << "";
}

void TestAppNavigation::accountTitle()
{
    QFETCH(std::optional<AuthUser>, user);
    QFETCH(QString, title);
    QCOMPARE(AccountLabel::title(user), title);
}

// Texts that do not make a usable address must give an empty QUrl, the same as no image.
void TestAppNavigation::accountImage_data()
{
    QTest::addColumn<QString>("image"); // "<none>": absent
    QTest::addColumn<QUrl>("url");
    QTest::newRow("absent") << "<none>" << QUrl();
    QTest::newRow("empty") << "" << QUrl();
    QTest::newRow("not a URL") << "not a url" << QUrl();
    QTest::newRow("spaces in host") << "https://exa mple.com/a.png" << QUrl();
    QTest::newRow("https") << "https://cdn.example.com/a.png" << QUrl("https://cdn.example.com/a.png");
}

void TestAppNavigation::accountImage()
{
    QFETCH(QString, image);
    QFETCH(QUrl, url);
    const auto user = userWith("Ana", {}, image == "<none>" ? std::nullopt : std::optional(image));
    QCOMPARE(AccountLabel::imageUrl(user), url);
}

// Runs with a QCoreApplication: the session's requests get their event loop, and no display is
// needed.
QTEST_GUILESS_MAIN(TestAppNavigation)
#include "tst_appnavigation.moc"
