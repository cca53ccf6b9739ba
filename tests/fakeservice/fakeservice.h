#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QUrl>
#include <functional>
#include <optional>

class QTcpServer;
class QTcpSocket;

namespace talvo::test {

// One request as the service received it.
struct RecordedRequest {
    QByteArray method;
    QByteArray target; // raw request target: path and query, as sent
    QByteArray path; // raw path (still percent-encoded), without the query
    QByteArray query; // raw query without "?" (empty when none)
    bool hasQuery = false;
    QList<QPair<QByteArray, QByteArray>> headers; // names in lower case, in order
    QByteArray body;

    bool hasHeader(const QByteArray &name) const;
    QByteArray header(const QByteArray &name) const; // empty when absent
    QJsonValue json() const; // the body as JSON (undefined when not JSON)
    // Decoded query items in order; a name without "=" has a null value.
    QList<QPair<QString, QString>> queryItems() const;
    QString queryValue(const QString &name) const; // first item's decoded value
};

// A scripted reply. Build with the static helpers and chain the modifiers:
//   service.on("GET", "/api/v1/auth/me", Reply::json(R"({"id":"u1"})").header("set-auth-token", "t2"));
struct Reply {
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    int delayMs = 0; // wait before answering
    bool held = false; // answer only after release()
    bool reset = false; // close the connection without answering
    qsizetype cut = -1; // announce the whole body, send this many bytes, then close
    // Streaming (chunked transfer): lines pushed one chunk each, then the
    // stream stays open until pushLine()/endStream()/resetStream() when
    // `keepOpen` is set, else it ends.
    bool streaming = false;
    QList<QByteArray> lines;
    bool keepOpen = false;

    static Reply json(const QByteArray &body, int status = 200);
    static Reply json(const QJsonValue &body, int status = 200);
    static Reply withStatus(int status, const QByteArray &body = {});
    static Reply error(int status, const QString &message, const QString &code = {});
    static Reply resetConnection();
    // A chunked NDJSON stream of `lines` (each gets a "\n").
    static Reply stream(const QList<QByteArray> &lines = {}, bool keepOpen = true);
    static Reply bytes(const QByteArray &body, const QByteArray &contentType);

    Reply &header(const QByteArray &name, const QByteArray &value);
    Reply &delay(int ms);
    Reply &hold();
    // The body breaks off after `bytes` (its full length is announced).
    Reply &cutAfter(qsizetype bytes);
};

// A real HTTP/1.1 server on 127.0.0.1 (a free port) that plays the service.
// Replies are scripted per route (method and raw path without query). The
// replies queued for a route are used in order; the last one keeps answering.
// A route with nothing scripted answers 404 with an error body.
class FakeService : public QObject {
    Q_OBJECT
public:
    explicit FakeService(QObject *parent = nullptr);
    // Listens on 127.0.0.1:`port` (0: a free port). Unlike the constructor
    // above it does not abort when the port is taken: check isListening().
    explicit FakeService(quint16 port, QObject *parent = nullptr);
    // Https: TLS with a loopback test certificate (for 127.0.0.1 and
    // localhost) that this process then trusts; the origin is
    // https://127.0.0.1:<port>.
    enum class Scheme { Http, Https };
    explicit FakeService(Scheme scheme, QObject *parent = nullptr);
    ~FakeService() override;

    bool isListening() const;
    QString errorString() const; // why listening failed

    QUrl origin() const; // http://127.0.0.1:<port>
    quint16 port() const;

    // Queues `reply` for the route.
    void on(const QByteArray &method, const QByteArray &path, const Reply &reply);
    // Replaces whatever is queued for the route.
    void set(const QByteArray &method, const QByteArray &path, const Reply &reply);
    // A handler that computes the reply from the request; it wins over queues.
    using Handler = std::function<Reply(const RecordedRequest &)>;
    void handle(const QByteArray &method, const QByteArray &path, Handler handler);
    // A handler for every raw path that starts with `prefix` and has no route
    // of its own; the longest matching prefix wins.
    void handlePrefix(const QByteArray &method, const QByteArray &prefix, Handler handler);
    void clearRoutes();

    // Every request received, in order.
    const QList<RecordedRequest> &requests() const { return m_requests; }
    // The requests to one route (path without query), in order.
    QList<RecordedRequest> requests(const QByteArray &method, const QByteArray &path) const;
    int count(const QByteArray &method, const QByteArray &path) const;
    // The last request to the route; a default request when there is none.
    RecordedRequest last(const QByteArray &method, const QByteArray &path) const;
    void clearLog();
    // Whether requests are logged (on by default; a long-running service
    // turns it off so upload bodies are not kept).
    void setRecording(bool on) { m_recording = on; }

    // Held replies: answers every held reply of the route (or all routes).
    void release(const QByteArray &path = {});
    int heldCount() const;

    // Open streams (replies made with Reply::stream(..., keepOpen = true)).
    int openStreams(const QByteArray &path = {}) const;
    // Pushes one line (a "\n" is added unless `raw`) to the newest open
    // stream of the route (or of any route when `path` is empty).
    void pushLine(const QByteArray &line, const QByteArray &path = {});
    // Pushes bytes exactly as given, as one chunk (nothing for no bytes).
    void pushRaw(const QByteArray &bytes, const QByteArray &path = {});
    // Bytes pushed to the newest open stream of the route that the system
    // has not taken yet (-1 without an open stream): a pusher that keeps
    // this low goes at the pace the client reads.
    qint64 unsentBytes(const QByteArray &path = {}) const;
    // Floods the newest open stream of the route (or of any route): `piece`
    // as one chunk after another, as fast as the connection takes them (at
    // most 256 KiB wait in this process at a time), until `total` bytes have
    // gone (then the stream ends cleanly; -1: never), the stream is ended or
    // reset, or the client goes. Returns at once.
    void flood(const QByteArray &piece, const QByteArray &path = {}, qint64 total = -1);
    // Bytes that floods have handed to their connections so far.
    qint64 flooded() const { return m_flooded; }
    // Ends the newest open stream cleanly (terminating chunk).
    void endStream(const QByteArray &path = {});
    // Drops the newest open stream's connection without ending the body.
    void resetStream(const QByteArray &path = {});

signals:
    void requestReceived(const talvo::test::RecordedRequest &request);
    void streamOpened(const QByteArray &path);

private:
    struct Connection;
    struct Route {
        QList<Reply> queue;
        Handler handler;
    };
    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);
    void dispatch(QTcpSocket *socket, const RecordedRequest &request);
    void answer(QTcpSocket *socket, const RecordedRequest &request, const Reply &reply);
    Reply replyFor(const RecordedRequest &request);
    QTcpSocket *newestStream(const QByteArray &path) const;

    QTcpServer *m_server = nullptr;
    Scheme m_scheme = Scheme::Http;
    QHash<QByteArray, Route> m_routes; // key "METHOD path"
    QHash<QByteArray, Handler> m_prefixes; // key "METHOD prefix"
    bool m_recording = true;
    QList<RecordedRequest> m_requests;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    struct Held {
        QPointer<QTcpSocket> socket;
        RecordedRequest request;
        Reply reply;
    };
    QList<Held> m_held;
    struct Stream {
        QPointer<QTcpSocket> socket;
        QByteArray path;
    };
    QList<Stream> m_streams;
    qint64 m_flooded = 0;
};

} // namespace talvo::test

Q_DECLARE_METATYPE(talvo::test::RecordedRequest)
