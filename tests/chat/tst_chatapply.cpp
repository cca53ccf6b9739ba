/*
 * Drives ChatModel with JSON lines and checks the lists, properties, signals and transcript rows
 * that come out. The helpers at the top build the lines, and Fixture decodes and applies them to a
 * model that has two readers attached: its own list model and a newest-first mirror followed by
 * key. Most tests apply some lines, compare the model's state and then call transcriptMatches(),
 * so an edit that is right in the lists but wrong in the row signals still fails. Two tests work
 * with random edits instead of fixed lines, one on a bare TranscriptModel and one on the whole
 * ChatModel.
 */
#include "chatmodel.h"
#include "json.h"
#include "modelchecks.h"
#include "newestfirstrows.h"
#include "text.h"

#include <QAbstractItemModelTester>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>

using namespace talvo;

namespace {

// Goes through the decoder rather than building a ChatLine by hand, so the tests cover the field
// names and missing fields of the JSON as well as the model.
ChatLine line(const QByteArray &json)
{
    return ChatLine::decode(json);
}

// `replied` is text so that it can have three states: nullptr leaves the field out, "true" writes
// true and other text writes false. The difference matters, because a failed turn is expected to
// leave a notice when the field is false but not when it is missing.
QByteArray turn(const char *id, const char *status, const char *replied = nullptr)
{
    QJsonObject o{{"type", "turn"}, {"turnId", id}, {"status", status}};
    if (replied)
        o.insert("replied", QByteArray(replied) == "true");
    return json::compact(o);
}

// `offset` counts characters as a reader sees them (grapheme clusters), not UTF-16 units or bytes.
// It is the place in the draft where `text` starts, so a plain append passes the length of the
// draft so far.
QByteArray delta(const QString &id, qint64 offset, const QString &text)
{
    QJsonObject o{{"type", "message.delta"}, {"id", id}, {"offset", offset}, {"text", text}};
    return json::compact(o);
}

// `extra` is raw JSON, one or more `"name":value` pairs without braces, for fields that only some
// tests need.
QByteArray messageLine(const QString &id, const QString &role, const QString &content, const QByteArray &extra = {})
{
    QJsonObject m{{"id", id}, {"role", role}, {"content", content}, {"attachments", QJsonArray()}};
    QByteArray inner = json::compact(m);
    // Drops the closing brace, adds the extra fields and closes the object again. As `attachments`
    // is already written as an empty list, an extra `attachments` makes the name occur twice, and
    // the attachments test counts on the decoder taking the later one.
    if (!extra.isEmpty())
        inner = inner.chopped(1) + "," + extra + "}";
    return QByteArray("{\"type\":\"message\",\"message\":") + inner + "}";
}

// `name` has no part in which entry the attachment belongs to; it lets a test tell a second
// sending of the same id from the first.
QByteArray attachmentLine(const char *turnId, const char *id, const char *name = "x")
{
    QJsonObject attachment{{"type", "file"}, {"id", id}, {"data", QJsonObject{{"name", name}}}};
    return json::compact(
        QJsonObject{{"type", "attachment"}, {"anchor", QJsonObject{{"turnId", turnId}}}, {"attachment", attachment}});
}

// Without options the field is absent altogether, which makes a question that is not an open
// choice. The turn is "t" in each of these lines, so tests tell questions apart by `requestId`
// alone.
QByteArray inputLine(const char *requestId, bool withOptions = true)
{
    QJsonObject request{{"requestId", requestId}, {"kind", "choice"}, {"prompt", "Pick one"}};
    if (withOptions)
        request.insert("options", QJsonArray{QJsonObject{{"id", "o1"}, {"label", "First"}},
                                             QJsonObject{{"id", "o2"}, {"label", "Second"}}});
    return json::compact(QJsonObject{{"type", "input"}, {"input", QJsonObject{{"turnId", "t"}, {"request", request}}}});
}

// A model with no client: applying lines needs none.
struct Fixture {
    // The order of the members matters. The testers are built from the model and the mirror
    // declared above them, and since members are destroyed in reverse, the follower and the
    // testers go before what they watch.
    ChatModel model{nullptr};
    QAbstractItemModelTester tester{model.transcript(), QAbstractItemModelTester::FailureReportingMode::QtTest};
    // What the view reads: the same rows, newest first, changed row by row.
    NewestFirstRows newestFirst;
    // Attached while the mirror still has no source, so the change that setSource() makes in the
    // constructor is checked too.
    QAbstractItemModelTester mirroredTester{&newestFirst, QAbstractItemModelTester::FailureReportingMode::QtTest};

    // A pointer, because it has to be made after the mirror has its source; a plain member would
    // be built before the constructor's body runs. Its `values` are the keys as a view would hold
    // them after following the mirror's signals.
    std::unique_ptr<talvo::test::RoleFollower> follower;

    Fixture()
    {
        newestFirst.setSource(model.transcript());
        follower = std::make_unique<talvo::test::RoleFollower>(&newestFirst, TranscriptModel::KeyRole);
    }

    void apply(const QByteArray &json) { model.apply(line(json)); }
    void apply(const QList<QByteArray> &lines)
    {
        for (const auto &l : lines)
            apply(l);
    }
    QStringList rowIds() const
    {
        QStringList ids;
        for (const auto &r : model.rows())
            ids.append(r.id);
        return ids;
    }
    // The list model shows exactly the rows.
    bool transcriptMatches() const
    {
        // Compares three readings of the conversation: the rows ChatModel gives, the rows its list
        // model holds, and the mirror with its follower. A wrong or missing signal can leave the
        // first two equal, and shows only in the follower's copy.
        if (model.transcript()->rows() != model.rows())
            return false;
        const int n = newestFirst.rowCount();
        // The counts come first because the loop below uses `n` to index all three.
        if (n != model.transcript()->rowCount() || follower->values.size() != n)
            return false;
        // The mirror runs the other way, so its row i is the transcript's row n - 1 - i: with
        // three rows, mirror row 0 is transcript row 2. Ids and keys are compared separately
        // because rows that share an id still have different keys.
        for (int i = 0; i < n; ++i) {
            if (newestFirst.index(i).data(TranscriptModel::RowIdRole) !=
                model.transcript()->index(n - 1 - i).data(TranscriptModel::RowIdRole))
                return false;
            if (follower->values.at(i) !=
                model.transcript()->index(n - 1 - i).data(TranscriptModel::KeyRole).toString())
                return false;
        }
        return true;
    }
    // Appends an entry as if the user had just sent `text`, and returns a copy so that the caller
    // can look for its id later. With no `deliveryId` the entry can be matched to a message only
    // by its text.
    ChatPending addPending(const QString &text, std::optional<QString> deliveryId = std::nullopt, bool failed = false)
    {
        ChatPending p{QUuid::createUuid(), text, std::move(deliveryId), failed};
        auto all = model.pending();
        all.append(p);
        model.setPending(all);
        return p;
    }
};

} // namespace

// Qt Test runs the private slots as tests, and a slot ending in `_data` fills the table for the
// slot of the same name, which then runs once for each row. The tests share no state: each makes
// its own Fixture, except transcriptDiff(), which sets up a bare TranscriptModel.
class TestChatApply : public QObject {
    Q_OBJECT
private slots:
    void freshModel();
    void turns_data();
    void turns();
    void deltas_data();
    void deltas();
    void deltaGraphemesAcrossLines_data();
    void deltaGraphemesAcrossLines();
    void draftBecomesMessageInPlace();
    void messageReplacedInPlace();
    void attachments();
    void inputs();
    void activityLine();
    void reconcileByDeliveryId();
    void reconcileByText();
    void rowOrder();
    void rowsFollowTheConversation_data();
    void rowsFollowTheConversation();
    void activityLabel_data();
    void activityLabel();
    void openChoice();
    void notificationRules();
    void duplicateRowIdsGetUniqueKeys();
    void pendingRowId();
    void transcriptDiff();
    void randomLinesKeepTheTranscript();
    void viewBindingsFollowTheModel();
};

void TestChatApply::freshModel()
{
    Fixture f;
    QVERIFY(f.model.rows().isEmpty());
    QVERIFY(!f.model.isWorking());
    QVERIFY(!f.model.activityLabel());
    QVERIFY(!f.model.hasOpenChoice());
    QVERIFY(!f.model.isWaitingForUser());
    QVERIFY(!f.model.hasLoaded());
    QCOMPARE(f.model.transcript()->rowCount(), 0);
}

// Covers which turn is running, whether the activity survives, and when a notice is left. The last
// column counts notices, and turns() also checks their contents.
void TestChatApply::turns_data()
{
    QTest::addColumn<QList<QByteArray>>("lines");
    QTest::addColumn<QString>("running"); // null: absent
    QTest::addColumn<bool>("activity");
    QTest::addColumn<int>("notices");

    const QByteArray act = R"({"type":"activity","activity":{"kind":"writing"}})";
    QTest::newRow("started") << QList<QByteArray>{turn("A", "started")} << "A" << false << 0;
    QTest::newRow("started then ended") << QList<QByteArray>{turn("A", "started"), act, turn("A", "completed")}
                                        << QString() << false << 0;
    // The end of B leaves A running but still clears the activity: an activity names no turn, so
    // the end of one turn removes it whichever turn it was about.
    QTest::newRow("other turn ends") << QList<QByteArray>{turn("A", "started"), act, turn("B", "completed")} << "A"
                                     << false << 0;
    // The start of a turn, unlike its end, leaves an activity that came earlier alone.
    QTest::newRow("started keeps activity") << QList<QByteArray>{act, turn("A", "started")} << "A" << true << 0;
    // Only a failure that says outright that nothing was replied leaves a notice. The rows below
    // give the near misses: replied true, the field missing, and a stopped turn.
    QTest::newRow("failed not replied") << QList<QByteArray>{turn("A", "started"), turn("A", "failed", "false")}
                                        << QString() << false << 1;
    QTest::newRow("failed replied") << QList<QByteArray>{turn("A", "failed", "true")} << QString() << false << 0;
    QTest::newRow("failed replied missing") << QList<QByteArray>{turn("A", "failed")} << QString() << false << 0;
    // Notices are not merged by turn, so two failures of A give two notices with the same id.
    // duplicateRowIdsGetUniqueKeys() covers what the transcript does with them.
    QTest::newRow("failed twice") << QList<QByteArray>{turn("A", "failed", "false"), turn("A", "failed", "false")}
                                  << QString() << false << 2;
    QTest::newRow("stopped not replied") << QList<QByteArray>{turn("A", "stopped", "false")} << QString() << false << 0;
}

void TestChatApply::turns()
{
    QFETCH(QList<QByteArray>, lines);
    QFETCH(QString, running);
    QFETCH(bool, activity);
    QFETCH(int, notices);
    Fixture f;
    f.apply(lines);
    // `running` is a null QString when no turn should be running, which is why the checks ask
    // isNull() and not isEmpty().
    QCOMPARE(f.model.runningTurn().has_value(), !running.isNull());
    if (!running.isNull())
        QCOMPARE(*f.model.runningTurn(), running);
    QCOMPARE(f.model.activity().has_value(), activity);
    QCOMPARE(f.model.notices().size(), notices);
    for (const auto &n : f.model.notices())
        QCOMPARE(n, (ChatNotice{"A", "Something went wrong on my side. Try again."}));
    QVERIFY(f.transcriptMatches());
}

// The rule behind these rows: with n characters held, an offset from 0 to n keeps that many
// characters and puts the new text after them, while an offset below 0 or above n is ignored.
void TestChatApply::deltas_data()
{
    QTest::addColumn<QList<QByteArray>>("lines");
    QTest::addColumn<QString>("text"); // null: no draft

    // One character to the reader but 8 UTF-16 units: three emoji of 2 units each and two joiners.
    // A model that counted units would take the offsets 1 and 2 below as cuts inside the emoji.
    const QString family = QStringLiteral("👨‍👩‍👧");
    QTest::newRow("new draft") << QList<QByteArray>{delta("m", 0, "abc")} << "abc";
    QTest::newRow("append") << QList<QByteArray>{delta("m", 0, "abc"), delta("m", 3, "de")} << "abcde";
    // Before the last delta the draft is "abcde". Offset 2 keeps "ab" and drops "cde", so "X"
    // gives "abX".
    QTest::newRow("overlap cuts back") << QList<QByteArray>{delta("m", 0, "abc"), delta("m", 3, "de"),
                                                            delta("m", 2, "X")}
                                       << "abX";
    QTest::newRow("gap ignored") << QList<QByteArray>{delta("m", 0, "abc"), delta("m", 9, "zz")} << "abc";
    QTest::newRow("negative ignored") << QList<QByteArray>{delta("m", 0, "abc"), delta("m", -1, "zz")} << "abc";
    // With no draft the length held is 0, so offset 5 is a gap, and no draft is started from the
    // middle of a text.
    QTest::newRow("late start ignored") << QList<QByteArray>{delta("m", 5, "abc")} << QString();
    QTest::newRow("emoji is one character")
        << QList<QByteArray>{delta("m", 0, family), delta("m", 1, "!")} << family + "!";
    QTest::newRow("emoji offset 2 ignored") << QList<QByteArray>{delta("m", 0, family), delta("m", 2, "!")} << family;
    // The draft has four characters: family, a, b, family. Offset 2 keeps the family and "a", and
    // "Z" replaces the rest.
    QTest::newRow("overlap inside emoji text")
        << QList<QByteArray>{delta("m", 0, family + "ab" + family), delta("m", 2, "Z")} << family + "aZ";
    QTest::newRow("offset 0 replaces") << QList<QByteArray>{delta("m", 0, "abc"), delta("m", 0, "x")} << "x";
    // The ids are the same word spelt with one code point and with two. They must lead to the same
    // draft, or the second delta would start a new one at offset 2 and be ignored.
    QTest::newRow("composed id matches decomposed")
        << QList<QByteArray>{delta(QStringLiteral("caf\u00e9"), 0, "ab"), delta(QStringLiteral("cafe\u0301"), 2, "c")}
        << "abc";
}

void TestChatApply::deltas()
{
    QFETCH(QList<QByteArray>, lines);
    QFETCH(QString, text);
    Fixture f;
    f.apply(lines);
    if (text.isNull()) {
        QVERIFY(f.model.drafts().isEmpty());
    } else {
        QCOMPARE(f.model.drafts().size(), 1);
        QCOMPARE(f.model.drafts().first().text, text);
    }
    QVERIFY(f.transcriptMatches());
}

// Pieces that join the cluster before them: each delta's offset is the true
// number of characters so far, so every one must be taken as an append.
void TestChatApply::deltaGraphemesAcrossLines_data()
{
    QTest::addColumn<QStringList>("pieces");
    QTest::newRow("combining mark") << QStringList{"e", QStringLiteral("\u0301"), "x", QStringLiteral("\u0301\u0302")};
    QTest::newRow("zwj family") << QStringList{QStringLiteral("👨"), QStringLiteral("\u200d👩"),
                                               QStringLiteral("\u200d👧"), "!"};
    // Regional indicators pair up from the left, so the character count goes 1, 1, 2, 3. The last
    // piece would be one flag if read alone, but here its first half completes the flag begun
    // before it and its second half starts another.
    QTest::newRow("flags in halves") << QStringList{QStringLiteral("🇫"), QStringLiteral("🇮"), QStringLiteral("🇸"),
                                                    QStringLiteral("🇪🇫")};
    // A carriage return followed by a line feed is one character. The count goes 2, 3, 4, 4, and
    // the last piece adds text without adding to the length.
    QTest::newRow("crlf") << QStringList{"a\r", "\nb", "\r", "\n"};
    QTest::newRow("skin tone") << QStringList{QStringLiteral("👍"), QStringLiteral("🏽"), "ok"};
}

void TestChatApply::deltaGraphemesAcrossLines()
{
    QFETCH(QStringList, pieces);
    Fixture f;
    QString text;
    // `text` is the test's own copy, counted afresh as a whole each time. A model that added up
    // the pieces' separate counts would hold 2 after "e" and its combining mark, where the true
    // length is 1. The probe one past the end finds that, since such a model would take it as an
    // append and show the "Z".
    for (const auto &piece : pieces) {
        f.apply(delta("m", text::graphemeCount(text), piece));
        text += piece;
        QCOMPARE(f.model.drafts().first().text, text);
        // One past the end is a gap, whatever the pieces were.
        f.apply(delta("m", text::graphemeCount(text) + 1, "Z"));
        QCOMPARE(f.model.drafts().first().text, text);
    }
    // And a cut back to the true length keeps everything.
    f.apply(delta("m", text::graphemeCount(text), ""));
    QCOMPARE(f.model.drafts().first().text, text);
}

void TestChatApply::draftBecomesMessageInPlace()
{
    Fixture f;
    f.apply(messageLine("m0", "user", "hello"));
    f.apply(delta("m1", 0, "Hi"));
    auto *transcript = f.model.transcript();
    {
        // A streaming delta changes the draft's text and nothing else, in
        // the transcript and in the view's newest-first reading of it.
        QSignalSpy changed(transcript, &QAbstractItemModel::dataChanged);
        QSignalSpy mirrored(&f.newestFirst, &QAbstractItemModel::dataChanged);
        f.apply(delta("m1", 2, " there"));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.first().at(0).toModelIndex().row(), 1);
        QCOMPARE(changed.first().at(2).value<QList<int>>(), QList<int>{TranscriptModel::TextRole});
        QCOMPARE(mirrored.count(), 1);
        // The draft is the newest row, so it is row 1 of two in the transcript and row 0 in the
        // mirror.
        QCOMPARE(mirrored.first().at(0).toModelIndex().row(), 0);
        QCOMPARE(mirrored.first().at(2).value<QList<int>>(), QList<int>{TranscriptModel::TextRole});
    }
    // Drafts and messages share the "m:" prefix, so the row of m1 has the same id before and after
    // the message arrives. That is what allows the change in place checked below.
    QCOMPARE(f.rowIds(), (QStringList{"m:m0", "m:m1"}));
    QCOMPARE(f.model.rows().at(1).kind(), ChatRow::Kind::Draft);

    // These spies start after the deltas, so they count only what the finished message causes. A
    // removal and an insertion would show the same text in the end, but would make a view throw
    // away the row's delegate and build a new one.
    QSignalSpy inserted(transcript, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(transcript, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(transcript, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(transcript, &QAbstractItemModel::modelReset);
    f.apply(messageLine("m1", "assistant", "Hi there!"));
    QCOMPARE(f.rowIds(), (QStringList{"m:m0", "m:m1"}));
    QCOMPARE(f.model.rows().at(1).kind(), ChatRow::Kind::Message);
    QVERIFY(f.model.drafts().isEmpty());
    QCOMPARE(inserted.count(), 0);
    QCOMPARE(removed.count(), 0);
    QCOMPARE(reset.count(), 0);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.first().at(0).toModelIndex().row(), 1);
    // The draft became a message: its kind, text and the message's own
    // values changed; the row's id and user side did not.
    auto roles = changed.first().at(2).value<QList<int>>();
    // The roles may be reported in any order, so they are sorted by number before comparing. The
    // expected list must therefore stand in the order of the role values.
    std::sort(roles.begin(), roles.end());
    QCOMPARE(roles, (QList<int>{TranscriptModel::KindRole, TranscriptModel::TextRole, TranscriptModel::RoleRole}));
    QCOMPARE(transcript->data(transcript->index(1), TranscriptModel::TextRole).toString(), "Hi there!");
    QVERIFY(f.transcriptMatches());
}

void TestChatApply::messageReplacedInPlace()
{
    Fixture f;
    f.apply({messageLine("a", "user", "1"), messageLine("b", "assistant", "2"), messageLine("c", "user", "3")});
    QSignalSpy changed(f.model.transcript(), &QAbstractItemModel::dataChanged);
    f.apply(messageLine("b", "assistant", "two"));
    QCOMPARE(changed.count(), 1);
    // The id and the role of "b" stay the same, so the text is the only role that may be reported.
    QCOMPARE(changed.first().at(2).value<QList<int>>(), QList<int>{TranscriptModel::TextRole});
    QCOMPARE(f.model.messages().size(), 3);
    QCOMPARE(f.model.messages().at(1).content, "two");
    QCOMPARE(f.rowIds(), (QStringList{"m:a", "m:b", "m:c"}));
    QVERIFY(f.transcriptMatches());
}

void TestChatApply::attachments()
{
    Fixture f;
    // A is sent twice for t1. The second sending replaces the first and goes to the end, so the
    // items read B, A and the name is "again".
    f.apply({attachmentLine("t1", "A"), attachmentLine("t1", "B"), attachmentLine("t2", "C"),
             attachmentLine("t1", "A", "again")});
    QCOMPARE(f.model.liveAttachments().size(), 2);
    const auto &items = f.model.liveAttachments().first().items;
    QCOMPARE(items.size(), 2);
    QCOMPARE(items.at(0).id, "B");
    QCOMPARE(items.at(1).id, "A");
    QCOMPARE(items.at(1).data.value("name").toString(), "again");
    QCOMPARE(f.rowIds(), (QStringList{"a:t1", "a:t2"}));

    // A message carrying A hides it from the turn's row; carrying B too, the
    // turn has no row.
    f.apply(messageLine("m1", "assistant", "", R"("attachments":[{"type":"file","id":"A","data":{}}])"));
    // Row 0 is m1 and row 1 is the entry of t1. Only the row leaves A out; the entry itself keeps
    // it, which is why A can come back further down without being sent again.
    QCOMPARE(f.model.rows().at(1).as<ChatLiveAttachments>()->items.size(), 1);
    QCOMPARE(f.model.rows().at(1).as<ChatLiveAttachments>()->items.first().id, "B");
    f.apply(messageLine("m2", "assistant", "", R"("attachments":[{"type":"file","id":"B","data":{}}])"));
    QCOMPARE(f.rowIds(), (QStringList{"m:m1", "m:m2", "a:t2"}));
    QVERIFY(f.transcriptMatches());
    // m1 comes again without A: the turn shows A again.
    f.apply(messageLine("m1", "assistant", "edited"));
    QCOMPARE(f.rowIds(), (QStringList{"m:m1", "m:m2", "a:t1", "a:t2"}));
    QCOMPARE(f.model.rows().at(2).as<ChatLiveAttachments>()->items.first().id, "A");
    QVERIFY(f.transcriptMatches());

    // One item in three turns' entries (one of them twice): a message
    // carrying it hides it from each, and it shows in each again when no
    // message carries it.
    f.apply({attachmentLine("t2", "D"), attachmentLine("t3", "D"), attachmentLine("t3", "E"),
             attachmentLine("t4", "D"), attachmentLine("t3", "D")});
    // Entries now: t1 holds B and A, t2 holds C and D, t3 holds E and D (its D was sent again, so
    // it moved behind E), and t4 holds D alone.
    QCOMPARE(f.rowIds(), (QStringList{"m:m1", "m:m2", "a:t1", "a:t2", "a:t3", "a:t4"}));
    f.apply(messageLine("m3", "assistant", "", R"("attachments":[{"type":"file","id":"D","data":{}}])"));
    QCOMPARE(f.rowIds(), (QStringList{"m:m1", "m:m2", "m:m3", "a:t1", "a:t2", "a:t3"}));
    // With D carried by m3, row 4 is t2 with C left, row 5 is t3 with E left, and t4 has no row
    // because D was all it had.
    QCOMPARE(f.model.rows().at(4).as<ChatLiveAttachments>()->items.size(), 1);
    QCOMPARE(f.model.rows().at(5).as<ChatLiveAttachments>()->items.first().id, "E");
    QVERIFY(f.transcriptMatches());
    f.apply(messageLine("m3", "assistant", "edited"));
    QCOMPARE(f.rowIds(), (QStringList{"m:m1", "m:m2", "m:m3", "a:t1", "a:t2", "a:t3", "a:t4"}));
    QCOMPARE(f.model.rows().at(4).as<ChatLiveAttachments>()->items.size(), 2);
    QCOMPARE(f.model.rows().at(5).as<ChatLiveAttachments>()->items.size(), 2);
    QVERIFY(f.transcriptMatches());
}

void TestChatApply::inputs()
{
    Fixture f;
    f.apply({inputLine("r1"), inputLine("r2", false)});
    QCOMPARE(f.model.inputRequestIds(), (QStringList{"r1", "r2"}));
    QVERIFY(f.model.hasOpenChoice());
    // An answer keeps the question in the list with the answer filled in. r2 is still unanswered
    // but has no options, so no open choice remains.
    f.apply(R"({"type":"input.resolved","requestId":"r1","answer":"First"})");
    QCOMPARE(f.model.inputs().first().answer, std::optional<QString>("First"));
    QVERIFY(!f.model.hasOpenChoice());
    // Sent again: open again, in its place.
    f.apply(inputLine("r1"));
    QVERIFY(!f.model.inputs().first().answer);
    QVERIFY(f.model.hasOpenChoice());
    QCOMPARE(f.model.inputRequestIds(), (QStringList{"r1", "r2"}));
    // An id that no question has changes nothing, and adds no entry either.
    f.apply(R"({"type":"input.resolved","requestId":"zz","answer":"x"})");
    QCOMPARE(f.model.inputs().size(), 2);
    // Resolved without an answer, the question is taken out of the list instead of being kept as
    // answered.
    f.apply(R"({"type":"input.resolved","requestId":"r1"})");
    QCOMPARE(f.model.inputRequestIds(), (QStringList{"r2"}));
    QVERIFY(!f.model.hasOpenChoice());
    QVERIFY(f.transcriptMatches());
}

void TestChatApply::activityLine()
{
    Fixture f;
    QSignalSpy working(&f.model, &ChatModel::isWorkingChanged);
    // Waiting for the user counts as working too, so both properties are true at once.
    f.apply(R"({"type":"activity","activity":{"kind":"waiting"}})");
    QVERIFY(f.model.isWorking());
    QVERIFY(f.model.isWaitingForUser());
    QCOMPARE(working.count(), 1);
    QSignalSpy activity(&f.model, &ChatModel::activityChanged);
    f.apply(R"({"type":"activity","activity":{"kind":"waiting"}})");
    QCOMPARE(activity.count(), 0); // the same value does not notify
    // An activity line with no activity in it clears the one there was.
    f.apply(R"({"type":"activity"})");
    QVERIFY(!f.model.activity());
    QVERIFY(!f.model.isWorking());
    QCOMPARE(working.count(), 2);
    // Neither a "ready" line nor a type the model does not know may add a row.
    f.apply({R"({"type":"ready"})", R"({"type":"something.new","x":1})"});
    QVERIFY(f.model.rows().isEmpty());
}

void TestChatApply::reconcileByDeliveryId()
{
    Fixture f;
    const auto a = f.addPending("one", "d1");
    const auto b = f.addPending("two", "d2");
    const auto c = f.addPending("three", "d3");
    // The text matches no entry, so only the ids can. The message names both d2 and d1, yet it
    // takes away one entry: the first in the pending list's order (d1), not the first in the
    // message's order.
    f.apply(messageLine("m1", "user", "something else", R"("deliveryIds":["d2","d1"])"));
    QCOMPARE(f.model.pending().size(), 2);
    QCOMPARE(f.model.pending().at(0).id, b.id); // the first entry in order that matches
    QCOMPARE(f.model.pending().at(1).id, c.id);
    // A single `deliveryId` works like the list form, and takes away the third entry.
    f.apply(messageLine("m2", "user", "x", R"("deliveryId":"d3")"));
    QCOMPARE(f.model.pending().size(), 1);
    // An assistant message never reconciles.
    f.apply(messageLine("m3", "assistant", "two", R"("deliveryId":"d2")"));
    QCOMPARE(f.model.pending().size(), 1);
    Q_UNUSED(a);
    QVERIFY(f.transcriptMatches());
}

void TestChatApply::reconcileByText()
{
    Fixture f;
    const auto a = f.addPending(" same\n", std::nullopt, true);
    const auto b = f.addPending("same");
    const auto c = f.addPending(QStringLiteral("caf\u00e9"));
    // Both entries match once the white space around the texts is trimmed. Only the first goes,
    // although it is marked as failed; the second waits for a message of its own.
    f.apply(messageLine("m1", "user", "\n same \t"));
    QCOMPARE(f.model.pending().size(), 2);
    QCOMPARE(f.model.pending().at(0).id, b.id);
    // Delivery ids that match nothing fall back to the text.
    f.apply(messageLine("m2", "user", QStringLiteral("cafe\u0301"), R"("deliveryId":"unknown")"));
    QCOMPARE(f.model.pending().size(), 1);
    QCOMPARE(f.model.pending().at(0).id, b.id);
    Q_UNUSED(a);
    Q_UNUSED(c);
}

void TestChatApply::rowOrder()
{
    Fixture f;
    f.addPending("sending");
    // The lines come nearly in the reverse of the order expected. The question and the notice
    // arrive before there is any message to stand after, and they end up behind the later messages
    // and the draft, in the order of their kinds.
    f.apply({inputLine("r1"), turn("T", "failed", "false"), attachmentLine("T", "A"), delta("d1", 0, "typing"),
             messageLine("m1", "user", "hi"), messageLine("m2", "assistant", "yo")});
    // Only the first six ids can be written out, as the pending row's id holds a random UUID.
    QCOMPARE(f.rowIds().mid(0, 6), (QStringList{"m:m1", "m:m2", "m:d1", "a:T", "n:T", "i:r1"}));
    QVERIFY(f.rowIds().at(6).startsWith("p:"));
    QVERIFY(f.transcriptMatches());
    const auto *t = f.model.transcript();
    QCOMPARE(t->data(t->index(2), TranscriptModel::KindRole).toString(), "draft");
    QCOMPARE(t->data(t->index(5), TranscriptModel::OptionsRole).toList().size(), 2);
    QCOMPARE(t->data(t->index(6), TranscriptModel::IsUserRole).toBool(), true);
}

// Questions and notices stay after the messages there were when they came
// (a message still streaming counts); what comes later goes after them.
// Rows that come together keep the order of their kinds.
void TestChatApply::rowsFollowTheConversation_data()
{
    QTest::addColumn<QList<QByteArray>>("lines");
    QTest::addColumn<QStringList>("pendingTexts"); // sent before the lines
    QTest::addColumn<QStringList>("rows"); // "p" for a pending row

    const QByteArray answered = R"({"type":"input.resolved","requestId":"r1","answer":"Coffee ☕"})";
    // u2 has the text of the pending entry and takes its place, so no "p" row is expected. The
    // activity line adds no row either.
    QTest::newRow("answered, then a new message and its reply")
        << QList<QByteArray>{messageLine("u1", "user", "Plan my morning"),
                             messageLine("a1", "assistant", "One question first"),
                             inputLine("r1"),
                             answered,
                             messageLine("u2", "user", "And book a table"),
                             delta("a2", 0, "On it"),
                             R"({"type":"activity","activity":{"kind":"writing"}})"}
        << QStringList{"And book a table"} << QStringList{"m:u1", "m:a1", "i:r1", "m:u2", "m:a2"};
    QTest::newRow("the reply to an answer streams under it")
        << QList<QByteArray>{messageLine("u1", "user", "Plan my morning"),
                             messageLine("a1", "assistant", "One question first"), inputLine("r1"), answered,
                             delta("a2", 0, "You picked Coffee")}
        << QStringList{} << QStringList{"m:u1", "m:a1", "i:r1", "m:a2"};
    QTest::newRow("the reply to an answer, finished")
        << QList<QByteArray>{messageLine("u1", "user", "Plan my morning"),
                             messageLine("a1", "assistant", "One question first"),
                             inputLine("r1"),
                             answered,
                             delta("a2", 0, "You picked Coffee"),
                             messageLine("a2", "assistant", "You picked Coffee ☕")}
        << QStringList{} << QStringList{"m:u1", "m:a1", "i:r1", "m:a2"};
    // No user message with this text arrives, so the entry stays pending, and its row comes after
    // the answered question.
    QTest::newRow("a message sent after an answer waits under it")
        << QList<QByteArray>{messageLine("a1", "assistant", "One question first"), inputLine("r1"), answered}
        << QStringList{"Thanks"} << QStringList{"m:a1", "i:r1", "p"};
    QTest::newRow("failed turn, then a new message")
        << QList<QByteArray>{messageLine("u1", "user", "Hello"), turn("T", "started"), turn("T", "failed", "false"),
                             messageLine("u2", "user", "Hello again"), delta("a2", 0, "Hi")}
        << QStringList{"Hello again"} << QStringList{"m:u1", "n:T", "m:u2", "m:a2"};
    // The question is tied to a1 while a1 is still a draft. The place must hold when a1 turns into
    // a message, so that u2 comes after the question.
    QTest::newRow("a question while the reply streams stays under it")
        << QList<QByteArray>{messageLine("u1", "user", "Hi"), delta("a1", 0, "Let me ask"), inputLine("r1"),
                             messageLine("a1", "assistant", "Let me ask you this"), messageLine("u2", "user", "Later")}
        << QStringList{} << QStringList{"m:u1", "m:a1", "i:r1", "m:u2"};
    // Only the row moves: in inputs() the list of request ids keeps r1 in its first place when it
    // is put again.
    QTest::newRow("a question put again moves to where it is put again")
        << QList<QByteArray>{messageLine("u1", "user", "Hi"),   inputLine("r1"),
                             messageLine("u2", "user", "Well"), inputLine("r2"),
                             messageLine("u3", "user", "So"),   inputLine("r1")}
        << QStringList{} << QStringList{"m:u1", "m:u2", "i:r2", "m:u3", "i:r1"};
    QTest::newRow("rows that come together keep their kinds' order")
        << QList<QByteArray>{messageLine("u1", "user", "Hi"), delta("a1", 0, "typing"), attachmentLine("T", "A"),
                             turn("T", "failed", "false"), inputLine("r1")}
        << QStringList{"sending"} << QStringList{"m:u1", "m:a1", "a:T", "n:T", "i:r1", "p"};
    // The question came first, but both stand after u1, and among rows with the same place the
    // notice's kind goes before the question's.
    QTest::newRow("a notice and a question after one message")
        << QList<QByteArray>{messageLine("u1", "user", "Hi"), inputLine("r1"), turn("T", "failed", "false"),
                             messageLine("u2", "user", "Next")}
        << QStringList{} << QStringList{"m:u1", "n:T", "i:r1", "m:u2"};
}

void TestChatApply::rowsFollowTheConversation()
{
    QFETCH(QList<QByteArray>, lines);
    QFETCH(QStringList, pendingTexts);
    QFETCH(QStringList, rows);
    Fixture f;
    for (const QString &text : pendingTexts)
        f.addPending(text);
    // Checked after each line and not just at the end, because a later line could hide a wrong
    // step. The failure message is the line that caused it.
    for (const QByteArray &l : lines) {
        f.apply(l);
        QVERIFY2(f.transcriptMatches(), l.constData());
    }
    // Pending ids are random, so they are cut to "p" to compare with the table.
    QStringList ids = f.rowIds();
    for (QString &id : ids)
        if (id.startsWith("p:"))
            id = "p";
    QCOMPARE(ids, rows);

    // Made afresh from the same lists, the transcript is the same.
    f.model.setMessages(f.model.messages());
    f.model.setNotices(f.model.notices());
    QVERIFY(f.transcriptMatches());
    QCOMPARE(f.model.transcript()->rows(), f.model.rows());
}

void TestChatApply::activityLabel_data()
{
    QTest::addColumn<QByteArray>("activity"); // empty: none
    QTest::addColumn<bool>("running");
    QTest::addColumn<QString>("label"); // null: absent
    QTest::newRow("none") << QByteArray() << false << QString();
    // "Thinking" stands in when a turn runs and no activity has come; with neither, there is no
    // label at all.
    QTest::newRow("none running") << QByteArray() << true << "Thinking";
    QTest::newRow("thinking") << QByteArray(R"({"kind":"thinking","label":"x"})") << false << "Thinking";
    QTest::newRow("writing") << QByteArray(R"({"kind":"writing"})") << false << "Writing";
    QTest::newRow("working label") << QByteArray(R"({"kind":"working","label":"Booking"})") << false << "Booking";
    QTest::newRow("working") << QByteArray(R"({"kind":"working"})") << false << "Working";
    QTest::newRow("browsing") << QByteArray(R"({"kind":"browsing"})") << false << "Browsing";
    // Waiting shows its reason. The next row shows that a label does not replace a missing reason;
    // a fixed text does.
    QTest::newRow("waiting reason") << QByteArray(R"({"kind":"waiting","reason":"Sign in"})") << false << "Sign in";
    QTest::newRow("waiting label only") << QByteArray(R"({"kind":"waiting","label":"L"})") << false
                                        << "Waiting for you";
    QTest::newRow("other with label") << QByteArray(R"({"kind":"dreaming","label":"Zzz"})") << false << "Zzz";
    // An unknown kind with no label gives no label even while a turn runs: the "Thinking" above is
    // only for having no activity.
    QTest::newRow("other while running") << QByteArray(R"({"kind":"dreaming"})") << true << QString();
    // Kinds are compared with their case, so "Writing" is an unknown kind here.
    QTest::newRow("kind case") << QByteArray(R"({"kind":"Writing"})") << false << QString();
}

void TestChatApply::activityLabel()
{
    QFETCH(QByteArray, activity);
    QFETCH(bool, running);
    QFETCH(QString, label);
    Fixture f;
    QSignalSpy spy(&f.model, &ChatModel::activityLabelChanged);
    if (running)
        f.apply(turn("T", "started"));
    if (!activity.isEmpty())
        f.apply(R"({"type":"activity","activity":)" + activity + "}");
    QCOMPARE(f.model.activityLabel().has_value(), !label.isNull());
    if (!label.isNull()) {
        QCOMPARE(*f.model.activityLabel(), label);
        QCOMPARE(f.model.activityLabelText(), label);
        // At least one, not exactly one: in some rows both a turn and an activity are applied, and
        // each may change the label.
        QVERIFY(spy.count() >= 1);
    }
}

// An empty list of options and a missing one both leave the question without a choice to make.
// Only r3, with two options, opens one, and the property notifies once.
void TestChatApply::openChoice()
{
    Fixture f;
    f.apply(
        R"({"type":"input","input":{"turnId":"t","request":{"requestId":"r","kind":"c","prompt":"?","options":[]}}})");
    QVERIFY(!f.model.hasOpenChoice());
    f.apply(inputLine("r2", false));
    QVERIFY(!f.model.hasOpenChoice());
    QSignalSpy spy(&f.model, &ChatModel::hasOpenChoiceChanged);
    f.apply(inputLine("r3"));
    QVERIFY(f.model.hasOpenChoice());
    QCOMPARE(spy.count(), 1);
}

// Pins down which setters stay quiet when given the value they already hold: messages, pending
// entries and the session id do. Drafts and notices notify each time they are set, even from empty
// to empty. The spies are made after the first lines, so those do not count.
void TestChatApply::notificationRules()
{
    Fixture f;
    f.apply({messageLine("a", "user", "1"), messageLine("b", "assistant", "2")});
    QSignalSpy messages(&f.model, &ChatModel::messagesChanged);
    QSignalSpy drafts(&f.model, &ChatModel::draftsChanged);
    QSignalSpy notices(&f.model, &ChatModel::noticesChanged);
    QSignalSpy pending(&f.model, &ChatModel::pendingChanged);
    QSignalSpy session(&f.model, &ChatModel::sessionIdChanged);
    QList<WireMessage> copy = f.model.messages();
    f.model.setMessages(copy);
    QCOMPARE(messages.count(), 0);
    // Writing to `copy` detaches it from the model's list, so the model still holds the old text
    // and setMessages() has a difference to find.
    copy[1].content = "changed";
    f.model.setMessages(copy);
    QCOMPARE(messages.count(), 1);
    f.model.setDrafts({});
    f.model.setDrafts({});
    QCOMPARE(drafts.count(), 2);
    f.model.setNotices({});
    QCOMPARE(notices.count(), 1);
    f.model.setPending({});
    QCOMPARE(pending.count(), 0);
    f.model.setSessionId("s");
    f.model.setSessionId("s");
    QCOMPARE(session.count(), 1);
    QVERIFY(f.transcriptMatches());
}

void TestChatApply::duplicateRowIdsGetUniqueKeys()
{
    Fixture f;
    f.apply({turn("A", "failed", "false"), turn("A", "failed", "false"), turn("A", "failed", "false")});
    QCOMPARE(f.rowIds(), (QStringList{"n:A", "n:A", "n:A"}));
    // A row's key tells it apart where its id cannot. The first row with an id keeps the id as its
    // key, and the later ones need keys of their own.
    const auto keys = f.model.transcript()->keys();
    QCOMPARE(QSet<QString>(keys.begin(), keys.end()).size(), 3);
    QCOMPARE(keys.first(), "n:A");
    QVERIFY(f.transcriptMatches());
}

void TestChatApply::pendingRowId()
{
    Fixture f;
    const auto p = f.addPending("x");
    const QString id = f.model.rows().first().id;
    QVERIFY(id.startsWith("p:"));
    // "p:" is 2 characters, and a UUID without braces is 36: 32 hex digits and 4 hyphens. The text
    // is in upper case, where QUuid itself writes lower case.
    QCOMPARE(id.size(), 2 + 36);
    QCOMPARE(id.mid(2), id.mid(2).toUpper());
    QCOMPARE(QUuid(id.mid(2)), p.id);
    QCOMPARE(id.count('-'), 4);
    // Views name the entry by that text.
    f.model.discardPendingEntry(p.idText());
    QVERIFY(f.model.pending().isEmpty());
}

// Random edits of a row list: after each one the list model equals the
// target and the model tester is satisfied with every signal.
void TestChatApply::transcriptDiff()
{
    TranscriptModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    // The view's newest-first reading of it, followed change by change.
    NewestFirstRows newestFirst;
    newestFirst.setSource(&model);
    QAbstractItemModelTester mirroredTester(&newestFirst, QAbstractItemModelTester::FailureReportingMode::QtTest);
    talvo::test::RoleFollower follower(&newestFirst, TranscriptModel::KeyRole);
    // Seeded anew for each run, so the edits differ from run to run.
    auto *random = QRandomGenerator::global();
    // A notice serves as a simple row: `id` decides which row it is and `version` is its content.
    // The same id with another version is a changed row, not a new one.
    auto makeRow = [](int id, int version) { return ChatRow::notice({QString::number(id), QString::number(version)}); };
    QList<ChatRow> rows;
    int nextId = 0;
    for (int round = 0; round < 300; ++round) {
        QList<ChatRow> next = rows;
        const int edits = 1 + int(random->bounded(4));
        for (int e = 0; e < edits; ++e) {
            switch (random->bounded(5)) {
            case 0:
                // The bound is one more than the size, so a row can also be inserted at the very
                // end.
                next.insert(random->bounded(next.size() + 1), makeRow(nextId++, 0));
                break;
            case 1:
                if (!next.isEmpty())
                    next.removeAt(random->bounded(next.size()));
                break;
            case 2:
                if (next.size() > 1)
                    next.move(random->bounded(next.size()), random->bounded(next.size()));
                break;
            case 3:
                if (!next.isEmpty()) {
                    const int at = int(random->bounded(next.size()));
                    // New rows have version 0 and earlier rounds gave at most `round`, so `round +
                    // 1` differs from what the row held when this round began.
                    next[at] = makeRow(next[at].as<ChatNotice>()->id.toInt(), round + 1);
                }
                break;
            case 4: // a duplicate id
                if (!next.isEmpty())
                    next.append(next.at(random->bounded(next.size())));
                break;
            default:
                break;
            }
        }
        // Every third round replaces the whole list; the others try to change only the tail, and
        // fall back to setRows() when the edits do not allow it.
        if (round % 3 == 0) {
            model.setRows(next);
        } else {
            // Only the rows after a kept prefix.
            const qsizetype keep = std::min<qsizetype>(rows.size(), random->bounded(3));
            QList<ChatRow> tail = next;
            // The prefix counts as kept when its ids are still in place and none of its old rows
            // turns up again behind it. Despite its name, `tail` still holds the whole new list
            // here.
            bool prefixKept = tail.size() >= keep;
            for (qsizetype i = 0; prefixKept && i < keep; ++i)
                prefixKept = tail.at(i).id == rows.at(i).id && !tail.mid(keep).contains(rows.at(i));
            if (!prefixKept) {
                model.setRows(next);
            } else {
                // Ids are checked as well as whole rows: a row behind the prefix may have a prefix
                // row's id with another version. setTail() is called only when the two parts share
                // no id.
                QSet<QString> prefixIds;
                for (qsizetype i = 0; i < keep; ++i)
                    prefixIds.insert(rows.at(i).id);
                bool clash = false;
                for (qsizetype i = keep; i < tail.size(); ++i)
                    clash = clash || prefixIds.contains(tail.at(i).id);
                if (clash) {
                    model.setRows(next);
                } else {
                    // Only ids were compared, so an edit may have given a prefix row a new
                    // version. setTail() does not carry that change, so the expected list takes
                    // the prefix from the old rows.
                    next = rows.mid(0, keep) + tail.mid(keep);
                    model.setTail(keep, tail.mid(keep));
                }
            }
        }
        rows = next;
        QCOMPARE(model.rows(), rows);
        const auto keys = model.keys();
        QCOMPARE(QSet<QString>(keys.begin(), keys.end()).size(), keys.size());
        // The follower reads the newest-first mirror, so its keys must be the model's in reverse.
        QStringList mirrored = keys;
        std::reverse(mirrored.begin(), mirrored.end());
        QCOMPARE(follower.values, mirrored);
    }
    // All the rounds must be done with insertions, removals, moves and changes. A reset would give
    // the right rows too, but a view would have to build everything again.
    QCOMPARE(reset.count(), 0);

    // A page in front is one insertion at the top.
    QList<ChatRow> page{makeRow(10000, 0), makeRow(10001, 0)};
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    // At most 4 edits in each of 300 rounds can use a new id, so `nextId` stays at or below 1200
    // and the page's ids 10000 and 10001 are new. The signal's arguments are the first and last
    // row inserted, here 0 and 1.
    model.setRows(page + rows);
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(inserted.first().at(1).toInt(), 0);
    QCOMPARE(inserted.first().at(2).toInt(), 1);
}

// Lines of every kind in random order, over a few ids spelt two ways (NFC
// and not): after every line the list model shows exactly the rows, as the
// view follows it signal by signal.
void TestChatApply::randomLinesKeepTheTranscript()
{
    Fixture f;
    auto *random = QRandomGenerator::global();
    // Five spellings but four ids, as the last two are the same letter decomposed and composed. So
    // few ids make lines meet often on the same draft, question or turn.
    const QStringList ids{"a", "b", "c", QString::fromUtf8("e\u0301"), QString::fromUtf8("\u00e9")};
    const auto pick = [&](const QStringList &from) { return from.at(int(random->bounded(from.size()))); };
    QHash<QString, qint64> lengths; // what each draft holds, as far as the test knows
    for (int round = 0; round < 1500; ++round) {
        const QString id = pick(ids);
        switch (random->bounded(11)) {
        case 0:
        case 1: {
            // About one delta in three starts over at 0; the others append at the length noted for
            // the id. The lengths are kept under the NFC form, so both spellings share one. "xy"
            // is two characters, hence the + 2.
            const qint64 offset = random->bounded(3) == 0 ? 0 : lengths.value(text::nfc(id), 0);
            f.apply(delta(id, offset, "xy"));
            lengths[text::nfc(id)] = offset + 2;
            break;
        }
        case 2: {
            // A message, sometimes carrying attachments that turns hold.
            QJsonArray attachments;
            if (random->bounded(2))
                attachments.append(QJsonObject{{"type", "file"}, {"id", "f" + pick(ids)}, {"data", QJsonObject()}});
            QJsonObject m{{"id", id},
                          {"role", random->bounded(2) ? "user" : "assistant"},
                          {"content", "hi " + id},
                          {"attachments", attachments}};
            f.apply(json::compact(QJsonObject{{"type", "message"}, {"message", m}}));
            lengths.remove(text::nfc(id));
            break;
        }
        case 3:
        case 4:
            // The attachment ids have the same "f" prefix as those in messages, so the two can
            // name the same item. The temporaries behind qPrintable() last until the whole
            // statement ends, which covers the call.
            f.apply(attachmentLine(qPrintable("t" + id), qPrintable("f" + pick(ids))));
            break;
        case 5:
            f.apply(inputLine(qPrintable(id), random->bounded(2)));
            break;
        case 6: {
            // Half of these carry an answer and fill it in; the others have none and take the
            // question away, if it is there.
            QJsonObject o{{"type", "input.resolved"}, {"requestId", id}};
            if (random->bounded(2))
                o.insert("answer", "yes");
            f.apply(json::compact(o));
            break;
        }
        case 7:
            f.apply(turn(qPrintable(id), "failed", "false"));
            break;
        case 8:
            // The text equals the content of a message with this id, so a later user message can
            // take the entry away.
            f.addPending("hi " + id);
            break;
        case 9:
            if (!f.model.pending().isEmpty())
                f.model.discardPending(f.model.pending().at(int(random->bounded(f.model.pending().size()))).id);
            break;
        case 10:
            // Reached in about 1 round of 220 (11 cases, then 1 in 20), so some 7 times in 1500
            // rounds.
            if (random->bounded(20) == 0) {
                // Now and then a whole list is replaced.
                auto drafts = f.model.drafts();
                if (!drafts.isEmpty())
                    drafts.removeFirst();
                f.model.setDrafts(drafts);
                // Dropping a draft makes the noted lengths wrong, so they are read back from the
                // drafts that are left.
                lengths.clear();
                for (const auto &d : f.model.drafts())
                    lengths[text::nfc(d.id)] = text::graphemeCount(d.text);
            }
            break;
        default:
            break;
        }
        QVERIFY2(f.transcriptMatches(), qPrintable(QStringLiteral("round %1").arg(round)));
        // Works the answer out again from the list of questions, so a flag that missed a change
        // shows up in the round where it happened.
        QCOMPARE(f.model.hasOpenChoice(),
                 std::any_of(f.model.inputs().begin(), f.model.inputs().end(), [](const auto &e) {
                     return !e.answer && e.input.request.options && !e.input.request.options->isEmpty();
                 }));
    }
}

// What a view binds to: the properties notify, the transcript is reachable.
void TestChatApply::viewBindingsFollowTheModel()
{
    // Declared before the engine so that it is destroyed after it: the bindings read the model for
    // as long as the engine and the view exist.
    Fixture f;
    QQmlEngine engine;
    engine.rootContext()->setContextProperty("chat", &f.model);
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQml
        QtObject {
            property bool working: chat.isWorking
            property string label: chat.activityLabel
            property bool choice: chat.hasOpenChoice
            property int rows: chat.transcript.rowCount()
            property var ids: chat.inputRequestIds
        }
    )",
                      QUrl());
    std::unique_ptr<QObject> view(component.create());
    QVERIFY2(view, qPrintable(component.errorString()));
    QCOMPARE(view->property("working").toBool(), false);
    // Read only before any line is applied. The binding calls rowCount(), and a method call,
    // unlike a property, does not tell the binding when its result changes.
    QCOMPARE(view->property("rows").toInt(), 0);
    f.apply({turn("T", "started"), inputLine("r1")});
    // Nothing here asks the view to refresh: these values are new only if the model's notify
    // signals made the bindings run again.
    QCOMPARE(view->property("working").toBool(), true);
    QCOMPARE(view->property("label").toString(), "Thinking");
    QCOMPARE(view->property("choice").toBool(), true);
    QCOMPARE(view->property("ids").toStringList(), QStringList{"r1"});
    f.apply(R"({"type":"activity","activity":{"kind":"browsing","label":"Reading the news"}})");
    QCOMPARE(view->property("label").toString(), "Reading the news");
}

// Runs with a QCoreApplication, so no display is needed. That is enough because the QML above
// imports only QtQml and makes no window.
QTEST_GUILESS_MAIN(TestChatApply)
#include "tst_chatapply.moc"
