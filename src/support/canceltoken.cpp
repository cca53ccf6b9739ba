/*
 * Runs cancellation through one shared QObject: its flag answers checks, and its signal reaches
 * the connected listeners.
 */
#include "canceltoken.h"

#include "failure.h"

namespace talvo {

CancelToken::CancelToken() : d(std::make_shared<CancelState>()) {}

void CancelToken::cancel() const
{
    if (d->cancelled)
        return;
    // Set before the signal, so a listener that calls cancel() again returns early.
    d->cancelled = true;
    auto keep = d; // listeners may drop the last other copy
    emit keep->cancelRequested();
}

QMetaObject::Connection CancelToken::onCancel(QObject *context, std::function<void()> fn) const
{
    if (d->cancelled) {
        fn();
        return {};
    }
    return QObject::connect(d.get(), &CancelState::cancelRequested, context, std::move(fn));
}

void CancelToken::throwIfCancelled() const
{
    if (d->cancelled)
        throw Cancelled();
}

} // namespace talvo
