/*
 * Checks the path of a plugin catalogue from the JSON reply to the rows and addresses the page
 * offers. The first tests decode bodies and build items; the next ones load through a client from
 * a fake service and watch the model's list, error and signals; the last ones filter, section and
 * open plugins. run() finishes a load before the checks, while start() leaves it under way so that
 * a held reply can be ordered against other events. Replies added with on() answer in turn and the
 * last one keeps answering; set() replaces them.
 */
#include "apiclient.h"
#include "cotesting.h"
#include "memorytokenstore.h"
#include "modelchecks.h"
#include "pluginsmodel.h"
#include "pluginspage.h"
#include "serviceclient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <memory>

using namespace talvo;
using namespace talvo::test;

// The "expected" column of makeItems_data() stores this type through Qt's meta-type system. The
// macro specialises a global Qt template, so it has to stay outside every namespace.
Q_DECLARE_METATYPE(QList<talvo::PluginItem>)

namespace {

constexpr const char *customizePath = "/api/v1/agent/customize";

// Leaving out the popular argument leaves out the key, which is a different input from a false
// value; both must give an item that isn't popular. The slug differs from the id on purpose of the
// checks: for "a" it is "a-slug", so code that took one for the other would fail the comparison.
QJsonObject entry(const QString &id, const QString &title, std::optional<bool> popular = std::nullopt,
                  const QString &summary = QStringLiteral("A plugin"))
{
    QJsonObject o{{"id", id}, {"slug", id + "-slug"}, {"title", title}, {"summary", summary}};
    if (popular)
        o.insert("popular", *popular);
    return o;
}

// The three lists are written even when empty, because a body that lacks one fails to decode.
// Bodies with a list missing are therefore spelled out as raw text in decode_data().
QJsonObject snapshot(const QJsonArray &catalog, const QJsonArray &servers = {}, const QJsonArray &google = {})
{
    return QJsonObject{{"catalog", catalog}, {"servers", servers}, {"google", google}};
}

// The expected counterpart of entry(): the slug suffix and the default summary must stay the same
// in both, or the list comparisons fail for reasons unrelated to the model. The icon address is
// left unset, and a test that needs one sets it afterwards.
PluginItem item(const QString &id, const QString &title, bool popular = false, bool connected = false,
                const QString &summary = QStringLiteral("A plugin"))
{
    PluginItem i;
    i.id = id;
    i.slug = id + "-slug";
    i.title = title;
    i.summary = summary;
    i.isPopular = popular;
    i.isConnected = connected;
    return i;
}

// Built by the model's own function, so the list tests that use it check where the Google item
// stands and whether it is connected. Its texts are checked separately, against literals, in
// googleItems().
PluginItem gmail(bool connected)
{
    return PluginsModel::makeGoogleItem({QStringLiteral("gmail"), connected ? "connected" : "disconnected"});
}

// The client lives in the base, so it is built before the model and destroyed after it. That order
// keeps the pointer given to the model valid for the model's whole life.
struct Fixture : ServiceClient {
    PluginsModel model{&api};
};

// Takes the place of the current opener for as long as it lives and notes the addresses instead of
// opening them. The destructor sets the current opener to null, not back to an earlier one, so two
// of these must not overlap in a test.
class RecordingOpener : public PluginsUrlOpener {
public:
    RecordingOpener() { setCurrent(this); }
    ~RecordingOpener() override { setCurrent(nullptr); }
    bool open(const QUrl &url) override
    {
        opened.append(url);
        // Reports success, so the page goes on as if the address had been opened.
        return true;
    }
    QList<QUrl> opened;
};

} // namespace

class TestPluginsModel : public QObject {
    Q_OBJECT
private slots:
    // Qt Test pairs the slots by name: decode_data() fills the table and decode() then runs once
    // for each row. Renaming one of a pair without the other would cut the test off from its rows.
    void decode_data();
    void decode();
    void makeItems_data();
    void makeItems();
    void googleItems_data();
    void googleItems();
    void loadSuccess();
    void loadFailures_data();
    void loadFailures();
    void loadTwiceNotifiesOnce();
    void successAfterFailureClearsError();
    void overlappingLoadsLastToFinishWins();
    void cancelledLoadIsAFailure();
    void modelGoneMidLoad();
    void filtering_data();
    void filtering();
    void sectionRowsFollowTheCatalogue();
    void pageAddress_data();
    void pageAddress();
    void openWithoutClientDoesNothing();
    void helpText();
};

void TestPluginsModel::decode_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("ok");
    // Counts Google items and catalogue entries together; servers add none. The last row has one
    // entry and one Google item and so expects 2. Where ok is false the number isn't looked at.
    QTest::addColumn<int>("items");

    const QByteArray e = R"({"id":"e1","slug":"s","title":"T","summary":"S"})";
    QTest::newRow("empty lists") << QByteArray(R"({"catalog":[],"servers":[],"google":[]})") << true << 0;
    QTest::newRow("unknown keys ignored")
        << QByteArray(
               R"({"catalog":[{"id":"e1","slug":"s","title":"T","summary":"S","x":1}],"servers":[{"y":2}],"google":[],"more":true})")
        << true << 1;
    // The three lists are required: an absent key, a null or an object in place of a list makes
    // the whole body fail, while an empty list is a good value. A connected server can't simply be
    // assumed absent because its list is.
    QTest::newRow("servers missing") << QByteArray(R"({"catalog":[],"google":[]})") << false << 0;
    QTest::newRow("servers null") << QByteArray(R"({"catalog":[],"servers":null,"google":[]})") << false << 0;
    QTest::newRow("google not a list") << QByteArray(R"({"catalog":[],"servers":[],"google":{}})") << false << 0;
    QTest::newRow("catalog missing") << QByteArray(R"({"servers":[],"google":[]})") << false << 0;
    QTest::newRow("root not an object") << QByteArray(R"([])") << false << 0;
    QTest::newRow("not JSON") << QByteArray("<html>") << false << 0;
    QTest::newRow("entry without slug")
        << QByteArray(R"({"catalog":[{"id":"e1","title":"T","summary":"S"}],"servers":[],"google":[]})") << false << 0;
    QTest::newRow("entry title null")
        << QByteArray(R"({"catalog":[{"id":"e1","slug":"s","title":null,"summary":"S"}],"servers":[],"google":[]})")
        << false << 0;
    QTest::newRow("entry id a number")
        << QByteArray(R"({"catalog":[{"id":1,"slug":"s","title":"T","summary":"S"}],"servers":[],"google":[]})")
        << false << 0;
    QTest::newRow("iconUrl a number")
        << QByteArray(
               R"({"catalog":[{"id":"e1","slug":"s","title":"T","summary":"S","iconUrl":5}],"servers":[],"google":[]})")
        << false << 0;
    QTest::newRow("popular a text")
        << QByteArray(
               R"({"catalog":[{"id":"e1","slug":"s","title":"T","summary":"S","popular":"yes"}],"servers":[],"google":[]})")
        << false << 0;
    // For optional keys null means the same as absent, both in a catalogue entry and in a server.
    // A value of the wrong type is another matter: the rows with a number for iconUrl or a text
    // for popular fail.
    QTest::newRow("optional keys null")
        << QByteArray(
               R"({"catalog":[{"id":"e1","slug":"s","title":"T","summary":"S","iconUrl":null,"popular":null}],"servers":[{"catalogEntryId":null,"connectedAt":null}],"google":[]})")
        << true << 1;
    QTest::newRow("server entry id a number")
        << QByteArray(R"({"catalog":[],"servers":[{"catalogEntryId":3}],"google":[]})") << false << 0;
    QTest::newRow("server not an object") << QByteArray(R"({"catalog":[],"servers":["s"],"google":[]})") << false << 0;
    QTest::newRow("google without status")
        << QByteArray(R"({"catalog":[],"servers":[],"google":[{"kind":"gmail"}]})") << false << 0;
    // A bad element isn't skipped. The first entry is complete and the second has just an id, yet
    // the result is an error and no list, not a list of one.
    QTest::newRow("one bad element fails all")
        << QByteArray(R"({"catalog":[)" + e + R"(,{"id":"e2"}],"servers":[],"google":[]})") << false << 0;
    QTest::newRow("google and catalogue")
        << QByteArray(R"({"catalog":[)" + e + R"(],"servers":[],"google":[{"kind":"gmail","status":"connected"}]})")
        << true << 2;
}

// Sends the body through a real load, so a decoding failure is seen the way the page sees it, as
// the model's error. On a fresh model exactly one of list and error is set after the load; later
// loads can leave both, as loadFailures() shows.
void TestPluginsModel::decode()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, ok);
    QFETCH(int, items);

    Fixture f;
    f.service.on("GET", customizePath, Reply::json(body));
    run(f.model.load());
    QCOMPARE(f.model.hasItems(), ok);
    QCOMPARE(f.model.hasError(), !ok);
    if (ok)
        QCOMPARE(f.model.items()->size(), items);
    else
        QVERIFY(!f.model.errorText().isEmpty());
}

void TestPluginsModel::makeItems_data()
{
    QTest::addColumn<QJsonObject>("body");
    QTest::addColumn<QList<PluginItem>>("expected");

    QTest::newRow("popular flags") << snapshot({entry("a", "A", true), entry("b", "B", false), entry("c", "C")})
                                   << QList<PluginItem>{item("a", "A", true), item("b", "B"), item("c", "C")};
    // Three servers, one connected item. The first server names no entry, the second names "b" but
    // has a null time, and the third names "c" with an empty time. The empty text is enough, so
    // "c" is connected: the time has to be present but isn't read as a date.
    QTest::newRow("connected needs both keys")
        << snapshot({entry("a", "A"), entry("b", "B"), entry("c", "C")},
                    {QJsonObject{{"connectedAt", "2026-01-01T00:00:00Z"}},
                     QJsonObject{{"catalogEntryId", "b"}, {"connectedAt", QJsonValue::Null}},
                     QJsonObject{{"catalogEntryId", "c"}, {"connectedAt", ""}}})
        << QList<PluginItem>{item("a", "A"), item("b", "B"), item("c", "C", false, true)};
    // The server names "A" and the entry is "a", so nothing is connected. Folding case here would
    // mark the wrong entry when two ids differ in case alone.
    QTest::newRow("ids compared exactly")
        << snapshot({entry("a", "A")}, {QJsonObject{{"catalogEntryId", "A"}, {"connectedAt", "x"}}})
        << QList<PluginItem>{item("a", "A")};
    QTest::newRow("several servers, one item")
        << snapshot({entry("a", "A")}, {QJsonObject{{"catalogEntryId", "a"}, {"connectedAt", "x"}},
                                        QJsonObject{{"catalogEntryId", "a"}, {"connectedAt", "y"}}})
        << QList<PluginItem>{item("a", "A", false, true)};
    // Google items come first in the order of their own list, then the catalogue as sent: z, a, z
    // gives z, a, z. Nothing is sorted or merged, so a repeated id gives two items.
    QTest::newRow("google first, order kept, duplicates kept")
        << snapshot({entry("z", "Z", true), entry("a", "A"), entry("z", "Z", true)}, {},
                    {QJsonObject{{"kind", "calendar"}, {"status", "x"}},
                     QJsonObject{{"kind", "gmail"}, {"status", "connected"}}})
        << QList<PluginItem>{PluginsModel::makeGoogleItem({"calendar", "x"}), gmail(true), item("z", "Z", true),
                             item("a", "A"), item("z", "Z", true)};
    QJsonObject withIcon = entry("a", "A");
    withIcon.insert("iconUrl", "https://cdn.example.com/a.png");
    PluginItem a = item("a", "A");
    a.iconURL = QUrl("https://cdn.example.com/a.png");
    QTest::newRow("icon address") << snapshot({withIcon}) << QList<PluginItem>{a};
    // An iconUrl that is a text but no valid address, or an empty text, costs the item its icon
    // and nothing else. This is milder than a number in the same key, which fails the whole body
    // during decoding.
    QJsonObject badIcon = entry("a", "A");
    badIcon.insert("iconUrl", "http://exa mple.com/%zz");
    QTest::newRow("icon not an address") << snapshot({badIcon}) << QList<PluginItem>{item("a", "A")};
    QJsonObject emptyIcon = entry("a", "A");
    emptyIcon.insert("iconUrl", "");
    QTest::newRow("icon empty") << snapshot({emptyIcon}) << QList<PluginItem>{item("a", "A")};
}

// Both calls are static and need no service, client or event loop, so a failing row points at the
// mapping from snapshot to items and not at the loading around it.
void TestPluginsModel::makeItems()
{
    QFETCH(QJsonObject, body);
    QFETCH(QList<PluginItem>, expected);
    QCOMPARE(PluginsModel::makeItems(PluginsSnapshot::decode(body)), expected);
}

void TestPluginsModel::googleItems_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("slug");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("bundled");
    QTest::addColumn<bool>("connected");

    QTest::newRow("gmail connected") << "gmail"
                                     << "connected"
                                     << "google-gmail"
                                     << "gmail"
                                     << "Gmail"
                                     << "Your inbox, searched and sorted"
                                     << "Gmail" << true;
    QTest::newRow("calendar") << "calendar"
                              << "pending"
                              << "google-calendar"
                              << "google-calendar"
                              << "Google Calendar"
                              << "Events on all your calendars"
                              << "GoogleCalendar" << false;
    // The kind is compared exactly, so "Gmail" isn't taken for "gmail" and gets the Calendar slug,
    // title, summary and icon. The id is still built from the kind as sent, which gives
    // "google-Gmail".
    QTest::newRow("Gmail with a capital") << "Gmail"
                                          << "connected"
                                          << "google-Gmail"
                                          << "google-calendar"
                                          << "Google Calendar"
                                          << "Events on all your calendars"
                                          << "GoogleCalendar" << true;
    // The status is compared exactly too: "Connected" and "pending" both leave the item
    // unconnected, and just the lower-case "connected" counts.
    QTest::newRow("Connected with a capital") << "gmail"
                                              << "Connected"
                                              << "google-gmail"
                                              << "gmail"
                                              << "Gmail"
                                              << "Your inbox, searched and sorted"
                                              << "Gmail" << false;
}

void TestPluginsModel::googleItems()
{
    QFETCH(QString, kind);
    QFETCH(QString, status);
    const PluginItem i = PluginsModel::makeGoogleItem({kind, status});
    QTEST(i.id, "id");
    QTEST(i.slug, "slug");
    QTEST(i.title, "title");
    QTEST(i.summary, "summary");
    // QVERIFY returns from the test when the icon name is unset, which makes the dereference on
    // the next line valid. A Google item carries a bundled icon name and no icon address.
    QVERIFY(i.bundledIcon);
    QTEST(*i.bundledIcon, "bundled");
    QVERIFY(!i.iconURL);
    // Expected for every row, connected or not. This flag is what puts an unconnected Google item
    // among the popular plugins instead of under the rest.
    QVERIFY(i.isPopular);
    QTEST(i.isConnected, "connected");
}

void TestPluginsModel::loadSuccess()
{
    Fixture f;
    // The reply also brings a new token in its header. The request goes out with "t1", and
    // afterwards both the client and the token store must hold "t2"; otherwise the next start
    // would use the old one.
    f.service.on(
        "GET", customizePath,
        Reply::json(snapshot({entry("a", "A", true)}, {}, {QJsonObject{{"kind", "gmail"}, {"status", "connected"}}}))
            .header("set-auth-token", "t2"));
    QSignalSpy items(&f.model, &PluginsModel::itemsChanged);
    QSignalSpy errors(&f.model, &PluginsModel::errorChanged);
    // Unset means that no load has ended yet. The page relies on this to tell a first load from a
    // catalogue that came back empty.
    QVERIFY(!f.model.items());
    QVERIFY(!f.model.error());

    run(f.model.load());

    QCOMPARE(*f.model.items(), (QList<PluginItem>{gmail(true), item("a", "A", true)}));
    QVERIFY(!f.model.error());
    // The list changed once, from unset to two items. The error was unset before and after, so it
    // must not signal at all.
    QCOMPARE(items.count(), 1);
    QCOMPARE(errors.count(), 0);

    const RecordedRequest r = f.service.last("GET", customizePath);
    QCOMPARE(r.target, QByteArray(customizePath));
    QVERIFY(!r.hasQuery);
    QVERIFY(r.body.isEmpty());
    QCOMPARE(r.header("authorization"), QByteArray("Bearer t1"));
    QCOMPARE(f.api.token(), std::optional<QString>("t2"));
    QCOMPARE(f.tokens->stored, std::optional<QString>("t2"));
}

void TestPluginsModel::loadFailures_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("reset");
    // An empty text means that any non-empty message will do, for failures whose wording doesn't
    // come from the service. In the other rows the message is taken from error.message or a
    // top-level message, and a body that isn't JSON gives the general sentence.
    QTest::addColumn<QString>("error");

    QTest::newRow("500 with message") << 500 << QByteArray(R"({"error":{"message":"Catalogue is down"}})") << false
                                      << "Catalogue is down";
    QTest::newRow("503 without message") << 503 << QByteArray("oops") << false << "Something went wrong. Try again.";
    QTest::newRow("401 top-level message")
        << 401 << QByteArray(R"({"message":"Sign in again"})") << false << "Sign in again";
    // The status is 200, yet two of the three lists are missing, so the load ends as a failure
    // just as an error status would.
    QTest::newRow("bad body") << 200 << QByteArray(R"({"catalog":[]})") << false << QString();
    // The status and body are unused here: with reset set, the failing reply drops the connection
    // instead of answering.
    QTest::newRow("connection reset") << 0 << QByteArray() << true << QString();
}

void TestPluginsModel::loadFailures()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, reset);
    QFETCH(QString, error);

    // Makes a new reply at each call, because the two blocks below each have a service of their
    // own to give it to.
    const auto failing = [&] { return reset ? Reply::resetConnection() : Reply::json(body, status); };

    // Before any success: no list, the error.
    {
        Fixture f;
        f.service.on("GET", customizePath, failing());
        run(f.model.load());
        QVERIFY(!f.model.items());
        QVERIFY(f.model.error());
        if (!error.isEmpty())
            QCOMPARE(*f.model.error(), error);
        else
            QVERIFY(!f.model.error()->isEmpty());
    }
    // After a success: the list stays, the error is set.
    {
        Fixture f;
        f.service.on("GET", customizePath, Reply::json(snapshot({entry("a", "A")})));
        // Queued behind the good reply, so the first load succeeds and the second one fails.
        f.service.on("GET", customizePath, failing());
        run(f.model.load());
        // Created after the first load, so it doesn't see that load's signal. A count of 0 then
        // means that the failure itself left the list untouched.
        QSignalSpy items(&f.model, &PluginsModel::itemsChanged);
        run(f.model.load());
        QCOMPARE(*f.model.items(), QList<PluginItem>{item("a", "A")});
        QVERIFY(f.model.error());
        if (!error.isEmpty())
            QCOMPARE(*f.model.error(), error);
        QCOMPARE(items.count(), 0);
    }
}

// One reply answers both requests, so the second load brings an equal list. The request count of 2
// proves that the second load did go out; the model compares the result and stays silent, which
// spares the page a needless update.
void TestPluginsModel::loadTwiceNotifiesOnce()
{
    Fixture f;
    f.service.on("GET", customizePath, Reply::json(snapshot({entry("a", "A")}, {}, {})));
    QSignalSpy items(&f.model, &PluginsModel::itemsChanged);
    QSignalSpy errors(&f.model, &PluginsModel::errorChanged);
    run(f.model.load());
    run(f.model.load());
    QCOMPARE(f.service.count("GET", customizePath), 2);
    QCOMPARE(items.count(), 1);
    QCOMPARE(errors.count(), 0);
}

void TestPluginsModel::successAfterFailureClearsError()
{
    Fixture f;
    f.service.on("GET", customizePath, Reply::error(500, "Down"));
    f.service.on("GET", customizePath, Reply::json(snapshot({})));
    run(f.model.load());
    QCOMPARE(f.model.error(), std::optional<QString>("Down"));
    QVERIFY(!f.model.items());
    run(f.model.load());
    QVERIFY(!f.model.error());
    // A loaded empty list is a set value that holds no items, unlike the unset value after the
    // failure above. Comparing with the optional itself keeps the two apart, which a check of the
    // size would not.
    QCOMPARE(f.model.items(), std::optional<QList<PluginItem>>(QList<PluginItem>{}));
}

void TestPluginsModel::overlappingLoadsLastToFinishWins()
{
    Fixture f;
    // The first request is held; the second answers at once.
    f.service.on("GET", customizePath, Reply::json(snapshot({entry("old", "Old")})).hold());
    f.service.on("GET", customizePath, Reply::json(snapshot({entry("new", "New")})));
    // The wait on the next line matters: the first request must have taken the held "old" reply
    // before the second load starts, or the two requests could get each other's answers.
    auto first = start(f.model.load());
    QTRY_COMPARE(f.service.heldCount(), 1);
    run(f.model.load());
    QCOMPARE(*f.model.items(), QList<PluginItem>{item("new", "New")});
    QVERIFY(!first->done);

    // The older request now ends after the newer one, and its list replaces "new" with "old". The
    // model goes by the order in which loads finish, not by the order in which they began.
    f.service.release();
    QTRY_VERIFY(first->done);
    QCOMPARE(*f.model.items(), QList<PluginItem>{item("old", "Old")});

    // A slow failure that ends last leaves the list and sets the error.
    f.service.set("GET", customizePath, Reply::error(500, "Late failure").hold());
    auto slow = start(f.model.load());
    QTRY_COMPARE(f.service.heldCount(), 1);
    f.service.release();
    QTRY_VERIFY(slow->done);
    QCOMPARE(*f.model.items(), QList<PluginItem>{item("old", "Old")});
    QCOMPARE(f.model.error(), std::optional<QString>("Late failure"));
}

void TestPluginsModel::cancelledLoadIsAFailure()
{
    Fixture f;
    f.service.on("GET", customizePath, Reply::json(snapshot({entry("a", "A")})));
    run(f.model.load());
    f.service.set("GET", customizePath, Reply::json(snapshot({entry("b", "B")})).hold());
    CancelToken cancel;
    auto load = start(f.model.load(cancel));
    // Cancelling waits until the service holds the request, so the load is stopped in flight and
    // not before it was sent.
    QTRY_COMPARE(f.service.heldCount(), 1);
    cancel.cancel();
    QTRY_VERIFY(load->done);
    QVERIFY(!load->error); // load() never throws
    QCOMPARE(*f.model.items(), QList<PluginItem>{item("a", "A")});
    QVERIFY(f.model.error());
    // Let go only after the checks, so it was the cancelling that ended the load and not the
    // answer with "b".
    f.service.release();
}

// Uses the plain service client instead of the fixture, since the model has to die on its own
// while the client lives on. The load is still waiting when the model is deleted, and must then
// run to its end without it.
void TestPluginsModel::modelGoneMidLoad()
{
    ServiceClient c;
    c.service.on("GET", customizePath, Reply::json(snapshot({})).hold());
    auto model = std::make_unique<PluginsModel>(&c.api);
    auto load = start(model->load());
    QTRY_COMPARE(c.service.heldCount(), 1);
    model.reset();
    c.service.release();
    QTRY_VERIFY(load->done);
}

void TestPluginsModel::filtering_data()
{
    QTest::addColumn<QString>("search");
    QTest::addColumn<QStringList>("ids");

    QTest::newRow("empty") << "" << QStringList{"google-gmail", "notion", "slack", "drive"};
    QTest::newRow("spaces and tabs only") << " \t " << QStringList{"google-gmail", "notion", "slack", "drive"};
    QTest::newRow("title, any case") << "NOTION" << QStringList{"notion"};
    QTest::newRow("trimmed of spaces and tabs") << "\t mail  " << QStringList{"google-gmail"};
    QTest::newRow("inner space kept") << "team chat" << QStringList{"slack"};
    QTest::newRow("summary only") << "inbox" << QStringList{"google-gmail"};
    // The letter is found in a title or a summary of all four: "inbox", "Notion", "for work" and
    // "Files of". Matches keep the order of the input.
    QTest::newRow("several, in order") << "o" << QStringList{"google-gmail", "notion", "slack", "drive"};
    // Trimming takes off spaces and tabs alone. The line break stays part of the search text, and
    // no title or summary contains "mail" followed by one.
    QTest::newRow("line break not trimmed") << "mail\n" << QStringList{};
    QTest::newRow("no match") << "zzz" << QStringList{};
    QTest::newRow("accented letters fold case") << "ÉTÉ" << QStringList{"drive"};
}

void TestPluginsModel::filtering()
{
    QFETCH(QString, search);
    QFETCH(QStringList, ids);
    const QList<PluginItem> items{gmail(false), item("notion", "Notion", true, false, "Docs and wikis"),
                                  item("slack", "Slack", false, true, "Team chat for work"),
                                  item("drive", "Drive", false, false, "Files of the été")};
    QStringList got;
    for (const auto &i : PluginsPage::filteredItems(items, search))
        got.append(i.id);
    QCOMPARE(got, ids);
}

// The grid is one list model changed in place as the catalogue and the
// search change: a plugin that connects moves from its section to the
// connected one, and the rows of the other sections stay.
void TestPluginsModel::sectionRowsFollowTheCatalogue()
{
    Fixture f;
    PluginsPage page;
    PluginGridModel *grid = page.gridRows();
    ModelChecks checks{grid};
    page.setModel(&f.model);
    f.service.set("GET", customizePath,
                  Reply::json(snapshot({entry("a", "Alpha", true), entry("b", "Beta"), entry("c", "Gamma", true),
                                        entry("d", "Delta")})));
    run(f.model.load());
    QCOMPARE(grid->ids("connected"), QStringList{});
    QCOMPARE(grid->ids("popular"), (QStringList{"a", "c"}));
    QCOMPARE(grid->ids("all"), (QStringList{"b", "d"}));
    // Row 0 holds "a" and "c", as no plugin is connected yet. A persistent index follows its row
    // when rows are inserted above it, but turns invalid if the row is removed or the model reset,
    // so it shows whether the popular row survived the reload.
    const QPersistentModelIndex popular = grid->index(0);

    QSignalSpy resets(grid, &QAbstractItemModel::modelReset);
    QSignalSpy removed(grid, &QAbstractItemModel::rowsRemoved);
    f.service.set("GET", customizePath,
                  Reply::json(snapshot({entry("a", "Alpha", true), entry("b", "Beta"), entry("c", "Gamma", true),
                                        entry("d", "Delta", std::nullopt, "Renamed")},
                                       {QJsonObject{{"catalogEntryId", "b"}, {"connectedAt", "2026-01-01"}}})));
    run(f.model.load());
    QCOMPARE(grid->ids("connected"), QStringList{"b"});
    QCOMPARE(grid->ids("popular"), (QStringList{"a", "c"}));
    QCOMPARE(grid->ids("all"), QStringList{"d"});
    // The last row now starts with "d", whose id and title are unchanged. Its new summary shows
    // that a plugin already in the grid still gets its fresh data.
    QCOMPARE(grid->rows().last().first.summary, "Renamed");
    QCOMPARE(removed.count(), 1); // the row of "b" and "d"
    QVERIFY(popular.isValid());
    QCOMPARE(grid->sectionAt(popular.row()), QString("popular"));
    QCOMPARE(resets.count(), 0);

    // Matches "Gamma", the title of "c", and nothing else. Clearing the search brings "a" back
    // with no load in between, so the page filters a list it keeps.
    page.setSearch("gam");
    QCOMPARE(grid->ids("connected"), QStringList{});
    QCOMPARE(grid->ids("popular"), QStringList{"c"});
    QCOMPARE(grid->ids("all"), QStringList{});
    page.setSearch("");
    QCOMPARE(grid->ids("popular"), (QStringList{"a", "c"}));
    QCOMPARE(resets.count(), 0);
}

void TestPluginsModel::pageAddress_data()
{
    QTest::addColumn<QString>("slug");
    QTest::addColumn<QByteArray>("path"); // empty: nothing opens

    QTest::newRow("plain") << "gmail" << QByteArray("/plugins/gmail");
    // The slug becomes exactly one segment of the path, so characters with a meaning in an address
    // are percent-encoded: "a/b" turns into "a%2Fb", and a literal "%" into "%25".
    QTest::newRow("slash stays in the segment") << "a/b" << QByteArray("/plugins/a%2Fb");
    QTest::newRow("query and fragment marks") << "x?y=1#z" << QByteArray("/plugins/x%3Fy%3D1%23z");
    QTest::newRow("percent") << "100%" << QByteArray("/plugins/100%25");
    QTest::newRow("space and plus") << "a b+c" << QByteArray("/plugins/a%20b%2Bc");
    QTest::newRow("non-ASCII") << "café" << QByteArray("/plugins/caf%C3%A9");
    // A segment of one or two dots means "here" or "up" in an address and can't be escaped by
    // encoding, so nothing is opened. In "../../settings" the slashes are encoded, which leaves
    // one ordinary segment.
    QTest::newRow("dot dot") << ".." << QByteArray();
    QTest::newRow("dot") << "." << QByteArray();
    QTest::newRow("parent walk") << "../../settings" << QByteArray("/plugins/..%2F..%2Fsettings");
}

void TestPluginsModel::pageAddress()
{
    QFETCH(QString, slug);
    QFETCH(QByteArray, path);

    FakeService service;
    APIClient api(service.origin(), std::make_shared<MemoryTokenStore>());
    RecordingOpener opener;
    PluginsPage page;
    // The page needs just the client to form an address; no model is set and no request is made.
    page.setApi(&api);
    page.openPluginPage(slug);
    if (path.isEmpty()) {
        QVERIFY(opener.opened.isEmpty());
        return;
    }
    QCOMPARE(opener.opened.size(), 1);
    const QUrl url = opener.opened.first();
    QCOMPARE(url.scheme(), QString("http"));
    QCOMPARE(url.host(), QString("127.0.0.1"));
    QCOMPARE(url.port(), int(service.port()));
    // Compared in encoded form, because a decoded path would show "a%2Fb" and "a/b" as the same
    // text and hide a slug that had split into two segments.
    QCOMPARE(url.path(QUrl::FullyEncoded).toUtf8(), path);
    QVERIFY(!url.hasQuery());
    QVERIFY(!url.hasFragment());
}

void TestPluginsModel::openWithoutClientDoesNothing()
{
    RecordingOpener opener;
    PluginsPage page;
    // Called before setApi(), so the page has no origin to build on and must return quietly.
    page.openPluginPage("gmail");
    // An origin from which no address can be formed.
    APIClient api(QUrl("not a url"), std::make_shared<MemoryTokenStore>());
    page.setApi(&api);
    page.openPluginPage("gmail");
    QVERIFY(opener.opened.isEmpty());
}

void TestPluginsModel::helpText()
{
    PluginsPage page;
    // The host is set by hand, so the expected sentences don't depend on the app's configuration.
    // The connected flag picks the verb: "Manage" when true, "Connect" when false.
    page.setServiceHost("talvo.example");
    QCOMPARE(page.helpText("Gmail", false), QString("Connect Gmail on talvo.example"));
    QCOMPARE(page.helpText("Gmail", true), QString("Manage Gmail on talvo.example"));
}

// No window is made here, so a core application is enough; it still supplies the event loop that
// the service and the waiting checks need.
QTEST_GUILESS_MAIN(TestPluginsModel)
#include "tst_pluginsmodel.moc"
