#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

class QLocalServer;
class QLocalSocket;

namespace talvo {

namespace runningcopy {
class ProgramHold;
}

// One running instance of the application, and the callback URLs that the
// browser sends back to it. The desktop file starts the program with the
// callback URL as its argument; that second process hands the URL to the
// running one over a local socket and exits without a window.
//
// The socket and its lock live in one folder per user, found from the user
// id alone: /tmp/talvo-<uid>, made 0700 and refused when it is a link or
// another user's. A second start finds the running one there whatever
// runtime folder (XDG_RUNTIME_DIR), environment or shell either has. Both
// ends check that the other is this user. TALVO_INSTANCE_DIR names another
// folder, for copies that must not meet (tests, development); the scripts
// follow the same rule (scripts/lib/release.sh).
//
// The running instance holds an exclusive lock on the lock file (flock, so it
// ends with the process however it ends). Only the holder listens, and only
// the holder removes a socket file: one it finds there belongs to a run that
// is gone.
//
// Every start also holds its program file for as long as it lives
// (runningcopy.h): nothing removes the version folder it runs from.
//
// A callback is accepted only while a sign-in waits for its scheme, and only
// once. Callback URLs carry one-time secrets: they are never logged.
//
// main() does:
//     CallbackRouter router;
//     if (auto code = router.handOverOrListen(app.arguments())) return *code;
class CallbackRouter : public QObject {
    Q_OBJECT
public:
    explicit CallbackRouter(QString name = QStringLiteral("talvo"), QObject *parent = nullptr);
    ~CallbackRouter() override;

    // At start. First holds the program file (see above). When no other
    // instance runs, this one becomes the running instance (it listens),
    // takes its own callback URL (accepted only if something waits for it,
    // which at start nothing does) and returns nullopt. When another runs, hands it the callback URL of `arguments`
    // (or asks it to come forward when there is none) and returns 0; when
    // that cannot be done (an address over the size limit, an instance that
    // does not answer within `handOverTimeoutMs`), says why on the error
    // output and returns 1. When the socket directory is unusable, runs
    // without the socket (nullopt).
    std::optional<int> handOverOrListen(const QStringList &arguments);

    // Becomes the running instance: takes the lock, then listens. False when
    // another instance holds the lock, the socket directory is not private or
    // the socket cannot be made.
    bool listen();
    bool isListening() const;

    enum class HandOver { Acknowledged, NoInstance, TooLong, NoAnswer };
    // Sends `message` to the running instance and waits for its
    // acknowledgement, for at most `timeoutMs` in all.
    HandOver sendToRunning(const QByteArray &message, int timeoutMs = handOverTimeoutMs) const;

    // Waits for one callback of `scheme`: `handler` gets it (in `context`'s
    // lifetime) and the wait ends. A new wait for a scheme replaces the old.
    void expect(const QString &scheme, QObject *context, std::function<void(const QUrl &)> handler);
    void stopExpecting(const QString &scheme);
    bool isExpecting(const QString &scheme) const;

    // Hands `url` to the sign-in waiting for its scheme. False (and nothing
    // happens) when none waits.
    bool deliver(const QUrl &url);

    // The first argument after the program name that is an absolute URL with
    // a scheme other than file; nullopt when there is none.
    static std::optional<QUrl> callbackArgument(const QStringList &arguments);

    // The folder of the lock and the socket, as found from the user id (or
    // TALVO_INSTANCE_DIR); not made.
    static QString instanceDirectory();
    // That folder (made 0700 when missing) and the socket path; empty when
    // the folder is not private to this user.
    QString socketDirectory() const;
    QString socketPath() const;
    QString lockPath() const;

    // Longest accepted message.
    static constexpr qsizetype maxMessageBytes = qsizetype(16) * 1024;
    static constexpr int handOverTimeoutMs = 3000;

signals:
    // Another start of the program, without a callback URL.
    void activationRequested();
    // A callback reached a waiting sign-in (the URL itself is not passed on).
    void callbackDelivered(const QString &scheme);

private:
    enum class Lock { Taken, HeldElsewhere, Unavailable };
    Lock takeLock();
    void onNewConnection();
    void onReadyRead(QLocalSocket *socket);
    void handleMessage(const QByteArray &line);

    struct Waiter {
        QPointer<QObject> context;
        std::function<void(const QUrl &)> handler;
    };
    QString m_name;
    QLocalServer *m_server = nullptr;
    int m_lockFd = -1;
    std::unique_ptr<runningcopy::ProgramHold> m_program;
    QHash<QString, Waiter> m_waiters; // scheme in lower case
};

} // namespace talvo
