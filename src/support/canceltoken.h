#pragma once

#include <QObject>
#include <functional>
#include <memory>

namespace talvo {

class CancelState : public QObject {
    Q_OBJECT
public:
    bool cancelled = false;
signals:
    void cancelRequested();
};

// A shared cancellation flag. Copies share one state. `cancel()` sets the flag
// once and tells every listener (ending exchanges, waking sleeps).
// Whether an operation was cancelled is decided by `isCancelled()` only.
class CancelToken {
public:
    CancelToken();

    bool isCancelled() const { return d->cancelled; }
    void cancel() const;

    // Calls `fn` (in `context`'s lifetime) when the token is cancelled; at once
    // if it already is.
    QMetaObject::Connection onCancel(QObject *context, std::function<void()> fn) const;

    // Throws Cancelled when the token is cancelled.
    void throwIfCancelled() const;

    bool operator==(const CancelToken &other) const { return d == other.d; }

private:
    std::shared_ptr<CancelState> d;
};

} // namespace talvo
