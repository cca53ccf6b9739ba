#pragma once

#include "devservice.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QImage>
#include <QJsonArray>
#include <QList>
#include <QMap>
#include <QTimer>
#include <optional>

namespace talvo::dev {

// Sign-in, the signed-in user and the sign-up state.
class AccountArea : public QObject {
    Q_OBJECT
public:
    explicit AccountArea(DevService &service);
    bool isSignedIn() const { return m_signedIn; }
    QJsonObject user() const;

private:
    test::Reply signIn();
    bool originAllowed(const test::RecordedRequest &request) const;

    DevService &m_service;
    bool m_signedIn = true; // a token kept in the keyring from an earlier run still works
    bool m_signupPending = false;
};

// Demo pictures made at start: chat images, plugin logos, the avatar.
class Pictures : public QObject {
    Q_OBJECT
public:
    explicit Pictures(DevService &service);
    bool has(const QString &imageId) const { return m_images.contains(imageId); }
    QByteArray png(const QString &imageId) const { return m_images.value(imageId); }
    // A square logo of one colour for a plugin's slug.
    QByteArray logo(const QString &slug) const;

private:
    QHash<QString, QByteArray> m_images;
};

// Tasks: the list, each task's page, messages, answers, stop and dismiss.
class TasksArea : public QObject {
    Q_OBJECT
public:
    explicit TasksArea(DevService &service);
    // A working task started from the chat; returns its id.
    QString startFromChat(const QString &title);
    QJsonObject task(const QString &taskId) const;

private:
    struct Task {
        QJsonObject task;
        QList<QJsonObject> messages;
        QList<QJsonObject> asks;
    };
    Task *find(const QString &taskId);
    void addMessage(Task &task, const QString &role, const QString &content, bool fromChat,
                    const QString &interactionId = {});
    void touch(Task &task);
    void finishLater(const QString &taskId, const QString &result);
    test::Reply list() const;
    test::Reply page(const test::RecordedRequest &request);
    test::Reply action(const test::RecordedRequest &request);

    DevService &m_service;
    QList<Task> m_tasks;
    qint64 m_nextMessageId = 1000;
    int m_nextTask = 1;
};

// The chat: snapshot and paging, the NDJSON stream with cursors, sending,
// stopping and answering the assistant's questions.
class ChatArea : public QObject {
    Q_OBJECT
public:
    explicit ChatArea(DevService &service);
    QString sessionId() const { return m_sessionId; }
    bool isTurnRunning() const { return m_turn.has_value(); }
    QString cursor() const { return QStringLiteral("c%1").arg(m_seq); }

private:
    // The flood of activity lines (--flood): as many as the connection
    // takes, kept just ahead of what the client reads.
    void startFlood();
    void floodStep();
    struct Turn {
        QString id;
        QString messageId;
        QStringList pieces; // the reply, a few characters (or a line) each
        int sent = 0;
        qint64 offset = 0; // user-perceived characters streamed so far
        QString text; // what has been streamed so far
        bool writing = false; // past the thinking pause
        QJsonArray attachments;
        std::optional<QJsonObject> input;
        QString taskTitle;
    };
    struct Logged {
        qint64 seq;
        QByteArray line;
    };

    test::Reply snapshot(const test::RecordedRequest &request) const;
    test::Reply stream(const test::RecordedRequest &request) const;
    test::Reply send(const test::RecordedRequest &request);
    test::Reply stop(const test::RecordedRequest &request);
    test::Reply answer(const test::RecordedRequest &request);
    test::Reply image(const test::RecordedRequest &request) const;

    void emitLine(QJsonObject line);
    void setActivity(std::optional<QJsonObject> activity);
    void compose(const QString &prompt, Turn &turn);
    void startTurn(const QString &prompt, const std::optional<QJsonObject> &echo = std::nullopt);
    void step();
    void finishTurn(const QString &status);
    QJsonObject message(const QString &id, const QString &role, const QString &content, const QString &createdAt,
                        const QJsonArray &attachments = {}) const;
    QJsonArray liveLines() const;
    void addHostileHistory();
    QString nextId(const QString &prefix) { return QStringLiteral("%1-%2").arg(prefix).arg(++m_counter); }

    DevService &m_service;
    QString m_sessionId = QStringLiteral("chat-demo-1");
    QList<QJsonObject> m_messages; // oldest first; a message's paging position is its index + 1
    QList<Logged> m_log; // recent stream lines, for resuming from a cursor
    qint64 m_seq = 0;
    mutable bool m_toldToReconnect = false; // the hostile service has sent its "reconnect"
    qint64 m_counter = 0;
    std::optional<Turn> m_turn;
    std::optional<QJsonObject> m_activity;
    QStringList m_queue; // prompts waiting for the running turn to end
    QList<QJsonObject> m_openInputs; // questions waiting for an answer
    QTimer m_timer;
    QTimer m_floodTimer;
    QDeadlineTimer m_floodEnd;
    bool m_flooded = false;
    qint64 m_floodLines = 0;
    qint64 m_floodBytes = 0;
};

// The library: folders and files, listing in pages, upload in parts,
// download and delete. Everything stays in memory.
class LibraryArea : public QObject {
    Q_OBJECT
public:
    explicit LibraryArea(DevService &service);
    bool contains(const QString &path) const { return m_entries.contains(path); }
    QByteArray content(const QString &path) const { return m_entries.value(path).content; }

    static constexpr qint64 maxFileBytes = qint64(64) * 1024 * 1024;

private:
    struct Entry {
        QString name;
        QString path;
        bool folder = false;
        QByteArray content;
        QString modifiedAt;
        QString modifiedBy;
        std::optional<qint64> declaredSize; // a size the listing claims in place of the content's
        bool failsDownload = false; // its download answers 500
    };
    struct Upload {
        QString folder;
        QString name;
        qint64 nextPart = 0;
        QByteArray bytes;
    };
    static QString parentOf(const QString &path);
    void add(const QString &path, bool folder, const QByteArray &content, qint64 secondsAgo,
             const QString &by = QStringLiteral("user"));
    void addHostile();
    QList<Entry> children(const QString &folder) const;
    QJsonObject entryJson(const Entry &entry) const;
    test::Reply listing(const test::RecordedRequest &request) const;
    test::Reply upload(const test::RecordedRequest &request);
    test::Reply download(const test::RecordedRequest &request) const;
    test::Reply remove(const test::RecordedRequest &request);

    DevService &m_service;
    QMap<QString, Entry> m_entries; // by path; the root ("") has no entry
    QMap<QString, Upload> m_uploads; // by upload id
};

// The plugins catalogue.
class PluginsArea : public QObject {
    Q_OBJECT
public:
    explicit PluginsArea(DevService &service);
};

// The settings snapshot.
class SettingsArea : public QObject {
    Q_OBJECT
public:
    explicit SettingsArea(DevService &service);
};

} // namespace talvo::dev
