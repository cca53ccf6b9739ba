#include "chatmodel.h"

#include "apiclient.h"
#include "talvo_build.h"
#include "text.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <functional>
#include <iterator>

namespace talvo {

Q_LOGGING_CATEGORY(lcChat, TALVO_LOG_SUBSYSTEM ".chat", QtCriticalMsg)

namespace {

const QString chatPath = QStringLiteral("/api/v1/chat");

// Grapheme clusters of `s` and the UTF-16 index where the last one starts.
std::pair<qsizetype, qsizetype> graphemeInfo(const QString &s)
{
    if (s.isEmpty())
        return {0, 0};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
    qsizetype count = 0, last = 0, previous = 0;
    qsizetype pos;
    while ((pos = finder.toNextBoundary()) != -1) {
        ++count;
        last = previous;
        previous = pos;
    }
    return {count, last};
}

void measure(ChatDraft &d)
{
    auto [count, last] = graphemeInfo(d.text);
    d.graphemes = count;
    d.lastClusterStart = last;
}

// Appends `text` to a measured draft. Boundaries inside the old text stay
// where they are, so only its last cluster and the new text are measured.
void appendMeasured(ChatDraft &d, const QString &text)
{
    if (d.graphemes <= 0) {
        d.text += text;
        measure(d);
        return;
    }
    const QString tail = QStringView(d.text).mid(d.lastClusterStart).toString() + text;
    auto [count, last] = graphemeInfo(tail);
    d.graphemes = d.graphemes - 1 + count;
    d.lastClusterStart += last;
    d.text += text;
}

QString nfcKey(const QString &s)
{
    return text::nfc(s);
}

bool sameKey(const QString &a, const QString &b)
{
    return text::nfcEqual(a, b);
}

} // namespace

ChatModel::ChatModel(APIClient *api, QObject *parent)
    : QObject(parent),
      m_api(api),
      m_stream(new ChatStream(api, this, this)),
      m_transcript(new TranscriptModel(this))
{
}

ChatModel::~ChatModel()
{
    m_stream->stop();
}

// ------------------------------------------------------------ derived values

bool ChatModel::isWorking() const
{
    return m_runningTurn.has_value() || m_activity.has_value();
}

bool ChatModel::isOpenChoice(const ChatInputEntry &entry)
{
    return !entry.answer && entry.input.request.options && !entry.input.request.options->isEmpty();
}

bool ChatModel::hasOpenChoice() const
{
    return m_openChoices > 0;
}

bool ChatModel::isWaitingForUser() const
{
    return m_activity && m_activity->kind == QLatin1String("waiting");
}

std::optional<QString> ChatModel::activityLabel() const
{
    if (!m_activity) {
        if (m_runningTurn)
            return QStringLiteral("Thinking");
        return std::nullopt;
    }
    const auto &a = *m_activity;
    if (a.kind == QLatin1String("thinking"))
        return QStringLiteral("Thinking");
    if (a.kind == QLatin1String("writing"))
        return QStringLiteral("Writing");
    if (a.kind == QLatin1String("working"))
        return a.label.value_or(QStringLiteral("Working"));
    if (a.kind == QLatin1String("browsing"))
        return a.label.value_or(QStringLiteral("Browsing"));
    if (a.kind == QLatin1String("waiting"))
        return a.reason.value_or(QStringLiteral("Waiting for you"));
    return a.label;
}

QStringList ChatModel::inputRequestIds() const
{
    QStringList out;
    out.reserve(m_inputs.size());
    for (const auto &entry : m_inputs)
        out.append(entry.input.id());
    return out;
}

QSet<QString> ChatModel::messageIdSet(const QList<WireMessage> &messages)
{
    QSet<QString> ids;
    ids.reserve(messages.size());
    for (const auto &m : messages)
        ids.insert(nfcKey(m.id));
    return ids;
}

QHash<QString, qsizetype> ChatModel::messageIndex(const QList<WireMessage> &messages)
{
    QHash<QString, qsizetype> at;
    at.reserve(messages.size());
    // From the end, so that the first of a repeated id wins.
    for (qsizetype i = messages.size() - 1; i >= 0; --i)
        at.insert(nfcKey(messages.at(i).id), i);
    return at;
}

QHash<QString, int> ChatModel::carriedAttachmentIds(const QList<WireMessage> &messages)
{
    QHash<QString, int> ids;
    for (const auto &m : messages)
        for (const auto &a : m.attachments)
            ++ids[nfcKey(a.id)];
    return ids;
}

void ChatModel::carry(const WireMessage &message, int delta)
{
    for (const auto &a : message.attachments) {
        const QString key = nfcKey(a.id);
        int &n = m_carriedIds[key];
        const bool was = n > 0;
        n += delta;
        const bool is = n > 0;
        if (n <= 0)
            m_carriedIds.remove(key);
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

void ChatModel::messagesReplaced()
{
    m_messageAt = messageIndex(m_messages);
    m_carriedIds = carriedAttachmentIds(m_messages);
    m_rebuild = true;
}

ChatModel::Layout ChatModel::layout(const QHash<QString, qsizetype> &messageAt,
                                    const QHash<QString, int> &carriedIds) const
{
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
            const qsizetype at = element.after ? messageAt.value(*element.after, -1) : -1;
            places.append(at);
            if (at >= 0) {
                body[at].append(row(element));
                ++(l.buckets[at].*count);
            } else {
                group.append(row(element));
                if (element.after)
                    ++l.tailAnchors[*element.after];
            }
        }
        return places;
    };
    sort(m_notices, &ChatRow::notice, &Bucket::notices, notices);
    l.inputPlace = sort(m_inputs, &ChatRow::input, &Bucket::inputs, inputs);
    l.bodyRows = m_notices.size() + m_inputs.size() - notices.size() - inputs.size();

    l.rows.reserve(m_messages.size() + l.bodyRows + m_drafts.size() + m_liveAttachments.size() + notices.size() +
                   inputs.size() + m_pending.size());
    for (qsizetype i = 0; i < m_messages.size(); ++i) {
        l.rows.append(ChatRow::message(m_messages.at(i)));
        if (!body.isEmpty()) {
            const auto it = body.constFind(i);
            if (it != body.cend())
                l.rows.append(*it);
        }
    }
    l.draftShown.reserve(m_drafts.size());
    for (const auto &d : m_drafts) {
        const bool shown = !messageAt.contains(nfcKey(d.id));
        l.draftShown.append(shown);
        if (shown) {
            l.rows.append(ChatRow::draft(d));
            ++l.groupRows[DraftRows];
        }
    }
    l.turnShown.reserve(m_liveAttachments.size());
    for (const auto &entry : m_liveAttachments) {
        const auto row = turnRow(entry, carriedIds);
        l.turnShown.append(row.has_value());
        if (row) {
            l.rows.append(*row);
            ++l.groupRows[AttachmentRows];
        }
    }
    l.rows.append(notices);
    l.rows.append(inputs);
    for (const auto &p : m_pending)
        l.rows.append(ChatRow::pending(p));
    l.groupRows[NoticeRows] = notices.size();
    l.groupRows[InputRows] = inputs.size();
    l.groupRows[PendingRows] = m_pending.size();
    return l;
}

QList<ChatRow> ChatModel::rows() const
{
    return layout(messageIndex(m_messages), carriedAttachmentIds(m_messages)).rows;
}

// ------------------------------------------------------------ row by row

qsizetype ChatModel::groupStart(Group group) const
{
    qsizetype at = m_messages.size() + m_bodyRows;
    for (int g = 0; g < group; ++g)
        at += m_groupRows[g];
    return at;
}

qsizetype ChatModel::messageRow(qsizetype i) const
{
    // Counted from the end: lines mostly touch the newest messages.
    qsizetype after = 0;
    for (auto it = m_buckets.cend(); it != m_buckets.cbegin();) {
        --it;
        if (it.key() < i)
            break;
        after += it->notices + it->inputs;
    }
    return i + m_bodyRows - after;
}

qsizetype ChatModel::placeOf(const std::optional<QString> &after) const
{
    return after ? m_messageAt.value(*after, -1) : -1;
}

std::optional<QString> ChatModel::newestMessageKey() const
{
    for (auto it = m_drafts.crbegin(); it != m_drafts.crend(); ++it) {
        QString key = nfcKey(it->id);
        if (!m_messageAt.contains(key))
            return key;
    }
    if (m_messages.isEmpty())
        return std::nullopt;
    return nfcKey(m_messages.constLast().id);
}

qsizetype ChatModel::inputRow(qsizetype i) const
{
    const qsizetype place = m_inputPlace.at(i);
    // Of the questions in the same place, those before `i`, counted from
    // the nearer end of the list.
    const qsizetype total = place < 0 ? m_groupRows[InputRows] : m_buckets.value(place).inputs;
    qsizetype before = 0;
    if (i <= m_inputPlace.size() - i) {
        for (qsizetype k = 0; k < i; ++k)
            before += m_inputPlace.at(k) == place;
    } else {
        qsizetype after = 0;
        for (qsizetype k = i; k < m_inputPlace.size(); ++k)
            after += m_inputPlace.at(k) == place;
        before = total - after;
    }
    if (place < 0)
        return groupStart(InputRows) + before;
    return messageRow(place) + 1 + m_buckets.value(place).notices + before;
}

void ChatModel::countInput(qsizetype i, int delta)
{
    const qsizetype place = m_inputPlace.at(i);
    if (place < 0) {
        m_groupRows[InputRows] += delta;
        if (const auto &after = m_inputs.at(i).after) {
            int &n = m_tailAnchors[*after];
            n += delta;
            if (n <= 0)
                m_tailAnchors.remove(*after);
        }
        return;
    }
    Bucket &bucket = m_buckets[place];
    bucket.inputs += delta;
    m_bodyRows += delta;
    if (bucket.notices + bucket.inputs <= 0)
        m_buckets.remove(place);
}

qsizetype ChatModel::rowOf(Group group, const QList<bool> &shown, qsizetype i) const
{
    // Counted from the nearer end: lines mostly touch the newest elements.
    qsizetype before = 0;
    if (i <= shown.size() - i) {
        for (qsizetype k = 0; k < i; ++k)
            before += shown.at(k);
    } else {
        qsizetype after = 0;
        for (qsizetype k = i; k < shown.size(); ++k)
            after += shown.at(k);
        before = m_groupRows[group] - after;
    }
    return groupStart(group) + before;
}

void ChatModel::insertRow(Group group, qsizetype at, const ChatRow &row)
{
    m_transcript->insertRow(at, row);
    ++m_groupRows[group];
}

void ChatModel::removeRow(Group group, qsizetype at)
{
    m_transcript->removeRow(at);
    --m_groupRows[group];
}

std::optional<ChatRow> ChatModel::turnRow(const ChatLiveAttachments &entry, const QHash<QString, int> &carriedIds)
{
    const auto carried = [&](const WireAttachment &a) { return carriedIds.contains(nfcKey(a.id)); };
    const auto first = std::find_if(entry.items.cbegin(), entry.items.cend(), carried);
    // Mostly no message carries any of them yet: the row shares the entry's
    // list.
    if (first == entry.items.cend())
        return entry.items.isEmpty() ? std::nullopt : std::optional(ChatRow::attachments(entry));
    ChatLiveAttachments kept{entry.turnId, {}};
    kept.items.reserve(entry.items.size() - 1);
    kept.items.append(entry.items.cbegin(), first);
    std::copy_if(first + 1, entry.items.cend(), std::back_inserter(kept.items), std::not_fn(carried));
    if (kept.items.isEmpty())
        return std::nullopt;
    return ChatRow::attachments(kept);
}

void ChatModel::refreshTurn(qsizetype i)
{
    if (m_rebuild)
        return;
    const auto row = turnRow(m_liveAttachments.at(i));
    const bool was = m_turnShown.at(i);
    if (row && was) {
        m_dirtyTurns.insert(nfcKey(m_liveAttachments.at(i).turnId));
    } else if (row) {
        insertRow(AttachmentRows, rowOf(AttachmentRows, m_turnShown, i), *row);
        m_turnShown[i] = true;
    } else if (was) {
        removeRow(AttachmentRows, rowOf(AttachmentRows, m_turnShown, i));
        m_turnShown[i] = false;
    }
}

void ChatModel::reindexDrafts(qsizetype from)
{
    for (qsizetype i = m_drafts.size() - 1; i >= from; --i)
        m_draftAt.insert(nfcKey(m_drafts.at(i).id), i);
}

void ChatModel::reindexTurns(qsizetype from)
{
    for (qsizetype i = m_liveAttachments.size() - 1; i >= from; --i)
        m_turnAt.insert(nfcKey(m_liveAttachments.at(i).turnId), i);
}

void ChatModel::reindexInputs(qsizetype from)
{
    for (qsizetype i = m_inputs.size() - 1; i >= from; --i)
        m_inputAt.insert(nfcKey(m_inputs.at(i).input.id()), i);
}

void ChatModel::removeDraftAt(qsizetype i)
{
    const QString key = nfcKey(m_drafts.at(i).id);
    if (!m_rebuild) {
        if (m_draftShown.at(i))
            removeRow(DraftRows, rowOf(DraftRows, m_draftShown, i));
        m_draftShown.removeAt(i);
    }
    m_draftAt.remove(key);
    m_dirtyDrafts.remove(key);
    m_drafts.removeAt(i);
    reindexDrafts(i);
}

void ChatModel::removeInputAt(qsizetype i)
{
    const QString key = nfcKey(m_inputs.at(i).input.id());
    if (!m_rebuild) {
        m_transcript->removeRow(inputRow(i));
        countInput(i, -1);
        m_inputPlace.removeAt(i);
    }
    m_openChoices -= isOpenChoice(m_inputs.at(i));
    m_inputAt.remove(key);
    m_dirtyInputs.remove(key);
    m_inputs.removeAt(i);
    reindexInputs(i);
}

void ChatModel::appendInput(ChatInputEntry entry)
{
    entry.after = newestMessageKey();
    m_inputs.append(entry);
    const qsizetype i = m_inputs.size() - 1;
    m_openChoices += isOpenChoice(entry);
    m_inputAt.insert(nfcKey(entry.input.id()), i);
    if (m_rebuild)
        return;
    m_inputPlace.append(placeOf(entry.after));
    countInput(i, +1);
    m_transcript->insertRow(inputRow(i), ChatRow::input(entry));
}

void ChatModel::putInputAgain(qsizetype i, const ChatInput &input)
{
    ChatInputEntry entry{input, std::nullopt, newestMessageKey()};
    if (m_rebuild) {
        setInputAt(i, std::move(entry));
        return;
    }
    // Moved to where it is put again (the row itself is brought up to date
    // at the next sync).
    const qsizetype from = inputRow(i);
    countInput(i, -1);
    m_inputPlace[i] = placeOf(entry.after);
    setInputAt(i, std::move(entry));
    countInput(i, +1);
    const qsizetype to = inputRow(i);
    if (to != from)
        m_transcript->moveRow(from, to);
}

void ChatModel::setInputAt(qsizetype i, ChatInputEntry entry)
{
    m_openChoices += isOpenChoice(entry) - isOpenChoice(m_inputs.at(i));
    m_inputs[i] = std::move(entry);
    m_dirtyInputs.insert(nfcKey(m_inputs.at(i).input.id()));
}

void ChatModel::appendNotice(ChatNotice notice)
{
    notice.after = newestMessageKey();
    m_notices.append(notice);
    if (m_rebuild)
        return;
    const qsizetype place = placeOf(notice.after);
    if (place < 0) {
        insertRow(NoticeRows, groupStart(NoticeRows) + m_groupRows[NoticeRows], ChatRow::notice(notice));
        if (notice.after)
            ++m_tailAnchors[*notice.after];
        return;
    }
    // After the notices that follow the same message, before its questions.
    Bucket &bucket = m_buckets[place];
    m_transcript->insertRow(messageRow(place) + 1 + bucket.notices, ChatRow::notice(notice));
    ++bucket.notices;
    ++m_bodyRows;
}

void ChatModel::pendingEdited()
{
    m_pendingDirty = true;
    emit pendingChanged();
}

void ChatModel::reindexAll()
{
    m_draftAt.clear();
    reindexDrafts(0);
    m_turnAt.clear();
    reindexTurns(0);
    m_inputAt.clear();
    reindexInputs(0);
    m_turnHolding.clear();
    m_moreTurnsHolding.clear();
    for (const auto &entry : m_liveAttachments) {
        const QString turn = nfcKey(entry.turnId);
        for (const auto &a : entry.items)
            holdAttachment(nfcKey(a.id), turn);
    }
    m_openChoices = std::count_if(m_inputs.begin(), m_inputs.end(), &ChatModel::isOpenChoice);
    m_rebuild = true;
}

void ChatModel::holdAttachment(const QString &attachmentKey, const QString &turnKey)
{
    const qsizetype held = m_turnHolding.size();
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

void ChatModel::rebuildRows()
{
    Layout l = layout(m_messageAt, m_carriedIds);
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

void ChatModel::sync()
{
    if (m_rebuild) {
        rebuildRows();
    } else {
        for (const qsizetype i : std::as_const(m_replacedRows))
            if (i < m_messages.size())
                m_transcript->setRow(messageRow(i), ChatRow::message(m_messages.at(i)));
        for (const QString &key : std::as_const(m_dirtyDrafts)) {
            const qsizetype i = m_draftAt.value(key, -1);
            if (i >= 0 && m_draftShown.at(i))
                m_transcript->setRow(rowOf(DraftRows, m_draftShown, i), ChatRow::draft(m_drafts.at(i)));
        }
        for (const QString &key : std::as_const(m_dirtyTurns)) {
            const qsizetype i = m_turnAt.value(key, -1);
            if (i < 0 || !m_turnShown.at(i))
                continue;
            if (const auto row = turnRow(m_liveAttachments.at(i)))
                m_transcript->setRow(rowOf(AttachmentRows, m_turnShown, i), *row);
        }
        for (const QString &key : std::as_const(m_dirtyInputs)) {
            const qsizetype i = m_inputAt.value(key, -1);
            if (i >= 0)
                m_transcript->setRow(inputRow(i), ChatRow::input(m_inputs.at(i)));
        }
        if (m_pendingDirty) {
            QList<ChatRow> pending;
            pending.reserve(m_pending.size());
            for (const auto &p : m_pending)
                pending.append(ChatRow::pending(p));
            m_transcript->setTail(groupStart(PendingRows), pending);
            m_groupRows[PendingRows] = m_pending.size();
        }
    }
    m_replacedRows.clear();
    m_dirtyDrafts.clear();
    m_dirtyTurns.clear();
    m_dirtyInputs.clear();
    m_pendingDirty = false;

    syncWorking();
    auto label = activityLabel();
    if (label != m_lastLabel) {
        m_lastLabel = std::move(label);
        emit activityLabelChanged();
    }
    const bool open = hasOpenChoice();
    if (open != m_lastOpenChoice) {
        m_lastOpenChoice = open;
        emit hasOpenChoiceChanged();
    }
    const bool waiting = isWaitingForUser();
    if (waiting != m_lastWaiting) {
        m_lastWaiting = waiting;
        emit isWaitingForUserChanged();
    }
}

void ChatModel::syncWorking()
{
    const bool working = isWorking();
    if (working != m_lastWorking) {
        m_lastWorking = working;
        emit isWorkingChanged();
    }
}

// ------------------------------------------------------------------ writers

void ChatModel::setMessages(QList<WireMessage> messages)
{
    if (messages == m_messages)
        return;
    m_messages = std::move(messages);
    messagesReplaced();
    emit messagesChanged();
    sync();
}

void ChatModel::setPending(QList<ChatPending> pending)
{
    if (pending == m_pending)
        return;
    m_pending = std::move(pending);
    pendingEdited();
    sync();
}

void ChatModel::setDrafts(Drafts drafts)
{
    m_drafts = std::move(drafts);
    reindexAll();
    emit draftsChanged();
    sync();
}

void ChatModel::setLiveAttachments(LiveAttachments attachments)
{
    m_liveAttachments = std::move(attachments);
    reindexAll();
    emit liveAttachmentsChanged();
    sync();
}

void ChatModel::setInputs(Inputs inputs)
{
    m_inputs = std::move(inputs);
    reindexAll();
    emit inputsChanged();
    sync();
}

void ChatModel::setNotices(Notices notices)
{
    m_notices = std::move(notices);
    reindexAll();
    emit noticesChanged();
    sync();
}

void ChatModel::setActivity(std::optional<ChatActivity> activity)
{
    if (activity == m_activity)
        return;
    m_activity = std::move(activity);
    emit activityChanged();
    sync();
}

void ChatModel::setRunningTurn(std::optional<QString> turn)
{
    if (turn == m_runningTurn)
        return;
    m_runningTurn = std::move(turn);
    emit runningTurnChanged();
    sync();
}

void ChatModel::setSessionId(std::optional<QString> sessionId)
{
    if (sessionId == m_sessionId)
        return;
    m_sessionId = std::move(sessionId);
    emit sessionIdChanged();
}

void ChatModel::setSendError(std::optional<QString> error)
{
    if (error == m_sendError)
        return;
    m_sendError = std::move(error);
    emit sendErrorChanged();
}

void ChatModel::setHasLoaded(bool value)
{
    if (value == m_hasLoaded)
        return;
    m_hasLoaded = value;
    emit hasLoadedChanged();
}

void ChatModel::setLoadError(std::optional<QString> error)
{
    if (error == m_loadError)
        return;
    m_loadError = std::move(error);
    emit loadErrorChanged();
}

void ChatModel::setOlderThan(std::optional<qint64> value)
{
    if (value == m_olderThan)
        return;
    m_olderThan = value;
    emit olderThanChanged();
}

void ChatModel::setIsLoadingOlder(bool value)
{
    if (value == m_isLoadingOlder)
        return;
    m_isLoadingOlder = value;
    emit isLoadingOlderChanged();
}

void ChatModel::replacePendingEntry(const ChatPending &entry)
{
    for (auto &p : m_pending) {
        if (p.id == entry.id) {
            p = entry;
            pendingEdited();
            sync();
            return;
        }
    }
}

void ChatModel::removePending(QUuid id)
{
    const auto removed = m_pending.removeIf([&](const ChatPending &p) { return p.id == id; });
    if (removed > 0) {
        pendingEdited();
        sync();
    }
}

// ----------------------------------------------------------- applying lines

void ChatModel::apply(const ChatLine &line)
{
    applyLine(line);
    sync();
}

void ChatModel::applyLine(const ChatLine &line)
{
    if (auto turn = line.as<ChatLine::Turn>()) {
        if (turn->status == QLatin1String("started")) {
            if (m_runningTurn != turn->id) {
                m_runningTurn = turn->id;
                emit runningTurnChanged();
            }
            return;
        }
        if (m_runningTurn && sameKey(*m_runningTurn, turn->id)) {
            m_runningTurn.reset();
            emit runningTurnChanged();
        }
        if (m_activity) {
            m_activity.reset();
            emit activityChanged();
        }
        if (turn->status == QLatin1String("failed") && turn->replied == false) {
            appendNotice({turn->id, failedTurnNotice});
            emit noticesChanged();
        }
    } else if (auto a = line.as<ChatLine::Attachment>()) {
        const QString turnKey = nfcKey(a->turnId);
        // The turn's entry, looked up and (for a new turn) placed at once.
        const qsizetype turns = m_turnAt.size();
        qsizetype &at = m_turnAt[turnKey];
        const bool known = m_turnAt.size() == turns;
        if (!known)
            at = m_liveAttachments.size();
        const qsizetype i = at;
        holdAttachment(nfcKey(a->attachment.id), turnKey);
        if (known) {
            auto &items = m_liveAttachments[i].items;
            items.removeIf([&](const WireAttachment &x) { return sameKey(x.id, a->attachment.id); });
            items.append(a->attachment);
            refreshTurn(i);
        } else {
            m_liveAttachments.append({a->turnId, {a->attachment}});
            if (!m_rebuild) {
                m_turnShown.append(false);
                refreshTurn(m_liveAttachments.size() - 1);
            }
        }
        emit liveAttachmentsChanged();
    } else if (auto m = line.as<ChatLine::Message>()) {
        const WireMessage &message = m->message;
        const QString key = nfcKey(message.id);
        const qsizetype index = m_messageAt.value(key, -1);
        if (index >= 0) {
            const WireMessage old = std::exchange(m_messages[index], message);
            // Another spelling of the id gives a new row id: replaced in place
            // all the same.
            m_replacedRows.append(index);
            carry(message, +1);
            carry(old, -1);
        } else {
            // The draft it replaces turns into it in place: its row moves to
            // the end of the messages if other drafts come before it.
            const qsizetype draft = m_draftAt.value(key, -1);
            if (!m_rebuild && draft >= 0 && m_draftShown.at(draft)) {
                const qsizetype at = groupStart(DraftRows);
                m_transcript->moveRow(rowOf(DraftRows, m_draftShown, draft), at);
                m_transcript->setRow(at, ChatRow::message(message));
                m_draftShown[draft] = false;
                --m_groupRows[DraftRows];
            } else if (!m_rebuild) {
                m_transcript->insertRow(groupStart(DraftRows), ChatRow::message(message));
            }
            m_messages.append(message);
            m_messageAt.insert(key, m_messages.size() - 1);
            carry(message, +1);
            // The questions and notices that came while it streamed in now
            // follow it in the body.
            if (m_tailAnchors.contains(key))
                m_rebuild = true;
        }
        emit messagesChanged();
        // Its draft: shown until now unless the message was known already.
        bool removed = false;
        for (qsizetype i = m_draftAt.value(key, -1); i >= 0; i = m_draftAt.value(key, -1)) {
            removeDraftAt(i);
            removed = true;
        }
        if (removed)
            emit draftsChanged();
        if (message.isUser())
            reconcilePending(message);
    } else if (auto d = line.as<ChatLine::Delta>()) {
        applyDelta(*d);
    } else if (auto act = line.as<ChatLine::Activity>()) {
        if (act->activity != m_activity) {
            m_activity = act->activity;
            emit activityChanged();
        }
    } else if (auto in = line.as<ChatLine::Input>()) {
        const qsizetype i = m_inputAt.value(nfcKey(in->input.id()), -1);
        if (i >= 0)
            putInputAgain(i, in->input);
        else
            appendInput({in->input, std::nullopt});
        emit inputsChanged();
    } else if (auto r = line.as<ChatLine::InputResolved>()) {
        const QString key = nfcKey(r->requestId);
        const qsizetype i = m_inputAt.value(key, -1);
        if (i < 0) {
            // No question with that id: nothing changes.
        } else if (r->answer) {
            ChatInputEntry entry = m_inputs.at(i);
            entry.answer = r->answer;
            setInputAt(i, std::move(entry));
            emit inputsChanged();
        } else {
            for (qsizetype k = i; k >= 0; k = m_inputAt.value(key, -1))
                removeInputAt(k);
            emit inputsChanged();
        }
    }
    // ready, moved, reconnect and unknown lines change nothing.
}

void ChatModel::applyDelta(const ChatLine::Delta &delta)
{
    const QString key = nfcKey(delta.id);
    const qsizetype at = m_draftAt.value(key, -1);
    if (at < 0) {
        if (delta.offset != 0)
            return; // the start of the draft is missing
        ChatDraft d{delta.id, delta.text};
        measure(d);
        m_drafts.append(d);
        m_draftAt.insert(key, m_drafts.size() - 1);
        if (!m_rebuild) {
            // A draft whose message is here already shows no row.
            const bool shown = !m_messageAt.contains(key);
            if (shown)
                insertRow(DraftRows, groupStart(DraftRows) + m_groupRows[DraftRows], ChatRow::draft(d));
            m_draftShown.append(shown);
        }
        emit draftsChanged();
        return;
    }
    ChatDraft *draft = &m_drafts[at];
    if (draft->graphemes < 0)
        measure(*draft);
    const qsizetype n = draft->graphemes;
    if (delta.offset < 0 || delta.offset > n)
        return; // a gap: part of the text is missing
    if (delta.offset == n) {
        appendMeasured(*draft, delta.text);
    } else {
        draft->text = draft->text.left(text::utf16Offset(draft->text, delta.offset)) + delta.text;
        measure(*draft);
    }
    m_dirtyDrafts.insert(key);
    emit draftsChanged();
}

void ChatModel::reconcilePending(const WireMessage &message)
{
    QList<QString> ids = message.deliveryIds.value_or(QList<QString>{});
    if (message.deliveryId)
        ids.append(*message.deliveryId);
    if (!ids.isEmpty()) {
        for (qsizetype i = 0; i < m_pending.size(); ++i) {
            const auto &p = m_pending.at(i);
            if (p.deliveryId &&
                std::any_of(ids.begin(), ids.end(), [&](const QString &id) { return sameKey(id, *p.deliveryId); })) {
                markEchoed(p.id);
                m_pending.removeAt(i);
                pendingEdited();
                return;
            }
        }
    }
    const QString content = text::trimmedWhitespaceAndNewlines(message.content);
    for (qsizetype i = 0; i < m_pending.size(); ++i) {
        if (sameKey(text::trimmedWhitespaceAndNewlines(m_pending.at(i).text), content)) {
            markEchoed(m_pending.at(i).id);
            m_pending.removeAt(i);
            pendingEdited();
            return;
        }
    }
}

void ChatModel::markEchoed(QUuid id)
{
    const auto it = m_sending.find(id);
    if (it != m_sending.end())
        *it = true;
}

void ChatModel::reconcileAllPending()
{
    for (const auto &m : m_messages)
        if (m.isUser())
            reconcilePending(m);
    sync();
}

// ------------------------------------------------------ opening and paging

AheadRequest ChatModel::openingRequest()
{
    return AheadRequest{
        chatPath, {{QStringLiteral("limit"), QString::number(pageSize)}}, {{"X-Talvo-Chat-Snapshot", "1"}}};
}

QCoro::Task<> ChatModel::open()
{
    co_await openOnce();
}

QCoro::Task<ChatModel::OpenOutcome> ChatModel::openOnce()
{
    QPointer<ChatModel> self(this);
    const quint64 generation = ++m_generation;
    m_stream->stop();

    std::optional<ChatOpened> snapshot;
    QString error;
    QString logged;
    try {
        if (!m_api)
            throw TransportError(QStringLiteral("The chat is not connected to the service."));
        // A snapshot the session sent ahead at start is taken here.
        const AheadRequest opening = openingRequest();
        auto request =
            m_api->sendDecoded<ChatOpened>("GET", opening.path, opening.query, std::nullopt, opening.headers);
        snapshot = co_await std::move(request);
    } catch (const std::exception &e) {
        error = describe(e);
        logged = describeForLog(e);
    }
    if (!self || m_generation != generation)
        co_return OpenOutcome::Stale;

    if (!snapshot) {
        qCCritical(lcChat, "Opening the chat failed: %s", qUtf8Printable(text::forLog(logged)));
        setLoadError(error);
        setHasLoaded(true);
        co_return OpenOutcome::Failed;
    }

    setSessionId(snapshot->sessionId);
    if (m_messages != snapshot->messages) {
        m_messages = std::move(snapshot->messages);
        messagesReplaced();
        emit messagesChanged();
    }
    setOlderThan(snapshot->olderThan);
    m_drafts.clear();
    m_liveAttachments.clear();
    m_inputs.clear();
    m_notices.clear();
    reindexAll();
    emit draftsChanged();
    emit liveAttachmentsChanged();
    emit inputsChanged();
    emit noticesChanged();
    if (m_activity) {
        m_activity.reset();
        emit activityChanged();
    }
    if (m_runningTurn) {
        m_runningTurn.reset();
        emit runningTurnChanged();
    }
    if (snapshot->live)
        for (const auto &line : *snapshot->live)
            applyLine(line);
    reconcileAllPending(); // also brings the transcript up to date
    m_cursor = snapshot->cursor;
    setLoadError(std::nullopt);
    setHasLoaded(true);
    startStream();
    co_return OpenOutcome::Applied;
}

QCoro::Task<> ChatModel::loadOlder()
{
    if (!m_olderThan || m_isLoadingOlder || !m_api)
        co_return;
    QPointer<ChatModel> self(this);
    const qint64 before = *m_olderThan;
    setIsLoadingOlder(true);
    std::optional<ChatOpened> page;
    try {
        Query query;
        query.append({QStringLiteral("before"), QString::number(before)});
        query.append({QStringLiteral("limit"), QString::number(pageSize)});
        auto request = m_api->sendDecoded<ChatOpened>("GET", chatPath, query);
        page = co_await std::move(request);
    } catch (const std::exception &) {
        // A failed page is asked for again the next time.
    }
    if (!self)
        co_return;
    if (page) {
        QSet<QString> known = messageIdSet(m_messages);
        QList<WireMessage> merged;
        merged.reserve(page->messages.size() + m_messages.size());
        for (auto &m : page->messages)
            if (!known.contains(nfcKey(m.id)))
                merged.append(std::move(m));
        if (!merged.isEmpty()) {
            merged.append(m_messages);
            m_messages = std::move(merged);
            messagesReplaced();
            emit messagesChanged();
            sync();
        }
        setOlderThan(page->olderThan);
    }
    setIsLoadingOlder(false);
}

// ------------------------------------------------------------------ stream

void ChatModel::startStream()
{
    m_stream->start();
}

void ChatModel::closeStream()
{
    ++m_generation;
    m_stream->stop();
}

QCoro::Task<bool> ChatModel::reopenAfterMove()
{
    const OpenOutcome outcome = co_await openOnce();
    co_return outcome != OpenOutcome::Failed;
}

std::optional<ChatStream::End> ChatModel::streamLine(const QByteArray &bytes)
{
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt; // not a line we can read; skipped
    const QJsonValue value(doc.object());
    try {
        if (auto cursor = ChatLine::decodeCursor(value))
            m_cursor = std::move(cursor);
    } catch (const DecodeError &) {
        // A cursor of another type leaves the stored one.
    }
    ChatLine line;
    try {
        line = ChatLine::decode(value);
    } catch (const DecodeError &) {
        return std::nullopt;
    }
    if (line.is<ChatLine::Moved>())
        return ChatStream::End::Moved;
    if (line.is<ChatLine::Reconnect>())
        return ChatStream::End::Reconnect;
    applyLine(line);
    // The rest waits for the end of the received piece, but not the working
    // flag: a turn that ends and one that starts in one piece are two edges.
    syncWorking();
    return std::nullopt;
}

// ----------------------------------------------------------------- sending

QCoro::Task<> ChatModel::send(QString text, std::optional<QString> replyTo)
{
    const QString trimmed = text::trimmedWhitespaceAndNewlines(text);
    if (trimmed.isEmpty())
        co_return;
    QPointer<ChatModel> self(this);
    ChatPending copy{QUuid::createUuid(), trimmed, std::nullopt, false};
    m_pending.append(copy);
    m_sending.insert(copy.id, false);
    pendingEdited();
    sync();
    setSendError(std::nullopt);

    QJsonObject body{{QStringLiteral("message"), trimmed}};
    json::putOptional(body, "sessionId", m_sessionId);
    json::putOptional(body, "replyTo", replyTo);

    std::optional<ChatSent> reply;
    QString error;
    try {
        if (!m_api)
            throw TransportError(QStringLiteral("The chat is not connected to the service."));
        reply = co_await m_api->sendDecoded<ChatSent>("POST", QStringLiteral("/api/v1/chat/messages"), {}, body);
    } catch (const DecodeError &e) {
        // The screen shows the sentence; what was wrong is for the log.
        error = describe(e);
        qCCritical(lcChat, "Sending the message failed: %s", qUtf8Printable(text::forLog(describeForLog(e))));
    } catch (const std::exception &e) {
        error = describe(e);
    }
    if (!self)
        co_return;
    // The service has a message that the stream brought back, whatever
    // became of the reply.
    const bool echoed = m_sending.take(copy.id);
    if (!reply && echoed)
        co_return;
    if (!reply) {
        copy.failed = true;
        replacePendingEntry(copy);
        setSendError(error);
        co_return;
    }
    copy.deliveryId = reply->deliveryId;
    replacePendingEntry(copy);

    if (m_sessionId == reply->sessionId) {
        if (reply->cursor) {
            m_cursor = reply->cursor;
            startStream();
        }
        co_return;
    }
    setSessionId(reply->sessionId);
    if (reply->cursor) {
        m_cursor = reply->cursor;
        startStream();
    } else {
        co_await open();
    }
}

QCoro::Task<> ChatModel::retry(ChatPending entry)
{
    // Only an entry that is still listed is sent again: a second click on
    // the same row finds it gone and sends nothing.
    const bool listed =
        std::any_of(m_pending.begin(), m_pending.end(), [&](const ChatPending &p) { return p.id == entry.id; });
    if (!listed)
        co_return;
    removePending(entry.id);
    co_await send(entry.text, std::nullopt);
}

void ChatModel::discardPending(QUuid id)
{
    removePending(id);
}

QCoro::Task<> ChatModel::stop()
{
    if (!m_sessionId || !m_api)
        co_return;
    QJsonObject body{{QStringLiteral("sessionId"), *m_sessionId}};
    try {
        co_await m_api->send("POST", QStringLiteral("/api/v1/chat/stop"), {}, body);
    } catch (const std::exception &) {
        // The stream tells when the turn ends; a failed stop shows nothing.
    }
}

QCoro::Task<bool> ChatModel::answer(ChatInput input, std::optional<QString> optionId, std::optional<QString> text)
{
    if (!m_sessionId || !m_api)
        co_return false;
    QPointer<ChatModel> self(this);
    QJsonObject body{{QStringLiteral("sessionId"), *m_sessionId}, {QStringLiteral("requestId"), input.id()}};
    json::putOptional(body, "optionId", optionId);
    json::putOptional(body, "text", text);

    bool ok = false;
    bool closed = false;
    try {
        co_await m_api->send("POST", QStringLiteral("/api/v1/chat/inputs"), {}, body);
        ok = true;
    } catch (const APIError &e) {
        closed = e.status() == 409;
    } catch (const std::exception &) {
    }
    if (!self)
        co_return ok;

    if (ok) {
        std::optional<QString> recorded = text;
        if (optionId && input.request.options) {
            for (const auto &option : *input.request.options) {
                if (option.id == *optionId) {
                    recorded = option.label;
                    break;
                }
            }
        }
        const qsizetype i = m_inputAt.value(nfcKey(input.id()), -1);
        if (i >= 0) {
            ChatInputEntry entry = m_inputs.at(i);
            entry.answer = recorded;
            setInputAt(i, std::move(entry));
            emit inputsChanged();
            sync();
        }
        co_return true;
    }
    if (closed) {
        setSendError(answerClosedText);
        const QString key = nfcKey(input.id());
        if (m_inputAt.contains(key)) {
            for (qsizetype i = m_inputAt.value(key, -1); i >= 0; i = m_inputAt.value(key, -1))
                removeInputAt(i);
            emit inputsChanged();
            sync();
        }
        co_return false;
    }
    setSendError(answerFailedText);
    co_return false;
}

// -------------------------------------------------------- view entry points

void ChatModel::openChat()
{
    open();
}

void ChatModel::loadOlderPage()
{
    loadOlder();
}

void ChatModel::sendMessage(const QString &text)
{
    send(text, std::nullopt);
}

void ChatModel::retryPending(const QString &pendingId)
{
    const QUuid id(pendingId);
    for (const auto &p : m_pending) {
        if (p.id == id) {
            retry(p);
            return;
        }
    }
}

void ChatModel::discardPendingEntry(const QString &pendingId)
{
    discardPending(QUuid(pendingId));
}

void ChatModel::stopTurn()
{
    stop();
}

void ChatModel::answerInput(const QString &requestId, const QString &optionId)
{
    for (const auto &entry : m_inputs) {
        if (entry.input.id() == requestId) {
            [](QPointer<ChatModel> self, ChatInput input, QString optionId) -> QCoro::Task<> {
                const bool accepted = co_await self->answer(input, optionId, std::nullopt);
                if (self)
                    emit self->answerFinished(input.id(), accepted);
            }(QPointer<ChatModel>(this), entry.input, optionId);
            return;
        }
    }
    emit answerFinished(requestId, false);
}

} // namespace talvo
