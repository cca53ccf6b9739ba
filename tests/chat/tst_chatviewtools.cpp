/*
 * Checks the chat view's helpers by their results: text, options or attachment data go in, and
 * split sentences, prompt parts, a ratio, a link or a form come out. Most tests are pairs, where a
 * _data slot fills a table and Qt Test runs the slot of the same name once for each row. The tests
 * that need an API client build their own from the token store kept in the test object. The last
 * test instead drives a ChatModel and watches what a TranscriptTail reports while a draft grows
 * and turns into a message.
 */
#include "apiclient.h"
#include "chatmodel.h"
#include "chatviewtools.h"
#include "fakeservice.h"
#include "memorytokenstore.h"
#include "tokenstore.h"
#include "transcriptmodel.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>
#include <cmath>
#include <limits>

using namespace talvo;
using talvo::test::FakeService;
using talvo::test::MemoryTokenStore;

namespace {

// The description is a QVariant so that a row can pass something other than text, such as 3. When
// none is given the key is left out altogether, rather than stored empty.
QVariantMap option(const QString &id, const QString &label, const QVariant &description = {})
{
    QVariantMap o{{"id", id}, {"label", label}};
    if (description.isValid())
        o.insert("description", description);
    return o;
}

// The short keys of `fallback`, "text" and "url", become fallbackText and fallbackUrl. Each is
// left out when not given, so a row can have text without a URL.
QVariantMap attachment(const QString &type, const QVariantMap &data, const QVariantMap &fallback = {})
{
    QVariantMap a{{"type", type}, {"id", "a1"}, {"data", data}};
    if (fallback.contains("text"))
        a.insert("fallbackText", fallback.value("text"));
    if (fallback.contains("url"))
        a.insert("fallbackUrl", fallback.value("url"));
    return a;
}

} // namespace

class TestChatViewTools : public QObject {
    Q_OBJECT
private slots:
    void sentences_data();
    void sentences();
    void prompts_data();
    void prompts();
    void chosenOption();
    void aspectRatio_data();
    void aspectRatio();
    void links_data();
    void links();
    void attachmentForms_data();
    void attachmentForms();
    void copyReplacesClipboard();
    void tailFollowsDraft();

private:
    FakeService m_service;
    std::shared_ptr<MemoryTokenStore> m_tokens = std::make_shared<MemoryTokenStore>(QStringLiteral("tok"));
};

void TestChatViewTools::sentences_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("two") << "Thanks for waiting. Which plan?" << QStringList{"Thanks for waiting.", "Which plan?"};
    QTest::newRow("no space after mark") << "Done!Next?" << QStringList{"Done!Next?"};
    // The ellipsis character U+2026 ends a sentence just as a full stop does.
    QTest::newRow("ellipsis") << QString::fromUtf8("Wait\u2026 why?")
                              << QStringList{QString::fromUtf8("Wait\u2026"), "why?"};
    QTest::newRow("runs of white space") << "One.   \n\n Two." << QStringList{"One.", "Two."};
    // The point in 3.5 has no white space after it, so it ends nothing; the one after "euros"
    // does.
    QTest::newRow("decimal stays") << "It costs 3.5 euros. Fine?" << QStringList{"It costs 3.5 euros.", "Fine?"};
    QTest::newRow("colon and newline stay") << "Pick:\nA or B" << QStringList{"Pick:\nA or B"};
    QTest::newRow("empty") << "" << QStringList{};
    // White space after the last mark must not produce an empty second sentence.
    QTest::newRow("white space only after mark") << "Hi! " << QStringList{"Hi!"};
}

void TestChatViewTools::sentences()
{
    QFETCH(QString, text);
    QFETCH(QStringList, expected);
    QCOMPARE(ChatViewTools::splitSentences(text), expected);
}

void TestChatViewTools::prompts_data()
{
    QTest::addColumn<QString>("prompt");
    QTest::addColumn<QVariantList>("options");
    QTest::addColumn<QVariant>("lead");
    QTest::addColumn<QString>("ask");
    QTest::addColumn<QStringList>("explained");
    const QVariantList plans{option("b", "Basic", "Cheapest"), option("p", "Pro")};
    // The last sentence with a question mark is the ask, and what remains is the lead. Basic has a
    // description, so its note joins the lead after a blank line; Pro has none and gets no line.
    // `explained` stays empty because the lead already holds the notes.
    QTest::newRow("lead takes the notes")
        << "Thanks for waiting. Which plan do you want?" << plans
        << QVariant("Thanks for waiting.\n\n- Basic: Cheapest") << "Which plan do you want?" << QStringList{};
    // With a single sentence there is no lead to carry the notes, so they come back in `explained`
    // instead.
    QTest::newRow("one sentence") << "Which plan do you want?" << plans << QVariant() << "Which plan do you want?"
                                  << QStringList{"- Basic: Cheapest"};
    // Of "Is it A?", "Or B?" and "Tell me." the second is the last question. The sentences on both
    // sides of it are joined with one space to form the lead.
    QTest::newRow("last question wins") << "Is it A? Or B? Tell me." << QVariantList{option("a", "A")}
                                        << QVariant("Is it A? Tell me.") << "Or B?" << QStringList{};
    QTest::newRow("no question") << "  Pick one  " << plans << QVariant() << "Pick one"
                                 << QStringList{"- Basic: Cheapest"};
    // " \n " trims to nothing and 3 is not text, so A and B add no note; " x " is trimmed to "x".
    QTest::newRow("blank and non-text descriptions add nothing")
        << "Which?" << QVariantList{option("a", "A", " \n "), option("b", "B", 3), option("c", "C", " x ")}
        << QVariant() << "Which?" << QStringList{"- C: x"};
    QTest::newRow("question without notes or others")
        << "Hello. Which?" << QVariantList{option("a", "A")} << QVariant("Hello.") << "Which?" << QStringList{};
    // U+FF1F does not count as a question mark here, so the whole prompt stays together as the
    // ask, "Hello." included.
    QTest::newRow("only a fullwidth question mark")
        << QString::fromUtf8("Hello. Which\uFF1F") << QVariantList{option("a", "A")} << QVariant()
        << QString::fromUtf8("Hello. Which\uFF1F") << QStringList{};
}

void TestChatViewTools::prompts()
{
    QFETCH(QString, prompt);
    QFETCH(QVariantList, options);
    QFETCH(QVariant, lead);
    QFETCH(QString, ask);
    QFETCH(QStringList, explained);
    const PromptSplit split = ChatViewTools::splitPrompt(prompt, options);
    // An invalid QVariant in the table stands for no lead at all. Presence is compared first,
    // since reading an absent lead through `*split.lead` would be undefined.
    QCOMPARE(split.lead.has_value(), lead.isValid());
    if (lead.isValid())
        QCOMPARE(*split.lead, lead.toString());
    QCOMPARE(split.ask, ask);
    QCOMPARE(split.explained, explained);
}

void TestChatViewTools::chosenOption()
{
    ChatViewTools tools;
    const QVariantList options{option("o1", "First"), option("o2", "Second"), option("o3", "Second")};
    // A given id wins, even though the text matches another option's label.
    QCOMPARE(tools.chosenOption("o1", options, true, "Second"), "o1");
    // Without an id the text is looked up among the labels. Both o2 and o3 are called "Second",
    // and the first one is taken.
    QCOMPARE(tools.chosenOption("", options, true, "Second"), "o2");
    QCOMPARE(tools.chosenOption("", options, true, "typed"), "");
    QCOMPARE(tools.chosenOption("", options, false, ""), "");
    // Labels are matched with their case: "second" does not find "Second".
    QCOMPARE(tools.chosenOption("", options, true, "second"), "");
}

void TestChatViewTools::aspectRatio_data()
{
    QTest::addColumn<QVariantMap>("data");
    QTest::addColumn<double>("height");
    // Heights are for a frame 280 wide: 280 / (1024 / 768) = 210. The same 4:3 shape is what
    // unusable sizes fall back to, hence 210 in many rows below.
    QTest::newRow("1024x768") << QVariantMap{{"width", 1024}, {"height", 768}} << 210.0;
    QTest::newRow("100x1000") << QVariantMap{{"width", 100.0}, {"height", 1000.0}} << 2800.0;
    // Sizes are cut to whole pixels before use, so 0.5 becomes 0 and the fallback shape applies.
    QTest::newRow("half a pixel") << QVariantMap{{"width", 0.5}, {"height", 10}} << 210.0;
    QTest::newRow("infinite") << QVariantMap{{"width", std::numeric_limits<double>::infinity()}, {"height", 10}}
                              << 210.0;
    QTest::newRow("nan") << QVariantMap{{"width", std::nan("")}, {"height", 10}} << 210.0;
    // 1e19 is beyond the largest signed 64-bit integer, about 9.22e18, so it cannot be converted
    // and counts as unusable.
    QTest::newRow("out of range") << QVariantMap{{"width", 1e19}, {"height", 10}} << 210.0;
    QTest::newRow("text") << QVariantMap{{"width", "1024"}, {"height", 768}} << 210.0;
    QTest::newRow("bool") << QVariantMap{{"width", true}, {"height", true}} << 210.0;
    QTest::newRow("missing height") << QVariantMap{{"width", 500}} << 210.0;
    QTest::newRow("negative") << QVariantMap{{"width", -4}, {"height", -3}} << 210.0;
    // 200.9 by 100.2 is cut to 200 by 100, a ratio of 2 and a height of 140. Uncut, the height
    // would be about 139.7.
    QTest::newRow("truncated") << QVariantMap{{"width", 200.9}, {"height", 100.2}} << 140.0;
    // Far beyond those, the frame keeps a bounded shape.
    QTest::newRow("20 times as high") << QVariantMap{{"width", 50}, {"height", 1000}} << 5600.0;
    QTest::newRow("20 times as wide") << QVariantMap{{"width", 1000}, {"height", 50}} << 14.0;
    // The ratio is held between 1/20 and 20, which gives heights from 5600 down to 14. Unbounded,
    // a 1 by 1e5 image would be 28,000,000 high.
    for (const double extreme : {1e5, 1e9, 1e13}) {
        QTest::addRow("height %g", extreme) << QVariantMap{{"width", 1}, {"height", extreme}} << 5600.0;
        QTest::addRow("width %g", extreme) << QVariantMap{{"width", extreme}, {"height", 1}} << 14.0;
    }
}

void TestChatViewTools::aspectRatio()
{
    QFETCH(QVariantMap, data);
    QFETCH(double, height);
    // The ratio is turned into a height so that the table holds round numbers. QCOMPARE allows
    // doubles a tiny relative difference, which absorbs the rounding of the divisions.
    QCOMPARE(280.0 / ChatViewTools::imageAspectRatio(data), height);
}

void TestChatViewTools::links_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("withApi");
    QTest::addColumn<QString>("expected"); // "" for none
    QTest::newRow("service path") << "/settings/billing" << true << "http://h.example:8080/settings/billing";
    QTest::newRow("query") << "/settings?section=data" << true << "http://h.example:8080/settings?section=data";
    QTest::newRow("query and fragment") << "/a?b=1&c=%2B#top" << true << "http://h.example:8080/a?b=1&c=%2B#top";
    QTest::newRow("fragment only") << "/help#billing" << true << "http://h.example:8080/help#billing";
    // Going up past the root is ignored: /a/../../auth/me ends as /auth/me on the same host and
    // port.
    QTest::newRow("dot segments stay on the origin") << "/a/../../auth/me" << true << "http://h.example:8080/auth/me";
    // Decoding %2F would turn one path segment, "a/b", into two, so it has to survive as written.
    QTest::newRow("escaped slash kept") << "/files/a%2Fb" << true << "http://h.example:8080/files/a%2Fb";
    QTest::newRow("space encoded") << "/a b?q=x y" << true << "http://h.example:8080/a%20b?q=x%20y";
    // Two leading slashes name a host, not a path on the service, so a check for one leading slash
    // is not enough.
    QTest::newRow("another host") << "//evil.example/x" << true << "";
    // A path needs the client's origin to become a URL; the absolute links below resolve without a
    // client.
    QTest::newRow("no client") << "/settings" << false << "";
    QTest::newRow("absolute") << "https://example.com/x?y=1" << false << "https://example.com/x?y=1";
    // Scheme and host come out in lower case, while the path keeps its spelling.
    QTest::newRow("absolute http") << "HTTP://Example.com/x" << false << "http://example.com/x";
    QTest::newRow("relative text") << "settings" << true << "";
    QTest::newRow("not a URL") << "http://exa mple.com" << true << "";
    // Only http and https links resolve. This row and the three after it each use another scheme
    // and give none, even with a client at hand.
    QTest::newRow("javascript") << "javascript:alert(1)" << true << "";
    QTest::newRow("file") << "file:///etc/passwd" << true << "";
    QTest::newRow("data") << "data:text/html,<b>x</b>" << true << "";
    QTest::newRow("mailto") << "mailto:help@example.com" << true << "";
    QTest::newRow("no host") << "https:///x" << true << "";
}

void TestChatViewTools::links()
{
    QFETCH(QString, text);
    QFETCH(bool, withApi);
    QFETCH(QString, expected);
    // The base has a path and a query of its own so that the rows can show neither gets into a
    // result: only scheme, host and port are taken from it.
    APIClient api(QUrl("http://h.example:8080/base?q=1"), m_tokens);
    const auto url = ChatViewTools::resolveLink(text, withApi ? &api : nullptr);
    QCOMPARE(url.has_value(), !expected.isEmpty());
    // The fully encoded form keeps %20 and %2B visible; the default form of toString would show
    // %20 as a space.
    if (url)
        QCOMPARE(url->toString(QUrl::FullyEncoded), expected);
}

void TestChatViewTools::attachmentForms_data()
{
    QTest::addColumn<QVariantMap>("attachment");
    QTest::addColumn<QVariantMap>("expected");
    const QVariantMap fb{{"text", "See it"}, {"url", "/x"}};
    QTest::newRow("image") << attachment("image", {{"imageId", "i"}, {"alt", "A cat"}})
                           << QVariantMap{{"form", "image"}, {"alt", "A cat"}};
    // An alt that is not text is treated as missing, and "Photo" takes its place.
    QTest::newRow("image without alt") << attachment("image", {{"alt", 3}})
                                       << QVariantMap{{"form", "image"}, {"alt", "Photo"}};
    // Types are matched with their case, so "Image" is unknown and its fallback is used. The
    // button names the host that /x resolves to, without the port.
    QTest::newRow("capital Image uses its fallback")
        << attachment("Image", {{"imageId", "i"}}, fb)
        << QVariantMap{{"form", "fallback"}, {"text", "See it"}, {"buttonTitle", "Open on h.example"}};
    QTest::newRow("document") << attachment("document", {{"name", "Lease.pdf"}})
                              << QVariantMap{{"form", "chip"}, {"icon", "file"}, {"title", "Lease.pdf"}};
    QTest::newRow("document with a number name")
        << attachment("document", {{"name", 4}}, fb) << QVariantMap{{"form", "chip"}, {"title", "Document"}};
    QTest::newRow("voice note") << attachment("voice_note", {})
                                << QVariantMap{{"form", "chip"}, {"icon", "mic"}, {"title", "Voice note"}};
    QTest::newRow("link") << attachment("link_button", {{"label", "Billing"}, {"url", "/settings/billing"}})
                          << QVariantMap{{"form", "link"}, {"label", "Billing"}};
    // A known type that cannot be shown does not turn to its fallback: the link lacks a label, so
    // there is no form although `fb` has text and a URL.
    QTest::newRow("link without label") << attachment("link_button", {{"url", "/x"}}, fb)
                                        << QVariantMap{{"form", "none"}};
    QTest::newRow("link that does not resolve")
        << attachment("link_button", {{"label", "L"}, {"url", "nope"}}) << QVariantMap{{"form", "none"}};
    QTest::newRow("unknown without fallback") << attachment("map", {}) << QVariantMap{{"form", "none"}};
    QTest::newRow("fallback without url")
        << attachment("map", {}, {{"text", "A map"}}) << QVariantMap{{"form", "fallback"}, {"buttonTitle", ""}};
    // "x y" does not resolve, which costs only the button; the fallback text still makes a form.
    QTest::newRow("fallback with a bad url") << attachment("map", {}, {{"text", "A map"}, {"url", "x y"}})
                                             << QVariantMap{{"form", "fallback"}, {"buttonTitle", ""}};
}

void TestChatViewTools::attachmentForms()
{
    QFETCH(QVariantMap, attachment);
    QFETCH(QVariantMap, expected);
    APIClient api(QUrl("http://h.example:8080"), m_tokens);
    ChatViewTools tools;
    const QVariantMap form = tools.attachmentForm(attachment, &api);
    // Only the keys in the table are compared. A key missing from the form reads as "", so an
    // expected empty buttonTitle also holds when the form has none.
    for (auto it = expected.begin(); it != expected.end(); ++it)
        QCOMPARE(form.value(it.key()).toString(), it.value().toString());
}

void TestChatViewTools::copyReplacesClipboard()
{
    ChatViewTools tools;
    QGuiApplication::clipboard()->setText("old");
    // Surrounding spaces, the line break and the Markdown marks must all reach the clipboard
    // unchanged.
    tools.copyText("  **bold** \n");
    QCOMPARE(QGuiApplication::clipboard()->text(), "  **bold** \n");
}

void TestChatViewTools::tailFollowsDraft()
{
    APIClient api(m_service.origin(), m_tokens);
    ChatModel model(&api);
    TranscriptTail tail;
    tail.setTranscript(model.transcript());
    // The spies start after the transcript is set, so they count only what the drafts and messages
    // below cause.
    QSignalSpy ids(&tail, &TranscriptTail::lastRowIdChanged);
    QSignalSpy lengths(&tail, &TranscriptTail::lastDraftLengthChanged);
    QCOMPARE(tail.lastRowId(), "");
    // The text is three code units as written, but "e" with U+0301 composes to one character in
    // NFC, which gives the length 2.
    model.setDrafts({ChatDraft{"a1", QString::fromUtf8("he\u0301")}});
    QCOMPARE(tail.lastRowId(), "m:a1");
    QCOMPARE(tail.lastDraftLength(), 2);
    model.setDrafts({ChatDraft{"a1", "hello"}});
    QCOMPARE(tail.lastDraftLength(), 5);
    QCOMPARE(ids.count(), 1);
    // The final message takes the draft's row: the id stays, the length drops.
    WireMessage m;
    m.id = "a1";
    m.role = "assistant";
    m.content = "hello";
    // The message comes in before the draft goes. The other way round, the transcript would be
    // empty in between and the last row's id would not stay the same.
    model.setMessages({m});
    model.setDrafts({});
    QCOMPARE(tail.lastRowId(), "m:a1");
    QCOMPARE(tail.lastDraftLength(), 0);
    QCOMPARE(ids.count(), 1);
    // The three changes are 0 to 2, 2 to 5 and 5 to 0.
    QCOMPARE(lengths.count(), 3);
}

// The clipboard test needs a GUI application object, which this main creates.
QTEST_MAIN(TestChatViewTools)
#include "tst_chatviewtools.moc"
