#include "chatimage.h"
#include "chatmodel.h"
#include "designsetup.h"
#include "environment.h"
#include "faceview.h"
#include "fonts.h"
#include "json.h"
#include "markdown.h"
#include "serviceclient.h"
#include "tasksmodel.h"
#include "theme.h"
#include "viewtesting.h"
#include "waiting.h"
#include "windowmapping.h"

#include <QAbstractEventDispatcher>
#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonArray>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QStyleHints>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QtQml/qqmlextensionplugin.h>
#include <memory>

Q_IMPORT_QML_PLUGIN(Talvo_DesignPlugin)
Q_IMPORT_QML_PLUGIN(Talvo_TasksPlugin)
Q_IMPORT_QML_PLUGIN(Talvo_ChatPlugin)

using namespace talvo;
using talvo::test::accessibleName;
using talvo::test::FakeService;
using talvo::test::outputDir;
using talvo::test::putBehind;
using talvo::test::Reply;
using talvo::test::ServiceClient;
using talvo::test::ViewHarness;
using talvo::test::waitUntilStill;
using talvo::test::waitWhileNothingMoreShouldHappen;

namespace {

const QByteArray chatPath = "/api/v1/chat";
const QByteArray streamPath = "/api/v1/chat/stream";
const QByteArray messagesPath = "/api/v1/chat/messages";
const QByteArray stopPath = "/api/v1/chat/stop";
const QByteArray inputsPath = "/api/v1/chat/inputs";
const QByteArray tasksPath = "/api/v1/tasks";

QJsonObject message(const QString &id, const QString &role, const QString &content, const QJsonArray &attachments = {})
{
    return {{"id", id}, {"role", role}, {"content", content}, {"attachments", attachments}};
}

QByteArray line(const QJsonObject &o)
{
    return json::compact(o);
}

QJsonObject choice(const QString &requestId, const QString &prompt, const QJsonArray &options)
{
    QJsonObject request{{"requestId", requestId}, {"kind", "choice"}, {"prompt", prompt}, {"options", options}};
    return {{"type", "input"}, {"input", QJsonObject{{"turnId", "t1"}, {"request", request}}}};
}

const QJsonArray plans{QJsonObject{{"id", "b"}, {"label", "Basic"}, {"description", "Cheapest"}},
                       QJsonObject{{"id", "p"}, {"label", "Pro"}}};

QByteArray png(QSize size, QColor color)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(color);
    QPainter p(&image);
    p.setBrush(QColor("#f4c542"));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRectF(size.width() * 0.6, size.height() * 0.15, size.width() * 0.2, size.width() * 0.2));
    p.end();
    return talvo::test::png(image);
}

class RecordingOpener : public markdown::LinkOpener {
public:
    bool open(const QUrl &url) override
    {
        opened.append(url);
        return true;
    }
    QList<QUrl> opened;
};

// A chat model and a tasks model on the loopback fake service.
struct Fixture : ServiceClient {
    ChatModel chat{&api};
    TasksModel tasks{&api};

    Fixture() : ServiceClient(QStringLiteral("tok1"))
    {
        chat.setSleeper(&sleeper);
        tasks.setSleeper(&sleeper);
        service.on("GET", streamPath, Reply::stream({}, true));
    }
    ~Fixture() { chat.closeStream(); }

    // Opens the chat with `messages` (and live lines) and waits for its stream.
    bool open(const QJsonArray &messages = {}, const QJsonArray &live = {}, bool older = false)
    {
        QJsonObject snapshot{{"sessionId", "s1"}, {"messages", messages}, {"cursor", "c1"}};
        if (!live.isEmpty())
            snapshot.insert("live", live);
        if (older)
            snapshot.insert("olderThan", 100);
        service.set("GET", chatPath, Reply::json(QJsonValue(snapshot)));
        chat.openChat();
        return QTest::qWaitFor([&] { return chat.hasLoaded() && service.openStreams(streamPath) == 1; }, 5000);
    }
    void push(const QJsonObject &o) { service.pushLine(line(o), streamPath); }
};

// The engine's environment on the fixture's client (for pictures).
QQmlEngine &onClient(QQmlEngine &engine, APIClient *api)
{
    Environment::of(&engine)->setApi(api);
    return engine;
}

// The chat page on the harness, with the rows and bubbles it shows.
struct ChatHarness : ViewHarness {
    ChatHarness(QQmlEngine &engine, Fixture &f, QSize size = {820, 760}, bool shown = true)
        : ViewHarness(onClient(engine, &f.api),
                      "import QtQuick\nimport Talvo.Chat\n"
                      "ChatView { property var opened: []; onOpenTask: id => opened = opened.concat([id]) }",
                      {{"chat", QVariant::fromValue(&f.chat)}, {"tasks", QVariant::fromValue(&f.tasks)}},
                      {.size = size, .fillWindow = true, .shown = shown, .shotPrefix = "chat-"})
    {
    }
    QQuickItem *row(const QString &rowId) const { return find("row_" + rowId); }
    QQuickItem *list() const { return find("transcript"); }
    // Objects called `name` owned by any item of the window (delegates are
    // not QObject children of the list).
    int objectsCalled(const QString &name) const { return objectsCalled(window.contentItem(), name); }
    static int objectsCalled(QQuickItem *item, const QString &name)
    {
        int n = int(item->findChildren<QObject *>(name, Qt::FindDirectChildrenOnly).size());
        for (QQuickItem *child : item->childItems())
            n += objectsCalled(child, name);
        return n;
    }
    // The Markdown source of the bubble called `name` inside `in`.
    QString bubble(QQuickItem *in, const QString &name) const { return text(find(in, name)); }
};

} // namespace

class TestChatViews : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void openingStates();
    void conversationAndStreamedReply();
    void composerSendsWithReturn();
    void blankDraftIsNotSent();
    void failedSendRetryAndDelete();
    void questionCard_data();
    void questionCard();
    void questionWithoutOptionsIsABubble();
    void attachments();
    void workingStateAndStop();
    void doubleClickOnSendDoesNotStop();
    void dockAndStrip_data();
    void dockAndStrip();
    void copyMessage();
    void olderPageAndRowKinds();
    void quotesAndOptionsDrawEmoji();
    void olderPageOnlyWhenTheTopShows();
    void hostileTranscriptSettles();
    void picturesKeptWhileRowsAreMadeAgain();
    void endStaysInViewWhenTheBarGrows();
    void settledViewDrawsNothing();
    void firstFrameMakesOnlyTheRowsInView_data();
    void firstFrameMakesOnlyTheRowsInView();
    void oneLineTextSitsInTheMiddle();
    void composerGrowsToTenLines();
    void extremeImagesKeepTheChat();
    void composerLinesAreBodyLines();
    void caretRestsWhileTheWindowIsInactive();
    void animationsMoveWhileTheWindowIsInactive();
    void laterMessagesComeAfterTheQuestion();
    void rowsAreLight();

private:
    QQmlEngine m_engine;
    RecordingOpener m_opener;
};

void TestChatViews::initTestCase()
{
    QVERIFY(loadFonts() > 0);
    setUpDesign(&m_engine);
    // The design module registers its types (the environment among them)
    // when it is first imported.
    QQmlComponent probe(&m_engine);
    probe.setData("import QtQuick\nimport Talvo.Design\nQtObject {}", QUrl());
    const std::unique_ptr<QObject> probed(probe.create());
    QVERIFY(Environment::of(&m_engine));
    markdown::LinkOpener::setCurrent(&m_opener);
}

void TestChatViews::openingStates()
{
    Fixture f;
    f.service.on("GET", chatPath, Reply::error(500, "The service is down").hold());
    f.service.on("GET", chatPath,
                 Reply::json(QJsonValue(QJsonObject{{"sessionId", "s1"}, {"messages", QJsonArray()}})));
    ChatHarness s(m_engine, f);
    QVERIFY(s.root);
    f.chat.openChat();
    // Before the first opening ends: the spinner, and a composer that types.
    QVERIFY(s.shows("openingSpinner"));
    QVERIFY(!s.find("transcript")->isVisible());
    QVERIFY(s.shows("composerBox"));
    s.type("hi");
    QCOMPARE(s.text(s.find("composerField")), "hi");

    QTRY_COMPARE(f.service.heldCount(), 1);
    f.service.release();
    QTRY_VERIFY(s.shows("openError"));
    QCOMPARE(s.text(s.find("emptyTitle")), "The chat didn't open");
    QCOMPARE(s.text(s.find("emptyMessage")), "The service is down");
    QVERIFY(!s.find("openingSpinner")->isVisible());
    s.click("emptyButton");
    QTRY_VERIFY(s.shows("transcript"));
    QCOMPARE(f.service.count("GET", chatPath), 2);
    QVERIFY(!s.shows("openError"));
    QTRY_VERIFY(s.shows("emptyChatText"));
    QCOMPARE(s.text(s.find("emptyChatText")),
             "Ask me anything. I can find better prices, cancel subscriptions, and keep track of what you buy.");
    QVERIFY(!s.find("olderSpinner")->isVisible());
}

void TestChatViews::conversationAndStreamedReply()
{
    Fixture f;
    QJsonArray messages;
    for (int i = 0; i < 12; ++i) {
        messages.append(message(QString("u%1").arg(i), "user", QString("Question number %1 about the trip?").arg(i)));
        messages.append(
            message(QString("m%1").arg(i), "assistant",
                    QString("Answer %1: the **train** leaves at 9:%2 from platform 4.").arg(i).arg(10 + i)));
    }
    QVERIFY(f.open(messages));
    ChatHarness s(m_engine, f);
    QVERIFY(s.root);
    QTRY_VERIFY(s.row("m:m11"));
    auto *list = s.list();
    QTRY_VERIFY(list->property("atYEnd").toBool());
    // Only the exact role "user" is the user's side.
    QCOMPARE(s.find(s.row("m:u11"), "messageBubble")->property("isUser").toBool(), true);
    QCOMPARE(s.find(s.row("m:m11"), "messageBubble")->property("isUser").toBool(), false);
    s.shoot("conversation");

    f.push({{"type", "turn"}, {"turnId", "t1"}, {"status", "started"}});
    f.push({{"type", "message.delta"}, {"id", "a1"}, {"offset", 0}, {"text", "Let me"}});
    QTRY_VERIFY(s.row("m:a1"));
    QQuickItem *draft = s.row("m:a1");
    QCOMPARE(s.bubble(draft, "draftBubble"), "Let me");
    const qreal before = draft->height();
    f.push({{"type", "message.delta"},
            {"id", "a1"},
            {"offset", 6},
            {"text", " check the timetable for you. The next train leaves at 9:40 and the one after that at 10:15, "
                     "both from platform 4."}});
    QTRY_COMPARE(s.bubble(s.row("m:a1"), "draftBubble"),
                 "Let me check the timetable for you. The next train leaves at 9:40 and the one after that at 10:15, "
                 "both from platform 4.");
    QTRY_VERIFY(s.row("m:a1")->height() > before);
    QTRY_VERIFY(list->property("atYEnd").toBool());

    // The final message takes the draft's place.
    f.push({{"type", "message"}, {"message", message("a1", "assistant", "The next train leaves at **9:40**.")}});
    QTRY_VERIFY(s.find(s.row("m:a1"), "messageBubble"));
    QCOMPARE(s.bubble(s.row("m:a1"), "messageBubble"), "The next train leaves at **9:40**.");
    QVERIFY(!s.find(s.row("m:a1"), "draftBubble"));
    QCOMPARE(f.chat.transcript()->rowCount(), 25);
    QTRY_VERIFY2(list->property("atYEnd").toBool(),
                 qPrintable(QString("contentY %1 height %2 contentHeight %3 originY %4")
                                .arg(list->property("contentY").toReal())
                                .arg(list->height())
                                .arg(list->property("contentHeight").toReal())
                                .arg(list->property("originY").toReal())));
}

void TestChatViews::composerSendsWithReturn()
{
    Fixture f;
    QVERIFY(f.open({message("m0", "assistant", "Hello!")}));
    f.service.on("POST", messagesPath, Reply::json(QByteArray(R"({"sessionId":"s1","deliveryId":"d1"})")));
    ChatHarness s(m_engine, f);
    QVERIFY(s.root);
    QTRY_VERIFY(s.find("composerField")->hasActiveFocus());
    s.type("  book a table  ");
    QVERIFY(s.find("sendButton")->isEnabled());
    QTest::keyClick(&s.window, Qt::Key_Return);
    // The composer empties at once and the message shows as pending.
    QCOMPARE(s.text(s.find("composerField")), "");
    QCOMPARE(f.chat.pending().size(), 1);
    const QString pendingRow = "p:" + f.chat.pending().first().idText();
    QTRY_VERIFY(s.row(pendingRow));
    QCOMPARE(s.bubble(s.row(pendingRow), "pendingBubble"), "book a table");
    QVERIFY(!s.find(s.row(pendingRow), "failedControls")->isVisible());
    QCOMPARE(s.find(s.row(pendingRow), "pendingBubble")->opacity(), 1.0);
    QTRY_COMPARE(f.service.count("POST", messagesPath), 1);
    QCOMPARE(f.service.last("POST", messagesPath).json().toObject().value("message").toString(), "book a table");
    QTRY_VERIFY(f.chat.pending().value(0).deliveryId.has_value());

    // The echo replaces the pending row.
    QJsonObject echoed = message("u1", "user", "book a table");
    echoed.insert("deliveryIds", QJsonArray{"d1"});
    f.push({{"type", "message"}, {"message", echoed}});
    QTRY_VERIFY(s.row("m:u1"));
    QTRY_VERIFY(!s.row(pendingRow));
    QCOMPARE(s.bubble(s.row("m:u1"), "messageBubble"), "book a table");

    // Ctrl+Return sends too.
    s.type("again");
    QTest::keyClick(&s.window, Qt::Key_Return, Qt::ControlModifier);
    QTRY_COMPARE(f.service.count("POST", messagesPath), 2);
    QCOMPARE(s.text(s.find("composerField")), "");
}

void TestChatViews::blankDraftIsNotSent()
{
    Fixture f;
    QVERIFY(f.open());
    ChatHarness s(m_engine, f);
    QVERIFY(s.root);
    QTRY_VERIFY(s.find("composerField")->hasActiveFocus());
    s.type("   ");
    QTest::keyClick(&s.window, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClick(&s.window, Qt::Key_Return);
    QVERIFY(!s.find("sendButton")->isEnabled());
    QCOMPARE(s.find("sendButton")->opacity(), 0.4);
    QCOMPARE(s.text(s.find("composerField")), "   \n");
    waitWhileNothingMoreShouldHappen(50);
    QCOMPARE(f.service.count("POST", messagesPath), 0);
    QVERIFY(f.chat.pending().isEmpty());
}

void TestChatViews::failedSendRetryAndDelete()
{
    Fixture f;
    QVERIFY(f.open({message("u0", "user", "Can you cancel my gym membership?"),
                    message("m0", "assistant", "Sure. Which gym is it?")}));
    f.service.on("POST", messagesPath, Reply::error(503, "The service is busy. Try again."));
    ChatHarness s(m_engine, f);
    QVERIFY(s.root);
    s.type("The one on Main Street");
    QTest::keyClick(&s.window, Qt::Key_Return);
    QTRY_VERIFY(!f.chat.pending().isEmpty() && f.chat.pending().first().failed);
    const QString rowId = "p:" + f.chat.pending().first().idText();
    QQuickItem *row = s.row(rowId);
    QVERIFY(row);
    QTRY_VERIFY(s.find(row, "failedControls")->isVisible());
    QCOMPARE(s.text(s.find(row, "notSentLabel")), "Not sent");
    QCOMPARE(s.text(s.find(row, "retryButton")), "Retry");
    QCOMPARE(s.text(s.find(row, "deleteButton")), "Delete");
    QCOMPARE(s.find(row, "pendingBubble")->opacity(), 0.5);
    // "Retry" and "Delete" are captions like "Not sent", in the link colour,
    // underlined under the pointer.
    const QFont caption = s.find(row, "notSentLabel")->property("font").value<QFont>();
    for (const char *name : {"retryButton", "deleteButton"}) {
        QQuickItem *button = s.find(row, name);
        auto *label = button->property("contentItem").value<QQuickItem *>();
        QVERIFY(label);
        QCOMPARE(label->property("color").value<QColor>(), Theme().link());
        for (bool hovered : {false, true}) {
            if (hovered)
                QTest::mouseMove(&s.window, button->mapToScene({button->width() / 2, button->height() / 2}).toPoint());
            QTRY_COMPARE(button->property("hovered").toBool(), hovered);
            const QFont font = label->property("font").value<QFont>();
            QCOMPARE(font.pixelSize(), caption.pixelSize());
            QCOMPARE(font.family(), caption.family());
            QCOMPARE(font.underline(), hovered);
            QCOMPARE(label->height(), s.find(row, "notSentLabel")->height());
        }
        QTest::mouseMove(&s.window, {1, 1});
    }
    QTRY_VERIFY(s.shows("sendError"));
    QCOMPARE(s.text(s.find("sendError")), "The service is busy. Try again.");
    s.shoot("failed-send");

    // A retry sends the text again as a new entry, which fails again here.
    s.click(s.find(row, "retryButton"));
    QTRY_COMPARE(f.service.count("POST", messagesPath), 2);
    QTRY_VERIFY(f.chat.pending().size() == 1 && f.chat.pending().first().failed);
    QVERIFY(!s.row(rowId));
    const QString retried = "p:" + f.chat.pending().first().idText();
    QTRY_VERIFY(s.row(retried) && s.find(s.row(retried), "failedControls")->isVisible());
    s.click(s.find(s.row(retried), "deleteButton"));
    QTRY_VERIFY(!s.row(retried));
    QVERIFY(f.chat.pending().isEmpty());
}

void TestChatViews::questionCard_data()
{
    QTest::addColumn<bool>("accepted");
    QTest::newRow("accepted") << true;
    QTest::newRow("refused") << false;
}

void TestChatViews::questionCard()
{
    QFETCH(bool, accepted);
    Fixture f;
    QVERIFY(f.open({message("u0", "user", "Upgrade my phone plan")},
                   {choice("r1", "Thanks for waiting. Which plan do you want?", plans)}));
    f.service.on("POST", inputsPath, (accepted ? Reply::withStatus(204) : Reply::error(500, "no")).hold());
    ChatHarness s(m_engine, f);
    QVERIFY(s.root);
    QTRY_VERIFY(s.row("i:r1"));
    QQuickItem *row = s.row("i:r1");
    QCOMPARE(s.bubble(row, "questionLead"), "Thanks for waiting.\n\n- Basic: Cheapest");
    QCOMPARE(s.text(s.find(row, "questionAsk"), "source"), "Which plan do you want?");
    QVERIFY(!s.find(row, "questionExplained")->isVisible());
    QCOMPARE(s.find(row, "questionCard")->width(), 384.0);
    QVERIFY(!s.find(row, "answerBubble")->isVisible());
    QCOMPARE(s.text(s.find(s.find(row, "option_b"), "optionLabel")), "Basic");
    QVERIFY(!s.find(s.find(row, "option_p"), "optionDivider"));
    // An open choice hides the status line.
    QVERIFY(!s.find("typingStatus")->isVisible());
    s.shoot("question");

    s.click(s.find(row, "option_p"));
    QTRY_COMPARE(f.service.count("POST", inputsPath), 1);
    QCOMPARE(f.service.last("POST", inputsPath).json().toObject(),
             (QJsonObject{{"sessionId", "s1"}, {"requestId", "r1"}, {"optionId", "p"}}));
    // Marked at once; the list is locked while the answer travels.
    QTRY_COMPARE(s.find(s.find(row, "option_p"), "optionCheck")->opacity(), 1.0);
    QTRY_COMPARE(s.find(row, "option_b")->opacity(), 0.4);
    QVERIFY(!s.find(row, "optionList")->isEnabled());
    s.click(s.find(row, "option_b"));
    waitWhileNothingMoreShouldHappen(30);
    QCOMPARE(f.service.count("POST", inputsPath), 1);

    f.service.release();
    if (accepted) {
        QTRY_VERIFY(s.find(s.row("i:r1"), "answerBubble")->isVisible());
        QCOMPARE(s.bubble(s.row("i:r1"), "answerBubble"), "Pro");
        QCOMPARE(s.find(s.find(s.row("i:r1"), "option_p"), "optionCheck")->opacity(), 1.0);
        s.shoot("question-answered");
    } else {
        QTRY_COMPARE(s.find(row, "option_b")->opacity(), 1.0);
        QTRY_COMPARE(s.find(s.find(row, "option_p"), "optionCheck")->opacity(), 0.0);
        QVERIFY(s.find(row, "optionList")->isEnabled());
        QVERIFY(!s.find(row, "answerBubble")->isVisible());
        QTRY_COMPARE(s.text(s.find("sendError")), ChatModel::answerFailedText);
    }
}

void TestChatViews::questionWithoutOptionsIsABubble()
{
    Fixture f;
    QVERIFY(f.open({}, {choice("r1", "What is your *postcode*?", {}), choice("r2", "  \n ", plans)}));
    ChatHarness s(m_engine, f);
    QVERIFY(s.root);
    QTRY_VERIFY(s.row("i:r2"));
    QCOMPARE(s.bubble(s.row("i:r1"), "inputBubble"), "What is your *postcode*?");
    QVERIFY(!s.find(s.row("i:r1"), "questionCard")->isVisible());
    QCOMPARE(s.bubble(s.row("i:r2"), "inputBubble"), "  \n ");
    QVERIFY(!s.find(s.row("i:r2"), "questionCard")->isVisible());
}

void TestChatViews::attachments()
{
    Fixture f;
    f.service.on("GET", "/api/v1/agent/media/images/img%201",
                 Reply::bytes(png({400, 300}, QColor("#3d7fb8")), "image/png"));
    f.service.on("GET", "/photos/tall.png", Reply::bytes(png({100, 200}, QColor("#5c9e6b")), "image/png"));
    f.service.on("GET", "/broken.png", Reply::bytes("<html>nope</html>", "text/html"));
    const QString absolute = f.service.origin().toString() + "/photos/tall.png";
    auto item = [](const QString &type, const QString &id, const QJsonObject &data, const QJsonObject &fallback = {}) {
        QJsonObject o{{"type", type}, {"id", id}, {"data", data}};
        if (!fallback.isEmpty())
            o.insert("fallback", fallback);
        return o;
    };
    const QJsonArray assistantItems{
        item("image", "i1",
             {{"imageId", "img 1"}, {"url", "/ignored.png"}, {"width", 1024}, {"height", 768}, {"alt", "A harbour"}}),
        item("document", "d1", {{"name", "Lease agreement 2026.pdf"}}),
        item("voice_note", "v1", {}),
        item("link_button", "l1", {{"label", "Open billing"}, {"url", "/settings/billing"}}),
        item("map", "f1", {}, {{"text", "A map of **Berlin** with two stops."}, {"url", "/maps/1"}}),
        item("Image", "x1", {{"imageId", "nope"}}),
    };
    const QJsonArray userItems{item("image", "i2", {{"url", absolute}, {"width", 100}, {"height", 200}}),
                               item("image", "i3", {{"url", "/broken.png"}})};
    QVERIFY(f.open(
        {message("u0", "user", "", userItems), message("m0", "assistant", "Here is what I found.", assistantItems)}));
    ChatHarness s(m_engine, f, {820, 1500});
    QVERIFY(s.root);
    QTRY_VERIFY(s.row("m:m0"));
    QQuickItem *assistant = s.row("m:m0");
    QQuickItem *user = s.row("m:u0");

    auto *image = qobject_cast<ChatImage *>(s.find(s.find(assistant, "attachment_i1"), "chatImage"));
    QVERIFY(image);
    QCOMPARE(image->width(), 280.0);
    QCOMPARE(image->height(), 210.0);
    QTRY_VERIFY(image->hasImage());
    const auto fetched = f.service.last("GET", "/api/v1/agent/media/images/img%201");
    QCOMPARE(fetched.header("authorization"), "Bearer tok1");
    QCOMPARE(f.service.count("GET", "/ignored.png"), 0);

    auto *tall = qobject_cast<ChatImage *>(s.find(s.find(user, "attachment_i2"), "chatImage"));
    QVERIFY(tall);
    QCOMPARE(tall->height(), 560.0);
    QTRY_VERIFY(tall->hasImage());
    QVERIFY(!f.service.last("GET", "/photos/tall.png").hasHeader("authorization"));
    // On the user's side the attachments sit at the trailing edge.
    QQuickItem *tallBox = s.find(user, "attachment_i2");
    QCOMPARE(tallBox->mapToItem(user, QPointF(tallBox->width(), 0)).x(), user->width());

    auto *broken = qobject_cast<ChatImage *>(s.find(s.find(user, "attachment_i3"), "chatImage"));
    QTRY_VERIFY(broken->failed());
    QVERIFY(s.find(s.find(user, "attachment_i3"), "imageFailedIcon")->isVisible());
    // No bubble for a blank message.
    QVERIFY(!s.find(user, "messageBubble")->isVisible());

    QCOMPARE(s.text(s.find(s.find(assistant, "attachment_d1"), "chipTitle")), "Lease agreement 2026.pdf");
    QCOMPARE(s.find(s.find(assistant, "attachment_d1"), "attachmentChip")->height(), 36.0);
    QCOMPARE(s.text(s.find(s.find(assistant, "attachment_v1"), "chipTitle")), "Voice note");
    QCOMPARE(s.text(s.find(s.find(assistant, "attachment_l1"), "linkButton")), "Open billing");
    QCOMPARE(s.text(s.find(s.find(assistant, "attachment_f1"), "fallbackButton")), "Open on 127.0.0.1");
    QCOMPARE(s.find(s.find(assistant, "attachment_f1"), "fallbackCard")->width(), 448.0);
    QVERIFY(!s.find(assistant, "attachment_x1")->isVisible());

    m_opener.opened.clear();
    s.click(s.find(s.find(assistant, "attachment_l1"), "linkButton"));
    s.click(s.find(s.find(assistant, "attachment_f1"), "fallbackButton"));
    QCOMPARE(m_opener.opened, (QList<QUrl>{QUrl(f.service.origin().toString() + "/settings/billing"),
                                           QUrl(f.service.origin().toString() + "/maps/1")}));
    s.list()->setProperty("contentY", s.list()->property("originY"));
    s.shoot("attachments");
}

void TestChatViews::workingStateAndStop()
{
    Fixture f;
    QVERIFY(f.open({message("u0", "user", "Find me a cheaper electricity tariff")}));
    f.service.on("POST", stopPath, Reply::withStatus(204));
    ChatHarness s(m_engine, f);
    QVERIFY(s.root);
    QVERIFY(s.shows("sendButton"));
    QVERIFY(!s.find("typingStatus")->isVisible());
    f.push({{"type", "turn"}, {"turnId", "t1"}, {"status", "started"}});
    f.push({{"type", "activity"}, {"activity", QJsonObject{{"kind", "browsing"}, {"label", "Comparing tariffs"}}}});
    QTRY_VERIFY(s.shows("stopButton"));
    QVERIFY(!s.find("sendButton")->isVisible());
    QTRY_VERIFY(s.shows("typingStatus"));
    QTRY_COMPARE(s.text(s.find("typingText")), "Comparing tariffs");
    QCOMPARE(s.find("typingFace")->property("mode").toInt(), int(TalvoFace::Looking));
    QTRY_VERIFY(s.list()->property("atYEnd").toBool());
    s.shoot("working");

    // Stop takes clicks once it has been there for a moment.
    QTest::qWait(500);
    s.click("stopButton");
    QTRY_COMPARE(f.service.count("POST", stopPath), 1);

    // Typing brings Send back while the assistant works.
    s.type("x");
    QVERIFY(s.shows("sendButton"));
    QVERIFY(!s.find("stopButton")->isVisible());
    QTest::keyClick(&s.window, Qt::Key_Backspace);
    QVERIFY(s.shows("stopButton"));

    f.push({{"type", "activity"}, {"activity", QJsonObject{{"kind", "waiting"}}}});
    QTRY_COMPARE(s.text(s.find("typingText")), "Waiting for you");
    QCOMPARE(s.find("typingFace")->property("mode").toInt(), int(TalvoFace::Waiting));
}

// The turn a double-click on Send starts may begin before the second click:
// Stop then comes under the pointer, and must not take that click.
void TestChatViews::doubleClickOnSendDoesNotStop()
{
    Fixture f;
    QVERIFY(f.open({message("m0", "assistant", "Hello!")}));
    f.service.on("POST", messagesPath, Reply::json(QByteArray(R"({"sessionId":"s1","deliveryId":"d1"})")));
    f.service.on("POST", stopPath, Reply::withStatus(204));
    ChatHarness s(m_engine, f);
    QVERIFY(s.root);
    QTRY_VERIFY(s.find("composerField")->hasActiveFocus());
    s.type("book a table");
    QQuickItem *send = s.find("sendButton");
    QVERIFY(waitUntilStill(send));
    const QPoint at = send->mapToScene(QPointF(send->width() / 2, send->height() / 2)).toPoint();
    QTest::mouseMove(&s.window, at);
    QTest::mouseClick(&s.window, Qt::LeftButton, {}, at);
    QCOMPARE(f.chat.pending().size(), 1);
    // The turn starts between the two clicks.
    f.push({{"type", "turn"}, {"turnId", "t1"}, {"status", "started"}});
    QTRY_VERIFY(s.shows("stopButton"));
    QElapsedTimer shown;
    shown.start();
    QTest::mouseDClick(&s.window, Qt::LeftButton, {}, at);
    QVERIFY(shown.elapsed() < 400);
    waitWhileNothingMoreShouldHappen(100);
    QCOMPARE(f.service.count("POST", stopPath), 0);
    QTRY_COMPARE(f.service.count("POST", messagesPath), 1);
    QVERIFY(f.chat.isWorking());
    // A click after a moment stops the turn.
    QTest::qWait(500);
    QTest::mouseClick(&s.window, Qt::LeftButton, {}, at);
    QTRY_COMPARE(f.service.count("POST", stopPath), 1);
}

void TestChatViews::dockAndStrip_data()
{
    QTest::addColumn<int>("tasksStatus"); // 0: never loaded
    QTest::addColumn<QJsonArray>("tasks");
    QTest::addColumn<QJsonArray>("asks");
    QTest::addColumn<bool>("dock");
    QTest::addColumn<bool>("strip");
    const QJsonObject working{{"taskId", "t1"},
                              {"title", "Renew the parking permit"},
                              {"status", "working"},
                              {"createdAt", "2026-01-01T10:00:00Z"},
                              {"lastActivityAt", "2026-01-01T10:00:00Z"},
                              {"fromWebChat", true}};
    const QJsonObject ask{{"interactionId", "k1"},
                          {"taskId", "t1"},
                          {"kind", "approval"},
                          {"prompt", "Pay the 30 EUR fee?"},
                          {"options", QJsonArray{QJsonObject{{"id", "no"}, {"label", "Decline"}},
                                                 QJsonObject{{"id", "yes"}, {"label", "Approve"}}}},
                          {"status", "open"}};
    QJsonObject hiddenAsk = ask;
    hiddenAsk.insert("interactionId", "r1");
    QTest::newRow("not loaded") << 0 << QJsonArray{working} << QJsonArray{ask} << false << false;
    QTest::newRow("unavailable") << 404 << QJsonArray{working} << QJsonArray{ask} << false << false;
    QTest::newRow("available, nothing at work") << 200 << QJsonArray{} << QJsonArray{ask} << true << false;
    QTest::newRow("available with both") << 200 << QJsonArray{working} << QJsonArray{ask} << true << true;
    QTest::newRow("the chat's own question is not docked")
        << 200 << QJsonArray{working} << QJsonArray{hiddenAsk} << false << true;
}

void TestChatViews::dockAndStrip()
{
    QFETCH(int, tasksStatus);
    QFETCH(QJsonArray, tasks);
    QFETCH(QJsonArray, asks);
    QFETCH(bool, dock);
    QFETCH(bool, strip);
    Fixture f;
    QVERIFY(f.open({message("m0", "assistant", "I started the permit renewal.")}, {choice("r1", "Pick one", plans)}));
    if (tasksStatus == 200)
        f.service.on("GET", tasksPath, Reply::json(QJsonValue(QJsonObject{{"tasks", tasks}, {"asks", asks}})));
    else if (tasksStatus)
        f.service.on("GET", tasksPath, Reply::error(tasksStatus, "gone"));
    ChatHarness s(m_engine, f);
    QVERIFY(s.root);
    if (tasksStatus) {
        f.tasks.refresh();
        QTRY_VERIFY(f.tasks.isAvailable().has_value());
    }
    waitWhileNothingMoreShouldHappen(50);
    QCOMPARE(s.shows("asksDock"), dock);
    QCOMPARE(s.shows("tasksStrip"), strip);
    if (dock) {
        // The composer stays below the dock.
        QVERIFY(s.find("asksDock")->mapToScene({0, 0}).y() < s.find("composerBox")->mapToScene({0, 0}).y());
        s.click(s.find("askHeader"));
        QCOMPARE(s.root->property("opened").toStringList(), QStringList{"t1"});
    }
    if (strip && tasksStatus == 200 && dock) {
        s.shoot("tasks");
        f.service.on("POST", "/api/v1/tasks/t1/dismiss", Reply::withStatus(204));
        QMetaObject::invokeMethod(s.find("tasksStrip"), "dismiss", Q_ARG(QString, "t1"));
        QTRY_COMPARE(f.service.count("POST", "/api/v1/tasks/t1/dismiss"), 1);
    }
}

void TestChatViews::copyMessage()
{
    Fixture f;
    QVERIFY(f.open({message("m0", "assistant", "  Use **code** `SAVE10`\n")}));
    ChatHarness s(m_engine, f);
    QVERIFY(s.root);
    QTRY_VERIFY(s.row("m:m0"));
    // Rows build no menu until one is opened.
    QCOMPARE(s.objectsCalled("messageMenu"), 0);
    QGuiApplication::clipboard()->setText("before");
    s.click(s.find(s.row("m:m0"), "messageMenuArea"), Qt::RightButton);
    QQuickItem *copy = nullptr;
    QTRY_VERIFY([&] {
        copy = s.find(s.window.contentItem(), "copyItem");
        return copy && copy->isVisible();
    }());
    QCOMPARE(s.text(copy), "Copy");
    s.click(copy);
    QTRY_COMPARE(QGuiApplication::clipboard()->text(), "  Use **code** `SAVE10`\n");
    // Closed, it is gone again.
    QTRY_COMPARE(s.objectsCalled("messageMenu"), 0);
}

void TestChatViews::olderPageAndRowKinds()
{
    Fixture f;
    QJsonObject reply = message("u1", "user", "Yes, that one");
    reply.insert("replyTo", QJsonObject{{"id", "m0"}, {"role", "assistant"}, {"text", "Shall I book the 9:40 train?"}});
    // A quote of an empty text is a quote all the same.
    QJsonObject emptyQuote = message("u2", "user", "This one too");
    emptyQuote.insert("replyTo", QJsonObject{{"id", "m9"}, {"role", "assistant"}, {"text", ""}});
    QVERIFY(f.open({message("m0", "assistant", "Shall I book the 9:40 train?"), reply,
                    message("m1", "Assistant", "Booked."), message("m2", " user", "Thanks"), emptyQuote},
                   {}, true));
    // The older page answers with nothing more before it.
    f.service.set("GET", chatPath,
                  Reply::json(QJsonValue(QJsonObject{
                      {"sessionId", "s1"}, {"messages", QJsonArray{message("m-1", "assistant", "Earlier")}}})));
    ChatHarness s(m_engine, f);
    QVERIFY(s.root);
    QTRY_COMPARE(f.service.count("GET", chatPath), 2);
    QTRY_VERIFY(s.row("m:m-1"));
    QTRY_VERIFY(!s.find("olderSpinner")->isVisible());

    QQuickItem *quoted = s.row("m:u1");
    QVERIFY(s.find(quoted, "replyQuote")->isVisible());
    QCOMPARE(s.text(s.find(quoted, "replyQuoteText")), "Shall I book the 9:40 train?");
    QVERIFY(s.find(s.row("m:u2"), "replyQuote")->isVisible());
    QCOMPARE(s.text(s.find(s.row("m:u2"), "replyQuoteText")), "");
    QVERIFY(!ViewHarness::shows(s.find(s.row("m:m1"), "replyQuote")));
    // Only the exact role "user" is on the user's side.
    QVERIFY(!s.find(s.row("m:m1"), "messageBubble")->property("isUser").toBool());
    QVERIFY(!s.find(s.row("m:m2"), "messageBubble")->property("isUser").toBool());

    // Notices are plain text; an empty draft is an empty assistant bubble.
    f.push({{"type", "turn"}, {"turnId", "t1"}, {"status", "started"}});
    f.push({{"type", "turn"}, {"turnId", "t1"}, {"status", "failed"}, {"replied", false}});
    QTRY_VERIFY(s.find("noticeText"));
    QCOMPARE(s.text(s.find("noticeText")), ChatModel::failedTurnNotice);
    QCOMPARE(s.find("noticeText")->property("textFormat").toInt(), int(Qt::PlainText));
}

// The quote of a message and the options of a question draw their emoji
// presentation sequences in colour and everything else as written; a quote
// takes two lines at most, as tall as a quote without emoji.
void TestChatViews::quotesAndOptionsDrawEmoji()
{
    Fixture f;
    const QString quoted = QString::fromUtf8("I \u2764\uFE0F <b>it</b> &amp; \u2600\uFE0F 1\uFE0F\u20E3 #\uFE0F\u20E3 "
                                             "\u2764\uFE0F\u200D\U0001F525 \U0001F3F3\uFE0F\u200D\U0001F308 "
                                             "\U0001F468\u200D\U0001F469\u200D\U0001F467");
    const QString words = QStringLiteral("the quote of a longer message goes on and on, ").repeated(8);
    const auto reply = [](const QString &id, const QString &text) {
        QJsonObject o = message(id, "user", "Yes");
        o.insert("replyTo", QJsonObject{{"id", "m0"}, {"role", "assistant"}, {"text", text}});
        return o;
    };
    const QJsonArray options{QJsonObject{{"id", "l"}, {"label", QString::fromUtf8("Love it \u2764\uFE0F")}},
                             QJsonObject{{"id", "n"}, {"label", "<i>Not</i> really"}}};
    QVERIFY(f.open({message("m0", "assistant", quoted), reply("u1", quoted),
                    reply("u2", QString::fromUtf8("Sure \u2764\uFE0F ") + words), reply("u3", "Sure " + words)},
                   {choice("r1", "And you?", options)}));
    ChatHarness s(m_engine, f, {820, 1100});
    QVERIFY(s.root);
    QTRY_VERIFY(s.row("m:u3"));
    QTRY_VERIFY(s.row("i:r1"));
    QQuickItem *quote = s.find(s.row("m:u1"), "replyQuoteText");
    QVERIFY(quote);
    QCOMPARE(quote->property("textFormat").toInt(), int(Qt::RichText));

    // What the quote shows, face by face: the sequences (their selectors
    // left out) from the colour emoji face, the rest in the caption's face,
    // the message's tags and entities as text.
    const auto shown = [](QQuickItem *item) {
        auto doc = std::make_unique<QTextDocument>();
        doc->setDocumentMargin(0);
        doc->setDefaultFont(item->property("font").value<QFont>());
        doc->setHtml(item->property("text").toString());
        doc->setUseDesignMetrics(true);
        doc->setTextWidth(item->width());
        doc->size(); // lays it out
        return doc;
    };
    const std::unique_ptr<QTextDocument> doc = shown(quote);
    QString withoutSelectors = quoted;
    withoutSelectors.remove(QChar(0xFE0F));
    QCOMPARE(doc->toPlainText(), withoutSelectors);
    QString fromEmojiFace;
    for (auto fragment = doc->firstBlock().begin(); !fragment.atEnd(); ++fragment) {
        const QTextCharFormat format = fragment.fragment().charFormat();
        QCOMPARE(format.fontWeight(), int(QFont::Normal));
        if (format.fontFamilies().toStringList().value(0) == emojiFamily())
            fromEmojiFace += fragment.fragment().text();
    }
    QCOMPARE(fromEmojiFace, QString::fromUtf8("\u2764\u2600"
                                              "1\u20E3#\u20E3\u2764\u200D\U0001F525"
                                              "\U0001F3F3\u200D\U0001F308"));
    QCOMPARE(accessibleName(quote), quoted);
    QQuickItem *option = s.find(s.find(s.row("i:r1"), "option_l"), "optionLabel");
    QCOMPARE(option->property("textFormat").toInt(), int(Qt::RichText));
    QCOMPARE(shown(option)->toRawText(), QString::fromUtf8("Love it \u2764"));
    QCOMPARE(s.find(s.find(s.row("i:r1"), "option_n"), "optionLabel")->property("textFormat").toInt(),
             int(Qt::PlainText));

    // A long quote ends in an ellipsis on its second line, as tall as the
    // same quote without emoji, which Qt elides itself.
    QQuickItem *longQuote = s.find(s.row("m:u2"), "replyQuoteText");
    QQuickItem *plainQuote = s.find(s.row("m:u3"), "replyQuoteText");
    QCOMPARE(plainQuote->property("textFormat").toInt(), int(Qt::PlainText));
    QCOMPARE(longQuote->property("textFormat").toInt(), int(Qt::RichText));
    const std::unique_ptr<QTextDocument> longDoc = shown(longQuote);
    QCOMPARE(longDoc->firstBlock().layout()->lineCount(), 2);
    QVERIFY2(longDoc->toPlainText().endsWith(QChar(0x2026)), qPrintable(longDoc->toPlainText()));
    QCOMPARE(longQuote->height(), plainQuote->height());
    QCOMPARE(longQuote->width(), plainQuote->width());

    s.shoot("reply-quote-emoji");
    const QImage image = s.window.grabWindow();
    const qreal dpr = s.window.effectiveDevicePixelRatio();
    const QRect area =
        QRectF(quote->mapToScene(QPointF(0, 0)) * dpr, quote->size() * dpr).toAlignedRect() & image.rect();
    int coloured = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            coloured += std::max({c.red(), c.green(), c.blue()}) - std::min({c.red(), c.green(), c.blue()}) > 80;
        }
    QVERIFY2(coloured > 150, qPrintable(QString::number(coloured)));
}

// A long transcript opens at its end; the page before is asked for only
// when its top comes into view, once per coming into view when it fails.
void TestChatViews::olderPageOnlyWhenTheTopShows()
{
    Fixture f;
    QJsonArray messages;
    for (int i = 0; i < 40; ++i)
        messages.append(message(QString("m%1").arg(i), i % 2 ? "assistant" : "user",
                                QString("Message %1, long enough to take a line or two of the transcript.").arg(i)));
    QVERIFY(f.open(messages, {}, true));
    const auto page = [](int from, bool more) {
        QJsonArray older;
        for (int i = from; i < from + 10; ++i)
            older.append(message(QString("o%1").arg(i), "assistant", QString("Older message %1").arg(i)));
        QJsonObject reply{{"sessionId", "s1"}, {"messages", older}};
        if (more)
            reply.insert("olderThan", 100 - from);
        return Reply::json(QJsonValue(reply));
    };
    f.service.set("GET", chatPath, page(0, true));
    ChatHarness s(m_engine, f);
    QVERIFY(s.root);
    QTRY_VERIFY(s.row("m:m39"));
    QTRY_VERIFY(s.list()->property("atYEnd").toBool());
    waitWhileNothingMoreShouldHappen(300);
    QCOMPARE(f.service.count("GET", chatPath), 1); // the opening only

    // The top of the transcript is the end of the newest-first list; rows
    // made on the way change the estimate of its height, so the view goes
    // on up to the top of its content, as a user scrolling up would, until
    // a page is asked for (going on after that would be a user who scrolls
    // up again, to the top the new page made).
    const auto toTop = [&] {
        const int asked = f.service.count("GET", chatPath);
        const auto pageAsked = [&] { return f.chat.isLoadingOlder() || f.service.count("GET", chatPath) != asked; };
        QMetaObject::invokeMethod(s.list(), "positionViewAtEnd");
        for (int i = 0; i < 3 && !pageAsked(); ++i) {
            QTest::qWait(30);
            if (!pageAsked())
                s.list()->setProperty("contentY", s.list()->property("originY"));
        }
    };
    const auto toBottom = [&] { QMetaObject::invokeMethod(s.list(), "positionViewAtBeginning"); };
    toTop();
    QTRY_COMPARE(f.service.count("GET", chatPath), 2);
    QTRY_VERIFY(f.chat.messageCount() == 50);
    waitWhileNothingMoreShouldHappen(300);
    QCOMPARE(f.service.count("GET", chatPath), 2); // the new page pushed the top away

    // A page that fails is asked for again only when the top comes back.
    f.service.set("GET", chatPath, Reply::error(500, "Down"));
    toTop();
    QTRY_COMPARE(f.service.count("GET", chatPath), 3);
    QTRY_VERIFY(!f.chat.isLoadingOlder());
    waitWhileNothingMoreShouldHappen(300);
    QCOMPARE(f.service.count("GET", chatPath), 3);
    f.service.set("GET", chatPath, page(10, false));
    toBottom();
    QTRY_VERIFY(s.row("m:m39"));
    waitWhileNothingMoreShouldHappen(100);
    QCOMPARE(f.service.count("GET", chatPath), 3);
    toTop();
    QTRY_COMPARE(f.service.count("GET", chatPath), 4);
    QTRY_VERIFY(!f.chat.hasOlder());
    QTRY_VERIFY(s.row("m:o19"));
}

// A long transcript with older pages, shown at its end with the composer
// focused: once the caret has stopped blinking, nothing moves and the window
// draws no frame. Typing wakes the caret again.
void TestChatViews::settledViewDrawsNothing()
{
    Fixture f;
    QJsonArray messages;
    for (int i = 0; i < 300; ++i)
        messages.append(message(QStringLiteral("m%1").arg(i), i % 2 ? "assistant" : "user",
                                QStringLiteral("Message %1 with **some** text").arg(i)));
    QVERIFY(f.open(messages, {}, true));
    // The older page the view asks for stays on its way.
    f.service.set("GET", chatPath,
                  Reply::json(QJsonValue(QJsonObject{{"messages", QJsonArray()}, {"olderThan", 50}})).hold());
    ChatHarness s(m_engine, f);
    QVERIFY(s.root);
    s.root->setProperty("caretBlinkTime", 400);
    s.window.requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(&s.window));
    QTRY_VERIFY(s.row("m:m299"));
    QQuickItem *caret = s.find("composerCaret");
    QVERIFY(caret && caret->isVisible());
    QTRY_VERIFY(!caret->property("blinking").toBool());
    QTest::qWait(100); // the frame that shows the caret on for good

    int frames = 0;
    connect(
        &s.window, &QQuickWindow::afterRendering, this, [&] { ++frames; }, Qt::DirectConnection);
    waitWhileNothingMoreShouldHappen(1500);
    QCOMPARE(frames, 0);
    QVERIFY(caret->isVisible());
    QCOMPARE(caret->opacity(), 1.0);

    s.type("a");
    QVERIFY(caret->property("blinking").toBool());
    QTRY_VERIFY(frames > 0);
    QTRY_VERIFY(!caret->property("blinking").toBool());
}

// The transcript's first frame costs only the rows it shows, whether the
// chat opened before the page (its snapshot sent ahead at start) or after;
// the rows around them are made after that frame, for smooth scrolling. A
// row's height is known as it is made, however many lines its text wraps
// to: none is made, found to be taller, and dropped again before the frame.
void TestChatViews::firstFrameMakesOnlyTheRowsInView_data()
{
    QTest::addColumn<bool>("openedFirst");
    QTest::newRow("chat opened before the page") << true;
    QTest::newRow("chat opened while the page shows") << false;
}

void TestChatViews::firstFrameMakesOnlyTheRowsInView()
{
    QFETCH(bool, openedFirst);
    Fixture f;
    QJsonArray messages;
    for (int i = 0; i < 40; ++i)
        messages.append(message(QStringLiteral("m%1").arg(i), i % 2 ? "assistant" : "user",
                                i % 3 ? QStringLiteral("Message %1 with **some** text that takes a line or two").arg(i)
                                      : QStringLiteral("Message %1 wraps: ").arg(i) +
                                            QStringLiteral("a reply of a few lines, as most are. ").repeated(6)));
    if (openedFirst)
        QVERIFY(f.open(messages));
    ViewHarness s(onClient(m_engine, &f.api), "import QtQuick\nimport Talvo.Chat\nChatView {}",
                  {{"chat", QVariant::fromValue(&f.chat)}, {"tasks", QVariant::fromValue(&f.tasks)}},
                  // Made at its size, as the shell's loader makes it.
                  {.size = {820, 760}, .fillWindow = true, .activeBeforeLoad = true, .shown = false,
                   .shotPrefix = "chat-"});
    QVERIFY(s.root);
    QQuickItem *list = s.find("transcript");
    QVERIFY(list);
    // Every row the list has made, whether it still holds it or not.
    QSet<QQuickItem *> rowsHeld;
    int rowsMade = 0;
    QObject watching; // goes before the rows it watches
    QQuickItem *content = qvariant_cast<QQuickItem *>(list->property("contentItem"));
    QVERIFY(content);
    const auto noteRows = [&] {
        for (QQuickItem *child : content->childItems()) {
            if (!QByteArray(child->metaObject()->className()).startsWith("ChatRowView") || rowsHeld.contains(child))
                continue;
            ++rowsMade;
            rowsHeld.insert(child);
            connect(child, &QObject::destroyed, &watching, [&rowsHeld, child] { rowsHeld.remove(child); });
        }
    };
    connect(content, &QQuickItem::childrenChanged, &watching, noteRows);
    noteRows();
    // Rows made, and rows in the list's viewport, when a frame is drawn.
    struct Count {
        int made = -1;
        int inView = -1;
        int madeEver = -1;
    };
    std::optional<Count> first;
    const auto count = [&] {
        Count c{0, 0, rowsMade};
        std::function<void(QQuickItem *)> visit = [&](QQuickItem *item) {
            for (QQuickItem *child : item->childItems()) {
                if (child->objectName().startsWith(QLatin1String("row_"))) {
                    ++c.made;
                    const qreal top = child->mapToItem(list, QPointF(0, 0)).y();
                    c.inView += child->isVisible() && top + child->height() > 0 && top < list->height();
                } else {
                    visit(child);
                }
            }
        };
        visit(list);
        return c;
    };
    connect(
        &s.window, &QQuickWindow::afterRendering, this,
        [&] {
            if (!first && list->isVisible()) {
                const Count c = count();
                if (c.made > 0)
                    first = c;
            }
        },
        Qt::DirectConnection);
    // What others who follow the frames (the frame log among them) see as
    // the frame is shown: the rows around the view are made after they ran.
    std::optional<Count> swapped;
    connect(
        &s.window, &QQuickWindow::frameSwapped, this,
        [&] {
            if (first && !swapped)
                swapped = count();
        },
        Qt::DirectConnection);
    if (!openedFirst) {
        QTest::qWait(20);
        QVERIFY(!first);
        QVERIFY(f.open(messages));
    }
    QTRY_VERIFY(first);
    QVERIFY(first->inView >= 3);
    QCOMPARE(first->made, first->inView);
    QCOMPARE(first->madeEver, first->made);
    QTRY_VERIFY(swapped);
    QCOMPARE(swapped->made, first->made);
    // Then the rows around the view.
    QTRY_VERIFY(count().made > count().inView);
}

// Every object a view holds under `object`: its items, their QObject
// children (handlers, attached objects, components, text documents) and
// theirs.
static void objectsUnder(QObject *object, QSet<QObject *> &seen)
{
    if (!object || seen.contains(object))
        return;
    seen.insert(object);
    for (QObject *child : object->children())
        objectsUnder(child, seen);
    if (auto *item = qobject_cast<QQuickItem *>(object)) {
        for (QQuickItem *child : item->childItems())
            objectsUnder(child, seen);
    }
}

// A long chat of short plain messages, as most chats are, in a page of the
// app window's size: a row makes only what it shows (no quote, no list of
// attachments, no code boxes, no picture when the message has none), so the
// chat opens sooner and holds less.
void TestChatViews::rowsAreLight()
{
    Fixture f;
    QJsonArray messages;
    for (int i = 0; i < 200; ++i)
        messages.append(message(QStringLiteral("m%1").arg(i), i % 2 ? "assistant" : "user",
                                i % 2 ? QStringLiteral("Answer %1: that is **taken care** of.").arg(i)
                                      : QStringLiteral("Question %1: what about the next item?").arg(i)));
    QVERIFY(f.open(messages));
    ChatHarness s(m_engine, f, {960, 770});
    QVERIFY(s.root);
    QTRY_VERIFY(s.row(QStringLiteral("m:m199")));
    QList<QQuickItem *> made;
    std::function<void(QQuickItem *)> visit = [&](QQuickItem *item) {
        for (QQuickItem *child : item->childItems()) {
            if (child->objectName().startsWith(QLatin1String("row_")))
                made.append(child);
            else
                visit(child);
        }
    };
    visit(s.list());
    QVERIFY(made.size() >= 5);
    for (QQuickItem *row : std::as_const(made)) {
        QSet<QObject *> seen;
        objectsUnder(row, seen);
        QMap<QByteArray, int> byClass;
        for (QObject *o : std::as_const(seen))
            ++byClass[QByteArray(o->metaObject()->className()).split('_').first()];
        const auto census = [&] {
            QByteArray out = row->objectName().toUtf8() + ":";
            for (auto it = byClass.cbegin(); it != byClass.cend(); ++it)
                out += " " + it.key() + " " + QByteArray::number(it.value());
            return out;
        };
        QVERIFY2(!ViewHarness::find(row, "replyQuote"), census());
        QVERIFY2(!byClass.contains("QQuickRepeater"), census());
        QVERIFY2(!byClass.contains("QQuickImage") && !byClass.contains("TalvoIconImage"), census());
        QVERIFY2(seen.size() <= 36, census());
        QCOMPARE(s.bubble(row, "messageBubble"), row->property("text").toString());
    }
}

QTEST_MAIN(TestChatViews)
#include "tst_chatviews.moc"

// What a careless or hostile service may send in one transcript: the window
// must settle, fetch each failing picture once, and keep its rows.
void TestChatViews::hostileTranscriptSettles()
{
    Fixture f;
    int imageRequests = 0;
    f.service.handlePrefix("GET", "/api/v1/agent/media/images/", [&](const talvo::test::RecordedRequest &r) {
        ++imageRequests;
        if (r.path.endsWith("img-redirect"))
            return Reply::withStatus(302).header("location", "http://127.0.0.2:9/elsewhere.png");
        return Reply::error(404, "No such picture");
    });
    auto image = [](const QString &id, const QJsonObject &data) {
        QJsonObject d = data;
        d.insert("width", 400);
        d.insert("height", 300);
        return QJsonObject{{"type", "image"}, {"id", id}, {"data", d}};
    };
    auto link = [](const QString &id, const QString &url) {
        return QJsonObject{{"type", "link_button"}, {"id", id}, {"data", QJsonObject{{"label", "Open"}, {"url", url}}}};
    };
    QString longText;
    for (int i = 0; longText.size() < 20000; ++i)
        longText += QString("Paragraph %1 of a very long answer, with **bold** words and `code`. ").arg(i) +
                    ((i % 8 == 7) ? QString("\n\n") : QString());
    QString longWord;
    while (longWord.size() < 50000)
        longWord += "0123456789abcdef";
    QJsonArray messages;
    for (int i = 0; i < 6; ++i)
        messages.append(message(QString("m%1").arg(i), i % 2 ? "assistant" : "user", QString("Message %1").arg(i)));
    messages.append(message("dup", "user", "The same id twice (first)"));
    messages.append(message("dup", "assistant", "The same id twice (second)"));
    messages.append(message("a/b", "user", "An id with a slash"));
    messages.append(message("..", "assistant", "An id of two dots"));
    messages.append(message("%2F", "user", "An encoded slash"));
    messages.append(
        message("images", "assistant", "Pictures that must not load:",
                QJsonArray{image("i1", {{"url", "file:///etc/passwd"}}), image("i2", {{"url", "../../../auth/me"}}),
                           image("i3", {{"imageId", "x%2Fy"}}), image("i4", {{"imageId", "img-redirect"}}),
                           image("i5", {{"url", "http://127.0.0.2:9/pixel.png"}})}));
    messages.append(message("long", "assistant", longText));
    messages.append(message("links", "assistant", "Links:",
                            QJsonArray{link("l1", "javascript:alert(1)"), link("l2", "file:///etc/passwd"),
                                       link("l3", "data:text/html,<script>alert(1)</script>")}));
    messages.append(
        message("card", "assistant", "A card:",
                QJsonArray{QJsonObject{{"type", "widget"},
                                       {"id", "w1"},
                                       {"data", QJsonObject{}},
                                       {"fallback", QJsonObject{{"text", "<b>bold?</b><script>x</script>"}}}}}));
    messages.append(message("word", "assistant", longWord));
    QVERIFY(f.open(messages));
    ChatHarness s(m_engine, f, {1000, 720});
    QVERIFY(s.root);
    QTRY_VERIFY(s.row("m:word"));
    // Two seconds of idling: the event loop answers at once and the pictures
    // are not fetched again.
    QElapsedTimer idle;
    idle.start();
    qint64 worst = 0;
    while (idle.elapsed() < 2000) {
        QElapsedTimer turn;
        turn.start();
        QTest::qWait(20);
        worst = std::max(worst, turn.elapsed() - 20);
    }
    // Scrolling the pictures out of reach and back makes their rows again;
    // a picture that failed is not fetched again.
    auto allFailed = [&] {
        QQuickItem *row = s.row("m:images");
        int failed = 0;
        std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
            if (item->objectName() == QLatin1String("chatImage") && item->property("failed").toBool())
                ++failed;
            for (QQuickItem *child : item->childItems())
                walk(child);
        };
        if (row)
            walk(row);
        return failed == 5;
    };
    int settled = -1;
    for (int i = 0; i < 4; ++i) {
        QMetaObject::invokeMethod(s.list(), "positionViewAtEnd");
        QTRY_VERIFY(s.row("m:images"));
        QTRY_VERIFY(allFailed());
        if (settled < 0)
            settled = imageRequests;
        QMetaObject::invokeMethod(s.list(), "positionViewAtBeginning");
        QTRY_VERIFY(!s.row("m:images"));
    }
    QCOMPARE(imageRequests, settled);
    qDebug() << "image requests" << imageRequests << "worst stall" << worst << "ms";
    QVERIFY2(worst < 500, qPrintable(QString::number(worst)));
}

// Pictures are kept, scaled to their frame, so a row made again shows its
// picture without a fetch; a reply the service marks as not to be kept is
// fetched again.
void TestChatViews::picturesKeptWhileRowsAreMadeAgain()
{
    Fixture f;
    QHash<QByteArray, int> requests;
    const QByteArray big = png({1600, 1200}, QColor("#3d7fb8"));
    f.service.handlePrefix("GET", "/api/v1/agent/media/images/", [&](const talvo::test::RecordedRequest &r) {
        ++requests[r.path.mid(r.path.lastIndexOf('/') + 1)];
        Reply reply = Reply::bytes(big, "image/png");
        if (r.path.endsWith("fresh"))
            reply.header("cache-control", "no-store");
        else
            reply.header("cache-control", "private, max-age=3600");
        return reply;
    });
    auto image = [](const QString &id, const QString &imageId) {
        return QJsonObject{{"type", "image"},
                           {"id", id},
                           {"data", QJsonObject{{"imageId", imageId}, {"width", 1600}, {"height", 1200}}}};
    };
    QJsonArray messages;
    messages.append(
        message("pics", "assistant", "Two pictures:", QJsonArray{image("i1", "kept"), image("i2", "fresh")}));
    for (int i = 0; i < 40; ++i)
        messages.append(message(QString("m%1").arg(i), i % 2 ? "assistant" : "user", QString("Message %1").arg(i)));
    QVERIFY(f.open(messages));
    ChatHarness s(m_engine, f, {820, 600});
    QVERIFY(s.root);
    QTRY_VERIFY(s.row("m:m39"));
    // The transcript lays out newest first: its end is the oldest row.
    for (int round = 0; round < 3; ++round) {
        QMetaObject::invokeMethod(s.list(), "positionViewAtEnd");
        QTRY_VERIFY(s.row("m:pics"));
        auto *kept = qobject_cast<ChatImage *>(s.find(s.find(s.row("m:pics"), "attachment_i1"), "chatImage"));
        auto *fresh = qobject_cast<ChatImage *>(s.find(s.find(s.row("m:pics"), "attachment_i2"), "chatImage"));
        QVERIFY(kept && fresh);
        QTRY_VERIFY(kept->hasImage());
        QTRY_VERIFY(fresh->hasImage());
        // Kept at the frame's size in device pixels, not at 1600 x 1200.
        const qreal dpr = kept->window()->effectiveDevicePixelRatio();
        QCOMPARE(kept->image().size(), QSize(qCeil(280 * dpr), qCeil(210 * dpr)));
        QMetaObject::invokeMethod(s.list(), "positionViewAtBeginning");
        QTRY_VERIFY(!s.row("m:pics"));
    }
    QCOMPARE(requests.value("kept"), 1);
    QCOMPARE(requests.value("fresh"), 3);
}

// The asks dock arriving after the chat opened makes the transcript shorter:
// its end stays in view.
void TestChatViews::endStaysInViewWhenTheBarGrows()
{
    Fixture f;
    QJsonArray messages;
    for (int i = 0; i < 30; ++i)
        messages.append(message(QString("m%1").arg(i), "assistant", QString("Message number %1").arg(i)));
    QVERIFY(f.open(messages));
    const QJsonObject ask{
        {"interactionId", "a1"}, {"taskId", "t1"},
        {"kind", "approval"},    {"prompt", "Book the table for four at 19:30?"},
        {"status", "open"},      {"options", QJsonArray{QJsonObject{{"id", "approve"}, {"label", "Book it"}}}}};
    const QJsonObject task{{"taskId", "t1"},
                           {"title", "Book a table"},
                           {"status", "needs_you"},
                           {"createdAt", "2026-01-01T10:00:00Z"},
                           {"lastActivityAt", "2026-01-01T10:00:00Z"},
                           {"fromWebChat", true}};
    f.service.on("GET", tasksPath,
                 Reply::json(QJsonValue(QJsonObject{{"tasks", QJsonArray{task}}, {"asks", QJsonArray{ask}}})));
    ChatHarness s(m_engine, f);
    QVERIFY(s.root);
    auto *list = s.list();
    QTRY_VERIFY(s.row("m:m29"));
    QTRY_VERIFY(list->property("atYEnd").toBool());
    const qreal before = list->height();
    f.tasks.refresh();
    QTRY_VERIFY(s.shows("asksDock"));
    QTRY_VERIFY(list->height() < before);
    QTRY_VERIFY(list->property("atYEnd").toBool());
    QVERIFY(s.row("m:m29")->mapToScene({0, 0}).y() + s.row("m:m29")->height() <=
            list->mapToScene({0, list->height()}).y());

    // The bar settling a few pixels either way, as the dock's text lays out:
    // the list moves its content as its height changes, before it tells of
    // the new height; the end stays in view each time.
    for (const qreal step : {12.0, -12.0, 200.0, -200.0, 1.0}) {
        s.root->setHeight(s.root->height() + step);
        QTRY_VERIFY2(list->property("atYEnd").toBool(), qPrintable(QString("after %1").arg(step)));
        QVERIFY(list->property("pinned").toBool());
    }
}

namespace {

// The rows of `area` (in item coordinates) whose pixels differ from `fill`
// by more than a faint anti-aliasing edge: the first and the last, or -1.
std::pair<int, int> inkRows(const QImage &image, QQuickItem *item, QRectF area, QColor fill)
{
    const qreal dpr = item->window()->effectiveDevicePixelRatio();
    const QRect r = QRectF(item->mapToScene(area.topLeft()) * dpr, area.size() * dpr).toAlignedRect() & image.rect();
    int first = -1, last = -1;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - fill.red()) + std::abs(c.green() - fill.green()) + std::abs(c.blue() - fill.blue()) >
                120) {
                if (first < 0)
                    first = y - r.top();
                last = y - r.top();
                break;
            }
        }
    }
    return {first, last};
}

} // namespace

// One line of capitals (no descenders) sits in the middle of its bubble and
// of its option row: as much space above the letters as below.
void TestChatViews::oneLineTextSitsInTheMiddle()
{
    Fixture f;
    const QJsonArray options{QJsonObject{{"id", "b"}, {"label", "BASIC"}},
                             QJsonObject{{"id", "p"}, {"label", "PRO PLAN"}}};
    QVERIFY(f.open({message("u0", "user", "HELLO THERE"), message("m0", "assistant", "FINE THANKS")},
                   {choice("r1", "WHICH ONE?", options)}));
    ChatHarness s(m_engine, f);
    QVERIFY(s.root);
    QTRY_VERIFY(s.row("i:r1"));
    QTest::qWait(100);
    const QImage image = s.window.grabWindow();
    image.save(outputDir() + "/chat-one-line.png");
    const auto check = [&](QQuickItem *box, QRectF area, QColor fill) {
        QVERIFY(box);
        const auto [first, last] = inkRows(image, box, area, fill);
        QVERIFY(first >= 0);
        const qreal dpr = s.window.effectiveDevicePixelRatio();
        const int above = first;
        const int below = int(std::lround(area.height() * dpr)) - 1 - last;
        QVERIFY2(
            std::abs(above - below) <= std::ceil(dpr),
            qPrintable(QString("%1: %2 px above the letters, %3 below").arg(box->objectName()).arg(above).arg(below)));
    };
    for (const char *row : {"m:u0", "m:m0"}) {
        QQuickItem *box = s.find(s.row(row), "bubbleBox");
        // Clear of the rounded corners.
        check(box, QRectF(24, 0, box->width() - 48, box->height()), box->property("color").value<QColor>());
    }
    for (const char *option : {"option_b", "option_p"}) {
        QQuickItem *button = s.find(s.row("i:r1"), option);
        QQuickItem *label = s.find(button, "optionLabel");
        check(button, QRectF(label->x(), 0, label->implicitWidth(), button->height()), Theme().mutedFill());
    }
}

// The composer grows line by line to ten lines, all of them in full view,
// then scrolls.
void TestChatViews::composerGrowsToTenLines()
{
    Fixture f;
    QVERIFY(f.open());
    ChatHarness s(m_engine, f);
    QVERIFY(s.root);
    QQuickItem *field = s.find("composerField");
    auto *scroll = s.find("composerScroll");
    QTRY_VERIFY(field->hasActiveFocus());
    qreal previous = scroll->height();
    for (int i = 1; i <= 10; ++i) {
        if (i > 1)
            QTest::keyClick(&s.window, Qt::Key_Return, Qt::ShiftModifier);
        s.type(QString("line %1").arg(i));
        QTRY_COMPARE(field->property("lineCount").toInt(), i);
        QTest::qWait(20);
        if (i > 1)
            QVERIFY(scroll->height() > previous);
        previous = scroll->height();
        // Every line in view: nothing scrolled, nothing cut at the bottom.
        QCOMPARE(scroll->property("contentY").toReal(), 0.0);
        QVERIFY2(field->height() <= scroll->height(),
                 qPrintable(QString("line %1: text %2, view %3").arg(i).arg(field->height()).arg(scroll->height())));
    }
    s.shoot("composer-ten-lines");
    QTest::keyClick(&s.window, Qt::Key_Return, Qt::ShiftModifier);
    s.type("line 11");
    QTRY_VERIFY(scroll->property("contentY").toReal() > 0);
    QCOMPARE(scroll->height(), previous);
}

// Pictures whose data gives an extreme shape keep a bounded frame: a
// hostile size does not blank the chat, and a message sent afterwards shows
// at the end.
void TestChatViews::extremeImagesKeepTheChat()
{
    Fixture f;
    QJsonArray messages{message("m0", "assistant", "Before the pictures")};
    const QList<std::pair<double, double>> sizes{{1, 1e5}, {1, 1e9}, {1, 1e13}, {1e5, 1}, {1e9, 1}, {1e13, 1}};
    for (qsizetype i = 0; i < sizes.size(); ++i) {
        const QJsonObject picture{{"type", "image"},
                                  {"id", QString("p%1").arg(i)},
                                  {"data", QJsonObject{{"width", sizes.at(i).first}, {"height", sizes.at(i).second}}}};
        messages.append(message(QString("i%1").arg(i), "assistant", "", QJsonArray{picture}));
    }
    messages.append(message("m1", "assistant", "After the pictures"));
    QVERIFY(f.open(messages));
    ChatHarness s(m_engine, f);
    QVERIFY(s.root);
    QTest::qWait(200);
    s.shoot("extreme-pictures");
    const auto inView = [&](const QString &rowId) {
        QQuickItem *row = s.row(rowId);
        if (!row || !row->isVisible() || row->height() <= 0)
            return false;
        const qreal top = row->mapToItem(s.list(), QPointF(0, 0)).y();
        return top >= 0 && top + row->height() <= s.list()->height();
    };
    QTRY_VERIFY(inView("m:m1"));

    f.push({{"type", "message"}, {"message", message("u2", "user", "Sent afterwards")}});
    QTRY_VERIFY(inView("m:u2"));
    QVERIFY(s.shows("composerBox"));

    // Each frame is bounded, the tall ones by height, the wide ones by
    // width over height.
    for (qsizetype i = 0; i < sizes.size(); ++i) {
        const QString rowId = QString("m:i%1").arg(i);
        const int newestFirst = f.chat.transcript()->rowCount() - 1 - f.chat.transcript()->indexOfRow(rowId);
        QMetaObject::invokeMethod(s.list(), "positionViewAtIndex", Q_ARG(int, newestFirst), Q_ARG(int, 0));
        QTRY_VERIFY(s.row(rowId));
        QQuickItem *frame = s.find(s.find(s.row(rowId), QString("attachment_p%1").arg(i)), "attachmentImage");
        QVERIFY(frame);
        QCOMPARE(frame->width(), 280.0);
        QCOMPARE(frame->height(), sizes.at(i).second > 1 ? 5600.0 : 14.0);
        // The photo icon of a picture that fails stays within its frame.
        QQuickItem *icon = s.find(frame, "imageFailedIcon");
        QTRY_VERIFY(icon->isVisible());
        QVERIFY(icon->height() <= frame->height());
    }
}

// The composer sets its text in the body style, font and line height (it
// was 52 high with one line, 20 a line more): one line makes a box 56 high,
// each further line adds 24, and a line of capitals sits in the middle of
// the box. Sent, the composer is one line again.
void TestChatViews::composerLinesAreBodyLines()
{
    Fixture f;
    QVERIFY(f.open());
    ChatHarness s(m_engine, f);
    QVERIFY(s.root);
    QQuickItem *box = s.find("composerBox");
    QQuickItem *field = s.find("composerField");
    QTRY_VERIFY(field->hasActiveFocus());
    QCOMPARE(box->height(), 56.0);
    // The caret of the empty composer stands where the text starts.
    QQuickItem *caret = s.find("composerCaret");
    QTRY_COMPARE(caret->mapToScene({0, 0}).y(), s.find("composerPlaceholder")->mapToScene({0, 0}).y());

    s.type("HELLO");
    QTest::qWait(50);
    QCOMPARE(box->height(), 56.0);
    const QImage image = s.window.grabWindow();
    const qreal dpr = s.window.effectiveDevicePixelRatio();
    // Left of the send button, clear of the rounded ends.
    const QRectF area(24, 0, box->width() - 24 - 48, box->height());
    const auto [first, last] = inkRows(image, box, area, Theme().canvas());
    QVERIFY(first >= 0);
    const int above = first;
    const int below = int(std::lround(area.height() * dpr)) - 1 - last;
    QVERIFY2(std::abs(above - below) <= std::ceil(dpr),
             qPrintable(QString("%1 px above the letters, %2 below").arg(above).arg(below)));

    const auto lineTop = [&](int position) {
        QRectF r;
        QMetaObject::invokeMethod(field, "positionToRectangle", Q_RETURN_ARG(QRectF, r), Q_ARG(int, position));
        return r.y();
    };
    QTest::keyClick(&s.window, Qt::Key_Return, Qt::ShiftModifier);
    s.type("WORLD");
    QTest::keyClick(&s.window, Qt::Key_Return, Qt::ShiftModifier);
    s.type("AGAIN");
    QTRY_COMPARE(field->property("lineCount").toInt(), 3);
    QCOMPARE(lineTop(6) - lineTop(0), 24.0);
    QCOMPARE(lineTop(12) - lineTop(6), 24.0);
    QTRY_COMPARE(box->height(), 56.0 + 2 * 24);
    s.shoot("composer-three-lines");

    QTest::keyClick(&s.window, Qt::Key_Return);
    QTRY_COMPARE(box->height(), 56.0);
    QTest::keyClick(&s.window, Qt::Key_Return, Qt::ShiftModifier);
    QTRY_COMPARE(field->property("lineCount").toInt(), 2);
    QCOMPARE(box->height(), 56.0 + 24);
}

namespace {

// Timers of `object` and the objects it owns that the event loop runs.
int runningTimers(QObject *object)
{
    int n = int(QAbstractEventDispatcher::instance()->registeredTimers(object).size());
    for (QObject *child : object->children())
        n += runningTimers(child);
    return n;
}

} // namespace

// Opened in a window that is not the active one, the composer's caret is
// on and still: the text field's own blink timer does not run. Coming to
// the front, the caret blinks for a while; then, and behind another window,
// nothing ticks and the window draws nothing.
void TestChatViews::caretRestsWhileTheWindowIsInactive()
{
    QStyleHints *hints = QGuiApplication::styleHints();
    const int flash = hints->cursorFlashTime();
    hints->setCursorFlashTime(100);
    const auto restore = qScopeGuard([&] { hints->setCursorFlashTime(flash); });

    Fixture f;
    QVERIFY(f.open({message("m0", "assistant", "Hello")}));
    ChatHarness s(m_engine, f, {820, 760}, false);
    QVERIFY(s.root);
    s.root->setProperty("caretBlinkTime", 300);
    QQuickItem *field = s.find("composerField");
    QQuickItem *caret = s.find("composerCaret");
    QVERIFY(!s.window.isActive());
    QVERIFY(field->hasActiveFocus());
    QVERIFY(caret && caret->isVisible());
    QTest::qWait(250);
    QVERIFY(!field->property("cursorVisible").toBool());
    QCOMPARE(runningTimers(field), 0);
    QCOMPARE(caret->opacity(), 1.0);

    s.window.show();
    QVERIFY(QTest::qWaitForWindowActive(&s.window));
    QTRY_VERIFY(s.row("m:m0"));
    QTRY_VERIFY(caret->property("blinking").toBool());
    QTRY_VERIFY(!caret->property("blinking").toBool());
    QTest::qWait(100);

    int frames = 0;
    connect(
        &s.window, &QQuickWindow::afterRendering, this, [&] { ++frames; }, Qt::DirectConnection);
    const auto still = [&](const char *when) {
        QVERIFY2(!field->property("cursorVisible").toBool(), when);
        QVERIFY2(runningTimers(field) == 0, when);
        frames = 0;
        waitWhileNothingMoreShouldHappen(400);
        QVERIFY2(frames == 0, qPrintable(QString("%1: %2 frames").arg(when).arg(frames)));
    };
    still("active, after the blink");

    s.type("a");
    QVERIFY(caret->property("blinking").toBool());
    QWindow front;
    QVERIFY(putBehind(&s.window, front));
    QTRY_VERIFY(!caret->property("blinking").toBool());
    QTest::qWait(100);
    still("behind another window");
}

// A task at work in the strip and the assistant at work in the transcript:
// their spinner and face move while the window shows, whether it has the
// keyboard or not: another application taking the keyboard stops only the
// composer's caret. Unmapped (another workspace), nothing moves and the
// window draws nothing; mapped again, they move on.
void TestChatViews::animationsMoveWhileTheWindowIsInactive()
{
    Fixture f;
    QVERIFY(f.open({message("u0", "user", "Renew the parking permit")}));
    const QJsonObject working{{"taskId", "t1"},
                              {"title", "Renew the parking permit"},
                              {"status", "working"},
                              {"createdAt", "2026-01-01T10:00:00Z"},
                              {"lastActivityAt", "2026-01-01T10:00:00Z"},
                              {"fromWebChat", true}};
    f.service.on("GET", tasksPath,
                 Reply::json(QJsonValue(QJsonObject{{"tasks", QJsonArray{working}}, {"asks", QJsonArray{}}})));
    ChatHarness s(m_engine, f);
    QVERIFY(s.root);
    f.tasks.refresh();
    f.push({{"type", "turn"}, {"turnId", "t1"}, {"status", "started"}});
    f.push({{"type", "activity"}, {"activity", QJsonObject{{"kind", "browsing"}, {"label", "Filling in the form"}}}});
    QTRY_VERIFY(s.shows("tasksStrip"));
    QTRY_VERIFY(s.shows("typingStatus"));
    s.window.requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(&s.window));
    auto *face = qobject_cast<TalvoFace *>(s.find("typingFace"));
    QQuickItem *spinner = s.find(s.find("tasksStrip"), "statusSpinner");
    QVERIFY(face && spinner && spinner->isVisible());
    QQuickItem *arc = s.find(spinner, "spinnerArc");
    QVERIFY(arc);
    QTRY_VERIFY(spinner->property("turning").toBool());
    QTRY_VERIFY(face->isAnimating());

    int frames = 0;
    connect(
        &s.window, &QQuickWindow::afterRendering, this, [&] { ++frames; }, Qt::DirectConnection);
    QTRY_VERIFY(frames > 3);
    // What moves on screen: the arc takes new angles, the face draws new
    // frames, and the window puts them on screen.
    QSet<qreal> angles;
    const auto connection = connect(arc, &QQuickItem::rotationChanged, this, [&] { angles.insert(arc->rotation()); });
    const auto turnsAndDraws = [&](const char *when) {
        const int paints = face->paintCount();
        angles.clear();
        frames = 0;
        QTRY_VERIFY2(angles.size() > 3 && face->paintCount() > paints + 3 && frames > 3, when);
    };
    turnsAndDraws("active");

    // The caret blinks after a key while the window is active.
    s.type("a");
    QVERIFY(s.find("composerCaret")->property("blinking").toBool());
    QWindow front;
    QVERIFY(putBehind(&s.window, front));
    QTRY_VERIFY(!s.find("composerCaret")->property("blinking").toBool());
    QVERIFY(s.shows("typingStatus"));
    QVERIFY2(spinner->property("turning").toBool(), "behind another window");
    QVERIFY2(face->isAnimating(), "behind another window");
    turnsAndDraws("behind another window");
    s.shoot("inactive-at-work");

    // Unmapped: nothing ticks, nothing is drawn.
    talvo::test::setMapped(&s.window, false);
    QVERIFY2(!spinner->property("turning").toBool(), "unmapped");
    QVERIFY2(!face->isAnimating(), "unmapped");
    // Frames asked for before may still come on a busy machine: a quiet
    // moment first (a turning spinner draws every 75 ms).
    QTRY_VERIFY([&] {
        frames = 0;
        QTest::qWait(150);
        return frames == 0;
    }());
    const int paints = face->paintCount();
    const qreal angle = arc->rotation();
    waitWhileNothingMoreShouldHappen(500);
    QCOMPARE(frames, 0);
    QCOMPARE(face->paintCount(), paints);
    QCOMPARE(arc->rotation(), angle);

    talvo::test::setMapped(&s.window, true);
    QVERIFY(s.shows("typingStatus"));
    QVERIFY2(spinner->property("turning").toBool(), "mapped again");
    QVERIFY2(face->isAnimating(), "mapped again");
    turnsAndDraws("mapped again, still behind");
    disconnect(connection);
    FrameTimer::setExposureProbe(nullptr);
}

// After a question is answered, what the user sends next and its reply come
// under the card, in view, and the status line under them.
void TestChatViews::laterMessagesComeAfterTheQuestion()
{
    Fixture f;
    QVERIFY(f.open({message("u0", "user", "Plan a morning out"),
                    message("a0", "assistant", "Happy to. One question first, so I get it right:")},
                   {choice("r1", "What are you in the mood for?",
                           QJsonArray{QJsonObject{{"id", "c"}, {"label", "Coffee ☕"}},
                                      QJsonObject{{"id", "w"}, {"label", "A walk"}}})}));
    f.service.on("POST", inputsPath, Reply::withStatus(204));
    f.service.on("POST", messagesPath, Reply::json(QByteArray(R"({"sessionId":"s1","deliveryId":"d1"})")));
    ChatHarness s(m_engine, f);
    QVERIFY(s.root);
    QTRY_VERIFY(s.row("i:r1"));
    s.click(s.find(s.row("i:r1"), "option_c"));
    QTRY_VERIFY(f.chat.inputs().value(0).answer.has_value());
    f.push({{"type", "input.resolved"}, {"requestId", "r1"}, {"answer", "Coffee ☕"}});
    f.push({{"type", "turn"}, {"turnId", "t2"}, {"status", "started"}});
    f.push({{"type", "message"}, {"message", message("a1", "assistant", "You picked Coffee ☕. I'll find a place.")}});
    f.push({{"type", "turn"}, {"turnId", "t2"}, {"status", "completed"}});
    QTRY_VERIFY(s.row("m:a1"));

    s.type("And book a table for two");
    QTest::keyClick(&s.window, Qt::Key_Return);
    QTRY_COMPARE(f.service.count("POST", messagesPath), 1);
    f.push({{"type", "turn"}, {"turnId", "t3"}, {"status", "started"}});
    f.push({{"type", "message"}, {"message", message("u1", "user", "And book a table for two")}});
    f.push({{"type", "activity"}, {"activity", QJsonObject{{"kind", "writing"}}}});
    f.push({{"type", "message.delta"}, {"id", "a2"}, {"offset", 0}, {"text", "Looking for a table for two"}});
    QTRY_VERIFY(s.row("m:a2"));
    QTRY_VERIFY(s.list()->property("atYEnd").toBool());
    QTest::qWait(300);
    s.shoot("after-answer");

    const auto top = [&](const char *rowId) { return s.row(rowId)->mapToItem(s.list(), QPointF(0, 0)).y(); };
    QVERIFY(top("i:r1") < top("m:a1"));
    QVERIFY(top("m:a1") < top("m:u1"));
    QVERIFY(top("m:u1") < top("m:a2"));
    QQuickItem *status = s.find("typingStatus");
    QVERIFY(status->isVisible());
    QVERIFY(status->mapToItem(s.list(), QPointF(0, 0)).y() > top("m:a2"));
    QVERIFY(top("m:a2") + s.row("m:a2")->height() <= s.list()->height());
}
