#include "chatstream.h"

#include <QTimer>

#include "apiclient.h"
#include "failure.h"
#include "framelog.h"
#include "sleeper.h"
#include "text.h"

#include <QNetworkReply>
#include <QTimer>
#include <limits>
#include <memory>

namespace talvo {

namespace {

const QString streamPath = QStringLiteral("/api/v1/chat/stream");

// Cuts a body into lines ending in LF or CR LF, as it arrives.
class LineSplitter {
public:
    explicit LineSplitter(qsizetype cap) : m_cap(cap) {}

    void append(const QByteArray &bytes)
    {
        m_buffer.remove(0, m_consumed);
        m_scanned -= m_consumed;
        m_consumed = 0;
        m_buffer += bytes;
    }

    // The next complete line without its line end; nullopt when no line is
    // complete, or the next one is over the cap (see overCap()).
    std::optional<QByteArray> take()
    {
        if (m_overCap)
            return std::nullopt;
        const qsizetype newline = m_buffer.indexOf('\n', std::max(m_scanned, m_consumed));
        if (newline < 0) {
            m_scanned = m_buffer.size();
            m_overCap = m_buffer.size() - m_consumed > m_cap;
            return std::nullopt;
        }
        qsizetype length = newline - m_consumed;
        if (length > 0 && m_buffer.at(newline - 1) == '\r')
            --length;
        // A whole line can arrive in one piece: the cap holds for it too.
        if (length > m_cap) {
            m_overCap = true;
            return std::nullopt;
        }
        QByteArray line = m_buffer.mid(m_consumed, length);
        m_consumed = newline + 1;
        return line;
    }

    // A line, complete or still growing, is longer than the cap.
    bool overCap() const { return m_overCap; }

    // What is left when the body ends: a last line without a line end.
    QByteArray takeRest()
    {
        QByteArray rest = m_buffer.mid(m_consumed);
        if (rest.endsWith('\r'))
            rest.chop(1);
        m_buffer.clear();
        m_consumed = m_scanned = 0;
        return rest;
    }

private:
    QByteArray m_buffer;
    qsizetype m_consumed = 0; // bytes of lines already taken
    qsizetype m_scanned = 0; // bytes already searched for a line end
    qsizetype m_cap;
    bool m_overCap = false;
};

// Fails an exchange that receives nothing for the idle time-out; restarted by
// every piece that arrives, stopped when it goes.
class IdleWatch {
public:
    IdleWatch(Sleeper *sleeper, std::chrono::milliseconds timeout, Exchange *exchange)
        : m_sleeper(sleeper),
          m_timeout(timeout),
          m_exchange(exchange)
    {
        restart();
    }
    ~IdleWatch() { m_current.cancel(); }
    IdleWatch(const IdleWatch &) = delete;
    IdleWatch &operator=(const IdleWatch &) = delete;

    void restart()
    {
        m_current.cancel();
        m_current = CancelToken();
        watch(m_sleeper, m_timeout, m_current, m_exchange);
    }

private:
    static QCoro::Task<> watch(Sleeper *sleeper, std::chrono::milliseconds timeout, CancelToken token,
                               QPointer<Exchange> exchange)
    {
        const bool elapsed = co_await sleeper->sleep(timeout, token);
        if (elapsed && !token.isCancelled() && exchange)
            exchange->fail(TransportError(QStringLiteral("The chat stream sent nothing for too long."),
                                          QNetworkReply::TimeoutError));
    }

    Sleeper *m_sleeper;
    std::chrono::milliseconds m_timeout;
    QPointer<Exchange> m_exchange;
    CancelToken m_current;
};

} // namespace

ChatStream::ChatStream(APIClient *api, Reader *reader, QObject *parent)
    : QObject(parent),
      m_api(api),
      m_reader(reader),
      m_sleeper(Sleeper::system())
{
}

ChatStream::~ChatStream()
{
    // The loop waits only through wakers and sleeps, which resume on a later
    // turn of the event loop: by then it sees the stream is gone.
    m_cancel.cancel();
}

void ChatStream::setSleeper(Sleeper *sleeper)
{
    m_sleeper = sleeper ? sleeper : Sleeper::system();
}

std::chrono::milliseconds ChatStream::backoffDelay(qint64 failures) const
{
    const qint64 exponent = std::clamp<qint64>(failures, 0, 5);
    const qint64 steps = std::min<qint64>(qint64(1) << exponent, 30);
    return m_backoffUnit * steps;
}

void ChatStream::start()
{
    m_cancel.cancel();
    m_cancel = CancelToken();
    m_running = true;
    // The connection is made on the next turn of the event loop, so starts
    // in a row (a send and an open in one go) make one connection, not a
    // request that is sent and then cut off by the next.
    QTimer::singleShot(0, this, [this, token = m_cancel] {
        if (!token.isCancelled())
            loop(QPointer<ChatStream>(this), token);
    });
}

void ChatStream::stop()
{
    m_cancel.cancel();
    m_running = false;
}

QCoro::Task<> ChatStream::loop(QPointer<ChatStream> self, CancelToken token)
{
    qint64 failures = 0;
    for (;;) {
        if (token.isCancelled() || !self)
            break;
        std::optional<Ended> ended;
        QString error;
        try {
            ended = co_await self->connectOnce(token);
        } catch (const Cancelled &) {
            break;
        } catch (const std::exception &e) {
            error = describeForLog(e);
        }
        if (!self || token.isCancelled())
            break;
        if (ended) {
            failures = 0;
            if (*ended == Ended::Moved) {
                // Opening the chat stops this loop and starts the next one.
                co_await reopen(self);
                co_return;
            }
            if (*ended == Ended::Empty) {
                // A body that ended without a single line: do not hammer a
                // service that answers nothing.
                Sleeper *sleeper = self->m_sleeper;
                co_await sleeper->sleep(self->m_backoffUnit, token);
            }
            continue;
        }
        ++failures;
        qCCritical(lcChat, "Chat stream ended: %s", qUtf8Printable(text::forLog(error)));
        Sleeper *sleeper = self->m_sleeper;
        const auto delay = self->backoffDelay(failures);
        co_await sleeper->sleep(delay, token);
    }
    if (self && self->m_cancel == token)
        self->m_running = false;
}

QCoro::Task<> ChatStream::reopen(QPointer<ChatStream> self)
{
    qint64 failures = 0;
    while (self) {
        const bool opened = co_await self->m_reader->reopenAfterMove();
        if (!self || opened)
            co_return;
        // A stream started while the snapshot was on its way (a send whose
        // reply carried a cursor) keeps the chat up to date: it takes over,
        // and is not cut off by the wait below.
        if (self->m_running)
            co_return;
        // The reopen failed and nothing has superseded it: try again after
        // the back-off, until it works or the stream is stopped.
        CancelToken wait;
        self->m_cancel = wait;
        self->m_running = true;
        Sleeper *sleeper = self->m_sleeper;
        co_await sleeper->sleep(self->backoffDelay(++failures), wait);
        if (!self || wait.isCancelled())
            co_return;
    }
}

QCoro::Task<ChatStream::Ended> ChatStream::connectOnce(CancelToken token)
{
    QPointer<ChatStream> self(this);
    QPointer<APIClient> api = m_api;
    if (!api)
        throw TransportError(QStringLiteral("The chat is not connected to the service."));
    Query query;
    const std::optional<QString> cursor = m_reader->streamCursor();
    if (cursor)
        query.append({QStringLiteral("cursor"), cursor});
    PreparedRequest request = api->makeRequest("GET", streamPath, query);
    request.request.setRawHeader("Accept", "application/x-ndjson");
    // Our own idle time-out decides; the transport's is a backstop.
    request.request.setTransferTimeout(
        int(std::min<qint64>(m_idleTimeout.count() + 5000, std::numeric_limits<int>::max())));
    framelog::mark("chat-stream-request");
    const std::unique_ptr<Exchange> reply = api->exchange(std::move(request), token);
    IdleWatch idle(m_sleeper, m_idleTimeout, reply.get());

    try {
        co_await reply->head();
        LineSplitter lines(APIClient::maxBodyBytes);
        bool sawLine = false;
        for (;;) {
            const std::optional<QByteArray> chunk = co_await reply->next();
            if (!self || token.isCancelled())
                throw Cancelled();
            if (!chunk)
                break;
            idle.restart();
            lines.append(*chunk);

            // Every complete line, in order; the reader is told once the
            // piece's lines are all handed over.
            std::optional<End> end;
            bool handed = false;
            for (;;) {
                if (!self || token.isCancelled())
                    break;
                const std::optional<QByteArray> line = lines.take();
                if (!line)
                    break;
                if (line->isEmpty())
                    continue;
                sawLine = true;
                handed = true;
                end = m_reader->streamLine(*line);
                if (end)
                    break;
            }
            // Lines handed over before a stop still count.
            if (handed && self)
                m_reader->streamLinesDone();
            if (!self || token.isCancelled())
                throw Cancelled();
            if (end)
                co_return *end == End::Moved ? Ended::Moved : Ended::Again;
            if (lines.overCap())
                throw TransportError(QStringLiteral("A line of the chat stream is too large."));
        }
        // The last line may come without a line end.
        const QByteArray last = lines.takeRest();
        if (!last.isEmpty()) {
            sawLine = true;
            const std::optional<End> end = m_reader->streamLine(last);
            m_reader->streamLinesDone();
            if (end)
                co_return *end == End::Moved ? Ended::Moved : Ended::Again;
        }
        co_return sawLine ? Ended::Again : Ended::Empty;
    } catch (const Cancelled &) {
        // Without a cancelled token, the reply went with the client.
        if (!self || token.isCancelled())
            throw;
    }
    throw TransportError(QStringLiteral("The connection to the service was closed."));
}

} // namespace talvo
