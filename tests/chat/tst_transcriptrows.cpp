// The transcript's rows alone, from the chat's lists given directly: where
// each entry shows, and what one change does to the list views read (one
// edit at its place, never the whole list again).

#include "modelchecks.h"
#include "text.h"
#include "transcriptrows.h"

#include <QTest>

using namespace talvo;

namespace {

// The chat's lists, the transcript and its rows. Entries are written one a
// string: "m u1 A" a message (carrying attachment A), "d a1" a draft,
// "t T A B" a turn's live attachments, "n N u1" a notice after u1 ("n N"
// after none), "i r1 u1" a question after u1, "p text" a pending message.
struct Chat {
    // The rows are given these lists once, at construction, and afterwards hear only that
    // something changed. A test therefore edits the list first and then tells the rows. The lists
    // and the transcript must stay declared above `rows`, as members are initialised in that
    // order.
    QList<WireMessage> messages;
    QList<ChatDraft> drafts;
    QList<ChatLiveAttachments> live;
    QList<ChatNotice> notices;
    QList<ChatInputEntry> inputs;
    QList<ChatPending> pending;
    TranscriptModel transcript;
    TranscriptRows rows{{messages, drafts, live, notices, inputs, pending}, &transcript};
    // What a view following the transcript's changes shows.
    talvo::test::RoleFollower shown{&transcript, TranscriptModel::KeyRole};
    talvo::test::ModelChecks checks{&transcript};

    static QList<WireAttachment> attachments(const QStringList &ids)
    {
        QList<WireAttachment> out;
        for (const QString &id : ids)
            out.append({QStringLiteral("file"), id, {}, std::nullopt});
        return out;
    }
    static std::optional<QString> after(const QStringList &words)
    {
        // The third word is the message the entry follows, brought to NFC because messages are
        // found by that form. Without it the entry follows no message.
        return words.size() > 2 ? std::optional(text::nfc(words.at(2))) : std::nullopt;
    }
    static ChatInput question(const QString &id)
    {
        ChatInput input;
        input.request.requestId = id;
        input.request.kind = QStringLiteral("choice");
        input.request.prompt = QStringLiteral("Pick one");
        return input;
    }

    void add(const QString &entry)
    {
        // Only fills the lists; telling the rows is left to the caller. Ids are stored as written,
        // not in NFC, so that the rows' own comparison is put to the test.
        const QStringList w = entry.split(u' ');
        const QString &kind = w.at(0);
        if (kind == u"m") {
            WireMessage m;
            m.id = w.at(1);
            m.role = QStringLiteral("assistant");
            m.content = w.at(1);
            m.attachments = attachments(w.mid(2));
            messages.append(m);
        } else if (kind == u"d")
            drafts.append({w.at(1), w.at(1)});
        else if (kind == u"t")
            live.append({w.at(1), attachments(w.mid(2))});
        else if (kind == u"n")
            notices.append({w.at(1), w.at(1), after(w)});
        else if (kind == u"i")
            inputs.append({question(w.at(1)), std::nullopt, after(w)});
        else if (kind == u"p")
            pending.append({QUuid::createUuid(), w.at(1), std::nullopt, false});
    }
    // Lists replaced as a whole, the transcript made afresh.
    void fill(const QStringList &entries)
    {
        // Each kind goes to its own list, so the order of the strings matters only among entries
        // of one kind.
        for (const QString &entry : entries)
            add(entry);
        rows.messagesReplaced();
        rows.entriesReplaced();
        rows.sync();
    }

    // One change as the chat model makes it: "+m u2 A", "+d a1", "~d a1"
    // (more text), "+t T A" (an attachment of turn T), "+n N" and "+i r1"
    // (after the newest message), "again r1", "-i r1".
    void change(const QString &change)
    {
        const QStringList w = change.split(u' ');
        const QString &what = w.at(0);
        // The lists keep an id as written, while the rows are asked and told about its NFC form.
        const QString key = text::nfc(w.at(1));
        if (what == u"+m") {
            add(QStringLiteral("m ") + w.mid(1).join(u' '));
            rows.messageAppended(key);
            // The index is looked up afresh after each removal, since removing a draft shifts
            // those behind it. The loop ends when no draft with the message's id is left and the
            // index is negative.
            for (qsizetype i = rows.draftIndex(key); i >= 0; i = rows.draftIndex(key)) {
                drafts.removeAt(i);
                rows.draftRemoved(i, key);
            }
        } else if (what == u"+d") {
            add(QStringLiteral("d ") + w.at(1));
            rows.draftAppended(key);
        } else if (what == u"~d") {
            // The draft must already exist: the index is used without a check.
            drafts[rows.draftIndex(key)].text += QStringLiteral(" more");
            rows.draftChanged(key);
        } else if (what == u"+t") {
            // For a new turn, `i` is the place the turn is about to take at the end of `live`. The
            // empty entry has to be appended before `live[i]` is used below.
            const auto [i, isNew] = rows.placeTurn(key);
            if (isNew) {
                live.append({w.at(1), {}});
                rows.turnAppended();
            }
            live[i].items.append(attachments({w.at(2)}));
            rows.attachmentAdded(i, key, text::nfc(w.at(2)));
        } else if (what == u"+n") {
            notices.append({w.at(1), w.at(1), rows.newestMessageKey()});
            rows.noticeAppended();
        } else if (what == u"+i") {
            inputs.append({question(w.at(1)), std::nullopt, rows.newestMessageKey()});
            rows.inputAppended(key);
        } else if (what == u"again") {
            const qsizetype i = rows.inputIndex(key);
            // The old place is kept because the next line overwrites the entry, and inputPutAgain
            // is told where the question used to be. For "again r1" in the table that is u1, while
            // the new place is u2.
            const std::optional<QString> before = inputs.at(i).after;
            inputs[i] = {question(w.at(1)), std::nullopt, rows.newestMessageKey()};
            rows.inputChanged(i);
            rows.inputPutAgain(i, before);
        } else if (what == u"-i") {
            const qsizetype i = rows.inputIndex(key);
            // The entry is handed over along with its index, because the list no longer holds it
            // by then.
            const ChatInputEntry removed = inputs.takeAt(i);
            rows.inputRemoved(i, removed);
        }
        // The transcript is synced once, after every step of the change. A draft replaced by its
        // message thus shows as one changed row, not as a removal and an insertion.
        rows.sync();
    }

    // The rows' ids, a pending row's as "p".
    static QStringList ids(const QList<ChatRow> &rows)
    {
        QStringList out;
        // A row's id is its kind and the entry's id, such as "m:u1"; messages and drafts share the
        // "m:" prefix.
        for (const ChatRow &row : rows)
            out.append(row.id.startsWith(u"p:") ? QStringLiteral("p") : row.id);
        return out;
    }
};

// The list's changes as they come, one a string: "insert 2", "remove 1",
// "move 2 to 1" (where it ends up), "change 1".
struct Edits : QObject {
    QStringList seen;
    explicit Edits(QAbstractItemModel *model)
    {
        // Only the first row of a span is noted, so several rows inserted together would appear as
        // one entry.
        connect(model, &QAbstractItemModel::rowsInserted, this,
                [this](const QModelIndex &, int first) { seen.append(QStringLiteral("insert %1").arg(first)); });
        connect(model, &QAbstractItemModel::rowsRemoved, this,
                [this](const QModelIndex &, int first) { seen.append(QStringLiteral("remove %1").arg(first)); });
        connect(model, &QAbstractItemModel::rowsMoved, this,
                [this](const QModelIndex &, int from, int, const QModelIndex &, int before) {
                    // Qt gives the target as the row to insert before, counted before the move.
                    // Moving row 1 down before row 3 ends at 2, as its own removal shifts the rest
                    // up; moving row 2 up before row 1 ends at 1.
                    seen.append(QStringLiteral("move %1 to %2").arg(from).arg(before > from ? before - 1 : before));
                });
        connect(model, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex &from, const QModelIndex &to) {
            for (int i = from.row(); i <= to.row(); ++i)
                seen.append(QStringLiteral("change %1").arg(i));
        });
        // No row of the table expects "reset", so a list rebuilt as a whole fails the comparison.
        connect(model, &QAbstractItemModel::modelReset, this, [this] { seen.append(QStringLiteral("reset")); });
    }
};

} // namespace

// `placement` builds a transcript from scratch and checks the order of its rows. `oneChange`
// starts from such a transcript, makes one change and checks both the edits announced and the rows
// left.
class TestTranscriptRows : public QObject {
    Q_OBJECT
private slots:
    void placement_data();
    void placement();
    void oneChange_data();
    void oneChange();
};

void TestTranscriptRows::placement_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QStringList>("rows");

    QTest::newRow("nothing") << QStringList{} << QStringList{};
    // N2 is written after u2 but names u1, so it joins N1 there. r1 is written before both and
    // still comes after them.
    QTest::newRow("each message, then its notices, then its questions")
        << QStringList{"m u1", "i r1 u1", "n N1 u1", "m u2", "n N2 u1"}
        << QStringList{"m:u1", "n:N1", "n:N2", "i:r1", "m:u2"};
    // a1 is only a draft, so entries that name it are placed like N1, which names none; N1 and N2
    // keep their order in the list.
    QTest::newRow("after no message, or one still streaming in: after the body")
        << QStringList{"m u1", "d a1", "n N1", "i r1 a1", "n N2 a1"}
        << QStringList{"m:u1", "m:a1", "n:N1", "n:N2", "i:r1"};
    QTest::newRow("a draft whose message is here shows no row")
        << QStringList{"m u1", "d u1", "d a1"} << QStringList{"m:u1", "m:a1"};
    // u1 already carries A. T still has B to show and keeps its row, while T2 has nothing left and
    // gets none.
    QTest::newRow("live attachments show what no message carries")
        << QStringList{"m u1 A", "t T A B", "t T2 A"} << QStringList{"m:u1", "a:T"};
    QTest::newRow("after the body: drafts, attachments, notices, questions, pending")
        << QStringList{"p sending", "i r1", "n N1", "t T A", "d a1", "m u1"}
        << QStringList{"m:u1", "m:a1", "a:T", "n:N1", "i:r1", "p"};
    QTest::newRow("a repeated message id: what follows it follows the first")
        << QStringList{"m u1", "m u1", "n N1 u1"} << QStringList{"m:u1", "n:N1", "m:u1"};
    // "e" with U+0301 and U+00E9 are the same in NFC, so N1 finds its message and the draft is
    // hidden. The row's id keeps the message's own spelling.
    QTest::newRow("ids compared in their NFC forms")
        << QStringList{QStringLiteral("m cafe\u0301"), QStringLiteral("n N1 caf\u00e9"), QStringLiteral("d caf\u00e9")}
        << QStringList{QStringLiteral("m:cafe\u0301"), "n:N1"};
}

void TestTranscriptRows::placement()
{
    QFETCH(QStringList, entries);
    QFETCH(QStringList, rows);
    Chat chat;
    chat.fill(entries);
    // The first list is worked out from the entries, the second is what the model holds after the
    // sync; both must match.
    QCOMPARE(Chat::ids(chat.rows.rows()), rows);
    QCOMPARE(Chat::ids(chat.transcript.rows()), rows);
}

void TestTranscriptRows::oneChange_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("change");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QStringList>("edits");

    QTest::newRow("a message goes after the last one, before the drafts")
        << QStringList{"m u1", "d a1"} << "+m u2" << QStringList{"m:u1", "m:u2", "m:a1"}
        << QStringList{"insert 1"};
    // The draft and its message have the same row id, m:a1, so the row stays and only its content
    // changes.
    QTest::newRow("a draft turns into its message in place")
        << QStringList{"m u1", "d a1", "n N1"} << "+m a1" << QStringList{"m:u1", "m:a1", "n:N1"}
        << QStringList{"change 1"};
    // a2 starts at row 2, behind a1. As a message it belongs right after u1, so it moves to row 1
    // and then changes there.
    QTest::newRow("a later draft's message goes ahead of the other drafts")
        << QStringList{"m u1", "d a1", "d a2"} << "+m a2" << QStringList{"m:u1", "m:a2", "m:a1"}
        << QStringList{"move 2 to 1", "change 1"};
    // Edits are numbered as they happen: inserting u1 at 0 pushes the turn from row 0 to row 1,
    // and that is where it is removed.
    QTest::newRow("a message carrying a turn's only attachment hides the turn's row")
        << QStringList{"t T A"} << "+m u1 A" << QStringList{"m:u1"} << QStringList{"insert 0", "remove 1"};
    QTest::newRow("more text changes its draft's row alone")
        << QStringList{"m u1", "d a1", "i r1"} << "~d a1" << QStringList{"m:u1", "m:a1", "i:r1"}
        << QStringList{"change 1"};
    QTest::newRow("a new draft goes after the other drafts")
        << QStringList{"m u1", "d a1", "t T A"} << "+d a2" << QStringList{"m:u1", "m:a1", "m:a2", "a:T"}
        << QStringList{"insert 2"};
    QTest::newRow("a new turn's attachment goes after the drafts")
        << QStringList{"m u1", "d a1", "n N1"} << "+t T A" << QStringList{"m:u1", "m:a1", "a:T", "n:N1"}
        << QStringList{"insert 2"};
    // Before the change u2 is row 1, N1 row 2 and r1 row 3. N2 takes row 3 and pushes the question
    // down.
    QTest::newRow("a notice goes after the newest message's notices, before its questions")
        << QStringList{"m u1", "m u2", "n N1 u2", "i r1 u2"} << "+n N2"
        << QStringList{"m:u1", "m:u2", "n:N1", "n:N2", "i:r1"} << QStringList{"insert 3"};
    // A question tied to u1 would land at row 1, right under it. While a1 streams in it goes to
    // row 3 instead, behind N1 and ahead of the pending message.
    QTest::newRow("a question while a reply streams in goes after the body")
        << QStringList{"m u1", "d a1", "n N1 a1", "p sending"} << "+i r1"
        << QStringList{"m:u1", "m:a1", "n:N1", "i:r1", "p"} << QStringList{"insert 3"};
    // r1 goes from u1 at row 1 to u2, ending at row 2. The question asked is the same, so there is
    // a move and no change.
    QTest::newRow("a question put again moves after the newest message")
        << QStringList{"m u1", "i r1 u1", "m u2"} << "again r1" << QStringList{"m:u1", "m:u2", "i:r1"}
        << QStringList{"move 1 to 2"};
    QTest::newRow("a question removed")
        << QStringList{"m u1", "i r1 u1", "i r2 u1"} << "-i r1" << QStringList{"m:u1", "i:r2"}
        << QStringList{"remove 1"};
}

void TestTranscriptRows::oneChange()
{
    QFETCH(QStringList, entries);
    QFETCH(QString, change);
    QFETCH(QStringList, rows);
    QFETCH(QStringList, edits);
    Chat chat;
    chat.fill(entries);
    // Attached after `fill`, so that only the edits of the one change are noted.
    Edits seen(&chat.transcript);
    chat.change(change);
    QCOMPARE(seen.seen, edits);
    QCOMPARE(Chat::ids(chat.transcript.rows()), rows);
    // The same as the rows made afresh, and as a view following the list
    // shows them.
    QCOMPARE(chat.transcript.rows(), chat.rows.rows());
    // `shown` has followed the model since before `fill`, so its keys match only if each announced
    // edit was right in place and content.
    QCOMPARE(chat.shown.values, QStringList(chat.transcript.keys()));
}

// These tests use only the models and no GUI, so a plain core application is enough.
QTEST_GUILESS_MAIN(TestTranscriptRows)
#include "tst_transcriptrows.moc"
