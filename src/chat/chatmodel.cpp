/*
 * Keeps one chat in step with the service. openOnce() fetches a snapshot, replaces the state with
 * it and starts the stream, whose lines then come through streamLine() and applyLine() into six
 * lists: messages, drafts, live attachments, notices, questions and pending sends. m_rows is told
 * of a list change right after it, and sync() later brings the transcript and the derived flags up
 * to date, so a caller of applyLine() has to see that sync() follows. Coroutines that use the
 * model's members after a wait hold a QPointer and check it first.
 */
#include "chatmodel.h"

#include "apiclient.h"
#include "talvo_build.h"
#include "text.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QTextBoundaryFinder>
#include <algorithm>

namespace talvo {

Q_LOGGING_CATEGORY(lcChat, TALVO_LOG_SUBSYSTEM ".chat", QtCriticalMsg)

namespace {

const QString chatPath = QStringLiteral("/api/v1/chat");

// Grapheme clusters of `s` and the UTF-16 index where the last one starts.
std::pair<qsizetype, qsizetype> graphemeInfo(const QString &s)
{
    if (s.isEmpty())
        return {0, 0};
    // Starting at 0, each boundary found is the end of a cluster, and the one before it is where
    // that cluster starts. For "ab" the boundaries are 1 and 2, which gives a count of 2 and a
    // last start of 1.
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
    // The last cluster is measured again because the new text can extend it. "cafe" has 4
    // clusters, the last at 3: appending a combining accent leaves one cluster in the tail, so the
    // count stays 4 - 1 + 1 = 4; appending "s!" makes the tail "es!" with three, so 4 - 1 + 3 = 6
    // with the last at 3 + 2 = 5.
    const QString tail = QStringView(d.text).mid(d.lastClusterStart).toString() + text;
    auto [count, last] = graphemeInfo(tail);
    d.graphemes = d.graphemes - 1 + count;
    d.lastClusterStart += last;
    d.text += text;
}

// Ids go to m_rows as keys in this form; a lookup with the raw id could miss one that is composed
// differently.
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
      m_transcript(new TranscriptModel(this)),
      m_rows({m_messages, m_drafts, m_liveAttachments, m_notices, m_inputs, m_pending}, m_transcript)
{
}

ChatModel::~ChatModel()
{
    // Stopped here because a line that came later would change lists that are destroyed right
    // after this body.
    m_stream->stop();
}

// ------------------------------------------------------------ derived values

bool ChatModel::isWorking() const
{
    // Either one is enough: a turn can have started without an activity yet, and an activity can
    // arrive for no known turn.
    return m_runningTurn.has_value() || m_activity.has_value();
}

bool ChatModel::isOpenChoice(const ChatInputEntry &entry)
{
    return !entry.answer && entry.input.request.options && !entry.input.request.options->isEmpty();
}

bool ChatModel::hasOpenChoice() const
{
    // A running count instead of a search: appendInput(), setInputAt() and removeInputAt() adjust
    // it, entriesReplaced() counts afresh. A change to m_inputs that goes past them leaves it
    // wrong.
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

QList<ChatRow> ChatModel::rows() const
{
    return m_rows.rows();
}

// --------------------------------------------------- changing the lists

// Each change to a list is said to the rows right after it.

void ChatModel::removeDraftAt(qsizetype i)
{
    const QString key = nfcKey(m_drafts.at(i).id);
    m_drafts.removeAt(i);
    m_rows.draftRemoved(i, key);
}

void ChatModel::removeInputAt(qsizetype i)
{
    m_openChoices -= isOpenChoice(m_inputs.at(i));
    const ChatInputEntry removed = m_inputs.takeAt(i);
    m_rows.inputRemoved(i, removed);
}

void ChatModel::appendInput(ChatInputEntry entry, const QString &key)
{
    entry.after = m_rows.newestMessageKey();
    m_openChoices += isOpenChoice(entry);
    m_inputs.append(std::move(entry));
    m_rows.inputAppended(key);
}

void ChatModel::putInputAgain(qsizetype i, const ChatInput &input)
{
    // The old anchor is read first because setInputAt() overwrites it and the rows are told of it
    // afterwards. Asked again, a question loses its answer and is anchored to the newest message.
    const std::optional<QString> after = m_inputs.at(i).after;
    setInputAt(i, {input, std::nullopt, m_rows.newestMessageKey()});
    m_rows.inputPutAgain(i, after);
}

void ChatModel::setInputAt(qsizetype i, ChatInputEntry entry)
{
    // The difference is taken before the entry is overwritten: answering an open choice gives 0 -
    // 1 = -1, asking an answered one again gives 1 - 0 = +1, and a question without options gives
    // 0.
    m_openChoices += isOpenChoice(entry) - isOpenChoice(m_inputs.at(i));
    m_inputs[i] = std::move(entry);
    m_rows.inputChanged(i);
}

void ChatModel::appendNotice(ChatNotice notice)
{
    notice.after = m_rows.newestMessageKey();
    m_notices.append(std::move(notice));
    m_rows.noticeAppended();
}

void ChatModel::pendingEdited()
{
    m_rows.pendingChanged();
    emit pendingChanged();
}

void ChatModel::entriesReplaced()
{
    m_rows.entriesReplaced();
    m_openChoices = std::count_if(m_inputs.begin(), m_inputs.end(), &ChatModel::isOpenChoice);
}

// Ends a batch of changes: the transcript first, so that slots find it current, then a signal for
// each derived value that differs from the one last announced. A label that changes and changes
// back within a batch gives no signal.
void ChatModel::sync()
{
    m_rows.sync();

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
    m_rows.messagesReplaced();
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
    entriesReplaced();
    emit draftsChanged();
    sync();
}

void ChatModel::setLiveAttachments(LiveAttachments attachments)
{
    m_liveAttachments = std::move(attachments);
    entriesReplaced();
    emit liveAttachmentsChanged();
    sync();
}

void ChatModel::setInputs(Inputs inputs)
{
    m_inputs = std::move(inputs);
    entriesReplaced();
    emit inputsChanged();
    sync();
}

void ChatModel::setNotices(Notices notices)
{
    m_notices = std::move(notices);
    entriesReplaced();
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

// Puts a changed copy over the listed entry with the same id. An entry that is no longer listed,
// because its message came back or it was discarded, stays out: a late reply does not bring it
// back.
void ChatModel::replacePendingEntry(const ChatPending &entry)
{
    for (auto &p : m_pending) {
        if (p.id == entry.id) {
            p = entry;
            pendingEdited();
            sync();
            // Leave at once: a slot of the signals may have changed m_pending under this loop.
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
        // A status other than "started" ends a turn. Only the running turn's own end clears
        // m_runningTurn, so a late end of an earlier turn leaves the newer one running; the
        // activity is cleared in both cases.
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
        const auto [i, isNew] = m_rows.placeTurn(turnKey);
        if (isNew) {
            m_liveAttachments.append({a->turnId, {a->attachment}});
            m_rows.turnAppended();
        } else {
            auto &items = m_liveAttachments[i].items;
            // An attachment that comes again replaces the earlier one and goes to the end: a, b
            // and then a again leaves b, a.
            items.removeIf([&](const WireAttachment &x) { return sameKey(x.id, a->attachment.id); });
            items.append(a->attachment);
        }
        m_rows.attachmentAdded(i, turnKey, nfcKey(a->attachment.id));
        emit liveAttachmentsChanged();
    } else if (auto m = line.as<ChatLine::Message>()) {
        const WireMessage &message = m->message;
        const QString key = nfcKey(message.id);
        const qsizetype index = m_rows.messageIndex(key);
        if (index >= 0) {
            const WireMessage old = std::exchange(m_messages[index], message);
            m_rows.messageReplaced(index, old);
        } else {
            m_messages.append(message);
            m_rows.messageAppended(key);
        }
        emit messagesChanged();
        // Its draft: shown until now unless the message was known already.
        bool removed = false;
        // Looked up again after each removal, because the positions shift; the loop ends when no
        // draft with this id is left.
        for (qsizetype i = m_rows.draftIndex(key); i >= 0; i = m_rows.draftIndex(key)) {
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
        const QString key = nfcKey(in->input.id());
        const qsizetype i = m_rows.inputIndex(key);
        if (i >= 0)
            putInputAgain(i, in->input);
        else
            appendInput({in->input, std::nullopt}, key);
        emit inputsChanged();
    } else if (auto r = line.as<ChatLine::InputResolved>()) {
        const QString key = nfcKey(r->requestId);
        const qsizetype i = m_rows.inputIndex(key);
        if (i < 0) {
            // No question with that id: nothing changes.
        } else if (r->answer) {
            ChatInputEntry entry = m_inputs.at(i);
            entry.answer = r->answer;
            setInputAt(i, std::move(entry));
            emit inputsChanged();
        } else {
            for (qsizetype k = i; k >= 0; k = m_rows.inputIndex(key))
                removeInputAt(k);
            emit inputsChanged();
        }
    }
    // ready, moved, reconnect and unknown lines change nothing.
}

// Joins a piece of streamed text to the draft with its id. The offset counts grapheme clusters,
// not UTF-16 units: equal to the draft's length it appends, below that the draft is cut there and
// goes on with the new text, and otherwise the piece is dropped. With the draft "Hello" (5),
// offset 5 and " you" give "Hello you", offset 2 and "y" give "Hey", and offset 7 changes nothing.
void ChatModel::applyDelta(const ChatLine::Delta &delta)
{
    const QString key = nfcKey(delta.id);
    const qsizetype at = m_rows.draftIndex(key);
    if (at < 0) {
        if (delta.offset != 0)
            return; // the start of the draft is missing
        ChatDraft d{delta.id, delta.text};
        measure(d);
        m_drafts.append(std::move(d));
        m_rows.draftAppended(key);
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
        // The cluster offset becomes a UTF-16 index first: an emoji of two units is one cluster,
        // so offset 1 after it cuts at index 2. The stored position of the last cluster does not
        // survive the cut, so the whole text is measured.
        draft->text = draft->text.left(text::utf16Offset(draft->text, delta.offset)) + delta.text;
        measure(*draft);
    }
    m_rows.draftChanged(key);
    emit draftsChanged();
}

// Removes the pending copy of a user message that the service has sent back, at most one for each
// message: of two pending "ok", one echo leaves the other. Delivery ids decide first. The text is
// compared when no id matches, which also covers an echo that arrives before send() has learned
// the delivery id from its reply.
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
                // Marked before the removal, as p refers into the list.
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

// Tells a send() still waiting for its reply that the service has the message. m_sending holds
// only such sends; for an id that is not there nothing happens.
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

// Replaces the whole state with a fresh snapshot and starts the stream. Failed keeps the lists as
// they were, with the stream stopped and the error set; Stale means that the model is gone or a
// newer call took over, and nothing more is touched.
QCoro::Task<ChatModel::OpenOutcome> ChatModel::openOnce()
{
    QPointer<ChatModel> self(this);
    // A later opening or closeStream() raises the number again, and this one then knows its
    // snapshot is outdated.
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
        m_rows.messagesReplaced();
        emit messagesChanged();
    }
    setOlderThan(snapshot->olderThan);
    // These four start empty because the live lines below build them again. A notice, for one, is
    // appended without a look for an equal one, so a kept notice could show twice.
    m_drafts.clear();
    m_liveAttachments.clear();
    m_inputs.clear();
    m_notices.clear();
    entriesReplaced();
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
    // No m_olderThan means there is no older page to ask for; m_isLoadingOlder keeps it to one
    // request at a time.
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
        // Collected after the wait, since the stream may have added messages meanwhile. Where a
        // page overlaps the list, known messages are left out: m1, m2, m3 before a list of m3, m4
        // adds only m1 and m2.
        QSet<QString> known = messageIdSet(m_messages);
        QList<WireMessage> merged;
        merged.reserve(page->messages.size() + m_messages.size());
        for (auto &m : page->messages)
            if (!known.contains(nfcKey(m.id)))
                merged.append(std::move(m));
        if (!merged.isEmpty()) {
            merged.append(m_messages);
            m_messages = std::move(merged);
            m_rows.messagesReplaced();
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
    // Makes an opening that still waits for its snapshot end as stale; it would start the stream
    // again otherwise.
    ++m_generation;
    m_stream->stop();
}

QCoro::Task<bool> ChatModel::reopenAfterMove()
{
    const OpenOutcome outcome = co_await openOnce();
    // A stale opening is no failure: a newer one, or closeStream(), has taken over.
    co_return outcome != OpenOutcome::Failed;
}

// Takes one received line and returns the reason when the stream is to end, or nothing to go on.
// Lines that cannot be read are skipped, and sync() is not called here.
std::optional<ChatStream::End> ChatModel::streamLine(const QByteArray &bytes)
{
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt; // not a line we can read; skipped
    const QJsonValue value(doc.object());
    // The cursor is stored before the line is decoded, so a line that this code cannot decode
    // still moves the position on.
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
    // Listed before the request, so the message shows at once and an echo that overtakes the reply
    // finds its copy. The flag in m_sending stays false until markEchoed() sets it.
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
    // The copy is already gone from m_pending, so an error here would only lead the user to send
    // the message twice.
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
    // The message landed in another session, as when the chat had none yet. Without a cursor there
    // is no place to start the stream from, so the chat is opened anew.
    setSessionId(reply->sessionId);
    if (reply->cursor) {
        m_cursor = reply->cursor;
        startStream();
    } else {
        co_await open();
    }
}

// The entry comes by value because removePending() destroys the listed one that retryPending()
// passes. The text goes out as a new send, with a new id at the end of the list.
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

// Sends the answer to a question and tells whether the service took it. Accepted, the answer is
// recorded with the question; refused with status 409, the question counts as closed and is
// removed; after other failures it stays, so the user can try again.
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
        // The question records the label of the chosen option, not its id: id "y" with label "Yes"
        // is recorded as "Yes". Without a matching option the given text is kept.
        std::optional<QString> recorded = text;
        if (optionId && input.request.options) {
            for (const auto &option : *input.request.options) {
                if (option.id == *optionId) {
                    recorded = option.label;
                    break;
                }
            }
        }
        const qsizetype i = m_rows.inputIndex(nfcKey(input.id()));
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
        if (m_rows.inputIndex(key) >= 0) {
            for (qsizetype i = m_rows.inputIndex(key); i >= 0; i = m_rows.inputIndex(key))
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
    // A QCoro task starts at once and runs on when the returned object is dropped, so these entry
    // points need no waiting.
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
            // retry() changes m_pending before its first wait, so the loop must not go on.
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
            // The lambda object is gone after this statement while its coroutine may still wait,
            // so everything it needs comes in as by-value parameters, which live in the
            // coroutine's frame, and nothing is captured.
            [](QPointer<ChatModel> self, ChatInput input, QString optionId) -> QCoro::Task<> {
                const bool accepted = co_await self->answer(input, optionId, std::nullopt);
                if (self)
                    emit self->answerFinished(input.id(), accepted);
            }(QPointer<ChatModel>(this), entry.input, optionId);
            return;
        }
    }
    // An unknown question is reported too, so the caller is not left waiting.
    emit answerFinished(requestId, false);
}

} // namespace talvo
