/*
 * An HTTP/1.1 server on the loopback address that gives scripted answers and records what it was
 * asked. Bytes from a socket collect in m_buffers until a request is whole; dispatch() then logs
 * it, has replyFor() pick a Reply from the routes, and sends that at once, after a delay, or when
 * release() is called. Streaming replies left open are listed in m_streams, where the push, flood,
 * end and reset methods find them. Sockets can vanish in between, so held replies and streams
 * refer to them through QPointer. The work is driven by socket signals and needs a running event
 * loop.
 */
#include "fakeservice.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <memory>

namespace talvo::test {

// ---- RecordedRequest ----

bool RecordedRequest::hasHeader(const QByteArray &name) const
{
    // onReadyRead() stores header names in lower case, so only the name asked for needs
    // converting. Unlike header(), this tells an empty value from a missing header.
    const QByteArray lower = name.toLower();
    for (const auto &h : headers) {
        if (h.first == lower)
            return true;
    }
    return false;
}

QByteArray RecordedRequest::header(const QByteArray &name) const
{
    const QByteArray lower = name.toLower();
    for (const auto &h : headers) {
        if (h.first == lower)
            return h.second;
    }
    return {};
}

QJsonValue RecordedRequest::json() const
{
    QJsonParseError error{};
    const auto doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError)
        return QJsonValue(QJsonValue::Undefined);
    return doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(doc.array());
}

// Splits the raw query before decoding, so an encoded & or = stays inside its value. The query
// a=1&b&c=x%20y gives (a, 1), (b, empty) and (c, x y). A plus sign is left as it is, and repeated
// names are kept in order.
QList<QPair<QString, QString>> RecordedRequest::queryItems() const
{
    QList<QPair<QString, QString>> items;
    if (!hasQuery)
        return items;
    for (const auto &part : query.split('&')) {
        if (part.isEmpty())
            continue;
        const auto eq = part.indexOf('=');
        if (eq < 0)
            items.append({QUrl::fromPercentEncoding(part), QString()});
        else
            items.append({QUrl::fromPercentEncoding(part.left(eq)), QUrl::fromPercentEncoding(part.mid(eq + 1))});
    }
    return items;
}

QString RecordedRequest::queryValue(const QString &name) const
{
    for (const auto &item : queryItems()) {
        if (item.first == name)
            return item.second;
    }
    return {};
}

// ---- Reply ----

Reply Reply::json(const QByteArray &body, int status)
{
    Reply r;
    r.status = status;
    r.body = body;
    r.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    return r;
}

Reply Reply::json(const QJsonValue &body, int status)
{
    const QByteArray bytes = body.isArray() ? QJsonDocument(body.toArray()).toJson(QJsonDocument::Compact)
                                            : QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact);
    return json(bytes, status);
}

Reply Reply::withStatus(int status, const QByteArray &body)
{
    Reply r;
    r.status = status;
    r.body = body;
    return r;
}

Reply Reply::error(int status, const QString &message, const QString &code)
{
    QJsonObject inner{{"message", message}};
    if (!code.isEmpty())
        inner.insert("code", code);
    return json(QJsonObject{{"error", inner}}, status);
}

Reply Reply::resetConnection()
{
    Reply r;
    r.reset = true;
    return r;
}

// Each line gets its newline in answer(). With keepOpen the body is left without its end, so that
// pushLine(), flood() or endStream() can go on with it.
Reply Reply::stream(const QList<QByteArray> &lines, bool keepOpen)
{
    Reply r;
    r.streaming = true;
    r.lines = lines;
    r.keepOpen = keepOpen;
    r.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/x-ndjson")));
    return r;
}

Reply Reply::bytes(const QByteArray &body, const QByteArray &contentType)
{
    Reply r;
    r.body = body;
    r.headers.append(qMakePair(QByteArray("Content-Type"), contentType));
    return r;
}

Reply &Reply::header(const QByteArray &name, const QByteArray &value)
{
    headers.append(qMakePair(name, value));
    return *this;
}

Reply &Reply::delay(int ms)
{
    delayMs = ms;
    return *this;
}

Reply &Reply::hold()
{
    held = true;
    return *this;
}

Reply &Reply::cutAfter(qsizetype bytes)
{
    cut = bytes;
    return *this;
}

// ---- FakeService ----

FakeService::FakeService(QObject *parent) : QObject(parent), m_server(new QTcpServer(this))
{
    // Port 0 lets the system pick a free port, so several services can run side by side; port()
    // and origin() tell which one it became.
    if (!m_server->listen(QHostAddress::LocalHost, 0))
        qFatal("FakeService: cannot listen on 127.0.0.1");
    connect(m_server, &QTcpServer::newConnection, this, &FakeService::onNewConnection);
}

// A port asked for by number may be taken, so failing to listen is not fatal here: the caller has
// to check isListening() and can read errorString().
FakeService::FakeService(quint16 port, QObject *parent) : QObject(parent), m_server(new QTcpServer(this))
{
    m_server->listen(QHostAddress::LocalHost, port);
    connect(m_server, &QTcpServer::newConnection, this, &FakeService::onNewConnection);
}

namespace {

QByteArray readFixture(const char *name)
{
    QFile file(QStringLiteral(TALVO_FAKESERVICE_DIR "/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("FakeService: cannot read %s", name);
    return file.readAll();
}

QTcpServer *makeTlsServer(QObject *parent)
{
    const QSslCertificate certificate(readFixture("loopback-cert.pem"), QSsl::Pem);
    const QSslKey key(readFixture("loopback-key.pem"), QSsl::Rsa, QSsl::Pem);
    if (certificate.isNull() || key.isNull())
        qFatal("FakeService: the loopback certificate does not load");
    // Clients of this process trust the test certificate.
    QSslConfiguration client = QSslConfiguration::defaultConfiguration();
    // The default configuration belongs to the whole process, so the certificate is added once
    // however many services start. Sockets set up earlier keep their old configuration, so the
    // service must be created before its clients connect.
    if (!client.caCertificates().contains(certificate)) {
        client.addCaCertificate(certificate);
        QSslConfiguration::setDefaultConfiguration(client);
    }
    QSslConfiguration server = QSslConfiguration::defaultConfiguration();
    server.setLocalCertificate(certificate);
    server.setPrivateKey(key);
    server.setPeerVerifyMode(QSslSocket::VerifyNone);
    auto *tls = new QSslServer(parent);
    tls->setSslConfiguration(server);
    return tls;
}

} // namespace

FakeService::FakeService(Scheme scheme, QObject *parent)
    : QObject(parent),
      m_server(scheme == Scheme::Https ? makeTlsServer(this) : new QTcpServer(this)),
      m_scheme(scheme)
{
    if (!m_server->listen(QHostAddress::LocalHost, 0))
        qFatal("FakeService: cannot listen on 127.0.0.1");
    // A TLS connection is pending only once its handshake is done.
    connect(m_server, &QTcpServer::pendingConnectionAvailable, this, &FakeService::onNewConnection);
}

bool FakeService::isListening() const
{
    return m_server->isListening();
}

QString FakeService::errorString() const
{
    return m_server->errorString();
}

FakeService::~FakeService()
{
    // Done while the members still exist: abort() emits disconnected, whose slot uses m_buffers.
    // The server and its sockets are deleted later, as children.
    for (auto *socket : m_server->findChildren<QTcpSocket *>())
        socket->abort();
}

QUrl FakeService::origin() const
{
    const auto scheme = m_scheme == Scheme::Https ? QLatin1String("https") : QLatin1String("http");
    return QUrl(QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(port()));
}

quint16 FakeService::port() const
{
    return m_server->serverPort();
}

static QByteArray routeKey(const QByteArray &method, const QByteArray &path)
{
    return method.toUpper() + ' ' + path;
}

// Replies are used up in order and the last one stays: after adding A and then B, requests get A,
// B, B and so on. set() instead replaces the whole queue with one reply.
void FakeService::on(const QByteArray &method, const QByteArray &path, const Reply &reply)
{
    m_routes[routeKey(method, path)].queue.append(reply);
}

void FakeService::set(const QByteArray &method, const QByteArray &path, const Reply &reply)
{
    auto &route = m_routes[routeKey(method, path)];
    route.queue = {reply};
}

// A handler goes before the queued replies of the same route, even those added afterwards with
// on() or set(), until it is replaced or clearRoutes() removes it.
void FakeService::handle(const QByteArray &method, const QByteArray &path, Handler handler)
{
    m_routes[routeKey(method, path)].handler = std::move(handler);
}

void FakeService::handlePrefix(const QByteArray &method, const QByteArray &prefix, Handler handler)
{
    m_prefixes.emplace(routeKey(method, prefix), std::move(handler));
}

void FakeService::clearRoutes()
{
    m_routes.clear();
    m_prefixes.clear();
}

QList<RecordedRequest> FakeService::requests(const QByteArray &method, const QByteArray &path) const
{
    QList<RecordedRequest> out;
    for (const auto &r : m_requests) {
        if (r.method == method.toUpper() && r.path == path)
            out.append(r);
    }
    return out;
}

int FakeService::count(const QByteArray &method, const QByteArray &path) const
{
    return int(requests(method, path).size());
}

RecordedRequest FakeService::last(const QByteArray &method, const QByteArray &path) const
{
    const auto list = requests(method, path);
    return list.isEmpty() ? RecordedRequest{} : list.last();
}

void FakeService::clearLog()
{
    m_requests.clear();
}

void FakeService::onNewConnection()
{
    while (auto *socket = m_server->nextPendingConnection()) {
        socket->setParent(m_server);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            // The missing entry also tells onReadyRead() that the connection ended during
            // dispatch(). The socket is only deleted later, since its own code may still be on the
            // call stack.
            m_buffers.remove(socket);
            socket->deleteLater();
        });
    }
}

// Takes whole requests off the front of the buffer, as one arrival may bring part of a request or
// several. For the line POST / HTTP/1.1, the single header Content-Length: 2 and the body {},
// headerEnd is 34, the body starts at 38 and 40 bytes are removed.
void FakeService::onReadyRead(QTcpSocket *socket)
{
    QByteArray &buffer = m_buffers[socket];
    buffer += socket->readAll();
    for (;;) {
        const auto headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
        if (lines.isEmpty())
            return;
        const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
        if (requestLine.size() < 3) {
            // abort() emits disconnected, which removes this socket's entry, so buffer must not be
            // touched after it.
            socket->abort();
            return;
        }
        RecordedRequest request;
        request.method = requestLine.at(0);
        request.target = requestLine.at(1);
        const auto q = request.target.indexOf('?');
        request.path = q < 0 ? request.target : request.target.left(q);
        request.hasQuery = q >= 0;
        request.query = q < 0 ? QByteArray() : request.target.mid(q + 1);
        qsizetype contentLength = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).trimmed();
            const auto colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            request.headers.append({name, value});
            if (name == "content-length")
                contentLength = value.toLongLong();
        }
        const auto bodyStart = headerEnd + 4;
        // Nothing has been removed yet, so the next arrival parses the same headers again with
        // more of the body behind them.
        if (buffer.size() < bodyStart + contentLength)
            return; // wait for the rest of the body
        request.body = buffer.mid(bodyStart, contentLength);
        buffer.remove(0, bodyStart + contentLength);
        dispatch(socket, request);
        // buffer refers into m_buffers; after a reset its entry is gone, and another pass would
        // read a dangling reference.
        if (!m_buffers.contains(socket))
            return;
    }
}

// An exact route wins over the prefixes, and among those the longest match wins. The key includes
// the method: for GET /v1/items/7 the prefix GET /v1/items (13 characters) beats GET /v1/ (8), and
// a POST prefix does not match.
Reply FakeService::replyFor(const RecordedRequest &request)
{
    const QByteArray key = routeKey(request.method, request.path);
    auto it = m_routes.find(key);
    if (it == m_routes.end()) {
        const Handler *best = nullptr;
        qsizetype bestLength = -1;
        for (auto p = m_prefixes.cbegin(); p != m_prefixes.cend(); ++p) {
            if (key.startsWith(p.key()) && p.key().size() > bestLength) {
                best = &p.value();
                bestLength = p.key().size();
            }
        }
        if (best)
            return (*best)(request);
        return Reply::error(404, QStringLiteral("Not found"), QStringLiteral("not_found"));
    }
    if (it->handler)
        return it->handler(request);
    if (it->queue.isEmpty())
        return Reply::error(404, QStringLiteral("Not found"), QStringLiteral("not_found"));
    if (it->queue.size() > 1)
        return it->queue.takeFirst();
    return it->queue.first();
}

void FakeService::dispatch(QTcpSocket *socket, const RecordedRequest &request)
{
    if (m_recording)
        m_requests.append(request);
    // Emitted before the reply is chosen, so a directly connected slot can still set the route for
    // this very request.
    emit requestReceived(request);
    const Reply reply = replyFor(request);
    QPointer<QTcpSocket> guard(socket);
    // The reply was chosen when the request arrived, so later changes to the routes do not affect
    // it. hold() goes before delay(), and release() sends without waiting out the delay.
    if (reply.held) {
        m_held.append({guard, request, reply});
        return;
    }
    if (reply.delayMs > 0) {
        QTimer::singleShot(reply.delayMs, this, [this, guard, request, reply] {
            if (guard)
                answer(guard, request, reply);
        });
        return;
    }
    answer(socket, request, reply);
}

static QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 302:
        return "Found";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 409:
        return "Conflict";
    case 413:
        return "Payload Too Large";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// Frames data as one chunk, with its size in hexadecimal in front: 26 bytes begin with 1a. Empty
// data would give size 0, which marks the end of the body.
static QByteArray chunk(const QByteArray &data)
{
    return QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n";
}

void FakeService::answer(QTcpSocket *socket, const RecordedRequest &request, const Reply &reply)
{
    if (reply.reset) {
        socket->abort();
        return;
    }
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    for (const auto &h : reply.headers)
        head += h.first + ": " + h.second + "\r\n";
    if (reply.streaming) {
        head += "Transfer-Encoding: chunked\r\nCache-Control: no-cache\r\n\r\n";
        socket->write(head);
        socket->flush();
        for (const auto &line : reply.lines) {
            socket->write(chunk(line + '\n'));
            socket->flush();
        }
        if (reply.keepOpen) {
            // Entries whose socket has been deleted are cleared out here. The new entry is added
            // before the signal, so a slot can push lines at once.
            m_streams.removeIf([](const Stream &s) { return !s.socket; });
            m_streams.append({QPointer<QTcpSocket>(socket), request.path});
            emit streamOpened(request.path);
        } else {
            socket->write("0\r\n\r\n");
            socket->flush();
        }
        return;
    }
    head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    head += "Connection: keep-alive\r\n\r\n";
    // Content-Length still gives the full size, so the client sees a short body: with 10 bytes and
    // a cut of 4 it is promised 10 and gets 4. disconnectFromHost() writes what is pending before
    // it closes. A cut at or past the end sends the whole body.
    if (reply.cut >= 0 && reply.cut < reply.body.size()) {
        socket->write(head + reply.body.left(reply.cut));
        socket->flush();
        socket->disconnectFromHost();
        return;
    }
    socket->write(head + reply.body);
    socket->flush();
}

void FakeService::release(const QByteArray &path)
{
    QList<Held> keep;
    // m_held is emptied first, so the list being walked cannot change, and a request held
    // meanwhile stays held. Matching entries whose client has gone are dropped.
    const auto held = std::exchange(m_held, {});
    for (const auto &h : held) {
        if (!path.isEmpty() && h.request.path != path) {
            keep.append(h);
            continue;
        }
        if (h.socket)
            answer(h.socket, h.request, h.reply);
    }
    m_held += keep;
}

int FakeService::heldCount() const
{
    int n = 0;
    for (const auto &h : m_held) {
        if (h.socket)
            ++n;
    }
    return n;
}

QTcpSocket *FakeService::newestStream(const QByteArray &path) const
{
    // Searched from the back, so the stream opened last wins. A closed socket lives on until its
    // deferred deletion, so its state is checked along with the pointer.
    for (auto it = m_streams.crbegin(); it != m_streams.crend(); ++it) {
        if (it->socket && it->socket->state() == QAbstractSocket::ConnectedState &&
            (path.isEmpty() || it->path == path))
            return it->socket;
    }
    return nullptr;
}

int FakeService::openStreams(const QByteArray &path) const
{
    int n = 0;
    for (const auto &s : m_streams) {
        if (s.socket && s.socket->state() == QAbstractSocket::ConnectedState && (path.isEmpty() || s.path == path))
            ++n;
    }
    return n;
}

void FakeService::pushLine(const QByteArray &line, const QByteArray &path)
{
    pushRaw(line + '\n', path);
}

void FakeService::pushRaw(const QByteArray &bytes, const QByteArray &path)
{
    // An empty chunk is the end of a chunked body: endStream() does that.
    if (bytes.isEmpty())
        return;
    if (auto *socket = newestStream(path)) {
        socket->write(chunk(bytes));
        socket->flush();
    }
}

qint64 FakeService::unsentBytes(const QByteArray &path) const
{
    const QTcpSocket *socket = newestStream(path);
    return socket ? socket->bytesToWrite() : -1;
}

// Writes piece again and again, topping up when the socket reports bytes written, so that about
// 256 KiB wait at a time however much is sent. A negative total sets no end. With a piece of 100
// bytes and a total of 250, the chunks hold 100, 100 and 50, and then the body is ended.
void FakeService::flood(const QByteArray &piece, const QByteArray &path, qint64 total)
{
    QTcpSocket *socket = newestStream(path);
    if (!socket || piece.isEmpty())
        return;
    const QByteArray wrapped = chunk(piece);
    constexpr qint64 waiting = qint64(256) * 1024;
    // Shared because connect() copies the lambda: both copies must count the same bytes and know
    // the same connection.
    auto sent = std::make_shared<qint64>(0);
    auto topUp = std::make_shared<QMetaObject::Connection>();
    auto feed = [this, socket, piece, wrapped, total, sent, topUp] {
        // endStream() and resetStream() stop the flood by removing the entry that is looked for
        // here.
        const bool open =
            std::any_of(m_streams.cbegin(), m_streams.cend(), [socket](const Stream &s) { return s.socket == socket; });
        if (!open || socket->state() != QAbstractSocket::ConnectedState) {
            QObject::disconnect(*topUp);
            return;
        }
        while (socket->bytesToWrite() < waiting && (total < 0 || *sent < total)) {
            const qint64 size = total < 0 ? piece.size() : std::min<qint64>(piece.size(), total - *sent);
            socket->write(size == piece.size() ? wrapped : chunk(piece.left(size)));
            *sent += size;
            m_flooded += size;
        }
        if (total >= 0 && *sent >= total) {
            QObject::disconnect(*topUp);
            socket->write("0\r\n\r\n");
            m_streams.removeIf([socket](const Stream &s) { return s.socket == socket; });
        }
    };
    *topUp = connect(socket, &QIODevice::bytesWritten, this, feed);
    // Called only after the connection is stored, since a small total can finish in this first
    // call, which then has to disconnect it.
    feed();
}

// Only the body ends; the connection stays open and can carry further requests.
void FakeService::endStream(const QByteArray &path)
{
    if (auto *socket = newestStream(path)) {
        socket->write("0\r\n\r\n");
        socket->flush();
        m_streams.removeIf([socket](const Stream &s) { return s.socket == socket; });
    }
}

void FakeService::resetStream(const QByteArray &path)
{
    if (auto *socket = newestStream(path)) {
        // Removed first, because abort() emits disconnected at once and slots that run then should
        // no longer find the stream.
        m_streams.removeIf([socket](const Stream &s) { return s.socket == socket; });
        socket->abort();
    }
}

} // namespace talvo::test
