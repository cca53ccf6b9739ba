/*
 * Tests the shared helpers: text trimming and counting, log escaping, URL encoding, JSON reading
 * and comparison, a chunked list, cancellation, sleepers and the folders for preview copies. Most
 * tests are tables: a slot ending in _data fills the rows, and the slot of the same name runs once
 * for each. Bad JSON is expected to surface as a DecodeError, whether from the parser, the reader
 * or the value type. The sleeper tests start coroutines that write their result to a local
 * variable, then let the event loop run until it is set.
 */
#include "canceltoken.h"
#include "chunkedlist.h"
#include "fakesleeper.h"
#include "json.h"
#include "jsonvalue.h"
#include "previewfiles.h"
#include "sleeper.h"
#include "text.h"
#include "urlbuild.h"
#include "waiting.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <qcoro/qcorotask.h>

using namespace talvo;
using namespace std::chrono_literals;
using talvo::test::FakeSleeper;
using talvo::test::waitWhileNothingMoreShouldHappen;

class TestSupport : public QObject {
    Q_OBJECT
private slots:
    void graphemes_data();
    void graphemes();
    void trimming_data();
    void trimming();
    void nfcComparison();
    void forLog_data();
    void forLog();
    void decodeErrorWording();
    void pathSegment_data();
    void pathSegment();
    void query_data();
    void query();
    void queryItemsRead();
    void jsonReader_data();
    void jsonReader();
    void jsonOptionalAndLists();
    void chunkedList();
    void jsonValueKinds();
    void jsonValueEquality_data();
    void jsonValueEquality();
    void cancelToken();
    void fakeSleeper();
    void bootClockSleeper();
    void previewFiles();
};

void TestSupport::graphemes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("count");
    // The UTF-16 offset just after the second grapheme, or the end of the text if it has fewer.
    QTest::addColumn<int>("offsetOf2");
    QTest::newRow("empty") << QString() << 0 << 0;
    QTest::newRow("ascii") << QStringLiteral("abc") << 3 << 2;
    // The e and its accent are two code units but one grapheme, so x is the second and the offset
    // after it is 3.
    QTest::newRow("combining") << QStringLiteral("e\u0301x") << 2 << 3;
    QTest::newRow("surrogate pair") << QStringLiteral("😀a") << 2 << 3;
    // Three emoji of two units joined by two zero width joiners make 8 units and one grapheme;
    // with "!" the offset after two graphemes is 9, the whole text.
    QTest::newRow("family emoji") << QStringLiteral("👨‍👩‍👧!") << 2
                                  << QStringLiteral("👨‍👩‍👧!").size();
    // A flag is a pair of regional indicators of two units each, so two flags take 8 units. Four
    // letters in a row must split into pairs.
    QTest::newRow("flag") << QStringLiteral("🇫🇮🇸🇪") << 2 << 8;
}

void TestSupport::graphemes()
{
    QFETCH(QString, text);
    QFETCH(int, count);
    QFETCH(int, offsetOf2);
    QCOMPARE(text::graphemeCount(text), count);
    QCOMPARE(text::utf16Offset(text, 2), offsetOf2);
    QCOMPARE(text::utf16Offset(text, 0), 0);
    // A count past the end is clamped to the size, so the result can be used as a cut position as
    // it is.
    QCOMPARE(text::utf16Offset(text, 99), text.size());
}

void TestSupport::trimming_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("allWhite");
    QTest::addColumn<QString>("spacesTabs");
    QTest::newRow("plain") << "a b"
                           << "a b"
                           << "a b";
    QTest::newRow("spaces") << "  a  "
                            << "a"
                            << "a";
    QTest::newRow("tabs") << "\ta\t"
                          << "a"
                          << "a";
    QTest::newRow("newlines") << "\na\r\n"
                              << "a"
                              << "\na\r\n";
    // The narrower trim takes off these Unicode spaces too, not just U+0020 and tab. The line
    // separators in the next row count as line breaks and stay.
    QTest::newRow("nbsp and ideographic") << QStringLiteral("\u00a0a\u3000") << "a"
                                          << "a";
    QTest::newRow("line separator") << QStringLiteral("\u2028a\u2029") << "a" << QStringLiteral("\u2028a\u2029");
    // The newline stops the trim from both sides, so it is all that is left.
    QTest::newRow("only white") << " \t\n "
                                << ""
                                << "\n";
    QTest::newRow("inner kept") << " a \n b "
                                << "a \n b"
                                << "a \n b";
}

void TestSupport::trimming()
{
    QFETCH(QString, input);
    QFETCH(QString, allWhite);
    QFETCH(QString, spacesTabs);
    QCOMPARE(text::trimmedWhitespaceAndNewlines(input), allWhite);
    QCOMPARE(text::trimmedSpacesAndTabs(input), spacesTabs);
}

void TestSupport::nfcComparison()
{
    // The same word with a composed and a decomposed é. A plain QString comparison would call them
    // different.
    QVERIFY(text::nfcEqual(QStringLiteral("caf\u00e9"), QStringLiteral("cafe\u0301")));
    QVERIFY(!text::nfcEqual(QStringLiteral("cafe"), QStringLiteral("caf\u00e9")));
    QCOMPARE(text::nfc(QStringLiteral("A\u030a")), QStringLiteral("\u00c5"));
}

void TestSupport::forLog_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("logged");
    QTest::newRow("plain") << "Broken pipe"
                           << "Broken pipe";
    QTest::newRow("line breaks") << "one\ntwo\r\nthree"
                                 << R"(one\ntwo\r\nthree)";
    // The literal is split because a hex escape swallows all hex digits after it: "\x01c" would be
    // one character, 0x1c.
    QTest::newRow("tab and controls") << QStringLiteral("a\tb\x01"
                                                        "c\x7f"
                                                        "d")
                                      << R"(a\tb\x01c\x7fd)";
    QTest::newRow("C1 control") << QStringLiteral("a\u0085b") << R"(a\x85b)";
    QTest::newRow("line separators") << QStringLiteral("a\u2028b\u2029c") << R"(a\u2028b\u2029c)";
    // A backslash already in the text is left as it is, not doubled.
    QTest::newRow("other text kept") << QStringLiteral("Grüße 👍 \\n") << QStringLiteral("Grüße 👍 \\n");
    QTest::newRow("200 characters") << QString(200, u'x') << QString(200, u'x');
    // The limit is 200 characters of escaped text; the ellipsis comes on top, so a cut text is 201
    // long.
    QTest::newRow("201 characters") << QString(201, u'x') << QString(200, u'x') + QStringLiteral("…");
    // 198 characters and a two-character escape make exactly 200, so nothing is cut.
    QTest::newRow("escape at the end") << QString(198, u'x') + u'\n' << QString(198, u'x') + QStringLiteral("\\n");
    // Here the escape would end at 201. It is dropped whole, since half of it would leave a lone
    // backslash.
    QTest::newRow("cut before an escape") << QString(199, u'x') + u'\n' << QString(199, u'x') + QStringLiteral("…");
    // A cut at 200 would fall between the two halves of the first emoji, so it moves back to 199.
    QTest::newRow("cut inside a pair") << QString(199, u'x') + QStringLiteral("👍👍")
                                       << QString(199, u'x') + QStringLiteral("…");
}

void TestSupport::forLog()
{
    QFETCH(QString, text);
    QFETCH(QString, logged);
    QCOMPARE(text::forLog(text), logged);
}

// An unreadable document shows one sentence; what was wrong is for the log.
void TestSupport::decodeErrorWording()
{
    const QString sentence = QStringLiteral("The data couldn't be read because it isn't in the correct format.");
    try {
        // The id is a number, so reading it as a string throws. The detail names the place by the
        // reader's name and the key, "Thing.id".
        json::Reader(json::parse(R"({"id":1})"), "Thing").string("id");
        QFAIL("no error");
    } catch (const DecodeError &e) {
        QCOMPARE(e.description(), sentence);
        QCOMPARE(describe(e), sentence);
        QVERIFY2(e.detail().contains("Thing.id"), qPrintable(e.detail()));
        // The log gets the shown sentence with the detail in brackets after it, so the two can be
        // matched.
        QCOMPARE(describeForLog(e), sentence + " (" + e.detail() + ")");
    }
    try {
        json::parse("not json");
        QFAIL("no error");
    } catch (const DecodeError &e) {
        QCOMPARE(e.description(), sentence);
    }
    // An ordinary failure adds nothing for the log: its message stands alone.
    const Failure other(QStringLiteral("Connection refused"));
    QCOMPARE(describeForLog(other), "Connection refused");
}

void TestSupport::pathSegment_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("encoded");
    QTest::newRow("plain") << "task_1-a.b~c"
                           << "task_1-a.b~c";
    QTest::newRow("slash") << "a/b"
                           << "a%2Fb";
    QTest::newRow("query and fragment") << "a?b#c"
                                        << "a%3Fb%23c";
    // The percent sign is encoded as well, so decoding the segment once gives back the input.
    QTest::newRow("percent") << "50%"
                             << "50%25";
    // A segment that is just "." or ".." would be resolved away as a relative step in the path, so
    // its dots are encoded. Dots beside other text, as in "..a", have no such meaning and stay.
    QTest::newRow("dot") << "."
                         << "%2E";
    QTest::newRow("dot dot") << ".."
                             << "%2E%2E";
    QTest::newRow("dots inside") << "..a"
                                 << "..a";
    QTest::newRow("space and plus") << "a b+c"
                                    << "a%20b%2Bc";
    // Encoding works on UTF-8 bytes: é is the two bytes C3 A9.
    QTest::newRow("unicode") << QStringLiteral("é") << "%C3%A9";
}

void TestSupport::pathSegment()
{
    QFETCH(QString, input);
    QFETCH(QString, encoded);
    QCOMPARE(url::pathSegment(input), encoded);
}

void TestSupport::query_data()
{
    QTest::addColumn<Query>("items");
    QTest::addColumn<QString>("encoded");
    QTest::newRow("empty") << Query{} << "";
    QTest::newRow("order kept") << Query{{"b", "1"}, {"a", "2"}} << "b=1&a=2";
    // Many servers read a bare plus in a query as a space, so it is sent as %2B, and a space as
    // %20.
    QTest::newRow("plus") << Query{{"q", "a+b"}} << "q=a%2Bb";
    QTest::newRow("space") << Query{{"q", "a b"}} << "q=a%20b";
    QTest::newRow("amp and equals") << Query{{"q", "a&b=c"}} << "q=a%26b%3Dc";
    // No value and an empty value are different: nullopt writes the name alone, while a null
    // QString still writes the equals sign.
    QTest::newRow("no value") << Query{{"flag", std::nullopt}} << "flag";
    QTest::newRow("empty value") << Query{{"flag", QString()}} << "flag=";
    QTest::newRow("slash kept") << Query{{"path", "/a/b"}} << "path=/a/b";
}

void TestSupport::query()
{
    QFETCH(Query, items);
    QFETCH(QString, encoded);
    QCOMPARE(url::encodeQuery(items), encoded);
}

void TestSupport::queryItemsRead()
{
    // Reading decodes percent escapes but leaves a bare plus a plus, so "x+y" does not become "x
    // y". State is there twice on purpose.
    const auto items = url::queryItems(QUrl(QStringLiteral("talvo://cb?state=a%2Bb&code=x+y&flag&state=z")));
    QCOMPARE(items.size(), 4);
    QCOMPARE(items[0], (QueryItem{"state", "a+b"}));
    QCOMPARE(items[1], (QueryItem{"code", "x+y"}));
    QCOMPARE(items[2], (QueryItem{"flag", std::nullopt}));
    // The outer optional says whether the name was found, the inner one whether it had a value. Of
    // the two states the first wins.
    QCOMPARE(url::firstItem(items, "state"), std::optional<std::optional<QString>>(QStringLiteral("a+b")));
    QVERIFY(!url::firstItem(items, "missing").has_value());
    QVERIFY(url::queryItems(QUrl("talvo://cb")).isEmpty());
}

void TestSupport::jsonReader_data()
{
    QTest::addColumn<QByteArray>("json");
    // The kind picks the reader call in the test below. A kind with no branch there reads nothing
    // and counts as decoded, so a new kind needs its own branch.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("ok");
    QTest::newRow("string ok") << QByteArray(R"({"k":"v"})") << "string" << true;
    // For a required string, null fails just as a missing key does.
    QTest::newRow("string null") << QByteArray(R"({"k":null})") << "string" << false;
    QTest::newRow("string missing") << QByteArray(R"({})") << "string" << false;
    QTest::newRow("string number") << QByteArray(R"({"k":1})") << "string" << false;
    QTest::newRow("bool ok") << QByteArray(R"({"k":true})") << "bool" << true;
    // No conversion between kinds: 1 is not true, and the text "1" further down is not a number.
    QTest::newRow("bool from number") << QByteArray(R"({"k":1})") << "bool" << false;
    QTest::newRow("int ok") << QByteArray(R"({"k":42})") << "int" << true;
    QTest::newRow("int big") << QByteArray(R"({"k":9007199254740993})") << "int" << true;
    QTest::newRow("int negative") << QByteArray(R"({"k":-5})") << "int" << true;
    QTest::newRow("int fraction") << QByteArray(R"({"k":1.5})") << "int" << false;
    // 1e30 is a whole number but far beyond 64 bits, so it must be an error and not a clamped
    // value.
    QTest::newRow("int too big") << QByteArray(R"({"k":1e30})") << "int" << false;
    QTest::newRow("int from text") << QByteArray(R"({"k":"1"})") << "int" << false;
    QTest::newRow("opt string null") << QByteArray(R"({"k":null})") << "optString" << true;
    QTest::newRow("opt string missing") << QByteArray(R"({})") << "optString" << true;
    // Optional covers null and a missing key; a value of the wrong type is still an error.
    QTest::newRow("opt string wrong") << QByteArray(R"({"k":true})") << "optString" << false;
    QTest::newRow("array ok") << QByteArray(R"({"k":[]})") << "array" << true;
    QTest::newRow("array object") << QByteArray(R"({"k":{}})") << "array" << false;
}

void TestSupport::jsonReader()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, kind);
    QFETCH(bool, ok);
    bool decoded = true;
    try {
        json::Reader r(json::parse(json), "Test");
        if (kind == "string")
            r.string("k");
        else if (kind == "bool")
            r.boolean("k");
        else if (kind == "int")
            r.int64("k");
        else if (kind == "optString")
            r.optString("k");
        else if (kind == "array")
            r.array("k");
    } catch (const DecodeError &) {
        // Only a DecodeError counts as a refusal. Another exception would leave the test and fail
        // it.
        decoded = false;
    }
    QCOMPARE(decoded, ok);
}

void TestSupport::jsonOptionalAndLists()
{
    json::Reader r(json::parse(R"({"n":9007199254740993,"list":["a","b"],"bad":["a",1],"x":null})"), "T");
    // This is 2^53 + 1, which a double cannot hold: read through one it would end in 992.
    QCOMPARE(r.int64("n"), Q_INT64_C(9007199254740993));
    QCOMPARE(r.list("list", [](const QJsonValue &v) { return json::stringValue(v); }), (QList<QString>{"a", "b"}));
    // One bad element fails the whole list; it is not skipped.
    QVERIFY_THROWS_EXCEPTION(DecodeError, r.list("bad", [](const QJsonValue &v) { return json::stringValue(v); }));
    QVERIFY(!r.optList("x", [](const QJsonValue &v) { return json::stringValue(v); }).has_value());
    QVERIFY(!r.optString("x").has_value());
    // A reader needs an object at the top, while parse itself also takes a bare number or string,
    // as the last two lines show.
    QVERIFY_THROWS_EXCEPTION(DecodeError, json::Reader(json::parse("[1]")));
    QVERIFY_THROWS_EXCEPTION(DecodeError, json::parse("not json"));
    QCOMPARE(json::parse("3").toInt(), 3);
    QCOMPARE(json::parse("\"s\"").toString(), QStringLiteral("s"));
}

// A chunked list takes the same inserts, removals and moves as a plain list,
// at any place, and ends up equal to it.
void TestSupport::chunkedList()
{
    ChunkedList<int, 4> chunked;
    QList<int> plain;
    // The fixed seed repeats the same steps in each run, so a failure can be reproduced.
    QRandomGenerator random(7);
    for (int step = 0; step < 3000; ++step) {
        const auto size = plain.size();
        // Of the ten values five insert, two remove, two move and one overwrites, so the list
        // grows by about 0.3 a step, to some 900 elements. An empty list always inserts, as the
        // other operations need an element.
        const int op = random.bounded(10);
        if (op < 5 || size == 0) {
            // Mostly near the end, as a transcript grows; sometimes anywhere.
            const qsizetype at =
                op < 3 ? size - random.bounded(qsizetype(std::min<qsizetype>(size, 3)) + 1) : random.bounded(size + 1);
            // For op below 3 the place is one of the last few: with 10 elements it is 7 to 10.
            // Otherwise it is 0 to size, where size means append.
            chunked.insert(at, step);
            plain.insert(at, step);
        } else if (op < 7) {
            const qsizetype at = random.bounded(size);
            chunked.removeAt(at);
            plain.removeAt(at);
        } else if (op < 9) {
            // Both places lie in 0 to size - 1 and may be equal, which must change nothing.
            const qsizetype from = random.bounded(size), to = random.bounded(size);
            chunked.move(from, to);
            plain.move(from, to);
        } else {
            const qsizetype at = random.bounded(size);
            // Writes through the index operator. The negative value differs from all inserted
            // ones, so a write to the wrong place shows up.
            chunked[at] = -step;
            plain[at] = -step;
        }
        QCOMPARE(chunked.size(), plain.size());
        // A full comparison gets dearer as the list grows, so it runs at every 50th step, and at
        // each step while there are fewer than 10 elements, where the edge cases are.
        if (step % 50 == 0 || chunked.size() < 10) {
            QCOMPARE(chunked.toList(), plain);
            for (qsizetype i = 0; i < plain.size(); ++i)
                QCOMPARE(chunked.at(i), plain.at(i));
        }
    }
    QCOMPARE(chunked.toList(), plain);
    if (!plain.isEmpty())
        QCOMPARE(chunked.constLast(), plain.constLast());
    // Emptying the list in one call and then appending shows that it can still be used afterwards.
    chunked.remove(0, chunked.size());
    QVERIFY(chunked.isEmpty());
    chunked.append(1);
    QCOMPARE(chunked.toList(), QList<int>{1});
}

void TestSupport::jsonValueKinds()
{
    QCOMPARE(JSONValue::decode(json::parse("true")).kind(), JSONValue::Kind::Bool);
    QCOMPARE(JSONValue::decode(json::parse("1")).kind(), JSONValue::Kind::Number);
    QCOMPARE(JSONValue::decode(json::parse("1")).toDouble(), 1.0);
    QCOMPARE(JSONValue::decode(json::parse("\"1\"")).kind(), JSONValue::Kind::String);
    QCOMPARE(JSONValue::decode(json::parse("null")).kind(), JSONValue::Kind::Null);
    QCOMPARE(JSONValue::decode(json::parse("{}")).kind(), JSONValue::Kind::Object);
    // The elements come out as plain JSON values and are decoded one by one, so they keep their
    // kinds inside an array too.
    const auto array = JSONValue::decode(json::parse(R"([1,"a",null])")).value().toArray();
    QCOMPARE(array.size(), 3);
    QCOMPARE(JSONValue::decode(array.at(0)).kind(), JSONValue::Kind::Number);
    QCOMPARE(JSONValue::decode(array.at(1)).kind(), JSONValue::Kind::String);
    QCOMPARE(JSONValue::decode(array.at(2)).kind(), JSONValue::Kind::Null);
    // Undefined means there is no value, which is not the same as null, so decoding it throws.
    QVERIFY_THROWS_EXCEPTION(DecodeError, JSONValue::decode(QJsonValue(QJsonValue::Undefined)));
}

void TestSupport::jsonValueEquality_data()
{
    QTest::addColumn<QByteArray>("a");
    QTest::addColumn<QByteArray>("b");
    QTest::addColumn<bool>("equal");
    // Numbers are equal by value, however they were written. Across kinds nothing is equal, even
    // where a conversion would match, as with 1 and true.
    QTest::newRow("int and double") << QByteArray("1") << QByteArray("1.0") << true;
    QTest::newRow("zero and minus zero") << QByteArray("0") << QByteArray("-0.0") << true;
    QTest::newRow("1 and 1.5") << QByteArray("1") << QByteArray("1.5") << false;
    QTest::newRow("number and bool") << QByteArray("1") << QByteArray("true") << false;
    QTest::newRow("number and text") << QByteArray("1") << QByteArray("\"1\"") << false;
    QTest::newRow("null and null") << QByteArray("null") << QByteArray("null") << true;
    QTest::newRow("null and false") << QByteArray("null") << QByteArray("false") << false;
    QTest::newRow("key order") << QByteArray(R"({"a":1,"b":[true,"x"]})") << QByteArray(R"({"b":[true,"x"],"a":1.0})")
                               << true;
    // A key that holds null is not the same as a missing key.
    QTest::newRow("extra key") << QByteArray(R"({"a":1})") << QByteArray(R"({"a":1,"b":null})") << false;
    QTest::newRow("array order") << QByteArray("[1,2]") << QByteArray("[2,1]") << false;
    QTest::newRow("nested number") << QByteArray(R"({"a":{"b":1}})") << QByteArray(R"({"a":{"b":"1"}})") << false;
}

void TestSupport::jsonValueEquality()
{
    QFETCH(QByteArray, a);
    QFETCH(QByteArray, b);
    QFETCH(bool, equal);
    QCOMPARE(JSONValue::decode(json::parse(a)) == JSONValue::decode(json::parse(b)), equal);
    // Compared in both directions, because a check that walks the keys of one side alone would
    // miss an extra key on the other.
    QCOMPARE(JSONValue::decode(json::parse(b)) == JSONValue::decode(json::parse(a)), equal);
}

void TestSupport::cancelToken()
{
    CancelToken token;
    int calls = 0;
    QObject context;
    // Registered on the original and fired through the copy. The callback must run once although
    // cancel is called twice.
    token.onCancel(&context, [&] { ++calls; });
    CancelToken copy = token; // NOLINT(performance-unnecessary-copy-initialization): copies share one state
    QVERIFY(!copy.isCancelled());
    copy.cancel();
    copy.cancel();
    QVERIFY(token.isCancelled());
    QCOMPARE(calls, 1);
    token.onCancel(&context, [&] { ++calls; }); // already cancelled: at once
    QCOMPARE(calls, 2);
    QVERIFY_THROWS_EXCEPTION(Cancelled, token.throwIfCancelled());
}

void TestSupport::fakeSleeper()
{
    FakeSleeper sleeper;
    CancelToken token;
    std::optional<bool> first, second;
    // The lambda takes all it needs as parameters, not captures: a coroutine keeps its parameters,
    // but captures live in the lambda object, which is gone after this statement, before the sleep
    // ends.
    [](FakeSleeper *s, CancelToken t, std::optional<bool> *out) -> QCoro::Task<> {
        *out = co_await s->sleep(3s, t);
    }(&sleeper, token, &first);
    CancelToken other;
    [](FakeSleeper *s, CancelToken t, std::optional<bool> *out) -> QCoro::Task<> {
        *out = co_await s->sleep(15s, t);
    }(&sleeper, other, &second);

    // A QCoro task runs at once up to its first suspension, so both requests are there before the
    // event loop has turned.
    QCOMPARE(sleeper.requested(), (QList<std::chrono::milliseconds>{3s, 15s}));
    sleeper.advance(2s);
    // Gives a wake that came too early the chance to show before the check.
    waitWhileNothingMoreShouldHappen(10);
    QVERIFY(!first.has_value());
    // Now 3 s have passed in all: enough for the first sleep, not for the second, which asked for
    // 15 s.
    sleeper.advance(1s);
    QTRY_COMPARE(first, std::optional<bool>(true));
    QVERIFY(!second.has_value());
    other.cancel();
    // A cancelled sleep ends with false; it does not throw.
    QTRY_COMPARE(second, std::optional<bool>(false));
    QCOMPARE(sleeper.pending(), 0);
}

void TestSupport::bootClockSleeper()
{
    BootClockSleeper sleeper;
    std::optional<bool> done;
    QElapsedTimer timer;
    timer.start();
    CancelToken token;
    [](Sleeper *s, CancelToken t, std::optional<bool> *out) -> QCoro::Task<> {
        *out = co_await s->sleep(40ms, t);
    }(&sleeper, token, &done);
    QTRY_VERIFY(done.has_value());
    QCOMPARE(*done, true);
    // 5 ms less than the sleep, to allow for timer rounding.
    QVERIFY(timer.elapsed() >= 35);

    std::optional<bool> cancelled;
    CancelToken token2;
    timer.restart();
    [](Sleeper *s, CancelToken t, std::optional<bool> *out) -> QCoro::Task<> {
        *out = co_await s->sleep(60s, t);
    }(&sleeper, token2, &cancelled);
    // The timer holds a copy of the token, which shares its state with the one the sleep was
    // given.
    QTimer::singleShot(20, [token2] { token2.cancel(); });
    QTRY_VERIFY(cancelled.has_value());
    QCOMPARE(*cancelled, false);
    // Far below the 60 s asked for, so it was the cancel that ended the sleep.
    QVERIFY(timer.elapsed() < 5000);
}

// Preview copies: one private folder each under the cache's previews
// folder; removing one never reaches outside it; clearing empties it and the
// runtime folder where earlier versions put copies.
void TestSupport::previewFiles()
{
    QTemporaryDir cache, runtime, outside;
    // Set before the first PreviewFiles call, so that its folders land in the temporary ones. The
    // variables stay set for the rest of the process; this is the last test slot.
    qputenv("XDG_CACHE_HOME", cache.path().toUtf8());
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    const QString root = PreviewFiles::root();
    QVERIFY(root.startsWith(cache.path() + "/"));
    // The mask covers the read, write and execute bits of owner, user, group and others. Just
    // owner and user may be set, so group and others must have no access.
    QCOMPARE(int(QFile::permissions(root) & 0x7777), int(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                         QFile::ReadUser | QFile::WriteUser | QFile::ExeUser));
    auto write = [](const QString &path) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write("x") == 1;
    };
    const QString a = PreviewFiles::newFolder();
    const QString b = PreviewFiles::newFolder();
    QVERIFY(!a.isEmpty() && a != b);
    QVERIFY(write(a + "/one.txt"));
    QVERIFY(write(b + "/two.txt"));
    QVERIFY(write(outside.path() + "/keep.txt"));
    // A link inside a preview folder that points out of the cache, for the check at the end that
    // clearing does not delete through it.
    QVERIFY(QFile::link(outside.path(), b + "/link"));

    // The path is not under the root, so the call must leave the file alone.
    PreviewFiles::remove(outside.path() + "/keep.txt");
    QVERIFY(QFile::exists(outside.path() + "/keep.txt"));
    // Given the file, remove takes its whole folder with it; the neighbouring folder stays.
    PreviewFiles::remove(a + "/one.txt");
    QVERIFY(!QFileInfo::exists(a));
    QVERIFY(QFileInfo::exists(b));

    QVERIFY(QDir().mkpath(runtime.path() + "/talvo/Library/OLD"));
    QVERIFY(write(runtime.path() + "/talvo/Library/OLD/old.txt"));
    // A file directly in the root, in none of the folders handed out, must go as well.
    QVERIFY(write(root + "/stray"));
    PreviewFiles::clearAll();
    // Hidden and system entries are listed too, since a plain listing would pass over dot files
    // and broken links.
    QCOMPARE(QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QStringList());
    QVERIFY(!QFileInfo::exists(runtime.path() + "/talvo/Library"));
    // A link is removed, never followed.
    QVERIFY(QFile::exists(outside.path() + "/keep.txt"));
}

// No GUI is needed, but the core application gives the event loop that the timers and coroutines
// run on.
QTEST_GUILESS_MAIN(TestSupport)
#include "tst_support.moc"
