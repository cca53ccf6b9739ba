#pragma once

#include "fakeservice.h"

#include <QDateTime>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <memory>

namespace talvo::dev {

struct Options {
    quint16 port = 8787; // 0: a free port (tests)
    int deltaIntervalMs = 40; // between two pieces of a streamed reply
    int thinkMs = 600; // before a reply starts to stream
    int taskStepMs = 12000; // how long a working task takes to finish
    int taskReplyMs = 1500; // before a task answers a message
    bool needsSignup = false; // sign-up reads unfinished once after each sign-in
    bool tasksOff = false; // the task list answers 404 (tasks not offered)
    bool logRequests = true; // print method and path of each request
    bool hostile = false; // the data a careless or hostile service sends (odd ids, huge texts, bad links)
    int extraHistory = 0; // older messages before the short history (a long chat)
    int floodMs = 0; // the first stream connection gets activity lines as fast as it reads, this long
};

class AccountArea;
class ChatArea;
class TasksArea;
class LibraryArea;
class PluginsArea;
class SettingsArea;
class Pictures;

// Plays the whole service on 127.0.0.1 with demo data kept in memory.
class DevService : public QObject {
    Q_OBJECT
public:
    explicit DevService(Options options, QObject *parent = nullptr);
    ~DevService() override;

    // The session token that sign-in hands out and every /api/v1 call needs.
    static QByteArray sessionToken() { return QByteArrayLiteral("dev-session-token"); }
    // The one-time token that the sign-in page hands back.
    static QString oneTimeToken() { return QStringLiteral("dev-one-time-token"); }

    bool isListening() const { return m_server->isListening(); }
    QString errorString() const { return m_server->errorString(); }
    QUrl origin() const { return m_server->origin(); }
    quint16 port() const { return m_server->port(); }
    const Options &options() const { return m_options; }
    test::FakeService &server() { return *m_server; }

    AccountArea &account() { return *m_account; }
    ChatArea &chat() { return *m_chat; }
    TasksArea &tasks() { return *m_tasks; }
    LibraryArea &library() { return *m_library; }
    Pictures &pictures() { return *m_pictures; }

    // Routes that need the session token (and a signed-in account).
    void route(const QByteArray &method, const QByteArray &path, test::FakeService::Handler handler);
    void routePrefix(const QByteArray &method, const QByteArray &prefix, test::FakeService::Handler handler);
    // Routes open to anyone (sign-in, pictures).
    void publicRoute(const QByteArray &method, const QByteArray &path, test::FakeService::Handler handler);
    void publicPrefix(const QByteArray &method, const QByteArray &prefix, test::FakeService::Handler handler);

private:
    test::FakeService::Handler guarded(test::FakeService::Handler handler, bool needsSession);
    bool authorized(const test::RecordedRequest &request) const;

    Options m_options;
    test::FakeService *m_server;
    AccountArea *m_account = nullptr;
    Pictures *m_pictures = nullptr;
    TasksArea *m_tasks = nullptr;
    ChatArea *m_chat = nullptr;
    LibraryArea *m_library = nullptr;
    PluginsArea *m_plugins = nullptr;
    SettingsArea *m_settings = nullptr;
};

// Helpers shared by the areas.
QString isoTime(const QDateTime &time);
constexpr qint64 day = 86400; // seconds
QString isoAgo(qint64 seconds); // now minus `seconds`, as the service writes times
test::Reply ok(const QJsonObject &body = {{"ok", true}});
test::Reply failure(int status, const QString &message, const QString &code);
// The request body as a JSON object; nullopt when it is not one.
std::optional<QJsonObject> bodyObject(const test::RecordedRequest &request);
// The last path segment after `prefix`, percent-decoded (for per-item routes).
QString pathAfter(const test::RecordedRequest &request, const QByteArray &prefix);

} // namespace talvo::dev
