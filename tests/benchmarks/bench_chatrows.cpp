// The transcript's first screen, in an optimised build: the chat page (the
// real ChatView, its chat model already holding 200 plain messages) made in a
// window the size of the app's chat area, up to its first frame, beside the
// same page with an empty chat; and a plain Qt Quick list of the same texts
// (a wrapped Text in a rounded box a row, as tests/benchmarks/startup_window
// draws) beside an empty one. The difference of each pair is what the rows in
// view cost; the figure is what one transcript row costs beside one plain
// row (goal at most 3 times). Main-thread CPU time up to the frame, median of
// alternating rounds (the machine may be shared). The list must make no row
// it then drops before the frame (goal: it makes exactly the rows it shows).
// Prints each figure with its goal and "goal met" or "GOAL NOT MET", and
// exits non-zero when a goal is missed or a page could not be measured. BENCH_CHATROWS_ROUNDS=<n> runs more rounds (and
// BENCH_CHATROWS_ONLY=chat only the chat page's, for a profiler).

#include "apiclient.h"
#include "chatmodel.h"
#include "designsetup.h"
#include "fakeservice.h"
#include "fonts.h"
#include "measure.h"
#include "memorytokenstore.h"
#include "spinuntil.h"
#include "tasksmodel.h"

#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QSGRendererInterface>
#include <QtQml/qqmlextensionplugin.h>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>

Q_IMPORT_QML_PLUGIN(Talvo_DesignPlugin)
Q_IMPORT_QML_PLUGIN(Talvo_TasksPlugin)
Q_IMPORT_QML_PLUGIN(Talvo_ChatPlugin)

using namespace talvo;
using talvo::test::median;
using talvo::test::threadCpuMs;
using talvo::test::FakeService;
using talvo::test::MemoryTokenStore;
using talvo::test::Reply;
using talvo::test::spinUntil;

namespace {

bool g_ok = true;

int countRows(QQuickItem *item, const QString &prefix)
{
    int n = 0;
    for (QQuickItem *child : item->childItems())
        n += child->objectName().startsWith(prefix) ? 1 : countRows(child, prefix);
    return n;
}

// Plain messages of the lengths a chat has: short questions, replies of a
// few lines.
const QStringList &texts()
{
    static const QStringList list = {
        QStringLiteral("Can you find me a cheaper phone plan?"),
        QStringLiteral("Sure. I looked at three providers near you. Gamma is the cheapest at 9 a month, with the "
                       "same data allowance as your current plan and no contract."),
        QStringLiteral("Great, switch me to Gamma please."),
        QStringLiteral("Done. Your new plan starts on the first of next month, and I cancelled the old one so you "
                       "are not billed twice. I will keep an eye on the first bill."),
        QStringLiteral("Thanks! What about the streaming subscriptions?"),
        QStringLiteral("You pay for two services that show mostly the same films. Dropping one saves 11 a month."),
    };
    return list;
}

QJsonObject snapshot(int messages)
{
    QJsonArray list;
    for (int i = 0; i < messages; ++i)
        list.append(QJsonObject{{"id", QStringLiteral("m%1").arg(i)},
                                {"role", i % 2 ? "assistant" : "user"},
                                {"content", texts().at(i % texts().size())},
                                {"attachments", QJsonArray()}});
    return {{"sessionId", "s1"}, {"messages", list}, {"cursor", "c0"}};
}

// The plain list: rows as tests/benchmarks/startup_window draws them, 416
// wide texts like a bubble's, in a column as wide as the transcript's.
const QByteArray plainList = R"(
import QtQuick
ListView {
    id: list
    property var texts: []
    model: texts
    spacing: 12
    verticalLayoutDirection: ListView.BottomToTop
    delegate: Item {
        id: row
        required property int index
        required property string modelData
        objectName: "plainRow_" + index
        readonly property bool mine: index % 2 === 1
        x: (list.width - 720) / 2
        width: 720
        height: bubble.height
        Rectangle {
            id: bubble
            x: row.mine ? parent.width - width : 0
            width: Math.min(448, label.implicitWidth + 32)
            height: label.implicitHeight + 24
            radius: 24
            color: row.mine ? "#111111" : "#f4f4f4"
            Text {
                id: label
                x: 16
                y: 12
                width: 416
                wrapMode: Text.Wrap
                font.pixelSize: 15
                color: row.mine ? "#ffffff" : "#111111"
                text: row.modelData
            }
        }
    }
}
)";

struct Figures {
    double cpuMs = 0;
    int rows = 0; // held when the frame is shown
    int made = 0; // made up to then, dropped again or not
};

// Counts the rows a list makes: each child of its content item of the given
// type, once.
class RowCounter {
public:
    RowCounter(QQuickItem *list, const char *rowType) : m_rowType(rowType)
    {
        auto *content = list ? qvariant_cast<QQuickItem *>(list->property("contentItem")) : nullptr;
        if (!content)
            return;
        m_content = content;
        QObject::connect(content, &QQuickItem::childrenChanged, &m_context, [this] { note(); });
    }
    int made() const { return m_made; }

private:
    void note()
    {
        for (QQuickItem *child : m_content->childItems()) {
            if (!QByteArray(child->metaObject()->className()).startsWith(m_rowType) || m_seen.contains(child))
                continue;
            ++m_made;
            m_seen.insert(child);
            QObject::connect(child, &QObject::destroyed, &m_context, [this, child] { m_seen.remove(child); });
        }
    }
    QByteArray m_rowType;
    QQuickItem *m_content = nullptr;
    QSet<QQuickItem *> m_seen;
    int m_made = 0;
    QObject m_context;
};

// Makes the page, waits for its first frame, and takes it down again. The
// figures are read as the frame is shown: after it, the list goes on to make
// the rows around the view.
Figures showOnce(QQmlEngine &engine, QQuickWindow &window, const QByteArray &qml, const QVariantMap &properties,
                 const QString &rowPrefix, const char *rowType)
{
    Figures figures;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    std::unique_ptr<QQuickItem> page;
    std::unique_ptr<RowCounter> counter;
    bool swapped = false;
    double start = 0;
    const auto connection = QObject::connect(
        &window, &QQuickWindow::frameSwapped, &window,
        [&] {
            if (swapped || !page)
                return;
            swapped = true;
            figures.cpuMs = threadCpuMs() - start;
            figures.rows = countRows(page.get(), rowPrefix);
            figures.made = counter ? counter->made() : 0;
        },
        Qt::DirectConnection);
    start = threadCpuMs();
    QQmlComponent component(&engine);
    component.setData(qml, QUrl(QStringLiteral("qrc:/benchchatrows.qml")));
    // Made at its size, as the shell's loader makes a page.
    QVariantMap sized = properties;
    sized.insert(QStringLiteral("width"), window.width());
    sized.insert(QStringLiteral("height"), window.height());
    page.reset(qobject_cast<QQuickItem *>(component.beginCreate(engine.rootContext())));
    if (!page) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        std::exit(2);
    }
    component.setInitialProperties(page.get(), sized);
    auto *list = page->objectName() == QLatin1String("transcript")
                     ? page.get()
                     : page->findChild<QQuickItem *>(QStringLiteral("transcript"));
    if (rowType)
        counter = std::make_unique<RowCounter>(list, rowType);
    component.completeCreate();
    page->setParentItem(window.contentItem());
    window.update();
    if (!spinUntil([&] { return swapped; }, 10000)) {
        std::printf("  no frame: GOAL NOT MET\n");
        g_ok = false;
    }
    QObject::disconnect(connection);
    counter.reset();
    page.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return figures;
}

struct Case {
    QByteArray qml;
    QVariantMap full;
    QVariantMap empty;
    QString rowPrefix;
    const char *rowType;
};

// The full and the empty page in turn, `rounds` times; the median of the
// full page's cost less the empty one's, per row made.
double perRow(QQmlEngine &engine, QQuickWindow &window, const Case &c, int rounds, const char *what)
{
    // The first pages made pay for compiling the components and loading
    // fonts.
    showOnce(engine, window, c.qml, c.full, c.rowPrefix, c.rowType);
    showOnce(engine, window, c.qml, c.empty, c.rowPrefix, c.rowType);
    QList<double> full, empty, rowCost;
    int rows = 0;
    int made = 0;
    for (int i = 0; i < rounds; ++i) {
        const Figures f = showOnce(engine, window, c.qml, c.full, c.rowPrefix, c.rowType);
        const Figures e = showOnce(engine, window, c.qml, c.empty, c.rowPrefix, c.rowType);
        full.append(f.cpuMs);
        empty.append(e.cpuMs);
        rows = f.rows;
        made = std::max(made, f.made);
        rowCost.append((f.cpuMs - e.cpuMs) / std::max(1, f.rows));
    }
    const double each = median(rowCost);
    std::printf("%s\n", what);
    std::printf("  first frame, %3d rows %22.2f ms\n", rows, median(full));
    std::printf("  first frame, empty %25.2f ms\n", median(empty));
    std::printf("  one row %35.3f ms\n", each);
    if (rows < 8) {
        std::printf("  only %d rows made: GOAL NOT MET\n", rows);
        g_ok = false;
    }
    // Each row's height is known as it is made: the list makes no row it
    // then finds out of view and drops before the frame.
    if (made > 0) {
        const bool met = made == rows;
        g_ok = g_ok && met;
        std::printf("  rows made by the first frame %15d (goal %d, the rows it shows): %s\n", made, rows,
                    met ? "goal met" : "GOAL NOT MET");
    }
    return each;
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // As the app draws on a display without a GPU.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    loadFonts();
    QQmlEngine engine;
    setUpDesign(&engine);
    const int rounds = std::max(3, qEnvironmentVariableIntValue("BENCH_CHATROWS_ROUNDS"));
    const bool chatOnly = qEnvironmentVariable("BENCH_CHATROWS_ONLY") == QLatin1String("chat");

    FakeService service;
    service.setRecording(false);
    auto tokens = std::make_shared<MemoryTokenStore>(QStringLiteral("t1"));
    APIClient api(service.origin(), tokens);
    api.setToken(tokens->stored);
    // The stream waits: only the snapshot is shown.
    service.set("GET", "/api/v1/chat/stream", Reply::stream({}, true));
    const auto opened = [&](int messages) {
        service.set("GET", "/api/v1/chat", Reply::json(QJsonDocument(snapshot(messages)).toJson()));
        auto chat = std::make_unique<ChatModel>(&api);
        chat->openChat();
        if (!spinUntil([&] { return chat->hasLoaded(); }, 30000)) {
            std::printf("the chat of %d messages did not open: GOAL NOT MET\n", messages);
            std::exit(1);
        }
        return chat;
    };
    auto full = opened(200);
    auto empty = opened(0);
    TasksModel tasks(&api);

    // The app's window less its sidebar.
    QQuickWindow window;
    window.resize(960, 800);
    window.setColor(Qt::white);
    window.show();
    spinUntil([&] { return window.isExposed(); }, 5000);

    const QVariant tasksValue = QVariant::fromValue(&tasks);
    const Case chatPage{"import QtQuick\nimport Talvo.Chat\nChatView {}",
                        {{"chat", QVariant::fromValue(full.get())}, {"tasks", tasksValue}},
                        {{"chat", QVariant::fromValue(empty.get())}, {"tasks", tasksValue}},
                        QStringLiteral("row_"), "ChatRowView"};
    const double chatRow = perRow(engine, window, chatPage, rounds, "Chat page, plain messages");
    if (chatOnly)
        return g_ok ? 0 : 1;
    QStringList plainTexts;
    for (int i = 0; i < 200; ++i)
        plainTexts.append(texts().at(i % texts().size()));
    const Case plainPage{plainList, {{"texts", plainTexts}}, {{"texts", QStringList()}}, QStringLiteral("plainRow_"),
                         nullptr};
    const double plainRow = perRow(engine, window, plainPage, rounds, "Plain list, the same texts");

    const double ratio = chatRow / std::max(0.001, plainRow);
    constexpr double goal = 3.0;
    const bool met = ratio <= goal;
    g_ok = g_ok && met;
    std::printf("one transcript row / one plain row %12.2f (goal <= %.0f): %s\n", ratio, goal,
                met ? "goal met" : "GOAL NOT MET");
    return g_ok ? 0 : 1;
}
