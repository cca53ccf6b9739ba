/*
 * Checks which JSON texts the chat record decoders accept and what they read from the accepted
 * ones. The table-driven tests pair a JSON text with the expected outcome, run the decoder inside
 * a try block and take a thrown DecodeError as a refusal. The other tests decode fixed texts and
 * compare the fields. Text mostly becomes a QJsonValue through a small helper before it is
 * decoded, while the test of the line cases hands over the raw bytes. The tests share only
 * constant data, so they do not depend on the order in which they run.
 */
#include "chatrecords.h"
#include "failure.h"
#include "json.h"

#include <QJsonDocument>
#include <QTest>
#include <functional>

using namespace talvo;

namespace {

// Callers use this inside their try blocks, so a DecodeError raised while parsing would count as a
// refusal just like one raised while decoding.
QJsonValue js(const QByteArray &text)
{
    return json::parse(text);
}

using Decoder = std::function<void(const QJsonValue &)>;

// Turns the record name of a table row into a call of the matching decoder. The decoded value is
// dropped, because the caller only asks whether decoding threw.
Decoder decoderFor(const QString &record)
{
    // Built on the first call and reused for each later row. The lambdas give decoders with
    // different result types the one signature that a hash can hold.
    static const QHash<QString, Decoder> decoders{
        {"activity", [](const QJsonValue &v) { ChatActivity::decode(v); }},
        {"input", [](const QJsonValue &v) { ChatInput::decode(v); }},
        {"request", [](const QJsonValue &v) { ChatInput::Request::decode(v); }},
        {"option", [](const QJsonValue &v) { ChatInput::Option::decode(v); }},
        {"attachment", [](const QJsonValue &v) { WireAttachment::decode(v); }},
        {"fallback", [](const QJsonValue &v) { WireAttachment::Fallback::decode(v); }},
        {"quote", [](const QJsonValue &v) { WireReplyQuote::decode(v); }},
        {"message", [](const QJsonValue &v) { WireMessage::decode(v); }},
        {"opened", [](const QJsonValue &v) { ChatOpened::decode(v); }},
        {"sent", [](const QJsonValue &v) { ChatSent::decode(v); }},
        {"line", [](const QJsonValue &v) { ChatLine::decode(v); }},
        {"cursor", [](const QJsonValue &v) { ChatLine::decodeCursor(v); }},
    };
    // An unknown name yields a default-constructed, empty function instead of an error, so the
    // caller has to test it before calling.
    return decoders.value(record);
}

// The smallest valid message, with its four required keys. It is also spliced into larger JSON
// texts, so it must stay one complete object, and messageFields() relies on its role being "user".
const QByteArray message = R"({"id":"m1","role":"user","content":"hi","attachments":[]})";

} // namespace

// Qt Test runs each private slot as a test, except that a slot ending in _data fills the table for
// the slot it is named after, which then runs once per row. A new table therefore needs both
// slots, with matching names.
class TestChatRecords : public QObject {
    Q_OBJECT
private slots:
    void decoding_data();
    void decoding();
    void messageFields();
    void optionalNullsAreAbsent();
    void sixtyFourBitIntegers_data();
    void sixtyFourBitIntegers();
    void lineCases_data();
    void lineCases();
    void cursorReading_data();
    void cursorReading();
    void snapshot();
    void attachmentEquality();
};

void TestChatRecords::decoding_data()
{
    // Each row must stream its values in the order and with the types of these columns. A bare
    // literal streams as a QString, which is why the JSON texts are wrapped in QByteArray
    // explicitly.
    QTest::addColumn<QString>("record");
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("ok");

    // Only "kind" is required. The rows below show that an optional key still has to hold the
    // right type when it is there: a count of "3" or 1.5 and a label of 3 are all refused.
    QTest::newRow("activity minimal") << "activity" << QByteArray(R"({"kind":"thinking"})") << true;
    QTest::newRow("activity count text") << "activity" << QByteArray(R"({"kind":"working","count":"3"})") << false;
    QTest::newRow("activity count fraction") << "activity" << QByteArray(R"({"kind":"working","count":1.5})") << false;
    QTest::newRow("activity kind null") << "activity" << QByteArray(R"({"kind":null})") << false;
    QTest::newRow("activity not object") << "activity" << QByteArray(R"(["kind"])") << false;
    QTest::newRow("activity label number") << "activity" << QByteArray(R"({"kind":"k","label":3})") << false;

    QTest::newRow("option") << "option" << QByteArray(R"({"id":"o","label":"L"})") << true;
    QTest::newRow("option no label") << "option" << QByteArray(R"({"id":"o"})") << false;
    QTest::newRow("request minimal") << "request" << QByteArray(R"({"requestId":"r","kind":"choice","prompt":"?"})")
                                     << true;
    // Null for an optional key counts as the key being absent.
    QTest::newRow("request options null")
        << "request" << QByteArray(R"({"requestId":"r","kind":"c","prompt":"?","options":null})") << true;
    // The request itself is complete. Its one option lacks a label, and that nested failure
    // refuses the whole request.
    QTest::newRow("request bad option") << "request"
                                        << QByteArray(
                                               R"({"requestId":"r","kind":"c","prompt":"?","options":[{"id":"o"}]})")
                                        << false;
    QTest::newRow("request freeform text")
        << "request" << QByteArray(R"({"requestId":"r","kind":"c","prompt":"?","allowFreeform":"yes"})") << false;
    QTest::newRow("input") << "input"
                           << QByteArray(R"({"request":{"requestId":"r","kind":"c","prompt":"?"},"turnId":"t"})")
                           << true;
    QTest::newRow("input no turn") << "input" << QByteArray(R"({"request":{"requestId":"r","kind":"c","prompt":"?"}})")
                                   << false;
    // Null is no substitute for a required key, unlike the null options of a request above.
    QTest::newRow("input request null") << "input" << QByteArray(R"({"request":null,"turnId":"t"})") << false;

    QTest::newRow("attachment") << "attachment" << QByteArray(R"({"type":"image","id":"a","data":{}})") << true;
    QTest::newRow("attachment no data") << "attachment" << QByteArray(R"({"type":"image","id":"a"})") << false;
    // The data has to be a JSON object: {} is enough, [] is refused.
    QTest::newRow("attachment data array")
        << "attachment" << QByteArray(R"({"type":"image","id":"a","data":[]})") << false;
    QTest::newRow("attachment fallback null")
        << "attachment" << QByteArray(R"({"type":"x","id":"a","data":{},"fallback":null})") << true;
    // A fallback may be null or left out, but once it is an object it needs its text. A url alone
    // does not do.
    QTest::newRow("attachment fallback no text")
        << "attachment" << QByteArray(R"({"type":"x","id":"a","data":{},"fallback":{"url":"u"}})") << false;
    QTest::newRow("fallback") << "fallback" << QByteArray(R"({"text":"t","url":null})") << true;
    QTest::newRow("quote") << "quote" << QByteArray(R"({"id":"q","role":"user","text":"t"})") << true;
    QTest::newRow("quote no text") << "quote" << QByteArray(R"({"id":"q","role":"user"})") << false;

    QTest::newRow("message") << "message" << message << true;
    // The attachments are required even when there are none: a missing key and a null are both
    // refused, and only an array such as [] passes.
    QTest::newRow("message attachments missing")
        << "message" << QByteArray(R"({"id":"m","role":"user","content":""})") << false;
    QTest::newRow("message attachments null")
        << "message" << QByteArray(R"({"id":"m","role":"user","content":"","attachments":null})") << false;
    QTest::newRow("message no content") << "message" << QByteArray(R"({"id":"m","role":"user","attachments":[]})")
                                        << false;
    QTest::newRow("message id number") << "message"
                                       << QByteArray(R"({"id":1,"role":"user","content":"","attachments":[]})")
                                       << false;
    // The role "a" is not what fails here, since the next row has the same role and decodes. The
    // nested attachment has no data.
    QTest::newRow("message bad attachment")
        << "message" << QByteArray(R"({"id":"m","role":"a","content":"","attachments":[{"type":"x","id":"a"}]})")
        << false;
    // Keys the decoder does not know are ignored, and an empty content is valid, whereas a missing
    // one is refused above.
    QTest::newRow("message unknown key")
        << "message" << QByteArray(R"({"id":"m","role":"a","content":"","attachments":[],"extra":{"x":1}})") << true;
    QTest::newRow("message deliveryIds number")
        << "message" << QByteArray(R"({"id":"m","role":"a","content":"","attachments":[],"deliveryIds":[1]})") << false;
    QTest::newRow("message replyTo bad")
        << "message" << QByteArray(R"({"id":"m","role":"a","content":"","attachments":[],"replyTo":{"id":"q"}})")
        << false;

    // A snapshot needs nothing but its messages, not even a session id.
    QTest::newRow("opened empty") << "opened" << QByteArray(R"({"messages":[]})") << true;
    QTest::newRow("opened no messages") << "opened" << QByteArray(R"({"sessionId":"s"})") << false;
    QTest::newRow("opened bad message") << "opened"
                                        << QByteArray(R"({"messages":[{"id":"m","role":"user","attachments":[]}]})")
                                        << false;
    // The first live line is valid, so this row fails only if the decoder goes on to the second
    // one, whose message has no content.
    QTest::newRow("opened bad live line")
        << "opened"
        << QByteArray(
               R"({"messages":[],"live":[{"type":"ready"},{"type":"message","message":{"id":"m","role":"a","attachments":[]}}]})")
        << false;
    QTest::newRow("opened live untyped") << "opened" << QByteArray(R"({"messages":[],"live":[{"turnId":"t"}]})")
                                         << false;
    // A type that is not known decodes, while the row above, which has no type at all, is refused.
    // One new kind of line therefore does not cost the whole snapshot.
    QTest::newRow("opened live unknown type")
        << "opened" << QByteArray(R"({"messages":[],"live":[{"type":"future"}]})") << true;
    QTest::newRow("opened olderThan text") << "opened" << QByteArray(R"({"messages":[],"olderThan":"5"})") << false;
    QTest::newRow("sent") << "sent" << QByteArray(R"({"sessionId":"s"})") << true;
    // The session id is the required key of this record; a delivery id and a cursor do not make up
    // for it.
    QTest::newRow("sent no session") << "sent" << QByteArray(R"({"deliveryId":"d","cursor":"c"})") << false;
    QTest::newRow("sent cursor number") << "sent" << QByteArray(R"({"sessionId":"s","cursor":4})") << false;
}

void TestChatRecords::decoding()
{
    QFETCH(QString, record);
    QFETCH(QByteArray, json);
    QFETCH(bool, ok);
    auto decode = decoderFor(record);
    // Catches a misspelt record name in the table. Calling an empty std::function would throw
    // std::bad_function_call, which the handler below does not take.
    QVERIFY(decode);
    bool decoded = true;
    // Only DecodeError counts as a refusal. Any other exception leaves the test, so it cannot pass
    // for an expected failure.
    try {
        decode(js(json));
    } catch (const DecodeError &) {
        decoded = false;
    }
    // Stands after the try block so that both outcomes are compared. For "activity count text" the
    // decoder throws, decoded becomes false and equals the expected false.
    QCOMPARE(decoded, ok);
}

void TestChatRecords::messageFields()
{
    // The raw string runs over several lines; its breaks fall between members, where JSON allows
    // white space.
    const auto m =
        WireMessage::decode(js(R"({"id":"m1","role":"assistant","content":"**hi**","createdAt":"2026-01-02T03:04:05Z",
        "attachments":[{"type":"link","id":"a1","data":{"label":"Open","url":"https://x"},"fallback":{"text":"Open x","url":"https://x"}}],
        "replyTo":{"id":"m0","role":"user","text":"q"},"replyRef":"r0","deliveryId":"d1","deliveryIds":["d1","d2"]})"));
    QCOMPARE(m.id, "m1");
    QCOMPARE(m.role, "assistant");
    QVERIFY(!m.isUser());
    QCOMPARE(m.content, "**hi**");
    QCOMPARE(m.createdAt, std::optional<QString>("2026-01-02T03:04:05Z"));
    QCOMPARE(m.attachments.size(), 1);
    // The data stays a JSON object whose values are looked up by key, while the fallback is
    // decoded into fields of its own.
    QCOMPARE(m.attachments[0].data.value("label").toString(), "Open");
    QCOMPARE(m.attachments[0].fallback->url, std::optional<QString>("https://x"));
    QCOMPARE(m.replyTo->text, "q");
    QCOMPARE(m.replyRef, std::optional<QString>("r0"));
    QCOMPARE(m.deliveryIds, (std::optional<QList<QString>>(QList<QString>{"d1", "d2"})));
    // The shared message has the exact role "user", the counterpart to the "assistant" checked
    // above.
    QVERIFY(WireMessage::decode(js(message)).isUser());
    // "User" is not the user's side.
    QVERIFY(!WireMessage::decode(js(R"({"id":"m","role":"User","content":"","attachments":[]})")).isUser());
}

void TestChatRecords::optionalNullsAreAbsent()
{
    const auto m = WireMessage::decode(js(R"({"id":"m","role":"user","content":"","attachments":[],"createdAt":null,
        "replyTo":null,"replyRef":null,"deliveryId":null,"deliveryIds":null})"));
    // Each of these five keys was given as null, and each must read as an empty optional rather
    // than as an empty string or list.
    QVERIFY(!m.createdAt && !m.replyTo && !m.replyRef && !m.deliveryId && !m.deliveryIds);
    const auto a = WireAttachment::decode(js(R"({"type":"x","id":"a","data":{},"fallback":null})"));
    QVERIFY(!a.fallback);
    QVERIFY(a.data.isEmpty());
    const auto r = ChatInput::Request::decode(js(R"({"requestId":"r","kind":"c","prompt":"?","options":null})"));
    // The options were null, while the other two keys were left out; both ways of saying nothing
    // give an empty optional.
    QVERIFY(!r.options && !r.display && !r.allowFreeform);
    const auto input = ChatInput::decode(js(R"({"request":{"requestId":"r9","kind":"c","prompt":"?"},"turnId":"t"})"));
    // The id of an input is the id of its request, "r9", and not the turn id "t".
    QCOMPARE(input.id(), "r9");
    QCOMPARE(ChatActivity::decode(js(R"({"kind":"working","count":3})")).count, std::optional<qint64>(3));
}

void TestChatRecords::sixtyFourBitIntegers_data()
{
    // The value is raw JSON text that gets pasted into a record, so a row can choose the JSON type
    // as well: 3 is a number and "3" with its quotes is a string.
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<qint64>("expected");
    QTest::newRow("small") << QByteArray("42") << true << qint64(42);
    QTest::newRow("beyond 32 bits") << QByteArray("1765432109876") << true << qint64(1765432109876);
    // A double cannot hold this value exactly and would round it up to 2^63, which is out of
    // range. The row passes only if the integer never goes through a double.
    QTest::newRow("max") << QByteArray("9223372036854775807") << true << std::numeric_limits<qint64>::max();
    QTest::newRow("negative") << QByteArray("-7") << true << qint64(-7);
    // What counts is the value and not the notation: 3.0 is whole and is accepted as 3, while 3.5
    // is refused.
    QTest::newRow("whole double") << QByteArray("3.0") << true << qint64(3);
    QTest::newRow("fraction") << QByteArray("3.5") << false << qint64(0);
    // Whole, but far beyond the range of qint64, so it must be refused and not clamped or wrapped.
    // The expected 0 of the refused rows is only a filler.
    QTest::newRow("too large") << QByteArray("1e30") << false << qint64(0);
    QTest::newRow("text") << QByteArray("\"3\"") << false << qint64(0);
    QTest::newRow("bool") << QByteArray("true") << false << qint64(0);
}

void TestChatRecords::sixtyFourBitIntegers()
{
    QFETCH(QByteArray, value);
    QFETCH(bool, ok);
    QFETCH(qint64, expected);
    // The same value goes into an optional field here and into a required one below. For the row
    // "small" this gives {"messages":[],"olderThan":42}.
    const QByteArray opened = R"({"messages":[],"olderThan":)" + value + "}";
    const QByteArray delta = R"({"type":"message.delta","id":"d","text":"x","offset":)" + value + "}";
    try {
        QCOMPARE(ChatOpened::decode(js(opened)).olderThan, std::optional<qint64>(expected));
        QCOMPARE(ChatLine::decode(js(delta)).as<ChatLine::Delta>()->offset, expected);
        // Reached only when both decoders returned, so a row marked as refused cannot pass by
        // decoding to its filler value.
        QVERIFY(ok);
    } catch (const DecodeError &) {
        QVERIFY(!ok);
    }
}

void TestChatRecords::lineCases_data()
{
    QTest::addColumn<QByteArray>("json");
    // The numbers are positions in the variant that holds the decoded line, from 0 for a turn to
    // 10 for an unknown type. Inserting or reordering alternatives there means renumbering these
    // rows.
    QTest::addColumn<int>("index"); // index of the case, -1 for a failure

    QTest::newRow("turn") << QByteArray(R"({"type":"turn","turnId":"t","status":"started"})") << 0;
    QTest::newRow("turn replied null") << QByteArray(R"({"type":"turn","turnId":"t","status":"done","replied":null})")
                                       << 0;
    QTest::newRow("turn replied text") << QByteArray(R"({"type":"turn","turnId":"t","status":"failed","replied":"no"})")
                                       << -1;
    QTest::newRow("turn no status") << QByteArray(R"({"type":"turn","turnId":"t"})") << -1;
    QTest::newRow("attachment")
        << QByteArray(R"({"type":"attachment","attachment":{"type":"x","id":"a","data":{}},"anchor":{"turnId":"t"}})")
        << 1;
    QTest::newRow("attachment no anchor")
        << QByteArray(R"({"type":"attachment","attachment":{"type":"x","id":"a","data":{}}})") << -1;
    // An anchor has to be there and must not be empty; the accepted row above gives it a turn id.
    QTest::newRow("attachment anchor empty")
        << QByteArray(R"({"type":"attachment","attachment":{"type":"x","id":"a","data":{}},"anchor":{}})") << -1;
    QTest::newRow("message") << QByteArray(R"({"type":"message","message":)" + message + "}") << 2;
    QTest::newRow("message no content") << QByteArray(
                                               R"({"type":"message","message":{"id":"m","role":"a","attachments":[]}})")
                                        << -1;
    QTest::newRow("delta") << QByteArray(R"({"type":"message.delta","id":"m","offset":0,"text":"a"})") << 3;
    QTest::newRow("delta no offset") << QByteArray(R"({"type":"message.delta","id":"m","text":"a"})") << -1;
    QTest::newRow("delta offset text") << QByteArray(R"({"type":"message.delta","id":"m","offset":"0","text":"a"})")
                                       << -1;
    QTest::newRow("activity") << QByteArray(R"({"type":"activity","activity":{"kind":"writing"}})") << 4;
    // An activity line may come without its activity and keeps its case, but an activity that is
    // present must be valid. An input line, further down, is refused without its input.
    QTest::newRow("activity missing") << QByteArray(R"({"type":"activity"})") << 4;
    QTest::newRow("activity bad") << QByteArray(R"({"type":"activity","activity":{"label":"x"}})") << -1;
    QTest::newRow("input")
        << QByteArray(R"({"type":"input","input":{"request":{"requestId":"r","kind":"c","prompt":"?"},"turnId":"t"}})")
        << 5;
    QTest::newRow("input missing") << QByteArray(R"({"type":"input"})") << -1;
    QTest::newRow("resolved") << QByteArray(R"({"type":"input.resolved","requestId":"r","answer":"A"})") << 6;
    QTest::newRow("resolved no answer") << QByteArray(R"({"type":"input.resolved","requestId":"r"})") << 6;
    QTest::newRow("resolved no id") << QByteArray(R"({"type":"input.resolved","answer":"A"})") << -1;
    // A turn id that is a number and a null message do no harm here, because a ready line does not
    // check those keys.
    QTest::newRow("ready with keys") << QByteArray(R"({"type":"ready","turnId":5,"message":null})") << 7;
    QTest::newRow("moved") << QByteArray(R"({"type":"moved","cursor":"c"})") << 8;
    QTest::newRow("reconnect") << QByteArray(R"({"type":"reconnect"})") << 9;
    // The type is compared as a whole, so "turn.v2" is not a turn. The other keys of an unknown
    // line are not checked, which lets the message 7 through.
    QTest::newRow("unknown") << QByteArray(R"({"type":"turn.v2","message":7})") << 10;
    QTest::newRow("type case matters") << QByteArray(R"({"type":"Turn"})") << 10;
    // Only a type that is a string can be unknown. A missing, numeric or null type is a failure.
    QTest::newRow("no type") << QByteArray(R"({"turnId":"t","status":"started"})") << -1;
    QTest::newRow("type number") << QByteArray(R"({"type":3})") << -1;
    QTest::newRow("type null") << QByteArray(R"({"type":null})") << -1;
    QTest::newRow("not an object") << QByteArray(R"(["turn"])") << -1;
}

void TestChatRecords::lineCases()
{
    QFETCH(QByteArray, json);
    QFETCH(int, index);
    // Stays -1 when the decoder throws, which is why the handler below has nothing to do.
    int got = -1;
    try {
        // Decodes straight from the bytes, without js(). The cast brings the unsigned index to the
        // type of the column, so that it compares with -1.
        got = int(ChatLine::decode(json).value.index());
    } catch (const DecodeError &) {
    }
    QCOMPARE(got, index);
}

void TestChatRecords::cursorReading_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("cursor"); // null for none
    QTest::newRow("text") << QByteArray(R"({"type":"ready","cursor":"c1"})") << true << "c1";
    QTest::newRow("missing") << QByteArray(R"({"type":"ready"})") << true << QString();
    QTest::newRow("null") << QByteArray(R"({"type":"ready","cursor":null})") << true << QString();
    QTest::newRow("number") << QByteArray(R"({"type":"ready","cursor":4})") << false << QString();
    // The cursor is read independently of the line: a numeric type makes the line itself
    // undecodable, yet "c2" is still returned.
    QTest::newRow("bad line good cursor") << QByteArray(R"({"type":7,"cursor":"c2"})") << true << "c2";
    // Valid JSON, but a bare string has no keys to look up, so it is an error and not a missing
    // cursor.
    QTest::newRow("not object") << QByteArray(R"("c3")") << false << QString();
}

void TestChatRecords::cursorReading()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, ok);
    QFETCH(QString, cursor);
    try {
        const auto got = ChatLine::decodeCursor(js(json));
        QVERIFY(ok);
        // Tests for null and not for empty, because the null QString in the table means that no
        // cursor is expected, whereas an empty text would be a cursor.
        QCOMPARE(got.has_value(), !cursor.isNull());
        if (got)
            QCOMPARE(*got, cursor);
    } catch (const DecodeError &) {
        QVERIFY(!ok);
    }
}

void TestChatRecords::snapshot()
{
    // The shared message is spliced in between two raw strings, so the messages array holds
    // exactly that one entry.
    const auto s =
        ChatOpened::decode(js(R"({"sessionId":"s1","messages":[)" + message + R"(],"olderThan":17,"cursor":"c9",
        "live":[{"type":"turn","turnId":"t","status":"started"},{"type":"message.delta","id":"m2","offset":0,"text":"He"}]})"));
    QCOMPARE(s.sessionId, std::optional<QString>("s1"));
    QCOMPARE(s.messages.size(), 1);
    QCOMPARE(s.olderThan, std::optional<qint64>(17));
    QCOMPARE(s.cursor, std::optional<QString>("c9"));
    QCOMPARE(s.live->size(), 2);
    // The second live line must come back as a delta, which also shows that the order is kept. The
    // parentheses around the expected value stop the macro from splitting its arguments at the
    // commas inside the braces.
    QCOMPARE(*s.live->at(1).as<ChatLine::Delta>(), (ChatLine::Delta{"m2", 0, "He"}));
    const auto bare = ChatOpened::decode(js(R"({"messages":[]})"));
    // A live list that was not sent is an empty optional, which is distinct from a list without
    // lines.
    QVERIFY(!bare.sessionId && !bare.olderThan && !bare.cursor && !bare.live);
    const auto sent = ChatSent::decode(js(R"({"sessionId":"s","deliveryId":"d","cursor":null})"));
    QCOMPARE(sent.deliveryId, std::optional<QString>("d"));
    QVERIFY(!sent.cursor);
}

void TestChatRecords::attachmentEquality()
{
    const auto a = WireAttachment::decode(js(R"({"type":"image","id":"a","data":{"w":1,"h":2,"name":"x"}})"));
    // Equal to the first although the keys come in another order, both outside and inside the
    // data, and the height is written 2.0 instead of 2.
    const auto b = WireAttachment::decode(js(R"({"data":{"name":"x","h":2.0,"w":1},"id":"a","type":"image"})"));
    // This one and the next differ from the first only in "w": 1.5 is another number, and "1" is a
    // string, which does not equal the number 1.
    const auto c = WireAttachment::decode(js(R"({"type":"image","id":"a","data":{"w":1.5,"h":2,"name":"x"}})"));
    const auto d = WireAttachment::decode(js(R"({"type":"image","id":"a","data":{"w":"1","h":2,"name":"x"}})"));
    QVERIFY(a == b);
    QVERIFY(!(a == c));
    QVERIFY(!(a == d));
}

// Runs the tests on a QCoreApplication, so no display is needed. The moc output is included below
// because the class with Q_OBJECT is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(TestChatRecords)
#include "tst_chatrecords.moc"
