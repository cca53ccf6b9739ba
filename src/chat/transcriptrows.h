#pragma once

#include "chatrow.h"
#include "transcriptmodel.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <array>
#include <optional>
#include <utility>

namespace talvo {

// Where each of the chat's entries shows in the transcript, and the
// transcript (the list model views read) kept that way one change at a time.
//
// The rows, in order: each message, followed by the notices and then the
// questions that came after it; then the drafts, the live attachments, the
// notices and questions that follow no message shown (there was none yet, or
// the one they follow is still streaming in) and the pending messages.
//
// What it decides: which entries show a row (a draft whose message is here
// shows none; live attachments show the items no message carries yet), where
// each row goes, which message a new question or notice follows, where each
// id sits in its list, and which rows to bring up to date at the next sync.
// A change to one entry edits only the rows it touches; after a list was
// replaced as a whole the rows are made afresh at the next sync.
//
// What it leaves to ChatModel: the lists themselves (it reads them and never
// changes them), what a stream line means, and the chat's properties.
// ChatModel changes a list first and then says here what it changed. Main
// thread only. Ids are compared in their NFC forms ("keys").
class TranscriptRows {
public:
    // The chat's lists the rows are made of, owned by the chat model.
    struct Lists {
        const QList<WireMessage> &messages;
        const QList<ChatDraft> &drafts;
        const QList<ChatLiveAttachments> &liveAttachments;
        const QList<ChatNotice> &notices;
        const QList<ChatInputEntry> &inputs;
        const QList<ChatPending> &pending;
    };

    // The lists start empty or are announced as replaced before the first
    // sync; `transcript` is the list model the rows go to.
    TranscriptRows(Lists lists, TranscriptModel *transcript);
    Q_DISABLE_COPY_MOVE(TranscriptRows)
    ~TranscriptRows() = default;

    // The rows made afresh from the lists alone, whatever the bookkeeping
    // says: what the transcript holds after a sync.
    QList<ChatRow> rows() const;

    // Where the entry with this key sits in its list (the first when the key
    // repeats), or -1.
    qsizetype messageIndex(const QString &key) const { return m_messageAt.value(key, -1); }
    qsizetype draftIndex(const QString &key) const { return m_draftAt.value(key, -1); }
    qsizetype inputIndex(const QString &key) const { return m_inputAt.value(key, -1); }

    // The message a new question or notice follows (its `after`): the newest
    // one still streaming in, else the newest one; none in an empty chat.
    std::optional<QString> newestMessageKey() const;

    // A list was replaced as a whole: the messages, or any of the drafts,
    // live attachments, notices and questions. The indexes are read afresh
    // now and the rows at the next sync.
    void messagesReplaced();
    void entriesReplaced();

    // One message changed. Appended (its key given): its draft, if shown,
    // turns into it in place. Replaced at `i` (the value it had given).
    void messageAppended(const QString &key);
    void messageReplaced(qsizetype i, const WireMessage &old);

    // One draft changed: appended, its text changed, removed from `i`.
    void draftAppended(const QString &key);
    void draftChanged(const QString &key) { m_dirtyDrafts.insert(key); }
    void draftRemoved(qsizetype i, const QString &key);

    // Where the live attachments entry of a turn sits in its list, and
    // whether the turn is new: a new one is given the place after the last
    // entry (one look-up for both), where the caller appends its entry and
    // then calls turnAppended().
    std::pair<qsizetype, bool> placeTurn(const QString &turnKey);
    void turnAppended();
    // Live entry `turn` holds a new or replaced attachment.
    void attachmentAdded(qsizetype turn, const QString &turnKey, const QString &attachmentKey);

    // One question changed: appended (its `after` set), its value at `i`
    // changed, put again at `i` (after inputChanged(i)): it follows the
    // message its `after` names now and followed `after` before, removed
    // from `i` (the entry it was).
    void inputAppended(const QString &key);
    void inputChanged(qsizetype i);
    void inputPutAgain(qsizetype i, const std::optional<QString> &after);
    void inputRemoved(qsizetype i, const ChatInputEntry &removed);

    // A notice was appended (its `after` set).
    void noticeAppended();

    // The pending list changed.
    void pendingChanged() { m_pendingDirty = true; }

    // Brings the transcript up to date: rows whose content changed are
    // replaced, and the rows are made afresh only after a whole list was
    // replaced.
    void sync();

private:
    // The body: each message, then the notices and questions that follow it
    // (a bucket). After the body come groups of rows in this order; each
    // element of a group's list gives at most one row. The notice and
    // question groups hold those that follow no message shown.
    enum Group { DraftRows, AttachmentRows, NoticeRows, InputRows, PendingRows, GroupCount };
    struct Bucket {
        qsizetype notices = 0;
        qsizetype inputs = 0;
    };
    // The rows and their bookkeeping, made from the lists.
    struct Layout {
        QList<ChatRow> rows;
        QList<bool> draftShown;
        QList<bool> turnShown;
        QList<qsizetype> inputPlace;
        QMap<qsizetype, Bucket> buckets;
        qsizetype bodyRows = 0;
        QHash<QString, int> tailAnchors;
        std::array<qsizetype, GroupCount> groupRows{};
    };
    Layout layout(const QHash<QString, qsizetype> &messageAt, const QHash<QString, int> &carriedIds) const;
    void rebuildRows();
    // NFC message id -> index of the first message with it.
    static QHash<QString, qsizetype> messageIndexOf(const QList<WireMessage> &messages);
    static QHash<QString, int> carriedAttachmentIds(const QList<WireMessage> &messages);

    qsizetype groupStart(Group group) const;
    // The transcript position of message `i`.
    qsizetype messageRow(qsizetype i) const;
    // The message a question or notice follows: its index, or -1 when it
    // follows none (it is in its group after the body).
    qsizetype placeOf(const std::optional<QString> &after) const;
    // The transcript position of question `i`.
    qsizetype inputRow(qsizetype i) const;
    // Counts question `i`, which follows `after`, in (+1) or out of (-1) the
    // rows where it is.
    void countInput(qsizetype i, const std::optional<QString> &after, int delta);
    // The transcript position of element `i` of a group whose elements show
    // a row or not as `shown` says.
    qsizetype rowOf(Group group, const QList<bool> &shown, qsizetype i) const;
    void insertRow(Group group, qsizetype at, const ChatRow &row);
    void removeRow(Group group, qsizetype at);

    // The row of a live attachments entry: its items that no message carries.
    static std::optional<ChatRow> turnRow(const ChatLiveAttachments &entry, const QHash<QString, int> &carriedIds);
    std::optional<ChatRow> turnRow(const ChatLiveAttachments &entry) const { return turnRow(entry, m_carriedIds); }
    // Shows, hides or marks changed the row of live attachments entry `i`.
    void refreshTurn(qsizetype i);
    // Counts the message's attachments as carried (+1) or not (-1) and
    // refreshes the rows of the turns whose items that shows or hides.
    void carry(const WireMessage &message, int delta);
    // Notes that the live entry of a turn holds an attachment.
    void holdAttachment(const QString &attachmentKey, const QString &turnKey);

    void reindexDrafts(qsizetype from);
    void reindexTurns(qsizetype from);
    void reindexInputs(qsizetype from);

    Lists m_lists;
    TranscriptModel *m_transcript;

    // The transcript is made afresh at the next sync (a whole list was
    // replaced); until then no row is edited one by one.
    bool m_rebuild = true;
    // Message rows the transcript shows now, rows each group of the tail
    // shows, and which drafts and live attachment entries show one (parallel
    // to their lists).
    qsizetype m_messageRows = 0;
    std::array<qsizetype, GroupCount> m_groupRows{};
    QList<bool> m_draftShown;
    QList<bool> m_turnShown;
    // The body's buckets by message index, and the rows they hold; where
    // each question is (placeOf(), parallel to the list); the ids that
    // questions and notices after the body follow, counted (a draft that
    // turns into its message takes them into the body).
    QMap<qsizetype, Bucket> m_buckets;
    qsizetype m_bodyRows = 0;
    QList<qsizetype> m_inputPlace;
    QHash<QString, int> m_tailAnchors;
    // Where each id sits in its list (the first when repeated).
    QHash<QString, qsizetype> m_messageAt;
    QHash<QString, qsizetype> m_draftAt;
    QHash<QString, qsizetype> m_turnAt;
    QHash<QString, qsizetype> m_inputAt;
    // The messages' attachment ids, counted.
    QHash<QString, int> m_carriedIds;
    // Attachment id -> turn ids of the live entries holding it: the first,
    // and the others (mostly none).
    QHash<QString, QString> m_turnHolding;
    QHash<QString, QStringList> m_moreTurnsHolding;
    // Rows whose content changed since the last sync.
    QList<qsizetype> m_replacedRows;
    QSet<QString> m_dirtyDrafts;
    QSet<QString> m_dirtyTurns;
    QSet<QString> m_dirtyInputs;
    bool m_pendingDirty = false;
};

} // namespace talvo
