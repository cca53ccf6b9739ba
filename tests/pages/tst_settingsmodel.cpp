/*
 * Tests a settings model against a fake HTTP service on loopback, along with the JSON decoding
 * beneath it and the functions that turn its snapshot into display texts. Most checks are tables:
 * a slot ending in _data fills the rows and Qt Test runs the slot of the same base name once per
 * row. Decoding and text tests need no service. Model tests build a fresh Fixture, script the
 * replies, drive load() to its end, then look at the snapshot, the signal count and sometimes the
 * token or the recorded request. A successful load replaces the whole snapshot and signals once; a
 * failed or cancelled one leaves the snapshot alone and stays silent.
 */
#include "cotesting.h"
#include "memorytokenstore.h"
#include "serviceclient.h"
#include "settingsmodel.h"
#include "settingstext.h"
#include "versionstatus.h"
#include "waiting.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>
#include <memory>

using namespace talvo;
using namespace talvo::test;

// Lets a Reply travel inside a QVariant, which the Reply column and QFETCH in
// failedLoadKeepsSnapshot need. The macro has to stand at global scope, hence the full name.
Q_DECLARE_METATYPE(talvo::test::Reply)

namespace {

const QByteArray settingsPath = "/api/v1/settings";

// Parses and decodes in one step. Either stage may throw, and decodeFailures expects a DecodeError
// from both.
SettingsSnapshot decodeText(const QByteArray &text)
{
    return SettingsSnapshot::decode(json::parse(text));
}

// The text functions take an optional snapshot. Returning one here also gives the "body.isEmpty()
// ? std::nullopt : ..." choices below two arms with a common type.
std::optional<SettingsSnapshot> snapshotOf(const QByteArray &text)
{
    return decodeText(text);
}

// A settings model on the loopback fake service.
struct Fixture : ServiceClient {
    // The client belongs to the base class, so it is built before the model that points to it and
    // destroyed after it.
    SettingsModel model{&api};

    // Replies are served in the order they were added, one per request. The last one goes on
    // serving further requests, which sameDataStillNotifies relies on when it loads twice with a
    // single reply.
    void reply(const Reply &r) { service.on("GET", settingsPath, r); }
};

// Fills usage, channels and credentials, so that a snapshot that was kept can be told from one
// replaced by an empty reply. It holds two logins, one card and a present but empty address list.
const QByteArray fullSnapshot =
    R"({"usage":{"plan":"paid","allowance":{"creditLimit":5000,"creditsLeft":1234},"packCredits":7},
"channels":{"primary":"whatsapp"},"credentials":{"logins":[{"site":"a"},{"site":"b"}],"cards":[{}],"addresses":[]}})";

} // namespace

class TestSettingsModel : public QObject {
    Q_OBJECT
private slots:
    // Runs once before the first test. The expected credit texts, such as "1,234 credits left",
    // need a locale that groups digits with commas, whatever the machine is set to.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    // Qt Test pairs a table with its test by name alone, so the two slots must be renamed
    // together.
    void decoding_data();
    void decoding();
    void decodeFailures_data();
    void decodeFailures();
    void freeFormElementsAreCountedWhole();

    void loadSendsOneGet();
    void failedLoadKeepsSnapshot_data();
    void failedLoadKeepsSnapshot();
    void firstFailureThenSuccess();
    void emptyReplyReplacesFullerSnapshot();
    void unauthorisedKeepsSession();
    void rotationHoldsWhenBodyFailsToDecode();
    void lastFinishedLoadWins();
    void sameDataStillNotifies();
    void cancelledLoadChangesNothing();
    void modelWithoutClientDoesNothing();

    void usageValues_data();
    void usageValues();
    void channelValues_data();
    void channelValues();
    void credentialValues_data();
    void credentialValues();
    void accountTexts_data();
    void accountTexts();

    void versionText_data();
    void versionText();
    void updateStatus_data();
    void updateStatus();
};

// ------------------------------------------------------------------ records

void TestSettingsModel::decoding_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("hasUsage");
    QTest::addColumn<QString>("plan"); // "-" for none
    QTest::addColumn<qint64>("creditsLeft"); // -1 for none
    QTest::addColumn<QString>("primary"); // "-" for none
    QTest::addColumn<int>("logins"); // -1: no credentials
    // Compared only when there are credentials; in rows with -1 logins the 0 is a filler.
    QTest::addColumn<int>("cards");

    QTest::newRow("empty object") << QByteArray("{}") << false << "-" << qint64(-1) << "-" << -1 << 0;
    QTest::newRow("full") << fullSnapshot << true << "paid" << qint64(1234) << "whatsapp" << 2 << 1;
    QTest::newRow("empty lists") << QByteArray(R"({"credentials":{"logins":[],"cards":[]}})") << false << "-"
                                 << qint64(-1) << "-" << 0 << 0;
    // An explicit null reads the same as a missing member, here and for usage, channels and the
    // optional integers below.
    QTest::newRow("credentials null") << QByteArray(R"({"credentials":null})") << false << "-" << qint64(-1) << "-"
                                      << -1 << 0;
    QTest::newRow("usage, channels null")
        << QByteArray(R"({"usage":null,"channels":null})") << false << "-" << qint64(-1) << "-" << -1 << 0;
    // Only the allowance is missing here: usage itself stays present and keeps its plan.
    QTest::newRow("allowance null") << QByteArray(R"({"usage":{"plan":"free","allowance":null}})") << true << "free"
                                    << qint64(-1) << "-" << -1 << 0;
    QTest::newRow("optional integers null")
        << QByteArray(R"({"usage":{"allowance":{"creditsLeft":null,"creditLimit":null},"packCredits":null}})") << true
        << "-" << qint64(-1) << "-" << -1 << 0;
    // What counts is the value and not the spelling: 12.0 is a whole number and decodes to 12,
    // while 12.5 is rejected in decodeFailures.
    QTest::newRow("whole number written with a fraction part")
        << QByteArray(R"({"usage":{"allowance":{"creditsLeft":12.0}}})") << true << "-" << qint64(12) << "-" << -1 << 0;
    // 9007199254740992 is 2 to the power of 53, the end of the range in which a double holds every
    // integer exactly. The limit of -3 has no column; it only has to decode, which shows that
    // negative values are accepted.
    QTest::newRow("negative and large integers")
        << QByteArray(R"({"usage":{"allowance":{"creditsLeft":9007199254740992,"creditLimit":-3}}})") << true << "-"
        << qint64(9007199254740992) << "-" << -1 << 0;
    // Extra members are skipped at each level, so a reply that gains new fields still decodes.
    QTest::newRow("unknown members at every level")
        << QByteArray(R"({"x":1,"usage":{"y":[1],"plan":"paid","allowance":{"z":{},"creditsLeft":3}},
            "channels":{"primary":"web","other":"sms"},"credentials":{"logins":[1],"cards":[],"extra":true}})")
        << true << "paid" << qint64(3) << "web" << 1 << 0;
    // Addresses may be left out, unlike logins and cards, which decodeFailures shows to be
    // required once credentials is an object.
    QTest::newRow("addresses absent") << QByteArray(R"({"credentials":{"logins":[{}],"cards":[{},{},{}]}})") << false
                                      << "-" << qint64(-1) << "-" << 1 << 3;
}

void TestSettingsModel::decoding()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, hasUsage);
    QFETCH(QString, plan);
    QFETCH(qint64, creditsLeft);
    QFETCH(QString, primary);
    QFETCH(int, logins);
    QFETCH(int, cards);

    const SettingsSnapshot s = decodeText(body);
    QCOMPARE(s.usage.has_value(), hasUsage);
    QCOMPARE(s.usage && s.usage->plan ? *s.usage->plan : QStringLiteral("-"), plan);
    // Each step is tested before the next one is followed. The last test asks whether a number is
    // present, not whether it is nonzero, so 0 credits would count as present.
    const bool hasCredits = s.usage && s.usage->allowance && s.usage->allowance->creditsLeft;
    QCOMPARE(hasCredits ? *s.usage->allowance->creditsLeft : qint64(-1), creditsLeft);
    QCOMPARE(s.channels && s.channels->primary ? *s.channels->primary : QStringLiteral("-"), primary);
    QCOMPARE(s.credentials ? int(s.credentials->logins.size()) : -1, logins);
    // Without credentials there is no card list to count.
    if (s.credentials)
        QCOMPARE(int(s.credentials->cards.size()), cards);
}

// Each row breaks one thing, so a row that stops failing points at the rule that was lost. A wrong
// type anywhere in the known members fails the whole snapshot; it isn't treated as a missing
// value.
void TestSettingsModel::decodeFailures_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("not an object") << QByteArray("[]");
    QTest::newRow("not JSON") << QByteArray("{\"usage\":");
    // A null or absent credentials object is fine, but one that is there must bring both logins
    // and cards.
    QTest::newRow("credentials without cards") << QByteArray(R"({"credentials":{"logins":[]}})");
    QTest::newRow("credentials without logins") << QByteArray(R"({"credentials":{"cards":[]}})");
    QTest::newRow("cards null") << QByteArray(R"({"credentials":{"logins":[],"cards":null}})");
    QTest::newRow("cards an object") << QByteArray(R"({"credentials":{"logins":[],"cards":{}}})");
    // Optional means absent, not free in type: addresses that are present must be a list.
    QTest::newRow("addresses a string") << QByteArray(R"({"credentials":{"logins":[],"cards":[],"addresses":"x"}})");
    QTest::newRow("credentials a list") << QByteArray(R"({"credentials":[]})");
    QTest::newRow("fractional credits") << QByteArray(R"({"usage":{"allowance":{"creditsLeft":12.5}}})");
    // 1e20 is a whole number but lies beyond the qint64 maximum of about 9.2e18, so it must fail
    // instead of wrapping or being clamped.
    QTest::newRow("credits out of range") << QByteArray(R"({"usage":{"allowance":{"creditsLeft":1e20}}})");
    QTest::newRow("credits as text") << QByteArray(R"({"usage":{"allowance":{"creditsLeft":"5"}}})");
    QTest::newRow("fractional limit") << QByteArray(R"({"usage":{"allowance":{"creditLimit":0.5}}})");
    QTest::newRow("fractional pack credits") << QByteArray(R"({"usage":{"packCredits":2.25}})");
    QTest::newRow("plan a number") << QByteArray(R"({"usage":{"plan":5}})");
    QTest::newRow("usage a string") << QByteArray(R"({"usage":"paid"})");
    QTest::newRow("allowance a number") << QByteArray(R"({"usage":{"allowance":3}})");
    QTest::newRow("primary a flag") << QByteArray(R"({"channels":{"primary":true}})");
    QTest::newRow("channels a list") << QByteArray(R"({"channels":["web"]})");
}

void TestSettingsModel::decodeFailures()
{
    QFETCH(QByteArray, body);
    QVERIFY_THROWS_EXCEPTION(DecodeError, decodeText(body));
}

void TestSettingsModel::freeFormElementsAreCountedWhole()
{
    // Elements of any kind, numbers with fractions included, are held as they
    // are and only counted.
    const SettingsSnapshot s = decodeText(
        R"({"credentials":{"logins":[{"a":1},[1,2],"x",1.5,-7,true,null],"cards":[0.25],"addresses":[1e300,{}]}})");
    // QVERIFY leaves the test on failure, so the dereferences below are reached only with a value
    // in place. Other tests here lean on the same effect.
    QVERIFY(s.credentials);
    QCOMPARE(s.credentials->logins.size(), qsizetype(7));
    // Index 3 is the 1.5 of the list. A fraction is an error in the credit fields but is kept
    // unchanged in a free-form element.
    QCOMPARE(s.credentials->logins.at(3).kind(), JSONValue::Kind::Number);
    QCOMPARE(s.credentials->logins.at(3).toDouble(), 1.5);
    // A null element still takes a place in the list, which is why the count is 7 and not 6.
    QCOMPARE(s.credentials->logins.at(6).kind(), JSONValue::Kind::Null);
    QCOMPARE(s.credentials->cards.size(), qsizetype(1));
    QCOMPARE(s.credentials->cards.at(0).toDouble(), 0.25);
    QVERIFY(s.credentials->addresses);
    QCOMPARE(s.credentials->addresses->size(), qsizetype(2));
    QCOMPARE(settings::credentialsValue(s), QStringLiteral("7 logins, 1 card"));
}

// -------------------------------------------------------------------- model

void TestSettingsModel::loadSendsOneGet()
{
    Fixture f;
    f.reply(Reply::json(fullSnapshot));
    // The spy has to exist before the load, since it counts only the signals sent after it is
    // connected.
    QSignalSpy spy(&f.model, &SettingsModel::snapshotChanged);
    QVERIFY(!f.model.hasSnapshot());
    run(f.model.load());
    QCOMPARE(spy.count(), 1);
    QVERIFY(f.model.snapshot());
    QCOMPARE(*f.model.snapshot(), decodeText(fullSnapshot));
    QCOMPARE(f.service.count("GET", settingsPath), 1);
    // The recorded request shows what was really sent: a bare GET with the client's current token,
    // t1, as its bearer credential.
    const RecordedRequest r = f.service.last("GET", settingsPath);
    QVERIFY(!r.hasQuery);
    QVERIFY(r.body.isEmpty());
    QCOMPARE(r.header("authorization"), QByteArray("Bearer t1"));
    QCOMPARE(r.header("accept"), QByteArray("application/json"));
}

void TestSettingsModel::failedLoadKeepsSnapshot_data()
{
    // The rows fail at different stages: the status, the JSON parser, the decoder and the
    // connection. The model has to treat them all alike.
    QTest::addColumn<Reply>("failure");
    QTest::newRow("500") << Reply::error(500, "Boom");
    QTest::newRow("404") << Reply::withStatus(404);
    QTest::newRow("not JSON") << Reply::json(QByteArray("<html>"));
    QTest::newRow("does not decode") << Reply::json(QByteArray(R"({"credentials":{"logins":[]}})"));
    QTest::newRow("fractional credits") << Reply::json(QByteArray(R"({"usage":{"allowance":{"creditsLeft":12.5}}})"));
    QTest::newRow("connection reset") << Reply::resetConnection();
}

void TestSettingsModel::failedLoadKeepsSnapshot()
{
    QFETCH(Reply, failure);
    Fixture f;
    f.reply(Reply::json(fullSnapshot));
    run(f.model.load());
    QVERIFY(f.model.snapshot());

    f.service.set("GET", settingsPath, failure);
    // Created after the successful load, so that load's own signal isn't counted and 0 means the
    // failed load sent none.
    QSignalSpy spy(&f.model, &SettingsModel::snapshotChanged);
    const auto done = finish(f.model.load());
    QVERIFY(done.done);
    QVERIFY(!done.error); // never fails towards its caller
    QCOMPARE(spy.count(), 0);
    QVERIFY(f.model.snapshot());
    QCOMPARE(*f.model.snapshot(), decodeText(fullSnapshot));
}

void TestSettingsModel::firstFailureThenSuccess()
{
    Fixture f;
    // The first load gets the error and the second the JSON. With no earlier snapshot to keep, the
    // failure leaves the model empty but able to load again.
    f.reply(Reply::error(500, "Boom"));
    f.reply(Reply::json(QByteArray(R"({"channels":{"primary":"web"}})")));
    QSignalSpy spy(&f.model, &SettingsModel::snapshotChanged);
    run(f.model.load());
    QVERIFY(!f.model.hasSnapshot());
    QCOMPARE(spy.count(), 0);
    run(f.model.load());
    QVERIFY(f.model.hasSnapshot());
    QCOMPARE(f.model.snapshot()->channels->primary, std::optional<QString>("web"));
    QCOMPARE(spy.count(), 1);
}

void TestSettingsModel::emptyReplyReplacesFullerSnapshot()
{
    Fixture f;
    f.reply(Reply::json(fullSnapshot));
    f.reply(Reply::json(QByteArray("{}")));
    run(f.model.load());
    run(f.model.load());
    // "{}" is a valid reply, so there is a snapshot, yet none of its parts. A load that merged new
    // data into old would still show the usage of the first reply here.
    QVERIFY(f.model.snapshot());
    QVERIFY(!f.model.snapshot()->usage);
    QVERIFY(!f.model.snapshot()->channels);
    QVERIFY(!f.model.snapshot()->credentials);
}

void TestSettingsModel::unauthorisedKeepsSession()
{
    Fixture f;
    f.reply(Reply::json(fullSnapshot));
    f.reply(Reply::error(401, "Signed out"));
    run(f.model.load());
    run(f.model.load());
    // The second load fails with 401 like any other failure: the old snapshot stays, and the token
    // remains both in the client and in the store. Loading settings must not sign the user out.
    QVERIFY(f.model.snapshot()->usage);
    QCOMPARE(f.api.token(), std::optional<QString>("t1"));
    QCOMPARE(f.tokens->stored, std::optional<QString>("t1"));
}

void TestSettingsModel::rotationHoldsWhenBodyFailsToDecode()
{
    Fixture f;
    // A plan of 7 is a number where text is required, so the body is rejected. The new token
    // arrives in a header and has to be taken over anyway, in the client and in the store, or
    // later requests would go on using t1.
    f.reply(Reply::json(QByteArray(R"({"usage":{"plan":7}})")).header("set-auth-token", "t2"));
    run(f.model.load());
    QVERIFY(!f.model.hasSnapshot());
    QCOMPARE(f.api.token(), std::optional<QString>("t2"));
    QCOMPARE(f.tokens->stored, std::optional<QString>("t2"));
}

void TestSettingsModel::lastFinishedLoadWins()
{
    Fixture f;
    // The first load's reply is held back until the second has landed.
    f.reply(Reply::json(QByteArray(R"({"channels":{"primary":"first"}})")).hold());
    f.reply(Reply::json(QByteArray(R"({"channels":{"primary":"second"}})")));
    QSignalSpy spy(&f.model, &SettingsModel::snapshotChanged);
    // start() returns without waiting for the load, which lets two loads overlap.
    auto first = start(f.model.load());
    // Waits until the first request has taken the held reply. If the second load began earlier, it
    // could get that reply and the two would be swapped.
    QTRY_COMPARE(f.service.heldCount(), 1);
    run(f.model.load());
    QCOMPARE(f.model.snapshot()->channels->primary, std::optional<QString>("second"));
    f.service.release();
    QTRY_VERIFY(first->done);
    // Loads are ordered by when they finish, not by when they began. The first load ends last, so
    // its data replaces "second", and each of the two finishes sends a signal.
    QCOMPARE(f.model.snapshot()->channels->primary, std::optional<QString>("first"));
    QCOMPARE(spy.count(), 2);
}

void TestSettingsModel::sameDataStillNotifies()
{
    Fixture f;
    f.reply(Reply::json(fullSnapshot));
    // Both loads get the same reply, so the second brings equal data. The model doesn't compare
    // before it signals: listeners hear about each successful load, not just about changes.
    QSignalSpy spy(&f.model, &SettingsModel::snapshotChanged);
    run(f.model.load());
    run(f.model.load());
    QCOMPARE(spy.count(), 2);
}

void TestSettingsModel::cancelledLoadChangesNothing()
{
    Fixture f;
    f.reply(Reply::json(fullSnapshot).hold());
    QSignalSpy spy(&f.model, &SettingsModel::snapshotChanged);
    CancelToken cancel;
    auto load = start(f.model.load(cancel));
    // The request must have reached the service first, so that the cancel hits a load in flight
    // and not one that hasn't been sent.
    QTRY_COMPARE(f.service.heldCount(), 1);
    cancel.cancel();
    QTRY_VERIFY(load->done);
    // Cancelling ends the load normally, without an error for the caller.
    QVERIFY(!load->error);
    // The reply is let go only now, after the cancel. The wait that follows gives it time to
    // arrive; without it the checks could pass before a late reply had any chance to change the
    // model.
    f.service.release();
    waitWhileNothingMoreShouldHappen(20);
    QVERIFY(!f.model.hasSnapshot());
    QCOMPARE(spy.count(), 0);
}

void TestSettingsModel::modelWithoutClientDoesNothing()
{
    // The client is on the heap so that it can be destroyed before the model, the reverse of the
    // order in Fixture. It is gone before load() is called, so no request goes to this address.
    auto api = std::make_unique<APIClient>(QUrl("http://127.0.0.1:9"), std::make_shared<MemoryTokenStore>());
    SettingsModel model(api.get());
    api.reset();
    // The model must notice that its client no longer exists: the load still finishes, and no
    // snapshot appears.
    const auto done = finish(model.load());
    QVERIFY(done.done);
    QVERIFY(!model.hasSnapshot());
}

// -------------------------------------------------------------------- texts

void TestSettingsModel::usageValues_data()
{
    // The rows fix an order of choice. Credits left win whatever the plan; without them, exactly
    // "paid" gives "Regular" and anything else gives "Free". No text at all is given only when
    // usage itself is missing.
    QTest::addColumn<QByteArray>("body"); // empty: no snapshot
    QTest::addColumn<QString>("value"); // "-": none
    QTest::newRow("no snapshot") << QByteArray() << "-";
    QTest::newRow("no usage") << QByteArray("{}") << "-";
    QTest::newRow("grouped") << QByteArray(R"({"usage":{"allowance":{"creditsLeft":1234}}})") << "1,234 credits left";
    QTest::newRow("millions") << QByteArray(R"({"usage":{"allowance":{"creditsLeft":1234567}}})")
                              << "1,234,567 credits left";
    // The noun doesn't change with the number, unlike in the login and card texts.
    QTest::newRow("one") << QByteArray(R"({"usage":{"allowance":{"creditsLeft":1}}})") << "1 credits left";
    // Zero is a known amount and is shown; it doesn't fall back to the plan name.
    QTest::newRow("zero on paid") << QByteArray(R"({"usage":{"plan":"paid","allowance":{"creditsLeft":0}}})")
                                  << "0 credits left";
    QTest::newRow("paid, allowance without credits")
        << QByteArray(R"({"usage":{"plan":"paid","allowance":{"creditLimit":10}}})") << "Regular";
    // The plan is matched with its case, so "Paid" is just another unknown plan.
    QTest::newRow("Paid with a capital") << QByteArray(R"({"usage":{"plan":"Paid"}})") << "Free";
    QTest::newRow("no plan, no allowance") << QByteArray(R"({"usage":{}})") << "Free";
    QTest::newRow("other plan") << QByteArray(R"({"usage":{"plan":"team","packCredits":900}})") << "Free";
}

void TestSettingsModel::usageValues()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, value);
    // An empty body stands for no snapshot at all, which is a different input from "{}", a
    // snapshot with nothing in it.
    const auto snapshot = body.isEmpty() ? std::nullopt : snapshotOf(body);
    QCOMPARE(settings::usageValue(snapshot).value_or("-"), value);
}

void TestSettingsModel::channelValues_data()
{
    // Three values have fixed names. Any other is made readable: underscores turn into spaces, and
    // each word gets a capital first letter and small letters after it, so "sms_text" becomes "Sms
    // Text".
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("value"); // "-": none
    QTest::newRow("no snapshot") << QByteArray() << "-";
    QTest::newRow("no channels") << QByteArray("{}") << "-";
    QTest::newRow("no primary") << QByteArray(R"({"channels":{}})") << "-";
    QTest::newRow("web") << QByteArray(R"({"channels":{"primary":"web"}})") << "Web and apps";
    QTest::newRow("apple_messages") << QByteArray(R"({"channels":{"primary":"apple_messages"}})") << "iMessage";
    QTest::newRow("whatsapp") << QByteArray(R"({"channels":{"primary":"whatsapp"}})") << "WhatsApp";
    // Not matched as "web", or it would read "Web and apps"; it goes through the general rule,
    // which leaves it unchanged.
    QTest::newRow("Web with a capital") << QByteArray(R"({"channels":{"primary":"Web"}})") << "Web";
    QTest::newRow("sms_text") << QByteArray(R"({"channels":{"primary":"sms_text"}})") << "Sms Text";
    QTest::newRow("TELEGRAM") << QByteArray(R"({"channels":{"primary":"TELEGRAM"}})") << "Telegram";
    // An empty text is still a value, so the result is an empty string and not "none".
    QTest::newRow("empty") << QByteArray(R"({"channels":{"primary":""}})") << "";
    // In the raw literal \t and \n reach the JSON parser as escapes, and it turns them into a tab
    // and a line break. Both start a new word and are kept, and two underscores give two spaces.
    QTest::newRow("tabs and line breaks")
        << QByteArray(R"({"channels":{"primary":"a\tbB\ncC__dD"}})") << "A\tBb\nCc  Dd";
    QTest::newRow("non-latin") << QByteArray(R"({"channels":{"primary":"élan_ÉTÉ"}})") << "Élan Été";
}

void TestSettingsModel::channelValues()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, value);
    const auto snapshot = body.isEmpty() ? std::nullopt : snapshotOf(body);
    QCOMPARE(settings::channelsValue(snapshot).value_or("-"), value);
}

void TestSettingsModel::credentialValues_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("value");
    // Builds a body with the given numbers of logins, cards and addresses. All three lists are
    // written even when empty, because decoding fails without logins and cards.
    const auto lists = [](int n, int m, int addresses = 0) {
        auto items = [](int k) {
            QJsonArray a;
            for (int i = 0; i < k; ++i)
                a.append(QJsonObject{{"i", i}});
            return a;
        };
        return QJsonDocument(QJsonObject{{"credentials", QJsonObject{{"logins", items(n)},
                                                                     {"cards", items(m)},
                                                                     {"addresses", items(addresses)}}}})
            .toJson(QJsonDocument::Compact);
    };
    QTest::newRow("no snapshot") << QByteArray() << "Logins and cards";
    QTest::newRow("no credentials") << QByteArray("{}") << "Logins and cards";
    // A count of zero is left out of the text. With both at zero nothing would remain, so the
    // general label is used, the same as without a snapshot.
    QTest::newRow("0, 0") << lists(0, 0) << "Logins and cards";
    QTest::newRow("1, 0") << lists(1, 0) << "1 login";
    QTest::newRow("0, 3") << lists(0, 3) << "3 cards";
    QTest::newRow("2, 1") << lists(2, 1) << "2 logins, 1 card";
    // Counts here are written without separators, while the credits text groups its digits.
    QTest::newRow("1500, 1, no grouping") << lists(1500, 1) << "1500 logins, 1 card";
    QTest::newRow("addresses count for nothing") << lists(1, 0, 40) << "1 login";
    QTest::newRow("only addresses") << lists(0, 0, 2) << "Logins and cards";
}

void TestSettingsModel::credentialValues()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, value);
    const auto snapshot = body.isEmpty() ? std::nullopt : snapshotOf(body);
    // No value_or here: this function returns a text in each case and supplies its own fallback
    // label.
    QCOMPARE(settings::credentialsValue(snapshot), value);
}

void TestSettingsModel::accountTexts_data()
{
    QTest::addColumn<QByteArray>("user"); // empty: nobody signed in
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("subtitle");
    QTest::addColumn<QUrl>("avatar");
    const QString fallback = "Name, username, timezone, photo";
    QTest::newRow("no user") << QByteArray() << "Your account" << fallback << QUrl();
    QTest::newRow("full") << QByteArray(R"({"id":"u","name":"Ann Lee","username":"ann","email":"ann@example.com",
                                           "image":"https://img.example/a.png"})")
                          << "Ann Lee"
                          << "ann@example.com" << QUrl("https://img.example/a.png");
    // An empty name is passed over in favour of the username.
    QTest::newRow("empty name, username")
        << QByteArray(R"({"id":"u","name":"","username":"jdoe"})") << "jdoe" << fallback << QUrl();
    // An empty username is not passed over in the same way: once present it becomes the title,
    // even though that leaves the title blank.
    QTest::newRow("empty username") << QByteArray(R"({"id":"u","username":""})") << "" << fallback << QUrl();
    // An absent username leads to "Your account". The email is present but empty, so the subtitle
    // is empty too; the fallback subtitle is for a missing email only.
    QTest::newRow("neither") << QByteArray(R"({"id":"u","email":""})") << "Your account"
                             << "" << QUrl();
    // The space in the host makes this an invalid URL, and the avatar comes back as an empty QUrl,
    // the same as for a user without an image.
    QTest::newRow("image not a URL") << QByteArray(R"({"id":"u","name":"Bo","image":"http://exa mple.com/%zz"})")
                                     << "Bo" << fallback << QUrl();
}

void TestSettingsModel::accountTexts()
{
    QFETCH(QByteArray, user);
    QFETCH(QString, title);
    QFETCH(QString, subtitle);
    QFETCH(QUrl, avatar);
    const std::optional<AuthUser> u =
        user.isEmpty() ? std::nullopt : std::optional(AuthUser::decode(json::parse(user)));
    QCOMPARE(settings::accountTitle(u), title);
    QCOMPARE(settings::accountSubtitle(u), subtitle);
    QCOMPARE(settings::avatarUrl(u), avatar);
}

// ------------------------------------------------------------- version line

void TestSettingsModel::versionText_data()
{
    QTest::addColumn<QJsonObject>("info");
    QTest::addColumn<QString>("text");
    QTest::newRow("both") << QJsonObject{{"TalvoVersion", "2.3"}, {"TalvoBuildNumber", "41"}}
                          << "Talvo for Linux 2.3 (41)";
    // Missing values become empty text and the frame around them stays, hence the two spaces and
    // the empty brackets.
    QTest::newRow("neither") << QJsonObject{} << "Talvo for Linux  ()";
    // Inserted values must not be scanned for placeholders again. Filling "%1 (%2)" with two
    // chained arg() calls would first give "2.%2 (%2)" and then "2.%1 (%1)", losing the version
    // text.
    QTest::newRow("placeholders kept") << QJsonObject{{"TalvoVersion", "2.%2"}, {"TalvoBuildNumber", "%1"}}
                                       << "Talvo for Linux 2.%2 (%1)";
    // A version stored as a number isn't converted; it counts as missing.
    QTest::newRow("not text") << QJsonObject{{"TalvoVersion", 2.3}, {"TalvoBuildNumber", "7"}}
                              << "Talvo for Linux  (7)";
}

void TestSettingsModel::versionText()
{
    QFETCH(QJsonObject, info);
    QFETCH(QString, text);
    QCOMPARE(VersionStatus::appVersionString(AppConfig::fromInfo(info)), text);
}

void TestSettingsModel::updateStatus_data()
{
    QTest::addColumn<QString>("state");
    // -1 stands for unknown progress, and the text then carries no percentage.
    QTest::addColumn<double>("progress");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("action");
    QTest::newRow("idle") << "idle" << -1.0 << ""
                          << "Check for updates"
                          << "check";
    QTest::newRow("checking") << "checking" << -1.0 << "" << QString::fromUtf8("Checking for updates\u2026") << "";
    QTest::newRow("upToDate") << "upToDate" << -1.0 << ""
                              << "Up to date"
                              << "check";
    QTest::newRow("downloading") << "downloading" << -1.0 << "" << QString::fromUtf8("Downloading the update\u2026")
                                 << "";
    // The percentage is cut, not rounded: 0.429 is 42.9 percent and shows as 42%.
    QTest::newRow("downloading, 42 %") << "downloading" << 0.429 << ""
                                       << QString::fromUtf8("Downloading the update\u2026 42%") << "";
    QTest::newRow("failed") << "failed" << -1.0 << ""
                            << "Couldn't check. Try again"
                            << "check";
    // An empty reason reads the same as "development"; of the reasons listed, only "installation"
    // has a text of its own.
    QTest::newRow("unavailable") << "unavailable" << -1.0 << ""
                                 << "Updates are off in development builds"
                                 << "";
    QTest::newRow("unavailable, development") << "unavailable" << -1.0 << "development"
                                              << "Updates are off in development builds"
                                              << "";
    QTest::newRow("unavailable, installation") << "unavailable" << -1.0 << "installation"
                                               << "Updates are off for this installation"
                                               << "";
    QTest::newRow("ready") << "ready" << -1.0 << ""
                           << "Restart to update to 2.4"
                           << "install";
    // States are matched with their case, so "Ready" is unknown and yields neither a text nor an
    // action.
    QTest::newRow("unknown") << "Ready" << -1.0 << ""
                             << ""
                             << "";
}

void TestSettingsModel::updateStatus()
{
    QFETCH(QString, state);
    QFETCH(double, progress);
    QFETCH(QString, reason);
    QFETCH(QString, text);
    QFETCH(QString, action);
    // The version is the same for all rows, but of the expected texts only the one for "ready"
    // contains it.
    QCOMPARE(VersionStatus::statusText(state, "2.4", progress, reason), text);
    QCOMPARE(VersionStatus::statusAction(state), action);
}

// Creates a QCoreApplication, which supplies the event loop that network replies and the QTRY
// macros need, without requiring a display. The moc output is included below because the Q_OBJECT
// class is defined in a source file.
QTEST_GUILESS_MAIN(TestSettingsModel)
#include "tst_settingsmodel.moc"
