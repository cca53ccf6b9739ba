#include "callbackrouter.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace talvo {

namespace {

constexpr int connectionTimeoutMs = 5000;
const char bufferProperty[] = "talvoBuffer";

bool peerIsThisUser(QLocalSocket *socket)
{
    struct ucred cred {};
    socklen_t length = sizeof cred;
    if (getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0)
        return false;
    return cred.uid == getuid();
}

// A directory that only this user can enter: made 0700 when missing; an
// existing one must be a real directory (not a link) owned by this user.
bool ensurePrivateDirectory(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid())
        return false;
    if ((st.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) != 0)
        return false;
    return true;
}

} // namespace

CallbackRouter::CallbackRouter(QString name, QObject *parent) : QObject(parent), m_name(std::move(name)) {}

CallbackRouter::~CallbackRouter()
{
    if (m_server)
        m_server->close();
}

QString CallbackRouter::socketDirectory() const
{
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty())
        return {};
    const QString dir = runtime + QLatin1String("/talvo");
    return ensurePrivateDirectory(dir) ? dir : QString();
}

QString CallbackRouter::socketPath() const
{
    const QString dir = socketDirectory();
    return dir.isEmpty() ? QString() : dir + QLatin1Char('/') + m_name + QLatin1String(".socket");
}

std::optional<QUrl> CallbackRouter::callbackArgument(const QStringList &arguments)
{
    static const QRegularExpression schemePattern(QStringLiteral("^[a-z][a-z0-9+.-]*$"));
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &arg = arguments.at(i);
        if (arg.startsWith(QLatin1Char('-')))
            continue;
        const QUrl url(arg, QUrl::StrictMode);
        if (!url.isValid() || url.isRelative())
            continue;
        const QString scheme = url.scheme().toLower();
        if (scheme == QLatin1String("file") || !schemePattern.match(scheme).hasMatch())
            continue;
        return url;
    }
    return std::nullopt;
}

std::optional<int> CallbackRouter::handOverOrListen(const QStringList &arguments)
{
    const auto url = callbackArgument(arguments);
    const QByteArray message = url ? QByteArray("open ") + url->toEncoded(QUrl::FullyEncoded) : QByteArray("activate");
    if (sendToRunning(message))
        return 0;
    listen();
    if (url)
        deliver(*url); // nothing waits yet at start: ignored
    return std::nullopt;
}

bool CallbackRouter::sendToRunning(const QByteArray &message, int timeoutMs) const
{
    const QString path = socketPath();
    if (path.isEmpty() || message.size() + 1 > maxMessageBytes)
        return false;
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write(message + '\n');
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    QByteArray answer;
    while (!answer.contains('\n')) {
        if (!socket.waitForReadyRead(timeoutMs))
            break;
        answer += socket.readAll();
        if (answer.size() > 64)
            break;
    }
    socket.disconnectFromServer();
    return answer.startsWith("ok\n");
}

bool CallbackRouter::listen()
{
    if (isListening())
        return true;
    const QString path = socketPath();
    if (path.isEmpty())
        return false;
    if (!m_server) {
        m_server = new QLocalServer(this);
        m_server->setSocketOptions(QLocalServer::UserAccessOption);
        m_server->setMaxPendingConnections(8);
        connect(m_server, &QLocalServer::newConnection, this, &CallbackRouter::onNewConnection);
    }
    if (m_server->listen(path))
        return true;
    // A socket left by a run that crashed: nobody answers on it.
    QLocalSocket probe;
    probe.connectToServer(path);
    if (probe.waitForConnected(500))
        return false;
    QLocalServer::removeServer(path);
    return m_server->listen(path);
}

bool CallbackRouter::isListening() const
{
    return m_server && m_server->isListening();
}

void CallbackRouter::expect(const QString &scheme, QObject *context, std::function<void(const QUrl &)> handler)
{
    m_waiters.insert(scheme.toLower(), Waiter{context, std::move(handler)});
}

void CallbackRouter::stopExpecting(const QString &scheme)
{
    m_waiters.remove(scheme.toLower());
}

bool CallbackRouter::isExpecting(const QString &scheme) const
{
    const auto it = m_waiters.constFind(scheme.toLower());
    return it != m_waiters.cend() && it->context;
}

bool CallbackRouter::deliver(const QUrl &url)
{
    if (!url.isValid() || url.isRelative())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("file"))
        return false;
    const auto it = m_waiters.find(scheme);
    if (it == m_waiters.end())
        return false;
    Waiter waiter = std::move(it.value());
    m_waiters.erase(it);
    if (!waiter.context)
        return false;
    waiter.handler(url);
    emit callbackDelivered(scheme);
    return true;
}

void CallbackRouter::onNewConnection()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsThisUser(socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        QTimer::singleShot(connectionTimeoutMs, socket, [socket] { socket->abort(); });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        if (socket->bytesAvailable() > 0)
            onReadyRead(socket);
    }
}

void CallbackRouter::onReadyRead(QLocalSocket *socket)
{
    QByteArray buffer = socket->property(bufferProperty).toByteArray() + socket->readAll();
    const qsizetype newline = buffer.indexOf('\n');
    if (newline < 0) {
        if (buffer.size() >= maxMessageBytes)
            socket->abort();
        else
            socket->setProperty(bufferProperty, buffer);
        return;
    }
    if (newline >= maxMessageBytes) {
        socket->abort();
        return;
    }
    socket->setProperty(bufferProperty, QByteArray());
    disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
    // Acknowledge first: the other process can exit while the message is
    // handled here.
    socket->write("ok\n");
    socket->flush();
    socket->disconnectFromServer();
    handleMessage(buffer.left(newline));
}

void CallbackRouter::handleMessage(const QByteArray &line)
{
    if (line == "activate") {
        emit activationRequested();
        return;
    }
    if (line.startsWith("open ")) {
        const QUrl url = QUrl::fromEncoded(line.mid(5), QUrl::StrictMode);
        if (!deliver(url))
            emit activationRequested();
    }
}

} // namespace talvo
