/*
 * Drives the application's window, loaded from Main.qml, against a fake service and checks what a
 * user sees and does: shortcuts, menus, quitting, resizing and the first frame painted. Window
 * sets the service's replies and then either makes and shows the QML window itself, or only lends
 * its engine, session and properties to a FirstWindow, as the two first-frame tests do. Each test
 * row builds its own Window, so the service and the session start afresh. Replies have to be in
 * place before the window is shown or the restore starts, because requests go out from then on.
 * Most effects arrive through the event loop, so the tests wait with the QTRY_ macros before they
 * read state.
 */
#include "appfixture.h"
#include "firstwindow.h"
#include "fonts.h"
#include "theme.h"
#include "viewtesting.h"
#include "waiting.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>
#include <memory>
#include <optional>

// The QML modules are linked in as static plugins. Nothing else here refers to their classes, so
// without these imports they would not be registered and the imports in Main.qml could fail.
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

// The text of both the chat's message and the task's message. It has no Markdown marks, so the
// rendered text equals the source and textKeysStillReachText can compare the selection and the
// clipboard with it directly.
const QString messageText = QStringLiteral("Here is a long enough answer to click into and select a few of its words.");

// The one task the service knows, used both in the list and on its own page. By default it is
// finished and not from the chat; transcriptStaysWhereItFirstShows changes both to get the tasks'
// strip.
QJsonObject task(const QString &status = QStringLiteral("completed"))
{
    return QJsonObject{{"taskId", "t1"},
                       {"title", "Book a table"},
                       {"status", status},
                       {"createdAt", "2026-01-01T10:00:00Z"},
                       {"lastActivityAt", "2026-01-01T10:00:00Z"},
                       {"fromWebChat", false}};
}

// The application's window (Main.qml) offscreen, on the fake service.
struct Window : AppObjects {
    // Empty until show() has run, and it stays empty in the tests that let a FirstWindow make the
    // window. The helpers below that click, type or call findObject() therefore need show() first.
    std::unique_ptr<QQuickWindow> window;

    // The chat: one message.
    static Reply snapshot()
    {
        // The first-frame tests look for this message as row_m:m1, so its id must stay in step
        // with that name.
        const QJsonObject chat{
            {"sessionId", "s1"},
            {"messages",
             QJsonArray{QJsonObject{
                 {"id", "m1"}, {"role", "assistant"}, {"content", messageText}, {"attachments", QJsonArray{}}}}},
            {"cursor", "c1"}};
        return Reply::json(QJsonValue(chat));
    }

    // Without a token the session comes up signed out; the default stands for a stored session.
    // The "t1" here is a token and has nothing to do with the task id of the same spelling. A test
    // may set a path again afterwards to replace the reply given here.
    explicit Window(std::optional<QString> token = QStringLiteral("t1")) : AppObjects(std::move(token))
    {
        service.set("GET", "/api/v1/chat", snapshot());
        service.set("GET", "/api/v1/chat/stream", Reply::stream({}, true));
        service.set("GET", "/api/v1/tasks",
                    Reply::json(QJsonObject{{"tasks", QJsonArray{task()}}, {"asks", QJsonArray{}}}));
        const QJsonObject page{{"task", task()},
                               {"messages", QJsonArray{QJsonObject{{"id", 1},
                                                                   {"role", "assistant"},
                                                                   {"content", messageText},
                                                                   {"createdAt", "2026-01-01T10:00:00Z"},
                                                                   {"fromChat", false}}}},
                               {"asks", QJsonArray{}}};
        service.set("GET", "/api/v1/tasks/t1", Reply::json(page));
        service.set("GET", "/api/v1/auth/me",
                    Reply::json(QByteArray(R"({"id":"u1","email":"ana@example.com","name":"Ana"})")));
        // The step "complete" lets a signed-in session go on to the shell. With "phone", as one
        // row of firstScreen sets it, the session stops at finishSignupView.
        service.set("GET", "/api/v1/auth/signup",
                    Reply::json(QByteArray(R"({"step":"complete","legacyAppleRestore":false})")));
    }
    ~Window()
    {
        // The window goes first, while the engine, the session and the service its bindings use
        // are still alive in the base class. Events posted during the teardown are then delivered
        // before those objects go too.
        window.reset();
        QCoreApplication::processEvents();
    }

    void show(QSize size = {1200, 800})
    {
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Talvo/App/Main.qml")));
        if (component.isError())
            qWarning() << component.errors();
        // Initial properties are set before the component completes, so bindings and required
        // properties see them from the start. The cast gives null if creation fails or the root is
        // not a window, which the next check catches.
        window.reset(qobject_cast<QQuickWindow *>(component.createWithInitialProperties(properties())));
        QVERIFY(window);
        window->resize(size);
        window->show();
        // Activation is asynchronous, and items get active focus only in an active window. Without
        // the wait below, keys and the focus checks could come too early.
        window->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
    }
    void signedIn()
    {
        show();
        // The phase can change before QML has built the matching screen, so the shell is waited
        // for as well.
        QTRY_COMPARE(session.phase(), Phase::SignedIn);
        QTRY_VERIFY(find("appShell"));
    }

    QQuickItem *root() const { return window ? window->contentItem() : nullptr; }
    QQuickItem *find(const QString &name) const { return findItem(root(), name); }
    // Searches one subtree only. It is needed for names that occur more than once, such as
    // markdownText on the chat and the task page, or menuItemLabel in each menu item.
    QQuickItem *find(QQuickItem *in, const QString &name) const { return findItem(in, name); }
    // An item of a popup (a menu) by objectName: popups live in the overlay.
    QObject *findObject(const QString &name) const { return window->findChild<QObject *>(name); }
    // Gives the point in scene coordinates, which are the window's own and so what QTest's mouse
    // functions take.
    static QPoint centre(QQuickItem *item)
    {
        return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    }
    void click(QQuickItem *item)
    {
        QVERIFY(item);
        // The point is worked out once, so an item still moving in an animation or a layout pass
        // could be gone from it when the click lands.
        QVERIFY(waitUntilStill(item));
        QTest::mouseClick(window.get(), Qt::LeftButton, {}, centre(item));
    }
    void click(const QString &name)
    {
        QQuickItem *item = find(name);
        QVERIFY2(item, qPrintable(name));
        click(item);
    }
    // Clicks into the text of the first message that `page` shows, so that the
    // read-only text takes the keyboard focus.
    void clickIntoMessageText(const QString &page)
    {
        // Looked up again on each try, because the page and its message may not exist yet. A
        // height above zero means that the text has been laid out and can be hit.
        QQuickItem *text = nullptr;
        QTRY_VERIFY([&] {
            text = find(find(page), QStringLiteral("markdownText"));
            return text && text->isVisible() && text->height() > 0;
        }());
        QVERIFY(waitUntilStill(text));
        // Near the left edge a line has text even if it is short, while the centre of a wide item
        // could be blank.
        const QPoint at = text->mapToScene(QPointF(12, text->height() / 2)).toPoint();
        QTest::mouseClick(window.get(), Qt::LeftButton, {}, at);
        // The shortcut tests depend on this: the keys must meet a text that holds the focus, not
        // an idle window.
        QTRY_VERIFY(text->hasActiveFocus());
    }
    void type(const char *text)
    {
        // The keys go to the window, which passes them to the item with active focus, so a field
        // must be focused before the call.
        for (const char *c = text; *c; ++c)
            QTest::keyClick(window.get(), *c);
    }
    void shoot(const QString &name)
    {
        // Gives fades and other animations time to end. The picture is only saved for looking at;
        // the test fails if it cannot be grabbed or written, not if it looks different.
        QTest::qWait(300);
        const QImage image = window->grabWindow();
        QVERIFY(!image.isNull());
        QVERIFY(image.save(outputDir() + "/window-" + name + ".png"));
    }
};

} // namespace

// QTest calls each slot ending in _data first and then runs the slot of the same name once for
// each row. Rows and test meet only through the column names, so these must match the QFETCH
// variables.
class TestAppWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { talvo::loadFonts(); }
    void shortcutsAfterClickInMessageText_data();
    void shortcutsAfterClickInMessageText();
    void quitEndsTheApplication_data();
    void quitEndsTheApplication();
    void textKeysStillReachText();
    void menus_data();
    void menus();
    void minimumSize();
    void sidebarResizes();
    void lockupLinesUpWithPageTitles();
    void firstScreen_data();
    void firstScreen();
    void transcriptStaysWhereItFirstShows_data();
    void transcriptStaysWhereItFirstShows();
};

void TestAppWindow::shortcutsAfterClickInMessageText_data()
{
    QTest::addColumn<QString>("page"); // where the message text is: "chat" or "task"
    QTest::addColumn<QKeySequence>("keys");
    QTest::addColumn<int>("section"); // the section after the keys
    QTest::addColumn<bool>("taskOpen"); // a task is open after the keys
    // No row expects a task to be open afterwards. For the two rows that start from a task's
    // message this means that the keys must also clear the task id, not just set the section.
    QTest::newRow("Ctrl+1 from a task's message") << "task" << QKeySequence("Ctrl+1") << int(AppSection::Chat) << false;
    QTest::newRow("Ctrl+2") << "chat" << QKeySequence("Ctrl+2") << int(AppSection::Tasks) << false;
    QTest::newRow("Ctrl+3") << "chat" << QKeySequence("Ctrl+3") << int(AppSection::Library) << false;
    QTest::newRow("Ctrl+4") << "chat" << QKeySequence("Ctrl+4") << int(AppSection::Plugins) << false;
    QTest::newRow("Ctrl+5") << "chat" << QKeySequence("Ctrl+5") << int(AppSection::Settings) << false;
    QTest::newRow("Ctrl+comma") << "chat" << QKeySequence("Ctrl+,") << int(AppSection::Settings) << false;
    // Goes back from the task to the list: the section stays Tasks and only the task id is
    // cleared.
    QTest::newRow("Ctrl+[ from a task's message")
        << "task" << QKeySequence("Ctrl+[") << int(AppSection::Tasks) << false;
    // Here an editable field has the focus, which takes keys more eagerly than a message's
    // read-only text.
    QTest::newRow("Ctrl+3 from the composer")
        << "composer" << QKeySequence("Ctrl+3") << int(AppSection::Library) << false;
}

void TestAppWindow::shortcutsAfterClickInMessageText()
{
    QFETCH(QString, page);
    QFETCH(QKeySequence, keys);
    QFETCH(int, section);
    QFETCH(bool, taskOpen);
    Window w;
    w.signedIn();
    // This is empty until the task list has answered. Going on earlier would press Ctrl+2 while it
    // is still unknown whether there is a Tasks section to go to.
    QTRY_COMPARE(w.navigation.tasksAvailable(), std::optional(true));
    if (page == QLatin1String("task")) {
        // The id is set before the section, so the tasks page opens with the task already chosen.
        w.navigation.setTaskId(QStringLiteral("t1"));
        w.navigation.setSection(AppSection::Tasks);
        w.clickIntoMessageText(QStringLiteral("tasksPage"));
    } else if (page == QLatin1String("composer")) {
        QTRY_VERIFY(w.find("composerField"));
        w.click("composerField");
        QTRY_VERIFY(w.find("composerField")->hasActiveFocus());
    } else {
        w.clickIntoMessageText(QStringLiteral("chatPage"));
    }
    QTest::keySequence(w.window.get(), keys);
    // For Ctrl+[ the section is Tasks before and after, so this passes at once. It is the task id
    // below that shows that the keys worked.
    QTRY_COMPARE(int(w.navigation.section()), section);
    QCOMPARE(w.navigation.taskId().has_value(), taskOpen);
}

void TestAppWindow::quitEndsTheApplication_data()
{
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<QString>("how"); // "keys", "menu" or "dialog" (Ctrl+Q in the update dialog)
    QTest::newRow("Ctrl+Q, signed out") << false << "keys";
    QTest::newRow("Ctrl+Q from a message's text") << true << "keys";
    QTest::newRow("the menu's Quit Talvo, signed out") << false << "menu";
    QTest::newRow("the menu's Quit Talvo, signed in") << true << "menu";
    QTest::newRow("Ctrl+Q in the update dialog") << true << "dialog";
}

void TestAppWindow::quitEndsTheApplication()
{
    QFETCH(bool, signedIn);
    QFETCH(QString, how);
    // An update engine with a dialog.
    FakeUpdateEngine::Record updates;
    updates.promptVersion = QStringLiteral("1.0.0 (3)");
    // The record and the updater are declared before the window and so outlive it. The engine is
    // given a pointer to the record, and the window gets the updater's address.
    AppUpdater updater(std::make_unique<FakeUpdateEngine>(&updates));
    Window w(signedIn ? std::optional<QString>(QStringLiteral("t1")) : std::nullopt);
    w.shownUpdater = &updater;
    if (signedIn) {
        w.signedIn();
        w.clickIntoMessageText(QStringLiteral("chatPage"));
    } else {
        w.show();
        QTRY_COMPARE(w.session.phase(), Phase::SignedOut);
    }
    // The update dialog is a window of its own, so for that row the keys are sent to it instead of
    // the main window.
    QWindow *keysTo = w.window.get();
    if (how == QLatin1String("dialog")) {
        updates.prompt->showAvailable(QStringLiteral("2.0.0 (5)"), QStringLiteral("Faster."), true);
        QQuickWindow *dialog = nullptr;
        const auto dialogShows = [&] {
            // Repeated until the dialog has been made and is visible, since it appears some time
            // after showAvailable().
            dialog = w.window->findChild<QQuickWindow *>(QStringLiteral("updateDialog"));
            return dialog && dialog->isVisible();
        };
        QTRY_VERIFY(dialogShows());
        dialog->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(dialog));
        keysTo = dialog;
    }
    QQuickItem *quitItem = nullptr;
    if (how == QLatin1String("menu")) {
        w.click(QStringLiteral("menuBarItem_talvoMenu"));
        const auto quitShows = [&] {
            quitItem = qobject_cast<QQuickItem *>(w.findObject(QStringLiteral("quitCommand")));
            return quitItem && quitItem->isVisible();
        };
        QTRY_VERIFY(quitShows());
        // The click comes later, from the timer below, and takes the item's centre at that moment;
        // the menu must have stopped moving by then.
        QVERIFY(waitUntilStill(quitItem));
    }

    // The click or the keys come while the application's own event loop
    // runs, as in main(); it ends, and aboutToQuit's handlers (the ready
    // update, the keyring) run.
    QTimer::singleShot(0, this, [&] {
        // Runs inside exec() below, so the locals it captures by reference are still alive.
        // quitItem is set only in the menu rows; the other rows send the keys to keysTo.
        if (quitItem)
            QTest::mouseClick(w.window.get(), Qt::LeftButton, {}, Window::centre(quitItem));
        else
            QTest::keySequence(keysTo, QKeySequence(QStringLiteral("Ctrl+Q")));
    });
    // This is in time although the timer has been started already: a zero timer fires only once
    // the event loop runs, in exec().
    QSignalSpy aboutToQuit(QCoreApplication::instance(), &QCoreApplication::aboutToQuit);
    QTimer stuck; // ends the loop should the quit never come
    stuck.setSingleShot(true);
    connect(&stuck, &QTimer::timeout, this, [] { QCoreApplication::exit(1); });
    stuck.start(10000);
    // An ordinary quit returns 0, while the stuck timer ends the loop after 10 seconds with 1. The
    // code has to be checked because aboutToQuit is emitted in both cases; its count shows that
    // the handlers ran just once.
    QCOMPARE(QCoreApplication::exec(), 0);
    QCOMPARE(aboutToQuit.count(), 1);
}

void TestAppWindow::textKeysStillReachText()
{
    // The keys a text handles itself stay with it: select all and copy in a
    // message, typing and editing in the composer.
    Window w;
    w.signedIn();
    w.clickIntoMessageText(QStringLiteral("chatPage"));
    // The same item that was just clicked, found within the chat page again.
    QQuickItem *text = w.find(w.find("chatPage"), QStringLiteral("markdownText"));
    QTest::keySequence(w.window.get(), QKeySequence::SelectAll);
    QTRY_COMPARE(text->property("selectedText").toString(), messageText);
    QTest::keySequence(w.window.get(), QKeySequence::Copy);
    QTRY_COMPARE(QGuiApplication::clipboard()->text(), messageText);

    w.click("composerField");
    QQuickItem *field = w.find("composerField");
    QTRY_VERIFY(field->hasActiveFocus());
    w.type("hello");
    QCOMPARE(field->property("text").toString(), QStringLiteral("hello"));
    // With everything selected the next character replaces the text, so "hello" becomes "x" and
    // not "hellox". Had the field not handled the keys itself, the second comparison would show
    // it.
    QTest::keySequence(w.window.get(), QKeySequence::SelectAll);
    w.type("x");
    QCOMPARE(field->property("text").toString(), QStringLiteral("x"));
    // Empties the field, so "ok" stands alone afterwards.
    QTest::keyClick(w.window.get(), Qt::Key_Backspace);
    w.type("ok");
    QCOMPARE(field->property("text").toString(), QStringLiteral("ok"));
    QTest::keySequence(w.window.get(), QKeySequence::Undo);
    // Checks only that something was undone. How many typed characters one undo step takes back is
    // up to the text control, so no exact result is expected.
    QVERIFY(field->property("text").toString() != QStringLiteral("ok"));
    // None of the keys above may have been taken for navigation.
    QCOMPARE(w.navigation.section(), AppSection::Chat);
}

void TestAppWindow::menus_data()
{
    QTest::addColumn<bool>("signedIn");
    QTest::newRow("signed out") << false;
    QTest::newRow("signed in, tasks unavailable") << true;
}

void TestAppWindow::menus()
{
    QFETCH(bool, signedIn);
    Window w(signedIn ? std::optional<QString>(QStringLiteral("t1")) : std::nullopt);
    // Replaces the list set by the constructor, and must come before the window is shown. The 404
    // is what makes tasksAvailable() false rather than leaving it empty.
    w.service.set("GET", "/api/v1/tasks", Reply::error(404, "Not found"));
    if (signedIn) {
        w.signedIn();
        QTRY_COMPARE(w.navigation.tasksAvailable(), std::optional(false));
    } else {
        w.show();
        QTRY_COMPARE(w.session.phase(), Phase::SignedOut);
    }
    // A menu's items are made when it first opens (the window's shortcuts
    // work without them).
    for (const char *name : {"settingsCommand", "signOutCommand", "quitCommand", "goCommand_chat"})
        QVERIFY2(!w.findObject(QString::fromLatin1(name)), name);
    // A disabled label has the same ink at 40 % opacity. QColor compares its channels exactly, so
    // the alpha here has to match the one in the design.
    const QColor ink = resolveColor(ColorToken::Ink, Appearance::Light);
    const QColor disabledInk = QColor::fromRgbF(ink.redF(), ink.greenF(), ink.blueF(), 0.4f);

    // What one menu entry should look like. An entry with present set to false must still exist in
    // the menu but be hidden or without height; its other fields are then not compared.
    struct Item {
        const char *name;
        const char *shortcut; // shown at the item's end; "" for none
        bool enabled;
        bool present = true;
    };
    // Opens one menu by a click, compares the listed items and the card, saves a picture and
    // closes it again. Items that are not listed go unnoticed here, which is why the counts are
    // checked at the end.
    const auto check = [&](const QString &menuName, const QList<Item> &items) {
        w.click(QStringLiteral("menuBarItem_") + menuName);
        QObject *menu = w.findObject(menuName);
        QVERIFY(menu);
        // "opened" turns true only after the opening transition, so the geometry read below is
        // final.
        QTRY_VERIFY(menu->property("opened").toBool());
        auto *content = menu->property("contentItem").value<QQuickItem *>();
        for (const Item &expected : items) {
            QQuickItem *item = w.find(content, QString::fromLatin1(expected.name));
            QVERIFY2(item, expected.name);
            QCOMPARE(item->isVisible() && item->height() > 0, expected.present);
            if (!expected.present)
                continue;
            QCOMPARE(item->isEnabled(), expected.enabled);
            QQuickItem *label = w.find(item, QStringLiteral("menuItemLabel"));
            QQuickItem *shortcut = w.find(item, QStringLiteral("menuItemShortcut"));
            QVERIFY2(label && shortcut, expected.name);
            QCOMPARE(shortcut->property("text").toString(), QString::fromLatin1(expected.shortcut));
            // Disabled items look disabled.
            QCOMPARE(label->property("color").value<QColor>(), expected.enabled ? ink : disabledInk);
        }
        // The design system's card: rounded, a hairline border, a soft shadow.
        auto *background = menu->property("background").value<QQuickItem *>();
        QQuickItem *card = w.find(background, QStringLiteral("menuCard"));
        QVERIFY(card);
        QCOMPARE(card->property("radius").toReal(), 12.0);
        QObject *border = card->property("border").value<QObject *>();
        QCOMPARE(border->property("color").value<QColor>(), resolveColor(ColorToken::Hairline, Appearance::Light));
        QVERIFY(w.find(background, QStringLiteral("menuShadow")));
        // A menu checked twice in one row writes to the same file name, so the later picture
        // replaces the earlier one.
        w.shoot(QStringLiteral("menu-%1-%2").arg(menuName, signedIn ? "in" : "out"));
        QTest::keyClick(w.window.get(), Qt::Key_Escape);
        // "visible" stays true during the closing transition. Waiting for its end keeps the next
        // click on the menu bar from meeting a menu that is still closing.
        QTRY_VERIFY(!menu->property("visible").toBool());
    };
    // Signed out, Settings is shown but disabled, Sign out is hidden, and Quit still works. In the
    // Go menu Tasks is disabled in both rows, because the service answered 404.
    check(QStringLiteral("talvoMenu"), {{"settingsCommand", "Ctrl+,", signedIn},
                                        {"signOutCommand", "", true, signedIn},
                                        {"quitCommand", "Ctrl+Q", true}});
    check(QStringLiteral("goMenu"), {{"goCommand_chat", "Ctrl+1", signedIn},
                                     {"goCommand_tasks", "Ctrl+2", false},
                                     {"goCommand_books", "Ctrl+3", signedIn},
                                     {"goCommand_blocks-add", "Ctrl+4", signedIn},
                                     {"goCommand_settings", "Ctrl+5", signedIn}});
    // Opened again, each menu has its items once.
    check(QStringLiteral("talvoMenu"), {{"quitCommand", "Ctrl+Q", true}});
    check(QStringLiteral("goMenu"), {{"goCommand_chat", "Ctrl+1", signedIn}});
    // The count is the same signed in or out, since Sign out is hidden and not removed. Items made
    // a second time on reopening would raise it.
    QCOMPARE(w.findObject(QStringLiteral("talvoMenu"))->property("count").toInt(), 4);
    QCOMPARE(w.findObject(QStringLiteral("goMenu"))->property("count").toInt(), 5);
}

void TestAppWindow::minimumSize()
{
    // The menu bar comes on top of the content's minimum, not out of it.
    Window w;
    w.signedIn();
    QQuickItem *menuBar = w.find("menuBar");
    QVERIFY(menuBar && menuBar->height() > 0);
    QCOMPARE(w.window->minimumWidth(), 760);
    // The content needs 760 by 520, and the menu bar's height is added to that.
    QCOMPARE(w.window->minimumHeight(), 520 + int(menuBar->height()));
    w.window->resize(w.window->minimumSize());
    QQuickItem *root = w.find("rootView");
    // At the smallest window the content still gets its full minimum. The resize takes effect
    // through the event loop, hence the wait.
    QTRY_COMPARE(root->size(), QSizeF(760, 520));
    w.shoot("minimum");
}

void TestAppWindow::sidebarResizes()
{
    Window w;
    w.signedIn();
    QQuickItem *sidebar = w.find("sidebar");
    QQuickItem *handle = w.find("sidebarHandle");
    QVERIFY(sidebar && handle);
    QCOMPARE(sidebar->width(), 240.0);
    QCOMPARE(handle->property("cursorShape").toInt(), int(Qt::SplitHCursor));
    // Dragged wider and narrower than it may be, it stops at 320 and 200.
    for (const auto &[by, width] : {std::pair{200, 320.0}, {-300, 200.0}, {30, 230.0}}) {
        // Read anew for each drag, as the handle has moved with the sidebar. The drags build on
        // each other: 240 + 200 would be 440 and stops at 320, 320 - 300 would be 20 and stops at
        // 200, and 200 + 30 gives 230.
        const QPoint from = Window::centre(handle);
        QTest::mousePress(w.window.get(), Qt::LeftButton, {}, from);
        // Moves in five equal steps, as a hand would, so that the handle sees a drag and not one
        // jump. For -300 the offsets are -60, -120, -180, -240 and -300.
        for (int step = 1; step <= 5; ++step)
            QTest::mouseMove(w.window.get(), from + QPoint(by * step / 5, 0));
        QTest::mouseRelease(w.window.get(), Qt::LeftButton, {}, from + QPoint(by, 0));
        // The comparison after this one allows for a single pixel between the sidebar and the
        // page.
        QTRY_COMPARE(sidebar->width(), width);
        // The page begins where the sidebar ends.
        QCOMPARE(w.find("detail")->mapToScene({0, 0}).x(), sidebar->mapToScene({0, 0}).x() + width + 1);
    }
    // Switching sections keeps the width.
    w.navigation.setSection(AppSection::Library);
    QTRY_VERIFY(w.find("libraryPage"));
    QCOMPARE(sidebar->width(), 230.0);
}

void TestAppWindow::lockupLinesUpWithPageTitles()
{
    // The lockup is not pressed against the top: it sits on the line of the
    // pages' titles.
    Window w;
    w.signedIn();
    w.navigation.setSection(AppSection::Library);
    QQuickItem *title = nullptr;
    // The lambda stores the item while it tests for it, so title is set once the wait succeeds.
    QTRY_VERIFY([&] { return (title = w.find("pageTitle")) != nullptr; }());
    QQuickItem *lockup = w.find(w.find("logoButton"), QStringLiteral("lockupGlyph"));
    QVERIFY(lockup);
    QVERIFY(waitUntilStill(title));
    // Vertical centres are compared because the two items may differ in height. One pixel of
    // difference is allowed, so centres at 40.5 and 41 still count as level.
    const auto middle = [](QQuickItem *item) { return item->mapToScene({0, item->height() / 2}).y(); };
    QVERIFY2(qAbs(middle(lockup) - middle(title)) <= 1,
             qPrintable(QStringLiteral("%1 %2").arg(middle(lockup)).arg(middle(title))));
    w.shoot("shell");
}


void TestAppWindow::firstScreen_data()
{
    QTest::addColumn<QString>("start"); // what the keyring and the service do
    QTest::addColumn<int>("waitMs"); // how long the window waits for the session
    QTest::addColumn<QString>("first"); // the screen of the window's first frame
    QTest::addColumn<QString>("then"); // once what was held answers

    // Waits long enough for a slow test machine: the screen is what counts.
    QTest::newRow("signed in") << "signed in" << 10'000 << "appShell" << "appShell";
    QTest::newRow("signed in, the chat's reply late") << "chat late" << 10'000 << "appShell" << "appShell";
    QTest::newRow("signed in, the keyring slow") << "keyring slow" << 10'000 << "appShell" << "appShell";
    QTest::newRow("signed in, the user's reply rotates the token") << "rotated" << 10'000 << "appShell"
                                                                   << "appShell";
    QTest::newRow("signed out") << "signed out" << 10'000 << "signInView" << "signInView";
    QTest::newRow("sign-up unfinished") << "sign-up unfinished" << 10'000 << "finishSignupView"
                                        << "finishSignupView";
    QTest::newRow("token rejected") << "rejected" << 10'000 << "signInView" << "signInView";
    // Not waited for past the bound: the restoring state, then the screen.
    QTest::newRow("keyring silent") << "keyring silent" << 30 << "restoringView" << "appShell";
    QTest::newRow("service silent") << "service silent" << 30 << "restoringView" << "appShell";
}

// The window shows once the session has decided: its first frame is the
// screen the session opens on (the shell with the chat's transcript for a
// stored session), never the restoring state in between, unless the keyring
// or the service keeps the decision past the wait.
void TestAppWindow::firstScreen()
{
    QFETCH(QString, start);
    QFETCH(int, waitMs);
    QFETCH(QString, first);
    QFETCH(QString, then);
    // Only the objects and the replies are used here; show() is not called, since the FirstWindow
    // below makes the window.
    Window app(start == "signed out" ? std::nullopt : std::optional<QString>(QStringLiteral("t1")));
    const Reply user = Reply::json(QByteArray(R"({"id":"u1","email":"ana@example.com","name":"Ana"})"));
    if (start == "sign-up unfinished")
        app.service.set("GET", "/api/v1/auth/signup",
                        Reply::json(QByteArray(R"({"step":"phone","legacyAppleRestore":false})")));
    if (start == "rejected")
        app.service.set("GET", "/api/v1/auth/me", Reply::error(401, "Unauthorized"));
    // A held reply leaves the request open until release(). Holding or adding a header works on a
    // copy of the user's reply, so the answer itself stays the same in these rows.
    if (start == "service silent")
        app.service.set("GET", "/api/v1/auth/me", Reply(user).hold());
    if (start == "chat late")
        app.service.set("GET", "/api/v1/chat", Window::snapshot().hold());
    if (start == "rotated")
        app.service.set("GET", "/api/v1/auth/me", Reply(user).header("set-auth-token", "t2"));
    // Reads of the token stay unanswered until releaseReads(), so the session cannot yet tell
    // whether there is a stored token.
    app.tokens->holdReads = start == "keyring silent" || start == "keyring slow";

    // As the program starts: the restore first, then the window's file.
    app.session.startRestore();
    FirstWindow opener(&app.engine, &app.session);
    opener.setDecisionWait(std::chrono::milliseconds(waitMs));
    QString firstFrame;
    // Stays -1 unless a frame is rendered, which keeps "no frame" apart from "no request before
    // the frame".
    int meBeforeFrame = -1;
    bool transcriptInFirstFrame = false;
    // Connected before open(), so that the frame handler is in place before the window can render.
    // It is a direct connection because a queued one would run later and could see a screen that
    // came after the frame.
    connect(&opener, &FirstWindow::made, this, [&](QQuickWindow *window) {
        connect(
            window, &QQuickWindow::afterRendering, this,
            [&, window] {
                // Later frames are ignored; only the first one is recorded.
                if (!firstFrame.isEmpty())
                    return;
                const auto shows = [window](const QString &name) {
                    return ViewHarness::shows(findItem(window->contentItem(), name));
                };
                // The names are appended, not assigned. If two screens were showing at once the
                // result would be something like "appShellrestoringView", which equals no expected
                // value and so fails.
                for (const QString screen : {"appShell", "signInView", "finishSignupView", "restoringView"})
                    if (shows(screen))
                        firstFrame += screen;
                // A frame without a known screen must count as the first one too. Left empty, it
                // would be skipped and a later, correct frame would be taken for it.
                if (firstFrame.isEmpty())
                    firstFrame = QStringLiteral("<nothing>");
                transcriptInFirstFrame = shows("row_m:m1");
                meBeforeFrame = app.service.count("GET", "/api/v1/auth/me");
            },
            Qt::DirectConnection);
    });
    opener.open(QUrl(QStringLiteral("qrc:/Talvo/App/Main.qml")), app.properties());
    // In these rows the answer comes well within the wait, so the window must hold back its first
    // frame until then. With the chat late the session is already signed in, which shows that the
    // transcript is waited for as well.
    if (start == "chat late" || start == "keyring slow") {
        // The window is made, hidden, and waits for the keyring or the chat.
        if (start == "chat late")
            QTRY_COMPARE(app.session.phase(), Phase::SignedIn);
        QTRY_VERIFY(opener.window());
        // Gives a frame that comes too early the chance to show itself before the check that there
        // was none.
        waitWhileNothingMoreShouldHappen(50);
        QVERIFY(firstFrame.isEmpty());
        // Only one of the two was held, depending on the row.
        app.service.release();
        app.tokens->releaseReads();
    }
    // Longer than the 10 seconds the window may wait for the decision. If that wait ran out, its
    // frame would still be recorded and reported as the wrong screen, not as a timeout.
    QTRY_VERIFY_WITH_TIMEOUT(!firstFrame.isEmpty(), 15'000);
    QCOMPARE(firstFrame, first);
    QCOMPARE(transcriptInFirstFrame, first == "appShell");
    // No user request can have gone out while there is no token, be it that none is stored or that
    // the keyring has not answered. With the service silent the request was sent but not answered,
    // so it counts as 1.
    QCOMPARE(meBeforeFrame, start == "signed out" || start == "keyring silent" ? 0 : 1);
    QCOMPARE(opener.window()->isVisible(), true);

    // What kept the decision back now answers, and the window has to move on from the restoring
    // state to the shell.
    if (start == "keyring silent")
        app.tokens->releaseReads();
    if (start == "service silent")
        app.service.release();
    QTRY_VERIFY(ViewHarness::shows(findItem(opener.window()->contentItem(), then)));
    if (then == "appShell")
        QTRY_VERIFY(ViewHarness::shows(findItem(opener.window()->contentItem(), "row_m:m1")));
    QCOMPARE(app.service.count("GET", "/api/v1/auth/me"), start == "signed out" ? 0 : 1);
    // What went ahead at start is asked once, whatever the session's own
    // replies rotate.
    const int askedAhead = start == "signed out" ? 0 : 1;
    // This holds for the rejected token and the unfinished sign-up too: the chat, the tasks and
    // the sign-up state are asked for alongside the user, not after the user's reply.
    QCOMPARE(app.service.count("GET", "/api/v1/chat"), askedAhead);
    QCOMPARE(app.service.count("GET", "/api/v1/tasks"), askedAhead);
    QCOMPARE(app.service.count("GET", "/api/v1/auth/signup"), askedAhead);
    QCOMPARE(app.session.api()->sentAheadCount(), 0);
    if (start == "rotated") {
        // The new token from the reply's header must reach both the client that sends the requests
        // and the keyring. If only the first changed, the next start would use the old token.
        QCOMPARE(app.session.api()->token(), std::optional<QString>(QStringLiteral("t2")));
        QCOMPARE(app.tokens->stored, std::optional<QString>(QStringLiteral("t2")));
    }
}

void TestAppWindow::transcriptStaysWhereItFirstShows_data()
{
    QTest::addColumn<bool>("tasksLate"); // the task list answers after the chat

    QTest::newRow("the task list beside the chat") << false;
    QTest::newRow("the task list after the chat") << true;
}

// A stored session with a task at work and an open ask: the first frame that
// shows the transcript shows the tasks' strip and the asks dock below it, so
// the transcript's last row is where it stays once everything has come.
void TestAppWindow::transcriptStaysWhereItFirstShows()
{
    QFETCH(bool, tasksLate);
    Window app;
    // The task and the ask below share the id t1, so the ask belongs to the task that the strip
    // shows.
    QJsonObject working = task(QStringLiteral("needs_you"));
    working.insert("fromWebChat", true);
    const QJsonObject ask{{"interactionId", "i1"},
                          {"taskId", "t1"},
                          {"kind", "approval"},
                          {"prompt", "Book it for Friday at 19:30?"},
                          {"options", QJsonArray{QJsonObject{{"id", "decline"}, {"label", "Decline"}},
                                                 QJsonObject{{"id", "approve"}, {"label", "Approve"}}}},
                          {"status", "open"}};
    // Set after the constructor's reply for the same path and before the restore, which sends the
    // request. When held, it leaves the chat ready while the task list is still missing.
    Reply tasks = Reply::json(QJsonObject{{"tasks", QJsonArray{working}}, {"asks", QJsonArray{ask}}});
    if (tasksLate)
        tasks.hold();
    app.service.set("GET", "/api/v1/tasks", tasks);

    app.session.startRestore();
    FirstWindow opener(&app.engine, &app.session);
    opener.setDecisionWait(std::chrono::seconds(10));
    // Where the transcript's last row ends, in the window, at the first
    // frame that shows it.
    std::optional<qreal> firstBottom;
    bool stripInFirstFrame = false;
    // Gives the bottom edge of the last row in window coordinates, or nothing while the row does
    // not show. The bottom is measured because a strip or dock arriving late below the transcript
    // would push it up.
    const auto bottomOfLastRow = [](QQuickWindow *window) -> std::optional<qreal> {
        QQuickItem *row = findItem(window->contentItem(), QStringLiteral("row_m:m1"));
        if (!ViewHarness::shows(row))
            return std::nullopt;
        return row->mapToScene(QPointF(0, row->height())).y();
    };
    connect(&opener, &FirstWindow::made, this, [&](QQuickWindow *window) {
        connect(
            window, &QQuickWindow::afterRendering, this,
            [&, window] {
                // Frames without the transcript leave firstBottom empty, so the handler tries
                // again on the next one. Unlike in firstScreen, it is the first frame with the row
                // that counts, not the first frame at all.
                if (firstBottom)
                    return;
                firstBottom = bottomOfLastRow(window);
                // May be written on several frames, but the last write belongs to the same frame
                // that set firstBottom.
                stripInFirstFrame = ViewHarness::shows(findItem(window->contentItem(), QStringLiteral("tasksStrip")));
            },
            Qt::DirectConnection);
    });
    opener.open(QUrl(QStringLiteral("qrc:/Talvo/App/Main.qml")), app.properties());
    if (tasksLate) {
        // Makes sure that the request has arrived and is being held, so that release() below
        // really is what answers it.
        QTRY_COMPARE(app.service.heldCount(), 1);
        QTRY_COMPARE(app.session.phase(), Phase::SignedIn);
        QTRY_VERIFY(opener.window());
        // If the window showed without waiting for the tasks, it would do so in this pause. That
        // frame would then be recorded without the strip and the checks at the end would fail.
        waitWhileNothingMoreShouldHappen(50);
        app.service.release();
    }
    QTRY_VERIFY_WITH_TIMEOUT(firstBottom.has_value(), 15'000);

    // Settled: the strip and the dock shown, nothing more coming.
    QQuickWindow *window = opener.window();
    QTRY_VERIFY(ViewHarness::shows(findItem(window->contentItem(), QStringLiteral("tasksStrip"))));
    QTRY_VERIFY(ViewHarness::shows(findItem(window->contentItem(), QStringLiteral("asksDock"))));
    // The strip and the dock may show before the layout has come to rest, so the row's position is
    // read only after a quiet spell.
    waitWhileNothingMoreShouldHappen(300);
    const std::optional<qreal> settledBottom = bottomOfLastRow(window);
    QVERIFY(settledBottom);
    // Any shift of the transcript between its first frame and the settled window shows up as a
    // difference here.
    QCOMPARE(*settledBottom, *firstBottom);
    QVERIFY(stripInFirstFrame);
    QCOMPARE(app.service.count("GET", "/api/v1/tasks"), 1);
    QCOMPARE(app.session.api()->sentAheadCount(), 0);
}

// Provides main(), with the application object the windows need. The moc output is included after
// it because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(TestAppWindow)
#include "tst_appwindow.moc"
