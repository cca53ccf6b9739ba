/*
 * Keeps one flat list of transcript rows in step with six separate lists, finding positions by
 * arithmetic on row counts instead of searching the rows. Replacing a whole list sets m_rebuild,
 * and the next sync() lays everything out again through layout(). Otherwise a change edits the
 * transcript at once where rows come, go or move, and leaves a mark for sync() where only content
 * changed. The position helpers read m_messageRows, m_bodyRows, m_buckets, m_groupRows and the
 * shown flags, so the order of row edits and count updates in the change methods matters. The id
 * indexes are kept current even while a rebuild is due; the row counts are not.
 */
#include "transcriptrows.h"

#include "text.h"

#include <algorithm>
#include <functional>
#include <iterator>

namespace talvo {

namespace {

QString nfcKey(const QString &s)
{
    return text::nfc(s);
}

} // namespace

TranscriptRows::TranscriptRows(Lists lists, TranscriptModel *transcript)
    : m_lists(lists),
      m_transcript(transcript)
{
}

// ------------------------------------------------------- the rows afresh

QHash<QString, qsizetype> TranscriptRows::messageIndexOf(const QList<WireMessage> &messages)
{
    // insert() overwrites, so for ids a, b, a the walk stores a at 2, b at 1 and finally a at 0.
    QHash<QString, qsizetype> at;
    at.reserve(messages.size());
    // From the end, so that the first of a repeated id wins.
    for (qsizetype i = messages.size() - 1; i >= 0; --i)
        at.insert(nfcKey(messages.at(i).id), i);
    return at;
}

// Counts rather than a plain set, so that carry() can take one message's hold away while another
// message still carries the same attachment.
QHash<QString, int> TranscriptRows::carriedAttachmentIds(const QList<WireMessage> &messages)
{
    QHash<QString, int> ids;
    for (const auto &m : messages)
        for (const auto &a : m.attachments)
            ++ids[nfcKey(a.id)];
    return ids;
}

// Writes no member and takes both indexes as arguments: rows() passes fresh ones, rebuildRows()
// the kept ones.
TranscriptRows::Layout TranscriptRows::layout(const QHash<QString, qsizetype> &messageAt,
                                              const QHash<QString, int> &carriedIds) const
{
    const Lists &in = m_lists;
    Layout l;
    // Rows that follow a message, by its index: its notices, then its
    // questions.
    QHash<qsizetype, QList<ChatRow>> body;
    QList<ChatRow> notices, inputs;
    // Each element's row into the bucket of the message it follows or into
    // its group after the body; returns where each went.
    const auto sort = [&](const auto &list, auto row, qsizetype Bucket::*count, QList<ChatRow> &group) {
        QList<qsizetype> places;
        places.reserve(list.size());
        for (const auto &element : list) {
            // `after` is looked up as it stands, so it must already be an NFC key, as
            // newestMessageKey() returns.
            const qsizetype at = element.after ? messageAt.value(*element.after, -1) : -1;
            places.append(at);
            if (at >= 0) {
                body[at].append(row(element));
                ++(l.buckets[at].*count);
            } else {
                group.append(row(element));
                // Remembers an id that is waited for: when its message is appended,
                // messageAppended() finds it here and asks for a rebuild that moves these rows
                // into the body.
                if (element.after)
                    ++l.tailAnchors[*element.after];
            }
        }
        return places;
    };
    // Notices must be sorted before questions. Both append to the same list per message, and
    // inputRow() counts on the notices standing first.
    sort(in.notices, &ChatRow::notice, &Bucket::notices, notices);
    l.inputPlace = sort(in.inputs, &ChatRow::input, &Bucket::inputs, inputs);
    // What did not land in a tail group is in the body: 3 notices and 2 questions with 1 notice in
    // the tail give 3 + 2 - 1 - 0 = 4.
    l.bodyRows = in.notices.size() + in.inputs.size() - notices.size() - inputs.size();

    l.rows.reserve(in.messages.size() + l.bodyRows + in.drafts.size() + in.liveAttachments.size() + notices.size() +
                   inputs.size() + in.pending.size());
    for (qsizetype i = 0; i < in.messages.size(); ++i) {
        l.rows.append(ChatRow::message(in.messages.at(i)));
        if (!body.isEmpty()) {
            const auto it = body.constFind(i);
            if (it != body.cend())
                l.rows.append(*it);
        }
    }
    l.draftShown.reserve(in.drafts.size());
    for (const auto &d : in.drafts) {
        // The flag is stored for hidden drafts too, since m_draftShown is read by draft index.
        const bool shown = !messageAt.contains(nfcKey(d.id));
        l.draftShown.append(shown);
        if (shown) {
            l.rows.append(ChatRow::draft(d));
            ++l.groupRows[DraftRows];
        }
    }
    l.turnShown.reserve(in.liveAttachments.size());
    for (const auto &entry : in.liveAttachments) {
        const auto row = turnRow(entry, carriedIds);
        l.turnShown.append(row.has_value());
        if (row) {
            l.rows.append(*row);
            ++l.groupRows[AttachmentRows];
        }
    }
    // The groups must be appended in the order of the Group enum, because groupStart() adds up
    // their counts in that order.
    l.rows.append(notices);
    l.rows.append(inputs);
    for (const auto &p : in.pending)
        l.rows.append(ChatRow::pending(p));
    l.groupRows[NoticeRows] = notices.size();
    l.groupRows[InputRows] = inputs.size();
    l.groupRows[PendingRows] = in.pending.size();
    return l;
}

QList<ChatRow> TranscriptRows::rows() const
{
    return layout(messageIndexOf(m_lists.messages), carriedAttachmentIds(m_lists.messages)).rows;
}

void TranscriptRows::rebuildRows()
{
    // Relies on m_messageAt and m_carriedIds being current, which is why the change methods update
    // them even when m_rebuild makes them skip the row edits.
    Layout l = layout(m_messageAt, m_carriedIds);
    m_messageRows = m_lists.messages.size();
    m_groupRows = l.groupRows;
    m_draftShown = std::move(l.draftShown);
    m_turnShown = std::move(l.turnShown);
    m_inputPlace = std::move(l.inputPlace);
    m_buckets = std::move(l.buckets);
    m_bodyRows = l.bodyRows;
    m_tailAnchors = std::move(l.tailAnchors);
    m_transcript->setRows(l.rows);
    m_rebuild = false;
}

void TranscriptRows::sync()
{
    if (m_rebuild) {
        rebuildRows();
    } else {
        const Lists &in = m_lists;
        // These replacements leave the row counts alone, so the positions computed for one loop
        // still hold in the next.
        for (const qsizetype i : std::as_const(m_replacedRows))
            if (i < in.messages.size())
                m_transcript->setRow(messageRow(i), ChatRow::message(in.messages.at(i)));
        // Marks are keys and not indexes, because a removal between the change and the sync shifts
        // the elements behind it.
        for (const QString &key : std::as_const(m_dirtyDrafts)) {
            const qsizetype i = m_draftAt.value(key, -1);
            if (i >= 0 && m_draftShown.at(i))
                m_transcript->setRow(rowOf(DraftRows, m_draftShown, i), ChatRow::draft(in.drafts.at(i)));
        }
        for (const QString &key : std::as_const(m_dirtyTurns)) {
            const qsizetype i = m_turnAt.value(key, -1);
            // A marked turn may have lost its row since: refreshTurn() hides it without taking the
            // mark away.
            if (i < 0 || !m_turnShown.at(i))
                continue;
            if (const auto row = turnRow(in.liveAttachments.at(i)))
                m_transcript->setRow(rowOf(AttachmentRows, m_turnShown, i), *row);
        }
        for (const QString &key : std::as_const(m_dirtyInputs)) {
            const qsizetype i = m_inputAt.value(key, -1);
            if (i >= 0)
                m_transcript->setRow(inputRow(i), ChatRow::input(in.inputs.at(i)));
        }
        if (m_pendingDirty) {
            QList<ChatRow> pending;
            pending.reserve(in.pending.size());
            for (const auto &p : in.pending)
                pending.append(ChatRow::pending(p));
            // Pending rows close the transcript, so their number can change here without moving
            // the start of another group.
            m_transcript->setTail(groupStart(PendingRows), pending);
            m_groupRows[PendingRows] = in.pending.size();
        }
    }
    // Cleared after a rebuild as well, since that has already read the present content of the
    // lists.
    m_replacedRows.clear();
    m_dirtyDrafts.clear();
    m_dirtyTurns.clear();
    m_dirtyInputs.clear();
    m_pendingDirty = false;
}

// ------------------------------------------------------------ positions

qsizetype TranscriptRows::groupStart(Group group) const
{
    // With 4 messages, 2 body rows and 1 shown draft but no attachment rows, the notices start at
    // 4 + 2 + 1 + 0 = 7.
    qsizetype at = m_messageRows + m_bodyRows;
    for (int g = 0; g < group; ++g)
        at += m_groupRows[g];
    return at;
}

qsizetype TranscriptRows::messageRow(qsizetype i) const
{
    // Counted from the end: lines mostly touch the newest messages.
    qsizetype after = 0;
    for (auto it = m_buckets.cend(); it != m_buckets.cbegin();) {
        --it;
        // The bucket of message `i` itself counts as after it, because its rows stand below the
        // message. With one notice after message 0 and one question after message 2, message 1 is
        // at 1 + 2 - 1 = 2.
        if (it.key() < i)
            break;
        after += it->notices + it->inputs;
    }
    return i + m_bodyRows - after;
}

qsizetype TranscriptRows::placeOf(const std::optional<QString> &after) const
{
    return after ? m_messageAt.value(*after, -1) : -1;
}

std::optional<QString> TranscriptRows::newestMessageKey() const
{
    // Goes from the newest draft back, passing over drafts whose message has arrived, as those are
    // no longer streaming in.
    for (auto it = m_lists.drafts.crbegin(); it != m_lists.drafts.crend(); ++it) {
        QString key = nfcKey(it->id);
        if (!m_messageAt.contains(key))
            return key;
    }
    if (m_lists.messages.isEmpty())
        return std::nullopt;
    return nfcKey(m_lists.messages.constLast().id);
}

qsizetype TranscriptRows::inputRow(qsizetype i) const
{
    const qsizetype place = m_inputPlace.at(i);
    // Of the questions in the same place, those before `i`, counted from
    // the nearer end of the list.
    const qsizetype total = place < 0 ? m_groupRows[InputRows] : m_buckets.value(place).inputs;
    // For places 0, -1, 0, 0 and i = 3, the count from the end finds 1 of the 3 questions in place
    // 0, so 2 come before it.
    qsizetype before = 0;
    if (i <= m_inputPlace.size() - i) {
        for (qsizetype k = 0; k < i; ++k)
            before += m_inputPlace.at(k) == place;
    } else {
        qsizetype after = 0;
        for (qsizetype k = i; k < m_inputPlace.size(); ++k)
            after += m_inputPlace.at(k) == place;
        // `total` must already include question `i`, because `after` does. Hence a question is
        // counted in before its row is looked up, and counted out only afterwards.
        before = total - after;
    }
    if (place < 0)
        return groupStart(InputRows) + before;
    // Skips the message itself, then its notices, then the earlier questions in the same bucket.
    return messageRow(place) + 1 + m_buckets.value(place).notices + before;
}

void TranscriptRows::countInput(qsizetype i, const std::optional<QString> &after, int delta)
{
    // Works on the place recorded for the question, so m_inputPlace[i] must be set before counting
    // in and still hold the old place when counting out. `after` must be the value that place was
    // found from.
    const qsizetype place = m_inputPlace.at(i);
    if (place < 0) {
        m_groupRows[InputRows] += delta;
        if (after) {
            int &n = m_tailAnchors[*after];
            n += delta;
            // Dropped at zero, since messageAppended() tests for the mere presence of the key and
            // would otherwise rebuild for nothing.
            if (n <= 0)
                m_tailAnchors.remove(*after);
        }
        return;
    }
    Bucket &bucket = m_buckets[place];
    bucket.inputs += delta;
    // Must change together with the bucket: messageRow() subtracts bucket counts from m_bodyRows.
    m_bodyRows += delta;
    if (bucket.notices + bucket.inputs <= 0)
        m_buckets.remove(place);
}

qsizetype TranscriptRows::rowOf(Group group, const QList<bool> &shown, qsizetype i) const
{
    // Counted from the nearer end: lines mostly touch the newest elements.
    qsizetype before = 0;
    // For a hidden element this gives the position its row would take, which refreshTurn() uses to
    // insert it.
    if (i <= shown.size() - i) {
        for (qsizetype k = 0; k < i; ++k)
            before += shown.at(k);
    } else {
        qsizetype after = 0;
        for (qsizetype k = i; k < shown.size(); ++k)
            after += shown.at(k);
        // Holds only while the group's count equals the number of true flags in `shown`. Callers
        // therefore ask for the position before touching either. For flags true, false, true and i
        // = 2, it is 2 - 1 = 1.
        before = m_groupRows[group] - after;
    }
    return groupStart(group) + before;
}

void TranscriptRows::insertRow(Group group, qsizetype at, const ChatRow &row)
{
    m_transcript->insertRow(at, row);
    // Only the count is kept here; a shown flag, where the group has one, is up to the caller.
    ++m_groupRows[group];
}

void TranscriptRows::removeRow(Group group, qsizetype at)
{
    m_transcript->removeRow(at);
    --m_groupRows[group];
}

// ------------------------------------------------------------ whole lists

void TranscriptRows::messagesReplaced()
{
    m_messageAt = messageIndexOf(m_lists.messages);
    m_carriedIds = carriedAttachmentIds(m_lists.messages);
    m_rebuild = true;
}

void TranscriptRows::entriesReplaced()
{
    // Cleared first because reindexing only inserts, and keys gone from the list would stay
    // behind.
    m_draftAt.clear();
    reindexDrafts(0);
    m_turnAt.clear();
    reindexTurns(0);
    m_inputAt.clear();
    reindexInputs(0);
    m_turnHolding.clear();
    m_moreTurnsHolding.clear();
    for (const auto &entry : m_lists.liveAttachments) {
        const QString turn = nfcKey(entry.turnId);
        for (const auto &a : entry.items)
            holdAttachment(nfcKey(a.id), turn);
    }
    m_rebuild = true;
}

void TranscriptRows::reindexDrafts(qsizetype from)
{
    // Runs downwards so that the lowest index in the range is written last and stays. Elements
    // before `from` have not moved and are left alone.
    for (qsizetype i = m_lists.drafts.size() - 1; i >= from; --i)
        m_draftAt.insert(nfcKey(m_lists.drafts.at(i).id), i);
}

void TranscriptRows::reindexTurns(qsizetype from)
{
    for (qsizetype i = m_lists.liveAttachments.size() - 1; i >= from; --i)
        m_turnAt.insert(nfcKey(m_lists.liveAttachments.at(i).turnId), i);
}

void TranscriptRows::reindexInputs(qsizetype from)
{
    for (qsizetype i = m_lists.inputs.size() - 1; i >= from; --i)
        m_inputAt.insert(nfcKey(m_lists.inputs.at(i).input.id()), i);
}

// ---------------------------------------------------------- one by one

void TranscriptRows::messageAppended(const QString &key)
{
    // The list already holds the message while m_messageRows does not count it yet, so the start
    // of the drafts is exactly where its row belongs.
    const qsizetype i = m_lists.messages.size() - 1;
    const WireMessage &message = m_lists.messages.at(i);
    if (!m_rebuild) {
        // The draft it replaces turns into it in place: its row moves to the
        // end of the messages if other drafts come before it.
        const qsizetype at = groupStart(DraftRows);
        const qsizetype draft = m_draftAt.value(key, -1);
        if (draft >= 0 && m_draftShown.at(draft)) {
            // With 2 messages, no body rows and drafts A and B shown, B's message moves row 3 to
            // row 2, and A ends up at 3.
            m_transcript->moveRow(rowOf(DraftRows, m_draftShown, draft), at);
            m_transcript->setRow(at, ChatRow::message(message));
            // The draft is still in its list; with the flag off, a later draftRemoved() takes no
            // row away for it.
            m_draftShown[draft] = false;
            --m_groupRows[DraftRows];
        } else {
            m_transcript->insertRow(at, ChatRow::message(message));
        }
        ++m_messageRows;
    }
    m_messageAt.insert(key, i);
    // Comes after the counts are updated, because it may insert or remove attachment rows, whose
    // positions depend on the message and draft counts.
    carry(message, +1);
    // The questions and notices that came while it streamed in now follow
    // it in the body.
    if (m_tailAnchors.contains(key))
        m_rebuild = true;
}

void TranscriptRows::messageReplaced(qsizetype i, const WireMessage &old)
{
    // Another spelling of the id gives a new row id: replaced in place all
    // the same.
    m_replacedRows.append(i);
    // The new value is counted in before the old one is counted out. An attachment in both goes
    // from 1 to 2 and back to 1, so it never reaches zero and its live row is not shown and hidden
    // again for nothing.
    carry(m_lists.messages.at(i), +1);
    carry(old, -1);
}

void TranscriptRows::carry(const WireMessage &message, int delta)
{
    for (const auto &a : message.attachments) {
        const QString key = nfcKey(a.id);
        int &n = m_carriedIds[key];
        const bool was = n > 0;
        n += delta;
        // Read before the removal below, which ends the life of the entry `n` refers to. Zero
        // counts have to go because turnRow() asks whether the key is contained, not how high its
        // count is.
        const bool is = n > 0;
        if (n <= 0)
            m_carriedIds.remove(key);
        // A live row changes only when the count crosses zero; a second message carrying the same
        // attachment makes no difference.
        if (was == is)
            continue;
        // The item shows or hides in every live entry that holds it.
        const auto refresh = [this](const QString &turn) {
            const qsizetype i = m_turnAt.value(turn, -1);
            if (i >= 0)
                refreshTurn(i);
        };
        const auto first = m_turnHolding.constFind(key);
        if (first == m_turnHolding.cend())
            continue;
        refresh(*first);
        for (const QString &turn : m_moreTurnsHolding.value(key))
            refresh(turn);
    }
}

void TranscriptRows::draftAppended(const QString &key)
{
    const qsizetype i = m_lists.drafts.size() - 1;
    m_draftAt.insert(key, i);
    if (m_rebuild)
        return;
    // A draft whose message is here already shows no row.
    const bool shown = !m_messageAt.contains(key);
    if (shown)
        insertRow(DraftRows, groupStart(DraftRows) + m_groupRows[DraftRows], ChatRow::draft(m_lists.drafts.at(i)));
    // Appended for a hidden draft as well, to stay parallel to the list.
    m_draftShown.append(shown);
}

void TranscriptRows::draftRemoved(qsizetype i, const QString &key)
{
    if (!m_rebuild) {
        // The draft is already out of its list but its flag is still here, so the row is located
        // before the flag is removed.
        if (m_draftShown.at(i))
            removeRow(DraftRows, rowOf(DraftRows, m_draftShown, i));
        m_draftShown.removeAt(i);
    }
    m_draftAt.remove(key);
    m_dirtyDrafts.remove(key);
    reindexDrafts(i);
}

std::optional<ChatRow> TranscriptRows::turnRow(const ChatLiveAttachments &entry, const QHash<QString, int> &carriedIds)
{
    const auto carried = [&](const WireAttachment &a) { return carriedIds.contains(nfcKey(a.id)); };
    // Everything before `first` is known not to be carried. With a, b, c and b carried, a is
    // copied untested, b is dropped and c is tested.
    const auto first = std::find_if(entry.items.cbegin(), entry.items.cend(), carried);
    // Mostly no message carries any of them yet: the row shares the entry's
    // list.
    if (first == entry.items.cend())
        return entry.items.isEmpty() ? std::nullopt : std::optional(ChatRow::attachments(entry));
    ChatLiveAttachments kept{entry.turnId, {}};
    kept.items.reserve(entry.items.size() - 1);
    kept.items.append(entry.items.cbegin(), first);
    std::copy_if(first + 1, entry.items.cend(), std::back_inserter(kept.items), std::not_fn(carried));
    // Every item has moved into messages, so the entry shows no row at all.
    if (kept.items.isEmpty())
        return std::nullopt;
    return ChatRow::attachments(kept);
}

void TranscriptRows::refreshTurn(qsizetype i)
{
    if (m_rebuild)
        return;
    const auto row = turnRow(m_lists.liveAttachments.at(i));
    const bool was = m_turnShown.at(i);
    if (row && was) {
        // A row that stays is only marked, so several changes before a sync cost one replacement.
        // Showing or hiding is done at once, because later positions depend on it.
        m_dirtyTurns.insert(nfcKey(m_lists.liveAttachments.at(i).turnId));
    } else if (row) {
        insertRow(AttachmentRows, rowOf(AttachmentRows, m_turnShown, i), *row);
        m_turnShown[i] = true;
    } else if (was) {
        removeRow(AttachmentRows, rowOf(AttachmentRows, m_turnShown, i));
        m_turnShown[i] = false;
    }
}

std::pair<qsizetype, bool> TranscriptRows::placeTurn(const QString &turnKey)
{
    // A grown size after operator[] tells that the key was new. The index then given is the list's
    // size, valid once the caller has appended the entry.
    const qsizetype turns = m_turnAt.size();
    qsizetype &at = m_turnAt[turnKey];
    const bool isNew = m_turnAt.size() != turns;
    if (isNew)
        at = m_lists.liveAttachments.size();
    return {at, isNew};
}

void TranscriptRows::turnAppended()
{
    // Starts hidden; attachmentAdded() reaches refreshTurn(), which inserts the row once there is
    // an item to show.
    if (!m_rebuild)
        m_turnShown.append(false);
}

void TranscriptRows::attachmentAdded(qsizetype turn, const QString &turnKey, const QString &attachmentKey)
{
    // The caller must have put the attachment into the entry already, since refreshTurn() reads it
    // from the list.
    holdAttachment(attachmentKey, turnKey);
    refreshTurn(turn);
}

void TranscriptRows::holdAttachment(const QString &attachmentKey, const QString &turnKey)
{
    const qsizetype held = m_turnHolding.size();
    // An attachment held by turns t1, t2 and t3 is stored as t1 here and t2, t3 in
    // m_moreTurnsHolding. Noting the same turn again changes nothing.
    QString &first = m_turnHolding[attachmentKey];
    if (m_turnHolding.size() != held) {
        first = turnKey;
        return;
    }
    if (first == turnKey)
        return;
    QStringList &more = m_moreTurnsHolding[attachmentKey];
    if (!more.contains(turnKey))
        more.append(turnKey);
}

void TranscriptRows::inputAppended(const QString &key)
{
    const qsizetype i = m_lists.inputs.size() - 1;
    m_inputAt.insert(key, i);
    if (m_rebuild)
        return;
    const ChatInputEntry &entry = m_lists.inputs.at(i);
    // Place, count, then row: countInput() reads the place, and inputRow() needs the question
    // counted in.
    m_inputPlace.append(placeOf(entry.after));
    countInput(i, entry.after, +1);
    m_transcript->insertRow(inputRow(i), ChatRow::input(entry));
}

void TranscriptRows::inputChanged(qsizetype i)
{
    m_dirtyInputs.insert(nfcKey(m_lists.inputs.at(i).input.id()));
}

void TranscriptRows::inputPutAgain(qsizetype i, const std::optional<QString> &after)
{
    if (m_rebuild)
        return;
    // Moved to where it is put again (the row itself is brought up to date
    // at the next sync).
    const std::optional<QString> &now = m_lists.inputs.at(i).after;
    // Taken while place and counts still describe the old position. With rows message 0, its
    // question, message 1, putting the question after message 1 moves it from row 1 to row 2.
    const qsizetype from = inputRow(i);
    countInput(i, after, -1);
    m_inputPlace[i] = placeOf(now);
    countInput(i, now, +1);
    const qsizetype to = inputRow(i);
    if (to != from)
        m_transcript->moveRow(from, to);
}

void TranscriptRows::inputRemoved(qsizetype i, const ChatInputEntry &removed)
{
    const QString key = nfcKey(removed.input.id());
    if (!m_rebuild) {
        // The row is found first, while place and counts still include the question. Its `after`
        // comes from `removed`, as the list no longer has the entry.
        m_transcript->removeRow(inputRow(i));
        countInput(i, removed.after, -1);
        m_inputPlace.removeAt(i);
    }
    m_inputAt.remove(key);
    m_dirtyInputs.remove(key);
    reindexInputs(i);
}

void TranscriptRows::noticeAppended()
{
    if (m_rebuild)
        return;
    const ChatNotice &notice = m_lists.notices.constLast();
    const qsizetype place = placeOf(notice.after);
    if (place < 0) {
        insertRow(NoticeRows, groupStart(NoticeRows) + m_groupRows[NoticeRows], ChatRow::notice(notice));
        // Counted like a waiting question, so the notice moves into the body when its message is
        // appended.
        if (notice.after)
            ++m_tailAnchors[*notice.after];
        return;
    }
    // After the notices that follow the same message, before its questions.
    Bucket &bucket = m_buckets[place];
    // If the message is at row 5 and has one notice, the new one goes to 5 + 1 + 1 = 7. A bucket
    // just created holds zeros and does not disturb messageRow().
    m_transcript->insertRow(messageRow(place) + 1 + bucket.notices, ChatRow::notice(notice));
    ++bucket.notices;
    ++m_bodyRows;
}

} // namespace talvo
