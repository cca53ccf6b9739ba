#pragma once

#include "canceltoken.h"

#include <QByteArray>
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <chrono>
#include <optional>
#include <qcoro/qcorotask.h>

namespace talvo {

class APIClient;
class Sleeper;

Q_DECLARE_LOGGING_CATEGORY(lcChat)

// The connection that follows the chat as it happens: one long GET of
// newline-delimited JSON at a time, read as it arrives and cut into lines,
// each handed to the reader; reconnected at once when the service ends it,
// after a back-off when it fails, and dropped when it sends nothing for the
// idle time-out. Main thread only.
class ChatStream : public QObject {
    Q_OBJECT
public:
    enum class End { Reconnect, Moved };

    // What the stream reads for: the chat model.
    class Reader {
    public:
        virtual ~Reader() = default;
        // The position the next connection resumes from.
        virtual std::optional<QString> streamCursor() const = 0;
        // One line as it came (without its line end); a value when the line
        // ends the connection.
        virtual std::optional<End> streamLine(const QByteArray &line) = 0;
        // The lines of one received piece have all been handed over.
        virtual void streamLinesDone() = 0;
        // After a "moved" line: opens the chat again (which starts the next
        // stream). False when the open failed.
        virtual QCoro::Task<bool> reopenAfterMove() = 0;
    };

    ChatStream(APIClient *api, Reader *reader, QObject *parent = nullptr);
    ~ChatStream() override;

    // Clock of the back-off and idle waits (the system boot clock by default);
    // the unit of the back-off steps (1 s by default) and the idle time-out of
    // one connection (300 s by default).
    void setSleeper(Sleeper *sleeper);
    void setBackoffUnit(std::chrono::milliseconds unit) { m_backoffUnit = unit; }
    void setIdleTimeout(std::chrono::milliseconds timeout) { m_idleTimeout = timeout; }
    // The wait after `failures` failures in a row: 2, 4, 8, 16, then 30 units.
    std::chrono::milliseconds backoffDelay(qint64 failures) const;
    std::chrono::milliseconds idleTimeout() const { return m_idleTimeout; }

    // Starts following the stream, replacing a loop that runs.
    void start();
    // Stops following it: no later line is handed over, no connection made.
    void stop();
    // A loop runs (or waits to open the chat again after a move).
    bool isRunning() const { return m_running; }

private:
    // How a connection ended well: to be made again at once, after a move,
    // or without a single line.
    enum class Ended { Again, Moved, Empty };

    static QCoro::Task<> loop(QPointer<ChatStream> self, CancelToken token);
    static QCoro::Task<> reopen(QPointer<ChatStream> self);
    // One connection, until it ends (its end) or fails (throws).
    QCoro::Task<Ended> connectOnce(CancelToken token);

    QPointer<APIClient> m_api;
    Reader *m_reader;
    Sleeper *m_sleeper;
    std::chrono::milliseconds m_backoffUnit{1000};
    std::chrono::milliseconds m_idleTimeout{300000};
    CancelToken m_cancel; // the running loop's own cancellation
    bool m_running = false;
};

} // namespace talvo
