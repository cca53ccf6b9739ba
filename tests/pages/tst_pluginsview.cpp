/*
 * Drives the Plugins page in a real window against a fake service and checks what appears on it:
 * placeholder, error, sections, search results, hover, opened addresses and the cells the grid
 * makes. A test first registers its replies, then makes the model, then the harness, because
 * showing the page starts a load at once. The harness goes away before the model it shows. The
 * engine, service and client are shared by the tests, and init() clears the service between them.
 * Layout and input take effect later, so many checks poll until they hold.
 */
#include "apiclient.h"
#include "appconfig.h"
#include "cotesting.h"
#include "designsetup.h"
#include "environment.h"
#include "fakeservice.h"
#include "fonts.h"
#include "memorytokenstore.h"
#include "pluginsmodel.h"
#include "pluginspage.h"
#include "theme.h"
#include "tokenstore.h"
#include "viewtesting.h"
#include "waiting.h"

#include <QBuffer>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QPainter>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <memory>

// Refers to the statically linked QML modules so that the linker keeps them and their imports
// resolve. The macro belongs at global scope.
Q_IMPORT_QML_PLUGIN(Talvo_DesignPlugin)
Q_IMPORT_QML_PLUGIN(Talvo_PagesPlugin)

using namespace talvo;
using namespace talvo::test;

namespace {

constexpr const char *customizePath = "/api/v1/agent/customize";

// The slug equals the id here, so a click on "figma" is expected to open a path ending in "figma".
// Without an icon the iconUrl key is left out and no logo is requested for the entry.
QJsonObject entry(const QString &id, const QString &title, const QString &summary, bool popular = false,
                  const QString &icon = {})
{
    QJsonObject o{{"id", id}, {"slug", id}, {"title", title}, {"summary", summary}, {"popular", popular}};
    if (!icon.isEmpty())
        o.insert("iconUrl", icon);
    return o;
}

// An entry counts as connected when a server has both its id and a connection time, so both keys
// are written.
QJsonObject connectedServer(const QString &id)
{
    return QJsonObject{{"catalogEntryId", id}, {"connectedAt", "2026-03-01T10:00:00Z"}};
}

QJsonObject google(const QString &kind, const QString &status)
{
    return QJsonObject{{"kind", kind}, {"status", status}};
}

QJsonObject snapshot(const QJsonArray &catalog, const QJsonArray &servers = {}, const QJsonArray &googleList = {})
{
    return QJsonObject{{"catalog", catalog}, {"servers", servers}, {"google", googleList}};
}

// Gmail connected, Calendar not; Notion connected; Slack and Linear popular;
// Figma and Zapier plain.
QJsonObject mixedCatalogue(const QString &iconBase = {})
{
    // An empty base gives an empty text, which makes entry() leave the icon out. With a base
    // ending in "/logos/" the name "slack" gives "/logos/slack.png" below it. Most tests pass no
    // base and so cause no image requests.
    const auto icon = [&](const QString &name) { return iconBase.isEmpty() ? QString() : iconBase + name + ".png"; };
    // Several expectations rest on this order and number: Google items come first, then these five
    // as listed. That makes 7 plugins in total, the number the search test expects back after
    // clearing the field.
    return snapshot({entry("notion", "Notion", "Docs, wikis and projects", true, icon("notion")),
                     entry("slack", "Slack", "Messages and channels of your team", true, icon("slack")),
                     entry("figma", "Figma", "Design files and comments", false, icon("figma")),
                     entry("linear", "Linear", "Issues and cycles", true, icon("linear")),
                     entry("zapier", "Zapier", "Automations across thousands of apps", false)},
                    {connectedServer("notion")}, {google("gmail", "connected"), google("calendar", "disconnected")});
}

// Receives the addresses that clicks would open. It has to exist before the click, and as a local
// of the test it unregisters itself at the end, so a later test can't write into a dead object.
class RecordingOpener : public PluginsUrlOpener {
public:
    RecordingOpener() { setCurrent(this); }
    ~RecordingOpener() override { setCurrent(nullptr); }
    bool open(const QUrl &url) override
    {
        opened.append(url);
        return true;
    }
    QList<QUrl> opened;
};

// The Plugins page on the harness. The window is on screen and active before
// the page comes, as in the app: the page's own appearance is its first load.
struct PluginsHarness : ViewHarness {
    // The caller owns the model and declares it before the harness, so the page is gone by the
    // time the model is destroyed.
    PluginsHarness(QQmlEngine &engine, PluginsModel *model, QSize size = {960, 760})
        : ViewHarness(engine, "import QtQuick\nimport Talvo.Pages\nPluginsView { width: 960; height: 760 }",
                      {{"model", QVariant::fromValue(model)}},
                      {.size = size, .fillWindow = true, .activeBeforeLoad = true, .shotPrefix = "plugins-"})
    {
    }
    // Null when the QML failed to load or the page object isn't found; section() below checks for
    // that.
    PluginsPage *page() const { return root ? root->findChild<PluginsPage *>("pluginsPage") : nullptr; }
    // The plugin ids of a section's grid, in order (none for a hidden section).
    QStringList section(const QString &key) const
    {
        // Read from the grid's rows: a section's label is made only when it
        // scrolls into view.
        if (!page() || page()->state() != "sections")
            return {};
        // An empty result has two readings: the section has no plugins, or the page is in another
        // state such as the placeholder or the error. Tests that care also check which of those is
        // shown.
        return page()->gridRows()->ids(key);
    }
    // The plugin cells the page has made.
    int madeCells() const { return countCells(root.get()); }
    // Walks the visual children and doesn't descend into a cell once found, so a cell counts as
    // one whatever it contains. The item passed in must not be null.
    static int countCells(QQuickItem *item)
    {
        int n = 0;
        for (QQuickItem *child : item->childItems())
            n += child->objectName().startsWith("pluginRow_") ? 1 : countCells(child);
        return n;
    }
    // Scene coordinates let items with different parents be compared with each other.
    static QPointF at(QQuickItem *item) { return item->mapToScene(QPointF(0, 0)); }
    // Types into the search field; a tab goes in as text (a tab key would
    // move the focus).
    void search(const QString &text)
    {
        QQuickItem *input = find("searchInput");
        // A failing QVERIFY leaves just this helper, and the calling test goes on; its own checks
        // then fail as well because nothing was typed.
        QVERIFY(input);
        // Key events go to the item with the focus, so the field needs it before the first key.
        input->forceActiveFocus();
        // Keys are sent as Latin-1 characters. toLatin1() gives 0 for anything beyond that range,
        // so the texts typed by the tests have to stay within it.
        for (const QChar c : text) {
            if (c == u'\t')
                QTest::keyClick(&window, Qt::Key_Tab);
            else
                QTest::keyClick(&window, c.toLatin1());
            // The grid catches up before the next key, as it does between a
            // person's keys.
            QTest::qWait(20);
        }
    }
};

// Draws a stand-alone logo of 64 by 64 pixels on a transparent ground. The round one reaches the
// edges; the square one is 36 wide with a clear margin of 14 on each side, as 14 + 36 + 14 = 64.
// Both shapes are needed to see how the page frames a logo.
QByteArray logoPng(QColor colour, bool round)
{
    QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(colour);
    p.setPen(Qt::NoPen);
    if (round)
        p.drawEllipse(QRectF(0, 0, 64, 64));
    else
        p.drawRoundedRect(QRectF(14, 14, 36, 36), 6, 6);
    // Painting has to end before the image is encoded, since the painter is still at work on it
    // until then.
    p.end();
    return test::png(image);
}

} // namespace

class TestPluginsView : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void skeletonThenSearchAppliesToFirstList();
    void firstFailureTryAgain();
    void sections_data();
    void sections();
    void gridPlacesThreeInTwoRows();
    void search_data();
    void search();
    void emptyCatalogueShowsNoMatch();
    void refreshFailureKeepsSections();
    void clickOpensPluginPage();
    void hoverHighlightAndHelpText();
    void windowActivationReloads();
    void leavingCancelsFirstLoad();
    void tryAgainOutlivesThePage();
    void reloadKeepsRowsInPlace();
    void gridMakesCellsLazily();
    void screenshots();

private:
    // Shared by the tests in this class. Members are destroyed in reverse order, so the client
    // goes before the token store and the service it was made with.
    QQmlEngine m_engine;
    FakeService m_service;
    std::shared_ptr<MemoryTokenStore> m_tokens = std::make_shared<MemoryTokenStore>(QStringLiteral("t1"));
    std::unique_ptr<APIClient> m_api;
};

void TestPluginsView::initTestCase()
{
    QVERIFY(loadFonts() > 0);
    setUpDesign(&m_engine);
    m_api = std::make_unique<APIClient>(m_service.origin(), m_tokens);
    // The modules register their types on first import.
    QQmlComponent warmUp(&m_engine);
    warmUp.setData("import QtQuick\nimport Talvo.Design\nimport Talvo.Pages\nQtObject {}", QUrl("qrc:/warmup.qml"));
    std::unique_ptr<QObject> made(warmUp.create());
    // Checked first because the next line dereferences the result.
    QVERIFY(Environment::of(&m_engine));
    // The page takes the client for opening plugin pages from the environment, while the model
    // loads through the client given to its constructor. The click test removes the one and leaves
    // the other.
    Environment::of(&m_engine)->setApi(m_api.get());
}

// Runs before each test and each data row. The routes go first, then any reply still held from an
// earlier test is let go, and the log is cleared last, so that request counts begin at zero.
void TestPluginsView::init()
{
    m_service.clearRoutes();
    m_service.release();
    m_service.clearLog();
}

void TestPluginsView::skeletonThenSearchAppliesToFirstList()
{
    // Held back, so the page stays in its first load for as long as the checks on the placeholder
    // need.
    m_service.on("GET", customizePath, Reply::json(mixedCatalogue()).hold());
    PluginsModel model(m_api.get());
    PluginsHarness s(m_engine, &model);
    QVERIFY(s.root);
    QTRY_COMPARE(m_service.heldCount(), 1);

    QCOMPARE(s.text("pageTitle"), QString("Plugins"));
    QVERIFY(s.shows("pluginsSearch"));
    QCOMPARE(s.text("searchPrompt"), QString("Search plugins"));
    QVERIFY(s.shows("pluginsSkeleton"));
    QCOMPARE(s.find("pluginsSkeleton")->property("count").toInt(), 4);
    QVERIFY(!s.shows("pluginsError"));
    QVERIFY(!s.shows("pluginsNoMatch"));

    // Typing before a list exists changes nothing on screen.
    s.search("  mail ");
    QCOMPARE(s.page()->search(), QString("  mail "));
    QVERIFY(s.shows("pluginsSkeleton"));

    m_service.release();
    QTRY_VERIFY(model.hasItems());
    QVERIFY(!s.shows("pluginsSkeleton"));
    QCOMPARE(s.section("connected"), QStringList{"google-gmail"});
    QCOMPARE(s.section("popular"), QStringList{});
    QCOMPARE(s.section("all"), QStringList{});
}

void TestPluginsView::firstFailureTryAgain()
{
    // The two replies answer in this order: the page's first appearance gets the failure, and the
    // click on the button gets the held catalogue.
    m_service.on("GET", customizePath, Reply::error(500, "The catalogue is resting"));
    m_service.on("GET", customizePath, Reply::json(mixedCatalogue()).hold());
    PluginsModel model(m_api.get());
    PluginsHarness s(m_engine, &model);
    QTRY_VERIFY(s.shows("pluginsError"));
    QCOMPARE(s.text("emptyTitle"), QString("Plugins didn't load"));
    QCOMPARE(s.text("emptyMessage"), QString("The catalogue is resting"));
    QQuickItem *button = s.find("emptyButton");
    QVERIFY(button && button->isVisible());
    QCOMPARE(button->property("text").toString(), QString("Try again"));
    s.shoot("error");

    s.click(button);
    QTRY_COMPARE(m_service.heldCount(), 1);
    QVERIFY(s.shows("pluginsError")); // until the new load ends
    m_service.release();
    QTRY_VERIFY(!s.shows("pluginsError"));
    QCOMPARE(s.section("connected"), (QStringList{"google-gmail", "notion"}));
    // One request for the appearance and one for the button; the click must not start more than
    // one load.
    QCOMPARE(m_service.count("GET", customizePath), 2);
}

void TestPluginsView::sections_data()
{
    QTest::addColumn<QJsonObject>("body");
    QTest::addColumn<QStringList>("connected");
    QTest::addColumn<QStringList>("popular");
    QTest::addColumn<QStringList>("all");

    // Connection decides first: "notion" is popular and connected and so stands under Connected
    // alone. The unconnected Google item is popular by nature and comes before "slack" and
    // "linear", which keep their catalogue order. What is neither lands under All.
    QTest::newRow("mixed") << mixedCatalogue() << QStringList{"google-gmail", "notion"}
                           << QStringList{"google-calendar", "slack", "linear"} << QStringList{"figma", "zapier"};
    // The status "off" isn't "connected", so the Google item falls to Popular, ahead of "a".
    QTest::newRow("nothing connected") << snapshot({entry("a", "A", "x", true), entry("b", "B", "x")}, {},
                                                   {google("gmail", "off")})
                                       << QStringList{} << QStringList{"google-gmail", "a"} << QStringList{"b"};
    QTest::newRow("everything connected")
        << snapshot({entry("a", "A", "x", true), entry("b", "B", "x")}, {connectedServer("a"), connectedServer("b")},
                    {google("gmail", "connected")})
        << QStringList{"google-gmail", "a", "b"} << QStringList{} << QStringList{};
    QTest::newRow("google never under all") << snapshot({}, {}, {google("calendar", "pending")}) << QStringList{}
                                            << QStringList{"google-calendar"} << QStringList{};
}

void TestPluginsView::sections()
{
    QFETCH(QJsonObject, body);
    QFETCH(QStringList, connected);
    QFETCH(QStringList, popular);
    QFETCH(QStringList, all);

    m_service.on("GET", customizePath, Reply::json(body));
    PluginsModel model(m_api.get());
    PluginsHarness s(m_engine, &model);
    QTRY_VERIFY(model.hasItems());
    QCOMPARE(s.section("connected"), connected);
    QCOMPARE(s.section("popular"), popular);
    QCOMPARE(s.section("all"), all);
    // The labels come with the list's next layout.
    QTRY_VERIFY(s.shows("sectionLabel_connected") == !connected.isEmpty() &&
                s.shows("sectionLabel_popular") == !popular.isEmpty() && s.shows("sectionLabel_all") == !all.isEmpty());
    if (!connected.isEmpty())
        QCOMPARE(s.text("sectionLabel_connected"), QString("Connected"));
    if (!popular.isEmpty())
        QCOMPARE(s.text("sectionLabel_popular"), QString("Popular"));
    if (!all.isEmpty())
        QCOMPARE(s.text("sectionLabel_all"), QString("All"));
    // The sections come in this order down the page (once the column has
    // laid them out, which a busy machine does a little later).
    QTRY_VERIFY([&] {
        // Starts below zero so that a first label at 0 passes. A section without plugins has no
        // visible label and is skipped. Two labels at the same height count as not yet laid out,
        // and the surrounding macro then tries again.
        qreal y = -1;
        for (const QString key : {"connected", "popular", "all"}) {
            QQuickItem *label = s.find("sectionLabel_" + key);
            if (!label || !label->isVisible())
                continue;
            if (PluginsHarness::at(label).y() <= y)
                return false;
            y = PluginsHarness::at(label).y();
        }
        return true;
    }());
    QVERIFY(!s.shows("pluginsSkeleton"));
    QVERIFY(!s.shows("pluginsNoMatch"));
}

void TestPluginsView::gridPlacesThreeInTwoRows()
{
    m_service.on("GET", customizePath, Reply::json(mixedCatalogue()));
    PluginsModel model(m_api.get());
    PluginsHarness s(m_engine, &model);
    // The list makes its rows with its next layout.
    QTRY_VERIFY(model.hasItems() && s.madeCells() > 0);
    // The popular section holds these three in this order. With two columns the first two share a
    // row, and the third goes below the first one.
    QQuickItem *calendar = s.find("pluginRow_google-calendar");
    QQuickItem *slack = s.find("pluginRow_slack");
    QQuickItem *linear = s.find("pluginRow_linear");
    QVERIFY(calendar && slack && linear);
    // Wait for the grid's layout to settle.
    QTRY_COMPARE(PluginsHarness::at(linear).y(), PluginsHarness::at(calendar).y() + calendar->height() + 8);
    QTRY_COMPARE(PluginsHarness::at(slack).x(), PluginsHarness::at(calendar).x() + calendar->width() + 32);
    QCOMPARE(PluginsHarness::at(linear).x(), PluginsHarness::at(calendar).x());
    QCOMPARE(PluginsHarness::at(calendar).y(), PluginsHarness::at(slack).y());
    QCOMPARE(PluginsHarness::at(calendar).x(), PluginsHarness::at(s.find("pageColumn")).x());
    // Two columns share the width left by the gap of 32. At the full 880 that is (880 - 32) / 2 =
    // 424 for each.
    QCOMPARE(calendar->width(), (s.find("pageColumn")->width() - 32) / 2);
    // The page column is at most 880 wide.
    QCOMPARE(s.find("pageColumn")->width(), 880.0);
}

void TestPluginsView::search_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("visible"); // all sections, in page order
    QTest::addColumn<QString>("noMatch");

    QTest::newRow("word with spaces around") << "  mail  " << QStringList{"google-gmail"} << QString();
    QTest::newRow("any case") << "NOTION" << QStringList{"notion"} << QString();
    QTest::newRow("summary only") << "channels" << QStringList{"slack"} << QString();
    // Found in "inbox", the summary of a connected plugin, and in the title "Linear", a popular
    // one. A search thus runs through the sections together and keeps the page order.
    QTest::newRow("across sections") << "in" << QStringList{"google-gmail", "linear"} << QString();
    // The message quotes the text as typed, outer spaces included, although the filter trims them
    // before it compares.
    QTest::newRow("no match keeps spaces")
        << " nothing here " << QStringList{} << QString("No plugins match \u201C nothing here \u201D");
}

void TestPluginsView::search()
{
    QFETCH(QString, typed);
    QFETCH(QStringList, visible);
    QFETCH(QString, noMatch);

    m_service.on("GET", customizePath, Reply::json(mixedCatalogue()));
    PluginsModel model(m_api.get());
    PluginsHarness s(m_engine, &model);
    QTRY_VERIFY(model.hasItems());
    s.search(typed);
    // Joined in page order to match the "visible" column. When nothing matches, the page leaves
    // its sections state and the three parts are empty.
    QCOMPARE(s.section("connected") + s.section("popular") + s.section("all"), visible);
    QCOMPARE(s.shows("pluginsNoMatch"), !noMatch.isEmpty());
    if (!noMatch.isEmpty()) {
        QCOMPARE(s.find("pluginsNoMatch")->property("title").toString(), noMatch);
        // A search without a result offers no button: trying again would not change it, unlike a
        // failed load.
        QVERIFY(!s.find("pluginsNoMatch")->property("showsButton").toBool());
        s.shoot("no-match");
    }
    // Clearing the field shows everything again.
    for (int i = 0; i < typed.size(); ++i) {
        QTest::keyClick(&s.window, Qt::Key_Backspace);
        QTest::qWait(20);
    }
    // One backspace per typed character has emptied the field, so the full catalogue is back: 2
    // Google items and 5 entries.
    QTRY_COMPARE((s.section("connected") + s.section("popular") + s.section("all")).size(), 7);
}

void TestPluginsView::emptyCatalogueShowsNoMatch()
{
    // A successful load with no plugins. It has to be told apart from a load that hasn't ended and
    // from one that failed, and it shares the view of a search without matches, here with nothing
    // between the quotes.
    m_service.on("GET", customizePath, Reply::json(snapshot({})));
    PluginsModel model(m_api.get());
    PluginsHarness s(m_engine, &model);
    QTRY_VERIFY(s.shows("pluginsNoMatch"));
    QCOMPARE(s.find("pluginsNoMatch")->property("title").toString(), QString("No plugins match \u201C\u201D"));
    QVERIFY(!s.shows("pluginsSkeleton"));
    QVERIFY(!s.shows("pluginsError"));
}

void TestPluginsView::refreshFailureKeepsSections()
{
    m_service.on("GET", customizePath, Reply::json(mixedCatalogue()));
    m_service.on("GET", customizePath, Reply::error(500, "Down for a moment"));
    PluginsModel model(m_api.get());
    PluginsHarness s(m_engine, &model);
    QTRY_VERIFY(model.hasItems());
    // The second load gets the failure. The model then has both a list and an error, and the page
    // prefers the list: an error view appears just when there is nothing to show.
    s.page()->retry();
    QTRY_VERIFY(model.hasError());
    QVERIFY(!s.shows("pluginsError"));
    QCOMPARE(s.section("connected"), (QStringList{"google-gmail", "notion"}));
}

void TestPluginsView::clickOpensPluginPage()
{
    m_service.on("GET", customizePath, Reply::json(mixedCatalogue()));
    RecordingOpener opener;
    PluginsModel model(m_api.get());
    PluginsHarness s(m_engine, &model);
    // The list makes its rows with its next layout.
    QTRY_VERIFY(model.hasItems() && s.madeCells() > 0);

    s.click(s.find("pluginRow_google-gmail"));
    QCOMPARE(opener.opened.size(), 1);
    // Built from the service's own origin, because its port isn't known beforehand.
    QUrl expected = m_service.origin();
    expected.setPath("/plugins/gmail");
    QCOMPARE(opener.opened.first(), expected);
    QVERIFY(!opener.opened.first().hasQuery());

    // A click on the row's transparent part opens too.
    QQuickItem *figma = s.find("pluginRow_figma");
    // Aims 40 from the right edge and 4 from the top, away from the logo and the title. In a row
    // 424 wide that is x = 384, so the whole row has to take clicks and not just its contents.
    QTest::mouseClick(&s.window, Qt::LeftButton, {}, figma->mapToScene(QPointF(figma->width() - 40, 4)).toPoint());
    QCOMPARE(opener.opened.size(), 2);
    QCOMPARE(opener.opened.last().path(), QString("/plugins/figma"));

    // Without a client in the environment nothing opens.
    Environment::of(&m_engine)->setApi(nullptr);
    s.click(s.find("pluginRow_slack"));
    // Put back before the next check, because a failing check returns at once and would leave the
    // shared engine without a client for the tests that follow.
    Environment::of(&m_engine)->setApi(m_api.get());
    QCOMPARE(opener.opened.size(), 2);
    // Nothing was sent to the service by clicking.
    QCOMPARE(m_service.requests().size(), 1);
}

void TestPluginsView::hoverHighlightAndHelpText()
{
    m_service.on("GET", customizePath, Reply::json(mixedCatalogue()));
    PluginsModel model(m_api.get());
    PluginsHarness s(m_engine, &model);
    // The list makes its rows with its next layout.
    QTRY_VERIFY(model.hasItems() && s.madeCells() > 0);
    // The help text names the host from the app's configuration, not that of the fake service, so
    // the expected text is built from the same source.
    const QString host = AppConfig::current().apiOrigin.host();
    QVERIFY(!host.isEmpty());

    QQuickItem *gmailRow = s.find("pluginRow_google-gmail");
    QQuickItem *calendarRow = s.find("pluginRow_google-calendar");
    QCOMPARE(gmailRow->property("helpText").toString(), "Manage Gmail on " + host);
    QCOMPARE(calendarRow->property("helpText").toString(), "Connect Google Calendar on " + host);

    // Looked up inside the calendar row, since other rows have an item of the same name.
    QQuickItem *highlight = test::findItem(calendarRow, "pluginRowHighlight");
    QVERIFY(highlight);
    QCOMPARE(highlight->property("color").value<QColor>().alpha(), 0);
    // The grid may still be settling on a busy machine: point at where the
    // row is now, until it takes the hover.
    QTRY_VERIFY([&] {
        // The position is worked out anew on each try. The second move differs from the first by
        // (2, 1), so the pointer really changes place even when a try repeats the same spot.
        const QPoint inside = calendarRow->mapToScene(QPointF(60, 20)).toPoint();
        QTest::mouseMove(&s.window, inside);
        QTest::mouseMove(&s.window, inside + QPoint(2, 1));
        return calendarRow->property("hovered").toBool();
    }());
    const QColor hovered = highlight->property("color").value<QColor>();
    // rgb() leaves the alpha out, so the colour is compared here and its strength on the next
    // line. The alpha is rounded to whole percent because a colour stores it with limited
    // precision.
    QCOMPARE(hovered.rgb(), colorPair(ColorToken::Surface).light.rgb());
    QCOMPARE(qRound(hovered.alphaF() * 100), 60);
    s.shoot("hover");
    QTest::mouseMove(&s.window, {5, 740});
    QTRY_VERIFY(!calendarRow->property("hovered").toBool());
    QCOMPARE(highlight->property("color").value<QColor>().alpha(), 0);

    // The marks: a check when connected, a plus otherwise.
    QCOMPARE(test::findItem(gmailRow, "pluginMark")->property("icon").toString(), QString("check"));
    QCOMPARE(test::findItem(calendarRow, "pluginMark")->property("icon").toString(), QString("add"));
    QCOMPARE(test::findItem(gmailRow, "pluginLogo")->property("bundled").toString(), QString("Gmail"));
}

void TestPluginsView::windowActivationReloads()
{
    m_service.on("GET", customizePath, Reply::json(mixedCatalogue()));
    PluginsModel model(m_api.get());
    PluginsHarness s(m_engine, &model);
    QTRY_VERIFY(model.hasItems());
    // The window was active before the page came, so appearance and activation together must give
    // one load, not two.
    QCOMPARE(m_service.count("GET", customizePath), 1);
    QVERIFY(s.window.isActive());
    QCOMPARE(s.page()->window(), &s.window);

    // Another window takes the focus: no load. Ours gets it back: one load.
    QQuickWindow other;
    other.resize(100, 100);
    for (int round = 1; round <= 2; ++round) {
        other.show();
        other.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        QTRY_VERIFY(!s.window.isActive());
        // That nothing happens can't be polled for, so the test waits a short fixed time before it
        // counts. In round 1 the count stays 1 while the other window is active and goes to 2 on
        // return; in round 2 it goes from 2 to 3.
        waitWhileNothingMoreShouldHappen(30);
        QCOMPARE(m_service.count("GET", customizePath), round);
        s.window.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&s.window));
        QTRY_COMPARE(m_service.count("GET", customizePath), round + 1);
    }
    waitWhileNothingMoreShouldHappen(50);
    QCOMPARE(m_service.count("GET", customizePath), 3);
}

void TestPluginsView::leavingCancelsFirstLoad()
{
    m_service.on("GET", customizePath, Reply::json(mixedCatalogue()).hold());
    PluginsModel model(m_api.get());
    {
        // The inner block destroys the page while its request is still held. The model lives
        // outside it and keeps the outcome.
        PluginsHarness s(m_engine, &model);
        QTRY_COMPARE(m_service.heldCount(), 1);
        s.search("notion");
    }
    // The page went away: its load was cancelled, which counts as a failure.
    QTRY_VERIFY(model.hasError());
    QVERIFY(!model.hasItems());
    // Lets the first request's reply go before the next one is held, so that the count of 1 below
    // can only mean the second page's request.
    m_service.release();

    m_service.set("GET", customizePath, Reply::json(mixedCatalogue()).hold());
    PluginsHarness again(m_engine, &model);
    QTRY_COMPARE(m_service.heldCount(), 1);
    // The error of the cancelled load is still the model's state, so the new page shows it until
    // its own load ends instead of going back to the placeholder.
    QVERIFY(again.shows("pluginsError"));
    QCOMPARE(again.text("searchInput"), QString()); // a fresh page, a fresh search
    m_service.release();
    QTRY_VERIFY(model.hasItems());
    QVERIFY(!again.shows("pluginsError"));
    QCOMPARE(again.section("connected"), (QStringList{"google-gmail", "notion"}));
}

void TestPluginsView::tryAgainOutlivesThePage()
{
    m_service.on("GET", customizePath, Reply::error(500, "Down"));
    m_service.on("GET", customizePath, Reply::json(mixedCatalogue()).hold());
    PluginsModel model(m_api.get());
    {
        // Leaving the page cancels the load that its appearance started, but not one asked for
        // with the button. The held request here belongs to the button and must survive the end of
        // this block.
        PluginsHarness s(m_engine, &model);
        QTRY_VERIFY(s.shows("pluginsError"));
        s.click(s.find("emptyButton"));
        QTRY_COMPARE(m_service.heldCount(), 1);
    }
    // The page is gone; the load that "Try again" started still lands.
    m_service.release();
    QTRY_VERIFY(model.hasItems());
    QVERIFY(!model.hasError());
}

void TestPluginsView::reloadKeepsRowsInPlace()
{
    m_service.on("GET", customizePath, Reply::json(mixedCatalogue()));
    PluginsModel model(m_api.get());
    PluginsHarness s(m_engine, &model);
    // The list makes its rows with its next layout.
    QTRY_VERIFY(model.hasItems() && s.madeCells() > 0);
    // A guarded pointer turns null when its item is deleted. That is how the checks after the
    // reload can tell a kept cell from a new one of the same name.
    QPointer<QQuickItem> slack = s.find("pluginRow_slack");
    QPointer<QQuickItem> figma = s.find("pluginRow_figma");
    QVERIFY(slack && figma);

    // Figma is renamed, Zapier leaves, Slack gets connected, a new one comes.
    m_service.set(
        "GET", customizePath,
        Reply::json(snapshot({entry("notion", "Notion", "Docs, wikis and projects", true),
                              entry("slack", "Slack", "Messages and channels of your team", true),
                              entry("figma", "Figma Design", "Design files and comments"),
                              entry("linear", "Linear", "Issues and cycles", true), entry("miro", "Miro", "Boards")},
                             {connectedServer("notion"), connectedServer("slack")},
                             {google("gmail", "connected"), google("calendar", "disconnected")})));
    s.page()->retry();
    QTRY_COMPARE(s.section("connected"), (QStringList{"google-gmail", "notion", "slack"}));
    QCOMPARE(s.section("popular"), (QStringList{"google-calendar", "linear"}));
    QCOMPARE(s.section("all"), (QStringList{"figma", "miro"}));
    // The unchanged section keeps its cell; a changed row is updated in place.
    QVERIFY(figma);
    // "figma" still comes first in its section, so its cell must be the same object with a new
    // title. "slack" changes section, and no claim is made about its cell.
    QCOMPARE(s.find("pluginRow_figma"), figma.data());
    QCOMPARE(test::findItem(figma, "pluginTitle")->property("text").toString(), QString("Figma Design"));
}

// A catalogue of a thousand makes the cells of a screenful; scrolling to the
// end makes the last ones.
void TestPluginsView::gridMakesCellsLazily()
{
    // Every fifth plugin is popular, which gives 200 under Popular and 800 under All. So "p0" is
    // the first cell on the page and "p999" the last. Titles are padded to four digits, as in
    // "Plugin 0007".
    QJsonArray catalog;
    for (int i = 0; i < 1000; ++i)
        catalog.append(
            entry(QString("p%1").arg(i), QString("Plugin %1").arg(i, 4, 10, QChar('0')), "One of many", i % 5 == 0));
    m_service.on("GET", customizePath, Reply::json(snapshot(catalog)));
    PluginsModel model(m_api.get());
    PluginsHarness s(m_engine, &model);
    QTRY_VERIFY(s.find("pluginRow_p0"));
    QVERIFY2(s.madeCells() < 80, qPrintable(QString::number(s.madeCells())));
    // Reads the grid's rows and not its cells, so all thousand are counted although fewer than 80
    // cells exist.
    QCOMPARE(s.section("popular").size() + s.section("all").size(), 1000);
    // The list view's method is called by name through the meta-object system. Afterwards the
    // first cell has to be gone: cells that leave the view must be given up, or their number would
    // grow with scrolling.
    QMetaObject::invokeMethod(s.find("pluginsColumn"), "positionViewAtEnd");
    QTRY_VERIFY(s.find("pluginRow_p999"));
    QTRY_VERIFY(!s.find("pluginRow_p0"));
    QVERIFY(s.madeCells() < 80);
}

void TestPluginsView::screenshots()
{
    const QColor colours[] = {QColor("#111111"), QColor("#4A154B"), QColor("#F24E1E"), QColor("#5E6AD2")};
    const char *names[] = {"notion", "slack", "figma", "linear"};
    // The two arrays are matched by index, and odd indexes get the round shape: "slack" and
    // "linear" are round, "notion" and "figma" square. "zapier" has no logo, so the picture also
    // shows a row without one.
    for (int i = 0; i < 4; ++i)
        m_service.on("GET", QByteArray("/logos/") + names[i] + ".png",
                     Reply::bytes(logoPng(colours[i], i % 2 == 1), "image/png"));
    // Held until the picture of the placeholder has been taken.
    m_service.on("GET", customizePath, Reply::json(mixedCatalogue(m_service.origin().toString() + "/logos/")).hold());
    PluginsModel model(m_api.get());
    PluginsHarness s(m_engine, &model, {960, 760});
    QTRY_COMPARE(m_service.heldCount(), 1);
    s.shoot("skeleton");
    m_service.release();
    QTRY_VERIFY(model.hasItems());
    QTRY_COMPARE(m_service.count("GET", "/logos/linear.png"), 1);
    QTRY_VERIFY(s.find("pluginRow_linear") && s.find("pluginRow_notion"));
    // A logo that was requested may not be drawn yet, so the picture waits until these two rows
    // have stopped loading theirs.
    QTRY_VERIFY(!ViewHarness::find(s.find("pluginRow_linear"), "pluginLogo")->property("loading").toBool());
    QTRY_VERIFY(!ViewHarness::find(s.find("pluginRow_notion"), "pluginLogo")->property("loading").toBool());
    s.shoot("page");
}

// The page needs a real window with fonts and input, so this test runs in a GUI application,
// unlike the model's test.
QTEST_MAIN(TestPluginsView)
#include "tst_pluginsview.moc"
