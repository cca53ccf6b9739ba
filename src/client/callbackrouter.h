#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <optional>

class QLocalServer;
class QLocalSocket;

namespace talvo {

// One running instance of the application, and the callback URLs that the
// browser sends back to it. The desktop file starts the program with the
// callback URL as its argument; that second process hands the URL to the
// running one over a local socket in a user-only directory of
// $XDG_RUNTIME_DIR and exits without a window.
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

    // The second-process half: when another instance is running, hands it the
    // callback URL of `arguments` (or asks it to come forward when there is
    // none) and returns the exit code 0. Otherwise this instance starts
    // listening, takes its own callback URL (accepted only if something waits
    // for it, which at start nothing does) and returns nullopt.
    std::optional<int> handOverOrListen(const QStringList &arguments);

    // Becomes the running instance. False when the socket directory is not
    // private or the socket cannot be made.
    bool listen();
    bool isListening() const;

    // Sends `message` to a running instance; true when it acknowledged it.
    bool sendToRunning(const QByteArray &message, int timeoutMs = 3000) const;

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

    // The directory of the socket (created 0700 when missing) and the socket
    // path; empty when the directory is not private to this user.
    QString socketDirectory() const;
    QString socketPath() const;

    // Longest accepted message.
    static constexpr qsizetype maxMessageBytes = 16 * 1024;

signals:
    // Another start of the program, without a callback URL.
    void activationRequested();
    // A callback reached a waiting sign-in (the URL itself is not passed on).
    void callbackDelivered(const QString &scheme);

private:
    void onNewConnection();
    void onReadyRead(QLocalSocket *socket);
    void handleMessage(const QByteArray &line);

    struct Waiter {
        QPointer<QObject> context;
        std::function<void(const QUrl &)> handler;
    };
    QString m_name;
    QLocalServer *m_server = nullptr;
    QHash<QString, Waiter> m_waiters; // scheme in lower case
};

} // namespace talvo
