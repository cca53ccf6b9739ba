#pragma once

#include "apiclient.h"
#include "chatrecords.h"
#include "chatrow.h"
#include "chatstream.h"
#include "transcriptmodel.h"
#include "transcriptrows.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QtQml/qqmlregistration.h>
#include <chrono>
#include <qcoro/qcorotask.h>

namespace talvo {

class Sleeper;

// The user's chat with the assistant: the transcript, the reply while it
// streams in, attachments and questions of the running turn, messages on
// their way, notices, and the bookkeeping of the chat stream. Main thread
// only. Views read `transcript` (the rows as a list model) and the
// properties; they start operations through the Q_INVOKABLE wrappers and read
// the outcome from the properties.
//
// What it decides: the chat's state, and what an opened snapshot, an older
// page, a stream line, a sent message and an answer change in it. What it
// leaves to others: the stream's connection is ChatStream's; where each entry
// shows in the transcript, and the edits of the transcript, are
// TranscriptRows's: every change to a list is said to it as it is made.
class ChatModel : public QObject, private ChatStream::Reader {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The shell makes the chat model")
    Q_PROPERTY(bool hasLoaded READ hasLoaded NOTIFY hasLoadedChanged)
    Q_PROPERTY(QString loadError READ loadErrorText NOTIFY loadErrorChanged)
    Q_PROPERTY(bool hasLoadError READ hasLoadError NOTIFY loadErrorChanged)
    Q_PROPERTY(QString sessionId READ sessionIdText NOTIFY sessionIdChanged)
    Q_PROPERTY(int messageCount READ messageCount NOTIFY messagesChanged)
    Q_PROPERTY(bool hasOlder READ hasOlder NOTIFY olderThanChanged)
    Q_PROPERTY(bool isLoadingOlder READ isLoadingOlder NOTIFY isLoadingOlderChanged)
    Q_PROPERTY(QString sendError READ sendErrorText NOTIFY sendErrorChanged)
    Q_PROPERTY(QString runningTurn READ runningTurnText NOTIFY runningTurnChanged)
    Q_PROPERTY(bool isWorking READ isWorking NOTIFY isWorkingChanged)
    Q_PROPERTY(QString activityLabel READ activityLabelText NOTIFY activityLabelChanged)
    Q_PROPERTY(bool hasActivityLabel READ hasActivityLabel NOTIFY activityLabelChanged)
    Q_PROPERTY(bool hasOpenChoice READ hasOpenChoice NOTIFY hasOpenChoiceChanged)
    Q_PROPERTY(bool isWaitingForUser READ isWaitingForUser NOTIFY isWaitingForUserChanged)
    Q_PROPERTY(QStringList inputRequestIds READ inputRequestIds NOTIFY inputsChanged)
    Q_PROPERTY(talvo::TranscriptModel *transcript READ transcript CONSTANT)

public:
    using Drafts = QList<ChatDraft>;
    using LiveAttachments = QList<ChatLiveAttachments>;
    using Inputs = QList<ChatInputEntry>;
    using Notices = QList<ChatNotice>;

    static constexpr int pageSize = 40;
    static inline const QString failedTurnNotice = QStringLiteral("Something went wrong on my side. Try again.");
    static inline const QString answerClosedText = QStringLiteral("That request is no longer open.");
    static inline const QString answerFailedText = QStringLiteral("Your answer could not be sent. Try again.");

    explicit ChatModel(APIClient *api, QObject *parent = nullptr);
    ~ChatModel() override;

    // Clock of the back-off and idle waits (the system boot clock by default);
    // the unit of the back-off steps (1 s by default) and the idle time-out of
    // one connection (300 s by default).
    void setSleeper(Sleeper *sleeper) { m_stream->setSleeper(sleeper); }
    void setBackoffUnit(std::chrono::milliseconds unit) { m_stream->setBackoffUnit(unit); }
    void setIdleTimeout(std::chrono::milliseconds timeout) { m_stream->setIdleTimeout(timeout); }
    std::chrono::milliseconds backoffDelay(qint64 failures) const { return m_stream->backoffDelay(failures); }
    std::chrono::milliseconds idleTimeout() const { return m_stream->idleTimeout(); }

    // State.
    bool hasLoaded() const { return m_hasLoaded; }
    const std::optional<QString> &loadError() const { return m_loadError; }
    const std::optional<QString> &sessionId() const { return m_sessionId; }
    const QList<WireMessage> &messages() const { return m_messages; }
    const Drafts &drafts() const { return m_drafts; }
    const LiveAttachments &liveAttachments() const { return m_liveAttachments; }
    const QList<ChatPending> &pending() const { return m_pending; }
    const Inputs &inputs() const { return m_inputs; }
    const Notices &notices() const { return m_notices; }
    const std::optional<ChatActivity> &activity() const { return m_activity; }
    const std::optional<QString> &runningTurn() const { return m_runningTurn; }
    const std::optional<qint64> &olderThan() const { return m_olderThan; }
    bool isLoadingOlder() const { return m_isLoadingOlder; }
    const std::optional<QString> &sendError() const { return m_sendError; }
    const std::optional<QString> &cursor() const { return m_cursor; }
    quint64 generation() const { return m_generation; }
    // A stream loop is running (not cancelled).
    bool isStreaming() const { return m_stream->isRunning(); }

    // Derived values, computed from the state on every call. The rows: each
    // message followed by the notices and then the questions that came after
    // it (see ChatInputEntry::after); then the drafts, the live attachments,
    // the notices and questions that came before any message or while a
    // message was streaming in, and the pending messages.
    bool isWorking() const;
    QList<ChatRow> rows() const;
    bool hasOpenChoice() const;
    bool isWaitingForUser() const;
    std::optional<QString> activityLabel() const;

    TranscriptModel *transcript() const { return m_transcript; }

    // Whole-value writers. `messages`, `pending` and the optional fields
    // notify only when the value changes; drafts, live attachments, inputs
    // and notices notify on every write.
    void setMessages(QList<WireMessage> messages);
    void setPending(QList<ChatPending> pending);
    void setDrafts(Drafts drafts);
    void setLiveAttachments(LiveAttachments attachments);
    void setInputs(Inputs inputs);
    void setNotices(Notices notices);
    void setActivity(std::optional<ChatActivity> activity);
    void setRunningTurn(std::optional<QString> turn);
    void setSessionId(std::optional<QString> sessionId);
    void setSendError(std::optional<QString> error);
    void setCursor(std::optional<QString> cursor) { m_cursor = std::move(cursor); }

    // The request open() sends for the snapshot (the newest page and the
    // running turn); the session sends it ahead at start.
    static AheadRequest openingRequest();

    // Operations.
    QCoro::Task<> open();
    QCoro::Task<> loadOlder();
    void startStream();
    void closeStream();
    void apply(const ChatLine &line);
    void reconcilePending(const WireMessage &message);
    void reconcileAllPending();
    QCoro::Task<> send(QString text, std::optional<QString> replyTo = std::nullopt);
    QCoro::Task<> retry(ChatPending entry);
    void discardPending(QUuid id);
    QCoro::Task<> stop();
    QCoro::Task<bool> answer(ChatInput input, std::optional<QString> optionId,
                             std::optional<QString> text = std::nullopt);

    // For views: start an operation and return.
    Q_INVOKABLE void openChat();
    Q_INVOKABLE void loadOlderPage();
    Q_INVOKABLE void sendMessage(const QString &text);
    Q_INVOKABLE void retryPending(const QString &pendingId);
    Q_INVOKABLE void discardPendingEntry(const QString &pendingId);
    Q_INVOKABLE void stopTurn();
    // Reports the outcome through answerFinished(requestId, accepted).
    Q_INVOKABLE void answerInput(const QString &requestId, const QString &optionId);

    // Property readers for views (empty text for "absent").
    QString loadErrorText() const { return m_loadError.value_or(QString()); }
    bool hasLoadError() const { return m_loadError.has_value(); }
    QString sessionIdText() const { return m_sessionId.value_or(QString()); }
    int messageCount() const { return int(m_messages.size()); }
    bool hasOlder() const { return m_olderThan.has_value(); }
    QString sendErrorText() const { return m_sendError.value_or(QString()); }
    QString runningTurnText() const { return m_runningTurn.value_or(QString()); }
    QString activityLabelText() const { return activityLabel().value_or(QString()); }
    bool hasActivityLabel() const { return activityLabel().has_value(); }
    QStringList inputRequestIds() const;

signals:
    void hasLoadedChanged();
    void loadErrorChanged();
    void sessionIdChanged();
    void messagesChanged();
    void draftsChanged();
    void liveAttachmentsChanged();
    void pendingChanged();
    void inputsChanged();
    void noticesChanged();
    void activityChanged();
    void runningTurnChanged();
    void olderThanChanged();
    void isLoadingOlderChanged();
    void sendErrorChanged();
    void isWorkingChanged();
    void activityLabelChanged();
    void hasOpenChoiceChanged();
    void isWaitingForUserChanged();
    void answerFinished(const QString &requestId, bool accepted);

private:
    enum class OpenOutcome { Applied, Failed, Stale };

    QCoro::Task<OpenOutcome> openOnce();

    // What the stream reads for.
    std::optional<QString> streamCursor() const override { return m_cursor; }
    // Stores the line's cursor, decodes the line and applies it (a line that
    // does not decode is skipped); "moved" and "reconnect" end the connection.
    std::optional<ChatStream::End> streamLine(const QByteArray &bytes) override;
    void streamLinesDone() override { sync(); }
    QCoro::Task<bool> reopenAfterMove() override;

    void applyLine(const ChatLine &line);
    void applyDelta(const ChatLine::Delta &delta);
    void setHasLoaded(bool value);
    void setLoadError(std::optional<QString> error);
    void setOlderThan(std::optional<qint64> value);
    void setIsLoadingOlder(bool value);
    void replacePendingEntry(const ChatPending &entry);
    void removePending(QUuid id);

    // Brings the transcript and the derived properties up to date: rows whose
    // content changed are replaced, and the transcript is made afresh only
    // after a whole list was replaced.
    void sync();
    // Notifies a change of `isWorking` since it was last notified.
    void syncWorking();
    static QSet<QString> messageIdSet(const QList<WireMessage> &messages);

    // Changes to the lists, each said to the rows as it is made. Drafts, live
    // attachments, questions or notices replaced as a whole: their indexes
    // are read afresh, the transcript made afresh at the next sync.
    void entriesReplaced();
    void removeDraftAt(qsizetype i);
    void removeInputAt(qsizetype i);
    // A new question (`key`: its id's NFC form), after the newest message.
    void appendInput(ChatInputEntry entry, const QString &key);
    // A question put again: open again, after the newest message.
    void putInputAgain(qsizetype i, const ChatInput &input);
    void appendNotice(ChatNotice notice);
    static bool isOpenChoice(const ChatInputEntry &entry);
    void setInputAt(qsizetype i, ChatInputEntry entry);
    void pendingEdited();
    // A pending entry was removed because its message came back.
    void markEchoed(QUuid id);

    QPointer<APIClient> m_api;
    ChatStream *m_stream;

    bool m_hasLoaded = false;
    std::optional<QString> m_loadError;
    std::optional<QString> m_sessionId;
    QList<WireMessage> m_messages;
    Drafts m_drafts;
    LiveAttachments m_liveAttachments;
    QList<ChatPending> m_pending;
    Inputs m_inputs;
    Notices m_notices;
    std::optional<ChatActivity> m_activity;
    std::optional<QString> m_runningTurn;
    std::optional<qint64> m_olderThan;
    bool m_isLoadingOlder = false;
    std::optional<QString> m_sendError;
    std::optional<QString> m_cursor;
    quint64 m_generation = 0;

    TranscriptModel *m_transcript;
    // Where each entry shows in the transcript.
    TranscriptRows m_rows;
    qsizetype m_openChoices = 0; // inputs that are an open choice
    // Entries whose send waits for its reply, and whether their message has
    // come back meanwhile.
    QHash<QUuid, bool> m_sending;
    bool m_lastWorking = false;
    std::optional<QString> m_lastLabel;
    bool m_lastOpenChoice = false;
    bool m_lastWaiting = false;
};

} // namespace talvo
