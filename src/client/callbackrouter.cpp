/*
 * Makes one process the running instance and passes later starts to it as one-line messages over a
 * local socket. A start first tries for the lock: the winner listens, while a loser connects,
 * sends "activate" or "open " plus the encoded URL, and waits for "ok". On the running side the
 * bytes of a connection are gathered up to a newline, acknowledged, and then end in a waiter's
 * handler or an activation signal. Waiters are keyed by lower-case scheme, and a delivery uses its
 * waiter up.
 */
#include "callbackrouter.h"

#include "runningcopy.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace talvo {

namespace {

constexpr int connectionTimeoutMs = 5000;
const char bufferProperty[] = "talvoBuffer";

// Asks the kernel for the user id behind the other end, so the answer does not rest on anything
// the peer sends. A failed query counts as another user.
bool peerIsThisUser(const QLocalSocket &socket)
{
    struct ucred cred {};
    socklen_t length = sizeof cred;
    if (getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0)
        return false;
    return cred.uid == getuid();
}

// A directory that only this user can enter: made 0700 when missing; an
// existing one must be a real directory (not a link) owned by this user.
bool ensurePrivateDirectory(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    // An existing entry is no error yet: the checks below decide whether it can be used.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st {};
    // lstat looks at the entry itself, so a link fails the directory test even when it points to a
    // directory.
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid())
        return false;
    // Group or other bits on a folder of our own are taken away rather than refused: 0755 & 077 is
    // 055, so it is set to 0700.
    if ((st.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) != 0)
        return false;
    return true;
}

int remainingMs(const QDeadlineTimer &deadline)
{
    // A deadline that never expires reports -1, which Qt's waitFor functions take as no time
    // limit. Raised to 0, it cannot make a wait endless.
    return int(std::max<qint64>(0, deadline.remainingTime()));
}

// Why a second start could not hand over, on its error output. Never the
// address itself: it carries a one-time secret.
void sayWhy(const char *why)
{
    std::fprintf(stderr, "talvo: %s\n", why);
}

} // namespace

CallbackRouter::CallbackRouter(QString name, QObject *parent) : QObject(parent), m_name(std::move(name)) {}

CallbackRouter::~CallbackRouter()
{
    // The socket file goes first (closing removes it), then the lock: a next
    // instance that takes the lock never has its new socket removed by us.
    if (m_server)
        m_server->close();
    if (m_lockFd >= 0)
        ::close(m_lockFd);
}

QString CallbackRouter::instanceDirectory()
{
    QString given = qEnvironmentVariable("TALVO_INSTANCE_DIR");
    if (!given.isEmpty())
        return given;
    // Not the runtime folder: a shell from ssh, su or a terminal multiplexer
    // may have none, or another one than the desktop's.
    return QStringLiteral("/tmp/talvo-") + QString::number(::getuid());
}

QString CallbackRouter::socketDirectory() const
{
    const QString dir = instanceDirectory();
    return ensurePrivateDirectory(dir) ? dir : QString();
}

QString CallbackRouter::socketPath() const
{
    const QString dir = socketDirectory();
    return dir.isEmpty() ? QString() : dir + QLatin1Char('/') + m_name + QLatin1String(".socket");
}

QString CallbackRouter::lockPath() const
{
    const QString dir = socketDirectory();
    return dir.isEmpty() ? QString() : dir + QLatin1Char('/') + m_name + QLatin1String(".lock");
}

CallbackRouter::Lock CallbackRouter::takeLock()
{
    // flock belongs to the open file, so opening and locking the file a second time in this
    // process would conflict with our own lock.
    if (m_lockFd >= 0)
        return Lock::Taken;
    const QString path = lockPath();
    if (path.isEmpty())
        return Lock::Unavailable;
    // Close-on-exec keeps a started program from inheriting the descriptor, which would hold the
    // lock after this process has ended.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return Lock::Unavailable;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved before close(), which may change errno. Only EWOULDBLOCK means that another holder
        // exists; other errors leave the lock unavailable.
        const int error = errno;
        ::close(fd);
        return error == EWOULDBLOCK ? Lock::HeldElsewhere : Lock::Unavailable;
    }
    m_lockFd = fd;
    return Lock::Taken;
}

std::optional<QUrl> CallbackRouter::callbackArgument(const QStringList &arguments)
{
    static const QRegularExpression schemePattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[a-z][a-z0-9+.-]*")));
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &arg = arguments.at(i);
        if (arg.startsWith(QLatin1Char('-')))
            continue;
        QUrl url(arg, QUrl::StrictMode);
        // Plain words and paths such as "notes.txt" have no scheme, so they count as relative and
        // the search goes on.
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
    // Full encoding leaves no raw newline in the URL, so the newline added on sending is the only
    // one and marks the end.
    const QByteArray message = url ? QByteArray("open ") + url->toEncoded(QUrl::FullyEncoded) : QByteArray("activate");
    if (!m_program)
        m_program = std::make_unique<runningcopy::ProgramHold>();
    // One deadline covers all rounds: if the first attempts use 1000 ms, the next one has at most
    // 2000 ms left.
    const QDeadlineTimer deadline(handOverTimeoutMs);
    for (;;) {
        switch (takeLock()) {
        case Lock::Unavailable:
            return std::nullopt; // no private directory: a window without the socket
        case Lock::Taken:
            listen();
            if (url)
                deliver(*url); // nothing waits yet at start: ignored
            return std::nullopt;
        case Lock::HeldElsewhere:
            break;
        }
        // Only NoInstance leads to another round. It is returned before anything is written, so a
        // retry cannot hand the same callback over twice.
        switch (sendToRunning(message, remainingMs(deadline))) {
        case HandOver::Acknowledged:
            return 0;
        case HandOver::TooLong:
            sayWhy("the address is too long to hand to the running Talvo; it was not passed on.");
            return 1;
        case HandOver::NoAnswer:
            sayWhy("Talvo is already running but did not answer within 3 seconds.");
            return 1;
        case HandOver::NoInstance:
            // The instance holding the lock is starting or ending: ask again
            // (or take its place once it is gone).
            if (deadline.hasExpired()) {
                sayWhy("Talvo is already running but did not answer within 3 seconds.");
                return 1;
            }
            QThread::msleep(50);
            break;
        }
    }
}

CallbackRouter::HandOver CallbackRouter::sendToRunning(const QByteArray &message, int timeoutMs) const
{
    // The 1 is for the newline: 16383 bytes still pass and 16384 do not, which matches the limit
    // in onReadyRead.
    if (message.size() + 1 > maxMessageBytes)
        return HandOver::TooLong;
    const QString path = socketPath();
    if (path.isEmpty())
        return HandOver::NoInstance;
    const QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(remainingMs(deadline)))
        return HandOver::NoInstance;
    // The folder is this user's; the one listening must be too.
    if (!peerIsThisUser(socket))
        return HandOver::NoAnswer;
    socket.write(message + '\n');
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(remainingMs(deadline)))
            return HandOver::NoAnswer;
    }
    QByteArray answer;
    // Ends at a newline, after more than 64 bytes, or when a wait fails by time-out or
    // disconnection; what has come in by then is judged below.
    while (!answer.contains('\n') && answer.size() <= 64) {
        if (!socket.waitForReadyRead(remainingMs(deadline)))
            break;
        answer += socket.readAll();
    }
    socket.disconnectFromServer();
    return answer.startsWith("ok\n") ? HandOver::Acknowledged : HandOver::NoAnswer;
}

bool CallbackRouter::listen()
{
    if (isListening())
        return true;
    if (takeLock() != Lock::Taken)
        return false;
    const QString path = socketPath();
    if (path.isEmpty())
        return false;
    // Made once and kept, so a later call after a failed listen does not connect the signal twice.
    if (!m_server) {
        m_server = new QLocalServer(this);
        m_server->setSocketOptions(QLocalServer::UserAccessOption);
        m_server->setMaxPendingConnections(8);
        connect(m_server, &QLocalServer::newConnection, this, &CallbackRouter::onNewConnection);
    }
    // The lock is this instance's: a socket file here was left by a run that
    // is gone.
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
    // The context pointer turns null when its object is destroyed, so a leftover entry does not
    // count as waiting.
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
    // Taken out of the table before the handler runs: the handler may call expect() for the same
    // scheme, and its new entry must not be erased here.
    Waiter waiter = std::move(it.value());
    m_waiters.erase(it);
    // The entry is gone by now, so a waiter whose context was destroyed is cleared by the first
    // callback that comes for it.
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
        if (!peerIsThisUser(*socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // Limits the whole connection, not its idle time: arriving data does not restart it. With
        // the socket as context, the timer does nothing once the socket is deleted.
        QTimer::singleShot(connectionTimeoutMs, socket, [socket] { socket->abort(); });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        // Bytes that came in before readyRead was connected may bring no further signal, so they
        // are read now.
        if (socket->bytesAvailable() > 0)
            onReadyRead(socket);
    }
}

void CallbackRouter::onReadyRead(QLocalSocket *socket)
{
    // A message can arrive in pieces: "open ab" is kept on the socket, and a later "c\n" completes
    // it to "open abc".
    QByteArray buffer = socket->property(bufferProperty).toByteArray() + socket->readAll();
    const qsizetype newline = buffer.indexOf('\n');
    if (newline < 0) {
        if (buffer.size() >= maxMessageBytes)
            socket->abort();
        else
            socket->setProperty(bufferProperty, buffer);
        return;
    }
    // The newline can come in the same read that passes the limit, so the length is checked here
    // as well.
    if (newline >= maxMessageBytes) {
        socket->abort();
        return;
    }
    socket->setProperty(bufferProperty, QByteArray());
    // One message per connection: bytes after the first newline are not handled.
    disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
    // Acknowledge first: the other process can exit while the message is
    // handled here.
    socket->write("ok\n");
    socket->flush();
    socket->disconnectFromServer();
    // The "ok" already sent says only that the line arrived, not that a waiter took the URL.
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
        // A callback that no waiter takes still has an effect: it is treated like a plain second
        // start. Lines of any other form are dropped.
        if (!deliver(url))
            emit activationRequested();
    }
}

} // namespace talvo
